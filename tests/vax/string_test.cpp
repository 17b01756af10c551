// Character-string instructions: register results, condition codes and
// memory from a table of cases; overlapping moves; resumption with
// PSL<FPD> set from a part-done state; MATCHC giving way to an event and
// an interrupt part-way and finishing with the same result; the charge of
// string work against the event clock.
#include <thread>

#include "instr_table.h"
#include "mapped.h"

using namespace vaxtest;

namespace {

constexpr int32_t N = CC_N, Z = CC_Z, V = CC_V, C = CC_C;
constexpr uint32_t S = 0x2000, D = 0x2400, T = 0x2800;

// Operands through (R6) = S, (R7) = D, (R8) = T.
const std::map<int, uint32_t> kRegs = {{6, S}, {7, D}, {8, T}};
std::map<int, uint32_t> regs(std::map<int, uint32_t> more) {
    more.insert(kRegs.begin(), kRegs.end());
    return more;
}

// SCANC/SPANC table: digits have bit 0, blanks bit 1.
MemBytes class_table() {
    MemBytes m{T, std::vector<uint8_t>(256, 0)};
    for (int c = '0'; c <= '9'; c++) m.bytes[c] = 1;
    m.bytes[' '] = 2;
    return m;
}
// MOVTC/MOVTUC table: lower case to upper case.
MemBytes upper_table() {
    MemBytes m{T, std::vector<uint8_t>(256, 0)};
    for (int c = 0; c < 256; c++) m.bytes[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return m;
}

const InstrCase string_cases[] = {
    // MOVC3 len, (R6), (R7): 28 len 66 67
    {"movc3 forward unaligned", {0x28, 0x10, 0x66, 0x67}, regs({{6, S + 1}, {7, D + 3}}), N | C,
     {mem_s(S + 1, "ABCDEFGHIJKLMNOP")},
     {{0, 0}, {1, S + 17}, {2, 0}, {3, D + 19}, {4, 0}, {5, 0}}, Z, {mem_s(D + 3, "ABCDEFGHIJKLMNOP")}, NONE},
    {"movc3 overlap copies backward", {0x28, 0x08, 0x66, 0x67}, regs({{7, S + 2}}), 0, {mem_s(S, "01234567")},
     {{0, 0}, {1, S + 8}, {2, 0}, {3, S + 10}, {4, 0}, {5, 0}}, Z, {mem_s(S, "0101234567")}, NONE},
    {"movc3 overlap long backward", {0x28, 0x13, 0x66, 0x67}, regs({{7, S + 5}}), 0,
     {mem_s(S, "abcdefghijklmnopqrs")}, {{1, S + 19}, {3, S + 24}}, Z, {mem_s(S, "abcdeabcdefghijklmnopqrs")},
     NONE},
    {"movc3 overlap copies forward", {0x28, 0x08, 0x66, 0x67}, regs({{6, S + 2}, {7, S}}), 0,
     {mem_s(S, "..01234567")}, {{1, S + 10}, {3, S + 8}}, Z, {mem_s(S, "0123456767")}, NONE},
    {"movc3 zero length", {0x28, 0x00, 0x66, 0x67}, regs({{0, 9}, {2, 9}, {4, 9}, {5, 9}}), 0, {},
     {{0, 0}, {1, S}, {2, 0}, {3, D}, {4, 0}, {5, 0}}, Z, {}, NONE},
    // MOVC5 srclen, (R6), fill, dstlen, (R7): 2C srclen 66 fill dstlen 67
    {"movc5 fills", {0x2C, 0x03, 0x66, 0x2A, 0x08, 0x67}, kRegs, 0, {mem_s(S, "abc"), mem_s(D, "XXXXXXXXXX")},
     {{0, 0}, {1, S + 3}, {2, 0}, {3, D + 8}, {4, 0}, {5, 0}}, N | C, {mem_s(D, "abc*****XX")}, NONE},
    {"movc5 longer source", {0x2C, 0x0A, 0x66, 0x2A, 0x04, 0x67}, kRegs, 0,
     {mem_s(S, "0123456789"), mem_s(D, "XXXXXX")}, {{0, 6}, {1, S + 4}, {2, 0}, {3, D + 4}, {4, 0}, {5, 0}}, 0,
     {mem_s(D, "0123XX")}, NONE},
    {"movc5 equal lengths", {0x2C, 0x04, 0x66, 0x2A, 0x04, 0x67}, kRegs, 0, {mem_s(S, "wxyz")},
     {{0, 0}, {1, S + 4}, {3, D + 4}}, Z, {mem_s(D, "wxyz")}, NONE},
    {"movc5 fill only, long", {0x2C, 0x00, 0x66, 0x2D, 0x8F, 0x0B, 0x00, 0x67}, regs({{7, D + 1}}), 0,
     {mem_s(D, "XXXXXXXXXXXXXX")}, {{0, 0}, {1, S}, {2, 0}, {3, D + 12}, {4, 0}, {5, 0}}, N | C,
     {mem_s(D, "X-----------XX")}, NONE},
    {"movc5 lengths compared as signed words", {0x2C, 0x8F, 0x00, 0x80, 0x66, 0x20, 0x01, 0x67}, kRegs, 0,
     {mem_s(S, "q")}, {{0, 0x7FFF}, {1, S + 1}, {3, D + 1}}, N, {mem_s(D, "q")}, NONE},
    // CMPC3 len, (R6), (R7): 29 len 66 67
    {"cmpc3 equal", {0x29, 0x05, 0x66, 0x67}, kRegs, N | C, {mem_s(S, "hello"), mem_s(D, "hello")},
     {{0, 0}, {1, S + 5}, {2, 0}, {3, D + 5}}, Z, {}, NONE},
    {"cmpc3 differs", {0x29, 0x05, 0x66, 0x67}, kRegs, 0, {mem_s(S, "hello"), mem_s(D, "help!")},
     {{0, 2}, {1, S + 3}, {2, 2}, {3, D + 3}}, N | C, {}, NONE},
    {"cmpc3 signed and unsigned", {0x29, 0x01, 0x66, 0x67}, kRegs, 0, {mem_l(S, {0x80}), mem_l(D, {0x01})},
     {{0, 1}, {1, S}, {2, 1}, {3, D}}, N, {}, NONE},
    {"cmpc3 zero length", {0x29, 0x00, 0x66, 0x67}, kRegs, N, {}, {{0, 0}, {1, S}, {2, 0}, {3, D}}, Z, {},
     NONE},
    // CMPC5 len1, (R6), fill, len2, (R7): 2D len1 66 fill len2 67
    {"cmpc5 first padded", {0x2D, 0x02, 0x66, 0x20, 0x04, 0x67}, kRegs, 0, {mem_s(S, "ab"), mem_s(D, "ab  ")},
     {{0, 0}, {1, S + 2}, {2, 0}, {3, D + 4}}, Z, {}, NONE},
    {"cmpc5 fill less", {0x2D, 0x02, 0x66, 0x20, 0x03, 0x67}, kRegs, 0, {mem_s(S, "ab"), mem_s(D, "abc")},
     {{0, 0}, {1, S + 2}, {2, 1}, {3, D + 2}}, N | C, {}, NONE},
    {"cmpc5 second padded", {0x2D, 0x03, 0x66, 0x00, 0x02, 0x67}, kRegs, 0, {mem_s(S, "abc"), mem_s(D, "ab")},
     {{0, 1}, {1, S + 2}, {2, 0}, {3, D + 2}}, 0, {}, NONE},
    // LOCC/SKPC char, len, (R6): 3A/3B char len 66
    {"locc found", {0x3A, 0x8F, 0x6C, 0x05, 0x66}, kRegs, Z, {mem_s(S, "hello")}, {{0, 3}, {1, S + 2}}, 0, {},
     NONE},
    {"locc absent", {0x3A, 0x8F, 0x7A, 0x05, 0x66}, kRegs, 0, {mem_s(S, "hello")}, {{0, 0}, {1, S + 5}}, Z, {},
     NONE},
    {"locc zero length", {0x3A, 0x8F, 0x68, 0x00, 0x66}, kRegs, 0, {mem_s(S, "hello")}, {{0, 0}, {1, S}}, Z, {},
     NONE},
    {"skpc", {0x3B, 0x20, 0x06, 0x66}, kRegs, 0, {mem_s(S, "  x  y")}, {{0, 4}, {1, S + 2}}, 0, {}, NONE},
    {"skpc all", {0x3B, 0x20, 0x03, 0x66}, kRegs, 0, {mem_s(S, "   ")}, {{0, 0}, {1, S + 3}}, Z, {}, NONE},
    // SCANC/SPANC len, (R6), (R8), mask: 2A/2B len 66 68 mask
    {"scanc finds", {0x2A, 0x06, 0x66, 0x68, 0x01}, regs({{2, 9}}), 0, {mem_s(S, "ab 3cd"), class_table()},
     {{0, 3}, {1, S + 3}, {2, 0}, {3, T}}, 0, {}, NONE},
    {"scanc none", {0x2A, 0x06, 0x66, 0x68, 0x01}, kRegs, 0, {mem_s(S, "abcdef"), class_table()},
     {{0, 0}, {1, S + 6}, {2, 0}, {3, T}}, Z, {}, NONE},
    {"scanc other mask", {0x2A, 0x06, 0x66, 0x68, 0x02}, kRegs, 0, {mem_s(S, "ab 3cd"), class_table()},
     {{0, 4}, {1, S + 2}}, 0, {}, NONE},
    {"spanc stops", {0x2B, 0x05, 0x66, 0x68, 0x01}, kRegs, 0, {mem_s(S, "12a45"), class_table()},
     {{0, 3}, {1, S + 2}, {2, 0}, {3, T}}, 0, {}, NONE},
    {"spanc all", {0x2B, 0x05, 0x66, 0x68, 0x01}, kRegs, 0, {mem_s(S, "12345"), class_table()},
     {{0, 0}, {1, S + 5}}, Z, {}, NONE},
    // MATCHC objlen, (R6), srclen, (R7): 39 objlen 66 srclen 67
    {"matchc found", {0x39, 0x03, 0x66, 0x0A, 0x67}, kRegs, 0, {mem_s(S, "cde"), mem_s(D, "abcdefghij")},
     {{0, 0}, {1, S + 3}, {2, 5}, {3, D + 5}}, Z, {}, NONE},
    {"matchc not found", {0x39, 0x03, 0x66, 0x0A, 0x67}, kRegs, Z, {mem_s(S, "xyz"), mem_s(D, "abcdefghij")},
     {{0, 3}, {1, S}, {2, 0}, {3, D + 10}}, 0, {}, NONE},
    {"matchc at the end", {0x39, 0x02, 0x66, 0x0A, 0x67}, kRegs, 0, {mem_s(S, "ij"), mem_s(D, "abcdefghij")},
     {{0, 0}, {1, S + 2}, {2, 0}, {3, D + 10}}, Z, {}, NONE},
    {"matchc partial match then match", {0x39, 0x03, 0x66, 0x07, 0x67}, kRegs, 0,
     {mem_s(S, "aab"), mem_s(D, "aaaabxx")}, {{0, 0}, {1, S + 3}, {2, 2}, {3, D + 5}}, Z, {}, NONE},
    {"matchc empty object", {0x39, 0x00, 0x66, 0x0A, 0x67}, kRegs, 0, {}, {{0, 0}, {1, S}, {2, 10}, {3, D}}, Z,
     {}, NONE},
    {"matchc empty source", {0x39, 0x02, 0x66, 0x00, 0x67}, kRegs, 0, {}, {{0, 2}, {1, S}, {2, 0}, {3, D}}, 0, {},
     NONE},
    // MOVTC srclen, (R6), fill, (R8), dstlen, (R7): 2E srclen 66 fill 68 dstlen 67
    {"movtc translates and fills", {0x2E, 0x03, 0x66, 0x2E, 0x68, 0x06, 0x67}, kRegs, 0,
     {mem_s(S, "abc"), upper_table()}, {{0, 0}, {1, S + 3}, {2, 0}, {3, T}, {4, 0}, {5, D + 6}}, N | C,
     {mem_s(D, "ABC...")}, NONE},
    {"movtc longer source", {0x2E, 0x05, 0x66, 0x2E, 0x68, 0x03, 0x67}, kRegs, 0,
     {mem_s(S, "abcde"), mem_s(D, "XXXX"), upper_table()}, {{0, 2}, {1, S + 3}, {2, 0}, {3, T}, {4, 0}, {5, D + 3}},
     0, {mem_s(D, "ABCX")}, NONE},
    {"movtc overlap copies from the end", {0x2E, 0x06, 0x66, 0x2E, 0x68, 0x06, 0x67}, regs({{7, S + 2}}), 0,
     {mem_s(S, "abcdef"), upper_table()}, {{0, 0}, {1, S + 6}, {2, 0}, {4, 0}, {5, S + 8}}, Z,
     {mem_s(S, "abABCDEF")}, NONE},
    {"movtc overlap copies from the start", {0x2E, 0x06, 0x66, 0x2E, 0x68, 0x06, 0x67}, regs({{6, S + 2}, {7, S}}),
     0, {mem_s(S, "..abcdef"), upper_table()}, {{0, 0}, {1, S + 8}, {5, S + 6}}, Z, {mem_s(S, "ABCDEFef")},
     NONE},
    {"movtc overlap longer destination", {0x2E, 0x03, 0x66, 0x2E, 0x68, 0x05, 0x67}, regs({{7, S + 1}}), 0,
     {mem_s(S, "abcXX"), upper_table()}, {{0, 0}, {1, S + 3}, {5, S + 6}}, N | C, {mem_s(S, "aABC..")}, NONE},
    // MOVTUC srclen, (R6), esc, (R8), dstlen, (R7): 2F srclen 66 esc 68 dstlen 67
    {"movtuc stops at escape", {0x2F, 0x06, 0x66, 0x8F, 0x44, 0x68, 0x0A, 0x67}, kRegs, 0,
     {mem_s(S, "abcdef"), mem_s(D, "XXXXXX"), upper_table()},
     {{0, 3}, {1, S + 3}, {2, 0}, {3, T}, {4, 7}, {5, D + 3}}, N | V | C, {mem_s(D, "ABCXXX")}, NONE},
    {"movtuc whole source", {0x2F, 0x06, 0x66, 0x8F, 0x5A, 0x68, 0x0A, 0x67}, kRegs, 0,
     {mem_s(S, "abcdef"), upper_table()}, {{0, 0}, {1, S + 6}, {2, 0}, {4, 4}, {5, D + 6}}, N | C,
     {mem_s(D, "ABCDEF")}, NONE},
    {"movtuc destination full", {0x2F, 0x06, 0x66, 0x8F, 0x5A, 0x68, 0x04, 0x67}, kRegs, 0,
     {mem_s(S, "abcdef"), mem_s(D, "XXXXXX"), upper_table()}, {{0, 2}, {1, S + 4}, {4, 0}, {5, D + 4}}, 0,
     {mem_s(D, "ABCDXX")}, NONE},
};

class StringCases : public InstrTest {};

TEST_P(StringCases, RegistersAndConditionCodes) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, StringCases, ::testing::ValuesIn(string_cases), case_name);

// A large copy in every alignment of source, destination and length agrees
// with the host's memmove, forward and backward.
TEST_F(CpuTest, Movc3AgreesWithMemmove) {
    std::vector<uint8_t> ref(0x800);
    for (size_t i = 0; i < ref.size(); i++) ref[i] = static_cast<uint8_t>(i * 7 + 3);
    for (uint32_t src : {0x2000u, 0x2001u, 0x2003u, 0x2102u})
        for (uint32_t dst : {0x2000u, 0x2002u, 0x2081u, 0x2103u, 0x2400u})
            for (uint32_t len : {1u, 7u, 64u, 301u}) {
                SCOPED_TRACE(testing::Message() << std::hex << src << " " << dst << " " << len);
                SetUp();
                poke(0x2000, ref);
                std::vector<uint8_t> want = ref;
                std::memmove(want.data() + (dst - 0x2000), want.data() + (src - 0x2000), len);
                R[6] = static_cast<int32_t>(src);
                R[7] = static_cast<int32_t>(dst);
                R[8] = static_cast<int32_t>(len);
                ASSERT_EQ(run({0x28, 0x58, 0x66, 0x67, 0x00}), STOP_HALT);  // MOVC3 R8, (R6), (R7)
                EXPECT_EQ(std::memcmp(vax_cpu.mem + 0x2000, want.data(), want.size()), 0);
                EXPECT_EQ(static_cast<uint32_t>(R[1]), src + len);
                EXPECT_EQ(static_cast<uint32_t>(R[3]), dst + len);
                EXPECT_EQ(R[0] | R[2] | R[4] | R[5], 0);
            }
}

// With PSL<FPD> set the instruction resumes from its registers: the operand
// specifiers (here register modes that would be reserved addressing) are not
// decoded, and PC goes past the instruction by the length kept in R0<31:24>.
TEST_F(CpuTest, StringResumesFromRegisters) {
    poke(S, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    // MOVC3 part done: 3 of 8 bytes copied forward
    R[0] = (4 << 24) | 8;
    R[1] = static_cast<int32_t>(S + 3);
    R[2] = 5;
    R[3] = static_cast<int32_t>(D + 3);
    R[4] = 0;
    R[5] = CC_Z << 2;  // phase 0
    PSL = PSL_KERNEL_IPL31 | PSL_FPD;
    ASSERT_EQ(run({0x28, 0x50, 0x50, 0x50, 0x00}), STOP_HALT);
    EXPECT_EQ(std::memcmp(vax_cpu.mem + D + 3, "defgh", 5), 0);
    EXPECT_EQ(vax_cpu.mem[D], 0);  // the first part is not redone
    EXPECT_EQ(R[1], static_cast<int32_t>(S + 8));
    EXPECT_EQ(R[3], static_cast<int32_t>(D + 8));
    EXPECT_EQ(R[0] | R[2] | R[4] | R[5], 0);
    EXPECT_EQ(cc(), Z);
    EXPECT_EQ(PSL & PSL_FPD, 0);
    EXPECT_EQ(PC, static_cast<int32_t>(CODE + 5));

    // LOCC part done: the character comes from R0<23:16>
    SetUp();
    poke(S, {'x', 'y', 'z', 'q'});
    R[0] = (4 << 24) | ('q' << 16) | 3;
    R[1] = static_cast<int32_t>(S + 1);
    PSL = PSL_KERNEL_IPL31 | PSL_FPD;
    ASSERT_EQ(run({0x3A, 0x50, 0x50, 0x50, 0xD6, 0x56, 0x00}), STOP_HALT);  // INCL R6 after LOCC
    EXPECT_EQ(R[0], 1);
    EXPECT_EQ(R[1], static_cast<int32_t>(S + 3));
    EXPECT_EQ(R[6], 1);
    EXPECT_EQ(PC, static_cast<int32_t>(CODE + 7));

    // A MOVC resumed in phase 2 is a reserved operand.
    SetUp();
    R[0] = 4 << 24;
    R[5] = 2;
    PSL = PSL_KERNEL_IPL31 | PSL_FPD;
    expect_exception(run({0x28, 0x50, 0x50, 0x50, 0x00}), RESOP);
}

// Each element is charged in cpu_string_work; the next fetch takes one
// instruction time per 32 elements from the event clock.
TEST_F(CpuTest, StringWorkChargedToEventClock) {
    struct { std::vector<uint8_t> code; int32_t charge; } cases[] = {
        {{0x28, 0x8F, 0x00, 0x04, 0x66, 0x67}, 1 + (256 >> 5)},  // MOVC3 #1024: 256 longwords
        {{0x28, 0x8F, 0x03, 0x04, 0x66, 0x67}, 1 + (259 >> 5)},  // #1027, then 3 bytes
        {{0x2C, 0x00, 0x66, 0x00, 0x8F, 0x00, 0x04, 0x67}, 1 + (256 >> 5)},  // MOVC5 fill 1024
        {{0x3A, 0x00, 0x8F, 0x00, 0x04, 0x66}, 1 + (1024 >> 5)},  // LOCC #0 over 1024 nonzero bytes
        {{0x29, 0x8F, 0x40, 0x00, 0x66, 0x66}, 1 + (64 >> 5)},   // CMPC3 #64 of a string with itself
    };
    sim_simulation_thread = std::this_thread::get_id();
    for (auto& c : cases) {
        SetUp();
        std::memset(vax_cpu.mem + S, 0x55, 0x400);
        R[6] = static_cast<int32_t>(S);
        R[7] = static_cast<int32_t>(D);
        std::vector<uint8_t> code = c.code;
        code.push_back(0x00);
        sim_event_queue_reset();
        sim_run_due_events();  // the empty queue's idle interval
        int32_t before = sim_interval;
        ASSERT_EQ(run(code), STOP_HALT);
        EXPECT_EQ(before - sim_interval, 1 + c.charge);
    }
}

t_stat stop_service(UNIT*) { return SCPE_STOP; }
t_stat interrupt_service(UNIT*) {
    SISR |= 1 << 4;
    return SCPE_OK;
}

// MATCHC over a long source gives way part-way: to an event that stops the
// run, and to an interrupt that becomes pending; resumed, it ends with the
// same registers as an uninterrupted run.
class MatchcTest : public CpuTest {
protected:
    UNIT unit = UDATA(stop_service, 0, 0);
    // MATCHC #3, (R6), #3000, (R7); HALT
    const std::vector<uint8_t> code = {0x39, 0x03, 0x66, 0x8F, 0xB8, 0x0B, 0x67, 0x00};

    void SetUp() override {
        CpuTest::SetUp();
        sim_simulation_thread = std::this_thread::get_id();
        sim_event_queue_reset();
        std::memset(vax_cpu.mem + D, 'a', 3000);
        std::memcpy(vax_cpu.mem + D + 2990, "aab", 3);
        std::memcpy(vax_cpu.mem + S, "aab", 3);
        R[6] = static_cast<int32_t>(S);
        R[7] = static_cast<int32_t>(D);
    }
    void TearDown() override { sim_cancel(&unit); }
    void expect_done() {
        EXPECT_EQ(R[0], 0);
        EXPECT_EQ(R[1], static_cast<int32_t>(S + 3));
        EXPECT_EQ(R[2], 3000 - 2993);
        EXPECT_EQ(R[3], static_cast<int32_t>(D + 2993));
        EXPECT_EQ(cc(), Z);
        EXPECT_EQ(PSL & PSL_FPD, 0);
    }
    void expect_part_done() {
        EXPECT_NE(PSL & PSL_FPD, 0);
        EXPECT_EQ(PC, static_cast<int32_t>(CODE));
        EXPECT_GT(R[3], static_cast<int32_t>(D));
        EXPECT_LT(R[3], static_cast<int32_t>(D + 2990));
        EXPECT_EQ(R[2] + (R[3] - static_cast<int32_t>(D)), 3000);
    }
};

TEST_F(MatchcTest, Uninterrupted) {
    ASSERT_EQ(run(code), STOP_HALT);
    expect_done();
}

TEST_F(MatchcTest, StoppedByEventThenResumed) {
    sim_interval = 0;
    sim_activate(&unit, 1000);
    ASSERT_EQ(run(code), SCPE_STOP);
    expect_part_done();
    ASSERT_EQ(cpu_execute(), STOP_HALT);  // continues from PC and the registers
    expect_done();
}

// The interrupt's handler records R3 and returns with REI: the instruction
// resumes under PSL<FPD> and completes.
TEST_F(MatchcTest, InterruptTakenThenResumed) {
    unit.service = interrupt_service;
    poke_l(SCB + 0x80 + 4 * 4, 0x9300);  // software level 4
    poke(0x9300, {0xD0, 0x53, 0x9F, 0x00, 0x70, 0x00, 0x00, 0xD6, 0x59, 0x02});  // MOVL R3, @#7000; INCL R9; REI
    PSL = 0;  // kernel, IPL 0
    sim_interval = 0;
    sim_activate(&unit, 1000);
    poke(CODE, code);
    PC = static_cast<int32_t>(CODE);
    SP = static_cast<int32_t>(STACK);
    ASSERT_EQ(cpu_execute(), STOP_HALT);
    EXPECT_EQ(R[9], 1);
    uint32_t r3_then = peek_l(0x7000);
    EXPECT_GT(r3_then, D);
    EXPECT_LT(r3_then, D + 2990);
    expect_done();
    EXPECT_EQ(SP, static_cast<int32_t>(STACK));
}

}  // namespace

namespace {

// A page fault in the middle of a copy: the handler (at SYS | 0x9200)
// records R2, R4, the saved PSL and the fault address at SYS | 0x7000,
// makes the page valid (its PTE's address is in R10), invalidates it,
// counts the fault in R9 and returns; the instruction resumes from its
// registers under PSL<FPD>.
struct PageFaultCase {
    const char* name;
    std::vector<uint8_t> code;  // the instruction, at SYS | CODE
    uint32_t src, dst, len;     // virtual; R6, R7, R8
    uint32_t fault_va;          // first reference into the invalid page
    uint32_t r2_then, r4_then;  // at the fault
    bool fill;                  // MOVC5 fill with '*' instead of a copy
};

void PrintTo(const PageFaultCase& c, std::ostream* os) { *os << c.name; }

const std::vector<uint8_t> kMovc3 = {0x28, 0x58, 0x66, 0x67};               // MOVC3 R8, (R6), (R7)
const std::vector<uint8_t> kMovc5Fill = {0x2C, 0x00, 0x66, 0x2A, 0x58, 0x67};  // MOVC5 #0, (R6), #^A"*", R8, (R7)

const PageFaultCase page_fault_cases[] = {
    {"source crosses into an invalid page", kMovc3, SYS | 0x4F00, SYS | 0x4400, 600, SYS | 0x5000, 344, 0, false},
    {"destination crosses into an invalid page", kMovc3, SYS | 0x6001, SYS | 0x4F00, 600, SYS | 0x5000, 344, 0,
     false},
    {"backward copy starts in an invalid page", kMovc3, SYS | 0x4F00, SYS | 0x4F80, 600, SYS | 0x5154, 600, 0,
     false},
    {"fill crosses into an invalid page", kMovc5Fill, SYS | 0x6000, SYS | 0x4F00, 600, SYS | 0x5000, 0, 344, true},
};

class PageFaultCases : public MappedTest, public ::testing::WithParamInterface<PageFaultCase> {};

TEST_P(PageFaultCases, ResumedAfterTheHandlerMapsThePage) {
    const PageFaultCase& c = GetParam();
    poke_l(SCB + TNV, SYS | 0x9200);
    poke(0x9200, {0xD0, 0x52, 0x9F, 0x00, 0x70, 0x00, 0x80,         // MOVL R2, @#SYS+7000
                  0xD0, 0x54, 0x9F, 0x04, 0x70, 0x00, 0x80,         // MOVL R4, @#SYS+7004
                  0xD0, 0xAE, 0x0C, 0x9F, 0x08, 0x70, 0x00, 0x80,   // MOVL 12(SP), @#SYS+7008 (PSL)
                  0xD0, 0xAE, 0x04, 0x9F, 0x0C, 0x70, 0x00, 0x80,   // MOVL 4(SP), @#SYS+700C (address)
                  0xC8, 0x8F, 0x00, 0x00, 0x00, 0x80, 0x6A,         // BISL2 #^X80000000, (R10)
                  0xDA, 0xAE, 0x04, 0x3A,                           // MTPR 4(SP), #TBIS
                  0xD6, 0x59,                                       // INCL R9
                  0xC0, 0x08, 0x5E,                                 // ADDL2 #8, SP
                  0x02});                                           // REI
    std::vector<uint8_t> before(0x3000);  // 0x4000-0x6FFF: every case's strings
    for (size_t i = 0; i < before.size(); i++) before[i] = static_cast<uint8_t>(i * 13 + 1);
    poke(0x4000, before);
    std::vector<uint8_t> want = before;
    uint32_t d = (c.dst & 0x3FFFFFFF) - 0x4000, s = (c.src & 0x3FFFFFFF) - 0x4000;
    if (c.fill)
        std::memset(want.data() + d, '*', c.len);
    else
        std::memmove(want.data() + d, want.data() + s, c.len);
    set_valid(c.fault_va, false);
    R[6] = static_cast<int32_t>(c.src);
    R[7] = static_cast<int32_t>(c.dst);
    R[8] = static_cast<int32_t>(c.len);
    R[10] = static_cast<int32_t>(SYS | pte_address(c.fault_va));
    std::vector<uint8_t> code = c.code;
    code.push_back(0x00);
    ASSERT_EQ(run_mapped(code, SYS | STACK), STOP_HALT) << "PC " << std::hex << PC;
    EXPECT_EQ(PC, static_cast<int32_t>(SYS | (CODE + code.size())));
    EXPECT_EQ(R[9], 1) << "one fault";
    EXPECT_EQ(peek_l(0x7000), c.r2_then);
    EXPECT_EQ(peek_l(0x7004), c.r4_then);
    EXPECT_NE(peek_l(0x7008) & static_cast<uint32_t>(PSL_FPD), 0u) << "the saved PSL has FPD";
    EXPECT_EQ(peek_l(0x700C), c.fault_va);
    EXPECT_EQ(std::memcmp(vax_cpu.mem + 0x4000, want.data(), want.size()), 0);
    EXPECT_EQ(static_cast<uint32_t>(R[1]), c.fill ? c.src : c.src + c.len);
    EXPECT_EQ(static_cast<uint32_t>(R[3]), c.dst + c.len);
    EXPECT_EQ(R[0] | R[2] | R[4] | R[5], 0);
    EXPECT_EQ(PSL & PSL_FPD, 0);
    EXPECT_EQ(cc(), c.fill ? (N | C) : Z);
    EXPECT_EQ(SP, static_cast<int32_t>(SYS | STACK));
}

INSTANTIATE_TEST_SUITE_P(Table, PageFaultCases, ::testing::ValuesIn(page_fault_cases), case_name);

}  // namespace
