// EXAMINE, DEPOSIT and EVALUATE on the test machine: registers (scalars,
// arrays, ranges, read-only and nonzero ones), memory through the CPU's
// examine routine, and file-backed units through the framework's file and
// buffer access. Output is captured with the "@file" option.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Status and text are kept together because a command can print part of a range and then fail:
// ARR[14-16] gives two lines and SCPE_SUB.
struct Result {
    t_stat status;
    std::string out;
};

// The process id keeps test programs running at the same time apart. The same tag gives the same
// path again within one process, so callers remove the file before and after use.
std::string temp_path(const char* tag) {
    return std::string(::testing::TempDir()) + "exam_" + tag + "_" + std::to_string(::getpid());
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened yields an empty
// string, so a command that wrote nothing compares equal to "".
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// EXAMINE with its output sent to a file through "@file".
Result examine(const std::string& args) {
    std::string path = temp_path("out");
    // "@file" appends, so a file left over from an earlier run would put its text in front of the
    // new output.
    std::remove(path.c_str());
    // The option goes ahead of the caller's text, so switches in args follow it, as in "@path -O
    // R0".
    std::string text = "@" + path + " " + args;
    t_stat r = examine_deposit_cmd(EX_EXAMINE, text.c_str());
    Result res{r, slurp(path)};
    std::remove(path.c_str());
    return res;
}

t_stat deposit(const char* args) { return examine_deposit_cmd(EX_DEPOSIT, args); }

// Reads the register directly instead of through EXAMINE, which lets deposits be checked without
// depending on the display code. An unknown name records a test failure and returns 0, so the null
// pointer is not used.
t_value reg(const char* name) {
    const char* end;
    REGISTER* r = sim_lookup_reg(name, &end, machine_device_list[0]);
    EXPECT_NE(r, nullptr) << name;
    return r != nullptr ? sim_reg_get(r, 0) : 0;
}

t_value mem(t_addr a) {
    // The routine's status is not looked at; the preset 0 is what comes back if it stores nothing.
    t_value v = 0;
    machine_device_list[0]->examine(&v, a, machine_device_list[0]->units, 0);
    return v;
}

void set_mem(t_addr a, t_value v) {
    machine_device_list[0]->deposit(v, a, machine_device_list[0]->units, 0);
}

// The machine is global and keeps its contents from one test to the next, so the registers and low
// memory used here are zeroed before each test. PSW and NZ are not among them: a test that needs a
// value there deposits it first.
class Examine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(deposit("PC 0"), SCPE_OK);
        ASSERT_EQ(deposit("R0 0"), SCPE_OK);
        ASSERT_EQ(deposit("R1 0"), SCPE_OK);
        ASSERT_EQ(deposit("WIDE 0"), SCPE_OK);
        ASSERT_EQ(deposit("ARR[0-15] 0"), SCPE_OK);
        // Addresses are hexadecimal, so this clears 32 bytes, while the array subscripts above are
        // decimal. Tests that write beyond 1F must clean up themselves.
        ASSERT_EQ(deposit("0-1F 0"), SCPE_OK);
    }
};

TEST_F(Examine, RegisterValuesInEachRadix) {
    // 1F is 31, or 37 in octal and V in radix 36. The expected zeros pad to the digits a 32-bit
    // value needs: 8 in hex, 11 in octal, 10 in decimal, 32 in binary and 7 in radix 36.
    ASSERT_EQ(deposit("R0 1F"), SCPE_OK);
    // 9 is binary 1001: the lowest bit gives C1, the next gives Z0, and the remaining 10 gives
    // MODE=0x2.
    ASSERT_EQ(deposit("PSW 9"), SCPE_OK);
    const struct {
        const char* args;
        const char* expected;
    } cases[] = {
        {"R0", "R0:\t0000001F\n"},
        {"-O R0", "R0:\t00000000037\n"},
        {"-D R0", "R0:\t0000000031\n"},
        {"-H R0", "R0:\t0000001F\n"},
        {"-2 R0", "R0:\t00000000000000000000000000011111\n"},
        {"-36 R0", "R0:\t000000V\n"},
        {"R0,R1", "R0:\t0000001F\nR1:\t00000000\n"},
        {"R0-R1", "R0:\t0000001F\nR1:\t00000000\n"},
        {"R0:R1", "R0:\t0000001F\nR1:\t00000000\n"},
        {"CPU R1", "R1:\t00000000\n"},
        {"WIDE", "WIDE:\t0000000000000000\n"},
        {"PSW", "PSW:\t9\tMODE=0x2 Z0 C1 \n"},
    };
    for (const auto& c : cases) {
        Result r = examine(c.args);
        EXPECT_EQ(r.status, SCPE_OK) << c.args;
        EXPECT_EQ(r.out, c.expected) << c.args;
    }
}

TEST_F(Examine, DepositRegistersInTheirRadixOrTheSwitchRadix) {
    const struct {
        const char* args;
        const char* name;
        t_value expected;
    } cases[] = {
        {"PC 1040", "PC", 0x1040},
        {"-O PC 1040", "PC", 01040},
        {"-D R0 1040", "R0", 1040},
        {"-2 R1 101", "R1", 5},
        {"WIDE FFFFFFFFFFFFFFFF", "WIDE", ~t_value{0}},
        {"NZ 7", "NZ", 7},
    };
    // The same digits give different values by radix: 1040 is 0x1040 in PC's own radix but 544
    // with -O.
    for (const auto& c : cases) {
        EXPECT_EQ(deposit(c.args), SCPE_OK) << c.args;
        EXPECT_EQ(reg(c.name), c.expected) << c.args;
    }
}

TEST_F(Examine, RefusedRegisterDeposits) {
    // A known nonzero value goes in first, so the check after the loop can show that the refused
    // deposits left NZ alone.
    ASSERT_EQ(deposit("NZ 3"), SCPE_OK);
    const struct {
        const char* args;
        t_stat expected;
    } cases[] = {
        {"RO 1", SCPE_RO},      // read-only
        {"NZ 0", SCPE_ARG},     // nonzero-only
        {"NZ 10000", SCPE_ARG}, // wider than 16 bits
        {"R0 12G", SCPE_ARG},   // not a number in radix 16
        {"PC", SCPE_2FARG},     // no value
        {"R0 5 , R1", SCPE_ARG},
        {"ARR[16] 1", SCPE_SUB},
        {"R0[1] 1", SCPE_ARG},  // a scalar has no subscript
        {"R0-XX 1", SCPE_NXREG},
        {"RQ9 0 1", SCPE_NXUN},
    };
    for (const auto& c : cases) EXPECT_EQ(deposit(c.args), c.expected) << c.args;
    EXPECT_EQ(reg("RO"), 0x5Au);
    EXPECT_EQ(reg("NZ"), 3u);
}

TEST_F(Examine, ArrayElementsAndRepeatedValues) {
    // Elements 3-9 equal element 2: one "same as above" line covers them.
    for (int i = 0; i < 16; ++i) {
        // Elements 0-2 and 10-15 hold their own index, while 3-9 hold 2. The subscript is written
        // in decimal and the value in hex, so element 10 receives A.
        int v = i >= 3 && i <= 9 ? 2 : i;
        char d[32];
        std::snprintf(d, sizeof d, "ARR[%d] %X", i, v);
        ASSERT_EQ(deposit(d), SCPE_OK);
    }
    Result r = examine("ARR");
    EXPECT_EQ(r.out,
              "ARR[0]:\t0000\nARR[1]:\t0001\nARR[2]:\t0002\n"
              "ARR[3]-ARR[9]: same as above\n"
              "ARR[10]:\t000A\nARR[11]:\t000B\nARR[12]:\t000C\nARR[13]:\t000D\n"
              "ARR[14]:\t000E\nARR[15]:\t000F\n");

    // The rows depend on their order, since each setup stays in force for the rows below: the
    // first puts 3 in ARR[4] and breaks the run, the second puts 2 back. In the last row 5/4 means
    // four elements from 5, which are 5 to 8.
    const struct {
        const char* setup;
        const char* args;
        const char* expected;
    } cases[] = {
        // One repeated element before a different value is printed normally.
        {"ARR[4] 3", "ARR[2-5]", "ARR[2]:\t0002\nARR[3]:\t0002\nARR[4]:\t0003\nARR[5]:\t0002\n"},
        // Repeats at the end of the range.
        {"ARR[4] 2", "ARR[1-9]", "ARR[1]:\t0001\nARR[2]:\t0002\nARR[3]-ARR[9]: same as above\n"},
        {"ARR[4] 2", "ARR[2-3]", "ARR[2]:\t0002\nARR[3]:\t0002\n"},
        {"ARR[4] 2", "ARR[1-4]", "ARR[1]:\t0001\nARR[2]:\t0002\nARR[3]-ARR[4]: same as above\n"},
        // A range starting inside the repeats prints its first element.
        {"ARR[4] 2", "ARR[5-6]", "ARR[5]:\t0002\nARR[6]:\t0002\n"},
        {"ARR[4] 2", "ARR[5/4]", "ARR[5]:\t0002\nARR[6]-ARR[8]: same as above\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(deposit(c.setup), SCPE_OK);
        Result e = examine(c.args);
        EXPECT_EQ(e.status, SCPE_OK) << c.args;
        EXPECT_EQ(e.out, c.expected) << c.args;
    }
    // The valid elements are printed before subscript 16 is refused, so an error status comes with
    // output here.
    Result bad = examine("ARR[14-16]");
    EXPECT_EQ(bad.status, SCPE_SUB);
    EXPECT_EQ(bad.out, "ARR[14]:\t000E\nARR[15]:\t000F\n");
}

TEST_F(Examine, StateListsEveryRegisterButHiddenOnes) {
    Result r = examine("STATE");
    EXPECT_EQ(r.status, SCPE_OK);
    // Searching for fragments leaves the test independent of registers whose values the fixture
    // does not set.
    EXPECT_NE(r.out.find("PC:\t0000\nR0:\t00000000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ARR[0]:\t0000\nARR[1]-ARR[15]: same as above\n"), std::string::npos);
    EXPECT_NE(r.out.find("RO:\t5A\n"), std::string::npos);
    EXPECT_EQ(r.out.find("HID"), std::string::npos);
    EXPECT_EQ(examine("HID").out, "HID:\t00\n");  // named, it shows
    // COUNT has no value fixed by this test, so the listing is compared with a second display.
    // substr(7) drops "COUNT:" and the tab, leaving the value and line end.
    EXPECT_EQ(examine("TT STATE").out, "COUNT:\t" + examine("TT COUNT").out.substr(7));
}

TEST_F(Examine, RegisterSearch) {
    for (int i = 0; i < 16; ++i) {
        // The values run 0, 1, 2, 3 and start again, so 3 sits at 3, 7, 11 and 15.
        std::string d = "ARR[" + std::to_string(i) + "] " + std::to_string(i % 4);
        ASSERT_EQ(deposit(d.c_str()), SCPE_OK);
    }
    const struct {
        const char* args;
        const char* expected;
    } cases[] = {
        {"=3 ARR", "ARR[3]:\t0003\nARR[7]:\t0003\nARR[11]:\t0003\nARR[15]:\t0003\n"},
        {">2 ARR[0-7]", "ARR[3]:\t0003\nARR[7]:\t0003\n"},
        {"&1=1 ARR[0-5]", "ARR[1]:\t0001\nARR[3]:\t0003\nARR[5]:\t0001\n"},
        {"<1 ARR[0-8]", "ARR[0]:\t0000\nARR[4]:\t0000\nARR[8]:\t0000\n"},
    };
    // In "&1=1" the value is masked with 1 and then compared with 1, which picks the odd values.
    // Equal matches are listed one by one, without a "same as above" line.
    for (const auto& c : cases) EXPECT_EQ(examine(c.args).out, c.expected) << c.args;
}

TEST_F(Examine, MemoryRanges) {
    // Address 10 holds 1 and 17 holds 8. The zeros from SetUp at 18-1F matter to the ">6 10-1F"
    // row, which must find just 16 and 17.
    for (t_addr a = 0x10; a < 0x18; ++a) set_mem(a, a - 0x10 + 1);
    const struct {
        const char* args;
        t_stat status;
        const char* expected;
    } cases[] = {
        {"10", SCPE_OK, "10:\t01\n"},
        {"10-12", SCPE_OK, "10:\t01\n11:\t02\n12:\t03\n"},
        {"10:11", SCPE_OK, "10:\t01\n11:\t02\n"},
        {"14/2", SCPE_OK, "14:\t05\n15:\t06\n"},
        {"10,17", SCPE_OK, "10:\t01\n17:\t08\n"},
        {"-O 10", SCPE_OK, "10:\t001\n"},
        {"-D 17", SCPE_OK, "17:\t008\n"},
        {"-2 17", SCPE_OK, "17:\t00001000\n"},
        {"=3 10-17", SCPE_OK, "12:\t03\n"},
        {">6 10-1F", SCPE_OK, "16:\t07\n17:\t08\n"},
        {"ALL", SCPE_ARG, ""},        // EXAMINE does not take ALL
        {"12-10", SCPE_ARG, ""},
        {"10000", SCPE_ARG, ""},      // beyond the 16-bit address width
        {"FFFF-10000", SCPE_ARG, ""},
        {"1G", SCPE_ARG, ""},
        {"10 X", SCPE_OK, "10:\t01\n"},  // EXAMINE ignores a value
        {"10;11", SCPE_ARG, ""},
    };
    for (const auto& c : cases) {
        Result r = examine(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        // Refused rows expect empty text as well as a status, so a bad range must fail before a
        // line is printed, even when its low end is valid as in FFFF-10000.
        EXPECT_EQ(r.out, c.expected) << c.args;
    }
}

TEST_F(Examine, SymbolicDisplaySkipsTheUnitsItUsed) {
    set_mem(0x10, 3);
    set_mem(0x11, 1);
    // Address 12 is still 0 from SetUp and shows as HALT.
    Result r = examine("-M 10-12");
    EXPECT_EQ(r.out, "10:\tINCR0\n11:\tNOP\n12:\tHALT\n");
    set_mem(0x12, 0x77);  // no symbolic form: the number
    EXPECT_EQ(examine("-M 12").out, "12:\t77\n");
}

TEST_F(Examine, DepositMemory) {
    EXPECT_EQ(deposit("10 AB"), SCPE_OK);
    EXPECT_EQ(mem(0x10), 0xABu);
    EXPECT_EQ(deposit("11-13 5"), SCPE_OK);
    // Three bytes of 5 add up to 15.
    EXPECT_EQ(mem(0x11) + mem(0x12) + mem(0x13), 15u);
    EXPECT_EQ(deposit("-O 14 17"), SCPE_OK);
    EXPECT_EQ(mem(0x14), 017u);
    EXPECT_EQ(deposit("15 100"), SCPE_ARG);  // wider than the 8-bit data
    // The refused value leaves the byte at the 0 stored by SetUp; 100 hex needs nine bits.
    EXPECT_EQ(mem(0x15), 0u);
    EXPECT_EQ(deposit("ALL 7"), SCPE_OK);    // every byte of the memory
    EXPECT_EQ(mem(0), 7u);
    EXPECT_EQ(mem(0xFFFF), 7u);
    // SetUp clears 0-1F and nothing higher, so without this the 7s would remain in the rest of
    // memory for later tests.
    EXPECT_EQ(deposit("ALL 0"), SCPE_OK);
    EXPECT_EQ(mem(0x8000), 0u);
}

TEST_F(Examine, PeriodAndDollar) {
    set_mem(0x10, 0x12);
    set_mem(0x11, 0x34);
    set_mem(0x12, 0x56);
    set_mem(0x13, 0x13);
    // Order matters in this test, because each EXAMINE changes what "." and "$" stand for in the
    // next one.
    ASSERT_EQ(examine("10-12").status, SCPE_OK);
    // "." is the high end of the previous range.
    EXPECT_EQ(examine(".").out, "12:\t56\n");
    // "$" is the last unit the memory read took (four units from 10).
    ASSERT_EQ(examine("10").status, SCPE_OK);
    // The read at 10 reaches 13, and that byte holds 13, so "$" leads to address 13 and the line
    // shows 13 again.
    EXPECT_EQ(examine("$").out, "13:\t13\n");
    // After a register display it is the register's value.
    ASSERT_EQ(deposit("R0 11"), SCPE_OK);
    ASSERT_EQ(examine("R0").status, SCPE_OK);
    EXPECT_EQ(examine("$").out, "11:\t34\n");
}

TEST_F(Examine, AddressFromAnEnvironmentVariable) {
    // The variable's text is taken as a hex address, and the display shows that address instead of
    // the name.
    set_mem(0x1A, 0x42);
    ::setenv("EXAMTEST_WHERE", "1A", 1);
    EXPECT_EQ(examine("EXAMTEST_WHERE").out, "1A:\t42\n");
    ::unsetenv("EXAMTEST_WHERE");
}

TEST_F(Examine, OutputFile) {
    std::string path = temp_path("append");
    std::remove(path.c_str());
    std::string once = "@" + path + " R0";
    // The command is called directly because the examine helper deletes its file after each call,
    // which would hide the appending.
    ASSERT_EQ(examine_deposit_cmd(EX_EXAMINE, once.c_str()), SCPE_OK);
    ASSERT_EQ(examine_deposit_cmd(EX_EXAMINE, once.c_str()), SCPE_OK);
    EXPECT_EQ(slurp(path), "R0:\t00000000\nR0:\t00000000\n");  // appended
    std::string twice = "@" + path + " @" + path + " R0";
    EXPECT_EQ(examine_deposit_cmd(EX_EXAMINE, twice.c_str()), SCPE_ARG);
    EXPECT_EQ(examine_deposit_cmd(EX_EXAMINE, "@/nonexistent/dir/x R0"), SCPE_OPENERR);
    std::remove(path.c_str());
    // Only EXAMINE writes files: for DEPOSIT "@..." is the object.
    EXPECT_EQ(deposit("@x R0 1"), SCPE_ARG);
}

TEST_F(Examine, CommandArguments) {
    // These calls skip the examine helper, whose "@file" prefix would mean the argument is never
    // really empty.
    EXPECT_EQ(examine_deposit_cmd(EX_EXAMINE, ""), SCPE_2FARG);
    // A switch with no object after it counts as a missing argument, just like empty text.
    EXPECT_EQ(examine_deposit_cmd(EX_EXAMINE, "-Q"), SCPE_2FARG);
    EXPECT_EQ(examine_deposit_cmd(EX_EXAMINE, "-1X R0"), SCPE_INVSW);
    EXPECT_EQ(examine_deposit_cmd(EX_EXAMINE, "XYZZY"), SCPE_ARG);
    EXPECT_EQ(examine_deposit_cmd(EX_DEPOSIT, "10"), SCPE_2FARG);
}

TEST_F(Examine, LogReceivesTheSameLines) {
    std::string path = temp_path("log");
    FILE* log = std::fopen(path.c_str(), "w+");
    ASSERT_NE(log, nullptr);
    // The checks up to the reset below are EXPECT, not ASSERT: an early return would leave this
    // global pointing at the test's file.
    sim_log_stream = log;
    std::fflush(stdout);
    EXPECT_EQ(examine_deposit_cmd(EX_EXAMINE, "R0,10"), SCPE_OK);
    EXPECT_EQ(examine_deposit_cmd(EX_DEPOSIT, "R1 5"), SCPE_OK);  // nothing logged
    // Detached before the close, so that later output cannot be written to a closed stream.
    sim_log_stream = nullptr;
    std::fclose(log);
    EXPECT_EQ(slurp(path), "R0:\t00000000\n10:\t00\n");
    std::remove(path.c_str());
}

TEST(Evaluate, NumbersAndErrors) {
    std::fflush(stdout);
    EXPECT_EQ(evaluate_cmd(0, ""), SCPE_2FARG);
    EXPECT_EQ(evaluate_cmd(0, "-1X 5"), SCPE_INVSW);
    testing::internal::CaptureStdout();
    EXPECT_EQ(evaluate_cmd(0, "1F"), SCPE_OK);
    EXPECT_EQ(evaluate_cmd(0, "-O 17"), SCPE_OK);
    EXPECT_EQ(evaluate_cmd(0, "-M 3"), SCPE_OK);
    // The command prints its own explanation for this input, so just the code part of the status
    // is compared.
    EXPECT_EQ(status_code(evaluate_cmd(0, "ZZ")), SCPE_ARG);
    std::string out = testing::internal::GetCapturedStdout();
    // The first two calls ran before the capture began and are not in this text. Values appear as
    // if at address 0, and octal takes three digits for 8-bit data.
    EXPECT_EQ(out, "0:\t1F\n0:\t017\n0:\tINCR0\nZZ\nCan't be parsed as an instruction or data\n");
}

// ---------------------------------------------------------------------------
// Units whose data is their attached file, or a buffer holding it.

class FileUnit : public ::testing::Test {
protected:
    // The unit belongs to the global device table, so the fixture borrows it: SetUp saves the
    // flags and capacity, and TearDown puts them back.
    DEVICE* dev = nullptr;
    UNIT* unit = nullptr;
    std::string path;
    uint32_t saved_flags = 0;
    uint64_t saved_capacity = 0;

    void SetUp() override {
        dev = sim_lookup_dev("RQ");
        ASSERT_NE(dev, nullptr);
        unit = &dev->units[2];
        saved_flags = unit->flags;
        saved_capacity = unit->capacity;
        path = temp_path("unit");
        // The explicit length fixes the content at four bytes. The temporary stream closes at the
        // end of this statement, so the data is on disk before fopen.
        std::ofstream(path, std::ios::binary) << std::string("\x10\x20\x30\x40", 4);
        unit->file = std::fopen(path.c_str(), "rb+");
        ASSERT_NE(unit->file, nullptr);
        unit->file_name = path;
        // The unit is attached by hand, by setting the stream, the name and this flag, and no
        // attach command is run.
        unit->flags |= UNIT_ATTACHED;
    }
    void TearDown() override {
        if (unit->file != nullptr) std::fclose(unit->file);
        unit->file = nullptr;
        unit->file_name.clear();
        // Restoring the saved word drops whatever flags a test added, such as attached, fixed,
        // buffered or disabled. dyn_flags is not saved, so a test that changes it must undo that
        // itself.
        unit->flags = saved_flags;
        unit->capacity = saved_capacity;
        // A test may have pointed this at a local array that no longer exists.
        unit->file_buffer = nullptr;
        unit->high_water = 0;
        std::remove(path.c_str());
    }
};

TEST_F(FileUnit, ReadsAndWritesTheFile) {
    EXPECT_EQ(examine("RQ2 0-3").out, "0:\t10\n1:\t20\n2:\t30\n3:\t40\n");
    EXPECT_EQ(deposit("RQ2 1 AB"), SCPE_OK);
    // Deposits go through the unit's stdio stream, while slurp opens the file separately and would
    // miss bytes still held in the stream's buffer.
    std::fflush(unit->file);
    EXPECT_EQ(slurp(path), std::string("\x10\xAB\x30\x40", 4));
    // Past the end of a file without a fixed size: end of file, for a
    // deposit too (every address is read first).
    Result r = examine("RQ2 2-7");
    EXPECT_EQ(r.status, SCPE_EOF);
    EXPECT_EQ(r.out, "2:\t30\n3:\t40\n");
    EXPECT_EQ(deposit("RQ2 4 CD"), SCPE_EOF);
}

TEST_F(FileUnit, WordElementsAreLittleEndianInTheFile) {
    uint32_t width = dev->data_width;
    // The width belongs to the device and TearDown does not restore it, so the test does so below.
    // The checks in between are EXPECT, which lets execution reach that line after a failure.
    dev->data_width = 16;
    // Addresses count elements, not bytes: element 1 is bytes 2 and 3, and 30 40 in the file reads
    // as 4030.
    EXPECT_EQ(examine("RQ2 0-1").out, "0:\t2010\n1:\t4030\n");
    EXPECT_EQ(deposit("RQ2 1 ABCD"), SCPE_OK);
    EXPECT_EQ(deposit("RQ2 0 10000"), SCPE_ARG);  // wider than the data
    dev->data_width = width;
    std::fflush(unit->file);
    EXPECT_EQ(slurp(path), std::string("\x10\x20\xCD\xAB", 4));
}

TEST_F(FileUnit, FixedSizeAndRefusals) {
    unit->flags |= UNIT_FIXED;
    // The capacity is two bytes more than the file holds, so 4 and 5 exist but have no data, and 6
    // is the first address outside the unit.
    unit->capacity = 6;
    Result r = examine("RQ2 3-7");
    EXPECT_EQ(r.status, SCPE_NXM);
    EXPECT_EQ(r.out, "3:\t40\n4:\t00\n5:\t00\n");  // zeros beyond a short file
    EXPECT_EQ(deposit("RQ2 6 1"), SCPE_NXM);
    EXPECT_EQ(deposit("RQ2 ALL 9"), SCPE_OK);  // ALL is the capacity
    std::fflush(unit->file);
    // ALL wrote addresses 0 to 5, which also lengthened the file from four bytes to six.
    EXPECT_EQ(slurp(path), std::string(6, '\x09'));
    unit->flags |= UNIT_READ_ONLY;
    EXPECT_EQ(deposit("RQ2 0 1"), SCPE_RO);
    // Each condition is removed before the next is set, so that every refusal has a single cause.
    unit->flags &= ~UNIT_READ_ONLY;
    unit->dyn_flags |= UNIT_DYN_NO_FILE_IO;
    EXPECT_EQ(examine("RQ2 0").status, SCPE_NOFNC);
    unit->dyn_flags &= ~UNIT_DYN_NO_FILE_IO;
    unit->flags &= ~UNIT_ATTACHED;
    EXPECT_EQ(examine("RQ2 0").status, SCPE_UNATT);
    EXPECT_EQ(deposit("RQ2 0 1"), SCPE_UNATT);
    // The attached flag is set again so that SCPE_UDIS can come from the disabled flag alone.
    unit->flags |= UNIT_ATTACHED | UNIT_DISABLED;
    EXPECT_EQ(examine("RQ2 0").status, SCPE_UDIS);
}

TEST_F(FileUnit, BufferedUnitUsesItsBuffer) {
    uint8_t buffer[8] = {1, 2, 3, 0, 0, 0, 0, 0};
    unit->flags |= UNIT_BUFFERED | UNIT_FIXED;
    unit->capacity = sizeof buffer;
    unit->file_buffer = buffer;
    // The mark is one past the highest byte in use: three bytes are filled now, and the deposit at
    // 5 moves it to 6.
    unit->high_water = 3;
    EXPECT_EQ(examine("RQ2 1-2").out, "1:\t02\n2:\t03\n");
    EXPECT_EQ(deposit("RQ2 5 EE"), SCPE_OK);
    EXPECT_EQ(buffer[5], 0xEE);
    EXPECT_EQ(unit->high_water, 6u);
    EXPECT_EQ(deposit("RQ2 1 FF"), SCPE_OK);
    EXPECT_EQ(unit->high_water, 6u);  // never lowered
    // With a capacity of 8 the last valid address is 7.
    EXPECT_EQ(deposit("RQ2 8 1"), SCPE_NXM);
    std::fflush(unit->file);
    EXPECT_EQ(slurp(path), std::string("\x10\x20\x30\x40", 4));  // the file is untouched
}

}  // namespace
