// The system board seen from the processor and from the board's devices:
// interrupt levels and vectors, board processor registers, machine check,
// console halt, the BI node tables, the request words the devices raise,
// BOOT and the model selector.
#pragma once

#include "vax_defs.h"

#include "pdp11_io.h"

constexpr int32_t SYS_CPU_COUNT = 2;  // KA820 nodes; only processor 0 executes
constexpr int32_t SYS_NODES = 16;     // BI node windows
constexpr uint32_t SYS_BI_BASE = 0x20000000;
constexpr uint32_t SYS_BI_END = 0x20020000;
constexpr int32_t SYS_UBA_NODE = 4;

// The processor the board routines address (request bit 1 << n, per-processor
// registers). Always 0.
extern int32_t sys_cur_cpu;
extern int32_t sys_model;  // MODEL: 0 = 8200, 1 = 8250

// ---------------------------------------------------------------------------
// Request words. A device raises its request by setting its bit and
// withdraws it by clearing the bit; the loop sees it at its next evaluation
// of the pending level (after every event service and I/O access).

// Level 24, vector 0xC0: the interval timer (TMR register INT), bit n for
// processor n.
extern int32_t tmr_int;
// Level 20: console input (TTI register INT, processor 0 only, vector 0xF8)
// and console output (TTO register INT, bit n for processor n, vector 0xFC;
// acknowledging clears the whole word).
extern int32_t tti_int;
extern int32_t tto_int;
// Level 20: the RXCD console channel (vector 0x58), the inter-processor
// request word (bit n = processor n, vector 0x80, written by MTPR 22) and
// the console floppy (vector 0xF0).
extern int32_t rxcd_int;
extern int32_t sys_ipir;
extern int32_t fl_int;
// BI node request words NREQ14-NREQ17 (IPL 0x14-0x17), bit n = node n.
extern int32_t nexus_req[4];

// Instructions between polls at clock rate: set by the interval timer on
// every tick, read by the console input and the terminal multiplexers.
extern int32_t machine_poll_interval;

// ---------------------------------------------------------------------------
// The processor's calls

int32_t sys_intr_level();
int32_t sys_intr_vector(int32_t level);
int32_t sys_ipr_rd(int32_t ipr);
void sys_ipr_wr(int32_t ipr, int32_t value);
// Physical addresses outside memory and the Unibus window: the longword
// that holds the address (the caller extracts the bytes).
int32_t sys_ioreg_rd(uint32_t pa, int32_t len);
void sys_ioreg_wr(uint32_t pa, int32_t value, int32_t len);
int32_t sys_mchk(int32_t cc);
int32_t sys_halt_reboot(int32_t cc);

// ---------------------------------------------------------------------------
// Bus tables, nodes and boot

extern int32_t sys_mchk_active[SYS_CPU_COUNT];
extern BUS_READ_ROUTINE nexus_rd_table[SYS_NODES];
extern BUS_WRITE_ROUTINE nexus_wr_table[SYS_NODES];
t_stat sys_build_io_tables();
t_stat sys_nexus_enter(DEVICE* dptr, BUSINFO* dib);
// SHOW <dev> NEXUS of the BI nodes; the modifier's value is the node.
t_stat sys_show_nexus(FILE* st, UNIT* uptr, int32_t node, const void* context);

t_stat bi_reset(DEVICE* dptr);
extern DEVICE bi_dev;

// The BI nodes 0-3: the KA820 processor nodes (KA1 disabled at load) and
// the memory controllers.
extern DEVICE ka0_dev;
extern DEVICE ka1_dev;
extern DEVICE mctl0_dev;
extern DEVICE mctl1_dev;

extern CMDTAB sys_machine_cmds[];
extern std::string sys_boot_text;  // the last successful BOOT command's text
t_stat sys_boot_cmd(int32_t flag, const char* text);
t_stat sys_boot_parse(const char* text);
// True when BOOT knows the device (its row in the boot table).
bool sys_boot_supported(const char* device_name);
t_stat cpu_boot(int32_t unit_number, DEVICE* dptr);
void sys_boot_help(FILE* st);
t_stat sys_set_model(UNIT* uptr, int32_t value, const char* text, void* context);

// ---------------------------------------------------------------------------
// Board devices the board dispatches to. Processor registers: console
// terminal (32-35) and interval timer (24-26), time of year (27), the RXCD
// console channel (92). Local registers: the port controller CSR, the watch
// chip and the console floppy.

// The console terminal and the interval timer; tmr_poll is the interval
// timer's instructions per tick.
extern DEVICE tmr_dev;
extern DEVICE tti_dev;
extern DEVICE tto_dev;
extern int32_t tmr_poll;
int32_t iccs_rd();
void iccs_wr(int32_t value);
int32_t nicr_rd();
void nicr_wr(int32_t value);
int32_t icr_rd();
extern int32_t tti_csr;                 // RXCS
extern int32_t tto_csr[SYS_CPU_COUNT];  // TXCS of each processor
void rxcs_wr(int32_t value);
int32_t rxdb_rd();
void txcs_wr(int32_t value);
void txdb_wr(int32_t value);
// The time-of-year clock (device TODR) and the watch chip (WTC, not on the
// device list). todr_resync sets the clock's base again: from local time
// when no battery file is attached. wtc_common_year_date moves a leap
// year's month and day to the same day of the year of a common year.
extern DEVICE todr_dev;
extern DEVICE wtc_dev;
int32_t todr_rd();
void todr_wr(int32_t value);
t_stat todr_resync();
void wtc_common_year_date(int32_t* month, int32_t* day);
int32_t rxcd_rd();
void rxcd_wr(int32_t value);

// Local register routines: a read takes the physical address and returns
// the value; a write takes the address, the data and the length in bytes.
int32_t pcsr_rd(uint32_t pa);
void pcsr_wr(uint32_t pa, int32_t value, int32_t len);
int32_t wtc_rd(uint32_t pa);
void wtc_wr(uint32_t pa, int32_t value, int32_t len);
extern DEVICE cs_dev;  // the console floppy
int32_t fl_rd(uint32_t pa);
void fl_wr(uint32_t pa, int32_t value, int32_t len);
