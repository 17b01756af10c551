// Debug output: flag names, prefix forms, line assembly, folding of repeated
// lines, bit fields, dumps, the memory ring and flushing.
#include "scp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The masks overlap on purpose: BOTH covers the bits of RCV and XMT, so a lookup has to choose
// between an exact row and rows that only share a bit. The row with a null name ends the table.
DEBTAB tt_flags[] = {
    {"RCV", 0x1, "receive"},
    {"XMT", 0x2, "transmit"},
    {"BOTH", 0x3, "both"},
    {"MDM", 0x4, "modem"},
    {nullptr, 0, nullptr},
};

// The device pointers are filled in by SetUp, since sim_dbg_unit is given only a unit and has to
// find the device and its flag table from there.
UNIT tt_units[2] = {UDATA(nullptr, 0, 0), UDATA(nullptr, 0, 0)};
uint32_t tt_pc = 0x1234;
REGISTER tt_regs[] = {HRDATA("PC", &tt_pc, 16, "pc"), REG_END};

DEVICE tt_dev = {
    .name = "TTX", .units = tt_units, .registers = tt_regs, .modifiers = nullptr,
    .unit_count = 2, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = nullptr, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_DEBUG, .debug_mask = 0, .debug_flags = tt_flags,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

// Pattern match: '#' is one digit, '*' one or more digits, anything else
// itself.
bool like(const char* text, const char* pattern) {
    // The end of the text needs no check of its own: its terminating NUL is not a digit and equals
    // no pattern character, so the loop returns before reading past it.
    for (; *pattern; ++pattern) {
        if (*pattern == '#' || *pattern == '*') {
            if (!isdigit(static_cast<unsigned char>(*text))) return false;
            ++text;
            if (*pattern == '*')
                while (isdigit(static_cast<unsigned char>(*text))) ++text;
        } else if (*text++ != *pattern) {
            return false;
        }
    }
    // The pattern must cover the whole text, so trailing characters make it fail.
    return *text == '\0';
}

std::string read_file(const std::string& path) {
    // Binary mode leaves the line ends alone, as the tests compare \r\n exactly. A file that is
    // empty or can't be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets the simulated time (the queue is empty while these tests run).
void set_time(double t) {
    sim_event_queue_reset();
    // An interval of minus t stands for t instructions run since the reset, so set_time(123456)
    // makes the prefixes read 123456. The cast drops any fraction, and t must fit in 32 bits.
    sim_interval = -static_cast<int32_t>(t);
    sim_elapsed_time();
}

// Each test gets its own temporary file, all three device flags enabled, both unit masks clear and
// the simulated time at 0. Tests may change the masks freely, since SetUp writes them again.
class DebugTest : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override {
        sim_record_simulation_thread();
        char name[] = "/tmp/zar-debug-XXXXXX";
        // mkstemp creates the file to reserve the name. The descriptor is closed because the debug
        // code opens the file by its path.
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
        for (UNIT& u : tt_units) u.device = &tt_dev;
        tt_dev.debug_mask = 0x7;
        tt_units[0].debug_mask = tt_units[1].debug_mask = 0;
        set_time(0);
    }
    void TearDown() override {
        // Closing here also covers tests that leave the output open, and a close with nothing open
        // has to be harmless.
        sim_debug_close();
        unlink(path.c_str());
    }
    // May be called while a file is open, as PrefixForms does for each of its cases; the new
    // settings then take over.
    void open(uint32_t switches = 0, size_t ring = 0) {
        // -N starts the file afresh for each case.
        ASSERT_EQ(sim_debug_open(path.c_str(), switches | SWMASK('N'), ring), SCPE_OK);
    }
    // The file is complete only after the close, which releases a held repeat count, writes out
    // the ring and flushes the stream.
    std::string close_and_read() {
        sim_debug_close();
        return read_file(path);
    }
};

// The mask asked for is first cut down to the flags enabled on the device or the unit. With 0x3
// and only 0x1 enabled, 0x1 is left and RCV matches exactly. 0x6 equals no row but shares bits
// with XMT, BOTH and MDM, and the last of them wins.
TEST_F(DebugTest, FlagNames) {
    const struct {
        uint32_t mask;
        uint32_t device_mask;
        uint32_t unit_mask;
        const char* name;
    } cases[] = {
        {0x1, 0x7, 0, "RCV"},
        {0x3, 0x7, 0, "BOTH"},            // exact match wins
        {0x3, 0x1, 0, "RCV"},             // masked by the device's flags
        {0x6, 0x7, 0, "MDM"},             // last row that intersects
        {0x4, 0x0, 0x4, "MDM"},           // the unit's mask counts
        {0x100, 0x7, 0, "DEBTAB_NOMATCH"},
    };
    for (const auto& c : cases) {
        tt_dev.debug_mask = c.device_mask;
        tt_units[0].debug_mask = c.unit_mask;
        EXPECT_STREQ(sim_dbg_flag_name(c.mask, &tt_dev, &tt_units[0]), c.name) << c.mask;
    }
    // A copy is changed, so the shared device keeps its flag table for the other tests.
    DEVICE bare = tt_dev;
    bare.debug_flags = nullptr;
    EXPECT_STREQ(sim_dbg_flag_name(0x1, &bare, nullptr), "DEBTAB_ISNULL");
}

TEST_F(DebugTest, PrefixForms) {
    REGISTER* saved_pc = machine_pc_register;
    // The PC shown by -P is read through this global register pointer. It is set to the test's own
    // register, which holds 0x1234, and put back at the end.
    machine_pc_register = &tt_regs[0];
    set_time(123456);
    // Nine '#' and a '*' ask for ten digits or more, the size of a count of seconds since 1970.
    // With R the time runs from the opening of the output, so it stays below ten seconds. When A
    // and T are both given, A decides the form.
    const struct {
        uint32_t switches;
        const char* pattern;
    } cases[] = {
        {0, "DBG(123456)> TTX RCV: "},
        {SWMASK('R'), "DBG(123456)> TTX RCV: "},  // R alone prints no time
        {SWMASK('P'), "DBG(123456-PC:1234)> TTX RCV: "},
        {SWMASK('A'), "DBG(#########*.### 123456)> TTX RCV: "},
        {SWMASK('T'), "DBG(##:##:##.### 123456)> TTX RCV: "},
        {SWMASK('A') | SWMASK('T'), "DBG(#########*.### 123456)> TTX RCV: "},
        {SWMASK('R') | SWMASK('T'), "DBG(00:00:0#.### 123456)> TTX RCV: "},
        {SWMASK('R') | SWMASK('A'), "DBG(#.### 123456)> TTX RCV: "},
    };
    for (const auto& c : cases) {
        // Opening again for each case restarts the relative time, which keeps the R patterns to a
        // single digit of seconds.
        open(c.switches);
        std::string prefix = sim_dbg_prefix(0x1, &tt_dev, nullptr);
        EXPECT_TRUE(like(prefix.c_str(), c.pattern)) << prefix << " vs " << c.pattern;
    }
    open();
    std::string other;
    // A line from a thread other than the recorded one is marked with '+'. The join comes before
    // the string is read, so the two threads never use it at once.
    std::thread([&] { other = sim_dbg_prefix(0x2, &tt_dev, nullptr); }).join();
    EXPECT_EQ(other, "DBG(123456)+> TTX XMT: ");
    machine_pc_register = saved_pc;
}

// A prefix is written only where a line begins, so text without a newline stays open and the next
// call continues it. An empty line inside a text is dropped, but a newline on its own gives a line
// with just the prefix. Each '\n' becomes \r\n, and a line still open at close gets no line end.
TEST_F(DebugTest, LineAssembly) {
    const struct {
        std::vector<const char*> texts;
        const char* expected;
    } cases[] = {
        {{"a\n\nb\n"}, "DBG(0)> TTX RCV: a\r\nDBG(0)> TTX RCV: b\r\n"},
        {{"part ", "rest\n"}, "DBG(0)> TTX RCV: part rest\r\n"},
        {{"open", "\n"}, "DBG(0)> TTX RCV: open\r\n"},
        {{"\n"}, "DBG(0)> TTX RCV: \r\n"},
        {{"x\ny"}, "DBG(0)> TTX RCV: x\r\nDBG(0)> TTX RCV: y"},
    };
    for (const auto& c : cases) {
        open(SWMASK('F'));
        // The text goes through "%s" so that it is never taken as a format.
        for (const char* t : c.texts) sim_dbg_dev(0x1, &tt_dev, "%s", t);
        EXPECT_EQ(close_and_read(), c.expected) << c.texts[0];
    }
}

TEST_F(DebugTest, OnlyEnabledFlagsPrint) {
    open();
    // The device now enables only 0x1, so both calls with 0x2 print nothing. Setting 0x2 in the
    // mask of unit 1 then lets that unit's line through while the device's own mask stays as it
    // is.
    tt_dev.debug_mask = 0x1;
    sim_dbg_dev(0x2, &tt_dev, "no\n");
    sim_dbg_unit(0x2, &tt_units[1], "no\n");
    tt_units[1].debug_mask = 0x2;
    sim_dbg_unit(0x2, &tt_units[1], "unit %d\n", 1);
    sim_dbg_dev(0x1, &tt_dev, "dev\n");
    EXPECT_EQ(close_and_read(), "DBG(0)> TTX XMT: unit 1\r\nDBG(0)> TTX RCV: dev\r\n");
}

// A repeat is counted instead of written, and the count comes out when something different
// arrives. The count line carries the time of the last repeat: x at 100, 200 and 300 gives the
// line at 100 and "2 times" at 300.
TEST_F(DebugTest, RepeatedLinesFold) {
    open();
    for (double t : {100.0, 200.0, 300.0}) {
        set_time(t);
        sim_dbg_dev(0x1, &tt_dev, "x\n");
    }
    set_time(400);
    sim_dbg_dev(0x1, &tt_dev, "y\n");
    set_time(500);
    sim_dbg_dev(0x1, &tt_dev, "y\n");
    // Raw text gets neither a prefix nor a carriage return, which is why "plain" ends in a bare
    // newline.
    sim_debug_write("plain\n", 6, 0);  // not a debug line: releases the held one
    sim_dbg_dev(0x1, &tt_dev, "z\n");
    EXPECT_EQ(close_and_read(),
              "DBG(100)> TTX RCV: x\r\n"
              "DBG(300)> same as above (2 times)\r\n"
              "DBG(400)> TTX RCV: y\r\n"
              "DBG(500)> same as above (1 time)\r\n"
              "plain\n"
              "DBG(500)> TTX RCV: z\r\n");
}

TEST_F(DebugTest, NoFoldingWithSwitchF) {
    open(SWMASK('F'));
    for (int i = 0; i < 3; ++i) sim_dbg_dev(0x1, &tt_dev, "x\n");
    EXPECT_EQ(close_and_read(), "DBG(0)> TTX RCV: x\r\nDBG(0)> TTX RCV: x\r\nDBG(0)> TTX RCV: x\r\n");
}

TEST_F(DebugTest, FlushWritesTheHeldLineAndReopensTheFileForAppending) {
    open();
    sim_dbg_dev(0x1, &tt_dev, "x\n");
    sim_dbg_dev(0x1, &tt_dev, "x\n");
    // Before the flush neither the line nor its repeat has reached the file.
    EXPECT_EQ(read_file(path), "");
    sim_debug_flush();
    EXPECT_EQ(read_file(path), "DBG(0)> TTX RCV: x\r\nDBG(0)> same as above (1 time)\r\n");
    ASSERT_NE(sim_debug_stream, nullptr);
    sim_dbg_dev(0x1, &tt_dev, "after\n");
    // The file was opened with -N, yet the earlier lines survive the flush, so the reopening must
    // append and not start the file afresh.
    EXPECT_EQ(close_and_read(),
              "DBG(0)> TTX RCV: x\r\nDBG(0)> same as above (1 time)\r\n"
              "DBG(0)> TTX RCV: after\r\n");
}

TEST_F(DebugTest, FlushLeavesTheConsoleStreamsOpen) {
    for (const char* dest : {"STDOUT", "STDERR"}) {
        ASSERT_EQ(sim_debug_open(dest, 0, 0), SCPE_OK);
        // The pointer is kept because sim_debug_stream can't be used to find the descriptor after
        // the close.
        FILE* st = sim_debug_stream;
        sim_debug_flush();
        EXPECT_EQ(sim_debug_stream, st) << dest;
        // F_GETFD changes nothing and fails with -1 on a closed descriptor. Closing a console
        // stream here would also silence the rest of the test program.
        EXPECT_NE(fcntl(fileno(st), F_GETFD), -1) << dest << " still open";
        sim_debug_close();
        EXPECT_NE(fcntl(fileno(st), F_GETFD), -1) << dest << " still open after close";
    }
}

TEST_F(DebugTest, RingKeepsTheLastBytesAndDumpsThemAtClose) {
    open(SWMASK('B') | SWMASK('F'), 64);
    std::string all;
    for (int i = 0; i < 10; ++i) {
        std::string text = "line " + std::to_string(i) + "\n";
        sim_debug_write(text.data(), text.size(), 0);
        all += text;
    }
    EXPECT_EQ(read_file(path), "") << "nothing reaches the file before the dump";
    // Once the ring is full the count stays at its size.
    EXPECT_EQ(sim_debug_ring.count, 64u);
    EXPECT_EQ(close_and_read(), "Circular Buffer Contents follow here:\n\n" + all.substr(all.size() - 64));

    open(SWMASK('B') | SWMASK('F'), 64);  // not wrapped: from the start
    sim_debug_write("short\n", 6, 0);
    EXPECT_EQ(close_and_read(), "Circular Buffer Contents follow here:\n\nshort\n");
}

TEST_F(DebugTest, RingOnStdoutAlsoEchoesOutsideARun) {
    // With the ring on standard output, text is stored and also shown at once, but only while
    // sim_run_flag is 0.
    ASSERT_EQ(sim_debug_open("STDOUT", SWMASK('B') | SWMASK('F'), 32), SCPE_OK);
    testing::internal::CaptureStdout();
    sim_debug_write("echo\n", 5, 0);
    sim_run_flag = 1;
    sim_debug_write("quiet\n", 6, 0);
    sim_run_flag = 0;
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "echo\n");
    // Both texts are in the ring, 5 and 6 bytes, although only the first was echoed.
    EXPECT_EQ(sim_debug_ring.count, 11u);
    // The dump is made by the close, so the output is captured a second time around it.
    testing::internal::CaptureStdout();
    sim_debug_close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Circular Buffer Contents follow here:\n\necho\nquiet\n");
}

// Indexed by the value of a 2-bit field, so there has to be a name for each of the four values.
const char* const mode_names[] = {"OFF", "ON", "AUTO", "BAD"};
// An offset of -1 places a field right after the one before. GO is bit 0, IE bit 1, the unnamed
// entry skips bits 2 and 3, MODE is bits 4 to 5 and CNT bits 6 to 9. UNIT names its own start at
// bit 12. A field without names or format prints in hex.
const BITFIELD fields[] = {
    {"GO", -1, 1, nullptr, nullptr},
    {"IE", -1, 1, nullptr, nullptr},
    {"", -1, 2, nullptr, nullptr},
    {"MODE", -1, 2, mode_names, nullptr},
    {"CNT", -1, 4, nullptr, nullptr},
    {"UNIT", 12, 3, nullptr, "%u"},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Fields print from the highest bit down, each with its new value. Single bits end in 0 or 1 when
// unchanged and in '^' or '_' when they rose or fell; wider fields put the sign before the value.
// From 0x0280 to 0x0140, CNT goes from 10 to 5 and prints as _0x5.
TEST_F(DebugTest, BitFields) {
    const struct {
        uint32_t before, after;
        const char* expected;
    } cases[] = {
        {0x0000, 0x0000, "UNIT=0 CNT=0x0 MODE=OFF IE0 GO0 "},
        {0x0001, 0x0003, "UNIT=0 CNT=0x0 MODE=OFF IE^ GO1 "},
        {0x0003, 0x0001, "UNIT=0 CNT=0x0 MODE=OFF IE_ GO1 "},
        {0x0010, 0x0020, "UNIT=0 CNT=0x0 MODE=^AUTO IE0 GO0 "},
        {0x0280, 0x0140, "UNIT=0 CNT=_0x5 MODE=OFF IE0 GO0 "},
        {0x1000, 0x5000, "UNIT=^5 CNT=0x0 MODE=OFF IE0 GO0 "},
    };
    for (const auto& c : cases) {
        char* buf = nullptr;
        size_t len = 0;
        FILE* st = open_memstream(&buf, &len);
        sim_print_bit_fields(st, fields, c.before, c.after);
        // The buffer and its length are settled by the close, so they are read only after it. The
        // memory then belongs to the caller, hence the free below.
        std::fclose(st);
        EXPECT_EQ(std::string(buf, len), c.expected) << std::hex << c.before << " " << c.after;
        free(buf);
    }
    open();
    // The last argument of 0 leaves the line open, so "more" continues it without a new prefix.
    // The call with 1 ends its line, and a null header leaves out the "CSR: " part.
    EXPECT_EQ(sim_dbg_bit_fields(0x1, &tt_dev, "CSR", fields, 0, 1, 0), 1);
    sim_dbg_dev(0x1, &tt_dev, "more\n");
    EXPECT_EQ(sim_dbg_bit_fields(0x1, &tt_dev, nullptr, fields, 1, 1, 1), 0);
    EXPECT_EQ(close_and_read(),
              "DBG(0)> TTX RCV: CSR: UNIT=0 CNT=0x0 MODE=OFF IE0 GO^ more\r\n"
              "DBG(0)> TTX RCV: UNIT=0 CNT=0x0 MODE=OFF IE0 GO1 \r\n");
}

TEST_F(DebugTest, DumpFoldsEqualLines) {
    uint8_t data[48];
    // Three equal rows of 16 bytes: the first is printed, and the rows at 0010 and 0020 are folded
    // into one range ending at 002F.
    for (int i = 0; i < 16; ++i) data[i] = data[i + 16] = data[i + 32] = static_cast<uint8_t>('A' + i);
    // -F turns off the folding of repeated debug lines but not the folding of equal rows within a
    // dump.
    open(SWMASK('F'));
    sim_dbg_dump(&tt_dev, &tt_units[1], data, "Read ", sizeof(data), "Buffer", 0x1);
    EXPECT_EQ(close_and_read(),
              "DBG(0)> TTX RCV: TTX1 Buffer Read len: 00000030\r\n"
              "DBG(0)> TTX RCV: 0000 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP\r\n"
              "DBG(0)> TTX RCV: 0010 thru 002F same as above\r\n");
}

TEST_F(DebugTest, DumpColumns) {
    // 19 bytes make one full row and one of three, whose hex part is padded so that the text
    // columns line up.
    const uint8_t data[] = {0x19, 0x00, 0xC1, 0xC2, 0x00, 0xFA, 0x41, 0x0A, 0xF0, 0xF1,
                            0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0x30, 0x31, 0x32};
    // E adds the EBCDIC column and D the RAD50 one, which turns each pair of bytes, low byte
    // first, into three characters. 30 31 is 0x3130 = 12592 = 7 * 1600 + 34 * 40 + 32, giving G42,
    // and the odd byte 32 is left out. 00 FA is 64000, beyond the largest code of 63999, and
    // prints as "|||".
    open(SWMASK('F') | SWMASK('E') | SWMASK('D'));
    sim_dbg_dump(&tt_dev, &tt_units[0], data, "", sizeof(data), "Pkt", 0x1);
    EXPECT_EQ(close_and_read(),
              "DBG(0)> TTX RCV: TTX0 Pkt len: 00000013\r\n"
              "DBG(0)> TTX RCV: 0000 19 00 C1 C2 00 FA 41 0A F0 F1 F2 F3 F4 F5 F6 F7 "
              "ASCII:......A......... EBCDIC:..AB....01234567 RAD50:  Y1FQ|||AYY8.P9AJ9ND9Z8\r\n"
              "DBG(0)> TTX RCV: 0010 30 31 32                                        "
              "ASCII:012 EBCDIC:... RAD50:G42\r\n");
}

TEST_F(DebugTest, NothingPrintsWithoutAStream) {
    // Nothing was opened in this test, so the close, the two prints and the flush all have to cope
    // with a null stream. The file exists only because SetUp created it.
    sim_debug_close();
    EXPECT_EQ(sim_debug_stream, nullptr);
    sim_dbg_dev(0x1, &tt_dev, "lost\n");
    sim_dbg_dump(&tt_dev, &tt_units[0], reinterpret_cast<const uint8_t*>("x"), "", 1, "L", 0x1);
    sim_debug_flush();
    EXPECT_EQ(read_file(path), "");
}

}  // namespace
