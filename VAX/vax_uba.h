// The Unibus adapter seen from the processor and the board: the Unibus
// window, the adapter's folded BI request and its acknowledge, its error
// recording and its device. The controllers' side (request words, DMA) is
// in pdp11_io.h.
#pragma once

#include "vax_defs.h"

#include "pdp11_io.h"

constexpr uint32_t UBA_WINDOW_BASE = 0x20500000;
constexpr uint32_t UBA_WINDOW_END = 0x20540000;
constexpr uint32_t UBA_IOPAGE_BASE = IOPAGE_BASE;

// Byte or word read, the value positioned in its longword lane.
int32_t unibus_rd(uint32_t pa, int32_t len);
void unibus_wr(uint32_t pa, int32_t value, int32_t len);

// Bit 4 of NREQ14-NREQ16 from the adapter's requests; called before the
// board looks at the node request words.
void uba_fold_requests();
// Acknowledge at Unibus level 0-3 (IPL 0x14-0x17): the vector.
int32_t uba_intr_vector(int32_t level);
// A Unibus address that nothing answers.
void uba_err_unibus_nxm(uint32_t pa);

// Map translation for the console: physical address, or -1.
int64_t uba_map_lookup(uint32_t ua);

t_stat uba_device_reset(DEVICE* dptr);
t_stat uba_bi_rd(int32_t* data, int32_t pa, int32_t len);
t_stat uba_bi_wr(int32_t data, int32_t pa, int32_t len);

extern DEVICE uba_dev;
extern UNIT uba_unit;

// Adapter registers (names of the register table)
extern int32_t uba_int;        // INT: the adapter's own request
extern int32_t uba_csr;        // CSR
extern int32_t uba_vo;         // VO
extern int32_t uba_fubar;      // FUBAR
extern int32_t uba_bifa;       // BIFA
extern int32_t uba_bicsr;      // BICSR
extern int32_t uba_biber;      // BIBER
extern int32_t uba_biecr;      // BIECR
extern int32_t uba_bidest;     // BIDEST
extern int32_t uba_biuiic;     // BIUIIC
extern int32_t uba_uistat;     // Unibus initialisation status (bit 0 complete)
extern int32_t uba_reset_pending;
extern uint32_t uba_map[512];  // MAP
extern int32_t uba_dpr[16];    // DPR

constexpr int32_t UBA_CSR_DP_ERR = 1 << 24;   // data path 6 or 7 accessed
constexpr int32_t UBA_CSR_INV_MAP = 1 << 25;  // invalid map entry
constexpr int32_t UBA_CSR_UB_NXM = 1 << 27;   // Unibus non-existent memory
constexpr int32_t UBA_CSR_IE = 1 << 20;       // adapter interrupt enable
constexpr int32_t UBA_BIBER_NXM = 1 << 18;    // BI non-existent memory on DMA
constexpr int32_t UBA_BIBER_UB_RD = 1 << 21;  // processor read of an empty Unibus address
