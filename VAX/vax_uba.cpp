// The DWBUA Unibus adapter at BI node 4.
//
// - Processor side: the Unibus window 0x20500000-0x2053FFFF, whose I/O page
//   (0x2053E000 up) reaches the controllers' register routines; bytes and
//   words only. The node-4 BI window holds the adapter's BI registers, its
//   control registers, the data-path registers and the 512-entry map.
// - Controller side: DMA through the map (uba_dma_*), in chunks that never
//   cross a 512-byte page or the end of memory; the interrupt request words
//   IPL14-IPL17, folded into bit 4 of the BI node requests NREQ14-NREQ16 and
//   answered with the vector offset VO ORed into the slot's vector. BR7
//   requests are never folded.
// - Errors (Unibus and BI non-existent memory, invalid map entry) set their
//   CSR/BIBER bit and freeze their address register until software clears
//   the bit; with CSR<IE> they raise the adapter's own request at the levels
//   BIECR<16:18> selects, answered with BIECR<2:13>.
// - Unibus initialisation (CSR bit 17, or BICSR bit 10 with an adapter
//   reset) resets every Unibus device at once and completes in two stages
//   on the UBA unit: 250 and then 12250 instructions later.
// - Console: EXAMINE/DEPOSIT UBA address memory words through the map; SHOW
//   UBA VIRTUAL, NEXUS, IOSPACE and AUTOCONFIG.
// Not modelled: data-path buffering (the data paths only hold their
// numbers; transfers through any path move data at once).
#include "vax_uba.h"

#include "pdp11_tables.h"
#include "scp.h"
#include "vax_sys.h"

#include <algorithm>
#include <bit>
#include <cstdarg>

// Processor accesses come in through unibus_rd and unibus_wr or through uba_bi_rd and uba_bi_wr,
// controller transfers through the uba_dma_* calls, which share uba_dma and translate through
// uba_map chunk by chunk. Errors on these paths latch a bit and, with interrupts enabled, may set
// uba_int. uba_fold_requests turns that flag or the controllers' words in ubus_int_req into node
// requests, and uba_intr_vector takes one request out again when it is acknowledged. The variables
// below are the state they share, plain globals without a lock. After a Unibus initialisation
// uba_svc finishes the sequence on uba_unit, with uba_reset_pending telling it which stage has
// ended.
int32_t ubus_int_req[UBUS_LEVELS];
int32_t uba_int;
int32_t uba_csr;
int32_t uba_vo;
int32_t uba_fubar;
int32_t uba_bifa;
int32_t uba_bicsr = 0x10804;
int32_t uba_biber;
int32_t uba_biecr;
int32_t uba_bidest;
int32_t uba_biuiic = 0x8000;
int32_t uba_uistat = 1;
// Set during the first stage of an initialisation. While it is set, registers from index R_CSR up
// read as zero and ignore writes; the BI registers below them stay reachable.
int32_t uba_reset_pending;
uint32_t uba_map[512];
int32_t uba_dpr[16];

namespace {

constexpr uint32_t UBA_DEB_RRD = 0x1;   // REGREAD
constexpr uint32_t UBA_DEB_RWR = 0x2;   // REGWRITE
constexpr uint32_t UBA_DEB_MRD = 0x4;   // MAPREAD
constexpr uint32_t UBA_DEB_MWR = 0x8;   // MAPWRITE
constexpr uint32_t UBA_DEB_XFR = 0x10;  // XFER
constexpr uint32_t UBA_DEB_ERR = 0x20;  // ERROR

constexpr uint32_t UBA_ADDR_LIMIT = 0x40000;  // 18-bit Unibus addresses
constexpr int32_t UBA_MAP_ENTRIES = 512;
// 496 pages of 512 bytes reach 0x3E000, where the I/O page of the 18-bit space begins. Reset fills
// the entries from here up with all ones, a value that a register write cannot produce because of
// UBA_MAP_MASK.
constexpr int32_t UBA_MAP_IOPAGE = 496;       // entries from here cover the I/O page
// The bits a map entry keeps when software writes it. Bits 24 and 27-29 are dropped on write and
// read as zero.
constexpr uint32_t UBA_MAP_MASK = 0xC6FFFFFF;
constexpr uint32_t MAP_VALID = 0x80000000;
constexpr uint32_t MAP_UBSPACE = 0x40000000;
// Together with MAP_BYTE_OFFSET and data path 6 or 7 this bit makes uba_map_translate refuse the
// address. The data path number sits in bits 21-23, just above the page number.
constexpr uint32_t MAP_DROP = 0x04000000;
constexpr uint32_t MAP_BYTE_OFFSET = 0x02000000;
constexpr uint32_t MAP_PFN = 0x1FFFFF;

constexpr int32_t CSR_UB_INIT = 1 << 17;
// Bits 24-28 of the CSR: software clears one by writing a one to it, which also lets the next
// error of that kind latch again.
constexpr int32_t CSR_ERRORS = 0x1F000000;
constexpr int32_t BICSR_RESET = 1 << 10;
constexpr int32_t NREQ_UBA = 1 << SYS_UBA_NODE;

constexpr int32_t UBA_INIT_STAGE1 = 250;
constexpr int32_t UBA_INIT_STAGE2 = 12250;

// Register index of the BI window
enum : int32_t {
    // Longword indexes, that is the byte offset in the node window divided by four: the CSR lies
    // at offset 0x720, since 0x720 / 4 is 456, and the map at 0x800. uba_bi_rd and uba_bi_wr
    // compare against R_CSR to decide what a pending reset hides, so the numeric order matters.
    R_DTYPE = 0, R_BICSR = 1, R_BIBER = 2, R_BIECR = 3, R_BIDEST = 4,
    R_SADR = 8, R_EADR = 9, R_BIUIIC = 16, R_UISTAT = 60,
    R_CSR = 456, R_VO = 457, R_FUBAR = 458, R_BIFA = 459,
    R_DPR = 468, R_DPR6 = 474, R_DPR7 = 475, R_MAP = 512,
};

// Traces of registers, map and transfers are bare lines.
__attribute__((format(printf, 2, 3))) void uba_trace(uint32_t mask, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    dev_vtrace(mask, &uba_dev, fmt, args);
    va_end(args);
}

// Leaves a flag and no more: the node request bits appear at the next uba_fold_requests, and
// uba_intr_vector clears the flag at the first acknowledge on a level BIECR selects. Several
// errors before that acknowledge therefore give one interrupt.
void uba_adapter_request() {
    uba_int = 1;
    sim_dbg_dev(UBA_DEB_ERR, &uba_dev, ">>UBA: adapter int req, csr = %X\n", static_cast<uint32_t>(uba_csr));
}

// Address and request belong to the first error. While the BIBER bit is still set, a later failure
// changes neither and is just traced. Setting CSR<IE> afterwards raises no request for an error
// that is already latched.
void uba_err_bi_nxm(uint32_t pa) {
    if ((uba_biber & UBA_BIBER_NXM) == 0) {
        uba_bifa = static_cast<int32_t>(pa);
        uba_biber |= UBA_BIBER_NXM;
        if (uba_csr & UBA_CSR_IE) uba_adapter_request();
    }
    sim_dbg_dev(UBA_DEB_ERR, &uba_dev, ">>UBA: BI nxm error, ba = %X, PC = %X\n", pa,
                static_cast<uint32_t>(cpu_instr_pc));
}

// Latches like the BI error, but no register keeps the Unibus address; it shows in the trace
// alone.
void uba_err_inv_map(uint32_t ua) {
    if ((uba_csr & UBA_CSR_INV_MAP) == 0) {
        uba_csr |= UBA_CSR_INV_MAP;
        if (uba_csr & UBA_CSR_IE) uba_adapter_request();
    }
    sim_dbg_dev(UBA_DEB_ERR, &uba_dev, ">>UBA: inv map error, ublk = %X\n", ua);
}

// Unibus initialisation: every Unibus device resets now; the adapter's unit
// finishes the sequence.
void uba_unibus_init() {
    // Bit 0 says that initialisation is complete; uba_svc sets it again at the second stage.
    uba_uistat &= ~1;
    sim_activate(&uba_unit, UBA_INIT_STAGE1);
    // uba_dev does not carry DEVICE_UNIBUS, so this loop leaves it out. Were it included,
    // uba_device_reset would cancel the unit activated above and clear uba_reset_pending, and the
    // sequence would not finish.
    for (DEVICE** dp = machine_device_list; *dp != nullptr; ++dp)
        if (((*dp)->flags & DEVICE_UNIBUS) && (*dp)->reset != nullptr) (*dp)->reset(*dp);
}

bool in_unibus_window(uint32_t pa) { return pa >= UBA_WINDOW_BASE && pa < UBA_WINDOW_END; }

// Where a map entry sends a Unibus address: its page plus the offset, one
// byte further for a byte-offset entry on a data path.
uint32_t map_entry_pa(uint32_t e, uint32_t ua) {
    // Entry 0x80000003 with Unibus address 0x204 gives 3 * 0x200 + 4 = 0x604. With byte offset and
    // data path 1, entry 0x82200003, the same address gives 0x605.
    uint32_t pa = ((e & MAP_PFN) << 9) + (ua & 0x1FF);
    if (((e >> 21) & 7) != 0 && (e & MAP_BYTE_OFFSET)) pa += 1;
    return pa;
}

// DMA translation of one Unibus address: the physical address, or false
// (with the error recorded where one is due).
bool uba_map_translate(uint32_t ua, uint32_t* pa_out) {
    // uba_dma wraps its starting address but not the running one, so a transfer that counts past
    // the top of the Unibus space stops here, with no error recorded.
    if (ua >= UBA_ADDR_LIMIT) return false;
    uint32_t e = uba_map[ua >> 9];
    // All ones is what reset leaves in the I/O page entries, and it refuses silently. A software
    // write replaces it with a masked value, and from then on the entry is judged like the others.
    if (e == 0xFFFFFFFF) return false;
    if ((e & MAP_VALID) == 0) {
        uba_err_inv_map(ua);
        return false;
    }
    if ((e & MAP_BYTE_OFFSET) && (e & MAP_DROP) && ((e >> 21) & 7) >= 6) return false;
    uint32_t pa = map_entry_pa(e, ua);
    // Main memory is accepted whatever MAP_UBSPACE says; an address in the Unibus window needs
    // that bit. What passes neither test is recorded as non-existent BI memory.
    if (pa < vax_cpu.mem_size || (in_unibus_window(pa) && (e & MAP_UBSPACE))) {
        *pa_out = pa;
        return true;
    }
    uba_err_bi_nxm(pa);
    return false;
}

// Picks the direction, the trace text and, for Unibus space, the width of the accesses. Counts are
// in bytes for the word kinds too.
enum class Dma { read_bytes, read_words, write_bytes, write_words };

// A chunk in Unibus space moves as processor accesses would: longwords when
// address and length allow, words for the word calls, else bytes.
void uba_move_ubspace(Dma kind, uint32_t pa, uint8_t* data, int32_t chunk) {
    // One width serves the whole chunk. A word read of 6 bytes at an address ending in 2 goes as
    // three words, the same read as a byte call as six bytes; an aligned chunk of 8 goes as two
    // longwords for either.
    bool words = kind == Dma::read_words || kind == Dma::write_words;
    bool write = kind == Dma::write_bytes || kind == Dma::write_words;
    int32_t step = 1;
    if ((pa & 3) == 0 && (chunk & 3) == 0)
        step = 4;
    else if (words && (pa & 1) == 0 && (chunk & 1) == 0)
        step = 2;
    for (int32_t i = 0; i < chunk; i += step) {
        // Cleared on each turn, because a write fills just the low one or two bytes for the
        // smaller steps and the rest must be zero. Using the low bytes relies on a little-endian
        // host.
        uint32_t v = 0;
        if (write) {
            std::memcpy(&v, data + i, static_cast<size_t>(step));
            cpu_io_write(pa + static_cast<uint32_t>(i), static_cast<int32_t>(v), step);
        } else {
            v = static_cast<uint32_t>(cpu_io_read(pa + static_cast<uint32_t>(i), step));
            std::memcpy(data + i, &v, static_cast<size_t>(step));
        }
    }
}

// Returns the number of bytes not moved, so 0 means success. Translation happens per chunk, and
// chunks already copied stay copied when a later one fails. A word call drops an odd last byte
// first: count 5 moves 4 bytes and returns 0.
int32_t uba_dma(Dma kind, uint32_t ua, int32_t count, uint8_t* data) {
    ua &= UBA_ADDR_LIMIT - 1;
    if (kind == Dma::read_words || kind == Dma::write_words) count &= ~1;
    int32_t done = 0;
    while (done < count) {
        uint32_t pa;
        if (!uba_map_translate(ua + static_cast<uint32_t>(done), &pa)) return count - done;
        // Ends the chunk at the physical page boundary, because the next page may lie elsewhere.
        // With pa 0x1F0 and 100 bytes left the chunk is 16 bytes, and the loop then translates
        // again.
        int32_t chunk = std::min(count - done, static_cast<int32_t>(512 - (pa & 0x1FF)));
        bool memory = pa < vax_cpu.mem_size;
        // Covers a memory size that ends inside a page. pa is below mem_size here, so at least one
        // byte remains and the loop still advances.
        if (memory) chunk = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(chunk), vax_cpu.mem_size - pa));
        switch (kind) {
        case Dma::read_bytes: uba_trace(UBA_DEB_XFR, ">>UBA: 8b read, ma = %X, bc = %X\n", pa, chunk); break;
        case Dma::read_words:
            uba_trace(UBA_DEB_XFR, ">>UBA: 16b read, ba = %X, ma = %X, bc = %X\n", ua, pa, chunk);
            break;
        case Dma::write_bytes: uba_trace(UBA_DEB_XFR, ">>UBA: 8b write, ma = %X, bc = %X\n", pa, chunk); break;
        case Dma::write_words: uba_trace(UBA_DEB_XFR, ">>UBA: 16b write, ma = %X, bc = %X\n", pa, chunk); break;
        }
        // Main memory is little-endian like the buffers' words, so every
        // width of move is the same copy there.
        if (!memory)
            uba_move_ubspace(kind, pa, data + done, chunk);
        else if (kind == Dma::read_bytes || kind == Dma::read_words)
            std::memcpy(data + done, vax_cpu.mem + pa, static_cast<size_t>(chunk));
        else {
            // Called with the range before its bytes change. DMA into Unibus space takes the other
            // branch and does not come past here.
            cpu_ib_guard_range(pa, static_cast<uint32_t>(chunk));
            std::memcpy(vax_cpu.mem + pa, data + done, static_cast<size_t>(chunk));
        }
        done += chunk;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// DMA calls

int32_t uba_dma_rd_bytes(uint32_t ua, int32_t count, uint8_t* buffer) {
    return uba_dma(Dma::read_bytes, ua, count, buffer);
}
int32_t uba_dma_rd_words(uint32_t ua, int32_t count, uint16_t* buffer) {
    // The count is handed on unchanged, so it is a byte count although the buffer holds words.
    return uba_dma(Dma::read_words, ua, count, reinterpret_cast<uint8_t*>(buffer));
}
int32_t uba_dma_wr_bytes(uint32_t ua, int32_t count, const uint8_t* buffer) {
    // For the write kinds uba_dma reads from the buffer and does not store into it, so dropping
    // const does no harm.
    return uba_dma(Dma::write_bytes, ua, count, const_cast<uint8_t*>(buffer));
}
int32_t uba_dma_wr_words(uint32_t ua, int32_t count, const uint16_t* buffer) {
    return uba_dma(Dma::write_words, ua, count, reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(buffer)));
}

// Computes the address as DMA does but records no error, so a console command leaves the CSR
// alone. It checks neither the memory size nor MAP_UBSPACE; callers that touch memory must test
// the result themselves, as uba_console_word does.
int64_t uba_map_lookup(uint32_t ua) {
    if (ua >= UBA_ADDR_LIMIT) return -1;
    uint32_t e = uba_map[ua >> 9];
    if ((e & MAP_VALID) == 0) return -1;
    return map_entry_pa(e, ua);
}

// Latched by the first error until software clears the CSR bit. FUBAR takes bits 2-17 of the
// address: 0x2053F468 is kept as 0xFD1A.
void uba_err_unibus_nxm(uint32_t pa) {
    if ((uba_csr & UBA_CSR_UB_NXM) == 0) {
        uba_csr |= UBA_CSR_UB_NXM;
        uba_fubar = static_cast<int32_t>((pa >> 2) & 0xFFFF);
        if (uba_csr & UBA_CSR_IE) uba_adapter_request();
    }
    sim_dbg_dev(UBA_DEB_ERR, &uba_dev, ">>UBA: nxm error, ua = %X, PC = %X\n", pa,
                static_cast<uint32_t>(cpu_instr_pc));
}

// ---------------------------------------------------------------------------
// Processor access to the Unibus window

int32_t unibus_rd(uint32_t pa, int32_t len) {
    int32_t lane = 0;
    if (len == 1 || (len == 2 && (pa & 1) == 0)) {
        // The index is used just when pa lies in the I/O page; the address test comes first in the
        // condition below, and an address under IOPAGE_BASE never reaches the table.
        int32_t idx = ubus_iopage_index(pa);
        int32_t value = 0;
        if (pa >= IOPAGE_BASE && ubus_iopage_rd[idx] != nullptr) {
            ubus_iopage_rd[idx](&value, static_cast<int32_t>(pa), BUS_READ);
        } else {
            // A failed read marks this BI bit in addition to the CSR error; a failed write in
            // unibus_wr marks the CSR alone.
            uba_biber |= UBA_BIBER_UB_RD;
            uba_err_unibus_nxm(pa);
            value = 0;
        }
        value &= 0xFFFF;
        // The value goes into the half of the longword that was addressed: 0x1234 read at an
        // address ending in 2 comes back as 0x12340000. A byte read returns the whole 16-bit value
        // the register routine gave.
        lane = (pa & 2) ? static_cast<int32_t>(static_cast<uint32_t>(value) << 16) : value;
    } else {
        std::printf(">>UBA: invalid read mask, pa = %x, lnt = %d\n", pa, len);
    }
    // Runs after failed reads too, since a register routine or a latched error may have changed
    // what is pending.
    cpu_eval_trpirq();
    return lane;
}

void unibus_wr(uint32_t pa, int32_t value, int32_t len) {
    int32_t access;
    if (len == 1) {
        access = BUS_WRITE_BYTE;
    } else if ((len == 2 || len == 4) && (pa & 1) == 0) {
        access = BUS_WRITE_WORD;
    } else {
        std::printf(">>UBA: invalid write mask, pa = %x, lnt = %d\n", pa, len);
        cpu_eval_trpirq();
        return;
    }
    int32_t idx = ubus_iopage_index(pa);
    if (pa >= IOPAGE_BASE && ubus_iopage_wr[idx] != nullptr)
        ubus_iopage_wr[idx](value, static_cast<int32_t>(pa), access);
    else
        uba_err_unibus_nxm(pa);
    cpu_eval_trpirq();
}

// ---------------------------------------------------------------------------
// Requests

void uba_fold_requests() {
    // With uba_int set the loop only adds the adapter's bit at the levels BIECR names and leaves
    // other bits as they were. The controllers' words are folded, and stale bits dropped, once the
    // adapter's request has been acknowledged.
    if (uba_int) {
        for (int32_t i = 0; i < 3; i++)
            if (uba_biecr & (1 << (16 + i))) nexus_req[i] |= NREQ_UBA;
    } else {
        for (int32_t i = 0; i < 3; i++)
            nexus_req[i] = (nexus_req[i] & ~NREQ_UBA) | (ubus_int_req[i] != 0 ? NREQ_UBA : 0);
    }
}

int32_t uba_intr_vector(int32_t level) {
    level &= UBUS_LEVELS - 1;
    // The adapter's own request goes ahead of the controllers' at the levels BIECR selects, bit 17
    // standing for level 1, and is used up by this one acknowledge.
    if ((uba_biecr & (1 << (16 + level))) && uba_int) {
        uba_int = 0;
        return uba_biecr & 0x3FFC;
    }
    int32_t v = uba_vo & 0x3E00;
    // With no request left at this level the bare vector offset is returned.
    if (ubus_int_req[level] == 0) return v;
    // The lowest slot number wins within a level: with requests 0b1100 slot 2 is answered now and
    // slot 3 waits for the next acknowledge.
    int32_t bit = std::countr_zero(static_cast<uint32_t>(ubus_int_req[level]));
    ubus_int_req[level] &= ~(1 << bit);
    // The request bit is already clear when the acknowledge routine runs, so a new request made
    // inside it is kept. The offset is ORed in: vector 0x150 with VO 0x200 gives 0x350.
    if (ubus_ack_table[level][bit] != nullptr) return v | ubus_ack_table[level][bit]();
    return v | ubus_vector_table[level][bit];
}

// ---------------------------------------------------------------------------
// BI window of node 4

t_stat uba_bi_rd(int32_t* data, int32_t pa, int32_t) {
    int32_t r = (pa >> 2) & 0x7FF;
    if (uba_reset_pending && r >= R_CSR) {
        *data = 0;
        return SCPE_OK;
    }
    int32_t v;
    if (r >= R_MAP && r < R_MAP + UBA_MAP_ENTRIES) {
        // An I/O page entry untouched since reset holds all ones and therefore reads as
        // 0xC6FFFFFF.
        v = static_cast<int32_t>(uba_map[r - R_MAP] & UBA_MAP_MASK);
        uba_trace(UBA_DEB_MRD, ">>UBA: map %d read, value = %X, PC = %X\n", r - R_MAP, static_cast<uint32_t>(v),
                  static_cast<uint32_t>(cpu_instr_pc));
        *data = v;
        return SCPE_OK;
    }
    switch (r) {
    case R_DTYPE: v = 0x0102; break;
    case R_BICSR: v = uba_bicsr & ~0x200; break;
    case R_BIBER: v = uba_biber & static_cast<int32_t>(0xFFFF000F); break;
    // This mask is the union of the two that uba_bi_wr applies to BIECR, the stored bits and the
    // write-one-to-clear bits.
    case R_BIECR: v = uba_biecr & 0x1BF3FFC; break;
    case R_BIDEST: v = uba_bidest; break;
    case 5: case 6: case 7: v = 0; break;
    case R_SADR: v = static_cast<int32_t>(UBA_WINDOW_BASE); break;
    case R_EADR: v = static_cast<int32_t>(UBA_WINDOW_END); break;
    case 10: v = 0; break;
    case R_BIUIIC: v = uba_biuiic; break;
    case R_UISTAT: v = uba_uistat; break;
    case 61: case 62: case 63: v = 0; break;
    // Bit 15 reads as one whatever the stored value.
    case R_CSR: v = uba_csr | 0x8000; break;
    case R_VO: v = uba_vo & 0x3E00; break;
    case R_FUBAR: v = uba_fubar; break;
    case R_BIFA: v = uba_bifa; break;
    case 460: case 461: case 462: case 463: case 464: v = 0; break;
    case R_DPR6: case R_DPR7:
        v = 0;
        // Merely reading data path register 6 or 7 latches this error bit; the value returned is
        // zero.
        uba_csr |= UBA_CSR_DP_ERR;
        break;
    // An index no case knows returns 1, leaves *data untouched and is not traced.
    default:
        if (r >= R_DPR && r < R_DPR + 6)
            v = uba_dpr[r - R_DPR] & 0xE00000;
        else if (r >= 484 && r <= 499)
            v = 0;
        else
            return 1;
        break;
    }
    uba_trace(UBA_DEB_RRD, ">>UBA: reg %d read, value = %X\n", r, static_cast<uint32_t>(v));
    *data = v;
    return SCPE_OK;
}

t_stat uba_bi_wr(int32_t v, int32_t pa, int32_t) {
    int32_t r = (pa >> 2) & 0x7FF;
    if (uba_reset_pending && r >= R_CSR) return SCPE_OK;
    if (r >= R_MAP && r < R_MAP + UBA_MAP_ENTRIES) {
        uba_map[r - R_MAP] = static_cast<uint32_t>(v) & UBA_MAP_MASK;
        uba_trace(UBA_DEB_MWR, ">>UBA: map %d write, value = %X, PC = %X\n", r - R_MAP, static_cast<uint32_t>(v),
                  static_cast<uint32_t>(cpu_instr_pc));
        return SCPE_OK;
    }
    switch (r) {
    case R_BICSR:
        if (v & BICSR_RESET) {
            // The order counts. uba_device_reset clears uba_reset_pending and cancels the unit, so
            // the flag is set and the sequence started after it. It also clears the CSR, and CSR
            // writes are ignored while the flag is up, so the first stage of this reset raises no
            // request.
            uba_device_reset(&uba_dev);
            uba_reset_pending = 1;
            uba_unibus_init();
        }
        // Bits 4-7 are the writable ones. After a reset they are merged into the fresh value
        // 0x10804.
        uba_bicsr = (uba_bicsr & ~0xF0) | (v & 0xF0);
        break;
    // Write one to clear: writing 0x40000 drops UBA_BIBER_NXM, and the next DMA error may then
    // load BIFA again.
    case R_BIBER: uba_biber &= ~(v & static_cast<int32_t>(0xFFFF0007)); break;
    case R_BIECR:
        // Bits 2-13 and 16-20 are stored as written; bits 21, 23 and 24 are cleared where a one is
        // written.
        uba_biecr = (uba_biecr & ~0x1F3FFC) | (v & 0x1F3FFC);
        uba_biecr &= ~(v & 0x1A00000);
        break;
    case R_BIDEST: uba_bidest = v & 0xFFFF; break;
    case R_BIUIIC: case R_UISTAT: case 61: case 62: case 63: break;
    case R_CSR:
        // Unlike the BICSR reset this leaves the map and the adapter's own registers as they are.
        // The interrupt enable is taken from the same value below, so a write with both bits set
        // gets a request at the end of the first stage.
        if (v & CSR_UB_INIT) {
            uba_reset_pending = 1;
            uba_unibus_init();
        }
        uba_csr = (uba_csr & ~UBA_CSR_IE) | (v & UBA_CSR_IE);
        uba_csr &= ~(v & CSR_ERRORS);
        break;
    case R_VO: uba_vo = v & 0x3E00; break;
    case R_DPR6: case R_DPR7: uba_csr |= UBA_CSR_DP_ERR; break;
    default:
        // Writes to data-path registers 0-5 are accepted and traced but change nothing.
        if (r >= R_DPR && r < R_DPR + 6) break;
        return 1;
    }
    uba_trace(UBA_DEB_RWR, ">>UBA: reg %d write, value = %X\n", r, static_cast<uint32_t>(v));
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Device routines

namespace {

// Runs at the end of both stages. The first time it opens the hidden registers and schedules the
// second; the second time it reports completion in uba_uistat.
t_stat uba_svc(UNIT* uptr) {
    if (uba_reset_pending) {
        uba_reset_pending = 0;
        sim_activate(uptr, UBA_INIT_STAGE2);
    } else {
        uba_uistat |= 1;
    }
    if (uba_csr & UBA_CSR_IE) uba_adapter_request();
    return SCPE_OK;
}

// The memory word behind a console Unibus address.
t_stat uba_console_word(t_addr addr, uint8_t** word) {
    if (addr >= UBA_ADDR_LIMIT) return SCPE_ARG;
    int64_t pa = uba_map_lookup(static_cast<uint32_t>(addr));
    // Both bytes of the word must lie in main memory, hence the + 1. An address mapped into Unibus
    // space fails here as well.
    if (pa < 0 || static_cast<uint64_t>(pa) + 1 >= vax_cpu.mem_size) return SCPE_NXM;
    *word = vax_cpu.mem + pa;
    return SCPE_OK;
}

t_stat uba_examine(t_value* value, t_addr addr, UNIT*, uint32_t) {
    if (value == nullptr) return SCPE_ARG;
    uint8_t* word;
    if (t_stat r = uba_console_word(addr, &word); r != SCPE_OK) return r;
    *value = static_cast<t_value>(word[0] | (word[1] << 8));
    return SCPE_OK;
}

t_stat uba_deposit(t_value value, t_addr addr, UNIT*, uint32_t) {
    uint8_t* word;
    if (t_stat r = uba_console_word(addr, &word); r != SCPE_OK) return r;
    word[0] = static_cast<uint8_t>(value);
    word[1] = static_cast<uint8_t>(value >> 8);
    return SCPE_OK;
}

t_stat uba_show_virtual(FILE* st, UNIT*, int32_t, const void* desc) {
    const char* text = static_cast<const char*>(desc);
    // Stays SCPE_ARG when no text was given, so a missing and an unreadable argument end in the
    // same message. The command itself still returns SCPE_OK.
    t_stat r = SCPE_ARG;
    t_value ua = 0;
    if (text != nullptr) ua = sim_parse_uint(text, 16, UBA_ADDR_LIMIT - 1, &r);
    if (r != SCPE_OK) {
        std::fputs("Invalid argument\n", st);
        return SCPE_OK;
    }
    int64_t pa = uba_map_lookup(static_cast<uint32_t>(ua));
    if (pa >= 0)
        std::fprintf(st, "Unibus %-X = physical %-X\n", static_cast<uint32_t>(ua), static_cast<uint32_t>(pa));
    else
        std::fprintf(st, "Unibus %-X: invalid mapping\n", static_cast<uint32_t>(ua));
    return SCPE_OK;
}

t_stat uba_help(FILE* st, DEVICE*, UNIT*, int32_t, const char*) {
    std::fputs("Unibus Adapter (UBA)\n\n"
               "The Unibus adapter (UBA) simulates the DWBUA.\n"
               "\nThe UBA implements main memory examination and modification via the Unibus\n"
               "map.  The data width is always 16b:\n\n"
               "EXAMINE UBA 0/10                examine main memory words corresponding\n"
               "                                to Unibus addresses 0-10\n",
               st);
    return SCPE_OK;
}

const char* uba_description(DEVICE*) { return "Unibus adapter"; }

}  // namespace

t_stat uba_device_reset(DEVICE*) {
    uba_int = 0;
    uba_reset_pending = 0;
    sim_cancel(&uba_unit);
    // The request words are shared with the other BI nodes, so just this node's bit may go.
    for (int32_t& word : nexus_req) word &= ~NREQ_UBA;
    std::fill(std::begin(ubus_int_req), std::end(ubus_int_req), 0);
    // Zero lacks MAP_VALID, so DMA through the first 496 entries fails with a recorded error until
    // software fills them.
    for (int32_t i = 0; i < UBA_MAP_ENTRIES; i++) uba_map[i] = i < UBA_MAP_IOPAGE ? 0 : 0xFFFFFFFF;
    // The number goes into bits 21-23, the field map entries use for their data path: path 5 holds
    // 0xA00000.
    for (int32_t n = 0; n < 6; n++) uba_dpr[n] = n << 21;
    uba_csr = 0;
    uba_bicsr = 0x10804;
    uba_biber = 0;
    uba_biecr = 0;
    uba_bidest = 0;
    uba_biuiic = 0x8000;
    uba_uistat = 1;
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Tables

UNIT uba_unit = UDATA(uba_svc, 0, 0);

namespace {

BUSINFO uba_dib = {static_cast<uint32_t>(SYS_UBA_NODE), 0, uba_bi_rd, uba_bi_wr, 0, 0, 0, {}, 0, 0, nullptr};

REGISTER uba_registers[] = {
    HRDATA("IPL14", &ubus_int_req[0], 32, "Unibus BR4 interrupt requests", REG_READ_ONLY),
    HRDATA("IPL15", &ubus_int_req[1], 32, "Unibus BR5 interrupt requests", REG_READ_ONLY),
    HRDATA("IPL16", &ubus_int_req[2], 32, "Unibus BR6 interrupt requests", REG_READ_ONLY),
    HRDATA("IPL17", &ubus_int_req[3], 32, "Unibus BR7 interrupt requests", REG_READ_ONLY),
    FLDATA("INT", &uba_int, 0, "adapter interrupt request"),
    FLDATA("NEXINT", &nexus_req[1], SYS_UBA_NODE, "adapter request at IPL 15"),
    HRDATA("CSR", &uba_csr, 32, "control and status register"),
    HRDATA("VO", &uba_vo, 32, "vector offset"),
    HRDATA("FUBAR", &uba_fubar, 16, "failed Unibus address"),
    HRDATA("BIFA", &uba_bifa, 32, "failed BI address"),
    HRDATA("BICSR", &uba_bicsr, 32, "BI control and status"),
    HRDATA("BIBER", &uba_biber, 32, "BI bus error"),
    HRDATA("BIECR", &uba_biecr, 32, "BI error interrupt control"),
    HRDATA("BIDEST", &uba_bidest, 16, "BI interrupt destination"),
    HRDATA("BIUIIC", &uba_biuiic, 32, "BI user interface interrupt control"),
    BRDATA("DPR", uba_dpr, 16, 32, 16, "data path registers"),
    BRDATA("MAP", uba_map, 16, 32, UBA_MAP_ENTRIES, "Unibus map"),
    FLDATA("AUTOCON", &ubus_autocon, 0, nullptr, REG_READ_ONLY | REG_HIDDEN),
    REG_END,
};

// AUTOCONFIG and NOAUTOCONFIG share one set routine; the 1 or 0 in the second field tells them
// apart.
MODIFIER uba_modifiers[] = {
    {MOD_EXTENDED | MOD_DEVICE, SYS_UBA_NODE, "NEXUS", nullptr, nullptr, sys_show_nexus, nullptr,
     "Display nexus"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 0, "IOSPACE", nullptr, nullptr, ubus_show_iospace, nullptr,
     "Display I/O space address map"},
    {MOD_EXTENDED | MOD_DEVICE, 1, "AUTOCONFIG", "AUTOCONFIG", ubus_set_autoconfig, ubus_show_autoconfig,
     nullptr, "Enable/Display autoconfiguration"},
    {MOD_EXTENDED | MOD_DEVICE, 0, nullptr, "NOAUTOCONFIG", ubus_set_autoconfig, nullptr, nullptr,
     "Disable autoconfiguration"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED | MOD_SHOW_ARG | MOD_NAMED_ONLY, 0, "VIRTUAL", nullptr,
     nullptr, uba_show_virtual, nullptr, "Display translation for Unibus address arg"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

DEBTAB uba_debug[] = {
    {"REGREAD", UBA_DEB_RRD, "register reads"},
    {"REGWRITE", UBA_DEB_RWR, "register writes"},
    {"MAPREAD", UBA_DEB_MRD, "map reads"},
    {"MAPWRITE", UBA_DEB_MWR, "map writes"},
    {"XFER", UBA_DEB_XFR, "transfers"},
    {"ERROR", UBA_DEB_ERR, "errors"},
    {nullptr, 0, nullptr},
};

}  // namespace

// The step of 2 and the 16-bit data width match uba_examine and uba_deposit, which handle one word
// per address. The flags leave out DEVICE_UNIBUS on purpose of uba_unibus_init, which resets the
// devices that have it.
DEVICE uba_dev = {
    .name = "UBA", .units = &uba_unit, .registers = uba_registers, .modifiers = uba_modifiers,
    .unit_count = 1, .addr_radix = 16, .addr_width = 18, .addr_incr = 2,
    .data_radix = 16, .data_width = 16, .examine = uba_examine, .deposit = uba_deposit,
    .reset = uba_device_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = &uba_dib, .flags = DEVICE_BI | DEVICE_DEBUG, .debug_mask = 0, .debug_flags = uba_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = uba_help, .attach_help = nullptr,
    .help_context = nullptr, .description = uba_description, .break_types = nullptr,
};
