// Pieces the Unibus device files share: rows their SET/SHOW and register
// tables have in common (write enable and lock, ADDRESS, VECTOR, the
// hidden DEVADDR and DEVVEC), and the trace line that goes straight to
// the debug stream.
#pragma once

#include "sim_defs.h"

#include "pdp11_io.h"
#include "sim_debug.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

// Modifier rows.
constexpr MODIFIER mod_write_enabled(uint32_t lock_flag, const char* help) {
    return {lock_flag, 0, "write enabled", "WRITEENABLED", nullptr, nullptr, nullptr, help};
}
constexpr MODIFIER mod_write_locked(uint32_t lock_flag, const char* help) {
    return {lock_flag, static_cast<int32_t>(lock_flag), "write locked", "LOCKED", nullptr, nullptr, nullptr, help};
}
// `alignment` is what SET ADDRESS takes the address in steps of.
constexpr MODIFIER mod_address(int32_t alignment, const char* help = "Bus address") {
    return {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, alignment, "ADDRESS", "ADDRESS", ubus_set_address,
            ubus_show_address, nullptr, help};
}
constexpr MODIFIER mod_vector(const char* help = "Interrupt vector") {
    return {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "VECTOR", "VECTOR", ubus_set_vector,
            ubus_show_vector, nullptr, help};
}
constexpr MODIFIER mod_end() { return {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}; }

// Register rows: where autoconfiguration or SET put the device.
constexpr REGISTER reg_devaddr(BUSINFO& dib) {
    return HRDATA("DEVADDR", &dib.base, 32, "device address", REG_HIDDEN | REG_READ_ONLY);
}
constexpr REGISTER reg_devvec(BUSINFO& dib, const char* desc) {
    return HRDATA("DEVVEC", &dib.vector, 16, desc, REG_HIDDEN | REG_READ_ONLY);
}

// A trace line, written as it stands (no device prefix) while `mask` is
// on for the device; cut to 159 characters.
inline void dev_vtrace(uint32_t mask, DEVICE* dptr, const char* fmt, va_list args) {
    if (!sim_dbg_enabled(mask, dptr)) return;
    char text[160];
    int n = std::vsnprintf(text, sizeof(text), fmt, args);
    if (n > 0) sim_debug_write(text, std::min(static_cast<size_t>(n), sizeof(text) - 1), 0);
}
__attribute__((format(printf, 3, 4))) inline void dev_trace(uint32_t mask, DEVICE* dptr, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    dev_vtrace(mask, dptr, fmt, args);
    va_end(args);
}
