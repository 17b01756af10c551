// EXPECT and SEND driven directly: matching (repeat counts, the circular
// buffer, sliding under regular expressions, groups), firing (actions,
// halt-after, persistent and clearing rules), SEND injection timing and
// defaults, the console path, and the console shortcuts.
#include "scp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

class ExpectTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    void reset() {
        sim_expect_free_all(&sim_con_expect);
        sim_send_clear(&sim_con_send);
        sim_cancel(&sim_expect_unit);
        sim_brk_clract();
        sim_switch_word = 0;
        for (const char* v : {"SIM_EXPECT_HALTAFTER_CONSOLE", "SIM_SEND_DELAY_CONSOLE",
                              "SIM_SEND_AFTER_CONSOLE", "_EXPECT_MATCH_PATTERN"})
            unsetenv(v);
    }
    // EXPECT or SEND with its switches, as typed; what it prints goes to
    // last_output.
    t_stat typed(t_stat (*command)(int32_t, const char*), const char* text) {
        sim_switch_word = 0;
        testing::internal::CaptureStdout();
        t_stat r = command(1, text);
        last_output = testing::internal::GetCapturedStdout();
        sim_switch_word = 0;
        return r;
    }
    t_stat expect(const char* text) { return typed(expect_cmd, text); }
    t_stat send(const char* text) { return typed(send_cmd, text); }
    // Feeds output text; returns the index of the character after which the
    // expect unit became active, or -1.
    int feed(const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            sim_expect_match(&sim_con_expect, static_cast<unsigned char>(text[i]));
            if (sim_is_active(&sim_expect_unit)) return static_cast<int>(i);
        }
        return -1;
    }
    std::string actions() {
        std::string all;
        char buf[BRK_ACTION_LINE];
        while (char* a = sim_brk_getact(buf)) all += std::string(all.empty() ? "" : "|") + a;
        return all;
    }
    std::string shown() {
        testing::internal::CaptureStdout();
        sim_expect_show(stdout, &sim_con_expect, nullptr);
        return testing::internal::GetCapturedStdout();
    }
    std::string last_output;
};

TEST_F(ExpectTest, LiteralRuleFiresWithItsActions) {
    ASSERT_EQ(expect("\"login: \" SEND \"user\\r\"; GO"), SCPE_OK);
    EXPECT_EQ(feed("Welcome\r\nlogin"), -1);
    EXPECT_EQ(feed(": "), 1);
    EXPECT_EQ(actions(), "SEND \"user\\r\"|GO");
    EXPECT_STREQ(std::getenv("_EXPECT_MATCH_PATTERN"), "\"login: \"");
    EXPECT_TRUE(sim_con_expect.rules.empty());  // not persistent: gone
    EXPECT_EQ(sim_activate_time(&sim_expect_unit), 1);  // halt-after 0: at the next check
}

TEST_F(ExpectTest, RepeatCountLetsMatchesPass) {
    ASSERT_EQ(expect("[3] \"x\""), SCPE_OK);
    EXPECT_NE(shown().find("    EXPECT \"x\" [2]\n"), std::string::npos);
    EXPECT_EQ(feed("ax"), -1);
    EXPECT_NE(shown().find("    EXPECT \"x\" [1]\n"), std::string::npos);
    EXPECT_EQ(feed("bx"), -1);
    EXPECT_NE(shown().find("    EXPECT \"x\"\n"), std::string::npos);
    EXPECT_EQ(feed("cx"), 1);
}

TEST_F(ExpectTest, LiteralMatchAcrossTheWrapOfTheCircularBuffer) {
    ASSERT_EQ(expect("\"Hello\""), SCPE_OK);
    ASSERT_EQ(sim_con_expect.buffer_size, 5u);
    // "\r\nHel" fills the buffer, "lo" lands at its start.
    EXPECT_EQ(feed("\r\nHello"), 6);
    ASSERT_EQ(expect("\"abcd\""), SCPE_OK);
    ASSERT_EQ(expect("\"zzzzzzz\""), SCPE_OK);  // a buffer of 7
    for (int shift = 0; shift < 7; ++shift) {
        sim_cancel(&sim_expect_unit);
        ASSERT_EQ(expect("\"abcd\""), SCPE_OK);
        std::string lead(static_cast<size_t>(shift), '.');
        EXPECT_EQ(feed(lead + "abcd"), shift + 3) << shift;
    }
}

TEST_F(ExpectTest, FullBufferSlidesUnderARegularExpression) {
    ASSERT_EQ(expect("-r \"ZZ$\""), SCPE_OK);
    ASSERT_EQ(sim_con_expect.buffer_size, 1024u);
    std::string filler(1023, 'a');
    EXPECT_EQ(feed(filler), -1);
    // The 1024th byte fills the buffer: the last 512 bytes move down.
    EXPECT_EQ(feed("b"), -1);
    EXPECT_EQ(sim_con_expect.insert_offset, 512u);
    EXPECT_EQ(sim_con_expect.filled, 512u);
    EXPECT_EQ(sim_con_expect.buffer[511], 'b');
    EXPECT_EQ(feed("cZZ"), 2);
}

TEST_F(ExpectTest, RegularExpressionsGroupsAndCase) {
    ASSERT_EQ(expect("-r \"(\\w+)@(\\w+)\\.org\""), SCPE_OK);
    EXPECT_EQ(feed("mail to ann@example.org"), 22);
    EXPECT_STREQ(std::getenv("_EXPECT_MATCH_GROUP_0"), "ann@example.org");
    EXPECT_STREQ(std::getenv("_EXPECT_MATCH_GROUP_1"), "ann");
    EXPECT_STREQ(std::getenv("_EXPECT_MATCH_GROUP_2"), "example");
    sim_cancel(&sim_expect_unit);
    // A later match with fewer groups empties the groups above its own.
    ASSERT_EQ(expect("-r -i \"(abc)\""), SCPE_OK);
    EXPECT_EQ(feed("xxABC"), 4);
    EXPECT_STREQ(std::getenv("_EXPECT_MATCH_GROUP_1"), "ABC");
    EXPECT_STREQ(std::getenv("_EXPECT_MATCH_GROUP_2"), "");
    // Case folding is for regular expressions only.
    EXPECT_EQ(expect("-i \"abc\""), SCPE_ARG | STATUS_NO_MESSAGE);
    EXPECT_EQ(last_output, "Case independed matching is only valid for RegEx expect rules\n");
}

TEST_F(ExpectTest, RulesWithTheSameTextAndPersistence) {
    // Two plain rules fire at two successive occurrences, the first
    // defined first.
    ASSERT_EQ(expect("\"ok\" ECHO first"), SCPE_OK);
    ASSERT_EQ(expect("\"ok\" ECHO second"), SCPE_OK);
    EXPECT_EQ(feed("ok"), 1);
    EXPECT_EQ(actions(), "ECHO first");
    sim_cancel(&sim_expect_unit);
    EXPECT_EQ(feed("ok"), 1);
    EXPECT_EQ(actions(), "ECHO second");
    sim_cancel(&sim_expect_unit);
    // A persistent rule stays, and no rule may repeat its text.
    ASSERT_EQ(expect("-p \"ok\""), SCPE_OK);
    EXPECT_EQ(expect("\"ok\""), SCPE_ARG | STATUS_NO_MESSAGE);
    EXPECT_EQ(last_output, "Persistent Expect rule with identical match string already exists\n");
    EXPECT_EQ(feed("ok"), 1);
    EXPECT_EQ(sim_con_expect.rules.size(), 1u);
    sim_cancel(&sim_expect_unit);
    // -C clears every rule when it fires.
    ASSERT_EQ(expect("-c \"stop\""), SCPE_OK);
    EXPECT_EQ(feed("stop"), 3);
    EXPECT_TRUE(sim_con_expect.rules.empty());
    EXPECT_EQ(sim_con_expect.buffer_size, 0u);
}

TEST_F(ExpectTest, HaltAfterDelaysTheStop) {
    // A rule with a halt-after must be the only one.
    ASSERT_EQ(expect("\"other\""), SCPE_OK);
    EXPECT_EQ(expect("HALTAFTER=100 \"a\""), SCPE_ARG | STATUS_NO_MESSAGE);
    EXPECT_EQ(last_output, "Multiple concurrent EXPECT rules aren't valid when a HALTAFTER parameter is non-zero\n");
    ASSERT_EQ(expect_cmd(0, ""), SCPE_OK);
    ASSERT_EQ(expect("HALTAFTER=250,\"go\""), SCPE_OK);
    EXPECT_EQ(feed("go"), 1);
    EXPECT_EQ(sim_activate_time(&sim_expect_unit), 251);
    sim_cancel(&sim_expect_unit);
    // With -T the delay is microseconds, scheduled as such: a large one
    // does not overflow an instruction count.
    ASSERT_EQ(expect("-t HALTAFTER=2000000000 \"late\""), SCPE_OK);
    EXPECT_EQ(feed("late"), 3);
    EXPECT_TRUE(sim_is_active(&sim_expect_unit));
    EXPECT_GT(sim_activate_time_usecs(&sim_expect_unit), 1.9e9);
    sim_cancel(&sim_expect_unit);
    // The line's default applies to rules without their own.
    ASSERT_EQ(expect("HALTAFTER=40"), SCPE_OK);
    EXPECT_STREQ(std::getenv("SIM_EXPECT_HALTAFTER_CONSOLE"), "40");
    ASSERT_EQ(expect("\"d\""), SCPE_OK);
    EXPECT_EQ(feed("d"), 0);
    EXPECT_EQ(sim_activate_time(&sim_expect_unit), 41);
}

TEST_F(ExpectTest, ShowListsRulesAndBuffer) {
    ASSERT_EQ(expect("-p -r -i \"a.c\" ECHO %X%"), SCPE_OK);
    ASSERT_EQ(expect("-c \"q\""), SCPE_OK);
    feed("zz");
    EXPECT_EQ(shown(),
              "  Match Buffer Size: 1024\n"
              "  Buffer Insert Offset: 2\n"
              "  Buffer Contents: \"zz\"\n"
              "  Match Rules:\n"
              "    EXPECT -p -r -i \"a.c\" ECHO %X%\n"
              "    EXPECT -c \"q\"\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim_expect_show(stdout, &sim_con_expect, "\"none\""), SCPE_ARG);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  No Rules match '\"none\"'\n"), std::string::npos);
    // NOEXPECT with a string removes that rule, without one every rule.
    EXPECT_EQ(expect_cmd(0, "\"q\""), SCPE_OK);
    EXPECT_EQ(sim_con_expect.rules.size(), 1u);
    EXPECT_EQ(expect_cmd(0, ""), SCPE_OK);
    EXPECT_TRUE(sim_con_expect.rules.empty());
    EXPECT_EQ(shown(), "  Match Rules:\n");
}

TEST_F(ExpectTest, BadRegularExpressionGivesTheLibraryText) {
    EXPECT_EQ(expect("-r \"a(b\""), SCPE_ARG | STATUS_NO_MESSAGE);
    EXPECT_EQ(last_output.rfind("Regular Expression Error: ", 0), 0u) << last_output;
    EXPECT_NE(last_output.find("offset"), std::string::npos) << last_output;
    EXPECT_TRUE(sim_con_expect.rules.empty());
}

TEST_F(ExpectTest, SendInjectsWithDelays) {
    sim_time = 1000;
    ASSERT_EQ(send("AFTER=50,DELAY=10,\"ab\""), SCPE_OK);
    t_stat c = -1;
    ASSERT_TRUE(sim_send_next_byte(&sim_con_send, &c));
    EXPECT_EQ(c, 0);  // too soon: the keyboard is not read either
    EXPECT_EQ(sim_poll_kbd(), 0);
    sim_time = 1050;
    ASSERT_TRUE(sim_send_next_byte(&sim_con_send, &c));
    EXPECT_EQ(c, STATUS_CHAR | 'a');
    sim_time = 1055;
    EXPECT_EQ(sim_poll_kbd(), 0);
    sim_time = 1060;
    EXPECT_EQ(sim_poll_kbd(), STATUS_CHAR | 'b');
    EXPECT_FALSE(sim_send_next_byte(&sim_con_send, &c));
    // A new SEND keeps what is still pending ahead of it.
    ASSERT_EQ(send("AFTER=0,\"x\""), SCPE_OK);
    ASSERT_EQ(send("AFTER=0,\"y\""), SCPE_OK);
    EXPECT_EQ(sim_poll_kbd(), STATUS_CHAR | 'x');
    EXPECT_EQ(send_cmd(0, ""), SCPE_OK);
    EXPECT_FALSE(sim_send_next_byte(&sim_con_send, &c));
    sim_time = 0;
}

TEST_F(ExpectTest, SendDefaultsLiveInVariables) {
    ASSERT_EQ(send("DELAY=10"), SCPE_OK);
    EXPECT_STREQ(std::getenv("SIM_SEND_DELAY_CONSOLE"), "10");
    ASSERT_EQ(send("DELAY=99 \"x\""), SCPE_OK);
    EXPECT_STREQ(std::getenv("SIM_SEND_DELAY_CONSOLE"), "10");
    EXPECT_EQ(sim_con_send.delay, 99u);
    ASSERT_EQ(send("\"y\""), SCPE_OK);
    EXPECT_EQ(sim_con_send.delay, 10u);
    EXPECT_EQ(sim_con_send.after, 10u);  // the after default is the delay
    setenv("SIM_SEND_AFTER_CONSOLE", "0x20", 1);
    ASSERT_EQ(send("\"z\""), SCPE_OK);
    EXPECT_EQ(sim_con_send.after, 32u);
    setenv("SIM_SEND_AFTER_CONSOLE", "12junk", 1);  // not a number: built-in rule
    ASSERT_EQ(send("\"z\""), SCPE_OK);
    EXPECT_EQ(sim_con_send.after, 10u);
    // -T: microseconds, converted in 64 bits at the current rate.
    sim_switch_word = SWMASK('T');
    const uint8_t byte = 'q';
    ASSERT_EQ(sim_send_queue(&sim_con_send, &byte, 1, 10000000, 10000000), SCPE_OK);
    sim_switch_word = 0;
    EXPECT_EQ(sim_con_send.delay, static_cast<uint64_t>(std::llround(10.0 * sim_timer_inst_per_sec())));
}

TEST_F(ExpectTest, BadSendAndExpectInput) {
    const struct {
        bool is_send;
        const char* text;
        t_stat status;
        const char* message;
    } cases[] = {
        {false, "", SCPE_2FARG, ""},
        {false, "[0] \"x\"", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid Repeat count\n"},
        {false, "HALTAFTER=2147483648 \"x\"", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid Halt After Value\n"},
        {false, "x", SCPE_ARG | STATUS_NO_MESSAGE, "String must be quote delimited\n"},
        {false, "\"\\x\"", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid quoted string\n"},
        {false, "DZ:0 \"x\"", SCPE_ARG | STATUS_NO_MESSAGE, "No such active line: DZ:0\n"},
        {true, "", SCPE_2FARG, ""},
        {true, "DELAY=10000001 \"x\"", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid Delay Value\n"},
        {true, "AFTER=x \"x\"", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid After Value\n"},
        {true, "junk", SCPE_ARG, ""},
        {true, "\"x\" y", SCPE_2MARG, ""},
        {true, "\"\\x\"", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid String\n"},
    };
    for (const auto& c : cases) {
        t_stat r = c.is_send ? send(c.text) : expect(c.text);
        EXPECT_EQ(r, c.status) << c.text;
        EXPECT_EQ(last_output, c.message) << c.text;
    }
    EXPECT_TRUE(sim_con_expect.rules.empty());
}

TEST_F(ExpectTest, ConsoleOutputFeedsTheRules) {
    ASSERT_EQ(expect("\"ready\""), SCPE_OK);
    testing::internal::CaptureStdout();
    for (char c : std::string("ready")) sim_putchar(c);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ready");
    EXPECT_TRUE(sim_is_active(&sim_expect_unit));
}

TEST_F(ExpectTest, ConsoleShortcuts) {
    // HALT: one persistent rule for the text and a line feed; tilde escapes.
    ASSERT_EQ(expect("\"old\""), SCPE_OK);
    ASSERT_EQ(sim_set_console_halt(1, "Fatal~Gerror~~"), SCPE_OK);
    ASSERT_EQ(sim_con_expect.rules.size(), 1u);
    EXPECT_EQ(sim_con_expect.rules[0].match_text, "\"Fatal\\007error~\\n\"");
    EXPECT_TRUE(sim_con_expect.rules[0].switches & SWMASK('P'));
    sim_switch_word = SWMASK('A') | SWMASK('I');
    ASSERT_EQ(sim_set_console_halt(1, "x~@ignored"), SCPE_OK);
    sim_switch_word = 0;
    EXPECT_EQ(sim_con_expect.rules[0].match_text, "\"\\nx\"");
    EXPECT_EQ(sim_set_console_halt(1, ""), SCPE_2FARG);
    EXPECT_EQ(sim_set_console_halt(0, ""), SCPE_OK);
    EXPECT_TRUE(sim_con_expect.rules.empty());
    // DELAY: the console's default halt-after.
    EXPECT_EQ(sim_set_console_delay(1, "2147483647"), SCPE_OK);
    EXPECT_STREQ(std::getenv("SIM_EXPECT_HALTAFTER_CONSOLE"), "2147483647");
    EXPECT_EQ(sim_set_console_delay(1, "2147483648"), SCPE_ARG);
    EXPECT_EQ(sim_set_console_delay(1, ""), SCPE_2FARG);
    // RESPONSE: input at once, without delays.
    ASSERT_EQ(sim_set_console_response(1, "yes~M"), SCPE_OK);
    EXPECT_EQ(sim_poll_kbd(), STATUS_CHAR | 'y');
    EXPECT_EQ(sim_poll_kbd(), STATUS_CHAR | 'e');
    EXPECT_EQ(sim_poll_kbd(), STATUS_CHAR | 's');
    EXPECT_EQ(sim_poll_kbd(), STATUS_CHAR | '\r');
    ASSERT_EQ(sim_set_console_response(1, "more"), SCPE_OK);
    EXPECT_EQ(sim_set_console_response(0, ""), SCPE_OK);
    EXPECT_EQ(sim_poll_kbd(), 0);
}

}  // namespace
