// The remote console's parsers and limits: line editing (an over-long line
// dropped to its end), REPEAT and COLLECT grammar, the dither range, the
// access helpers, SET REMOTE items, the capped console capture and the
// refusal of file writes during a remote command.
#include "scp.h"
#include "sim_remote_impl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

using namespace sim_rem;

namespace {

// Feeds the bytes one by one and writes each finished line as [text] and each too_long verdict as
// [too long], so a whole input compares as one string: "ab\rcd\r" gives "[ab][cd]". Bytes without
// a line end stay in e, which lets a test carry one line over several calls.
std::string feed_all(LineEditor& e, const std::string& input, std::vector<EditResult>* results = nullptr) {
    std::string completed;
    for (char c : input) {
        EditResult r = e.feed(static_cast<uint8_t>(c));
        if (results) results->push_back(r);
        if (r == EditResult::complete) {
            completed += "[" + e.buffer + "]";
            e.buffer.clear();
        }
        if (r == EditResult::too_long) completed += "[too long]";
    }
    return completed;
}

TEST(RemoteLineEditor, EditingKeys) {
    using namespace std::literals;
    const struct {
        // A view made with the sv suffix keeps its length, so the input with the NUL inside
        // arrives as six bytes; a plain char pointer would end it at "sh".
        std::string_view input;
        const char* completed;
    } cases[] = {
        {"show time\r"sv, "[show time]"},
        {"show\n"sv, "[show]"},
        {"\n\nshow\r"sv, "[show]"},          // LF with nothing typed is no line
        {"shox\bw\r"sv, "[show]"},
        {"shox\x7fw\r"sv, "[show]"},
        {"\b\bab\r"sv, "[ab]"},              // erasing nothing is nothing
        {"junk\x15show\r"sv, "[show]"},      // Ctrl-U
        {"junk\x1bshow\r"sv, "[show]"},      // ESC
        {"sh\0ow\r"sv, "[show]"},             // NUL is ignored
        {"\r"sv, "[]"},
    };
    for (const auto& c : cases) {
        LineEditor e;
        EXPECT_EQ(feed_all(e, std::string(c.input)), c.completed) << c.input;
    }
    LineEditor e;
    std::vector<EditResult> results;
    feed_all(e, "ab\x04", &results);
    EXPECT_EQ(results.back(), EditResult::end_session);
    EXPECT_TRUE(e.buffer.empty());
    feed_all(e, "x\x1a", &results);
    EXPECT_EQ(results.back(), EditResult::end_session);
}

TEST(RemoteLineEditor, LongLineIsDroppedToItsEnd) {
    LineEditor e;
    std::string line(COMMAND_MAX, 'a');
    // Exactly COMMAND_MAX characters pass without a verdict, and the line end does not count
    // towards them: the CR fed next still completes the line.
    EXPECT_EQ(feed_all(e, line), "");
    EXPECT_EQ(e.buffer.size(), COMMAND_MAX);  // the longest line is still a line
    EXPECT_EQ(feed_all(e, "\r"), "[" + line + "]");
    // One character more: ignored, and so is everything up to its end.
    EXPECT_EQ(feed_all(e, line + "b; examine r1\r"), "[too long]");
    EXPECT_FALSE(e.discarding);
    EXPECT_EQ(feed_all(e, "next\r"), "[next]");
    // The tail may arrive later; LF ends it as well.
    feed_all(e, line + "xx");
    EXPECT_TRUE(e.discarding);
    EXPECT_EQ(feed_all(e, "more tail"), "");
    // The LF closes the dropped line without a verdict of its own, so the result is "[ok]" alone,
    // with no "[too long]" in front.
    EXPECT_EQ(feed_all(e, "\nok\r"), "[ok]");
}

TEST(RemoteRepeat, Grammar) {
    // The fields after status count only in rows with SCPE_OK. Too few words give SCPE_2FARG, a
    // wrong word or number SCPE_ARG. A period of 0 or below is refused; 2147483647, the largest
    // int32_t, is accepted and one more is not. The command keeps its case and its semicolons.
    const struct {
        const char* text;
        t_stat status;
        bool stop, all;
        int32_t usecs;
        const char* command;
    } cases[] = {
        {"EVERY 1000000 USECS SHOW TIME", SCPE_OK, false, false, 1000000, "SHOW TIME"},
        {"every 10 usecs show time;examine r1", SCPE_OK, false, false, 10, "show time;examine r1"},
        {"EVERY 2147483647 USECS X", SCPE_OK, false, false, 2147483647, "X"},
        {"STOP", SCPE_OK, true, false, 0, ""},
        {"stop all", SCPE_OK, true, true, 0, ""},
        {"", SCPE_2FARG, false, false, 0, ""},
        {"EVERY 10 USECS", SCPE_2FARG, false, false, 0, ""},
        {"EVERY 0 USECS X", SCPE_ARG, false, false, 0, ""},
        {"EVERY 2147483648 USECS X", SCPE_ARG, false, false, 0, ""},
        {"EVERY -5 USECS X", SCPE_ARG, false, false, 0, ""},
        {"EVERY 10 SECONDS X", SCPE_ARG, false, false, 0, ""},
        {"STOP NOW", SCPE_ARG, false, false, 0, ""},
        {"SOMETIMES", SCPE_ARG, false, false, 0, ""},
    };
    for (const auto& c : cases) {
        RepeatSpec spec;
        std::string message;
        EXPECT_EQ(parse_repeat(c.text, &spec, &message), c.status) << c.text;
        if (c.status != SCPE_OK) continue;
        EXPECT_EQ(spec.stop, c.stop) << c.text;
        EXPECT_EQ(spec.all, c.all) << c.text;
        EXPECT_EQ(spec.usecs, c.usecs) << c.text;
        EXPECT_EQ(spec.command, c.command) << c.text;
    }
}

TEST(RemoteCollect, GrammarAndLimits) {
    // A refused word is named beside what was expected, while a line that ends too early gives
    // SCPE_2FARG and no message. Without DITHER the percentage is 0; 25 is accepted and 26 is not.
    // The register text comes back in upper case, r0,pc as R0,PC, unlike the command of REPEAT.
    const struct {
        const char* text;
        t_stat status;
        const char* message;
        int32_t samples, cycles, dither;
        const char* registers;
    } cases[] = {
        {"10 SAMPLES EVERY 1000 CYCLES R0", SCPE_OK, "", 10, 1000, 0, "R0"},
        {"10 samples every 1000 cycles dither 10 percent r0,pc", SCPE_OK, "", 10, 1000, 10, "R0,PC"},
        {"1000000 SAMPLES EVERY 1 CYCLES DITHER 25 PERCENT -I R5", SCPE_OK, "", 1000000, 1, 25, "-I R5"},
        {"1000001 SAMPLES EVERY 1 CYCLES R0", SCPE_ARG, "Sample count too large: 1000001\n", 0, 0, 0, ""},
        {"2147483647 SAMPLES EVERY 1 CYCLES R0", SCPE_ARG, "Sample count too large: 2147483647\n", 0, 0, 0, ""},
        {"MANY SAMPLES", SCPE_ARG, "Expected value or STOP found: MANY\n", 0, 0, 0, ""},
        {"0 SAMPLES EVERY 1 CYCLES R0", SCPE_ARG, "Expected value or STOP found: 0\n", 0, 0, 0, ""},
        {"10 TRIES", SCPE_ARG, "Expected SAMPLES found: TRIES\n", 0, 0, 0, ""},
        {"10 SAMPLES EACH", SCPE_ARG, "Expected EVERY found: EACH\n", 0, 0, 0, ""},
        {"10 SAMPLES EVERY X", SCPE_ARG, "Expected value found: X\n", 0, 0, 0, ""},
        {"10 SAMPLES EVERY 5 TICKS", SCPE_ARG, "Expected CYCLES found: TICKS\n", 0, 0, 0, ""},
        {"10 SAMPLES EVERY 5 CYCLES DITHER 26 PERCENT R0", SCPE_ARG, "Expected value found: 26\n", 0, 0, 0, ""},
        {"10 SAMPLES EVERY 5 CYCLES DITHER 5 PER R0", SCPE_ARG, "Expected PERCENT found: PER\n", 0, 0, 0, ""},
        {"10 SAMPLES EVERY 5 CYCLES", SCPE_2FARG, "", 0, 0, 0, ""},
        {"", SCPE_2FARG, "", 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        CollectSpec spec;
        std::string message;
        EXPECT_EQ(status_code(parse_collect(c.text, &spec, &message)), c.status) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
        if (c.status != SCPE_OK) continue;
        EXPECT_EQ(spec.samples, c.samples) << c.text;
        EXPECT_EQ(spec.cycles, c.cycles) << c.text;
        EXPECT_EQ(spec.dither, c.dither) << c.text;
        EXPECT_EQ(spec.registers, c.registers) << c.text;
    }
    CollectSpec spec;
    std::string message;
    EXPECT_EQ(parse_collect("STOP ALL", &spec, &message), SCPE_OK);
    EXPECT_TRUE(spec.stop && spec.all);
    // The rings of one line are capped too: 32 bits of 1,000,000 samples fit
    // once, not nine times.
    EXPECT_LE(size_t{32} * COLLECT_MAX_SAMPLES, COLLECT_MAX_RING_BYTES);
    // With 1,000,000 samples the two products are 32,000,000 and 288,000,000, and the cap must lie
    // between them: the first may equal it, the second must exceed it.
    EXPECT_GT(size_t{9} * 32 * COLLECT_MAX_SAMPLES, COLLECT_MAX_RING_BYTES);
}

// The spread goes down by the full percentage but up by one percent less: 10 percent of 1000 gives
// 900 to 1090, not 1100, and 1 percent gives 990 to 1000. For a delay of 7, a tenth is 0.7, which
// truncates to 0 and leaves 7.
TEST(RemoteCollect, DitherStaysInItsRange) {
    const struct {
        int32_t delay, percent, low, high;
    } cases[] = {
        {1000, 10, 900, 1090},
        {1000, 25, 750, 1240},
        {1000, 1, 990, 1000},
        {1000, 0, 1000, 1000},
        {7, 10, 7, 7},  // the fraction is truncated toward zero
    };
    for (const auto& c : cases) {
        seed_dither(12345);
        std::set<int32_t> seen;
        // So many draws reach both ends of the range, and the fixed seed repeats them in each run.
        // The set is sorted, so its first and last elements are the lowest and highest delay seen.
        for (int i = 0; i < 20000; ++i) seen.insert(dither_delay(c.delay, c.percent, next_dither_random()));
        EXPECT_EQ(*seen.begin(), c.low) << c.delay << " " << c.percent;
        EXPECT_EQ(*seen.rbegin(), c.high) << c.delay << " " << c.percent;
    }
    // Seeded, the sequence repeats.
    seed_dither(7);
    // The initialisers run from left to right, so a is the first number and b the second, as the
    // checks below assume.
    uint32_t a = next_dither_random(), b = next_dither_random();
    seed_dither(7);
    EXPECT_EQ(next_dither_random(), a);
    EXPECT_EQ(next_dither_random(), b);
}

TEST(RemoteAccess, Helpers) {
    EXPECT_TRUE(equal_constant_time("secret", "secret"));
    EXPECT_TRUE(equal_constant_time("", ""));
    // The wrong texts differ in the last character, the first one or the length. "secre" is a
    // prefix and "secrets" an extension, so comparing only the common length would accept them.
    for (const char* other : {"secreT", "secre", "secrets", "", "xecret"})
        EXPECT_FALSE(equal_constant_time("secret", other)) << other;

    const struct {
        const char* allow;
        const char* peer;
        bool admitted;
    } peers[] = {
        {"127.0.0.1", "127.0.0.1:40000", true},
        {"10.0.0.1;127.0.0.1", "127.0.0.1:40000", true},
        {"10.0.0.1", "127.0.0.1:40000", false},
        {"::1", "[::1]:40000", true},
        {"0:0:0:0:0:0:0:1", "[::1]:5", true},
        {"127.0.0.1", "[::ffff:127.0.0.1]:5", true},
        {"127.0.0.1", "junk", false},
        {"", "127.0.0.1:1", false},
    };
    for (const auto& p : peers) EXPECT_EQ(peer_allowed(p.allow, p.peer), p.admitted) << p.allow << " " << p.peer;

    for (const char* h : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "localhost"})
        EXPECT_TRUE(host_is_loopback(h)) << h;
    for (const char* h : {"0.0.0.0", "192.0.2.1", "::", "2001:db8::1", "no-such-host.invalid"})
        EXPECT_FALSE(host_is_loopback(h)) << h;

    // Control codes print as a caret and the character 64 places higher: 5 + 64 is 69, the code of
    // E. Printable characters are quoted, and DEL is quoted as an octal escape.
    EXPECT_EQ(wru_text(5), "^E");
    EXPECT_EQ(wru_text(26), "^Z");
    EXPECT_EQ(wru_text('x'), "'x'");
    EXPECT_EQ(wru_text(0x7F), "'\\177'");
}

// The settings live in the shared rem and outlast a test. TearDown runs NOTELNET even when a test
// fails but sets no other item, so a test puts back those that would disturb a later one.
class RemoteSetTest : public testing::Test {
protected:
    void TearDown() override { sim_set_remote(0, "NOTELNET"); }
};

TEST_F(RemoteSetTest, Items) {
    const struct {
        const char* text;
        t_stat status;
    } cases[] = {
        {"", SCPE_2FARG},
        {"BOGUS", SCPE_NOPARAM},
        {"CONNECTIONS", SCPE_ARG},
        {"CONNECTIONS=41", SCPE_ARG},
        {"CONNECTIONS=X", SCPE_ARG},
        {"CONNECTIONS=3", SCPE_OK},
        {"TIMEOUT=3601", SCPE_ARG},
        {"TIMEOUT=3600", SCPE_OK},
        {"TIMEOUT", SCPE_ARG},
        {"BUFFERSIZE=32769", SCPE_ARG},
        {"BUFFERSIZE", SCPE_ARG},
        {"MASTER EXTRA", SCPE_2MARG},
        {"NOMASTER", SCPE_OK},
        {"TELNET=not a port", SCPE_NOPARAM},
        {"WRITE=1", SCPE_2MARG},
        {"PASSWORDFILE", SCPE_MISVAL},
        {"ALLOW", SCPE_MISVAL},
        {"ALLOW=10.0.0.1;::1", SCPE_OK},
        {"ALLOW=10.0.0.1;", SCPE_ARG},
        {"TIMEOUT=5,BOGUS,TIMEOUT=7", SCPE_NOPARAM},
    };
    for (const auto& c : cases) EXPECT_EQ(status_code(sim_set_remote(0, c.text)), c.status) << c.text;
    EXPECT_EQ(rem.connections, 3);
    EXPECT_EQ(rem.default_timeout, 5);  // the first error ended the list
    EXPECT_EQ(sim_rem_con_dev.unit_count, 8u);
    EXPECT_EQ(status_code(sim_set_remote(0, "BUFFERSIZE=1399")), SCPE_ARG);
    // The accepted rows changed ALLOW and TIMEOUT, and TearDown sets neither, so they are set
    // again for the tests that follow.
    sim_set_remote(0, "ALLOW=127.0.0.1");
    sim_set_remote(0, "TIMEOUT=0");
}

TEST_F(RemoteSetTest, AbbreviationsKeepTheirMeaning) {
    // The newer items come last: W is WRITE, but T, C and B keep theirs.
    EXPECT_EQ(sim_set_remote(0, "W"), SCPE_OK);
    EXPECT_TRUE(rem.write_allowed);
    EXPECT_EQ(sim_set_remote(0, "NOW"), SCPE_OK);
    EXPECT_FALSE(rem.write_allowed);
    // The status tells the two apart: a bad TELNET port gives SCPE_NOPARAM, a bad TIMEOUT value
    // SCPE_ARG, as in the table of Items.
    EXPECT_EQ(status_code(sim_set_remote(0, "T=no port")), SCPE_NOPARAM);  // TELNET, not TIMEOUT
    EXPECT_EQ(sim_set_remote(0, "C=2"), SCPE_OK);
    EXPECT_EQ(rem.connections, 2);
    EXPECT_EQ(status_code(sim_set_remote(0, "B=100")), SCPE_ARG);
}

TEST_F(RemoteSetTest, NonLoopbackListenerNeedsAnAccessCheck) {
    // Keeps the outcome from depending on the environment of the shell that started the tests. The
    // variable is not put back.
    unsetenv("ZAR820_REMOTE_PASSWORD");
    sim_set_remote(0, "ALLOW=127.0.0.1");
    std::string saved_allow = rem.allow;
    // ALLOW without a value is refused with SCPE_MISVAL, so the list is emptied through the field
    // itself and restored the same way.
    rem.allow.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(status_code(sim_set_remote(0, "TELNET=192.0.2.1:2323")), SCPE_ARG);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PASSWORDFILE="), std::string::npos) << out;
    EXPECT_NE(out.find("ALLOW="), std::string::npos) << out;
    EXPECT_FALSE(listening());
    rem.allow = saved_allow;
}

TEST_F(RemoteSetTest, PasswordFileMustBeReadable) {
    // The path is only stored here; the file is opened when a listener starts, so a missing one
    // shows up at TELNET.
    EXPECT_EQ(sim_set_remote(0, "PASSWORDFILE=/nonexistent/zar820.pw"), SCPE_OK);
    testing::internal::CaptureStdout();
    EXPECT_EQ(status_code(sim_set_remote(0, "TELNET=0")), SCPE_NOPARAM);
    EXPECT_EQ(status_code(sim_set_remote(0, "TELNET=127.0.0.1:1")), SCPE_OPENERR);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("/nonexistent/zar820.pw"), std::string::npos) << out;
    EXPECT_FALSE(listening());
    rem.password_file.clear();
}

TEST(RemoteCapture, ConsoleOnlyAndCapped) {
    FILE* other = std::tmpfile();
    ASSERT_NE(other, nullptr);
    SIM_CAPTURE_BUFFER buffer;
    buffer.console_only = true;
    buffer.limit = 10;
    sim_capture_buffer = &buffer;
    sim_print_stream(stdout, "0123456");
    sim_print_stream(other, "to the file");
    // Seven characters are already held, so three of these nine still fit under the limit of 10
    // and the other six are counted in dropped.
    sim_print_stream(stdout, "789abcdef");
    // Cleared before the assertions: a failing ASSERT leaves the function, and the global would go
    // on pointing at a local that no longer exists.
    sim_capture_buffer = nullptr;
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(std::string(buffer.data, buffer.length), "0123456789");
    EXPECT_EQ(buffer.dropped, 6u);
    std::free(buffer.data);
    std::rewind(other);
    char text[32] = {};
    ASSERT_NE(std::fgets(text, sizeof(text), other), nullptr);
    EXPECT_STREQ(text, "to the file");  // a file gets its text intact
    std::fclose(other);
}

TEST(RemoteWrites, RefusedWhileARemoteCommandRuns) {
    char path[] = "/tmp/zar-remote-XXXXXX";
    // The file has to exist: on a missing one rb+ would fail by itself and prove nothing about the
    // refusal.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    rem.refuse_writes = true;
    rem.write_refused = false;
    EXPECT_EQ(sim_fopen(path, "w"), nullptr);
    EXPECT_EQ(sim_fopen(path, "ab"), nullptr);
    EXPECT_EQ(sim_fopen(path, "rb+"), nullptr);
    EXPECT_TRUE(rem.write_refused);
    FILE* reading = sim_fopen(path, "rb");
    EXPECT_NE(reading, nullptr);
    if (reading) std::fclose(reading);
    rem.refuse_writes = false;
    FILE* writing = sim_fopen(path, "w");
    EXPECT_NE(writing, nullptr);
    if (writing) std::fclose(writing);
    unlink(path);
}

}  // namespace
