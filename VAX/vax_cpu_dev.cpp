// The CPU device: the processor as the control program sees it.
//
// Device CPU, one unit whose capacity is main memory (4 MB at start, whole
// megabytes up to 512 MB); memory is examined and deposited in bytes,
// physically or (switch V) through the current translation. The register
// table exposes the processor state. SET/SHOW options: HALT treatment,
// idle detection, memory size, instruction history, virtual translation and
// the processor model. Also here: the instruction history ring (and its
// optional file), the NEXT hook that finds call instructions, and the loading
// of the boot program image.
//
// The boot program image itself is not part of this module: the build
// supplies it (cpu_boot_image, VAX/vax_cpu_bootimg.cpp); without one,
// loading says so.
#include "vax_defs.h"

#include "scp.h"
#include "vax_sys.h"
#include "vax_uba.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>


namespace {

// The first unit flag bit open to the device. The memory-size bit is placed one above it, so the
// HALT choice and the size options never share a bit.
constexpr uint32_t UNIT_V_CONH = UNIT_DEVICE_BITS_SHIFT;
constexpr uint32_t UNIT_CONH = 1u << UNIT_V_CONH;  // HALT goes to the console
// This bit only groups the SET CPU 4M to 512M entries. The size itself travels as the entry's
// value to cpu_set_memory_size, which stores it in the unit's capacity.
constexpr uint32_t UNIT_MSIZE = 1u << (UNIT_V_CONH + 1);  // memory-size options (no state)
constexpr uint32_t MEM_DEFAULT = 0x400000;
constexpr uint32_t MEM_MAX = 0x20000000;
constexpr uint32_t MB = 0x100000;
constexpr int32_t HIST_MIN = 64;
constexpr int32_t HIST_MAX = 250000;
// Instruction bytes kept in each history record. A longer instruction, or a length that cannot be
// worked out from PC, is recorded as exactly this many bytes.
constexpr int32_t HIST_BYTES = 52;

// Main memory comes from calloc, so it has to be released with free. The default deleter of
// unique_ptr would use delete, which is undefined for such a block.
struct MemoryFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
// Sole owner of main memory. vax_cpu.mem is a plain pointer to the same block, so both may only
// change together, as cpu_replace_memory does.
std::unique_ptr<uint8_t, MemoryFree> cpu_memory;

// Main memory of size bytes, zeroed, with what fits of the old contents;
// false when it cannot be had (the old memory stays).
bool cpu_replace_memory(uint32_t size) {
    uint8_t* fresh = static_cast<uint8_t*>(std::calloc(size, 1));
    if (fresh == nullptr) return false;
    // The copy must come before the reset of cpu_memory, because that reset frees the block
    // vax_cpu.mem still points to. Growing from 4 MB to 8 MB copies 4 MB and leaves the rest zero;
    // shrinking copies only the new size.
    if (vax_cpu.mem != nullptr) std::memcpy(fresh, vax_cpu.mem, std::min(size, vax_cpu.mem_size));
    cpu_memory.reset(fresh);
    vax_cpu.mem = fresh;
    vax_cpu.mem_size = size;
    cpu_host_forget_all();
    return true;
}

}  // namespace

// The capacity is only a wish until the first cpu_reset allocates memory from it. After that
// cpu_set_memory_size keeps it equal to vax_cpu.mem_size.
UNIT cpu_unit = UDATA(nullptr, UNIT_FIXED | UNIT_KIB, MEM_DEFAULT);

// True while the flag bit is clear, which is the state at start: a HALT then goes to the simulator
// and not to the console.
bool cpu_zelkalt() { return (cpu_unit.flags & UNIT_CONH) == 0; }

// Accepts whole megabytes from 1 MB to 512 MB, not just the sizes on the SET menu: 0x500000
// passes, 0x180000 fails because half a megabyte is left over. Other code relies on this when it
// walks memory in steps of four bytes.
bool cpu_memory_size_valid(t_addr size) {
    return size >= MB && size <= MEM_MAX && (size % MB) == 0;
}

// ---------------------------------------------------------------------------
// Instruction history

struct HISTORY_RECORD {
    // Simulator time when the history was set up with switch T, otherwise 0.
    double time;
    uint32_t pc;  // 0: empty
    // The PSL with the condition codes merged in, since the caller hands those over separately.
    int32_t psl;
    int32_t opcode;
    // Filled from the instruction's start and padded with zeros. If some byte could not be read,
    // the first two are overwritten with 0xFF as a marker.
    uint8_t bytes[HIST_BYTES];
    int32_t operands[CPU_OPERAND_MAX];
    // Zeroed when the record is made and filled later, either by cpu_history_results or, for
    // classes where the instruction routine knows the values, by cpu_history_set_results. How many
    // are meaningful depends on the opcode's history class.
    int32_t results[6];
};

// Points into the ring at the record made last. It is null after the history is cleared or
// resized, so cpu_history_record has to run before cpu_history_results uses it.
HISTORY_RECORD* cpu_history_newest;
// Number of slots in the ring, 0 when history is off. It is also the divisor of the ring
// arithmetic, so code that indexes the ring must first know it is not 0.
int32_t cpu_history_size;

namespace {

std::unique_ptr<HISTORY_RECORD[]> cpu_history_ring;
// Slot the next record will take. Once the ring has filled, this is also the slot of the oldest
// record.
int32_t cpu_history_next;
// Slot of the first record not yet written to the history file. It has meaning only while a file
// is open.
int32_t cpu_history_mark;
FILE* cpu_history_file;
// The switches given when the history was set up, not those of the current command. Recording and
// printing both consult them, so the time column appears exactly when times were recorded.
uint32_t cpu_history_switches;

void history_print_header(FILE* st) {
    if (cpu_history_switches & SWMASK('T')) std::fputs(" TIME       ", st);
    std::fputs("PC       PSL       IR\n\n", st);
}

int32_t cpu_print_history_operands(FILE* st, const HISTORY_RECORD* h, int32_t row);

// Prints PC and PSL, then one of three forms: the bare opcode number when the opcode has no name,
// the name with "FPD set" when the instruction was resumed part way, or the full symbolic
// instruction followed by its operand words. The mode is chosen from the recorded state, not the
// live one.
void history_print_one(FILE* st, const HISTORY_RECORD* h) {
    if (cpu_history_switches & SWMASK('T')) std::fprintf(st, "%10.0f  ", h->time);
    std::fprintf(st, "%08X %08X| ", h->pc, static_cast<uint32_t>(h->psl));
    int32_t opc = h->opcode;
    const uint16_t* row = cpu_decode_table[opc];
    if (cpu_opcode_names[opc] == nullptr) {
        std::fprintf(st, "%03X (undefined)", opc);
    } else if (h->psl & PSL_FPD) {
        std::fprintf(st, "%s FPD set", cpu_opcode_names[opc]);
    } else {
        t_value values[HIST_BYTES];
        // The symbolic printer takes one array element per byte, in the form examine delivers, so
        // the recorded bytes are widened first.
        for (int32_t i = 0; i < HIST_BYTES; i++) values[i] = h->bytes[i];
        // A positive return means the bytes could not be decoded. Zero or a negative value is
        // success and carries the length, as the NEXT hook uses it.
        if (vax_print_symbolic(st, values, h->pc, &cpu_unit, SWMASK('M')) > 0)
            std::fprintf(st, "%03X (undefined)", opc);
        int32_t nspec = row[0] & DEC_NSPEC;
        // An instruction whose only specifier is a branch displacement has no operand words to
        // show, so the extra lines are left out.
        if (nspec > 1 || (nspec == 1 && row[1] < OPD_BB)) {
            // Wide operands are printed downwards, one longword per row. Row 0 is always printed;
            // row 1 follows if some operand has at least two longwords, and rows 2 and 3 if one
            // has four.
            int32_t more = cpu_print_history_operands(st, h, 0);
            if (more) more = cpu_print_history_operands(st, h, 1);
            if (more) {
                cpu_print_history_operands(st, h, 2);
                cpu_print_history_operands(st, h, 3);
            }
        }
    }
    std::fputc('\n', st);
}

// One row of operand words of a record; true when a further row is needed.
int32_t cpu_print_history_operands(FILE* st, const HISTORY_RECORD* h, int32_t row) {
    const uint16_t* drow = cpu_decode_table[h->opcode];
    int32_t nspec = drow[0] & DEC_NSPEC;
    int32_t more = 0;
    // The indent puts the operand words beneath the instruction text. With switch T it grows by
    // the width of the time column.
    std::fputs("\n                  ", st);
    if (cpu_history_switches & SWMASK('T')) std::fputs("            ", st);
    // Index into the operand words, advanced by 1, 2 or 4 per specifier, so it must move
    // identically on each row. For a longword read followed by a quadword read, row 0 prints words
    // 0 and 1, and row 1 prints a blank and then word 2.
    int32_t j = 0;
    for (int32_t i = 1; i <= nspec; i++) {
        int32_t d = drow[i];
        // Branch displacements have no words in the operand array, so the walk ends at the first
        // one.
        if (d >= OPD_BB) break;
        // The register-field code does not follow the layout of access type in the high byte and
        // length in the low three bits. It is mapped by hand to an operand of two longwords.
        int32_t access = (d == OPD_RG) ? 0 : (d >> 8);
        int32_t lg = (d == OPD_RG) ? 3 : (d & 7);
        if (access == 3) {  // write or bit-field base: the second word of the pair
            if (row == 0) std::fprintf(st, " %08X", static_cast<uint32_t>(h->operands[j + 1]));
            else std::fputs("         ", st);
            j += 2;
        } else if (access == 2 || lg <= 2) {
            if (row == 0) std::fprintf(st, " %08X", static_cast<uint32_t>(h->operands[j]));
            else std::fputs("         ", st);
            j += 1;
        } else if (lg == 3) {
            if (row <= 1) std::fprintf(st, " %08X", static_cast<uint32_t>(h->operands[j + row]));
            else std::fputs("         ", st);
            // Two rows are enough for a quadword, so it asks for a further row only from row 0. An
            // octaword asks from rows 0 and 1, and the caller then prints rows 2 and 3 without
            // asking again.
            if (row == 0) more = 1;
            j += 2;
        } else {
            std::fprintf(st, " %08X", static_cast<uint32_t>(h->operands[j + row]));
            if (row <= 1) more = 1;
            j += 4;
        }
        if (j >= CPU_OPERAND_MAX) break;
    }
    if (row == 0) {
        // The history class is a four-bit field in the first word of the decode row. It tells how
        // the results are to be read, and the same field steers cpu_history_results, so the two
        // switches have to agree.
        int32_t cls = (drow[0] >> DEC_HIST_SHIFT) & 0xF;
        if (cls) std::fputs(" ->", st);
        const int32_t* r = h->results;
        switch (cls) {
        case 1: case 2: case 3: std::fprintf(st, " %08X", static_cast<uint32_t>(r[0])); break;
        case 4: std::fprintf(st, " %08X %08X", static_cast<uint32_t>(r[0]), static_cast<uint32_t>(r[1])); break;
        case 5:
            std::fprintf(st, " %08X %08X %08X %08X", static_cast<uint32_t>(r[0]), static_cast<uint32_t>(r[1]),
                         static_cast<uint32_t>(r[2]), static_cast<uint32_t>(r[3]));
            break;
        case 0xA: case 0xB: case 0xC: case 0xD: {
            // Classes A to D show results left in registers from R0 upwards: 1, 2, 4 or 6 of them.
            // cpu_history_results stores six in each case and leaves the count to this line.
            int32_t n = cls == 0xA ? 1 : cls == 0xB ? 2 : cls == 0xC ? 4 : 6;
            for (int32_t i = 0; i < n; i++) std::fprintf(st, " R%d:%08X", i, static_cast<uint32_t>(r[i]));
            break;
        }
        case 0xE: std::fprintf(st, " SP: %08X", static_cast<uint32_t>(r[0])); break;
        default: break;
        }
    }
    return more;
}

// Needs an open history file and a nonzero ring size. Indexes wrap, so with 64 slots a range from
// 62 of length 4 covers slots 62, 63, 0 and 1. Slots with PC 0 are empty and skipped.
void history_write_range(int32_t from, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        const HISTORY_RECORD* h = &cpu_history_ring[(from + i) % cpu_history_size];
        if (h->pc != 0) history_print_one(cpu_history_file, h);
    }
}

}  // namespace

// Virtual examine of one byte in the current mode, for the history bytes.
static bool cpu_examine_virtual_byte(uint32_t va, uint8_t* out) {
    int32_t st;
    int32_t pa = probe_virtual(va, cpu_acc, &st);
    // Rejects a failed translation, which comes back negative, and also an address beyond main
    // memory. Recording thus reads only the memory array and does not touch device registers.
    if (pa < 0 || static_cast<uint32_t>(pa) >= vax_cpu.mem_size) return false;
    *out = vax_cpu.mem[pa];
    return true;
}

// Call this only while history is on, after the specifiers have been decoded: PC must stand past
// them for the length, and cpu_operands must hold their values. The results are added afterwards.
void cpu_history_record(int32_t opc, int32_t cc) {
    HISTORY_RECORD* h = &cpu_history_ring[cpu_history_next];
    h->time = (cpu_history_switches & SWMASK('T')) ? sim_elapsed_time() : 0;
    h->pc = static_cast<uint32_t>(cpu_instr_pc);
    h->psl = PSL | cc;
    h->opcode = opc;
    int32_t n = PC - cpu_instr_pc;
    // With the instruction at 0x1000 and PC at 0x1005, five bytes are kept. If PC has moved back
    // to 0x0F00 the difference is -256, no usable length, and the full 52 bytes are taken.
    if (n > HIST_BYTES || n < 0) n = HIST_BYTES;
    std::memset(h->bytes, 0, sizeof(h->bytes));
    for (int32_t i = 0; i < n; i++) {
        if (!cpu_examine_virtual_byte(static_cast<uint32_t>(cpu_instr_pc + i), &h->bytes[i])) {
            h->bytes[0] = h->bytes[1] = 0xFF;
            break;
        }
    }
    std::memcpy(h->operands, cpu_operands, sizeof(h->operands));
    // The slot may still hold the results of an older instruction, and not every class fills them
    // in.
    std::memset(h->results, 0, sizeof(h->results));
    cpu_history_newest = h;
    cpu_history_next = (cpu_history_next + 1) % cpu_history_size;
    // When the next slot comes round to the mark, the whole ring is unwritten and the next record
    // would overwrite the oldest. All slots go to the file here, starting at the mark, which
    // therefore need not move.
    if (cpu_history_file && cpu_history_next == cpu_history_mark) {
        history_write_range(cpu_history_mark, cpu_history_size);
    }
}

// Result longwords that an instruction routine stores itself (history
// classes 5-9: the octaword and H-floating instructions).
void cpu_history_set_results(HISTORY_RECORD* h, const int32_t* results, int32_t n) {
    // A count above six is cut off, as the record has room for no more.
    for (int32_t i = 0; i < n && i < 6; i++) h->results[i] = results[i];
}

// The longword at va in the current mode, 0 where it cannot be read.
static int32_t history_read_long(uint32_t va) {
    int32_t st;
    int32_t pa = probe_virtual(va, cpu_acc, &st);
    // The whole longword must lie within memory, so the test is on its end: with 4 MB, 0x3FFFFC is
    // accepted and 0x3FFFFD is not.
    return (pa >= 0 && static_cast<uint32_t>(pa) + 4 <= vax_cpu.mem_size) ? read_phys_long(static_cast<uint32_t>(pa)) : 0;
}

// Run this after the instruction has stored its results and while the newest record is still its
// own. Classes not handled here are left alone, so values from cpu_history_set_results survive.
void cpu_history_results() {
    HISTORY_RECORD* h = cpu_history_newest;
    int32_t cls = (cpu_decode_table[h->opcode][0] >> DEC_HIST_SHIFT) & 0xF;
    switch (cls) {
    case 1: case 2: case 3: case 4: {
        int32_t lo, hi = 0;
        // Specifier bytes up to 0x5F cannot name a memory destination, since register mode is 0x50
        // to 0x5F. Above that, the result is read back from the address of the last operand.
        if (vax_cpu.last_spec > 0x5F) {
            lo = history_read_long(static_cast<uint32_t>(vax_cpu.last_va));
            if (cls == 4) hi = history_read_long(static_cast<uint32_t>(vax_cpu.last_va + 4));
            // The read always fetches a longword, so neighbouring bytes must be masked off: from
            // 0x12345678 a byte result keeps 0x78 and a word result 0x5678.
            if (cls == 1) lo &= 0xFF;
            if (cls == 2) lo &= 0xFFFF;
        } else {
            lo = R[cpu_last_rn()];
            // The second half of a quadword sits in the next register, and the mask wraps R15 to
            // R0. It is stored for every class here, but only class 4 prints it.
            hi = R[(cpu_last_rn() + 1) & 0xF];
        }
        h->results[0] = lo;
        h->results[1] = hi;
        break;
    }
    case 0xA: case 0xB: case 0xC: case 0xD:
        for (int32_t i = 0; i < 6; i++) h->results[i] = R[i];
        break;
    // Class E records the longword on top of the stack, not the stack pointer itself.
    case 0xE: h->results[0] = history_read_long(static_cast<uint32_t>(SP)); break;
    default: break;
    }
}

// Writes the records since the mark and moves the mark up, so nothing is written twice. With 64
// slots, mark 60 and next slot 5, the count is (5 - 60 + 64) % 64 = 9: slots 60 to 63 and 0 to 4.
// Equal indexes give 0, which is right because cpu_history_record has already written a full ring.
void cpu_history_flush() {
    if (cpu_history_file == nullptr || cpu_history_size == 0) return;
    int32_t count = (cpu_history_next - cpu_history_mark + cpu_history_size) % cpu_history_size;
    history_write_range(cpu_history_mark, count);
    std::fflush(cpu_history_file);
    cpu_history_mark = cpu_history_next;
}

namespace {

// Without a value the existing history is emptied but stays on. With one, the text is checked
// first, so a bad number leaves the old history running; after that the old ring and file are
// dropped, and any later failure leaves history off.
t_stat cpu_set_history(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr) {
        // PC 0 is what marks a slot as empty, so the other fields can keep their old contents.
        for (int32_t i = 0; i < cpu_history_size; i++) cpu_history_ring[i].pc = 0;
        cpu_history_next = 0;
        cpu_history_newest = nullptr;
        if (cpu_history_file) {
            // Reopening without a name truncates the file already open. If it fails the stream has
            // been closed by the library, so the pointer is dropped and must not be closed again.
            if (std::freopen(nullptr, "w", cpu_history_file) == nullptr) cpu_history_file = nullptr;
            cpu_history_mark = 0;
            if (cpu_history_file) history_print_header(cpu_history_file);
        }
        return SCPE_OK;
    }
    std::string value(text);
    std::string number = value.substr(0, value.find(':'));
    t_stat r;
    t_value n = sim_parse_uint(number.c_str(), 10, HIST_MAX, &r);
    if (r != SCPE_OK) {
        sim_print_all("Invalid Numeric Value: %s\n", number.c_str());
        return SCPE_ARG;
    }
    // Zero is let through because it means off; 1 to 63 are refused.
    if (n != 0 && n < static_cast<t_value>(HIST_MIN)) {
        sim_print_all("%d is less than the minumum history value of %d\n", static_cast<int32_t>(n), HIST_MIN);
        return SCPE_ARG;
    }
    cpu_history_next = 0;
    // This pointer leads into the ring about to be freed, so it is cleared first.
    cpu_history_newest = nullptr;
    cpu_history_ring.reset();
    cpu_history_size = 0;
    if (cpu_history_file) {
        std::fclose(cpu_history_file);
        cpu_history_file = nullptr;
    }
    if (n == 0) return SCPE_OK;
    // The trailing parentheses zero the new records, which makes every slot empty. The allocation
    // returns null on failure instead of throwing, and the size is still 0 then, so the history
    // counts as off.
    cpu_history_ring.reset(new (std::nothrow) HISTORY_RECORD[n]());
    if (!cpu_history_ring) return SCPE_MEM;
    cpu_history_size = static_cast<int32_t>(n);
    cpu_history_switches = sim_switch_word;
    size_t colon = value.find(':');
    if (colon != std::string::npos) {
        // Only the first colon separates, so the file name may contain more of them: "1000:a:b"
        // gives 1000 entries and the file "a:b".
        std::string name = value.substr(colon + 1);
        cpu_history_file = sim_fopen(name.c_str(), "w");
        if (cpu_history_file == nullptr) {
            // errno is saved at once, before the calls below can change it.
            int err = errno;
            cpu_history_ring.reset();
            cpu_history_size = 0;
            sim_print_all("Unable to open file '%s': %s\n", name.c_str(), std::strerror(err));
            return SCPE_OPENERR;
        }
        cpu_history_mark = 0;
        history_print_header(cpu_history_file);
    }
    return SCPE_OK;
}

// The start is a slot number and must not be negative. Empty slots are passed over, so fewer than
// count records may be printed.
t_stat cpu_print_history(FILE* st, bool header, int32_t start, int32_t count) {
    if (cpu_history_size == 0) return SCPE_NOFNC;
    if (header) history_print_header(st);
    for (int32_t i = 0; i < count; i++) {
        const HISTORY_RECORD* h = &cpu_history_ring[(start + i) % cpu_history_size];
        if (h->pc != 0) history_print_one(st, h);
    }
    std::fflush(st);
    return SCPE_OK;
}

t_stat cpu_show_history(FILE* st, UNIT*, int32_t, const void* desc) {
    if (cpu_history_size == 0) return SCPE_NOFNC;
    int32_t n = cpu_history_size;
    const char* text = static_cast<const char*>(desc);
    if (text != nullptr && *text != '\0') {
        t_stat r;
        t_value v = sim_parse_uint(text, 10, static_cast<t_value>(cpu_history_size), &r);
        if (r != SCPE_OK || v == 0) return SCPE_ARG;
        n = static_cast<int32_t>(v);
    }
    // Steps back n slots from the next free one, so the newest record is printed last. With 64
    // slots, next slot 10 and n = 20, the start is (10 - 20 + 64) % 64 = 54. If n is the full
    // size, the start is the oldest slot.
    int32_t start = (cpu_history_next - n + cpu_history_size) % cpu_history_size;
    return cpu_print_history(st, true, start, n);
}

// ---------------------------------------------------------------------------
// Idle detection

struct IDLE_ENTRY {
    const char* name;
    // Bit for the idle pattern; systems that idle alike share one, as 3BSD to 4.2BSD share 0x08.
    // cpu_set_idle matches names without regard to case.
    int32_t mask;
};

const IDLE_ENTRY cpu_idle_table[] = {
    {"VMS", 0x01},        {"ULTRIX", 0x02},     {"ULTRIXOLD", 0x04}, {"ULTRIX-1.X", 0x08},
    {"3BSD", 0x08},       {"4.0BSD", 0x08},     {"4.1BSD", 0x08},    {"4.2BSD", 0x08},
    {"QUASIJARUS", 0x10}, {"4.3BSD", 0x10},     {"4.4BSD-Reno", 0x10}, {"NETBSD", 0x20},
    {"NETBSDOLD", 0x04},  {"OPENBSD", 0x20},    {"OPENBSDOLD", 0x10}, {"32V", 0x01},
    {"ELN", 0x40},
};

int32_t cpu_idle_index;  // IDLE_INDX: position in the table from 1, 0 none

// Without text, idling is switched on and the chosen system is kept. "VMS:30" is split at the
// colon: VMS selects the pattern and "30" goes on as the stability value. A name that is not in
// the table is refused before anything changes.
t_stat cpu_set_idle(UNIT* uptr, int32_t value, const char* text, void* context) {
    if (text == nullptr) return sim_set_idle(uptr, value, nullptr, context);
    std::string all(text);
    size_t colon = all.find(':');
    std::string name = all.substr(0, colon);
    int32_t found = 0;
    for (size_t i = 0; i < sizeof(cpu_idle_table) / sizeof(cpu_idle_table[0]); i++) {
        if (sim_strcmp_nocase(cpu_idle_table[i].name, name.c_str()) == 0) {
            found = static_cast<int32_t>(i) + 1;
            break;
        }
    }
    if (found == 0) return SCPE_ARG;
    std::string rest = colon == std::string::npos ? std::string() : all.substr(colon + 1);
    // This points into the string above, which has to live until the last call that uses it. Null
    // means no colon was given, which differs from a colon with nothing after it.
    const char* stability = colon == std::string::npos ? nullptr : rest.c_str();
    // A refused stability leaves the pattern as it was.
    if (!sim_idle_stability_valid(stability)) return sim_set_idle(uptr, value, stability, context);
    cpu_idle_index = found;
    cpu_idle_mask = cpu_idle_table[found - 1].mask;
    return sim_set_idle(uptr, value, stability, context);
}

t_stat cpu_show_idle(FILE* st, UNIT*, int32_t, const void*) {
    // Index 0 means no system was chosen. The test also keeps the lookup from reading before the
    // start of the table.
    if (sim_idle_enabled && cpu_idle_index)
        std::fprintf(st, "idle=%s, ", cpu_idle_table[cpu_idle_index - 1].name);
    std::fputs(sim_idle_enabled ? "idle enabled" : "idle disabled", st);
    if (sim_switch_word & SWMASK('D'))
        std::fprintf(st, ", stability wait = %ds, minimum sleep resolution = %dms", sim_idle_stable,
                     sim_idle_rate_ms);
    return SCPE_OK;
}

t_stat cpu_clr_idle(UNIT* uptr, int32_t value, const char* text, void* context) {
    return sim_clr_idle(uptr, value, text, context);
}

// ---------------------------------------------------------------------------
// SHOW CPU VIRTUAL, MODEL, MEMORY

// K, E, S, U choose the mode (only with V); else the current mode.
int32_t cpu_access_mode_from_switches(uint32_t sw) {
    mm_set_derived();
    if (sw & SWMASK('K')) return 1;
    if (sw & SWMASK('E')) return 2;
    if (sw & SWMASK('S')) return 4;
    if (sw & SWMASK('U')) return 8;
    // The result is a mask with one bit per mode, not a mode number: modes 0 to 3 become 1, 2, 4
    // and 8, the same values the switches return. If several switches are given, the first tested
    // wins, in the order K, E, S, U.
    return 1 << psl_cur_mode(PSL);
}

// Indexed by the status of a failed console probe, so the order of the texts is fixed by those
// codes. The last entry is empty and belongs to the value cpu_show_virtual sets before the probe.
const char* const probe_status_texts[8] = {
    "Access control violation", "Length violation", "Process PTE access control violation",
    "Process PTE length violation", "Translation not valid", "Page table not readable",
    "Process PTE translation not valid",
    "",
};

t_stat cpu_show_virtual(FILE* st, UNIT*, int32_t, const void* desc) {
    const char* text = static_cast<const char*>(desc);
    // Starts as an error, so a missing argument takes the same path as a bad number. That path
    // prints its own message and returns success.
    t_stat r = SCPE_ARG;
    t_value va = 0;
    if (text != nullptr) va = sim_parse_uint(text, 16, 0xFFFFFFFF, &r);
    if (r != SCPE_OK) {
        std::fputs("Invalid argument\n", st);
        return SCPE_OK;
    }
    int32_t status = 7;
    int32_t pa = probe_virtual_console(static_cast<uint32_t>(va), cpu_access_mode_from_switches(sim_switch_word), &status);
    if (pa >= 0)
        std::fprintf(st, "Virtual %-X = physical %-X\n", static_cast<uint32_t>(va), static_cast<uint32_t>(pa));
    else
        std::fprintf(st, "Virtual %-X: %s\n", static_cast<uint32_t>(va), probe_status_texts[status & 7]);
    return SCPE_OK;
}

t_stat cpu_show_model(FILE* st, UNIT*, int32_t, const void*) {
    std::fprintf(st, "model=%s", sys_model ? "8250" : "8200");
    return SCPE_OK;
}

t_stat cpu_show_memory(FILE*, UNIT*, int32_t, const void*) { return SCPE_OK; }

// ---------------------------------------------------------------------------
// Examine and deposit

bool cpu_address(t_addr addr, uint32_t sw, uint32_t* pa) {
    // With V the address is translated and may fail; without it only the low 30 bits count, so
    // 0x80001000 becomes 0x1000. Either way the result must fall in main memory, which is why
    // examine and deposit can index the array directly.
    if (sw & SWMASK('V')) {
        int32_t status;
        int32_t p = probe_virtual_console(static_cast<uint32_t>(addr), cpu_access_mode_from_switches(sw), &status);
        if (p < 0) return false;
        *pa = static_cast<uint32_t>(p);
    } else {
        *pa = static_cast<uint32_t>(addr & 0x3FFFFFFF);
    }
    return *pa < vax_cpu.mem_size;
}

t_stat cpu_examine(t_value* value, t_addr addr, UNIT*, uint32_t sw) {
    if (value == nullptr) return SCPE_ARG;
    uint32_t pa;
    if (!cpu_address(addr, sw, &pa)) return SCPE_NXM;
    *value = vax_cpu.mem[pa];
    return SCPE_OK;
}

t_stat cpu_deposit(t_value value, t_addr addr, UNIT*, uint32_t sw) {
    uint32_t pa;
    if (!cpu_address(addr, sw, &pa)) return SCPE_NXM;
    // Only the low eight bits are stored: depositing 0x1FF writes 0xFF.
    vax_cpu.mem[pa] = static_cast<uint8_t>(value);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// NEXT hook

bool cpu_next_note_shown;
// Nine return addresses and a closing zero. The array is static because the caller receives a
// pointer to it; the next call overwrites it.
t_addr cpu_next_targets[10];

// Returns 1 with a list of breakpoint addresses when PC stands at a call instruction, and 0 when
// it does not or the instruction cannot be read or decoded. The list pointer is set only in the
// first case. The explanatory note is printed once per run.
int32_t cpu_next_call_targets(t_addr** list) {
    if (!cpu_next_note_shown) {
        cpu_next_note_shown = true;
        sim_print_all(
            "The NEXT command in this VAX architecture simulator currently will\n"
            "enable stepping across subroutine calls which are initiated by the\n"
            "BSBB, BSBW, JSB, CALLG, CALLS, CHMK, CHME, CHMS, and CHMU instructions.\n"
            "This stepping works by dynamically establishing breakpoints at the\n"
            "memory addresses immediately following the instruction which initiated\n"
            "the subroutine call.  These dynamic breakpoints are automatically\n"
            "removed once the simulator returns to the sim> prompt for any reason.\n"
            "If the called routine returns somewhere other than one of these\n"
            "locations due to a trap, stack unwind or any other reason, instruction\n"
            "execution will continue until some other reason causes execution to stop.\n");
    }
    t_addr pc = static_cast<uint32_t>(PC);
    uint32_t saved = sim_switch_word;
    // PC is a virtual address, so the fetch has to go through the translation. The user's switches
    // are put back straight afterwards, whatever the outcome.
    sim_switch_word |= SWMASK('V');
    t_stat got = sim_mem_get(&cpu_dev, &cpu_unit, pc);
    sim_switch_word = saved;
    if (got != SCPE_OK) return 0;
    switch (sim_examine_buffer[0]) {
    // These nine opcodes correspond to the nine instructions named in the note above.
    case 0x10: case 0x16: case 0x30: case 0xBC: case 0xBD: case 0xBE: case 0xBF: case 0xFA: case 0xFB: {
        t_stat r = vax_print_symbolic(sim_null_stream, sim_examine_buffer, pc, &cpu_unit, SWMASK('M'));
        if (r > 0) return 0;
        // The printer returns 1 minus the length, and its text goes to the null stream because
        // only the length is wanted. A two-byte instruction at 0x1000 returns -1, so the length is
        // 2 and the targets run from 0x1002 to 0x100A. A routine that returns up to eight bytes
        // further on is thus still caught.
        t_addr len = static_cast<t_addr>(1 - r);
        for (int32_t i = 0; i < 9; i++) cpu_next_targets[i] = pc + len + static_cast<t_addr>(i);
        cpu_next_targets[9] = 0;
        *list = cpu_next_targets;
        return 1;
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Help and description

const char* cpu_description(DEVICE*) {
    // Static, because the pointer is handed back to the caller.
    static char text[64];
    std::snprintf(text, sizeof(text), "VAX CPU with %dMB-%dMB of memory", 4, 512);
    return text;
}

// Used only for the help text. The sizes SET CPU accepts stand in cpu_modifiers, so a change to
// one list calls for the same change in the other.
const char* const memory_options[] = {"4M", "8M", "16M", "32M", "48M", "64M", "128M", "256M", "512M"};

t_stat cpu_help(FILE* st, DEVICE*, UNIT*, int32_t, const char*) {
    std::fprintf(st, "The %s CPU help\n\n", sys_model ? "8250" : "8200");
    std::fputs("CPU options include the size of main memory.\n\n", st);
    for (const char* m : memory_options)
        std::fprintf(st, "   sim> SET CPU %4s                    set memory size = %sB\n", m, m);
    std::fputs("\n", st);
    sys_boot_help(st);
    std::fputs("CPU options include the treatment of the HALT instruction.\n\n", st);
    std::fputs("   sim> SET CPU ZELKALT                 kernel HALT returns to simulator\n", st);
    std::fputs("   sim> SET CPU CONHALT                 kernel HALT returns to boot ROM console\n\n", st);
    std::fputs("The CPU also implements a command to display a virtual to physical address\n"
               "translation:\n\n", st);
    std::fputs("   sim> SHOW {-kesu} CPU VIRTUAL=n      show translation for address n\n"
               "                                        in kernel/exec/supervisor/user mode\n\n", st);
    std::fputs("The CPU supports the following LOAD switches:\n\n"
               "   -o      load at the origin given after the file name\n"
               "   -r      (no effect; images are binary)\n"
               "   -n      (no effect; images are binary)\n\n", st);
    std::fputs("The CPU supports the following examine and deposit switches:\n\n"
               "   -b      examine/deposit bytes\n"
               "   -w      examine/deposit words\n"
               "   -l      examine/deposit longwords\n"
               "   -d      data radix is 10\n"
               "   -o      data radix is 8\n"
               "   -h      data radix is 16\n"
               "   -m      examine (only) VAX instructions\n"
               "   -p      examine (only) PDP-11 (compatibility mode) instructions\n"
               "   -r      examine (only) RADIX50 encoded data\n"
               "   -v      interpret address as virtual, current mode\n"
               "   -k      interpret address as virtual, kernel mode\n"
               "   -e      interpret address as virtual, executive mode\n"
               "   -s      interpret address as virtual, supervisor mode\n"
               "   -u      interpret address as virtual, user mode\n\n", st);
    std::fputs("The CPU attempts to detect when the simulator is idle.  When idle, the\n"
               "simulator does not use any resources on the host system.  Idle detection is\n"
               "controlled by the SET IDLE and SET NOIDLE commands:\n\n"
               "   sim> SET CPU IDLE{=VMS|ULTRIX|ULTRIXOLD|ULTRIX-1.X|3BSD|4.0BSD|4.1BSD|4.2BSD|\n"
               "                     QUASIJARUS|4.3BSD|4.4BSD-Reno|NETBSD|NETBSDOLD|OPENBSD|\n"
               "                     OPENBSDOLD|32V|ELN}{:n}   enable idle detection\n"
               "   sim> SET CPU NOIDLE                  disable idle detection\n\n"
               "Idle detection is disabled by default.  If idle detection is enabled with\n"
               "an explicit operating system name, the optional :n value\n"
               "indicats the number of seconds which the simulator must run before idling\n"
               "(and clock calibration) starts.\n\n", st);
    std::fputs("The CPU can maintain a history of the most recently executed instructions.\n"
               "This is controlled by the SET CPU HISTORY and SHOW CPU HISTORY commands:\n\n"
               "   sim> SET CPU HISTORY                 clear history buffer\n"
               "   sim> SET CPU HISTORY=0               disable history\n"
               "   sim> SET CPU HISTORY=n{:file}        enable history, length = n\n"
               "   sim> SHOW CPU HISTORY                print CPU history\n"
               "   sim> SHOW CPU HISTORY=n              print first n entries of CPU history\n\n"
               "The -T switch causes simulator time to be recorded (and displayed)\n"
               "with each history entry.\n"
               "When writing history to a file (SET CPU HISTORY=n:file), 'n' specifies\n"
               "the buffer flush frequency.  Warning: the history file can fill up all\n"
               "available disk space very quickly.\n\n"
               "The maximum length for the history is bounded by the amount of memory that\n", st);
    std::fprintf(st, "may be comsumed.  The maximum length for the history is %d entries.\n\n", HIST_MAX);
    return SCPE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Memory size, reset, boot image

t_stat cpu_set_memory_size(UNIT* uptr, int32_t value, const char*, void*) {
    // The sign is tested before the cast, since a negative value would turn into a huge unsigned
    // one.
    if (value <= 0 || !cpu_memory_size_valid(static_cast<t_addr>(value))) return SCPE_ARG;
    uint32_t new_size = static_cast<uint32_t>(value);
    uint32_t old_size = vax_cpu.mem_size;
    if (new_size < old_size && vax_cpu.mem != nullptr) {
        bool used = false;
        // Only the part that would be cut off is searched for nonzero data. Sizes are whole
        // megabytes, so steps of four bytes end exactly at the old size.
        for (uint32_t a = new_size; a < old_size; a += 4) {
            uint32_t w;
            std::memcpy(&w, vax_cpu.mem + a, 4);
            if (w != 0) {
                used = true;
                break;
            }
        }
        // Declining is not an error: the memory stays as it is and the command reports success.
        if (used && !sim_ask_yes_no("Really truncate memory [N]?")) return SCPE_OK;
    }
    // On failure the old memory is still in place, so the capacity must not be changed before this
    // point.
    if (!cpu_replace_memory(new_size)) return SCPE_MEM;
    uptr->capacity = new_size;
    sim_reset_all_devs();
    return SCPE_OK;
}

// Clears processor state on every call, but not the general registers or memory, whose contents
// survive a reset. A null memory pointer marks the first call, which also installs the hooks and
// allocates memory; if that fails the pointer stays null and the next reset tries again.
t_stat cpu_reset(DEVICE*) {
    HLTPIN = 0;
    MEMERR = 0;
    CRDERR = 0;
    PSL = 0x041F0000;
    SISR = 0;
    ASTLVL = 4;
    mapen = 0;
    cpu_host_forget_all();
    cpu_flush_prefetch();
    if (vax_cpu.mem == nullptr) {
        sim_brk_allowed_types = SWMASK('E');
        sim_brk_default_types = SWMASK('E');
        sim_next_call_hook = cpu_next_call_targets;
        const char* end;
        // The PC queue is found by its name in the register table, so that entry must keep the
        // name PCQ, or the first reset ends with an internal error.
        REGISTER* pcq = sim_lookup_reg("PCQ", &end, &cpu_dev);
        if (pcq == nullptr) return SCPE_IERR;
        *pcq->queue_index = 0;
        // An unusable capacity is replaced by the default before it is used as an allocation size.
        if (!cpu_memory_size_valid(cpu_unit.capacity)) cpu_unit.capacity = MEM_DEFAULT;
        if (!cpu_replace_memory(static_cast<uint32_t>(cpu_unit.capacity))) return SCPE_MEM;
        ubus_autoconfigure(nullptr, 0);
    }
    // Done on every reset, not just the first. On the first one it has to follow the memory
    // allocation and the bus configuration.
    return sys_build_io_tables();
}

t_stat cpu_load_boot_image() {
    if (cpu_boot_image_size == 0) {
        sim_print_all("No boot program image is built into this simulator: LOAD one at 200 and RUN 200\n");
        // The message has already been printed, so the status carries the flag that no further one
        // is wanted.
        return SCPE_NOFNC | STATUS_NO_MESSAGE;
    }
    if (!sim_quiet_flag) sim_print_all("Loading boot code from %s%s\n", "internal ", cpu_boot_image_name);
    uint32_t saved = sim_switch_word;
    // The embedded image reaches the load command through these two globals rather than through a
    // file. They are cleared afterwards so that a later LOAD does not find the image still set.
    sim_load_image_ptr = cpu_boot_image;
    sim_load_image_count = cpu_boot_image_size;
    char args[64];
    // Builds a command line as a user would type it, ending in the load origin 200 in hexadecimal.
    // The switch in it is the reason the caller's switch word is saved and restored.
    std::snprintf(args, sizeof(args), "-O %s %X", cpu_boot_image_name, 0x200);
    t_stat r = load_dump_cmd(0, args);
    sim_switch_word = saved;
    sim_load_image_ptr = nullptr;
    sim_load_image_count = 0;
    return r;
}

// ---------------------------------------------------------------------------
// Tables

extern int32_t cpu_pcq_register_index;

// The PC entry has to stay first, because machine_pc_register takes element 0. Several names share
// storage: AP, FP and SP are R12 to R14, and CC is the low four bits of PSL, so a change through
// one name shows in the other. PCQ is a ring of 64 entries whose position is PCQP.
REGISTER cpu_registers[] = {
    HRDATA("PC", &R[15], 32, "program counter"),
    HRDATA("R0", &R[0], 32, "General Purpose Register 0"),
    HRDATA("R1", &R[1], 32, "General Purpose Register 1"),
    HRDATA("R2", &R[2], 32, "General Purpose Register 2"),
    HRDATA("R3", &R[3], 32, "General Purpose Register 3"),
    HRDATA("R4", &R[4], 32, "General Purpose Register 4"),
    HRDATA("R5", &R[5], 32, "General Purpose Register 5"),
    HRDATA("R6", &R[6], 32, "General Purpose Register 6"),
    HRDATA("R7", &R[7], 32, "General Purpose Register 7"),
    HRDATA("R8", &R[8], 32, "General Purpose Register 8"),
    HRDATA("R9", &R[9], 32, "General Purpose Register 9"),
    HRDATA("R10", &R[10], 32, "General Purpose Register 10"),
    HRDATA("R11", &R[11], 32, "General Purpose Register 11"),
    HRDATA("R12", &R[12], 32, "General Purpose Register 12"),
    HRDATA("R13", &R[13], 32, "General Purpose Register 13"),
    HRDATA("R14", &R[14], 32, "General Purpose Register 14"),
    HRDATA("AP", &R[12], 32, "Alias for R12"),
    HRDATA("FP", &R[13], 32, "Alias for R13"),
    HRDATA("SP", &R[14], 32, "Alias for R14"),
    HRDATA("PSL", &PSL, 32, "processor status longword"),
    HRDATA("CC", &PSL, 4, "condition codes, PSL<3:0>"),
    HRDATA("KSP", &cpu_stack[STK_KSP], 32, "kernel stack pointer"),
    HRDATA("ESP", &cpu_stack[STK_ESP], 32, "executive stack pointer"),
    HRDATA("SSP", &cpu_stack[STK_SSP], 32, "supervisor stack pointer"),
    HRDATA("USP", &cpu_stack[STK_USP], 32, "user stack pointer"),
    HRDATA("IS", &cpu_stack[STK_IS], 32, "interrupt stack pointer"),
    HRDATA("SCBB", &SCBB, 32, "system control block base"),
    HRDATA("PCBB", &PCBB, 32, "process control block base"),
    HRDATA("P0BR", &P0BR, 32, "P0 base register"),
    HRDATA("P0LR", &P0LR, 22, "P0 length register"),
    HRDATA("P1BR", &P1BR, 32, "P1 base register"),
    HRDATA("P1LR", &P1LR, 22, "P1 length register"),
    HRDATA("SBR", &SBR, 32, "system base register"),
    HRDATA("SLR", &SLR, 22, "system length register"),
    HRDATA("SISR", &SISR, 16, "software interrupt summary register"),
    HRDATA("ASTLVL", &ASTLVL, 4, "AST level register"),
    FLDATA("MAPEN", &mapen, 0, "memory management enable"),
    FLDATA("PME", &PME, 0, "performance monitor enable"),
    HRDATA("TRPIRQ", &trpirq, 8, "trap/interrupt pending"),
    FLDATA("CRDERR", &CRDERR, 0, "correctible read data error flag"),
    FLDATA("MEMERR", &MEMERR, 0, "memory error flag"),
    FLDATA("HLTPIN", &HLTPIN, 0, nullptr),
    HRDATA("IDLE_MASK", &cpu_idle_mask, 16, nullptr, REG_HIDDEN),
    DRDATA("IDLE_INDX", &cpu_idle_index, 4, nullptr, REG_HIDDEN | REG_READ_ONLY),
    DRDATA("IDLE_ENAB", &sim_idle_enabled, 4, nullptr, REG_HIDDEN | REG_READ_ONLY),
    REGISTER{"PCQ", PCQ, 16, 32, 0, 64, "PC prior to last PC change or interrupt;", nullptr,
             &PCQP, 0, REG_CIRCULAR | REG_READ_ONLY},
    HRDATA("PCQP", &PCQP, 6, nullptr, REG_HIDDEN | REG_READ_ONLY),
    HRDATA("BADABO", &BADABO, 32, nullptr, REG_HIDDEN | REG_READ_ONLY),
    HRDATA("WRU", &sim_int_char, 8, "interrupt character"),
    HRDATA("MODEL", &sys_model, 32, nullptr, REG_HIDDEN | REG_READ_ONLY),
    REG_END,
};

namespace {

// The two HALT entries have no handler and work purely through the flag bit that cpu_zelkalt
// reads. The size entries all call cpu_set_memory_size with the byte count as value. The zero
// entry at the end closes the table.
MODIFIER cpu_modifiers[] = {
    {UNIT_CONH, 0, "HALT to ZELK", "ZELKALT", nullptr, nullptr, nullptr, "Set HALT to trap to simulator"},
    {UNIT_CONH, UNIT_CONH, "HALT to console", "CONHALT", nullptr, nullptr, nullptr,
     "Set HALT to trap to console ROM"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_OPTIONAL, 0, "IDLE",
     "IDLE={VMS|ULTRIX|ULTRIX-1.X|ULTRIXOLD|NETBSD|NETBSDOLD|OPENBSD|OPENBSDOLD|QUASIJARUS|32V|ELN}{:n}",
     cpu_set_idle, cpu_show_idle, nullptr, "Display idle detection mode"},
    {MOD_EXTENDED | MOD_DEVICE, 0, nullptr, "NOIDLE", cpu_clr_idle, nullptr, nullptr,
     "Disables idle detection"},
    {UNIT_MSIZE, 0x400000, nullptr, "4M", cpu_set_memory_size, nullptr, nullptr, "Set Memory to 4M bytes"},
    {UNIT_MSIZE, 0x800000, nullptr, "8M", cpu_set_memory_size, nullptr, nullptr, "Set Memory to 8M bytes"},
    {UNIT_MSIZE, 0x1000000, nullptr, "16M", cpu_set_memory_size, nullptr, nullptr, "Set Memory to 16M bytes"},
    {UNIT_MSIZE, 0x2000000, nullptr, "32M", cpu_set_memory_size, nullptr, nullptr, "Set Memory to 32M bytes"},
    {UNIT_MSIZE, 0x3000000, nullptr, "48M", cpu_set_memory_size, nullptr, nullptr, "Set Memory to 48M bytes"},
    {UNIT_MSIZE, 0x4000000, nullptr, "64M", cpu_set_memory_size, nullptr, nullptr, "Set Memory to 64M bytes"},
    {UNIT_MSIZE, 0x8000000, nullptr, "128M", cpu_set_memory_size, nullptr, nullptr, "Set Memory to 128M bytes"},
    {UNIT_MSIZE, 0x10000000, nullptr, "256M", cpu_set_memory_size, nullptr, nullptr, "Set Memory to 256M bytes"},
    {UNIT_MSIZE, 0x20000000, nullptr, "512M", cpu_set_memory_size, nullptr, nullptr, "Set Memory to 512M bytes"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 0, "MEMORY", nullptr, nullptr, cpu_show_memory, nullptr,
     "Display memory configuration"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_OPTIONAL | MOD_SHOW_ARG | MOD_NAMED_ONLY, 0, "HISTORY", "HISTORY", cpu_set_history,
     cpu_show_history, nullptr, "Displays instruction history"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED | MOD_SHOW_ARG | MOD_NAMED_ONLY, 0, "VIRTUAL", nullptr, nullptr,
     cpu_show_virtual, nullptr, "show translation for address arg in KESU mode"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "MODEL", "MODEL={8200|8250}", sys_set_model,
     cpu_show_model, nullptr, "Set/Display processor model"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Each activity has its own bit, so they can be switched on in any combination. The null name ends
// the list.
DEBTAB cpu_debug[] = {
    {"INTEXC", 0x1, "interrupt and exception activities"},
    {"REI", 0x2, "REI activities"},
    {"CONTEXT", 0x4, "context switching activities"},
    {"RSVDFAULT", 0x8, "reserved fault activities"},
    {"FLTFAULT", 0x10, "floating fault activities"},
    {"CMODFAULT", 0x20, "cmode fault activities"},
    {"MCHKFAULT", 0x40, "machine check fault activities"},
    {nullptr, 0, nullptr},
};

}  // namespace

// An address step of 1 and a data width of 8 bits match cpu_examine and cpu_deposit, which handle
// one byte per call. The memory-size hook is the same function the SET entries use, so both ways
// apply the same checks.
DEVICE cpu_dev = {
    .name = "CPU", .units = &cpu_unit, .registers = cpu_registers, .modifiers = cpu_modifiers,
    .unit_count = 1, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = cpu_examine, .deposit = cpu_deposit,
    .reset = cpu_reset, .boot = cpu_boot, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_MEM_RESIZABLE | DEVICE_DEBUG, .debug_mask = 0,
    .debug_flags = cpu_debug, .set_mem_size = cpu_set_memory_size, .logical_name = nullptr,
    .help = cpu_help, .attach_help = nullptr, .help_context = nullptr,
    .description = cpu_description, .break_types = nullptr,
};

REGISTER* machine_pc_register = &cpu_registers[0];
