// Queue instructions: absolute INSQUE/REMQUE and the self-relative
// interlocked INSQHI, INSQTI, REMQHI, REMQTI; links, condition codes, the
// empty and busy cases and the reserved operands. A bad link found while
// the interlock is held leaves the header as it was (not locked).
#include "instr_table.h"

using namespace vaxtest;

namespace {

constexpr int32_t N = CC_N, Z = CC_Z, V = CC_V, C = CC_C;
constexpr uint32_t H = 0x2000;  // header
constexpr uint32_t E1 = 0x2100, E2 = 0x2200;
constexpr uint32_t M100 = 0xFFFFFF00, M200 = 0xFFFFFE00;  // -0x100, -0x200

// INSQUE (R1), (R2): 0E 61 62.  REMQUE (R1), R0: 0F 61 50.
// INSQHI/INSQTI (R1), (R2): 5C/5D 61 62.  REMQHI/REMQTI (R2), R0: 5E/5F 62 50.
const InstrCase queue_cases[] = {
    // Absolute queues; the header at H
    {"insque into empty", {0x0E, 0x61, 0x62}, {{1, E1}, {2, H}}, N | V | C, {mem_l(H, {H, H})}, {}, Z, {},
     NONE},
    {"insque links", {0x0E, 0x61, 0x62}, {{1, E1}, {2, H}}, 0, {mem_l(H, {H, H})}, {}, Z,
     {mem_l(H, {E1, E1}), mem_l(E1, {H, H})}, NONE},
    {"insque after the last", {0x0E, 0x61, 0x62}, {{1, E2}, {2, E1}}, 0, {mem_l(H, {E1, E1}), mem_l(E1, {H, H})},
     {}, N | C, {mem_l(H, {E1, E2}), mem_l(E1, {E2, H}), mem_l(E2, {H, E1})}, NONE},
    {"remque first of two", {0x0F, 0x61, 0x50}, {{1, E1}}, 0,
     {mem_l(H, {E1, E2}), mem_l(E1, {E2, H}), mem_l(E2, {H, E1})}, {{0, E1}}, 0,
     {mem_l(H, {E2, E2}), mem_l(E2, {H, H})}, NONE},
    {"remque the only entry", {0x0F, 0x61, 0x50}, {{1, E1}}, 0, {mem_l(H, {E1, E1}), mem_l(E1, {H, H})},
     {{0, E1}}, Z, {mem_l(H, {H, H})}, NONE},
    {"remque from empty", {0x0F, 0x61, 0x50}, {{1, H}}, 0, {mem_l(H, {H, H})}, {{0, H}}, Z | V,
     {mem_l(H, {H, H})}, NONE},
    {"remque to memory", {0x0F, 0x61, 0x9F, 0x00, 0x28, 0x00, 0x00}, {{1, E1}}, 0,
     {mem_l(H, {E1, E1}), mem_l(E1, {H, H})}, {}, Z, {mem_l(0x2800, {E1}), mem_l(H, {H, H})}, NONE},
    // Self-relative queues; the header at H, entries at E1, E2
    {"insqhi into empty", {0x5C, 0x61, 0x62}, {{1, E1}, {2, H}}, N | V | C, {mem_l(H, {0, 0})}, {}, Z,
     {mem_l(H, {0x100, 0x100}), mem_l(E1, {M100, M100})}, NONE},
    {"insqhi before the first", {0x5C, 0x61, 0x62}, {{1, E2}, {2, H}}, 0,
     {mem_l(H, {0x100, 0x100}), mem_l(E1, {M100, M100})}, {}, 0,
     {mem_l(H, {0x200, 0x100}), mem_l(E1, {M100, 0x100}), mem_l(E2, {M100, M200})}, NONE},
    {"insqti after the last", {0x5D, 0x61, 0x62}, {{1, E2}, {2, H}}, 0,
     {mem_l(H, {0x100, 0x100}), mem_l(E1, {M100, M100})}, {}, 0,
     {mem_l(H, {0x100, 0x200}), mem_l(E1, {0x100, M100}), mem_l(E2, {M200, M100})}, NONE},
    {"insqti into empty", {0x5D, 0x61, 0x62}, {{1, E1}, {2, H}}, 0, {mem_l(H, {0, 0})}, {}, Z,
     {mem_l(H, {0x100, 0x100}), mem_l(E1, {M100, M100})}, NONE},
    {"insqhi busy", {0x5C, 0x61, 0x62}, {{1, E1}, {2, H}}, Z, {mem_l(H, {1, 0}), mem_l(E1, {7, 7})}, {}, C,
     {mem_l(H, {1, 0}), mem_l(E1, {7, 7})}, NONE},
    {"insqti busy", {0x5D, 0x61, 0x62}, {{1, E1}, {2, H}}, 0, {mem_l(H, {0x101, 0x100})}, {}, C,
     {mem_l(H, {0x101, 0x100})}, NONE},
    {"insqhi entry not aligned", {0x5C, 0x61, 0x62}, {{1, E1 + 4}, {2, H}}, 0, {mem_l(H, {0, 0})}, {}, 0,
     {mem_l(H, {0, 0})}, RESOP},
    {"insqhi header not aligned", {0x5C, 0x61, 0x62}, {{1, E1}, {2, H + 4}}, 0, {}, {}, 0, {}, RESOP},
    {"insqhi entry is header", {0x5C, 0x61, 0x62}, {{1, H}, {2, H}}, 0, {mem_l(H, {0, 0})}, {}, 0,
     {mem_l(H, {0, 0})}, RESOP},
    {"insqhi header bits 1-2", {0x5C, 0x61, 0x62}, {{1, E1}, {2, H}}, 0, {mem_l(H, {0x102, 0x100})}, {}, 0,
     {mem_l(H, {0x102, 0x100})}, RESOP},
    {"insqti bad tail link", {0x5D, 0x61, 0x62}, {{1, E2}, {2, H}}, 0, {mem_l(H, {0x100, 0x104})}, {}, 0,
     {mem_l(H, {0x100, 0x104})}, RESOP},
    {"remqhi first of two", {0x5E, 0x62, 0x50}, {{2, H}}, 0,
     {mem_l(H, {0x100, 0x200}), mem_l(E1, {0x100, M100}), mem_l(E2, {M200, M100})}, {{0, E1}}, 0,
     {mem_l(H, {0x200, 0x200}), mem_l(E2, {M200, M200})}, NONE},
    {"remqhi the only entry", {0x5E, 0x62, 0x50}, {{2, H}}, 0,
     {mem_l(H, {0x100, 0x100}), mem_l(E1, {M100, M100})}, {{0, E1}}, Z, {mem_l(H, {0, 0})}, NONE},
    {"remqhi empty", {0x5E, 0x62, 0x50}, {{0, 5}, {2, H}}, 0, {mem_l(H, {0, 0})}, {{0, H}}, Z | V,
     {mem_l(H, {0, 0})}, NONE},
    {"remqhi busy", {0x5E, 0x62, 0x50}, {{0, 5}, {2, H}}, 0, {mem_l(H, {0x101, 0x100})}, {{0, 5}}, V | C,
     {mem_l(H, {0x101, 0x100})}, NONE},
    {"remqti last of two", {0x5F, 0x62, 0x50}, {{2, H}}, 0,
     {mem_l(H, {0x100, 0x200}), mem_l(E1, {0x100, M100}), mem_l(E2, {M200, M100})}, {{0, E2}}, 0,
     {mem_l(H, {0x100, 0x100}), mem_l(E1, {M100, M100})}, NONE},
    {"remqti the only entry", {0x5F, 0x62, 0x50}, {{2, H}}, 0,
     {mem_l(H, {0x100, 0x100}), mem_l(E1, {M100, M100})}, {{0, E1}}, Z, {mem_l(H, {0, 0})}, NONE},
    {"remqti empty", {0x5F, 0x62, 0x50}, {{2, H}}, 0, {mem_l(H, {0, 0})}, {{0, H}}, Z | V, {}, NONE},
    {"remqhi destination is header", {0x5E, 0x62, 0x9F, 0x00, 0x20, 0x00, 0x00}, {{2, H}}, 0,
     {mem_l(H, {0x100, 0x100}), mem_l(E1, {M100, M100})}, {}, 0, {mem_l(H, {0x100, 0x100})}, RESOP},
    {"remqhi header not aligned", {0x5E, 0x62, 0x50}, {{0, 5}, {2, H + 2}}, 0, {}, {{0, 5}}, 0, {}, RESOP},
    {"remqhi bad entry link unlocks", {0x5E, 0x62, 0x50}, {{0, 5}, {2, H}}, 0,
     {mem_l(H, {0x100, 0x100}), mem_l(E1, {0x0FC, M100})}, {{0, 5}}, 0,
     {mem_l(H, {0x100, 0x100}), mem_l(E1, {0x0FC, M100})}, RESOP},
    {"remqti bad back link unlocks", {0x5F, 0x62, 0x50}, {{0, 5}, {2, H}}, 0,
     {mem_l(H, {0x100, 0x200}), mem_l(E2, {M200, M100 + 2})}, {{0, 5}}, 0,
     {mem_l(H, {0x100, 0x200})}, RESOP},
    {"remqhi to memory", {0x5E, 0x62, 0x9F, 0x00, 0x28, 0x00, 0x00}, {{2, H}}, 0,
     {mem_l(H, {0x100, 0x100}), mem_l(E1, {M100, M100})}, {}, Z, {mem_l(0x2800, {E1}), mem_l(H, {0, 0})}, NONE},
};

class QueueCases : public InstrTest {};

TEST_P(QueueCases, LinksAndConditionCodes) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, QueueCases, ::testing::ValuesIn(queue_cases), case_name);

// A queue built by INSQTI and emptied by REMQHI hands the entries back in
// order; INSQHI and REMQTI do the same in reverse.
TEST_F(CpuTest, InterlockedQueueOrder) {
    // R2 header; R1 entry: INSQTI (R1), (R2) for 0x2100, 0x2200, 0x2300,
    // then REMQHI (R2), (R3)+ three times, then once more into R4.
    std::vector<uint8_t> code;
    for (uint8_t e : {0x21, 0x22, 0x23}) {
        code.insert(code.end(), {0xD0, 0x8F, 0x00, e, 0x00, 0x00, 0x51, 0x5D, 0x61, 0x62});
    }
    for (int i = 0; i < 3; i++) code.insert(code.end(), {0x5E, 0x62, 0x83});
    code.insert(code.end(), {0x5E, 0x62, 0x54, 0x00});
    R[2] = static_cast<int32_t>(H);
    R[3] = 0x2800;
    ASSERT_EQ(run(code), STOP_HALT);
    EXPECT_EQ(peek_l(0x2800), 0x2100u);
    EXPECT_EQ(peek_l(0x2804), 0x2200u);
    EXPECT_EQ(peek_l(0x2808), 0x2300u);
    EXPECT_EQ(R[4], static_cast<int32_t>(H));
    EXPECT_EQ(cc(), Z | V);
    EXPECT_EQ(peek_l(H), 0u);
    EXPECT_EQ(peek_l(H + 4), 0u);
}

}  // namespace

#include "mapped.h"

namespace {

// With memory management on: a fault on an entry while the interlock is held
// puts the header back (not locked) and leaves the queue as it was; an
// absolute queue faults before it changes anything.
struct QueueFaultCase {
    const char* name;
    std::vector<uint8_t> code;    // R1 entry, R2 header or predecessor
    uint32_t r1, r2;
    std::vector<MemBytes> mem;    // physical; also the contents expected after the fault
    uint32_t fault_va;            // in the invalid page SYS | 0x5000
};

void PrintTo(const QueueFaultCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t SH = SYS | 0x2000, SE1 = SYS | 0x2100, BAD = SYS | 0x5000;

const QueueFaultCase queue_fault_cases[] = {
    {"insqhi entry in an invalid page", {0x5C, 0x61, 0x62}, BAD, SH, {mem_l(0x2000, {0x100, 0x100}), mem_l(0x2100, {M100, M100})},
     BAD},
    {"insqti entry in an invalid page", {0x5D, 0x61, 0x62}, BAD, SH, {mem_l(0x2000, {0x100, 0x100}), mem_l(0x2100, {M100, M100})},
     BAD},
    {"remqhi successor in an invalid page", {0x5E, 0x62, 0x50}, 0, SH,
     {mem_l(0x2000, {0x100, BAD - SH}), mem_l(0x2100, {BAD - SE1, M100})}, BAD + 4},
    {"remqti predecessor in an invalid page", {0x5F, 0x62, 0x50}, 0, SH,
     {mem_l(0x2000, {BAD - SH, 0x100}), mem_l(0x2100, {SH - SE1, BAD - SE1})}, BAD},
    {"insque successor in an invalid page", {0x0E, 0x61, 0x62}, SE1, SH, {mem_l(0x2000, {BAD, BAD})}, BAD + 4},
    {"remque successor in an invalid page", {0x0F, 0x61, 0x50}, SE1, 0, {mem_l(0x2100, {BAD, SH}), mem_l(0x2000, {SE1, SE1})},
     BAD + 4},
};

class QueueFaults : public MappedTest, public ::testing::WithParamInterface<QueueFaultCase> {};

TEST_P(QueueFaults, QueueLeftAsItWas) {
    const QueueFaultCase& c = GetParam();
    set_valid(BAD, false);
    for (const MemBytes& m : c.mem) poke(m.addr, m.bytes);
    R[0] = 0x55;
    R[1] = static_cast<int32_t>(c.r1);
    R[2] = static_cast<int32_t>(c.r2);
    std::vector<uint8_t> code = c.code;
    code.push_back(0x00);
    t_stat r = run_mapped(code, SYS | STACK);
    expect_fault(r, TNV);
    EXPECT_EQ(frame(1), c.fault_va);
    EXPECT_EQ(frame(2), SYS | CODE);
    EXPECT_EQ(R[0], 0x55);
    for (const MemBytes& m : c.mem)
        for (size_t i = 0; i < m.bytes.size(); i++)
            EXPECT_EQ(vax_cpu.mem[m.addr + i], m.bytes[i]) << "byte at " << std::hex << m.addr + i;
}

INSTANTIATE_TEST_SUITE_P(Table, QueueFaults, ::testing::ValuesIn(queue_fault_cases), case_name);

}  // namespace
