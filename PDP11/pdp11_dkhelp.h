// What the cartridge and floppy disk controllers (HK, RL, RK, RY) share:
// their help text pieces (modifier and register lists, the BOOT sentence
// taken from the machine's boot table, the error handling table), the
// rows their SET/SHOW and register tables have in common, drive type and
// autosize handling, and the bad-block table command.
#pragma once

#include "sim_defs.h"

#include "pdp11_io.h"
#include "pdp11_tables.h"
#include "sim_disk.h"

#include <array>
#include <cstdio>

void dk_help_modifiers(FILE* st, DEVICE* dptr);
void dk_help_registers(FILE* st, DEVICE* dptr);
// "The XX controller supports the BOOT command." or "... does not ...",
// as the machine's BOOT command knows the device.
void dk_help_boot(FILE* st, DEVICE* dptr);
// The error table of the disks whose STOP_IOE decides a transfer to a
// drive without a container.
void dk_help_errors(FILE* st);
// The whole help of a cartridge controller: its title and options
// sentence, then modifiers, BOOT, registers and the error table.
t_stat dk_help_cartridge(FILE* st, DEVICE* dptr, const char* title, const char* options);

// SET <unit> <type>, a modifier's action: the unit flags in `Mask` take
// the row's value, then `Capacity` sizes the unit; refused while a
// container is attached.
template <uint32_t Mask, void (*Capacity)(UNIT*)>
t_stat dk_set_type(UNIT* uptr, int32_t value, const char*, void*) {
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    uptr->flags = (uptr->flags & ~Mask) | static_cast<uint32_t>(value);
    Capacity(uptr);
    return SCPE_OK;
}
// SHOW <unit> TYPE: "autosize" until a container decides it, else `type`.
t_stat dk_show_type(FILE* st, UNIT* uptr, uint32_t auto_flag, const char* type);
// AUTOSIZE at attach: `large_flag` is set when the container holds at
// least `large_min_bytes`, cleared when it is smaller. True when the
// container's size was known and the type was decided.
bool dk_autosize(UNIT* uptr, uint32_t auto_flag, uint32_t large_flag, uint64_t large_min_bytes);
// SET <unit> BADBLOCK, a modifier's action; it takes no value.
template <uint32_t TrackSectors, uint32_t WordsPerSector>
t_stat dk_set_badblock(UNIT* uptr, int32_t, const char* text, void*) {
    if (text != nullptr && *text != '\0') return SCPE_ARG;
    return sim_disk_write_bad_block_table(uptr, TrackSectors, WordsPerSector);
}

// An array register over int32_t elements, whatever its width.
constexpr REGISTER dk_words(const char* name, int32_t* storage, uint32_t width, uint32_t depth, const char* desc,
                            uint32_t flags = 0) {
    return REGISTER{name, storage, 8, width, 0, depth, desc, nullptr, nullptr, sizeof(int32_t),
                    REG_STRUCT_ARRAY | flags};
}

// Modifier rows (the rest are in pdp11_tables.h).
constexpr MODIFIER dk_mod_format() {
    return {MOD_EXTENDED | MOD_UNIT | MOD_VALUE_REQUIRED, 0, "FORMAT", "FORMAT", sim_disk_set_format,
            sim_disk_show_format, nullptr, "Display disk format"};
}
constexpr MODIFIER dk_mod_autosize(uint32_t auto_flag, const char* help) {
    return {auto_flag, static_cast<int32_t>(auto_flag), nullptr, "AUTOSIZE", nullptr, nullptr, nullptr, help};
}

// The debug flags of HK and RL: the same names and bits but for DATA,
// which each controller places itself.
constexpr uint32_t DK_DBG_OPS = 0x1, DK_DBG_RRD = 0x2, DK_DBG_RWR = 0x4, DK_DBG_TRC = 0x8, DK_DBG_INT = 0x10;
constexpr std::array<DEBTAB, 7> dk_debug_table(uint32_t data_flag) {
    return {{{"OPS", DK_DBG_OPS, "transactions"},
             {"RRD", DK_DBG_RRD, "register reads"},
             {"RWR", DK_DBG_RWR, "register writes"},
             {"TRACE", DK_DBG_TRC, "trace"},
             {"INT", DK_DBG_INT, "interrupts"},
             {"DATA", data_flag, "data transfer"},
             {nullptr, 0, nullptr}}};
}
