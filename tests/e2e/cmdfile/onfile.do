ECHO onfile starts
SET ON
BOGUS ends onfile
ECHO not reached without an inherited trap
