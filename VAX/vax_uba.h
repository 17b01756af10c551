// The Unibus adapter seen from the processor: accesses to the Unibus window.
#pragma once

#include "vax_defs.h"

constexpr uint32_t UBA_WINDOW_BASE = 0x20500000;
constexpr uint32_t UBA_WINDOW_END = 0x20540000;
constexpr uint32_t UBA_IOPAGE_BASE = 0x2053E000;

// Byte or word read, the value positioned in its longword lane.
int32_t unibus_rd(uint32_t pa, int32_t len);
void unibus_wr(uint32_t pa, int32_t value, int32_t len);

// Reassigns CSR addresses and vectors of the enabled Unibus devices.
t_stat ubus_autoconfigure(const char* name, int32_t count);
