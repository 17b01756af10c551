// Operand decoding: every addressing mode under each kind of access (read,
// modify, address, write, bit-field base) and operand size, through plain
// instructions whose results show what the specifier decoded to.
#include "cpu_fixture.h"

using namespace vaxtest;

namespace {

constexpr uint32_t DATA = 0x2000;  // bytes hold the low byte of their address
constexpr uint32_t PTRS = 0x2100;  // pointers for the deferred modes

// The longword of the data pattern at a.
constexpr uint32_t pat(uint32_t a) {
    return (a & 0xFF) | ((a + 1) & 0xFF) << 8 | ((a + 2) & 0xFF) << 16 | ((a + 3) & 0xFF) << 24;
}

struct ModeCase {
    const char* name;
    std::vector<uint8_t> code;                         // one instruction; HALT follows
    std::vector<std::pair<int, uint32_t>> regs;        // registers after it
    std::vector<std::pair<uint32_t, uint32_t>> mem;    // longwords after it
};

// Before each: R1 = DATA, R2 = DATA + 0x10, R3 = PTRS, R4 = 3 (the index),
// R5 = 0x12FF, R6 = 0xABCD; PTRS holds DATA + 0x10, PTRS + 4 holds DATA + 0x20.
const ModeCase mode_cases[] = {
    // read longword: MOVL src, R0
    {"literal", {0xD0, 0x05, 0x50}, {{0, 5}}, {}},
    {"register", {0xD0, 0x51, 0x50}, {{0, DATA}}, {}},
    {"register deferred", {0xD0, 0x61, 0x50}, {{0, pat(DATA)}}, {}},
    {"autodecrement", {0xD0, 0x72, 0x50}, {{0, pat(DATA + 0xC)}, {2, DATA + 0xC}}, {}},
    {"autoincrement", {0xD0, 0x82, 0x50}, {{0, pat(DATA + 0x10)}, {2, DATA + 0x14}}, {}},
    {"immediate", {0xD0, 0x8F, 0x78, 0x56, 0x34, 0x12, 0x50}, {{0, 0x12345678}}, {}},
    {"autoincrement deferred", {0xD0, 0x93, 0x50}, {{0, pat(DATA + 0x10)}, {3, PTRS + 4}}, {}},
    {"absolute", {0xD0, 0x9F, 0x04, 0x20, 0x00, 0x00, 0x50}, {{0, pat(DATA + 4)}}, {}},
    {"byte displacement", {0xD0, 0xA1, 0x08, 0x50}, {{0, pat(DATA + 8)}}, {}},
    {"negative byte displacement", {0xD0, 0xA2, 0xFC, 0x50}, {{0, pat(DATA + 0xC)}}, {}},
    {"byte displacement deferred", {0xD0, 0xB3, 0x04, 0x50}, {{0, pat(DATA + 0x20)}}, {}},
    {"word displacement", {0xD0, 0xC1, 0x20, 0x00, 0x50}, {{0, pat(DATA + 0x20)}}, {}},
    {"word displacement deferred", {0xD0, 0xD3, 0x04, 0x00, 0x50}, {{0, pat(DATA + 0x20)}}, {}},
    {"longword displacement", {0xD0, 0xE1, 0x30, 0x00, 0x00, 0x00, 0x50}, {{0, pat(DATA + 0x30)}}, {}},
    {"longword displacement deferred", {0xD0, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x50}, {{0, pat(DATA + 0x10)}}, {}},
    // PC after the displacement is CODE + 6
    {"PC relative", {0xD0, 0xEF, 0xFA, 0x0F, 0x00, 0x00, 0x50}, {{0, pat(DATA)}}, {}},
    {"PC relative deferred", {0xD0, 0xFF, 0xFA, 0x10, 0x00, 0x00, 0x50}, {{0, pat(DATA + 0x10)}}, {}},
    {"index", {0xD0, 0x44, 0x61, 0x50}, {{0, pat(DATA + 0xC)}}, {}},
    {"index on autoincrement", {0xD0, 0x44, 0x82, 0x50}, {{0, pat(DATA + 0x1C)}, {2, DATA + 0x14}}, {}},
    {"index on displacement deferred", {0xD0, 0x44, 0xB3, 0x04, 0x50}, {{0, pat(DATA + 0x2C)}}, {}},
    {"index on absolute", {0xD0, 0x44, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x50}, {{0, pat(DATA + 0xC)}}, {}},
    // read byte and word: MOVZBL src, R0 and MOVZWL src, R0
    {"byte register", {0x9A, 0x55, 0x50}, {{0, 0xFF}}, {}},
    {"byte autoincrement", {0x9A, 0x82, 0x50}, {{0, 0x10}, {2, DATA + 0x11}}, {}},
    {"byte autodecrement", {0x9A, 0x72, 0x50}, {{0, 0x0F}, {2, DATA + 0xF}}, {}},
    {"byte index", {0x9A, 0x44, 0x61, 0x50}, {{0, 0x03}}, {}},
    {"byte immediate", {0x9A, 0x8F, 0xAB, 0x50}, {{0, 0xAB}}, {}},
    {"word register", {0x3C, 0x55, 0x50}, {{0, 0x12FF}}, {}},
    {"word immediate", {0x3C, 0x8F, 0xCD, 0xAB, 0x50}, {{0, 0xABCD}}, {}},
    {"word index", {0x3C, 0x44, 0x61, 0x50}, {{0, 0x0706}}, {}},
    // read quadword: MOVQ src, R6
    {"quadword autoincrement", {0x7D, 0x82, 0x56}, {{6, pat(DATA + 0x10)}, {7, pat(DATA + 0x14)}, {2, DATA + 0x18}}, {}},
    {"quadword index", {0x7D, 0x44, 0x61, 0x56}, {{6, pat(DATA + 0x18)}, {7, pat(DATA + 0x1C)}}, {}},
    {"quadword immediate", {0x7D, 0x8F, 1, 0, 0, 0, 2, 0, 0, 0, 0x56}, {{6, 1}, {7, 2}}, {}},
    {"quadword literal", {0x7D, 0x05, 0x56}, {{6, 5}, {7, 0}}, {}},
    {"quadword register pair", {0x7D, 0x51, 0x56}, {{6, DATA}, {7, DATA + 0x10}}, {}},
    // address: MOVAL, MOVAB, MOVAQ src, R0
    {"address of autoincrement", {0xDE, 0x82, 0x50}, {{0, DATA + 0x10}, {2, DATA + 0x14}}, {}},
    {"address of index", {0xDE, 0x44, 0x61, 0x50}, {{0, DATA + 0xC}}, {}},
    {"address of immediate", {0xDE, 0x8F, 0, 0, 0, 0, 0x50}, {{0, CODE + 2}}, {}},
    {"byte address of index", {0x9E, 0x44, 0x61, 0x50}, {{0, DATA + 3}}, {}},
    {"quadword address of autodecrement", {0x7E, 0x72, 0x50}, {{0, DATA + 8}, {2, DATA + 8}}, {}},
    // modify: INCL, INCB
    {"modify register", {0xD6, 0x55}, {{5, 0x1300}}, {}},
    {"modify byte in register", {0x96, 0x55}, {{5, 0x1200}}, {}},
    {"modify memory", {0xD6, 0x61}, {}, {{DATA, pat(DATA) + 1}}},
    {"modify autoincrement", {0xD6, 0x82}, {{2, DATA + 0x14}}, {{DATA + 0x10, pat(DATA + 0x10) + 1}}},
    // write: MOVL #7, dst; MOVB #7, R5; MOVQ #imm, (R1)
    {"write autodecrement", {0xD0, 0x07, 0x72}, {{2, DATA + 0xC}}, {{DATA + 0xC, 7}}},
    {"write byte displacement", {0xD0, 0x07, 0xA1, 0x08}, {}, {{DATA + 8, 7}}},
    {"write index", {0xD0, 0x07, 0x44, 0x61}, {}, {{DATA + 0xC, 7}}},
    {"write byte into register", {0x90, 0x07, 0x55}, {{5, 0x1207}}, {}},
    {"write quadword to memory", {0x7D, 0x8F, 1, 0, 0, 0, 2, 0, 0, 0, 0x61}, {}, {{DATA, 1}, {DATA + 4, 2}}},
    // bit-field base: EXTZV #pos, #8, base, R0
    {"bit field in register", {0xEF, 0x04, 0x08, 0x55, 0x50}, {{0, 0x2F}}, {}},
    {"bit field across two registers", {0xEF, 0x1C, 0x08, 0x55, 0x50}, {{0, 0xD0}}, {}},
    {"bit field in memory", {0xEF, 0x04, 0x08, 0x61, 0x50}, {{0, 0x10}}, {}},
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeCases : public CpuTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeCases, Decoded) {
    const ModeCase& c = GetParam();
    for (uint32_t a = DATA; a < DATA + 0x100; a++) vax_cpu.mem[a] = static_cast<uint8_t>(a);
    poke_l(PTRS, DATA + 0x10);
    poke_l(PTRS + 4, DATA + 0x20);
    R[1] = static_cast<int32_t>(DATA);
    R[2] = static_cast<int32_t>(DATA + 0x10);
    R[3] = static_cast<int32_t>(PTRS);
    R[4] = 3;
    R[5] = 0x12FF;
    R[6] = 0xABCD;
    std::vector<uint8_t> code = c.code;
    code.push_back(0x00);
    t_stat r = run(code);
    ASSERT_EQ(r, STOP_HALT) << "exception " << cpu_last_exception;
    EXPECT_EQ(PC, static_cast<int32_t>(CODE + code.size())) << "instruction length";
    for (auto [reg, value] : c.regs) EXPECT_EQ(static_cast<uint32_t>(R[reg]), value) << "R" << reg;
    for (auto [addr, value] : c.mem) EXPECT_EQ(peek_l(addr), value) << std::hex << addr;
}

INSTANTIATE_TEST_SUITE_P(Table, ModeCases, ::testing::ValuesIn(mode_cases), case_name);

}  // namespace
