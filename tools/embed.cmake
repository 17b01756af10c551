# Writes OUTPUT, a header defining the character array NAME with the bytes of
# INPUT and a final NUL: how a text file (the built-in help) is embedded in
# the program at build time.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated at build time from ${INPUT}.\n#pragma once\nconst char ${NAME}[] = {\n${bytes}0x00};\n")
