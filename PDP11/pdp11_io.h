// The Unibus as the controllers see it: the bus record every bus device
// carries, the I/O page and interrupt-slot tables, autoconfiguration of CSR
// addresses and vectors, the shared SET/SHOW ADDRESS and VECTOR modifiers,
// the interrupt request words and the DMA calls of the adapter.
//
// A controller describes itself with one static BUSINFO in its DEVICE's
// context word and the DEVICE_UNIBUS flag; the machine enters it into the
// tables at every run start. It raises an interrupt by setting its slot's
// bit in ubus_int_req and withdraws it by clearing the bit; it moves data
// with the uba_dma_* calls, which return the bytes NOT transferred.
#pragma once

#include "sim_defs.h"

// Device flags of bus devices
constexpr uint32_t DEVICE_UNIBUS = 0x10000;  // autoconfigured, reset by Unibus initialisation
constexpr uint32_t DEVICE_BI = 0x40000;      // a BI node: base is its node number

// Access codes passed to the I/O page routines
constexpr int32_t BUS_READ = 0;
constexpr int32_t BUS_WRITE_BYTE = 1;
constexpr int32_t BUS_WRITE_WORD = 2;

// The Unibus I/O page in the processor's physical space
constexpr uint32_t IOPAGE_BASE = 0x2053E000;
constexpr uint32_t IOPAGE_SIZE = 0x2000;
constexpr uint32_t IOPAGE_WORDS = IOPAGE_SIZE / 2;
// Autoconfiguration places floating addresses below this one.
constexpr uint32_t IOPAGE_FLOAT_END = 0x2053E808;

constexpr int32_t UBUS_LEVELS = 4;       // BR4-BR7 (IPL 0x14-0x17)
constexpr int32_t UBUS_SLOTS = 32;       // request bits per level
constexpr int32_t UBUS_MAX_VECTORS = 4;  // vectors per controller

// I/O page register routines. A read stores the 16-bit register value; a
// write gets the data (a byte write: the byte; the routine picks the half
// by bit 0 of the address). For a BI node the same shapes are the node
// window routines (length in bytes in place of the access code); they
// return nonzero for a register that does not exist.
using BUS_READ_ROUTINE = t_stat (*)(int32_t* data, int32_t pa, int32_t access);
using BUS_WRITE_ROUTINE = t_stat (*)(int32_t data, int32_t pa, int32_t access);
using BUS_ACK_ROUTINE = int32_t (*)();

struct BUSINFO {
    uint32_t base;                            // first register's address; node number for BI
    uint32_t length;                          // bytes of I/O page, all controllers
    BUS_READ_ROUTINE rd;
    BUS_WRITE_ROUTINE wr;
    int32_t vec_count;                        // vectors per controller, 0-4
    int32_t int_slot;                         // 32 x level + bit
    int32_t vector;                           // first vector; 0 none
    BUS_ACK_ROUTINE ack[UBUS_MAX_VECTORS];    // empty: the slot's fixed vector answers
    uint32_t ctrl_length;                     // bytes per controller; 0: units are controllers
    int32_t ctrl_count;                       // set by the controller's reset; 0 counts as 1
    DEVICE* device;                           // owning device, set when the tables are built
};

// A row of the autoconfiguration table.
struct AUTOCFG {
    const char* names[32];     // device names; an empty entry ends the list
    int32_t end_marker;        // negative only in the closing row
    int32_t vec_count;         // per controller; negative: reserve without storing
    uint32_t csr_modulus;      // 0: fixed addresses only
    uint32_t vec_modulus;
    uint32_t fixed_csr[32];    // offsets from IOPAGE_BASE; 0: floating
    int32_t fixed_vector[32];  // 0: floating
};

// Bus tables, rebuilt at every run start
extern BUS_READ_ROUTINE ubus_iopage_rd[IOPAGE_WORDS];
extern BUS_WRITE_ROUTINE ubus_iopage_wr[IOPAGE_WORDS];
extern BUSINFO* ubus_iopage_info[IOPAGE_WORDS];
extern BUS_ACK_ROUTINE ubus_ack_table[UBUS_LEVELS][UBUS_SLOTS];
extern int32_t ubus_vector_table[UBUS_LEVELS][UBUS_SLOTS];
extern const AUTOCFG ubus_autoconfig_table[];
extern int32_t ubus_autocon;  // AUTOCON: autoconfiguration enabled

inline int32_t ubus_iopage_index(uint32_t pa) { return static_cast<int32_t>((pa >> 1) & (IOPAGE_WORDS - 1)); }

// Clears the I/O page, acknowledge and vector tables.
void ubus_clear_tables();
t_stat ubus_enter_device(DEVICE* dptr, BUSINFO* dib);
// With a name, first sets that device's controller count; then recomputes
// every Unibus device's address and vector (while AUTOCON is on).
t_stat ubus_autoconfigure(const char* name, int32_t count);

// Modifier routines for the controllers' tables
t_stat ubus_set_address(UNIT* uptr, int32_t alignment, const char* text, void* context);
t_stat ubus_show_address(FILE* st, UNIT* uptr, int32_t value, const void* context);
t_stat ubus_set_vector(UNIT* uptr, int32_t value, const char* text, void* context);
t_stat ubus_show_vector(FILE* st, UNIT* uptr, int32_t count, const void* context);
t_stat ubus_set_dev_autoconfigure(UNIT* uptr, int32_t value, const char* text, void* context);
// The adapter's modifiers
t_stat ubus_set_autoconfig(UNIT* uptr, int32_t value, const char* text, void* context);
t_stat ubus_show_autoconfig(FILE* st, UNIT* uptr, int32_t value, const void* context);
t_stat ubus_show_iospace(FILE* st, UNIT* uptr, int32_t value, const void* context);

// ---------------------------------------------------------------------------
// The adapter's side (defined with the Unibus adapter)

// Interrupt request words IPL14-IPL17: bit (slot mod 32) of word (slot / 32).
extern int32_t ubus_int_req[UBUS_LEVELS];
inline void ubus_set_int(int32_t slot) { ubus_int_req[slot >> 5] |= 1 << (slot & 31); }
inline void ubus_clr_int(int32_t slot) { ubus_int_req[slot >> 5] &= ~(1 << (slot & 31)); }

// DMA through the Unibus map. Addresses are Unibus addresses (18 bits);
// the word calls round the count down to even. The result is the number of
// bytes not transferred, 0 when all were moved.
int32_t uba_dma_rd_bytes(uint32_t ua, int32_t count, uint8_t* buffer);
int32_t uba_dma_rd_words(uint32_t ua, int32_t count, uint16_t* buffer);
int32_t uba_dma_wr_bytes(uint32_t ua, int32_t count, const uint8_t* buffer);
int32_t uba_dma_wr_words(uint32_t ua, int32_t count, const uint16_t* buffer);
