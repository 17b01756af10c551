// Host console layer: the terminal-mode conversions, raw keyboard polling on
// a real pseudo-terminal (no echo, special characters, the settings put
// back), and the console writer's escape-sequence gathering and bell limit.
#include "instruction_loop.h"
#include "scp.h"
#include "sim_timer_impl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Parity is counted over the low seven bits and placed in bit 7. 0x43 is 1000011 with three ones,
// so even parity sets the bit and gives 0xC3, while odd parity leaves it clear. Mark always sets
// the bit and space always clears it. KSR sets it only together with UC: 'a' becomes 'A', 0x41,
// and then 0xC1.
TEST(ConsoleConvert, Input) {
    const struct {
        int32_t c;
        uint32_t mode;
        int32_t expected;
    } cases[] = {
        {0x41, TT_MODE_7B | TT_PAR_EVEN, 0x41},  // two bits: even already
        {0x43, TT_MODE_7B | TT_PAR_EVEN, 0xC3},
        {0x41, TT_MODE_7B | TT_PAR_ODD, 0xC1},
        {0x43, TT_MODE_7B | TT_PAR_ODD, 0x43},
        {0x00, TT_MODE_7B | TT_PAR_ODD, 0x80},
        {0x41, TT_MODE_7B | TT_PAR_MARK, 0xC1},
        {0xC1, TT_MODE_7B | TT_PAR_SPACE, 0x41},
        {0xC1, TT_MODE_8B | TT_PAR_EVEN, 0xC1},  // 8 bits pass unchanged
        {0x1E9, TT_MODE_8B, 0xE9},
        {'a', TT_MODE_UC, 'A'},
        {'z', TT_MODE_UC, 'Z'},
        {'{', TT_MODE_UC, '{'},
        {'a', TT_MODE_UC | TT_MODE_KSR, 0xC1},
        {'a', TT_MODE_7P, 'a'},
        {'a', TT_MODE_7B | TT_MODE_KSR, 'a'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim_tt_input_convert(c.c, c.mode), c.expected)
            << std::hex << c.c << " mode " << c.mode;
}

// A result of -1 means that the character is not printed. The 7-bit modes strip bit 7 before they
// decide, so 0xE1 prints as 'a' in 7P. KSR together with UC also drops what has no upper-case
// form, such as '{'.
TEST(ConsoleConvert, Output) {
    const struct {
        int32_t c;
        uint32_t mode;
        int32_t expected;
    } cases[] = {
        {0x81, TT_MODE_8B, 0x81},   {0x81, TT_MODE_7B, 0x01},  {0x7F, TT_MODE_7B, 0x7F},
        {0x01, TT_MODE_7P, -1},     {'\r', TT_MODE_7P, '\r'},  {'\n', TT_MODE_7P, '\n'},
        {0x07, TT_MODE_7P, 0x07},   {0x1B, TT_MODE_7P, -1},    {0x7F, TT_MODE_7P, -1},
        {'a', TT_MODE_7P, 'a'},     {0xE1, TT_MODE_7P, 'a'},   {'a', TT_MODE_UC, 'A'},
        {0x01, TT_MODE_UC, -1},     {'{', TT_MODE_UC, '{'},    {'{', TT_MODE_UC | TT_MODE_KSR, -1},
        {'a', TT_MODE_UC | TT_MODE_KSR, 'A'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim_tt_output_convert(c.c, c.mode), c.expected)
            << std::hex << c.c << " mode " << c.mode;
    // 7P prints the control characters that PCHAR names.
    const uint32_t pchar = sim_tt_pchar;
    // Bit n of the mask lets control character n through, here bit 27 for ESC, which the table
    // above expects to be dropped. The mask is global, hence the saved copy.
    sim_tt_pchar |= 1u << 0x1B;
    EXPECT_EQ(sim_tt_output_convert(0x1B, TT_MODE_7P), 0x1B);
    sim_tt_pchar = pchar;
}

// Standard input replaced by the slave side of a pseudo-terminal.
class ConsolePty : public ::testing::Test {
protected:
    // The test types on the master side, and the console layer reads the slave side as its
    // standard input.
    int master = -1;
    int slave = -1;
    int saved_stdin = -1;

    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // The copy must be made before dup2 replaces descriptor 0, as it is the only way back to
        // the real input.
        saved_stdin = dup(STDIN_FILENO);
        ASSERT_EQ(dup2(slave, STDIN_FILENO), STDIN_FILENO);
        sim_record_simulation_thread();
        // type() also ends on a stop request, so one left over would make it return after the
        // first poll.
        sim_stop_request = 0;
    }
    void TearDown() override {
        // The terminal mode is put back while descriptor 0 is still the pseudo-terminal. After the
        // next line the call would act on the real standard input.
        sim_ttcmd();
        dup2(saved_stdin, STDIN_FILENO);
        close(saved_stdin);
        close(slave);
        close(master);
        sim_ttinit();  // the console layer asks afresh whether standard input is a terminal
        sim_stop_request = 0;
    }

    // Types bytes and polls until the layer returns something.
    t_stat type(const std::string& bytes) {
        EXPECT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Up to 200 polls 5 ms apart give the typed byte about a second to come through the
        // pseudo-terminal.
        for (int i = 0; i < 200; ++i) {
            const t_stat c = sim_poll_kbd();
            // A WRU character yields 0 from the poll and shows only in sim_stop_request, so both
            // are checked. A return of 0 can therefore mean a stop or a timeout, and the caller
            // has to look at the flag.
            if (c != 0 || sim_stop_request) return c;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }
    // With echo on, the terminal driver would send the typed byte back to the master side. The
    // wait is 50 ms, and nothing is read, so an echoed byte would stay there and fail the later
    // checks as well.
    bool echoed() {
        struct pollfd pfd = {master, POLLIN, 0};
        return poll(&pfd, 1, 50) > 0;
    }
};

// The fields are compared one by one, since a memcmp of the whole structure would also cover its
// padding.
bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST_F(ConsolePty, RawKeysWithoutEchoAndTheModePutBack) {
    termios before;
    // The settings are read before the console layer touches the terminal, so they are the ones
    // that must come back.
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &before), 0);
    ASSERT_EQ(sim_ttinit(), SCPE_OK);
    ASSERT_TRUE(sim_ttisatty());
    ASSERT_EQ(sim_ttrun(), SCPE_OK);
    termios run;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &run), 0);
    // Without ICANON a key arrives at once instead of at the end of a line.
    EXPECT_EQ(run.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(run.c_lflag & ISIG, 0u);  // Ctrl-C still interrupts

    EXPECT_EQ(sim_poll_kbd(), 0);  // nothing typed
    const int32_t brk = sim_brk_char;
    // The BREAK character is configurable, so the test picks 0x02 for its table and puts the old
    // one back afterwards.
    sim_brk_char = 0x02;
    const struct {
        const char* name;
        std::string bytes;
        t_stat expected;
    } cases[] = {
        {"a key, not echoed", "a", STATUS_CHAR | 'a'},
        {"a carriage return unchanged", "\r", STATUS_CHAR | '\r'},
        {"backspace becomes DEL", "\x08", STATUS_CHAR | 0x7F},
        {"a byte of 0x80 or above is a character", "\xE9", STATUS_CHAR | 0xE9},
        {"the BRK character is a BREAK alone", "\x02", STATUS_BREAK},
        {"Ctrl-Z reaches the machine", "\x1A", STATUS_CHAR | 0x1A},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(type(c.bytes), c.expected) << c.name;
        EXPECT_FALSE(echoed()) << c.name;
    }
    sim_brk_char = brk;
    // WRU stops the machine and is not delivered.
    EXPECT_EQ(type("\x05"), 0);
    // type() returned 0, which a timeout would do too; the flag tells the two apart.
    EXPECT_EQ(sim_stop_request, 1);

    ASSERT_EQ(sim_ttcmd(), SCPE_OK);
    termios after;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_TRUE(same_settings(before, after));
    // A second run and return leave it the same again.
    ASSERT_EQ(sim_ttrun(), SCPE_OK);
    ASSERT_EQ(sim_ttcmd(), SCPE_OK);
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_TRUE(same_settings(before, after));
}

TEST(ConsoleInput, NotATerminalGivesNoKeys) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int saved = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    // A byte is waiting in the pipe, so the 0 from the poll below comes from the input not being a
    // terminal and not from a lack of data.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    sim_ttinit();
    EXPECT_FALSE(sim_ttisatty());
    EXPECT_EQ(sim_ttrun(), SCPE_OK);
    EXPECT_EQ(sim_poll_kbd(), 0);
    EXPECT_EQ(sim_ttcmd(), SCPE_OK);
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(fds[0]);
    close(fds[1]);
    // The real input is back on descriptor 0, so the answer remembered for the pipe has to be
    // replaced.
    sim_ttinit();
}

// Standard output replaced by a pipe, read without waiting.
class ConsoleOutput : public ::testing::Test {
protected:
    int fds[2] = {-1, -1};
    int saved_stdout = -1;
    double fake_ms = 100000;
    // The timer takes a plain function without arguments, so the static msec() reaches the running
    // fixture through this pointer. SetUp must set it before installing the function.
    static ConsoleOutput* current;
    static uint32_t msec() { return static_cast<uint32_t>(current->fake_ms); }

    void SetUp() override {
        current = this;
        sim_record_simulation_thread();
        sim_event_queue_reset();
        sim_timer_msec_source = msec;
        sim_run_flag = 1;
        sim_calb_tmr = -1;
        // At this rate 8 ms are 8000 instructions, which lets a test step to either side of a
        // deadline by counting.
        sim_inst_per_sec_last = 1e6;  // a microsecond is an instruction
        // Text still buffered for the real output must leave before the descriptor is swapped, or
        // it would land in the pipe and spoil the first comparison.
        std::fflush(stdout);
        ASSERT_EQ(pipe(fds), 0);
        // With a non-blocking read end, written() stops when the pipe is empty instead of waiting
        // for more.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        saved_stdout = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
    }
    void TearDown() override {
        std::fflush(stdout);
        dup2(saved_stdout, STDOUT_FILENO);
        close(saved_stdout);
        close(fds[0]);
        close(fds[1]);
        sim_timer_msec_source = nullptr;
        sim_run_flag = 0;
        sim_event_queue_reset();
    }

    // Reading empties the pipe, so each call returns only what was written since the one before.
    std::string written() {
        std::string out;
        char buffer[256];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
        return out;
    }
    void put(const std::string& text) {
        // The cast keeps characters above 0x7F from turning into negative codes.
        for (char c : text) ASSERT_EQ(sim_putchar(static_cast<uint8_t>(c)), SCPE_OK);
    }
    static t_stat execute(int n) { return run_instructions(n); }
};
ConsoleOutput* ConsoleOutput::current = nullptr;

TEST_F(ConsoleOutput, EscapeSequencesGoOutWhole) {
    put("ab");
    EXPECT_EQ(written(), "ab");
    // ESC [ 2 J character by character: nothing until the 8 ms flush.
    put("\x1b[2J");
    EXPECT_EQ(written(), "");
    // The flush is due 8000 instructions after the sequence began, so 7999 show nothing and two
    // more pass the deadline.
    ASSERT_EQ(execute(7999), SCPE_OK);
    EXPECT_EQ(written(), "");
    ASSERT_EQ(execute(2), SCPE_OK);
    EXPECT_EQ(written(), "\x1b[2J");
    // A new ESC writes out the sequence gathered so far.
    put("\x1b[1m\x1b[0m");
    // The second sequence is now the one being held; it is the start of the next check.
    EXPECT_EQ(written(), "\x1b[1m");
    // 32 characters at most are gathered.
    put(std::string(28, 'x'));
    EXPECT_EQ(written(), "");
    put("yz");
    EXPECT_EQ(written(), "\x1b[0m" + std::string(28, 'x') + "yz");
    // NUL and DEL are dropped.
    put(std::string("c\0\x7F" "d", 4));
    EXPECT_EQ(written(), "cd");
    // Back to command mode writes out a sequence still gathering.
    put("\x1b(B");
    sim_ttcmd();
    EXPECT_EQ(written(), "\x1b(B");
}

// The interval counts from the last bell that rang, not from the last one asked for, and must
// exceed 500 ms. The bell at 501 rings, the one at 1001 comes exactly 500 ms later and is dropped,
// and the one at 1002 rings again.
TEST_F(ConsoleOutput, OneBellPerHalfSecond) {
    const struct {
        double at_ms;
        bool rings;
    } bells[] = {{0, true}, {100, false}, {499, false}, {501, true}, {1001, false}, {1002, true}};
    const double start = fake_ms;
    for (const auto& b : bells) {
        fake_ms = start + b.at_ms;
        put("\a");
        EXPECT_EQ(written(), b.rings ? "\a" : "") << b.at_ms;
    }
}

}  // namespace
