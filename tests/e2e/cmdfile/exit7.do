ECHO in exit7.do
EXIT 7
ECHO not reached either
