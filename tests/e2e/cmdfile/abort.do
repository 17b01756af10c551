ECHO abort starts
BOGUS
ECHO not reached
