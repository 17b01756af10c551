// Run control on the test machine: argument handling, step limits, the
// RUN-twice warning, the clock starting at 0, the stop line and the stop
// message, and the flush of attached files.
#include "scp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

DEVICE* cpu() { return machine_device_list[0]; }

void poke(t_addr addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) cpu()->deposit(b, addr++, cpu()->units, 0);
}

void set_pc(t_value pc) { sim_reg_put(machine_pc_register, 0, pc); }
t_value pc() { return sim_reg_get(machine_pc_register, 0); }

// Returns what sim_print_stop_line writes. open_memstream sets buf and len only when the stream is
// flushed or closed, so the close comes before the copy, and the buffer then has to be freed here.
std::string stop_line(t_stat status) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* st = open_memstream(&buf, &len);
    sim_print_stop_line(st, status);
    std::fclose(st);
    std::string out(buf, len);
    free(buf);
    return out;
}

class RunTest : public ::testing::Test {
protected:
    // Run control keeps its state in globals, so each test starts by clearing the switches, the
    // stop request and the record of an earlier RUN. The clock is not reset here, which is why the
    // step test compares time differences.
    void SetUp() override {
        sim_record_simulation_thread();
        sim_switch_word = 0;
        sim_stop_request = 0;
        sim_run_reset_warned = 0;
        if (sim_default_device == nullptr) sim_default_device = cpu();
        // 0000: INCR0 INCR0 INCR0 INCR1 BRSELF; 0010: HALT; 0020: NOP HALT
        poke(0x00, {3, 3, 3, 4, 2});
        // The bytes are the instruction codes: 0 HALT, 1 NOP, 2 BRSELF, 3 INCR0, 4 INCR1. The
        // later programs use the same codes.
        poke(0x10, {0});
        poke(0x20, {1, 0});
        set_pc(0);
    }
    // kind selects the command: 0 RUN, 1 GO, 2 STEP, 3 NEXT, 4 CONTINUE, 5 BOOT. The switch word
    // is cleared first so that -q or -t from one call does not act in the next. The printed text
    // goes to output, the status is returned.
    t_stat run(int32_t kind, const char* text) {
        sim_switch_word = 0;
        testing::internal::CaptureStdout();
        t_stat r = run_cmd(kind, text);
        std::fflush(stdout);
        output = testing::internal::GetCapturedStdout();
        return r;
    }
    std::string output;
};

TEST_F(RunTest, ArgumentErrors) {
    // Addresses are hexadecimal and step counts decimal: 10000 is one more than a 16-bit PC holds,
    // and 2147483648 one more than an int32_t.
    const struct {
        int32_t kind;
        const char* text;
        t_stat status;
        const char* message;
    } cases[] = {
        {2, "0", SCPE_ARG, ""},
        {2, "-1", SCPE_ARG, ""},
        {2, "x", SCPE_ARG, ""},
        {2, "2147483648", SCPE_ARG, ""},
        {2, "5 6", SCPE_2MARG, ""},
        {2, "-@", SCPE_INVSW, ""},
        {4, "x", SCPE_2MARG | STATUS_NO_MESSAGE, "CONTINUE command takes no arguments\n"},
        {0, "10000", SCPE_ARG, ""},
        {0, "1z", SCPE_ARG, ""},
        {1, "0 foo bar", SCPE_2MARG | STATUS_NO_MESSAGE, "Unexpected GO command argument: foo bar\n"},
        {5, "", SCPE_2FARG, ""},
        {5, "rq0 rq1", SCPE_2MARG, ""},
        {5, "xyz", SCPE_NXDEV, ""},
        {5, "rq9", SCPE_NXUN, ""},
        {5, "tt", SCPE_NOFNC, ""},
        {5, "rq0", SCPE_UNATT, ""},
        {6, "", SCPE_IERR, ""},
    };
    for (const auto& c : cases) {
        set_pc(0x10);
        EXPECT_EQ(run(c.kind, c.text), c.status) << c.kind << " " << c.text;
        EXPECT_EQ(output, c.message) << c.kind << " " << c.text;
        // The GO row begins with a valid address, which may already be in the PC when the extra
        // words are found.
        if (c.kind != 1) {
            EXPECT_EQ(pc(), 0x10u) << "nothing ran: " << c.text;
        }
    }
}

TEST_F(RunTest, StepLimits) {
    EXPECT_EQ(run(2, ""), SCPE_STEP);
    EXPECT_EQ(pc(), 1u);
    EXPECT_EQ(run(2, "2"), SCPE_STEP);
    EXPECT_EQ(pc(), 3u);
    double before = sim_elapsed_time();
    // One INCR1 moves the PC from 3 to 4, and the other 999 steps are BRSELF, which stays at 4;
    // each instruction adds one to the clock.
    EXPECT_EQ(run(2, "1000"), SCPE_STEP);
    EXPECT_EQ(pc(), 4u);
    EXPECT_EQ(sim_elapsed_time() - before, 1000);
    // -T: microseconds, scheduled through the timer library.
    before = sim_elapsed_time();
    EXPECT_EQ(run(2, "-t 500"), SCPE_STEP);
    // Scheduled before the run flag is up, the timer library keeps the
    // delay as remaining microseconds behind one instruction.
    double expected = std::max(1.0, std::floor(500 * sim_timer_inst_per_sec() / 1000000.0));
    // At 1,000,000 instructions per second, 500 microseconds are 500 instructions. The upper bound
    // allows one more, for the instruction in front of the remaining microseconds.
    EXPECT_GE(sim_elapsed_time() - before, expected);
    EXPECT_LE(sim_elapsed_time() - before, expected + 1);
    EXPECT_EQ(run(3, "4"), SCPE_STEP) << "NEXT without call detection steps";
    EXPECT_EQ(sim_is_active(&sim_step_unit), 0);
    EXPECT_EQ(sim_is_active(&sim_flush_unit), 0) << "the flush unit only runs during a run";
}

TEST_F(RunTest, RunTwiceWarnsUntilReset) {
    const char* warning =
        "Resetting all devices...  This may not have been your intention.\n"
        "The GO and CONTINUE commands do not reset devices.\n";
    EXPECT_EQ(run(0, "10"), 1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(run(0, "10"), 1);
    EXPECT_EQ(output, warning);
    EXPECT_EQ(run(0, "-q 10"), 1 | STATUS_NO_MESSAGE);
    EXPECT_EQ(output, "") << "-Q keeps it quiet";
    EXPECT_EQ(run(1, "10"), 1) << "GO does not reset";
    EXPECT_EQ(output, "");
    // An explicit reset makes the next RUN count as the first again.
    EXPECT_EQ(reset_devices_cmd(0, ""), SCPE_OK);
    EXPECT_EQ(run(0, "10"), 1);
    EXPECT_EQ(output, "");
}

TEST_F(RunTest, RunStartsTheClockAtZero) {
    EXPECT_EQ(run(2, "50"), SCPE_STEP);
    UNIT* tt = sim_lookup_dev("TT")->units;
    // Due long after the two instructions of the program, so the unit would still be waiting if
    // RUN had not emptied the queue.
    sim_activate(tt, 500);
    EXPECT_EQ(run(0, "20"), 1);  // NOP, HALT
    EXPECT_EQ(sim_elapsed_time(), 2);
    EXPECT_EQ(sim_elapsed_cycles(), 2u);
    EXPECT_EQ(sim_is_active(tt), 0) << "RUN empties the queue";
}

TEST_F(RunTest, BootResetsAndStartsTheDevice) {
    char name[] = "/tmp/zar-boot-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    UNIT* u = sim_lookup_dev("RQ")->units;
    ASSERT_EQ(sim_attach_file(u, name), SCPE_OK);
    // NOP, HALT at the address where booting starts: a PC of 0x101 and two instructions on the
    // clock show that both ran from 0x100.
    poke(0x100, {1, 0});
    EXPECT_EQ(run(5, "rq0"), 1);
    EXPECT_EQ(pc(), 0x101u);
    EXPECT_EQ(sim_elapsed_time(), 2);
    sim_detach_file(u);
    unlink(name);
}

TEST_F(RunTest, StopLine) {
    set_pc(0x10);
    const struct {
        t_stat status;
        const char* line;
    } cases[] = {
        {1, "\nHALT instruction, PC: 0010 (HALT)\n"},
        {20, "\nUnknown TESTM simulator stop code 20, PC: 0010 (HALT)\n"},
        {SCPE_STEP, "\nStep expired, PC: 0010 (HALT)\n"},
        {SCPE_STOP | STATUS_NO_MESSAGE, "\nSimulation stopped, PC: 0010 (HALT)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(stop_line(c.status), c.line) << c.status;
    poke(0x30, {0x55});
    set_pc(0x30);
    EXPECT_EQ(stop_line(2), "\nIllegal instruction, PC: 0030 (55)\n") << "no symbolic form: the value";
}

TEST_F(RunTest, StopMessageNamesTheCommandOfAnError) {
    set_pc(0x10);
    testing::internal::CaptureStdout();
    run_stop_message("boot xyz", SCPE_NXDEV);
    run_stop_message("step", SCPE_STEP);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("> boot xyz\n\nNon-existent device, PC: 0010 (HALT)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("> step"), std::string::npos) << out;
    EXPECT_NE(out.find("\nStep expired, PC: 0010 (HALT)\n"), std::string::npos) << out;
}

TEST_F(RunTest, FlushReachesAttachedFiles) {
    char name[] = "/tmp/zar-flush-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    UNIT* u = &sim_lookup_dev("RQ")->units[2];
    ASSERT_EQ(sim_attach_file(u, name), SCPE_OK);
    std::fputs("pending", u->file);
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    // The seven bytes are still in the stdio buffer of the unit's stream, so the file stays empty
    // until sim_flush_all_files passes them on.
    EXPECT_EQ(st.st_size, 0);
    sim_flush_all_files();
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_size, 7);
    sim_detach_file(u);
    unlink(name);
}

}  // namespace

namespace {

// A machine whose INCR0 counts as a call returning two bytes on: NEXT sets
// temporary breakpoints there, stops at them and clears them; other
// instructions make NEXT a one-instruction step.
t_addr next_returns[2];
// Tells NEXT whether the instruction at the PC is a call, and if so where it returns. Only INCR0
// (3) counts: at 0041 it gives 0043. The list ends with 0 and lives outside the function, as the
// caller reads it after the return.
int32_t fake_next_call(t_addr** returns) {
    t_value op = 0;
    t_addr at = sim_reg_get(machine_pc_register, 0);
    machine_device_list[0]->examine(&op, at, machine_device_list[0]->units, 0);
    if (op != 3) return 0;
    next_returns[0] = at + 2;
    next_returns[1] = 0;
    *returns = next_returns;
    return 1;
}

TEST_F(RunTest, NextStopsAfterCallsAndRepeats) {
    sim_next_call_hook = fake_next_call;
    uint32_t saved_allowed = sim_brk_allowed_types;
    // 0040: INCR1 INCR0 NOP NOP INCR0 NOP NOP BRSELF
    poke(0x40, {4, 3, 1, 1, 3, 1, 1, 2});
    set_pc(0x40);
    EXPECT_EQ(run(3, ""), SCPE_STEP) << "not a call: one instruction";
    EXPECT_EQ(pc(), 0x41u);
    EXPECT_EQ(run(3, ""), 3) << "a call: stops at the return address";
    EXPECT_EQ(pc(), 0x43u);
    EXPECT_EQ(sim_brk_lookup(0x43), nullptr) << "the temporary breakpoint is gone";
    set_pc(0x41);
    // From 0041 the call stops at 0043, the NOP there steps to 0044, and the INCR0 at 0044 counts
    // as a call returning to 0046. Status 3 is the breakpoint stop, where a plain step would give
    // SCPE_STEP.
    EXPECT_EQ(run(3, "3"), 3) << "call, step, call: the last stop is a breakpoint";
    EXPECT_EQ(pc(), 0x46u);
    EXPECT_EQ(sim_brk_present_types & BRK_TEMP_NEXT, 0u);
    // The hook and the allowed types are globals; left changed, they would alter NEXT in later
    // tests.
    sim_next_call_hook = nullptr;
    sim_brk_allowed_types = saved_allowed;
}

}  // namespace
