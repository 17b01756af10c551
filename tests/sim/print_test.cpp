// Status texts, the status parser and the print routines' destinations.
#include "scp.h"
#include "sim_tmxr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(StatusText, TableAndOthers) {
    const struct {
        t_stat status;
        const char* text;
    } cases[] = {
        {0, "No Error"},
        {STATUS_NO_MESSAGE, "No Error"},
        {0x40000048, "Invalid argument"},
        {SCPE_NXM, "Address space exceeded"},
        {SCPE_EXIT, "Goodbye"},
        {SCPE_NEST, "Nested DO command limit exceeded"},
        {SCPE_AMBREG, "Ambiguous register name"},
        {SCPE_REMOTE, "remote console command"},
        {SCPE_INVEXPR, "invalid expression"},
        {112, "Error 112"},
        {1, "Error 1"},
        {63, "Error 63"},
        {STATUS_NO_MESSAGE | 200, "Error 200"},
    };
    for (const auto& t : cases) EXPECT_STREQ(sim_status_text(t.status), t.text) << t.status;
    // 48 codes, each with a name; the message of the table matches the text.
    for (t_stat c = STATUS_BASE; c <= SCPE_MAX_ERR; ++c) {
        EXPECT_NE(sim_status_table[c - STATUS_BASE].name, nullptr);
        EXPECT_STREQ(sim_status_text(c), sim_status_table[c - STATUS_BASE].message);
    }
    EXPECT_EQ(SCPE_MAX_ERR - STATUS_BASE + 1, 48);
}

TEST(StatusParse, NamesNumbersAndRefusals) {
    const struct {
        const char* text;
        t_stat result;
        t_stat code;
    } cases[] = {
        {"OK", SCPE_OK, 0},          {"ARG", SCPE_OK, 72},         {"SCPE_ARG", SCPE_OK, 72},
        {"72", SCPE_OK, 72},         {"0x48", SCPE_OK, 72},        {"0110", SCPE_OK, 72},
        {"arg", SCPE_OK, 72},        {"scpe_nxm", SCPE_OK, 64},    {"INVEXPR", SCPE_OK, 111},
        {"2FARG", SCPE_OK, 94},      {"1", SCPE_OK, 1},            {"111", SCPE_OK, 111},
        {"ARG more", SCPE_OK, 72},   {"  EXIT", SCPE_OK, 78},
        {"0", SCPE_ARG, 0},          {"200", SCPE_ARG, 200},       {"112", SCPE_ARG, 112},
        {"junk", SCPE_ARG, 0},       {"", SCPE_ARG, 0},            {"ARGX", SCPE_ARG, 0},
        {"SCPE_", SCPE_ARG, 0},      {"12abc", SCPE_ARG, 0},       {"09", SCPE_ARG, 0},
    };
    for (const auto& t : cases) {
        t_stat code = -1;
        EXPECT_EQ(sim_parse_status(t.text, &code), t.result) << t.text;
        EXPECT_EQ(code, t.code) << t.text;
    }
}

// Saves and restores the print state a test changes.
class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = std::tmpfile();
        debug_ = std::tmpfile();
        ASSERT_NE(log_, nullptr);
        ASSERT_NE(debug_, nullptr);
    }
    void TearDown() override {
        sim_log_stream = nullptr;
        sim_debug_stream = nullptr;
        sim_run_flag = 0;
        sim_remote_output_line = nullptr;
        sim_capture_buffer = nullptr;
        sim_show_message_flag = 1;
        sim_quiet_flag = 0;
        sim_switch_word = 0;
        std::fclose(log_);
        std::fclose(debug_);
    }
    static std::string contents(FILE* f) {
        sim_debug_write("", 0, 1);  // the debug writer may hold a line back
        std::fflush(f);
        std::string s;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        std::fseek(f, 0, SEEK_END);
        return s;
    }
    FILE* log_ = nullptr;
    FILE* debug_ = nullptr;
};

TEST_F(PrintTest, PrintAllReachesConsoleLogAndDebug) {
    sim_log_stream = log_;
    sim_debug_stream = debug_;
    testing::internal::CaptureStdout();
    sim_print_all("value %d\n", 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "value 42\n");
    EXPECT_EQ(contents(log_), "value 42\n");
    EXPECT_EQ(contents(debug_), "value 42\n");
}

TEST_F(PrintTest, RunModeLineEnds) {
    const struct {
        const char* text;
        const char* console;
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"\nx\n", "\nx\r\n"},
        {"\n\n", "\n\r\n"},
        {"already\r\ndone\r\n", "already\r\ndone\r\n"},
        {"no line end", "no line end"},
    };
    sim_run_flag = 1;
    sim_log_stream = log_;
    for (const auto& t : cases) {
        testing::internal::CaptureStdout();
        sim_print_all("%s", t.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), t.console) << t.text;
    }
    // The log keeps the text as printed.
    EXPECT_EQ(contents(log_), "a\nb\n\nx\n\n\nalready\r\ndone\r\nno line end");
}

TEST_F(PrintTest, LogThatIsStandardOutputGetsTextOnce) {
    sim_log_stream = stdout;
    sim_debug_stream = stdout;
    testing::internal::CaptureStdout();
    sim_print_all("once\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "once\n");
}

TEST_F(PrintTest, DebugThatIsTheLogGetsTextOnce) {
    sim_log_stream = log_;
    sim_debug_stream = log_;
    testing::internal::CaptureStdout();
    sim_print_all("once\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(contents(log_), "once\n");
}

TEST_F(PrintTest, RemoteLineKeepsTheLogEmpty) {
    TMLN line;  // not connected: what it is given is dropped
    sim_log_stream = log_;
    sim_remote_output_line = &line;
    testing::internal::CaptureStdout();
    sim_print_all("remote\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // went to the line
    EXPECT_EQ(contents(log_), "");
}

TEST_F(PrintTest, PrintStreamDestinations) {
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(sim_print_stream(out, "%s-%d", "abc", 7), 5);
    EXPECT_EQ(contents(out), "abc-7");

    sim_debug_stream = debug_;
    EXPECT_EQ(sim_print_stream(debug_, "to debug\n"), 0);
    EXPECT_EQ(contents(debug_), "to debug\n");

    SIM_CAPTURE_BUFFER buffer;
    sim_capture_buffer = &buffer;
    std::string big(5000, 'x');
    EXPECT_EQ(sim_print_stream(out, "[%s]", big.c_str()), 0);
    EXPECT_EQ(sim_print_stream(stdout, "tail"), 0);
    sim_capture_buffer = nullptr;
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(std::string(buffer.data, buffer.length), "[" + big + "]tail");
    EXPECT_GE(buffer.size, buffer.length + 1);
    std::free(buffer.data);
    EXPECT_EQ(contents(out), "abc-7");  // nothing reached the stream itself
    std::fclose(out);
}

TEST_F(PrintTest, LongTextsAreNotCut) {
    std::string big(10000, 'y');
    testing::internal::CaptureStdout();
    sim_print_all("%s\n", big.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), big + "\n");
}

TEST_F(PrintTest, MessageRules) {
    const struct {
        t_stat status;
        int32_t show_message;
        int32_t quiet;
        uint32_t switches;
        t_stat result;
        const char* console;
        const char* log;
        const char* debug;
    } cases[] = {
        {SCPE_ARG, 1, 0, 0, SCPE_ARG | STATUS_NO_MESSAGE, "m\n", "m\n", "m\n"},
        {SCPE_ARG, 0, 0, 0, SCPE_ARG | STATUS_NO_MESSAGE, "", "", "m\n"},
        {SCPE_ARG | STATUS_NO_MESSAGE, 1, 0, 0, SCPE_ARG | STATUS_NO_MESSAGE, "", "", "m\n"},
        {SCPE_OK, 1, 0, 0, SCPE_OK, "m\n", "m\n", "m\n"},
        {SCPE_OK, 1, 1, 0, SCPE_OK, "", "", ""},
        {SCPE_OK, 1, 0, SWMASK('Q'), SCPE_OK, "", "", ""},
        {SCPE_ARG, 1, 1, 0, SCPE_ARG | STATUS_NO_MESSAGE, "m\n", "m\n", "m\n"},
    };
    for (const auto& t : cases) {
        FILE* log = std::tmpfile();
        FILE* debug = std::tmpfile();
        sim_log_stream = log;
        sim_debug_stream = debug;
        sim_show_message_flag = t.show_message;
        sim_quiet_flag = t.quiet;
        sim_switch_word = t.switches;
        testing::internal::CaptureStdout();
        EXPECT_EQ(sim_print_msg(t.status, "%s\n", "m"), t.result) << t.status;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), t.console) << t.status;
        EXPECT_EQ(contents(log), t.log) << t.status;
        EXPECT_EQ(contents(debug), t.debug) << t.status;
        sim_log_stream = nullptr;
        sim_debug_stream = nullptr;
        std::fclose(log);
        std::fclose(debug);
    }
}

TEST_F(PrintTest, MessageWhileRunningUsesCrLf) {
    sim_run_flag = 1;
    testing::internal::CaptureStdout();
    sim_print_msg(SCPE_ARG, "one\ntwo\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\r\ntwo\r\n");
}

TEST_F(PrintTest, ErrnoText) {
    sim_log_stream = log_;
    errno = ENOENT;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sim_print_errno("open x");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "open x: No such file or directory\n");
    EXPECT_EQ(err, "open x: No such file or directory\n");
    EXPECT_EQ(contents(log_), out);
}

}  // namespace

namespace {

// Inside a command file a message is preceded once by the position of the
// command that caused it, unless the command was already echoed.
TEST_F(PrintTest, MessageInAFileShowsThePositionOnce) {
    SIM_DO_LEVEL& level = sim_do_current();
    level.file_path = "/dir/file.sim";
    level.label = "SUB";
    level.line_number = 12;
    level.command = "ATTACH RQ0 x";
    level.has_command = true;
    sim_cmd_echoed = 0;
    sim_log_stream = log_;
    testing::internal::CaptureStdout();
    sim_print_msg(SCPE_ARG, "first\n");
    sim_print_msg(SCPE_ARG, "second\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "/dir/file.sim::SUB-12> ATTACH RQ0 x\nfirst\nsecond\n");
    EXPECT_EQ(contents(log_), "/dir/file.sim::SUB-12> ATTACH RQ0 x\nfirst\nsecond\n");
    EXPECT_EQ(sim_cmd_echoed, 1);

    // Under verify the line was echoed already; a suppressed message shows
    // the position in the debug stream only.
    sim_cmd_echoed = 0;
    sim_verify_flag = 1;
    testing::internal::CaptureStdout();
    sim_print_msg(SCPE_ARG, "verified\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "verified\n");
    sim_verify_flag = 0;
    sim_debug_stream = debug_;
    sim_show_message_flag = 0;
    testing::internal::CaptureStdout();
    sim_print_msg(SCPE_ARG, "hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(contents(debug_), "/dir/file.sim::SUB-12> ATTACH RQ0 x\nhidden\n");
    level = SIM_DO_LEVEL{};
    sim_cmd_echoed = 0;
}

}  // namespace
