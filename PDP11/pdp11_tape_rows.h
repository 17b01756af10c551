// Table rows the controllers of drives on the tape library (TS, TQ) share:
// a drive's container format and capacity, and the library's position and
// data debug flags (the write-lock rows are pdp11_tables.h's).
#pragma once

#include "sim_defs.h"
#include "sim_tape.h"

#define TAPE_DRIVE_FORMAT_MODIFIERS                                                                          \
    {MOD_EXTENDED | MOD_UNIT | MOD_VALUE_REQUIRED, 0, "FORMAT", "FORMAT", sim_tape_set_format,               \
     sim_tape_show_format, nullptr, "Set/Display tape format (ZELK, E11, TPC, P7B, AWS)"},                   \
        {MOD_EXTENDED | MOD_UNIT | MOD_VALUE_REQUIRED, 0, "CAPACITY", "CAPACITY", sim_tape_set_capacity,     \
         sim_tape_show_capacity, nullptr, "Set/Display capacity"}

#define TAPE_DRIVE_DEBTAB_POS_DATA \
    {"POS", TAPE_DBG_POS, "display position activities"}, {"DATA", TAPE_DBG_DATA, "display transfer data"}
