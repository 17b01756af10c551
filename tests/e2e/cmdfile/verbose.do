; a comment
ECHO arg %1
:label

# hash comment
BOGUS
GOTO label2
:label2
