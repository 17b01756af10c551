// The boot program image embedded in the build and loaded by BOOT CPU.
// None is supplied yet: cpu_load_boot_image then tells the user so.
#include "vax_defs.h"

const uint8_t* cpu_boot_image = nullptr;
size_t cpu_boot_image_size = 0;
