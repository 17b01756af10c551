ECHO trap.do has no traps of its own
BOGUS
ECHO trap.do goes on
