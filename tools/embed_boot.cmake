# Writes OUTPUT, the boot program definitions of VAX/vax_cpu_bootimg.cpp
# with the bytes of INPUT instead of the project's own bootstrap: how a
# build embeds a boot program supplied with it (-DZAR_BOOT_IMAGE=file).
# BOOT names the image by the file's name.
file(READ ${INPUT} hex HEX)
if(hex STREQUAL "")
  message(FATAL_ERROR "ZAR_BOOT_IMAGE ${INPUT} is empty")
endif()
get_filename_component(name ${INPUT} NAME)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated at build time from ${INPUT}.\n#include \"vax_defs.h\"\n\n"
     "namespace {\nconst uint8_t user_boot_image[] = {\n${bytes}};\n}  // namespace\n\n"
     "const uint8_t* cpu_boot_image = user_boot_image;\n"
     "size_t cpu_boot_image_size = sizeof(user_boot_image);\n"
     "const char* cpu_boot_image_name = \"${name}\";\n")
