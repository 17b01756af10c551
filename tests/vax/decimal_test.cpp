// Packed decimal, CRC, translate, match and edit instructions through
// cis_execute: a decimal reference table (tests/vax/gen/dec_ref.py), the
// architecture's edge cases, reserved operands and the interruptible
// instructions' restart state.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fp_harness.h"
#include "sim_event.h"
#include "vax_cis.h"

namespace {

// Goes to cis_execute as its last argument on each direct call made through cis, so those tests
// differ only in opcode, operands, condition codes and machine state.
constexpr int32_t ACC_K = 1;
// Decimal overflow trap enable. With it set, a decimal result that loses digits reports trap 6 as
// well as V; with it clear, V alone.
constexpr uint32_t PSL_DV_BIT = 0x80;
// First part done. When it is set, an interruptible instruction takes its progress from the
// registers and not from its operands, which is why the resume tests can pass an empty operand
// list.
constexpr uint32_t PSL_FPD_BIT = 0x08000000;

// A packed number as the tests hold it. len counts digits, not bytes: len digits take len / 2 + 1
// bytes, two digits to a byte, with the sign in the low half of the last one. +123 is len 3 and
// bytes 12 3C.
struct Packed {
    uint32_t len;
    std::vector<uint8_t> bytes;
};

// Splits the table's notation at the colon: "3:123C" gives len 3 and bytes 12 3C. The digit count
// has to be written out because the bytes alone can't tell an even length from an odd one with a
// leading zero.
Packed parse_packed(const std::string& s) {
    Packed p;
    size_t colon = s.find(':');
    p.len = static_cast<uint32_t>(std::stoul(s.substr(0, colon)));
    std::string hex = s.substr(colon + 1);
    for (size_t i = 0; i < hex.size(); i += 2)
        p.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return p;
}

// Writes exactly the bytes given, from addr upwards; an empty vector stores nothing, so table rows
// may leave an operand out.
void put(uint32_t addr, const std::vector<uint8_t>& b) { fp_mem_write(addr, b.data(), static_cast<uint32_t>(b.size())); }
// Stores the characters without a terminating zero, since the instructions take explicit lengths.
void put(uint32_t addr, const std::string& s) { fp_mem_write(addr, s.data(), static_cast<uint32_t>(s.size())); }

std::vector<uint8_t> get(uint32_t addr, uint32_t n) {
    std::vector<uint8_t> b(n);
    fp_mem_read(addr, b.data(), n);
    return b;
}

// Keeps all n bytes, zeros included, so a stray zero byte in the output shows up as a mismatch and
// does not cut the string short.
std::string get_str(uint32_t addr, uint32_t n) {
    auto b = get(addr, n);
    return std::string(b.begin(), b.end());
}

// abort is 0 when the instruction finished. After an abort cc still holds its initial 0, because
// the assignment from cis_execute is never reached, so check abort before trusting cc.
struct CisRun {
    int32_t abort = 0;
    int32_t cc = 0;
};

// Calls one instruction directly, without fetching or decoding. The list is the decoded operands
// in instruction order, and cc is the condition codes on entry.
CisRun cis(int32_t opc, std::vector<int32_t> op, int32_t cc = 0) {
    // Fills the list up to 16 longwords with zeros, so callers name only the operands their opcode
    // has. op is the function's own copy, so the caller's vector keeps its length.
    op.resize(16, 0);
    CisRun r;
    r.abort = fp_catch([&] { r.cc = cis_execute(op.data(), cc, opc, ACC_K); });
    return r;
}

// Work areas 0x1000 bytes apart: usually source, second source or table, and destination. The
// longest string used, 3006 bytes at A3, goes last and so can't run over the others.
constexpr uint32_t A1 = 0x1000, A2 = 0x2000, A3 = 0x3000;

// Each line holds an operation, its operands, the expected result and the expected condition codes
// in hex, so the last two fields are found from the end whatever the operand count.
TEST(DecimalReference, MatchesIntegerArithmetic) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/data/dec_ref.txt");
    std::string line;
    int checked = 0, failures = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream ss(line);
        std::vector<std::string> f;
        std::string w;
        while (ss >> w) f.push_back(w);
        const std::string& op = f[0];
        std::string want_res = f[f.size() - 2];
        int32_t want_cc = std::stoi(f.back(), nullptr, 16);
        // Runs each line with the overflow trap off and on. Result and condition codes must be the
        // same both times; only the trap code may differ.
        for (bool dv : {false, true}) {
            fp_reset_state();
            if (dv) fp_set_psl_bits(PSL_DV_BIT);
            CisRun r;
            uint32_t dst = A3, dlen = 0;
            std::string got;
            if (op == "addp4" || op == "subp4") {
                // The two-operand forms write their result over the second operand, so it is read
                // back from A2 with that operand's length.
                Packed s = parse_packed(f[1]), d = parse_packed(f[2]);
                put(A1, s.bytes);
                put(A2, d.bytes);
                r = cis(op == "addp4" ? 0x20 : 0x22, {int32_t(s.len), int32_t(A1), int32_t(d.len), int32_t(A2)});
                dst = A2;
                dlen = d.len;
            } else if (op == "addp6" || op == "subp6" || op == "mulp" || op == "divp") {
                Packed s1 = parse_packed(f[1]), s2 = parse_packed(f[2]);
                dlen = static_cast<uint32_t>(std::stoul(f[3]));
                put(A1, s1.bytes);
                put(A2, s2.bytes);
                int32_t opc = op == "addp6" ? 0x21 : op == "subp6" ? 0x23 : op == "mulp" ? 0x25 : 0x27;
                r = cis(opc, {int32_t(s1.len), int32_t(A1), int32_t(s2.len), int32_t(A2), int32_t(dlen), int32_t(A3)});
            } else if (op == "cmpp4") {
                Packed s1 = parse_packed(f[1]), s2 = parse_packed(f[2]);
                put(A1, s1.bytes);
                put(A2, s2.bytes);
                r = cis(0x37, {int32_t(s1.len), int32_t(A1), int32_t(s2.len), int32_t(A2)});
                // A comparison stores nothing. The placeholder matches the table's result field
                // and, not being empty, also skips the read-back below.
                got = "-";
            } else if (op == "movp") {
                Packed s = parse_packed(f[1]);
                put(A1, s.bytes);
                dlen = s.len;
                r = cis(0x34, {int32_t(s.len), int32_t(A1), int32_t(A3)});
            } else if (op == "ashp") {
                Packed s = parse_packed(f[2]);
                put(A1, s.bytes);
                dlen = static_cast<uint32_t>(std::stoul(f[4]));
                // The shift count and the rounding digit are hex fields, while the destination
                // length between them and the result is decimal.
                r = cis(0xF8, {std::stoi(f[1], nullptr, 16), int32_t(s.len), int32_t(A1), std::stoi(f[3], nullptr, 16),
                               int32_t(dlen), int32_t(A3)});
            } else if (op == "cvtlp") {
                dlen = static_cast<uint32_t>(std::stoul(f[2]));
                // stoul and not stoi: a negative longword is written as its bit pattern, and a
                // value such as 80000000 would be out of range for stoi.
                r = cis(0xF9, {static_cast<int32_t>(std::stoul(f[1], nullptr, 16)), int32_t(dlen), int32_t(A3)});
            } else if (op == "cvtpl") {
                Packed s = parse_packed(f[1]);
                put(A1, s.bytes);
                // The last two operands describe the destination: a register number, here R7, or
                // -1 followed by a memory address, as the CVTPL rows of the next test use it.
                r = cis(0x36, {int32_t(s.len), int32_t(A1), 7, 0});
                char buf[16];
                snprintf(buf, sizeof buf, "%08X", static_cast<uint32_t>(R[7]));
                got = buf;
            }
            // For operations that store a packed string, prints the destination in the table's own
            // form, such as "3:123C", so that a plain string comparison checks length, digits and
            // sign together.
            if (got.empty()) {
                std::ostringstream os;
                os << dlen << ":";
                for (uint8_t b : get(dst, dlen / 2 + 1)) {
                    char buf[4];
                    snprintf(buf, sizeof buf, "%02X", b);
                    os << buf;
                }
                got = os.str();
            }
            int want_trap = 0;
            // V leads to trap 6 only with DV set. CVTPL is the exception: its overflow is an
            // integer overflow, which DV does not enable.
            if (want_cc & CC_V) want_trap = op == "cvtpl" ? 0 : dv ? 6 : 0;
            checked++;
            if (r.abort || got != want_res || r.cc != want_cc || fp_trap_code() != want_trap) {
                // Reports the first 20 mismatches in full and only counts the rest, so that one
                // broken instruction doesn't flood the log.
                if (++failures <= 20)
                    ADD_FAILURE() << line << (dv ? " [DV]" : "") << ": got " << got << " cc " << r.cc << " abort "
                                  << r.abort << " trap " << fp_trap_code();
            }
        }
    }
    EXPECT_EQ(failures, 0);
    // Without this a missing or cut-off table would pass, as the loop would simply have nothing to
    // compare. Each line counts twice, once for each DV setting.
    EXPECT_GT(checked, 1000);
}

// Hand-worked cases at the limits. 999 + 1 into 3 digits is 1000, whose leading 1 is lost: 000
// remains, with Z and V. ASHP by -1 (count byte 0xFF) with rounding digit 5 turns 15 into 2, since
// 5 + 5 carries, but 14 into 1.
TEST(DecimalEdge, ArchitectureCases) {
    struct Row {
        const char* what;
        int32_t opc;
        // Bytes placed at A1 and A2 before the run; op then refers to them by address.
        std::vector<uint8_t> a, b;
        std::vector<int32_t> op;
        uint32_t psl;
        std::vector<uint8_t> result;  // at the destination
        uint32_t dst;
        int32_t cc, trap;
    } rows[] = {
        {"ADDP4 +999 + +1 into 3 digits", 0x20, {0x1C}, {0x99, 0x9C}, {1, A1, 3, A2}, PSL_DV_BIT, {0x00, 0x0C}, A2,
         CC_Z | CC_V, 6},
        {"SUBP4 3 - 5", 0x22, {0x5C}, {0x3C}, {1, A1, 1, A2}, 0, {0x2D}, A2, CC_N, 0},
        {"CMPP3 -0 and +0", 0x35, {0x0D}, {0x0C}, {1, A1, A2}, 0, {0x0C}, A2, CC_Z, 0},
        {"CVTPL 2147483648", 0x36, {0x02, 0x14, 0x74, 0x83, 0x64, 0x8C}, {}, {10, A1, -1, A3}, 0,
         {0x00, 0x00, 0x00, 0x80}, A3, CC_N | CC_V, 0},
        {"CVTPL -2147483648", 0x36, {0x02, 0x14, 0x74, 0x83, 0x64, 0x8D}, {}, {10, A1, -1, A3}, 0,
         {0x00, 0x00, 0x00, 0x80}, A3, CC_N, 0},
        {"ASHP -1 of 15 round 5", 0xF8, {0x01, 0x5C}, {}, {0xFF, 2, A1, 5, 2, A3}, 0, {0x00, 0x2C}, A3, 0, 0},
        {"ASHP -1 of 14 round 5", 0xF8, {0x01, 0x4C}, {}, {0xFF, 2, A1, 5, 2, A3}, 0, {0x00, 0x1C}, A3, 0, 0},
        {"ASHP 2 of 123 into 3: overflow", 0xF8, {0x12, 0x3C}, {}, {2, 3, A1, 0, 3, A3}, 0, {0x30, 0x0C}, A3, CC_V, 0},
        {"DIVP by zero: nothing written", 0x27, {0x0C}, {0x7C}, {1, A1, 1, A2, 1, A3}, 0, {0xEE, 0xEE}, A3, 0, 4},
        {"MOVP keeps C", 0x34, {0x1D}, {}, {1, A1, A3}, 0, {0x1D}, A3, CC_N, 0},
        {"MOVP -0 becomes +0", 0x34, {0x0B}, {}, {1, A1, A3}, 0, {0x0C}, A3, CC_Z, 0},
        {"MULP sign", 0x25, {0x3D}, {0x4C}, {1, A1, 1, A2, 2, A3}, 0, {0x01, 0x2D}, A3, CC_N, 0},
        {"CVTLP -12 into 2 digits", 0xF9, {}, {}, {-12, 2, A3}, 0, {0x01, 0x2D}, A3, CC_N, 0},
        {"CVTLP 100 into 2 digits: overflow, DV", 0xF9, {}, {}, {100, 2, A3}, PSL_DV_BIT, {0x00, 0x0C}, A3,
         CC_Z | CC_V, 6},
    };
    for (auto& row : rows) {
        fp_reset_state();
        fp_set_psl_bits(row.psl);
        put(A1, row.a);
        put(A2, row.b);
        // A pattern no row expects as a result, so the divide by zero row can tell an untouched
        // destination from one that was written.
        put(A3, std::vector<uint8_t>(8, 0xEE));
        std::vector<int32_t> op = row.op;
        // MOVP (0x34) is entered with C set, because it must leave C as it was; the other opcodes
        // start with all condition codes clear.
        CisRun r = cis(row.opc, op, row.opc == 0x34 ? CC_C : 0);
        EXPECT_EQ(r.abort, 0) << row.what;
        // Takes C out for MOVP only, where it is checked separately below. In the other rows C
        // stays in the comparison, so a C that was set by mistake fails.
        int32_t cc = r.cc & ~(row.opc == 0x34 ? CC_C : 0);
        if (row.opc == 0x34) {
            EXPECT_TRUE(r.cc & CC_C) << row.what;
        }
        EXPECT_EQ(cc, row.cc) << row.what;
        EXPECT_EQ(get(row.dst, static_cast<uint32_t>(row.result.size())), row.result) << row.what;
        EXPECT_EQ(fp_trap_code(), row.trap) << row.what;
    }
}

TEST(DecimalEdge, RegistersAfterCompletion) {
    fp_reset_state();
    put(A1, std::vector<uint8_t>{0x1C});
    put(A2, std::vector<uint8_t>{0x2C});
    cis(0x21, {1, A1, 1, A2, 1, A3});
    // Afterwards the even registers are 0 and the odd ones hold the operand addresses, in operand
    // order. Programs may rely on this, so it counts as part of the result.
    EXPECT_EQ(std::vector<int32_t>(R, R + 6), (std::vector<int32_t>{0, int32_t(A1), 0, int32_t(A2), 0, int32_t(A3)}));
    fp_reset_state();
    put(A1, std::vector<uint8_t>{0x1C});
    R[7] = 99;
    cis(0x36, {1, A1, 1, 0});  // CVTPL into R1: stored after R0-R3 are set
    // The source is +1. If the result were stored before the registers were set, R1 would hold A1
    // here instead.
    EXPECT_EQ(R[1], 1);
    EXPECT_EQ(R[3], 0);
}

// Each row breaks one rule: more than 31 digits, a bad sign or digit character, or FPD set on an
// instruction that cannot be resumed. The fault has to come before anything reaches the
// destination at A3.
TEST(DecimalFaults, ReservedOperands) {
    struct Row {
        const char* what;
        int32_t opc;
        std::vector<int32_t> op;
        uint32_t psl;
        std::string src;
    } rows[] = {
        {"ADDP4 length 32", 0x20, {32, A1, 1, A2}, 0, ""},
        {"ADDP6 destination length 32", 0x21, {1, A1, 1, A2, 32, A3}, 0, ""},
        {"MOVP with FPD set", 0x34, {1, A1, A3}, PSL_FPD_BIT, ""},
        {"CVTSP bad sign", 0x09, {2, A1, 2, A3}, 0, "*12"},
        {"CVTSP bad digit", 0x09, {2, A1, 2, A3}, 0, "+1A"},
        {"CVTTP bad digit", 0x26, {2, A1, A2, 2, A3}, 0, "A1"},
        {"CVTLP length 40", 0xF9, {5, 40, A3}, 0, ""},
        {"EDITPC length 32", 0x38, {32, A1, A2, A3}, 0, ""},
        {"CVTPS length 33", 0x08, {1, A1, 33, A3}, 0, ""},
    };
    for (auto& row : rows) {
        fp_reset_state();
        fp_set_psl_bits(row.psl);
        put(A1, row.src);
        put(A3, std::vector<uint8_t>(4, 0xEE));
        // -24 is minus 0x18, the vector of the reserved operand fault; the last test of this file
        // sees the same fault as an exception taken by the processor.
        EXPECT_EQ(cis(row.opc, row.op).abort, -24) << row.what;
        EXPECT_EQ(get(A3, 4), std::vector<uint8_t>(4, 0xEE)) << row.what;
    }
    fp_reset_state();
    // 0x3C is MOVZWL, not one of these instructions. The answer is minus 0x10, the reserved
    // instruction vector.
    EXPECT_EQ(cis(0x3C, {}).abort, -16);
}

TEST(DecimalFaults, ProtectedDestinationIsProbedFirst) {
    // The destination's last byte is in a read-only page: nothing is stored.
    fp_reset_state();
    fp_map_memory();
    // Five packed digits take 3 bytes, so with this start two fall in writable memory and the
    // third on FP_RDONLY. A routine that stored as it went would change the first two before it
    // faulted.
    uint32_t dst = FP_RDONLY - 2;
    put(dst, std::vector<uint8_t>{0xEE, 0xEE});
    put(A1, std::vector<uint8_t>{0x12, 0x34, 0x5C});
    EXPECT_NE(cis(0x34, {5, int32_t(A1), int32_t(dst)}).abort, 0);  // MOVP
    EXPECT_EQ(get(dst, 2), (std::vector<uint8_t>{0xEE, 0xEE}));
    // CVTPS writes a sign and five digits, 6 bytes in all, so four of them fall in the protected
    // page.
    EXPECT_NE(cis(0x08, {5, int32_t(A1), 5, int32_t(dst)}).abort, 0);  // CVTPS
    EXPECT_EQ(get(dst, 2), (std::vector<uint8_t>{0xEE, 0xEE}));
}

TEST(DecimalConvert, NumericStrings) {
    fp_reset_state();
    // CVTPS -123 into 5 digits: "-00123"
    put(A1, std::vector<uint8_t>{0x12, 0x3D});
    CisRun r = cis(0x08, {3, A1, 5, A3});
    EXPECT_EQ(get_str(A3, 6), "-00123");
    EXPECT_EQ(r.cc, CC_N);
    EXPECT_EQ(R[3], int32_t(A3));
    // ... into 2 digits: V (and "-23")
    r = cis(0x08, {3, A1, 2, A3});
    // The leading 1 of 123 doesn't fit. The low digits and the sign are still stored, and V
    // reports the loss.
    EXPECT_EQ(get_str(A3, 3), "-23");
    EXPECT_EQ(r.cc, CC_N | CC_V);
    // CVTSP " 0042" (blank is plus) into 3 digits
    put(A1, std::string(" 0042"));
    // The length 4 counts digits only; the sign character in front makes the string 5 bytes long.
    // 0042 into 3 digits becomes 042, stored as 04 2C.
    r = cis(0x09, {4, A1, 3, A3});
    EXPECT_EQ(get(A3, 2), (std::vector<uint8_t>{0x04, 0x2C}));
    EXPECT_EQ(r.cc, 0);
    // CVTPT/CVTTP with a zoned table: last digit and sign in one byte.
    std::vector<uint8_t> to_zoned(256, 0x3F), from_zoned(256, 0x00);
    // The two tables are inverses. CVTPT looks up the last packed byte, digit and sign together,
    // to get a character: 0x3D (3, minus) gives 's'. CVTTP looks up the last character to get that
    // byte back: 't' gives 0x4D.
    for (int d = 0; d < 10; d++) {
        to_zoned[(d << 4) | 0xC] = static_cast<uint8_t>('0' + d);
        to_zoned[(d << 4) | 0xD] = static_cast<uint8_t>('p' + d);
        from_zoned['0' + d] = static_cast<uint8_t>((d << 4) | 0xC);
        from_zoned['p' + d] = static_cast<uint8_t>((d << 4) | 0xD);
    }
    put(A2, to_zoned);
    put(A1, std::vector<uint8_t>{0x12, 0x3D});
    r = cis(0x24, {3, A1, A2, 4, A3});
    EXPECT_EQ(get_str(A3, 4), "012s");
    EXPECT_EQ(r.cc, CC_N);
    // Both tables use A2 in turn, so each has to be written just before the conversion that reads
    // it.
    put(A2, from_zoned);
    put(A1, std::string("0456t"));
    r = cis(0x26, {5, A1, A2, 5, A3});
    EXPECT_EQ(get(A3, 3), (std::vector<uint8_t>{0x04, 0x56, 0x4D}));  // -04564
    EXPECT_EQ(r.cc, CC_N);
}

// CRC of "123456789" with the standard tables.
std::vector<uint8_t> crc_table(uint32_t poly) {
    // Sixteen longwords, low byte first, one for each 4-bit value. Each entry is its index after
    // four shift steps, with poly XORed in whenever a 1 drops out. For poly 0xA001, index 1 goes
    // A001, F001, D801, CC01 and is stored as 01 CC 00 00.
    std::vector<uint8_t> t;
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t v = i;
        for (int k = 0; k < 4; k++) v = (v & 1) ? (v >> 1) ^ poly : v >> 1;
        for (int k = 0; k < 4; k++) t.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    return t;
}

TEST(DecimalCrc, StandardCheckValues) {
    struct Row {
        uint32_t poly, init, xorout, check;
    } rows[] = {
        {0xEDB88320, 0xFFFFFFFF, 0xFFFFFFFF, 0xCBF43926},  // CRC-32
        {0xA001, 0, 0, 0xBB3D},                            // CRC-16
    };
    for (auto& row : rows) {
        fp_reset_state();
        put(A1, crc_table(row.poly));
        put(A2, std::string("123456789"));
        PC = 0x500;
        cpu_instr_pc = 0x4F0;
        // Operands are table, initial CRC, byte count and stream address. The instruction does no
        // final inversion, so the test applies xorout itself before comparing.
        CisRun r = cis(0x0B, {int32_t(A1), int32_t(row.init), 9, int32_t(A2)});
        EXPECT_EQ(static_cast<uint32_t>(R[0]) ^ row.xorout, row.check);
        EXPECT_EQ(R[1], 0);
        EXPECT_EQ(R[2], 0);
        EXPECT_EQ(R[3], int32_t(A2 + 9));
        EXPECT_EQ(PSL & int32_t(PSL_FPD_BIT), 0);
        // N follows bit 31 of the CRC as left in R0, before xorout. For CRC-32 that is 0x340BC6D9,
        // so N is clear although the check value has its top bit set.
        EXPECT_EQ(r.cc, R[0] < 0 ? CC_N : 0);
    }
}

TEST(DecimalCrc, ResumesAfterAFault) {
    // The stream runs into an unmapped page: the fault leaves the state in
    // R0-R3 with FPD set; continuing from there gives the same CRC as one
    // uninterrupted run.
    fp_reset_state();
    fp_map_memory();
    uint32_t end = FP_HOLE;
    put(A1, crc_table(0xEDB88320));
    // Only four of the nine bytes lie below the unmapped page, so the fault comes with 5 bytes
    // still to do.
    put(end - 4, std::string("1234"));
    PC = 0x508;
    cpu_instr_pc = 0x500;
    CisRun r = cis(0x0B, {int32_t(A1), -1, 9, int32_t(end - 4)});
    EXPECT_NE(r.abort, 0);
    EXPECT_NE(PSL & int32_t(PSL_FPD_BIT), 0);
    EXPECT_EQ(R[2] & 0xFFFF, 5);
    // The top byte of R2 keeps the instruction's length, 0x508 - 0x500 = 8. The resumed run needs
    // it to find the next instruction, since it does not decode the operands again.
    EXPECT_EQ(static_cast<uint32_t>(R[2]) >> 24, 8u);
    uint32_t partial_r0 = static_cast<uint32_t>(R[0]);
    // Resume on a stream that is now in memory.
    put(A2, std::string("123456789"));
    // Moves the saved stream pointer to the '5', the first byte not yet counted. The CRC so far
    // and the rest of the state stay as the fault left them.
    R[3] = int32_t(A2 + 4);
    PC = 0x502;  // decoding skipped
    r = cis(0x0B, {});
    EXPECT_EQ(r.abort, 0);
    // PC was 0x502 on entry, so the instruction must have set it from its start address plus the
    // saved length.
    EXPECT_EQ(PC, 0x508);
    EXPECT_EQ(static_cast<uint32_t>(R[0]) ^ 0xFFFFFFFF, 0xCBF43926u);
    (void)partial_r0;
}

TEST(DecimalStrings, MovtcMovtucMatchc) {
    fp_reset_state();
    std::vector<uint8_t> upper(256);
    for (int i = 0; i < 256; i++) upper[i] = static_cast<uint8_t>((i >= 'a' && i <= 'z') ? i - 32 : i);
    put(A2, upper);
    // MOVTC with overlap, source below destination: copies from the end.
    put(A1, std::string("abcdef"));
    // The destination starts two bytes into the source. Copying forwards would overwrite 'c' with
    // 'A' before it was read. Bytes 0 and 1 are not part of the destination and stay "ab"; six
    // letters and two fill characters follow.
    CisRun r = cis(0x2E, {6, int32_t(A1), '*', int32_t(A2), 8, int32_t(A1 + 2)});
    EXPECT_EQ(get_str(A1, 10), "abABCDEF**");
    EXPECT_EQ(r.cc, CC_N | CC_C);  // 6 < 8
    EXPECT_EQ(R[0], 0);
    EXPECT_EQ(R[1], int32_t(A1 + 6));
    EXPECT_EQ(R[5], int32_t(A1 + 10));
    EXPECT_EQ(R[4], 0);
    // Longer source than destination: R0 counts the bytes not translated.
    put(A1, std::string("xyz"));
    r = cis(0x2E, {3, int32_t(A1), ' ', int32_t(A2), 2, int32_t(A3)});
    EXPECT_EQ(get_str(A3, 2), "XY");
    EXPECT_EQ(R[0], 1);
    EXPECT_EQ(r.cc, 0);
    // MOVTUC stops at the escape character (translated '!'), not stored.
    put(A1, std::string("ab!cd"));
    put(A3, std::string("....."));
    r = cis(0x2F, {5, int32_t(A1), '!', int32_t(A2), 5, int32_t(A3)});
    EXPECT_EQ(get_str(A3, 5), "AB...");
    // V says the escape character ended the move. Z comes from comparing the two lengths, 5 and 5,
    // not from the bytes moved.
    EXPECT_EQ(r.cc, CC_Z | CC_V);
    // The count left includes the escape character itself, and R1 points at it: two of five bytes
    // were moved, so 3 remain.
    EXPECT_EQ(R[0], 3);
    EXPECT_EQ(R[1], int32_t(A1 + 2));
    EXPECT_EQ(R[4], 3);
    // MATCHC
    put(A1, std::string("needle"));
    put(A3, std::string("haystack with a needle in it"));
    r = cis(0x39, {6, int32_t(A1), 28, int32_t(A3)});
    EXPECT_EQ(r.cc, CC_Z);
    EXPECT_EQ(R[0], 0);
    // "needle" starts at offset 16, so R3 points just past it at 22, and R2 holds the 28 - 22 = 6
    // bytes not searched.
    EXPECT_EQ(R[3], int32_t(A3 + 22));
    EXPECT_EQ(R[2], 6);
    // The first 10 bytes hold no match: R0 returns the full pattern length, and R3 and R2 show the
    // string used up.
    r = cis(0x39, {6, int32_t(A1), 10, int32_t(A3)});
    EXPECT_EQ(r.cc, 0);
    EXPECT_EQ(R[0], 6);
    EXPECT_EQ(R[3], int32_t(A3 + 10));
    EXPECT_EQ(R[2], 0);
}

TEST(DecimalStrings, MatchcGivesWayToAPendingInterrupt) {
    // A long search: an uninterrupted run, then one that finds a software
    // interrupt pending when its time slice is used up. It aborts to take
    // it with the state in R0-R3, and resumed it ends with the same
    // registers.
    std::string hay(3000, 'a');
    hay += "needle";
    // Both runs must begin from identical memory and registers, or comparing their final registers
    // would prove nothing.
    auto setup = [&] {
        fp_reset_state();
        put(A1, std::string("needle"));
        put(A3, hay);
        PC = 0x510;
        cpu_instr_pc = 0x500;
    };
    std::vector<int32_t> op = {6, int32_t(A1), int32_t(hay.size()), int32_t(A3)};
    setup();
    sim_interval = 1000000;
    CisRun clean = cis(0x39, op);
    ASSERT_EQ(clean.abort, 0);
    std::vector<int32_t> want(R, R + 4);
    EXPECT_EQ(want[3], int32_t(A3 + hay.size()));

    setup();
    // A short slice makes the search look for interrupts early, long before the match 3000 bytes
    // in.
    sim_interval = 100;
    SISR = 1 << 3;  // level 3 pending at IPL 0
    CisRun first = cis(0x39, op);
    // -1 marks an abort to take an interrupt, unlike the negated vectors -24 and -16 that faults
    // give.
    EXPECT_EQ(first.abort, -1);
    EXPECT_NE(PSL & int32_t(PSL_FPD_BIT), 0);
    EXPECT_LT(static_cast<uint32_t>(R[3]), A3 + 1000u);
    // Withdraws the request in both places, so the resumed search has nothing pending and can run
    // to the end.
    SISR = 0;
    trpirq = 0;
    sim_interval = 1000000;
    PC = 0x502;  // the loop skips the specifiers under FPD
    CisRun second = cis(0x39, {});
    EXPECT_EQ(second.abort, 0);
    EXPECT_EQ(second.cc, clean.cc);
    EXPECT_EQ(std::vector<int32_t>(R, R + 4), want);
    EXPECT_EQ(PC, 0x510);
    EXPECT_EQ(PSL & int32_t(PSL_FPD_BIT), 0);
}

// EDITPC: patterns and the strings they produce.
TEST(DecimalEditpc, PatternOperators) {
    // The source has len digits and the pattern is a byte program ending in 0x00. For -00123, A4
    // 91 00 floats four digits and moves one: two zeros become blanks, the sign is stored in front
    // of the 1, and "  -123" is six characters from five digits. C in the result means a
    // significant digit was met or significance was set.
    struct Row {
        const char* what;
        uint32_t len;
        std::vector<uint8_t> src, pattern;
        std::string out;
        int32_t cc;
    } rows[] = {
        {"move 5 of +00123", 5, {0x00, 0x12, 0x3C}, {0x95, 0x00}, "  123", 0 | CC_C},
        {"float with sign, negative", 5, {0x00, 0x12, 0x3D}, {0xA4, 0x91, 0x00}, "  -123", CC_N | CC_C},
        {"zero, blank zero", 3, {0x00, 0x0C}, {0x44, '$', 0x93, 0x45, 0x04, 0x00}, "    ", CC_Z},
        {"-0 clears N", 3, {0x00, 0x0D}, {0x93, 0x00}, "   ", CC_Z},
        {"fill, insert, set significance", 2, {0x04, 0x2C}, {0x40, '*', 0x83, 0x44, ',', 0x03, 0x92, 0x00},
         "****42", CC_C},
        {"end float and store sign", 3, {0x00, 0x5D}, {0x92, 0x01, 0x91, 0x04, 0x00}, "  -5-", CC_N | CC_C},
        {"load plus/minus", 1, {0x7C}, {0x42, '+', 0x43, 'M', 0x04, 0x91, 0x00}, "+7", CC_C},
        {"adjust input: skip nonzero digits sets V", 3, {0x12, 0x3C}, {0x47, 2, 0x92, 0x00}, "23",
         CC_V | CC_C},
        {"adjust input: supply leading zeros", 2, {0x04, 0x2C}, {0x47, 4, 0x03, 0x94, 0x00}, "0042", CC_C},
        {"replace sign", 1, {0x0D}, {0x04, 0x91, 0x46, 2, 0x00}, "  ", CC_Z},
    };
    for (auto& row : rows) {
        fp_reset_state();
        put(A1, row.src);
        put(A2, row.pattern);
        put(A3, std::vector<uint8_t>(16, '.'));
        PC = 0x610;
        cpu_instr_pc = 0x600;
        CisRun r = cis(0x38, {int32_t(row.len), int32_t(A1), int32_t(A2), int32_t(A3)});
        ASSERT_EQ(r.abort, 0) << row.what;
        EXPECT_EQ(get_str(A3, static_cast<uint32_t>(row.out.size())), row.out) << row.what;
        // The dot after the expected text must survive, which shows that the edit stored no more
        // than it should.
        EXPECT_EQ(get(A3 + static_cast<uint32_t>(row.out.size()), 1)[0], '.') << row.what;
        EXPECT_EQ(r.cc, row.cc) << row.what;
        EXPECT_EQ(R[0], int32_t(row.len)) << row.what;
        EXPECT_EQ(R[1], int32_t(A1)) << row.what;
        EXPECT_EQ(R[2], 0) << row.what;
        // R3 ends on the pattern's 0x00 operator, not past it, hence the - 1.
        EXPECT_EQ(R[3], int32_t(A2 + row.pattern.size() - 1)) << row.what;
        EXPECT_EQ(R[5], int32_t(A3 + row.out.size())) << row.what;
        EXPECT_EQ(PSL & int32_t(PSL_FPD_BIT), 0) << row.what;
    }
}

// len decides how many digits the pattern must use up, no more and no fewer. With len 3, 91 00
// moves one digit and meets the end with two left; with len 1, 92 asks for a digit that isn't
// there. Counts of 0 and an adjusted length outside 1 to 31 are refused too.
TEST(DecimalEditpc, PatternErrorsAreReservedOperands) {
    struct Row {
        const char* what;
        uint32_t len;
        std::vector<uint8_t> pattern;
    } rows[] = {
        {"move count 0", 1, {0x90, 0x00}},
        {"fill count 0", 1, {0x80, 0x00}},
        {"undefined operator", 1, {0x05, 0x00}},
        {"digits left at end", 3, {0x91, 0x00}},
        {"out of digits", 1, {0x92, 0x00}},
        {"blank zero of 0", 1, {0x91, 0x45, 0, 0x00}},
        {"adjust input 0", 1, {0x47, 0, 0x91, 0x00}},
        {"adjust input 32", 1, {0x47, 32, 0x91, 0x00}},
    };
    for (auto& row : rows) {
        fp_reset_state();
        put(A1, std::vector<uint8_t>{0x12, 0x3C});
        put(A2, row.pattern);
        EXPECT_EQ(cis(0x38, {int32_t(row.len), int32_t(A1), int32_t(A2), int32_t(A3)}).abort, -24) << row.what;
    }
}

TEST(DecimalEditpc, ResumesAfterAFaultAtTheDestination) {
    // The destination runs into an unmapped page: the first operator stores
    // two fill characters, the second faults on its first store. Pointing R5
    // at mapped memory, the resumed edit finishes the second operator.
    fp_reset_state();
    fp_map_memory();
    uint32_t end = FP_HOLE;
    put(A1, std::vector<uint8_t>{0x00, 0x12, 0x3D});
    put(A2, std::vector<uint8_t>{0x92, 0xA3, 0x00});
    PC = 0x610;
    cpu_instr_pc = 0x600;
    CisRun r = cis(0x38, {5, int32_t(A1), int32_t(A2), int32_t(end - 2)});
    EXPECT_NE(r.abort, 0);
    EXPECT_NE(PSL & int32_t(PSL_FPD_BIT), 0);
    // R3 still points at the operator that faulted, so the resumed run does that operator again
    // from its start.
    EXPECT_EQ(R[3], int32_t(A2 + 1));  // the first operator completed
    R[5] = int32_t(A3 + 2);            // continue into ordinary memory
    PC = 0x602;
    r = cis(0x38, {});
    EXPECT_EQ(r.abort, 0);
    EXPECT_EQ(PC, 0x610);
    // The three digits 123 with the floating sign in front take 4 bytes, none of which had been
    // stored before the fault.
    EXPECT_EQ(get_str(A3 + 2, 4), "-123");
    EXPECT_EQ(r.cc, CC_N | CC_C);
}

}  // namespace

namespace {

// Random operands for every opcode: faults are fine, crashes and hangs are
// not. Lengths are mostly small and addresses mostly inside memory.
TEST(DecimalRobustness, RandomOperandsNeverCrash) {
    const int32_t opcodes[] = {0x08, 0x09, 0x0B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                               0x2E, 0x2F, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xF8, 0xF9};
    uint32_t seed = 12345;
    auto rnd = [&seed] {
        // A fixed seed gives the same operands on each run, so a failing iteration can be
        // repeated. The low 8 bits of such a generator repeat quickly and are dropped.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int completed = 0;
    for (int iter = 0; iter < 3000; iter++) {
        fp_reset_state();
        // In about one run in eight the instruction starts as if resumed, and takes the random R0
        // to R5 set below as its saved state.
        if (rnd() % 8 == 0) fp_set_psl_bits(PSL_FPD_BIT);
        for (int i = 0; i < 6; i++) R[i] = static_cast<int32_t>(rnd() % 0x4000);
        for (uint32_t a = 0x1000; a < 0x5000; a += 4) fp_mem_write_long(a, rnd() | (rnd() << 24));
        int32_t opc = opcodes[rnd() % (sizeof opcodes / sizeof opcodes[0])];
        std::vector<int32_t> op(16);
        for (auto& w : op) {
            uint32_t k = rnd() % 4;
            // Four kinds of operand in equal shares: 0 to 39, which goes just past the 31-digit
            // limit; an address from 0x1000 to 0x3FFF, inside the random data; a byte; and an
            // arbitrary wide value.
            w = static_cast<int32_t>(k == 0 ? rnd() % 40 : k == 1 ? 0x1000 + rnd() % 0x3000 : k == 2 ? rnd() % 256 : rnd() * 977);
        }
        CisRun r = cis(opc, op);
        if (r.abort == 0) completed++;
    }
    // Shows that a fair number of runs got through to the end; if all of them faulted on their
    // operands, the test would exercise very little.
    EXPECT_GT(completed, 100);
}

}  // namespace

// ---------------------------------------------------------------------------
// Through the instruction loop: operand decoding, registers and faults as a
// program executes the instructions.

#include "cpu_fixture.h"

namespace {

using vaxtest::CpuTest;

std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// Joins the opcode and operand pieces in order and ends with a HALT, so a program that runs
// through stops with STOP_HALT.
std::vector<uint8_t> code_of(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    r.push_back(0x00);  // HALT
    return r;
}
// Absolute mode: the specifier byte 0x9F and a four-byte address, so 5 bytes for each operand.
std::vector<uint8_t> absolute(uint32_t a) {
    std::vector<uint8_t> v = le32(a);
    v.insert(v.begin(), 0x9F);
    return v;
}

TEST_F(CpuTest, DecimalInstructionsThroughTheLoop) {
    auto abs_ = absolute;
    // ADDP4 #1, @#0x4000, #1, @#0x4010: 3 + 4
    vaxtest::poke(0x4000, {0x3C});
    vaxtest::poke(0x4010, {0x4C});
    ASSERT_EQ(run(code_of({{0x20, 0x01}, abs_(0x4000), {0x01}, abs_(0x4010)})), STOP_HALT);
    EXPECT_EQ(vax_cpu.mem[0x4010], 0x7C);
    EXPECT_EQ(R[1], 0x4000);
    EXPECT_EQ(R[3], 0x4010);
    // CVTPL #2, @#0x4000, R6: -12
    vaxtest::poke(0x4000, {0x01, 0x2D});
    // 0x56 is register mode for R6, so the result goes to a register and not to memory.
    ASSERT_EQ(run(code_of({{0x36, 0x02}, abs_(0x4000), {0x56}})), STOP_HALT);
    EXPECT_EQ(R[6], -12);
    EXPECT_EQ(cc(), CC_N);
    // CRC @#0x4000, #-1, #9, @#0x4100: CRC-32 of "123456789"
    vaxtest::poke(0x4000, crc_table(0xEDB88320));
    vaxtest::poke(0x4100, {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
    // 0x8F is immediate mode; the operand is a longword, so four bytes follow it. The 9 fits in
    // the specifier byte itself as a short literal.
    ASSERT_EQ(run(code_of({{0x0B}, abs_(0x4000), {0x8F}, le32(0xFFFFFFFF), {0x09}, abs_(0x4100)})), STOP_HALT);
    EXPECT_EQ(static_cast<uint32_t>(R[0]) ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(R[3], 0x4109);
    EXPECT_EQ(PSL & PSL_FPD, 0);
    // EDITPC #3, @#0x4000, @#0x4010, @#0x4020: -123 with a floating sign
    vaxtest::poke(0x4000, {0x12, 0x3D});
    vaxtest::poke(0x4010, {0xA3, 0x00});
    ASSERT_EQ(run(code_of({{0x38, 0x03}, abs_(0x4000), abs_(0x4010), abs_(0x4020)})), STOP_HALT);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vax_cpu.mem + 0x4020), 4), "-123");
    EXPECT_EQ(cc(), CC_N | CC_C);
    EXPECT_EQ(R[5], 0x4024);
    // One opcode byte, one literal, three absolute operands of 5 bytes and the HALT make 18, so
    // the loop stepped over each operand exactly once.
    EXPECT_EQ(static_cast<uint32_t>(PC), vaxtest::CODE + 18);  // past the HALT
}

TEST_F(CpuTest, DecimalLengthAbove31IsAReservedOperand) {
    // ADDP4 #32 (word immediate), @#0x4000, #1, @#0x4010
    t_stat st = run(code_of({{0x20, 0x8F, 0x20, 0x00}, absolute(0x4000), {0x01}, absolute(0x4010)}));
    // The length is checked when the instruction runs, not while it is decoded, so the fault must
    // reach the program as an ordinary exception through vector 0x18.
    expect_exception(st, 0x18);
}

}  // namespace
