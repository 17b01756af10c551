// Breakpoints on the test machine: the breakpoint-list parser of BREAK,
// NOBREAK and SHOW BREAK, firing with counts and actions in the instruction
// loop, temporary types, the display, and the pending-action queue.
#include "scp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The tests take the first entry of the machine's device list as the processor.
DEVICE* cpu() { return machine_device_list[0]; }

// Stores the bytes at consecutive addresses through the device's own deposit routine, as a console
// deposit would.
void put_mem(t_addr a, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) cpu()->deposit(b, a++, cpu()->units, 0);
}

void set_pc(t_value pc) { sim_reg_put(machine_pc_register, 0, pc); }
t_value pc() { return sim_reg_get(machine_pc_register, 0); }

// Enters the instruction loop directly, without a RUN command around it. The tests expect 3 when a
// breakpoint stops it.
t_stat run() { return cpu_execute(); }

// Prints to a temporary file and reads it back as a string. The switches select the format and the
// types shown, and are cleared afterwards so that they don't reach a later command.
std::string show_all(uint32_t switches = 0) {
    std::FILE* f = std::tmpfile();
    sim_switch_word = switches;
    sim_brk_print_all(f);
    sim_switch_word = 0;
    std::string s;
    // The C library requires repositioning between writing and reading on the same stream.
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

// Clears the switch word first, so the types of a breakpoint come from the text alone, as in "-EZ
// 100".
t_stat command(int32_t kind, const char* text) {
    sim_switch_word = 0;
    return breakpoint_cmd(kind, text);
}

// Takes actions until the queue reports null, so it also empties the queue, but just that of the
// current do level.
std::vector<std::string> drain_actions() {
    std::vector<std::string> out;
    char buf[BRK_ACTION_LINE];
    while (sim_brk_getact(buf) != nullptr) out.emplace_back(buf);
    return out;
}

class Breakpoints : public ::testing::Test {
protected:
    void SetUp() override {
        // With E as the default type, specifiers without a switch, and sim_brk_add calls with type
        // 0, set E breakpoints.
        sim_brk_allowed_types = sim_brk_default_types = SWMASK('E');
        ASSERT_EQ(sim_brk_table_init(), SCPE_OK);
        sim_switch_word = 0;
    }
    void TearDown() override {
        // The table is global. Breakpoints left in it could stop instruction runs of later tests,
        // and some tests here widen the allowed types.
        sim_brk_table_init();
        sim_brk_allowed_types = sim_brk_default_types = SWMASK('E');
    }
};

TEST_F(Breakpoints, SpecifiersSetCountsAndRanges) {
    // A slash gives a start and a length, so 2000/2 covers 2000 and 2001, and the count in
    // brackets goes to both. A dash gives an inclusive range: 3000-3002 sets three breakpoints.
    EXPECT_EQ(command(BRK_SET, "2000/2[2]"), SCPE_OK);
    EXPECT_EQ(command(BRK_SET, "3000-3002,4000"), SCPE_OK);
    EXPECT_EQ(show_all(),
              "2000:\tE[2]\n2001:\tE[2]\n3000:\tE\n3001:\tE\n3002:\tE\n4000:\tE\n");
    EXPECT_EQ(sim_brk_present_types, SWMASK('E'));
    // Without a specifier the breakpoint goes to the current PC.
    set_pc(0x1234);
    EXPECT_EQ(command(BRK_SET, ""), SCPE_OK);
    ASSERT_NE(sim_brk_lookup(0x1234), nullptr);
    EXPECT_EQ(command(BRK_CLEAR, ""), SCPE_OK);
    EXPECT_EQ(sim_brk_lookup(0x1234), nullptr);
    // Each address of a range has its own entry, so the middle one can be removed without its
    // neighbours.
    EXPECT_EQ(command(BRK_CLEAR, "3001"), SCPE_OK);
    EXPECT_EQ(show_all(), "2000:\tE[2]\n2001:\tE[2]\n3000:\tE\n3002:\tE\n4000:\tE\n");
    EXPECT_EQ(command(BRK_CLEAR, "ALL"), SCPE_OK);
    EXPECT_EQ(show_all(), "");
    EXPECT_EQ(sim_brk_present_types, 0u);
}

TEST_F(Breakpoints, BadSpecifiers) {
    const struct {
        int32_t kind;
        const char* text;
        t_stat status;
        const char* message;
    } cases[] = {
        {BRK_SET, "ALL", SCPE_ARG, ""},
        {BRK_SET, "XYZ", SCPE_ARG, "Invalid address specifier: XYZ\n"},
        {BRK_SET, "200-100", SCPE_ARG, "Invalid address specifier: 200-100\n"},
        {BRK_SET, "100[X]", SCPE_ARG, "Invalid repeat count specifier: [X]\n"},
        {BRK_SET, "100[3", SCPE_ARG, "Invalid repeat count specifier: [3\n"},
        {BRK_SET, "100Q", SCPE_ARG, "Invalid address specifier: 100Q\n"},
        {BRK_SET, "100[2]X", SCPE_ARG, "Unexpected argument: X\n"},
        {BRK_SET, "100)", SCPE_ARG, "Unexpected argument: )\n"},
        {BRK_CLEAR, "100[2]", SCPE_ARG, "Unexpected argument: [2]\n"},
        {BRK_CLEAR, "100;EX R0", SCPE_ARG, "Invalid argument: EX R0\n"},
        {BRK_SET, "-W 100", SCPE_NOFNC, "Unknown breakpoint type; -W\n"},
        {BRK_SET, "-EZ 100", SCPE_NOFNC, "Unknown breakpoint type; -Z\n"},
        {BRK_SET, "-1X 100", SCPE_INVSW, ""},
    };
    // Most messages quote the text from the point where parsing stopped: for "100[2]X" the address
    // and count are accepted and X is reported. Of "-EZ" just -Z is named, because E is allowed.
    for (const auto& c : cases) {
        CaptureStdout();
        t_stat r = command(c.kind, c.text);
        std::string out = GetCapturedStdout();
        EXPECT_EQ(status_code(r), c.status) << c.text;
        EXPECT_EQ(out, c.message) << c.text;
    }
    // No row left a breakpoint behind, not even "100[2]X", whose first part is valid by itself.
    EXPECT_EQ(show_all(), "");

    sim_brk_allowed_types = 0;
    CaptureStdout();
    EXPECT_EQ(status_code(command(BRK_SET, "100")), SCPE_NOFNC);
    EXPECT_EQ(GetCapturedStdout(), "No breakpoint support in this simulator\n");
}

TEST_F(Breakpoints, Actions) {
    // The first semicolon ends the specifier. The rest is one action text, with its further
    // semicolons kept.
    EXPECT_EQ(command(BRK_SET, "100;EX R0;D R1 0"), SCPE_OK);
    EXPECT_EQ(show_all(), "100:\tE; EX R0;D R1 0\n");
    EXPECT_EQ(command(BRK_SET, "100[3]"), SCPE_OK);  // no ";": the actions stay
    EXPECT_EQ(show_all(), "100:\tE[3]; EX R0;D R1 0\n");
    EXPECT_EQ(command(BRK_SET, "100;"), SCPE_OK);  // an empty list deletes them
    EXPECT_EQ(show_all(), "100:\tE\n");
    EXPECT_EQ(command(BRK_SET, "101;  ECHO a;b"), SCPE_OK);
    // The C switch prints commands that would set the breakpoints again. The blanks before ECHO
    // were dropped when the text was stored.
    EXPECT_EQ(show_all(SWMASK('C')), "SET BREAK -E 100\nSET BREAK -E 101; ECHO a;b\n");
    std::string longest(700, 'x');
    // An action text that is too long is cut to BRK_ACTION_MAX, not refused.
    EXPECT_EQ(sim_brk_add(0, 0, 0x102, longest.c_str()), SCPE_OK);
    EXPECT_EQ(sim_brk_lookup(0x102)->action.size(), static_cast<size_t>(BRK_ACTION_MAX));
    // NEXT's temporary breakpoints never carry actions.
    sim_brk_allowed_types |= BRK_TEMP_NEXT;
    EXPECT_EQ(sim_brk_add(BRK_TEMP_NEXT, 0, 0x103, "EX R0"), SCPE_ARG);
    EXPECT_EQ(sim_brk_add(BRK_TEMP_NEXT, 0, 0x103, nullptr), SCPE_OK);
    // The default type E is added to the temporary type that was passed.
    EXPECT_EQ(sim_brk_lookup(0x103)->types, BRK_TEMP_NEXT | SWMASK('E'));
}

TEST_F(Breakpoints, DisplayOfOneAddressAndOfTypes) {
    ASSERT_EQ(sim_brk_add(0, 2, 0x1000, "EX R0"), SCPE_OK);
    std::FILE* f = std::tmpfile();
    sim_brk_print(f, 0, 0x1000);
    sim_brk_print(f, SWMASK('C'), 0x1000);
    sim_brk_print(f, 0, 0x1001);  // nothing there
    std::rewind(f);
    char line[128];
    std::string s;
    while (std::fgets(line, sizeof line, f) != nullptr) s += line;
    std::fclose(f);
    EXPECT_EQ(s, "1000:\tE[2]; EX R0\nSET BREAK -E 1000[2]; EX R0\n");

    // A machine with more types lists them, and the selection.
    sim_brk_allowed_types = SWMASK('E') | SWMASK('R') | SWMASK('W');
    // Address 1000 already has an E entry with a count and an action. The new types get an entry
    // of their own, so the address is listed twice below, and the count and action stay with E.
    ASSERT_EQ(sim_brk_add(SWMASK('W') | SWMASK('R'), 0, 0x1000, nullptr), SCPE_OK);
    ASSERT_EQ(sim_brk_add(SWMASK('W'), 0, 0x800, nullptr), SCPE_OK);
    EXPECT_EQ(show_all(),
              "Supported Breakpoint Types: -E -R -W\n"
              "800:\tW\n1000:\tE[2]; EX R0\n1000:\tR, W\n");
    // An entry is listed if one of its types is selected, and then with all its types: -W shows
    // "R, W" but leaves out the E entry at 1000.
    EXPECT_EQ(show_all(SWMASK('W')),
              "Supported Breakpoint Types: -E -R -W\nDisplaying Breakpoint Types: -W\n"
              "800:\tW\n1000:\tR, W\n");
    EXPECT_EQ(show_all(SWMASK('C')), "SET BREAK -W 800\nSET BREAK -E 1000[2]; EX R0\n"
                                     "SET BREAK -R-W 1000\n");
    // Clearing by type leaves the others.
    sim_switch_word = SWMASK('W') | SWMASK('R');
    // Both types of the second entry at 1000 are cleared, so that entry disappears. The W
    // breakpoint at 800 stays because the command names one address.
    EXPECT_EQ(sim_brk_parse_cmd(stdout, "1000", BRK_CLEAR), SCPE_OK);
    sim_switch_word = 0;
    EXPECT_EQ(show_all(SWMASK('C')), "SET BREAK -W 800\nSET BREAK -E 1000[2]; EX R0\n");
}

TEST_F(Breakpoints, FiringInTheInstructionLoop) {
    // 100: INCR0  101: NOP  102: branch to itself
    put_mem(0x100, {0x03, 0x01, 0x02});
    ASSERT_EQ(command(BRK_SET, "101"), SCPE_OK);
    ASSERT_EQ(command(BRK_SET, "102[3]"), SCPE_OK);
    set_pc(0x100);
    // Runs to the next stop and returns the simulated time used. Each instruction here takes one
    // unit, so the result is the number of instructions executed.
    auto executed = [] {
        double before = sim_elapsed_time();
        EXPECT_EQ(run(), 3);
        return sim_elapsed_time() - before;
    };
    // The instruction at 100 executes, and the breakpoint at 101 stops the loop before the NOP
    // does.
    EXPECT_EQ(executed(), 1.0);
    EXPECT_EQ(pc(), 0x101u);
    EXPECT_EQ(sim_brk_last_addr, 0x101u);
    EXPECT_EQ(sim_brk_last_types, SWMASK('E'));
    // Continuing at the same time and place passes the breakpoint once; the
    // one at 102 fires on its third arrival.
    EXPECT_EQ(executed(), 3.0);
    // The three instructions are the NOP at 101 and the branch at 102 twice. The arrivals at 102
    // before each branch use up two of the three counts, and the next one stops.
    EXPECT_EQ(pc(), 0x102u);
    // Once its count is used up it fires on every arrival.
    EXPECT_EQ(executed(), 1.0);
    EXPECT_EQ(pc(), 0x102u);
    // Writing the PC resets the time stamps: a breakpoint at the new PC
    // fires before anything executes.
    set_pc(0x101);
    // Zero time shows that the stop came before the NOP at 101, although the run started right on
    // the breakpoint.
    EXPECT_EQ(executed(), 0.0);
    EXPECT_EQ(pc(), 0x101u);
}

TEST_F(Breakpoints, CountsFireOnTheNthArrival) {
    put_mem(0x200, {0x02});  // branch to itself: one arrival per instruction
    ASSERT_EQ(command(BRK_SET, "200[5]"), SCPE_OK);
    // Starting at 200 is itself the first arrival, so five arrivals take four branches.
    set_pc(0x200);
    double before = sim_elapsed_time();
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(sim_elapsed_time() - before, 4.0);  // four executions, stopped at the fifth
}

TEST_F(Breakpoints, ActionsArePendingAfterTheStop) {
    put_mem(0x300, {0x01, 0x01});
    // The blanks around "D R1 0" are trimmed, and the blank rest after the last semicolon adds no
    // action.
    ASSERT_EQ(command(BRK_SET, "301;EX R0; D R1 0 ;  "), SCPE_OK);
    set_pc(0x300);
    // Drops actions left by earlier tests, since the check below compares the whole queue.
    sim_brk_clract();
    EXPECT_EQ(run(), 3);
    // The stop just queues the actions. Whoever called the loop has to fetch them.
    EXPECT_EQ(drain_actions(), (std::vector<std::string>{"EX R0", "D R1 0"}));
}

TEST_F(Breakpoints, TemporaryUntilDisappearsWhenItFires) {
    put_mem(0x400, {0x01, 0x01, 0x01});
    sim_brk_allowed_types |= BRK_TEMP_UNTIL;
    sim_switch_word = BRK_TEMP_UNTIL | SWMASK('E');
    ASSERT_EQ(sim_brk_parse_cmd(nullptr, "402", BRK_SET), SCPE_OK);
    sim_switch_word = 0;
    // The temporary UNTIL bit isn't recorded among the present types, unlike the NEXT bit in the
    // next test.
    EXPECT_EQ(sim_brk_present_types, SWMASK('E'));
    set_pc(0x400);
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(pc(), 0x402u);
    EXPECT_EQ(sim_brk_lookup(0x402), nullptr);
    // The fired breakpoint was the last of type E, so removing it also clears E from the present
    // types.
    EXPECT_EQ(sim_brk_present_types, 0u);
}

TEST_F(Breakpoints, NextTypeIsTestedOnlyWhilePresent) {
    put_mem(0x500, {0x01, 0x01});
    sim_brk_allowed_types |= BRK_TEMP_NEXT;
    ASSERT_EQ(sim_brk_add(BRK_TEMP_NEXT, 0, 0x501, nullptr), SCPE_OK);
    EXPECT_NE(sim_brk_present_types & BRK_TEMP_NEXT, 0u);
    set_pc(0x500);
    EXPECT_EQ(run(), 3);
    // The entry holds NEXT together with the default E, and the stop reports both.
    EXPECT_EQ(sim_brk_last_types, BRK_TEMP_NEXT | SWMASK('E'));
    // Clearing the temporary type clears them, not the plain breakpoints.
    ASSERT_EQ(sim_brk_add(0, 0, 0x500, nullptr), SCPE_OK);
    // A plain breakpoint at the address that already has the temporary one. It has to survive the
    // removal below.
    ASSERT_EQ(sim_brk_add(0, 0, 0x501, nullptr), SCPE_OK);
    ASSERT_EQ(sim_brk_remove_all(BRK_TEMP_NEXT), SCPE_OK);
    EXPECT_EQ(show_all(), "500:\tE\n501:\tE\n");
    EXPECT_EQ(sim_brk_present_types, SWMASK('E'));
}

TEST_F(Breakpoints, ManyAddresses) {
    // Enough to grow the table past its first allocation, inserted out of order.
    std::set<t_addr> set;
    for (t_addr a = 0; a < 5000; ++a) {
        // 5003 is prime and doesn't divide 7919, so the 5000 addresses are distinct and jump
        // about: 0, 2916, 829 and so on. Of 0 to 5002, just 1258, 2087 and 4174 are left out.
        t_addr where = (a * 7919) % 5003;
        ASSERT_EQ(sim_brk_add(0, 0, where, nullptr), SCPE_OK);
        set.insert(where);
    }
    std::string all = show_all();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5000);
    EXPECT_EQ(all.substr(0, 10), "0:\tE\n1:\tE\n");  // ascending
    // Removes the even addresses, among them 1258 and 4174, which have no breakpoint, so the
    // result isn't checked.
    for (t_addr a = 0; a < 5003; a += 2) sim_brk_remove(0, a);
    for (t_addr a = 0; a < 5003; ++a) {
        bool expected = set.count(a) != 0 && a % 2 == 1;
        EXPECT_EQ(sim_brk_check(a) != 0, expected) << a;
    }
}

TEST(PendingActions, QueueOfTheCurrentLevel) {
    sim_brk_clract();
    // Semicolons split the list outside quotes of either kind. In the last action the backslash
    // keeps the inner quote from ending the string, so the semicolon after it belongs to the
    // action.
    sim_brk_setact("ECHO 1; ECHO \"a;b\" ;ECHO 'c\\';d' ;  ");
    char buf[BRK_ACTION_LINE];
    ASSERT_NE(sim_brk_getact(buf), nullptr);
    EXPECT_STREQ(buf, "ECHO 1");
    // A new list goes in front of what is still pending.
    sim_brk_setact("SHOW TIME");
    EXPECT_EQ(drain_actions(),
              (std::vector<std::string>{"SHOW TIME", "ECHO \"a;b\"", "ECHO 'c\\';d'"}));
    EXPECT_EQ(sim_brk_getact(buf), nullptr);
    // NULL clears; every level has its own queue.
    sim_brk_setact("ECHO x");
    sim_brk_setact(nullptr);
    EXPECT_EQ(sim_brk_getact(buf), nullptr);
    sim_brk_setact("ECHO level0");
    // The do level selects the queue. Level 1 starts empty while the action queued at level 0
    // waits.
    ++sim_do_level;
    EXPECT_EQ(sim_brk_getact(buf), nullptr);
    sim_brk_setact("ECHO level1");
    EXPECT_EQ(drain_actions(), (std::vector<std::string>{"ECHO level1"}));
    // Besides reaching the first queue again, this restores the global level for later tests.
    --sim_do_level;
    EXPECT_EQ(drain_actions(), (std::vector<std::string>{"ECHO level0"}));
}

}  // namespace

namespace {

TEST(PendingActions, TracedUnderTheActionFlag) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    sim_debug_stream = f;
    std::string all;
    for (DEVICE* d : {&sim_scp_dev, sim_default_device}) {
        // The mask is saved and put back in each round, so the second round is traced through the
        // default device alone.
        uint32_t saved = d->debug_mask;
        d->debug_mask |= SIM_DBG_ACTION;
        sim_brk_clract();
        sim_brk_setact("ECHO a;ECHO b");
        sim_brk_setact("ECHO c");
        char buf[BRK_ACTION_LINE];
        // Takes "ECHO c", which was pushed in front, so the clear that follows still finds "ECHO
        // a;ECHO b" to report.
        sim_brk_getact(buf);
        sim_brk_clract();
        d->debug_mask = saved;
        sim_debug_write("", 0, 1);
    }
    // The stream has to be unset before the file is closed, or later debug output would go to a
    // closed file.
    sim_debug_stream = nullptr;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) all += static_cast<char>(c);
    std::fclose(f);
    for (const char* line : {"SCP-PROCESS ACTION: sim_brk_setact(0) - Set to: 'ECHO a;ECHO b'",
                             "sim_brk_setact(0) - Pushed: 'ECHO c' ahead of: 'ECHO a;ECHO b'",
                             "sim_brk_getact(0) - Returning: 'ECHO c'",
                             "sim_brk_clract(0) - Clearing: 'ECHO a;ECHO b'"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
    // The second round went through the default device.
    size_t cpu = all.find("> CPU ");
    // Without this check, npos would be used as the start of the search below.
    ASSERT_NE(cpu, std::string::npos) << all;
    // Searching from the first CPU line keeps the identical text of the first round from
    // satisfying the check.
    EXPECT_NE(all.find("Set to: 'ECHO a;ECHO b'", cpu), std::string::npos) << all;
}

}  // namespace
