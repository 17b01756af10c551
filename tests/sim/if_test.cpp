// IF, ELSE and ASSERT driven directly: the condition forms, operand
// comparison, error statuses, and the IF state across command-file lines.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Fixture that gives each test the same simulated CPU state and a clean IF/ELSE state. The case
// tables below depend on the values set here, so changing one means checking the expected results
// as well.
class IfTest : public ::testing::Test {
protected:
    void SetUp() override {
        cpu = sim_lookup_dev("CPU");
        ASSERT_NE(cpu, nullptr);
        // Conditions such as R0==5 name no device, so they depend on the CPU being the default
        // one.
        sim_default_device = cpu;
        put("R0", 5);
        // With 0x10 here, R1&0xF0==0x10 holds after masking, and CPU.R1 > R0 compares 16 with 5.
        put("R1", 0x10);
        // Earlier tests may leave the array and low memory set.
        put("ARR", 0, 2);
        // The case 0==0 takes its left 0 as a memory address, so it is true only while that cell
        // holds zero.
        for (t_addr a = 0; a < 4; ++a) ASSERT_EQ(cpu->deposit(0, a, cpu->units, 0), SCPE_OK);
        sim_brk_clract();
        // IF and ELSE are refused while this flag is set, so a value left at true would fail
        // nearly every case.
        sim_do_current().from_action = false;
        sim_show_message_flag = 1;
        sim_switch_word = 0;
    }
    // GoogleTest calls this even when a fatal assertion ends the test early, so the files listed
    // so far are still removed.
    void TearDown() override {
        sim_brk_clract();
        for (const std::string& f : files) std::remove(f.c_str());
        sim_switch_word = 0;
    }
    // The value comes before the index: put("ARR", 0, 2) stores 0 in ARR[2]. The ASSERT needs a
    // void function and leaves only this one, so after an unknown name the test is marked failed
    // but the caller carries on.
    void put(const char* name, t_value v, uint32_t index = 0) {
        const char* end = nullptr;
        REGISTER* r = sim_lookup_reg(name, &end, cpu);
        ASSERT_NE(r, nullptr) << name;
        sim_reg_put(r, index, v);
    }
    std::string file(const std::string& name, const std::string& bytes) {
        std::string path = testing::TempDir() + name;
        // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
        // and the file is closed before the path is handed out. Binary mode keeps bytes such as
        // 0x00 and 0xFF exact, and an existing file of that name is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
        // A name written twice is listed twice; the second removal just fails, and its result is
        // ignored.
        files.push_back(path);
        return path;
    }
    // Runs IF with the text; returns the status and the queued actions.
    t_stat run_if(const std::string& text, std::string* actions, std::string* printed = nullptr) {
        // Start with an empty queue, so that what is drained below was put there by this IF alone.
        sim_brk_clract();
        testing::internal::CaptureStdout();
        // A buffer of its own, never expanded, so no earlier expansion's map
        // back to the typed text can claim it (as a reused heap block could).
        static char line[2560];
        std::snprintf(line, sizeof(line), "%s", text.c_str());
        t_stat r = if_cmd(IF_CMD_IF, line);
        std::string out = testing::internal::GetCapturedStdout();
        if (printed != nullptr) *printed = out;
        char buf[BRK_ACTION_LINE];
        actions->clear();
        // The queue hands out one action per call and null when it is empty. The actions are only
        // collected, never run: "ECHO one; ECHO two" comes back as "ECHO one|ECHO two", and a
        // false condition gives an empty string.
        while (char* a = sim_brk_getact(buf)) {
            if (!actions->empty()) *actions += "|";
            *actions += a;
        }
        return r;
    }
    DEVICE* cpu = nullptr;
    std::vector<std::string> files;
};

TEST_F(IfTest, ConditionsQueueActionsWhenTrue) {
    std::string a = file("if_a.bin", "abc");
    std::string b = file("if_b.bin", "abd");
    std::string prefix = file("if_prefix.bin", "ab");
    // Paired with the next file to show that the first differing byte decides: 01 is below 02
    // although FF is above 00. Read as little-endian words, the order would be reversed, 0xFF01
    // against 0x0002.
    std::string low = file("if_low.bin", std::string("\x01\xff", 2));
    // The explicit length keeps the trailing zero byte, which would otherwise end the string after
    // one character.
    std::string high = file("if_high.bin", std::string("\x02\x00", 2));
    std::string blank_dir = testing::TempDir() + "if dir";
    // The single quotes keep the blank inside one argument, and -p lets the command succeed when
    // the directory is already there.
    std::string mkdir = "mkdir -p '" + blank_dir + "'";
    ASSERT_EQ(std::system(mkdir.c_str()), 0);
    std::string blank = file("if dir/with blank.txt", "x");
    setenv("ZAR_IF_WORD", "hello", 1);
    // Each text is a condition followed by " ECHO " and the action; the loop splits on exactly
    // that, so a new row must contain it.
    const struct {
        std::string text;
        bool taken;
    } cases[] = {
        {"R0==5 ECHO yes", true},
        {"R0=5 ECHO yes", true},
        {"R0 ==5 ECHO yes", true},
        {"R0>4 ECHO yes", true},
        {"R0<5 ECHO yes", false},
        {"R1&0xF0==0x10 ECHO yes", true},
        {"NOT R0==5 ECHO yes", false},
        {"ARR[2]==0 ECHO yes", true},
        {"0==0 ECHO yes", true},
        {"\"+1\" EQU \"1\" ECHO yes", true},
        {"\"0x10\" == \"16\" ECHO yes", true},
        {"\"010\" == \"8\" ECHO yes", true},
        {"\"abc\" < \"abd\" ECHO yes", true},
        {"\"abc\" GTR \"abd\" ECHO yes", false},
        {"\"abc\" == \"ABC\" ECHO yes", false},
        {"-I \"ABC\" == \"abc\" ECHO yes", true},
        {"\"1\" <= \"2\" ECHO yes", true},
        {"\"2\" >= \"2\" ECHO yes", true},
        {"\"2\" LEQ \"1\" ECHO yes", false},
        {"\"a\" != \"b\" ECHO yes", true},
        {"\"a\" NEQ \"a\" ECHO yes", false},
        {"\"ab\" < \"abc\" ECHO yes", true},
        {"\"hello\"==\"hello\" ECHO yes", true},
        {"ZAR_IF_WORD == \"hello\" ECHO yes", true},
        {"-I ZAR_IF_WORD == \"HELLO\" ECHO yes", true},
        {"\"5\" == 5 ECHO yes", true},
        {"-F \"" + a + "\" == \"" + a + "\" ECHO yes", true},
        {"-F \"" + a + "\" < \"" + b + "\" ECHO yes", true},
        {"-F \"" + b + "\" > \"" + a + "\" ECHO yes", true},
        {"-F \"" + prefix + "\" < \"" + a + "\" ECHO yes", true},
        {"-F \"" + low + "\" < \"" + high + "\" ECHO yes", true},
        {"-F \"/no/such/1\" == \"/no/such/2\" ECHO yes", true},
        {"-F \"" + a + "\" > \"/no/such\" ECHO yes", true},
        {"EXIST \"" + a + "\" ECHO yes", true},
        {"EXIST " + a + " ECHO yes", true},
        {"EXIST \"" + blank + "\" ECHO yes", true},
        {"NOT EXIST \"/no/such/file\" ECHO yes", true},
        {"( R0 + 1 == 6 ) ECHO yes", true},
        // Quoted operands expand inside the evaluator, from the line as typed.
        {"( \"%ZAR_IF_WORD%\" == \"hello\" ) ECHO yes", true},
        {"( ZAR_IF_WORD == \"hello\" ) ECHO yes", false},
        {"( CPU.R1 > R0 ) ECHO yes", true},
        {"NOT ( 0 ) ECHO yes", true},
        {"R0==5 ECHO one; ECHO two", true},
    };
    for (const auto& c : cases) {
        std::string actions;
        // A false condition is no error: the status is still SCPE_OK and only the queue stays
        // empty.
        EXPECT_EQ(run_if(c.text, &actions), SCPE_OK) << c.text;
        // In "R0==5 ECHO yes" the blank is found at index 5, so the expected action starts at
        // index 6 and is "ECHO yes".
        size_t cut = c.text.find(" ECHO ");
        std::string want = c.taken ? c.text.substr(cut + 1) : "";
        // Written for the single row with two actions; another row with a semicolon would need its
        // own expected text.
        if (c.taken && want.find(';') != std::string::npos) want = "ECHO one|ECHO two";
        EXPECT_EQ(actions, want) << c.text;
    }
    unsetenv("ZAR_IF_WORD");
    // The file has to go before its directory, which can be removed only when empty. TearDown
    // would be too late for that.
    std::remove(blank.c_str());
    std::remove(blank_dir.c_str());
}

TEST_F(IfTest, BadConditionsGiveTheirStatus) {
    const struct {
        int32_t flag;
        const char* text;
        t_stat status;
        // Exact text printed during the call itself, not the wording of the status. ASSERT R0==4
        // prints nothing here, while in a command file the same failure shows "Assertion failed".
        const char* message;
    } cases[] = {
        {IF_CMD_IF, "", SCPE_2FARG, ""},
        {IF_CMD_IF, "-%", SCPE_INVSW, ""},
        {IF_CMD_IF, "R0", SCPE_2FARG, ""},
        {IF_CMD_IF, "R0==5", SCPE_2FARG, ""},
        {IF_CMD_ASSERT, "R0==5 ECHO x", SCPE_2MARG, ""},
        {IF_CMD_IF, "R0==ZZ ECHO x", SCPE_MISVAL, ""},
        {IF_CMD_IF, "R0[1]==1 ECHO x", SCPE_ARG, ""},
        {IF_CMD_IF, "ARR[3==1 ECHO x", SCPE_ARG, ""},
        {IF_CMD_IF, "ARR[]==1 ECHO x", SCPE_ARG, ""},
        {IF_CMD_IF, "ARR[16]==1 ECHO x", SCPE_SUB, ""},
        {IF_CMD_IF, "QQ==1 ECHO x", SCPE_NXREG, ""},
        {IF_CMD_IF, "FFFFF==1 ECHO x", SCPE_NXM, ""},
        {IF_CMD_IF, "\"a\" EQUX \"b\" ECHO x", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid operator: EQUX\n"},
        {IF_CMD_IF, "\"a\" ?? \"b\" ECHO x", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid operator: ??\n"},
        {IF_CMD_IF, "\"a\" ==", SCPE_2FARG, ""},
        {IF_CMD_IF, "\"a\" == \"a\"", SCPE_2FARG, ""},
        {IF_CMD_ASSERT, "\"a\" == \"a\" ECHO x", SCPE_2MARG, ""},
        {IF_CMD_IF, "EXIST", SCPE_2FARG, ""},
        {IF_CMD_IF, "( 1 == 1 )", SCPE_2FARG, ""},
        {IF_CMD_ASSERT, "R0==4", SCPE_AFAIL, ""},
        {IF_CMD_ASSERT, "R0==5", SCPE_OK, ""},
        {IF_CMD_ASSERT, "( 1 == 1 ) anything after is ignored", SCPE_OK, ""},
        // A failing expression is false, after its own message.
        {IF_CMD_ASSERT, "( 5 = 3 )", SCPE_AFAIL, "Invalid Expression Element:\n( 5 = 3 )\n    ^\n"},
        {IF_CMD_ASSERT, "( 1 + 2", SCPE_AFAIL, "Invalid Parenthesis nesting\nInvalid Expression Element:\n( 1 + 2\n       ^\n"},
        {IF_CMD_ELSE, "", SCPE_2FARG, ""},
    };
    for (const auto& c : cases) {
        // Each row starts with no IF before it. The bare ELSE row therefore shows that missing
        // arguments are reported ahead of a misplaced ELSE.
        sim_do_current().if_prev_line = false;
        testing::internal::CaptureStdout();
        t_stat r = if_cmd(c.flag, c.text);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.status) << c.text;
        EXPECT_EQ(out, c.message) << c.text;
        sim_brk_clract();
    }
}

TEST_F(IfTest, CompareOperands) {
    std::string a = file("cmp_a.bin", "abc");
    std::string b = file("cmp_b.bin", "abd");
    const struct {
        bool files;
        // The operands keep their quotes, which matter when lengths differ: for "ab" and "abc" the
        // closing quote (0x22) meets c (0x63) and gives -1, while in "12a" against "12" the a
        // (0x61) meets the quote and gives 1.
        std::string op1, op2;
        // Compared for equality, so the function must return exactly -1, 0 or 1, not just a value
        // of the right sign.
        int32_t result;
    } cases[] = {
        {false, "\"+1\"", "\"1\"", 0},
        {false, "\" -2\"", "\"1\"", -1},
        {false, "\"0x1F\"", "\"31\"", 0},
        {false, "\"abc\"", "\"abd\"", -1},
        {false, "\"abd\"", "\"abc\"", 1},
        {false, "\"\xe9\"", "\"a\"", 1},   // bytes compare unsigned
        {false, "\"ab\"", "\"abc\"", -1},   // unequal lengths: closing quote takes part
        {false, "'abc'", "\"abc\"", 0},      // equal lengths: inner text only
        {false, "\"12a\"", "\"12\"", 1},
        {true, "\"" + a + "\"", "\"" + b + "\"", -1},
        {true, "\"" + b + "\"", "\"" + a + "\"", 1},
        {true, "\"" + a + "\"", "\"" + a + "\"", 0},
        {true, "\"" + a + "\"", "\"/no/such\"", 1},
        {true, "\"/no/such\"", "\"" + a + "\"", -1},
        {true, "\"/no/such\"", "\"/no/such/either\"", 0},
    };
    for (const auto& c : cases) {
        // Selects file contents or text, as -F does in a command, and is set for each row so that
        // no mode carries over. In file mode a missing file sorts below an existing one, and two
        // missing files are equal.
        sim_switch_word = c.files ? SWMASK('F') : 0;
        EXPECT_EQ(sim_compare_operands(c.op1.c_str(), c.op2.c_str()), c.result) << c.op1 << " " << c.op2;
    }
    sim_switch_word = 0;
}

TEST_F(IfTest, IfAndElseInsideActionsAreRefused) {
    sim_do_current().from_action = true;
    // The condition is valid and true, so the refusal can come only from the flag set above.
    for (int32_t flag : {IF_CMD_IF, IF_CMD_ELSE}) {
        testing::internal::CaptureStdout();
        t_stat r = if_cmd(flag, "R0==5 ECHO x");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, SCPE_UNK | STATUS_NO_MESSAGE);
        EXPECT_EQ(out, "Invalid Command Sequence, IF/ELSE nesting not allowed\n");
    }
    // ASSERT is still accepted while the flag is set; only IF and ELSE are refused inside actions.
    EXPECT_EQ(if_cmd(IF_CMD_ASSERT, "R0==5"), SCPE_OK);
    // TearDown does not reset this flag, so the test has to do it.
    sim_do_current().from_action = false;
}

// The IF state across the lines of a command file.
TEST_F(IfTest, ElseFollowsTheIfOfThePreviousLine) {
    const struct {
        const char* name;
        const char* script;
        const char* output;
    } cases[] = {
        {"true IF runs only its actions", "IF R0==5 ECHO if\nELSE ECHO else\n", "if\n"},
        {"false IF runs the ELSE", "IF R0==4 ECHO if\nELSE ECHO else; ECHO more\n", "else\nmore\n"},
        {"comment and label between", "IF R0==4 ECHO if\n; note\n\n:here\nELSE ECHO else\n", "else\n"},
        {"command between",
         "IF R0==4 ECHO if\nECHO between\nELSE ECHO else\n",
         "between\n%s-3> ELSE ECHO else\nInvalid Command Sequence, ELSE not following IF\n"},
        {"ELSE first", "ELSE ECHO else\n",
         "%s-1> ELSE ECHO else\nInvalid Command Sequence, ELSE not following IF\n"},
        {"ASSERT is no IF", "ASSERT R0==5\nELSE ECHO else\n",
         "%s-2> ELSE ECHO else\nInvalid Command Sequence, ELSE not following IF\n"},
        {"nested IF refused",
         "IF R0==5 IF R0==5 ECHO inner\n",
         "%s-1> IF R0==5 ECHO inner\nInvalid Command Sequence, IF/ELSE nesting not allowed\n"},
        {"actions expand when they run",
         "SET ENV ZAR_IF_V=before\nIF R0==5 SET ENV ZAR_IF_V=after; ECHO %ZAR_IF_V%\n", "after\n"},
        {"ELSE actions were expanded with the line",
         "SET ENV ZAR_IF_V=before\nIF R0==4 ECHO x\nELSE SET ENV ZAR_IF_V=after; ECHO %ZAR_IF_V%\n",
         "before\n"},
        {"ASSERT ends the file", "ASSERT R0==4\nECHO not reached\n",
         "%s-1> ASSERT R0==4\nAssertion failed\n"},
    };
    for (const auto& c : cases) {
        std::string path = file("if_state.sim", c.script);
        char* full = sim_path_components(path.c_str(), "f");
        std::string expected = c.output;
        // Each pass replaces the first two-character marker left, until none is found.
        for (size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, full);
        // The path was allocated for the caller, and expected now holds its own copy of the
        // characters, so it can be released here.
        std::free(full);
        sim_switch_word = 0;
        testing::internal::CaptureStdout();
        // The script runs through the real command-file reader, so the queued actions are executed
        // here. Only the output is checked; the returned status is ignored.
        do_cmd(1, path.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, expected) << c.name;
    }
    // The scripts set this variable in the test process itself, so it would outlast the test.
    unsetenv("ZAR_IF_V");
}

}  // namespace
