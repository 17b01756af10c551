// Host file helpers: little-endian element I/O, file size, host error texts, path components, directory scans.
#pragma once

#include "sim_defs.h"

#include <sys/stat.h>

size_t sim_swap_buffer_bytes(void* buffer, size_t size, size_t count);
// One element of 1, 2, 4 or 8 bytes (any other size counts as 8) in host
// order: register storage, unit buffers, save-file blocks.
uint64_t sim_load_element(const void* p, size_t size);
void sim_store_element(void* p, size_t size, uint64_t value);
size_t sim_fread_swapped(void* buffer, size_t size, size_t count, FILE* stream);
void sim_copy_swapped(void* dest, const void* src, size_t size, size_t count);
size_t sim_fwrite_swapped(const void* buffer, size_t size, size_t count, FILE* stream);
// The big-endian host's write path (every element byte-reversed through a
// 64 KB staging buffer), callable on any host.
size_t sim_fwrite_reversed(const void* buffer, size_t size, size_t count, FILE* stream);
uint64_t sim_file_size(FILE* stream);
FILE* sim_fopen(const char* name, const char* mode);
const char* sim_os_error_text(int code);
char* sim_path_components(const char* path, const char* selection);  // caller frees
using SIM_DIR_ENTRY = void (*)(const char* directory, const char* name, uint64_t size,
                               const struct stat* status, void* context);
t_stat sim_scan_directory(const char* pattern, SIM_DIR_ENTRY callback, void* context);
