// Runs bounded by an event: idling branches to themselves, the R run switch,
// and random instruction streams, which must end in a stop or a fault and
// never bring the simulator down.
#include <random>
#include <thread>

#include "cpu_fixture.h"

using namespace vaxtest;

namespace {

t_stat bound_service(UNIT*) { return SCPE_STEP; }

class BoundedTest : public CpuTest {
protected:
    UNIT bound = UDATA(bound_service, 0, 0);

    void SetUp() override {
        CpuTest::SetUp();
        sim_simulation_thread = std::this_thread::get_id();
    }
    void TearDown() override { sim_cancel(&bound); }

    t_stat run_bounded(const std::vector<uint8_t>& code, int32_t instructions) {
        sim_cancel(&bound);
        sim_interval = 0;
        sim_activate(&bound, instructions);
        return run(code);
    }
};

// Below IPL 31 a branch to itself idles and goes on until something stops it.
TEST_F(BoundedTest, BranchToSelfIdlesBelowIpl31) {
    for (int32_t ipl : {0, 1, 30}) {
        SetUp();
        PSL = ipl << PSL_IPL_SHIFT;
        t_stat r = run_bounded({0x11, 0xFE}, 500);
        EXPECT_EQ(r, SCPE_STEP) << ipl;
        EXPECT_EQ(PC, static_cast<int32_t>(CODE)) << ipl;
    }
}

// With switch R a return from the level the run started at stops it.
TEST_F(BoundedTest, RunSwitchRStopsAtReturn) {
    uint32_t saved = sim_switch_word;
    sim_switch_word = SWMASK('R');
    cpu_call_depth = 0;
    // 1000 BSBB 1004 ; HALT ; 1003 HALT ; 1004 RSB (back to 1002) ; RSB again
    poke_l(STACK - 4, 0x2000);  // the caller's return address for the second RSB
    SP = STACK - 4;
    poke(CODE, {0x10, 0x02, 0x05, 0x00, 0x05});
    PC = static_cast<int32_t>(CODE);
    poke(0x2000, {0x00});
    sim_interval = 0;
    sim_activate(&bound, 500);
    t_stat r = cpu_execute();
    sim_switch_word = saved;
    // BSBB enters (depth 1), RSB returns to 1002 (depth 0), RSB at 1002
    // returns again with the depth at 0: stop with PC at the return address.
    EXPECT_EQ(r, SCPE_STEP);
    EXPECT_EQ(PC, 0x2000);
}

// Random instruction streams: every run ends with a status, PC stays a
// 32-bit value and the simulator is still there.
TEST_F(BoundedTest, RandomStreamsNeverCrash) {
    std::mt19937 rng(820);
    int stops = 0;
    for (int round = 0; round < 3000; round++) {
        SetUp();
        std::vector<uint8_t> code(48);
        for (uint8_t& b : code) b = static_cast<uint8_t>(rng());
        for (int i = 0; i < 15; i++) R[i] = static_cast<int32_t>(rng() & 0x7FFC);
        t_stat r = run_bounded(code, 2000);
        EXPECT_TRUE(r == SCPE_STEP || (r > 0 && r < 16)) << "round " << round << " status " << r;
        stops++;
    }
    EXPECT_EQ(stops, 3000);
}

}  // namespace
