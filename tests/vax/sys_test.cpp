// The system board: pending interrupt level and vector, the board's
// processor registers, the BI node windows and the node tables, the
// machine-check guards, BOOT (its parsing, boot registers and messages, a
// boot program supplied by the test), the console-halt reboot, LOAD and
// DUMP, HELP's boot text and the machine's identity.
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "unibus_fixture.h"

using namespace bustest;

namespace {

// The stream iterators copy raw bytes, newlines and zeros included. A file that cannot be opened
// gives an empty vector rather than an error, so callers must test for empty before they use the
// image.
std::vector<uint8_t> read_prog(const char* name) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/progs/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The process id keeps test processes that run at the same time from sharing a file. The same tag
// gives the same path again within one process.
std::string temp_path(const char* tag) {
    return std::string(::testing::TempDir()) + "sys_" + tag + "_" + std::to_string(::getpid());
}

// EXAMINE through the command, its output sent to a file.
std::string examine(const std::string& args) {
    std::string path = temp_path("exam");
    // The path is the same on every call, so it is removed before and after use; the text returned
    // then comes from this command alone.
    std::remove(path.c_str());
    std::string text = "@" + path + " " + args;
    EXPECT_EQ(examine_deposit_cmd(EX_EXAMINE, text.c_str()), SCPE_OK);
    FILE* f = std::fopen(path.c_str(), "r");
    // If the command made no file the result is an empty string, and the caller's comparison fails
    // instead of the test crashing.
    std::string out = f ? contents(f) : "";
    if (f) std::fclose(f);
    std::remove(path.c_str());
    return out;
}

// The board's state lives in globals that outlast a test, so this fixture clears it on both sides:
// before, against what earlier tests left, and after, for tests that use another fixture.
class SysTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        tmr_int = tti_int = tto_int = rxcd_int = sys_ipir = fl_int = 0;
        HLTPIN = CRDERR = 0;
        SISR = 0;
        std::fill(std::begin(sys_mchk_active), std::end(sys_mchk_active), 0);
        cpu_in_exception = 0;
    }
    void TearDown() override {
        tmr_int = tti_int = tto_int = rxcd_int = sys_ipir = fl_int = 0;
        HLTPIN = CRDERR = 0;
        SISR = 0;
        // Back to the model that identifies itself as 0x05282A14, which the register read and node
        // scan tests expect without selecting a model themselves.
        sys_model = 0;
        std::fill(std::begin(sys_mchk_active), std::end(sys_mchk_active), 0);
        cpu_in_exception = 0;
        // This must be undone here: supply_boot_image points the global into image_, which is
        // destroyed together with the fixture object.
        cpu_boot_image = saved_image_;  // the built-in bootstrap again
        cpu_boot_image_size = saved_image_size_;
        cpu_unit.flags &= ~(1u << UNIT_DEVICE_BITS_SHIFT);  // ZELKALT
        BusTest::TearDown();
    }

    // The controllers BOOT knows, placed by autoconfiguration.
    void add_boot_devices() {
        // BootParse depends on these rows: four drives make RQ3 the last good RQ unit, and the
        // closing true leaves RL disabled, so that RL0 is refused.
        add({"HK", 32, 1, 32 + 5, 0, 1});
        add({"RQ", 4, 1, 32 + 6, 0154, 4}).dib.ctrl_length = 0;  // one controller, four drives
        add({"RQB", 4, 1, 32 + 7, 0, 4}).dib.ctrl_length = 0;
        add({"TQ", 4, 1, 32 + 9, 0260, 4});
        add({"RL", 10, 1, 32 + 4, 0, 4, true});
        ASSERT_EQ(ubus_autoconfigure(nullptr, 0), SCPE_OK);
        // The tables are built after autoconfiguration because the devices have their places only
        // then.
        ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    }

    // ASSERT can be used only in functions returning void, so this helper hands back its result
    // through image_ and the two globals instead of returning it.
    void supply_boot_image() {
        image_ = read_prog("sysboot.bin");
        ASSERT_FALSE(image_.empty());
        cpu_boot_image = image_.data();
        cpu_boot_image_size = image_.size();
    }

    // Owns the bytes cpu_boot_image points to; changing its size while the pointer is in use would
    // leave that pointer dangling.
    std::vector<uint8_t> image_;
    // The initializers run when the fixture object is constructed, before SetUp and the test body,
    // so they catch the values in force before supply_boot_image replaces them.
    const uint8_t* saved_image_ = cpu_boot_image;
    size_t saved_image_size_ = cpu_boot_image_size;
};

// ---------------------------------------------------------------------------
// Interrupt level

TEST_F(SysTest, InterruptLevel) {
    // A row sets one or more requests and gives the highest level that should be reported at its
    // IPL. A request must be strictly above the IPL: the timer, level 24, shows at 23 and is
    // hidden at 24. The halt pin is the exception and gets through even at 31. An element
    // nexus_req[n] stands for level 20 + n, so element 1 gives 21 and element 3 gives 23.
    struct Case {
        const char* name;
        int32_t ipl;
        void (*set)();
        int32_t level;
    } cases[] = {
        {"halt pin at IPL 31", 31, [] { HLTPIN = 1; }, 31},
        {"corrected read data", 0, [] { CRDERR = 1; }, 26},
        {"corrected read data masked", 26, [] { CRDERR = 1; }, 0},
        {"timer", 23, [] { tmr_int = 1; }, 24},
        {"timer masked", 24, [] { tmr_int = 1; }, 0},
        {"timer below corrected read data", 0, [] { tmr_int = 1; CRDERR = 1; }, 26},
        {"NREQ15 at IPL 21", 21, [] { nexus_req[1] = 1; }, 0},
        {"NREQ15 at IPL 20", 20, [] { nexus_req[1] = 1; }, 21},
        {"NREQ17", 0, [] { nexus_req[3] = 1 << 9; nexus_req[0] = 1; }, 23},
        {"NREQ14 masks software", 3, [] { nexus_req[0] = 2; SISR = 1 << 10; }, 20},
        {"console channel", 19, [] { rxcd_int = 1; }, 20},
        {"console channel masked", 20, [] { rxcd_int = 1; }, 0},
        {"inter-processor request", 0, [] { sys_ipir = 1; }, 20},
        {"inter-processor request of the other processor", 0, [] { sys_ipir = 2; }, 0},
        {"console floppy", 0, [] { fl_int = 1; }, 20},
        {"console input", 0, [] { tti_int = 1; }, 20},
        {"console output", 0, [] { tto_int = 1; }, 20},
        {"console output of the other processor", 0, [] { tto_int = 2; }, 0},
        {"software", 3, [] { SISR = (1 << 5) | (1 << 2); }, 5},
        {"software masked", 5, [] { SISR = 1 << 5; }, 0},
        {"software 15", 14, [] { SISR = 1 << 15; }, 15},
        {"nothing", 0, [] {}, 0},
    };
    for (auto& c : cases) {
        // Requests from the previous row would otherwise still be pending and could hide a lower
        // level expected here.
        tmr_int = tti_int = tto_int = rxcd_int = sys_ipir = fl_int = 0;
        HLTPIN = CRDERR = SISR = 0;
        std::fill(std::begin(nexus_req), std::end(nexus_req), 0);
        c.set();
        // The IPL field starts at bit 16 of the PSL. Assigning the whole word also clears the
        // other fields.
        PSL = c.ipl << 16;
        EXPECT_EQ(sys_intr_level(), c.level) << c.name;
    }
}

// Level 20 serves its sources in a fixed order, each acknowledge clearing
// its own request, until passive release.
TEST_F(SysTest, VectorsAtLevel20) {
    // Bit 2 of the level 20 word gives vector 0x100 + 4 * 2 = 0x108, the first one expected.
    nexus_req[0] = 1 << 2;
    rxcd_int = 1;
    sys_ipir = 1;
    fl_int = 1;
    tti_int = 1;
    // Both processors' output bits are set; one acknowledge has to clear the two together, unlike
    // the timer, where the other processor's bit stays.
    tto_int = 3;
    PSL = 0;
    int32_t expected[] = {0x108, 0x58, 0x80, 0xF0, 0xF8, 0xFC};
    for (int32_t v : expected) {
        // The level is asked for again before each acknowledge: it must stay 20 until the last of
        // the six sources has been served.
        EXPECT_EQ(sys_intr_level(), 20);
        EXPECT_EQ(sys_intr_vector(20), v);
    }
    EXPECT_EQ(tto_int, 0);  // the whole output word
    EXPECT_EQ(sys_intr_level(), 0);
    // Passive release: an acknowledge with nothing pending returns vector 0 and does not abort.
    EXPECT_EQ(sys_intr_vector(20), 0);
}

// Node vectors follow 0x100 + 0x40 * (level - 20) + 4 * bit. At level 21 with bits 3 and 7 set,
// the lower bit wins: 0x100 + 0x40 + 0xC = 0x14C. At level 23, bit 15 gives 0x100 + 0xC0 + 0x3C =
// 0x1FC.
TEST_F(SysTest, VectorsAtOtherLevels) {
    struct Case {
        int32_t level;
        void (*set)();
        int32_t vector;
    } cases[] = {
        {21, [] { nexus_req[1] = (1 << 3) | (1 << 7); }, 0x14C},
        {22, [] { nexus_req[2] = 1; }, 0x180},
        {23, [] { nexus_req[3] = 1 << 15; }, 0x1FC},
        {21, [] {}, 0},
        {26, [] { CRDERR = 1; }, 0x54},
        {24, [] { tmr_int = 3; }, 0xC0},
    };
    for (auto& c : cases) {
        std::fill(std::begin(nexus_req), std::end(nexus_req), 0);
        c.set();
        EXPECT_EQ(sys_intr_vector(c.level), c.vector) << c.level;
    }
    // The rows for levels 26 and 24 are the last two and nothing clears these requests after them,
    // so the values left show what the acknowledges did.
    EXPECT_EQ(CRDERR, 0);
    EXPECT_EQ(tmr_int, 2);  // only this processor's bit
    // No source interrupts at these levels, so asking for a vector there stops the simulator
    // instead of giving a passive release.
    for (int32_t level : {25, 27, 30, 31})
        EXPECT_EQ(guarded([&] { sys_intr_vector(level); }), STOP_UIPL) << level;
}

// ---------------------------------------------------------------------------
// Board processor registers

constexpr int64_t RESERVED = -1;

// Marks a register whose read must abort with a reserved operand. The table is 64 bits wide and
// lists no negative value, so -1 cannot be mistaken for an expected one.
TEST_F(SysTest, ProcessorRegisterReads) {
    struct Case {
        int32_t ipr;
        int64_t value;
    } cases[] = {
        {22, RESERVED}, {23, RESERVED}, {35, RESERVED}, {36, 0},        {37, 0},        {38, RESERVED},
        {39, RESERVED}, {40, 0},        {41, RESERVED}, {45, 0xFF},     {46, RESERVED}, {62, 0x05282A14},
        {80, 0},        {81, 0},        {82, 0x80},     {83, RESERVED}, {84, 0},        {86, 0x80},
        {87, RESERVED}, {89, 0},        {90, 0x80},     {91, RESERVED}, {93, RESERVED}, {94, 0},
        {95, RESERVED}, {64, RESERVED}, {5, RESERVED},
    };
    for (auto& c : cases) {
        int32_t v = -7;
        int32_t code = guarded([&] { v = sys_ipr_rd(c.ipr); });
        if (c.value == RESERVED) {
            EXPECT_EQ(code, ABORT_RESOP) << "MFPR " << c.ipr;
        } else {
            EXPECT_EQ(code, 0) << "MFPR " << c.ipr;
            EXPECT_EQ(v, c.value) << "MFPR " << c.ipr;
        }
    }
}

// Reading and writing are checked separately: 62 can be read but not written, 83 can be written
// but not read, and 23 refuses both.
TEST_F(SysTest, ProcessorRegisterWrites) {
    for (int32_t ipr : {26, 33, 45, 62, 81, 85, 89, 94, 23, 39, 47, 96})
        EXPECT_EQ(guarded([&] { sys_ipr_wr(ipr, 1); }), ABORT_RESOP) << "MTPR " << ipr;
    for (int32_t ipr : {36, 37, 40, 80, 82, 83, 84, 86, 87, 88, 90, 91, 93, 95})
        EXPECT_EQ(guarded([&] { sys_ipr_wr(ipr, 1); }), 0) << "MTPR " << ipr;

    // WCSA keeps 22 bits, as its register shows them
    sys_ipr_wr(44, static_cast<int32_t>(0xFFFFFFFF));
    EXPECT_EQ(sys_ipr_rd(44), 0x3FFFFF);
    EXPECT_EQ(examine("BI WCSA"), "WCSA:\t3FFFFF\n");
    sys_ipr_wr(46, 0x12345678);
    EXPECT_EQ(examine("BI WCSD"), "WCSD:\t12345678\n");
    // A reset of the BI device also clears the register just written.
    ASSERT_EQ(bi_reset(&bi_dev), SCPE_OK);
    EXPECT_EQ(sys_ipr_rd(44), 0);

    // an inter-processor request is a level-20 interrupt through 0x80
    PSL = 0;
    sys_ipr_wr(22, 1);
    EXPECT_EQ(sys_intr_level(), 20);
    EXPECT_EQ(sys_intr_vector(20), 0x80);

    // MTPR 38 ends a machine check
    sys_mchk_active[0] = 1;
    // The write itself ends the machine check; the value written here is 0.
    sys_ipr_wr(38, 0);
    EXPECT_EQ(sys_mchk_active[0], 0);
}

// The rows run in order and share the model. The text must match exactly: "825" and "8250 " with
// its trailing blank are refused, and since they follow a good "8200" the identification must
// still be that model's. The two identifications differ only in bit 23.
TEST_F(SysTest, SystemIdentificationFollowsTheModel) {
    struct Case {
        const char* text;
        t_stat status;
        int32_t sysid;
    } cases[] = {
        {"8250", SCPE_OK, 0x05A82A14}, {"8200", SCPE_OK, 0x05282A14}, {"825", SCPE_ARG, 0x05282A14},
        {"8250 ", SCPE_ARG, 0x05282A14}, {nullptr, SCPE_ARG, 0x05282A14},
    };
    for (auto& c : cases) {
        EXPECT_EQ(sys_set_model(&cpu_unit, 0, c.text, nullptr), c.status) << (c.text ? c.text : "(none)");
        EXPECT_EQ(sys_ipr_rd(62), c.sysid) << (c.text ? c.text : "(none)");
    }
    // through the command
    ASSERT_EQ(set_cmd(0, "CPU MODEL=8250"), SCPE_OK);
    EXPECT_EQ(sys_ipr_rd(62), 0x05A82A14);
    ASSERT_EQ(set_cmd(0, "CPU MODEL=8200"), SCPE_OK);
    EXPECT_EQ(sys_ipr_rd(62), 0x05282A14);
}

// ---------------------------------------------------------------------------
// BI node windows

TEST_F(SysTest, BiWindows) {
    // The adapter's node answers register 0 with its device type, 0x0102. Reads and writes go
    // through the guarded helper, which returns the abort code, or 0 if the access completed.
    int32_t v = 0;
    EXPECT_EQ(guarded([&] { v = sys_ioreg_rd(bi_reg(SYS_UBA_NODE, 0), 4); }), 0);
    EXPECT_EQ(v, 0x0102);
    // an absent node: a read is a machine check with parameter 0x10, a write
    // is ignored
    for (int32_t node : {0, 1, 2, 3, 5, 15}) {
        // Cleared on each pass, so that a parameter left by the previous node cannot satisfy the
        // check.
        cpu_fault_p1 = 0;
        EXPECT_EQ(guarded([&] { sys_ioreg_rd(bi_reg(node, 0), 4); }), ABORT_MCHK) << node;
        EXPECT_EQ(cpu_fault_p1, 0x10);
        EXPECT_EQ(guarded([&] { sys_ioreg_wr(bi_reg(node, 1), 1, 4); }), 0) << node;
    }
    // addresses nothing answers read 0
    EXPECT_EQ(guarded([&] { v = sys_ioreg_rd(0x30000000, 4); }), 0);
    EXPECT_EQ(v, 0);
    // a disabled adapter leaves its node empty at the next build
    uba_dev.flags |= DEVICE_DISABLED;
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    EXPECT_EQ(guarded([&] { sys_ioreg_rd(bi_reg(SYS_UBA_NODE, 0), 4); }), ABORT_MCHK);
    // The device is a global, so the flag is put back for later tests. The node itself returns
    // when the tables are next built.
    uba_dev.flags &= ~DEVICE_DISABLED;
}

// Answers every address with the same marker value, so a read that returns 0x77 proves that the
// node's window leads here.
t_stat other_bi_rd(int32_t* data, int32_t, int32_t) {
    *data = 0x77;
    return SCPE_OK;
}

TEST_F(SysTest, NexusTable) {
    BUSINFO dib{};
    dib.base = SYS_UBA_NODE;
    dib.rd = other_bi_rd;
    DEVICE dev{};
    dev.name = "XBI";
    dev.context = &dib;
    dev.flags = DEVICE_BI;
    // Both the device and its bus record are locals, so the slot must be null again before the
    // test returns, or the global list would point to dead objects.
    machine_device_list[3] = &dev;
    testing::internal::CaptureStdout();
    EXPECT_EQ(sys_build_io_tables(), SCPE_STOP);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Nexus XBI conflict at 4\n");
    // At node 6, which is free, the same device is accepted and its read routine is reached
    // through that node's window.
    dib.base = 6;
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    int32_t v = 0;
    EXPECT_EQ(guarded([&] { v = sys_ioreg_rd(bi_reg(6, 0), 4); }), 0);
    EXPECT_EQ(v, 0x77);
    // Nodes run from 0 to 15, so 16 is the first number refused. This is an internal error and not
    // a conflict, which gives SCPE_STOP.
    dib.base = 16;
    EXPECT_EQ(sys_build_io_tables(), SCPE_IERR);
    machine_device_list[3] = nullptr;
    EXPECT_EQ(show_with([](FILE* f) { sys_show_nexus(f, &uba_unit, SYS_UBA_NODE, nullptr); }), "nexus=4");
}

// ---------------------------------------------------------------------------
// Machine check: the guards that come before the exception

TEST_F(SysTest, NestedMachineCheckStops) {
    // Two guards lead to the same stop: a machine check that has not been ended yet, and one
    // raised while the processor is already delivering an exception.
    sys_mchk_active[0] = 1;
    EXPECT_EQ(guarded([] { sys_mchk(0); }), STOP_INIE);
    sys_mchk_active[0] = 0;
    cpu_in_exception = 1;
    EXPECT_EQ(guarded([] { sys_mchk(0); }), STOP_INIE);
    EXPECT_EQ(sys_mchk_active[0], 1);  // set before the second test
}

// ---------------------------------------------------------------------------
// A VAX program on the BI: device types of the nodes present, machine checks
// on the absent ones, the model's system identification, bad Unibus accesses

t_stat mctl_like_rd(int32_t* data, int32_t pa, int32_t) {
    // Takes the longword number inside an 8 KB node window (2048 longwords). Register 0 alone
    // answers; offset 4, for instance, is register 1 and returns a failing status with the data
    // untouched.
    if (((pa >> 2) & 0x7FF) != 0) return 1;
    *data = 0x0001;
    return SCPE_OK;
}

class SysProgTest : public SysTest {
protected:
    // Loads a program image at 0x200 and runs it from there.
    t_stat run_prog(const char* name, std::string* out = nullptr) {
        // EXPECT is used for the empty image because ASSERT would need a function returning void.
        std::vector<uint8_t> image = read_prog(name);
        EXPECT_FALSE(image.empty()) << name;
        // The image is copied straight into memory, so no LOAD or BOOT code takes part in these
        // tests.
        std::memcpy(vax_cpu.mem + 0x200, image.data(), image.size());
        PC = 0x200;
        // Output is captured even when the caller does not ask for it, which keeps the simulator's
        // messages out of the test log.
        testing::internal::CaptureStdout();
        t_stat r = cpu_execute();
        std::string text = testing::internal::GetCapturedStdout();
        if (out != nullptr) *out = text;
        return r;
    }
    static uint32_t word(uint32_t pa) {
        uint32_t v;
        // Copying the bytes avoids alignment and aliasing trouble. They are taken in the host's
        // byte order.
        std::memcpy(&v, vax_cpu.mem + pa, 4);
        return v;
    }
};

// The program leaves its results from 0x4000 up: the count of machine checks at 0x4004, the first
// exception frame at 0x4010, a bit mask of the nodes that answered at 0x4040, and their device
// types from 0x4060, one longword a node.
TEST_F(SysProgTest, NodeScanWithMachineChecks) {
    std::string out;
    EXPECT_EQ(run_prog("sysbi.bin", &out), STOP_HALT);
    EXPECT_EQ(word(0x4040), 1u << SYS_UBA_NODE);  // only the adapter answers
    EXPECT_EQ(word(0x4060 + 4 * SYS_UBA_NODE), 0x0102u);
    EXPECT_EQ(word(0x4004), 15u);                 // one machine check per absent node
    // the first one, on node 0: byte count, parameter, the address twice,
    // the PC of the failing instruction; then the PC and PSL of the exception
    uint32_t probe = word(0x4054);
    // The count 0x20 is 32 bytes, the eight longwords that follow it; the count itself is not
    // included. These nine entries fill 0x4010 to 0x4033, so the PC and PSL of the exception come
    // next, at 0x4034 and 0x4038.
    const uint32_t frame[9] = {0x20, 0x10, 0, 0x20000000, 0x20000000, 0, 0x00400000, probe, 0};
    for (int32_t i = 0; i < 9; i++) EXPECT_EQ(word(0x4010 + 4 * static_cast<uint32_t>(i)), frame[i]) << "frame " << i;
    EXPECT_EQ(word(0x4034), probe);
    // The condition codes in the low four bits are ignored. The rest says IPL 31 on the interrupt
    // stack.
    EXPECT_EQ(word(0x4038) & ~0xFu, 0x041F0000u);
    // Every one of the 15 machine checks must have been ended by the program, or the next would
    // have stopped the run.
    EXPECT_EQ(sys_mchk_active[0], 0);
    // the model's system identification
    EXPECT_EQ(word(0x4044), 0x05282A14u);
    // a longword access to the Unibus window is refused and reads 0; a word
    // read of an empty Unibus address reads 0 and records the error
    EXPECT_EQ(word(0x4048), 0u);
    EXPECT_EQ(out, ">>UBA: invalid read mask, pa = 2053e040, lnt = 4\n");
    EXPECT_EQ(word(0x404C), 0u);
    // Just the one error bit is tested in each register; others may be set as well.
    EXPECT_EQ(uba_biber & UBA_BIBER_UB_RD, UBA_BIBER_UB_RD);
    EXPECT_EQ(uba_csr & UBA_CSR_UB_NXM, UBA_CSR_UB_NXM);
}

TEST_F(SysProgTest, NodeScanSeesEveryNodePresent) {
    BUSINFO dib{};
    dib.base = 2;
    dib.rd = mctl_like_rd;
    DEVICE dev{};
    dev.name = "XMC";
    dev.context = &dib;
    dev.flags = DEVICE_BI;
    // The tables are not built here, so the run has to pick the new device up from the list.
    machine_device_list[3] = &dev;
    EXPECT_EQ(run_prog("sysbi.bin"), STOP_HALT);
    machine_device_list[3] = nullptr;
    EXPECT_EQ(word(0x4040), (1u << 2) | (1u << SYS_UBA_NODE));
    EXPECT_EQ(word(0x4060 + 8), 0x0001u);
    EXPECT_EQ(word(0x4060 + 4 * SYS_UBA_NODE), 0x0102u);
    // Sixteen nodes less the two present, at 2 and 4, leave 14 that fail.
    EXPECT_EQ(word(0x4004), 14u);
}

// A second machine check before MTPR #0, #38 stops the run.
TEST_F(SysProgTest, UnclearedMachineCheckStops) {
    // A nonzero byte here makes the program leave its first machine check open. The count then
    // stays at 1, because the second check stops the run before the program's handler is entered.
    vax_cpu.mem[0x4058] = 1;
    EXPECT_EQ(run_prog("sysbi.bin"), STOP_INIE);
    EXPECT_EQ(word(0x4004), 1u);
    EXPECT_EQ(sys_mchk_active[0], 1);
}

TEST_F(SysProgTest, SystemIdentificationOfEachModel) {
    struct Case {
        const char* model;
        uint32_t sysid;
    } cases[] = {{"CPU MODEL=8250", 0x05A82A14}, {"CPU MODEL=8200", 0x05282A14}};
    for (auto& c : cases) {
        ASSERT_EQ(set_cmd(0, c.model), SCPE_OK);
        ASSERT_EQ(cpu_reset(&cpu_dev), SCPE_OK);
        // Wipes the results of the previous run, so that each model's identification must have
        // been stored by its own run.
        std::memset(vax_cpu.mem + 0x4000, 0, 0x100);
        EXPECT_EQ(run_prog("sysbi.bin"), STOP_HALT) << c.model;
        EXPECT_EQ(word(0x4044), c.sysid) << c.model;
    }
}

// ---------------------------------------------------------------------------
// BOOT

TEST_F(SysTest, BootParse) {
    add_boot_devices();
    struct Case {
        const char* text;
        t_stat status;
        // The defaults let rows that must fail give just the text and the status.
        int32_t r0 = 0, r2 = 0, r3 = 0, r5 = 0;
    } cases[] = {
        {"RQ1/R5:8", SCPE_OK, 0x11, 0x3F468 | 0x1000000, 1, 8},
        {"RQ", SCPE_OK, 0x11, 0x3F468 | 0x1000000, 0, 0},
        {"rq2 /r5=1F", SCPE_OK, 0x11, 0x3F468 | 0x1000000, 2, 0x1F},
        {"RQ3/r5:FFFFFFFF", SCPE_OK, 0x11, 0x3F468 | 0x1000000, 3, -1},
        {"HK0", SCPE_OK, 1, 0x3FF20, 0, 0},
        {"RQB0", SCPE_OK, 0x11, 0x3E0DC | 0x1000000, 0, 0},
        {"RQ1 X", SCPE_ARG},
        {"RQ1/R6:1", SCPE_ARG},
        {"RQ1/R5:", SCPE_ARG},
        {"RQ1/R5:1G", SCPE_ARG},
        {"RQ1/R5:100000000", SCPE_ARG},
        {"RQ4", SCPE_ARG},
        {"RL0", SCPE_ARG},  // disabled
        {"NOSUCH", SCPE_ARG},
        {"CPU", SCPE_ARG},  // no bus record
        {"UBA", SCPE_NOFNC},
        {"TQ0", SCPE_OK, 35, 0x3F940, 0, 0},  // TMSCP tape, code 35
        {"", SCPE_2FARG},
    };
    // In the good rows R0 is the device code, R1 the adapter's node, R2 the controller's Unibus
    // address, R3 the unit and R5 the hexadecimal argument. "RQ1/R5:8" gives unit 1 and R5 = 8,
    // while "RQ" alone means unit 0. Eight digits of F wrap to -1, but nine digits overflow and
    // are refused.
    for (auto& c : cases) {
        // The pattern is nonzero, so the zeros expected in R3, R4 and R5 must have been written by
        // the parser.
        for (int32_t i = 0; i < 6; i++) R[i] = 0x5A5A5A5A;
        EXPECT_EQ(sys_boot_parse(c.text), c.status) << c.text;
        if (c.status != SCPE_OK) continue;
        EXPECT_EQ(R[0], c.r0) << c.text;
        EXPECT_EQ(R[1], 4) << c.text;
        EXPECT_EQ(R[2], c.r2) << c.text;
        EXPECT_EQ(R[3], c.r3) << c.text;
        EXPECT_EQ(R[4], 0) << c.text;
        EXPECT_EQ(R[5], c.r5) << c.text;
    }
}

TEST_F(SysTest, BootFailuresAreReported) {
    add_boot_devices();
    // A known good text is planted first, to show at the end that no failed command has replaced
    // it.
    sys_boot_text = "RQ0";
    struct Case {
        const char* text;
        t_stat status;
        const char* message;
    } cases[] = {
        {"", SCPE_2FARG, "Too few arguments\n"},
        {nullptr, SCPE_2FARG, "Too few arguments\n"},
        {"UBA", SCPE_NOFNC, "Command not allowed\n"},
        {"RQ1 X", SCPE_ARG, "Invalid argument\n"},
    };
    for (auto& c : cases) {
        testing::internal::CaptureStdout();
        t_stat r = sys_boot_cmd(5, c.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << (c.text ? c.text : "(none)");
        // The command prints its own message and marks the status, so that the caller does not
        // print it a second time.
        EXPECT_EQ(r, c.status | STATUS_NO_MESSAGE);
    }
    EXPECT_EQ(sys_boot_text, "RQ0");  // failures keep the last good text
}

// BOOT loads the boot program at 0x200 and starts it there with the boot
// registers; the test's program stores them and halts.
TEST_F(SysTest, BootRunsTheBootProgram) {
    add_boot_devices();
    supply_boot_image();
    testing::internal::CaptureStdout();
    t_stat r = sys_boot_cmd(5, "RQ1/R5:8");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status_code(r), STOP_HALT);
    EXPECT_NE(out.find(std::string("Loading boot code from internal ") + cpu_boot_image_name), std::string::npos) << out;
    EXPECT_EQ(std::memcmp(vax_cpu.mem + 0x200, image_.data(), image_.size()), 0);
    // R0 to R5 stand at 0x100 to 0x114 in order; 0x0103F468 is the address and flag that BootParse
    // expects for RQ. The word at 0x11C counts the program's starts, 1 here and 2 after a reboot.
    EXPECT_EQ(examine("-L 100:11C"),
              "100:\t00000011\n"
              "104:\t00000004\n"
              "108:\t0103F468\n"
              "10C:\t00000001\n"
              "110:\t00000000\n"
              "114:\t00000008\n"
              "118:\t00000200\n"
              "11C:\t00000001\n");
    EXPECT_EQ(sys_boot_text, "RQ1/R5:8");

    // without a boot program the BOOT ends with the loader's message
    cpu_boot_image = nullptr;
    cpu_boot_image_size = 0;
    testing::internal::CaptureStdout();
    r = sys_boot_cmd(5, "HK0");
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status_code(r), SCPE_NOFNC);
    EXPECT_NE(out.find("No boot program image"), std::string::npos) << out;
}

// With HALT going to the console, the boot program's HALT boots again with
// the same command; its second start ends the run.
TEST_F(SysTest, ConsoleHaltReboots) {
    add_boot_devices();
    supply_boot_image();
    // TearDown clears this bit again; with it set, a HALT in later tests would reboot instead of
    // stopping.
    cpu_unit.flags |= 1u << UNIT_DEVICE_BITS_SHIFT;  // CONHALT
    testing::internal::CaptureStdout();
    t_stat r = sys_boot_cmd(5, "RQ2/R5:3");
    std::string out = testing::internal::GetCapturedStdout();
    // The first start would have ended in STOP_HALT; this status belongs to the second one, which
    // agrees with the 2 stored at 0x11C.
    EXPECT_EQ(status_code(r), STOP_LOOP);
    EXPECT_NE(out.find("Rebooting..."), std::string::npos) << out;
    EXPECT_EQ(examine("-L 100:11C"),
              "100:\t00000011\n"
              "104:\t00000004\n"
              "108:\t0103F468\n"
              "10C:\t00000002\n"
              "110:\t00000000\n"
              "114:\t00000003\n"
              "118:\t00000200\n"
              "11C:\t00000002\n");
}

TEST_F(SysTest, ConsoleHaltWithoutAGoodBootFails) {
    // Three ways for the reboot to fail: no remembered text, a device that cannot boot, and a good
    // text with no program to load.
    add_boot_devices();
    supply_boot_image();
    struct Case {
        const char* text;
        bool image;
    } cases[] = {{"", true}, {"UBA", true}, {"RQ0", false}};
    for (auto& c : cases) {
        sys_boot_text = c.text;
        // Only the size is set to 0 while the pointer stays valid, so an empty image must count as
        // no boot program.
        cpu_boot_image_size = c.image ? image_.size() : 0;
        testing::internal::CaptureStdout();
        int32_t code = guarded([] { sys_halt_reboot(0); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, STOP_BOOT) << c.text;
    }
    // a good one returns the condition codes with the boot program's state
    sys_boot_text = "HK0";
    cpu_boot_image_size = image_.size();
    int32_t cc = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(guarded([&] { cc = sys_halt_reboot(CC_Z | CC_C); }), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Rebooting...\n"), std::string::npos);
    // The condition codes come back as the return value; the PSL checked below has its four low
    // bits clear.
    EXPECT_EQ(cc, CC_Z | CC_C);
    EXPECT_EQ(PC, 0x200);
    // The stack starts where the program does and grows downwards, so pushes land below the code.
    EXPECT_EQ(SP, 0x200);
    EXPECT_EQ(R[0], 1);
    EXPECT_EQ(R[2], 0x3FF20);
    EXPECT_EQ(PSL, 0x041F0000);
}

// ---------------------------------------------------------------------------
// LOAD and DUMP

TEST_F(SysTest, LoadImage) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("ABCD", f);
    std::rewind(f);
    sim_switch_word = SWMASK('O');
    // With switch O the second argument is the origin in hexadecimal, so the four bytes land at
    // 0x1000.
    EXPECT_EQ(sys_load_image(f, "1000", 0, 0), SCPE_OK);
    EXPECT_EQ(std::memcmp(vax_cpu.mem + 0x1000, "ABCD", 4), 0);
    // past the end of memory: the bytes that fit, then NXM
    std::rewind(f);
    char origin[16];
    // Two bytes short of the end: A and B fit, and C is the first with no memory behind it. What
    // fitted stays written although the load fails.
    std::snprintf(origin, sizeof(origin), "%X", vax_cpu.mem_size - 2);
    EXPECT_EQ(sys_load_image(f, origin, 0, 0), SCPE_NXM);
    EXPECT_EQ(vax_cpu.mem[vax_cpu.mem_size - 2], 'A');
    EXPECT_EQ(vax_cpu.mem[vax_cpu.mem_size - 1], 'B');
    std::rewind(f);
    EXPECT_EQ(sys_load_image(f, "XYZ", 0, 0), SCPE_ARG);
    // without switch O the origin is 0
    std::rewind(f);
    sim_switch_word = 0;
    // The same argument is now ignored without an error, and the bytes go to address 0.
    EXPECT_EQ(sys_load_image(f, "1000", 0, 0), SCPE_OK);
    EXPECT_EQ(std::memcmp(vax_cpu.mem, "ABCD", 4), 0);
    std::fclose(f);

    testing::internal::CaptureStdout();
    // DUMP is refused before the file is touched, so a null file will do here.
    EXPECT_EQ(sys_load_image(nullptr, "", 1, 0), SCPE_NOFNC);
    sim_quiet_flag = 1;
    EXPECT_EQ(sys_load_image(nullptr, "", 1, 0), SCPE_NOFNC);
    sim_quiet_flag = 0;
    // Two calls were captured but one message is expected: the quiet flag silences the second
    // call, whose status stays the same.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Command Not Implemented\n");
}

// ---------------------------------------------------------------------------
// Identity and help

TEST_F(SysTest, BootHelpShowsTheMemorySize) {
    std::string text = show_with([](FILE* f) { sys_boot_help(f); });
    // The length 29 covers the first line and the blank line after it; with the two digits of 16MB
    // it becomes 30.
    EXPECT_EQ(text.substr(0, 29), "Initial memory size is 4MB.\n\n");
    EXPECT_NE(text.find("   TQn        to boot from tqn\n"), std::string::npos);
    ASSERT_EQ(cpu_set_memory_size(&cpu_unit, 0x1000000, nullptr, nullptr), SCPE_OK);
    text = show_with([](FILE* f) { sys_boot_help(f); });
    EXPECT_EQ(text.substr(0, 30), "Initial memory size is 16MB.\n\n");
    // The memory size is global, so the 4 MB that other tests start from are put back.
    ASSERT_EQ(cpu_set_memory_size(&cpu_unit, 0x400000, nullptr, nullptr), SCPE_OK);
}

TEST_F(SysTest, MachineIdentity) {
    EXPECT_STREQ(machine_name, "ZAR820");
    EXPECT_EQ(machine_examine_max, 60);
    // Cleared first, so that the name found afterwards must have been set by the hook. The command
    // table below is treated the same way, with the BI reset filling it in.
    sim_save_image_name = nullptr;
    machine_init_hook();
    EXPECT_STREQ(sim_save_image_name, "ZAR820");
    sim_machine_commands = nullptr;
    ASSERT_EQ(bi_reset(&bi_dev), SCPE_OK);
    ASSERT_NE(sim_machine_commands, nullptr);
    EXPECT_STREQ(sim_machine_commands[0].name, "BOOT");
    EXPECT_EQ(sim_machine_commands[0].arg, 5);
    EXPECT_EQ(sim_machine_commands[0].action, sys_boot_cmd);
    // An entry with a null name ends the table, so BOOT is the one command it adds.
    EXPECT_EQ(sim_machine_commands[1].name, nullptr);
}

}  // namespace

namespace {

// The machine's own list: the CPU first (the default device), the board's
// devices in the board's order, room for the rest.
TEST(SysDeviceList, Order) {
    // A plain test without the fixture, since it looks only at the list and the adapter's static
    // description.
    EXPECT_EQ(machine_device_list[0], &cpu_dev);
    int32_t bi = -1, uba = -1, end = -1;
    for (int32_t i = 0; i < 34; i++) {
        if (machine_device_list[i] == &bi_dev) bi = i;
        if (machine_device_list[i] == &uba_dev) uba = i;
        // Keeps the first empty slot, which ends the list.
        if (machine_device_list[i] == nullptr && end < 0) end = i;
    }
    // Both positions start at -1, so a device missing from the list fails these comparisons too.
    // The first empty slot must come after the adapter and still lie within the 34 slots.
    EXPECT_GT(bi, 0);
    EXPECT_GT(uba, bi);
    EXPECT_GT(end, uba);
    EXPECT_LE(end, 33);
    EXPECT_TRUE(uba_dev.flags & DEVICE_BI);
    EXPECT_EQ(static_cast<BUSINFO*>(uba_dev.context)->base, 4u);
}

}  // namespace
