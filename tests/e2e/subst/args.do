ECHO 0=%~n0 1=%1 2=%2 3=%3
ECHO all: %*
ECHO name and extension of 3: %~nx3
ECHO path of 3: %~p3
SHIFT
ECHO after SHIFT 1=%1
