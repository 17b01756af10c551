// The processor's idle patterns now sleep the host: for every name of SET
// CPU IDLE=os, a wait loop of that system sleeps once timer 0 has run the
// stability time, and spins before. The host sleep is the test's own, so
// nothing waits. Also: a refused stability leaves the chosen pattern alone.
#include "cpu_fixture.h"
#include "sim_timer_impl.h"

#include <array>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace vaxtest {
namespace {

// SET CPU IDLE[=text] through the CPU's modifier.
t_stat cpu_set_idle(UNIT* uptr, int32_t value, const char* text, void* context) {
    for (MODIFIER* m = cpu_dev.modifiers; m->mask != 0; m++)
        if (m->show_name && std::strcmp(m->show_name, "IDLE") == 0) return m->set_action(uptr, value, text, context);
    return SCPE_IERR;
}
// IDLE_INDX, from the register table.
int32_t& idle_index() {
    for (REGISTER* r = cpu_dev.registers; r->name; r++)
        if (std::strcmp(r->name, "IDLE_INDX") == 0) return *static_cast<int32_t*>(r->storage);
    static int32_t none = -1;
    return none;
}

int sleeps = 0;
uint32_t count_sleep(uint32_t ms) {
    ++sleeps;
    return ms;
}

// The next event: idle-capable, and it ends the run.
t_stat end_svc(UNIT*) { return SCPE_STOP; }
UNIT end_unit = UDATA(end_svc, UNIT_IDLE_CAPABLE, 0);

struct Pattern {
    int32_t mask;
    int32_t psl;
    uint32_t pc;  // where the loop runs
    std::vector<uint8_t> code;
    int32_t r0;
};

constexpr uint32_t S0 = 0x80000000u;  // system space, seen physically with memory management off
constexpr int32_t IS = PSL_IS;

// One wait loop per pattern bit; R1 points at a zero longword at 0x2000.
const Pattern patterns[] = {
    // BBS taken on the interrupt stack at IPL 3
    {0x01, IS | (3 << 16), CODE, {0xE0, 0x00, 0x50, 0xFC}, 1},
    // BITL #1, 0(R1): exactly Z, interrupt stack, IPL 24, 8 bytes, system space
    {0x02, IS | (0x18 << 16), S0 | CODE, {0xD3, 0x8F, 0x01, 0x00, 0x00, 0x00, 0xA1, 0x00, 0x11, 0xF6}, 0},
    // TSTL @#2000 of zero at IPL 1, 6 bytes, system space
    {0x04, 1 << 16, S0 | CODE, {0xD5, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x11, 0xF8}, 0},
    // FFS #0, #32, R0, R1 finding nothing at IPL 0 in system space
    {0x08, 0, S0 | CODE, {0xEA, 0x00, 0x20, 0x50, 0x51, 0x11, 0xF9}, 0},
    // TSTL @#2000 of zero at IPL 0
    {0x10, 0, S0 | CODE, {0xD5, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x11, 0xF8}, 0},
    // MTPR #1, #IPL in system space
    {0x20, PSL_KERNEL_IPL31, S0 | CODE, {0xDA, 0x01, 0x12, 0x11, 0xFB}, 0},
    // TSTL R0; NOP; NOP; BEQL .-6 on the interrupt stack at IPL 4
    {0x40, IS | (4 << 16), CODE, {0xD5, 0x50, 0x01, 0x01, 0x13, 0xFA}, 0},
};

const struct {
    const char* name;
    int32_t mask;
} systems[] = {
    {"VMS", 0x01},        {"ULTRIX", 0x02},     {"ULTRIXOLD", 0x04},  {"ULTRIX-1.X", 0x08},
    {"3BSD", 0x08},       {"4.0BSD", 0x08},     {"4.1BSD", 0x08},     {"4.2BSD", 0x08},
    {"QUASIJARUS", 0x10}, {"4.3BSD", 0x10},     {"4.4BSD-Reno", 0x10}, {"NETBSD", 0x20},
    {"NETBSDOLD", 0x04},  {"OPENBSD", 0x20},    {"OPENBSDOLD", 0x10}, {"32V", 0x01},
    {"ELN", 0x40},
};

class IdlePatternTest : public CpuTest {
protected:
    void SetUp() override {
        CpuTest::SetUp();
        saved = {sim_idle_rate_ms, sim_idle_cyc_ms, sim_idle_cyc_sleep, sim_idle_stable};
        sim_timer_sleep_hook = count_sleep;
        sleeps = 0;
    }
    void TearDown() override {
        sim_timer_sleep_hook = nullptr;
        sim_idle_rate_ms = saved[0];
        sim_idle_cyc_ms = saved[1];
        sim_idle_cyc_sleep = saved[2];
        sim_idle_stable = saved[3];
        sim_idle_enabled = 0;
        cpu_idle_mask = 0;
        idle_index() = 0;
        sim_rtcs[0] = SIM_RTC{};
        sim_rtcs[0].timer_unit = &sim_timer_units[0];
        sim_rtcs[0].cosched_queue = SIM_QUEUE_END;
        sim_event_queue_reset();
    }

    // Runs the loop with timer 0 at 100 Hz and `elapsed` seconds run, until
    // the end unit 20000 instructions ahead fires.
    void run_loop(const Pattern& p, int32_t elapsed) {
        sim_event_queue_reset();
        sim_rtcs[0].hz = 100;
        sim_rtcs[0].currd = 10000;
        sim_rtcs[0].elapsed = elapsed;
        sim_idle_rate_ms = 1;
        sim_idle_cyc_ms = 1000;
        sim_idle_cyc_sleep = 1000;
        sim_activate(&end_unit, 20000);
        poke(CODE, p.code);
        poke_l(0x2000, 0);
        R[0] = p.r0;
        R[1] = 0x2000;
        PSL = p.psl;
        PC = static_cast<int32_t>(p.pc);
        SP = static_cast<int32_t>(STACK);
        EXPECT_EQ(cpu_execute(), SCPE_STOP);
    }

    std::array<int32_t, 4> saved{};
};

TEST_F(IdlePatternTest, EachSystemsWaitLoopSleepsAfterTheStabilityTime) {
    for (const auto& s : systems) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(cpu_set_idle(&cpu_unit, 0, (std::string(s.name) + ":5").c_str(), nullptr), SCPE_OK);
        EXPECT_EQ(cpu_idle_mask, s.mask);
        EXPECT_EQ(sim_idle_stable, 5);
        for (const Pattern& p : patterns) {
            SCOPED_TRACE(p.mask);
            sleeps = 0;
            run_loop(p, 4);
            EXPECT_EQ(sleeps, 0) << "before the stability time";
            sleeps = 0;
            run_loop(p, 5);
            EXPECT_EQ(sleeps > 0, p.mask == s.mask) << "only the system's own pattern sleeps";
        }
    }
}

TEST_F(IdlePatternTest, BranchToItselfSleepsWithoutAPattern) {
    ASSERT_EQ(cpu_set_idle(&cpu_unit, 0, nullptr, nullptr), SCPE_OK);
    sim_idle_stable = 2;
    const Pattern self_branch{0, 0, CODE, {0x11, 0xFE}, 0};  // BRB . at IPL 0
    run_loop(self_branch, 1);
    EXPECT_EQ(sleeps, 0);
    run_loop(self_branch, 2);
    EXPECT_GT(sleeps, 0);
}

TEST_F(IdlePatternTest, RefusedStabilityKeepsThePattern) {
    ASSERT_EQ(cpu_set_idle(&cpu_unit, 0, "VMS", nullptr), SCPE_OK);
    ASSERT_EQ(cpu_idle_mask, 0x01);
    const int32_t index = idle_index();
    for (const char* text : {"ULTRIX:1", "NETBSD:601", "ELN:x", "ULTRIX:"}) {
        SCOPED_TRACE(text);
        CaptureStdout();
        const t_stat r = cpu_set_idle(&cpu_unit, 0, text, nullptr);
        const std::string out = GetCapturedStdout();
        if (std::string(text) == "ULTRIX:") {  // an empty stability keeps the old one
            EXPECT_EQ(r, SCPE_OK);
            EXPECT_EQ(cpu_idle_mask, 0x02);
            ASSERT_EQ(cpu_set_idle(&cpu_unit, 0, "VMS", nullptr), SCPE_OK);
            continue;
        }
        EXPECT_EQ(status_code(r), SCPE_ARG);
        EXPECT_NE(out.find("Invalid Stability value: "), std::string::npos) << out;
        EXPECT_EQ(cpu_idle_mask, 0x01);
        EXPECT_EQ(idle_index(), index);
    }
}

}  // namespace
}  // namespace vaxtest
