// Command files driven directly: nesting limit, flags restored at the end of
// a file, RETURN statuses, ON conditions and the SET rows of this component.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The command layer keeps its state in globals, so whatever one test changes would reach the next.
// The fixture puts the flags back after each test, but it clears only level 0 of sim_do_levels and
// does not touch sim_do_level. A test that moves to a deeper level has to undo that itself.
class CmdFileTest : public ::testing::Test {
protected:
    // The path is remembered so that TearDown can delete the file.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = testing::TempDir() + name;
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before a DO command opens it.
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const std::string& f : files_) std::remove(f.c_str());
        for (auto& a : sim_do_levels[0].on_actions) a.reset();
        sim_do_levels[0].trap_on = 0;
        sim_verify_flag = 0;
        sim_quiet_flag = 0;
        // This is the one flag whose resting value is 1; FlagSettings leaves it at 0.
        sim_show_message_flag = 1;
        sim_on_inherit_flag = 0;
        sim_switch_word = 0;
    }
    // Runs DO with the text, capturing what it prints.
    t_stat run_do(const std::string& text, std::string* out = nullptr) {
        // Switches left by an earlier case are dropped, so only those written in the text count.
        sim_switch_word = 0;
        testing::internal::CaptureStdout();
        t_stat r = do_cmd(1, text.c_str());
        std::string printed = testing::internal::GetCapturedStdout();
        if (out != nullptr) *out = printed;
        return r;
    }
    std::vector<std::string> files_;
};

// A file that ran gives its status with STATUS_NO_MESSAGE added, while a command that fails before
// running anything gives the bare status. Switches are not a file name, so "-V" alone fails with
// SCPE_2FARG just as the empty text does.
TEST_F(CmdFileTest, ResultsAreMarkedUnlessEarlyFailures) {
    std::string ok = write("cf_ok.do", "ECHO hi\n");
    std::string bad = write("cf_bad.do", "BOGUS\n");
    const struct {
        std::string text;
        t_stat result;
    } cases[] = {
        {ok, SCPE_OK | STATUS_NO_MESSAGE},
        {bad, SCPE_OK | STATUS_NO_MESSAGE},  // the end of the file is success
        {"", SCPE_2FARG},
        {"-V", SCPE_2FARG},
        {"-% " + ok, SCPE_INVSW},
        {testing::TempDir() + "cf_missing_file", SCPE_OPENERR},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(run_do(t.text), t.result) << t.text;
        // Every path out of DO, early failures included, must leave the level where it was, or
        // later commands would act on the wrong entry of sim_do_levels.
        EXPECT_EQ(sim_do_level, 0) << t.text;
    }
}

TEST_F(CmdFileTest, ReturnStatuses) {
    // BOGUS sets the last status to SCPE_UNK, which is what a RETURN without arguments hands back.
    // The words after the file name replace %1 and %2, so in "-Q ARG" the switch goes to RETURN
    // and not to DO.
    std::string f = write("cf_ret.do", "BOGUS\nRETURN %1 %2\n");
    const struct {
        std::string args;
        t_stat result;
        t_stat last;
    } cases[] = {
        {"", SCPE_UNK | STATUS_NO_MESSAGE, SCPE_UNK},
        {"ARG", SCPE_ARG, SCPE_ARG},
        {"SCPE_NXM", SCPE_NXM, SCPE_NXM},
        {"-Q ARG", SCPE_ARG | STATUS_NO_MESSAGE, SCPE_ARG},
        {"0", SCPE_OK, SCPE_OK},
        {"OK", SCPE_OK, SCPE_OK},
        {"0x4A", SCPE_UNK, SCPE_UNK},
        {"200", 200, 200},
        {"nonsense", SCPE_ARG, SCPE_ARG},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(run_do(f + " " + t.args), t.result) << t.args;
        // The remembered status never carries the message bit: "-Q ARG" returns SCPE_ARG with
        // STATUS_NO_MESSAGE but leaves plain SCPE_ARG here.
        EXPECT_EQ(sim_last_status, t.last) << t.args;
    }
}

TEST_F(CmdFileTest, NestingLimit) {
    // The file runs itself, so the text must spell the same path that write() builds from its name
    // argument.
    std::string f = write("cf_self.do", "DO " + testing::TempDir() + "cf_self.do\n");
    std::string out;
    // The innermost DO fails, yet the outermost still ends in success, because reaching the end of
    // a file counts as success.
    EXPECT_EQ(run_do(f, &out), SCPE_OK | STATUS_NO_MESSAGE);
    EXPECT_EQ(sim_do_level, 0);
    // However many levels were entered, the output holds one echoed command, marked with level 1,
    // and the message once.
    EXPECT_EQ(out, f + "-1> DO " + f + "\nNested DO command limit exceeded\n");
    // At the deepest level DO and CALL fail at once.
    sim_do_level = SIM_DO_MAX_LEVEL;
    EXPECT_EQ(do_cmd_label(1, f.c_str(), nullptr), SCPE_NEST);
    EXPECT_EQ(do_cmd_label(0, f.c_str(), "X"), SCPE_NEST);
    // With flag -1 a file that can't be opened is reported as such even at the limit, not as a
    // nesting error.
    EXPECT_EQ(do_cmd_label(-1, (testing::TempDir() + "cf_none").c_str(), nullptr), SCPE_OPENERR);
    // TearDown does not reset the level, so it has to go back to 0 here.
    sim_do_level = 0;
}

TEST_F(CmdFileTest, FlagsComeBackAfterTheFile) {
    std::string f = write("cf_flags.do", "ECHO x\n");
    // The flags start at 0 so that a setting that outlived the file would show as 1.
    sim_verify_flag = 0;
    sim_quiet_flag = 0;
    sim_on_inherit_flag = 0;
    std::string out;
    // All three switches apply while the file runs: -V echoes each command after a prompt made of
    // the file's path and level, and -Q does not suppress that echo or the output of ECHO.
    EXPECT_EQ(run_do("-V -Q -O " + f, &out), SCPE_OK | STATUS_NO_MESSAGE);
    EXPECT_EQ(out, f + "-1> ECHO x\nx\n");
    EXPECT_EQ(sim_verify_flag, 0);
    EXPECT_EQ(sim_quiet_flag, 0);
    EXPECT_EQ(sim_on_inherit_flag, 0);

    // A start-up file (flag below 0) leaves its settings in force.
    sim_switch_word = SWMASK('V') | SWMASK('Q');
    testing::internal::CaptureStdout();
    EXPECT_EQ(do_cmd_label(-1, f.c_str(), nullptr), SCPE_OK | STATUS_NO_MESSAGE);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sim_verify_flag, 1);
    EXPECT_EQ(sim_quiet_flag, 1);
}

// Slot 0 holds the ERROR action, a status uses its own number as slot, and Ctrl-C has a slot of
// its own. Numbers run from 1 to 111: 0x6F is 6 * 16 + 15 = 111 and is accepted, while 0 and 112
// are refused. ERROR must be written in full, though Ctrl-C also answers to C and SIG.
TEST_F(CmdFileTest, OnConditions) {
    const struct {
        const char* text;
        t_stat result;
        int32_t slot;  // -1: none
    } cases[] = {
        {"ERROR RETURN", SCPE_OK, 0},
        {"error RETURN", SCPE_OK, 0},
        {"ARG ECHO x", SCPE_OK, SCPE_ARG},
        {"SCPE_AFAIL PROCEED", SCPE_OK, SCPE_AFAIL},
        {"1 ECHO halt", SCPE_OK, 1},
        {"0x6F ECHO last", SCPE_OK, 111},
        {"CONTROL_C ECHO c", SCPE_OK, SIM_ON_CONTROL_C},
        {"C ECHO c", SCPE_OK, SIM_ON_CONTROL_C},
        {"SIG ECHO c", SCPE_OK, SIM_ON_CONTROL_C},
        {"OK ECHO", SCPE_ARG, -1},
        {"0 ECHO", SCPE_ARG, -1},
        {"112 ECHO", SCPE_ARG, -1},
        {"ERR ECHO", SCPE_ARG, -1},
        {"CONTROL_CC ECHO", SCPE_ARG, -1},
        {"", SCPE_ARG, -1},
    };
    for (const auto& t : cases) {
        // Each row starts with empty slots, so an action found afterwards was stored by that row.
        for (auto& a : sim_do_levels[0].on_actions) a.reset();
        testing::internal::CaptureStdout();
        EXPECT_EQ(on_cmd(0, t.text), t.result) << t.text;
        std::string out = testing::internal::GetCapturedStdout();
        for (int32_t i = 0; i < SIM_ON_SLOTS; ++i) {
            // All slots are checked, so an action stored in a wrong place fails too. A slot of -1
            // equals no index and thus demands that every slot is empty.
            EXPECT_EQ(sim_do_levels[0].on_actions[i].has_value(), i == t.slot) << t.text << " slot " << i;
        }
        if (t.result == SCPE_ARG && *t.text != '\0') {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // beginning of the output. The empty condition is left out and only its status is
            // checked.
            EXPECT_EQ(out.rfind("Invalid argument: ", 0), 0u) << t.text;
        }
    }
    // The action text is kept; a condition alone clears it.
    EXPECT_EQ(on_cmd(0, "ERROR ECHO a; ECHO b"), SCPE_OK);
    EXPECT_EQ(*sim_do_levels[0].on_actions[0], "ECHO a; ECHO b");
    EXPECT_EQ(on_cmd(0, "ERROR"), SCPE_OK);
    EXPECT_FALSE(sim_do_levels[0].on_actions[0].has_value());
}

// INHERIT and NOINHERIT change the inherit flag and leave trapping alone. A refused argument
// changes neither.
TEST_F(CmdFileTest, SetOnAndNoon) {
    const struct {
        int32_t arg;
        const char* text;
        t_stat result;
        int32_t trap;
        int32_t inherit;
    } cases[] = {
        {1, "", SCPE_OK, 1, 0},
        {0, "", SCPE_OK, 0, 0},
        {1, "INHERIT", SCPE_OK, 0, 1},
        {1, "INH", SCPE_OK, 0, 1},
        {1, "NOINHERIT", SCPE_OK, 0, 0},
        {1, "NOI", SCPE_OK, 0, 0},
        {1, "INHERIT more", SCPE_2MARG, 0, 0},
        {1, "BOGUS", SCPE_2MARG, 0, 0},
        {0, "INHERIT", SCPE_2MARG, 0, 0},
    };
    for (const auto& t : cases) {
        // Both values are cleared for each row, so the last two columns show the effect of that
        // row alone.
        sim_do_levels[0].trap_on = 0;
        sim_on_inherit_flag = 0;
        EXPECT_EQ(set_on_cmd(t.arg, t.text), t.result) << t.text;
        EXPECT_EQ(sim_do_levels[0].trap_on, t.trap) << t.text;
        EXPECT_EQ(sim_on_inherit_flag, t.inherit) << t.text;
    }
    // At the prompt SET ON adds no default actions; in a file it does.
    EXPECT_FALSE(sim_do_levels[0].on_actions[SIM_ON_ERROR].has_value());
    // Setting the level by hand stands in for running inside a nested file.
    sim_do_level = 3;
    sim_do_levels[3].on_actions[SCPE_AFAIL] = "PROCEED";
    EXPECT_EQ(set_on_cmd(0, ""), SCPE_OK);
    // The empty ERROR slot is filled with RETURN even though the argument is 0, while the AFAIL
    // action that was already there is kept.
    EXPECT_EQ(*sim_do_levels[3].on_actions[SIM_ON_ERROR], "RETURN");
    EXPECT_EQ(*sim_do_levels[3].on_actions[SCPE_AFAIL], "PROCEED");
    // TearDown clears level 0 only, so the slots of level 3 are emptied here.
    for (auto& a : sim_do_levels[3].on_actions) a.reset();
    sim_do_level = 0;
}

TEST_F(CmdFileTest, FlagSettings) {
    const struct {
        t_stat (*action)(int32_t, const char*);
        int32_t* flag;
    } cases[] = {
        {set_verify_cmd, &sim_verify_flag},
        {set_message_cmd, &sim_show_message_flag},
        {set_quiet_cmd, &sim_quiet_flag},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(t.action(1, ""), SCPE_OK);
        EXPECT_EQ(*t.flag, 1);
        // Blanks alone count as no argument.
        EXPECT_EQ(t.action(0, "  "), SCPE_OK);
        EXPECT_EQ(*t.flag, 0);
        EXPECT_EQ(t.action(1, "extra"), SCPE_2MARG);
        // The flag was 0 and the refused call asked for 1, so a 0 here shows that the argument is
        // checked before the flag is written.
        EXPECT_EQ(*t.flag, 0);
    }
    EXPECT_EQ(proceed_cmd(0, ""), SCPE_OK);
    EXPECT_EQ(proceed_cmd(0, "x"), SCPE_2MARG);
}

TEST_F(CmdFileTest, PromptLevelRefusesFileCommands) {
    // The three commands are refused because no command file is being read, so the test makes
    // sense only while this pointer is null.
    ASSERT_EQ(sim_goto_file, nullptr);
    EXPECT_EQ(goto_cmd(1, "X"), SCPE_UNK);
    EXPECT_EQ(call_cmd(0, "X"), SCPE_UNK);
    EXPECT_EQ(return_shift_cmd(0, ""), SCPE_UNK);
}

TEST_F(CmdFileTest, CallFromAPathWithBlanks) {
    std::string dir = testing::TempDir() + "cf dir with blanks/";
    std::string mk = "mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(mk.c_str()), 0);
    // This file is not entered in files_. It must be removed before the directory, since rmdir
    // refuses one that is not empty.
    std::string f = dir + "called.do";
    // CALL takes the label first and passes the rest on, so %1 is "two" and %2 is "words". The
    // RETURN keeps the main part from running on into :sub and printing the line a second time.
    std::ofstream(f) << "CALL sub two words\nRETURN\n:sub\nECHO in sub %1 %2\n";
    std::string out;
    // The quotes keep the path together as one argument. CALL then has to find the same file again
    // from that path, blanks included.
    EXPECT_EQ(run_do("\"" + f + "\"", &out), SCPE_OK | STATUS_NO_MESSAGE);
    EXPECT_EQ(out, "in sub two words\n");
    std::remove(f.c_str());
    std::string rm = "rmdir '" + dir + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
