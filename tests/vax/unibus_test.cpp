// The Unibus I/O library: autoconfiguration against the published standard
// CSR addresses and vectors (octal, as the handbooks list them), SHOW UBA
// IOSPACE, the conflict messages of the table build, and the SET/SHOW
// ADDRESS, VECTOR and AUTOCONFIG modifiers.
#include "unibus_fixture.h"

using namespace bustest;

namespace {

// Unibus address (18 bits) of a device's first register.
uint32_t unibus_csr(const FakeDevice& f) { return f.dib.base & 0x3FFFF; }

std::string show_iospace() {
    return show_with([](FILE* f) { EXPECT_EQ(ubus_show_iospace(f, &uba_unit, 0, nullptr), SCPE_OK); });
}

class UnibusTest : public BusTest {};

// The controllers this machine enables at load, one controller each: the
// floating DZ takes the first floating CSR and vector, the others their
// fixed ones; the MSCP and TMSCP rows reserve vectors without storing them
// (the controllers program their own).
TEST_F(UnibusTest, StandardAddressesAtPowerUp) {
    struct Case {
        FakeSpec spec;
        uint32_t csr;     // octal Unibus address
        int32_t vector;   // octal
    } cases[] = {
        {{"DZ", 8, 2, 32 + 2}, 0760100, 0300},
        {{"LPT", 4, 1, 0 + 1}, 0777514, 0200},
        {{"RL", 10, 1, 32 + 4}, 0774400, 0160},
        {{"HK", 32, 1, 32 + 5}, 0777440, 0210},
        {{"RQ", 4, 1, 32 + 6, 0154, 4}, 0772150, 0154},
        {{"RY", 4, 1, 32 + 7, 0, 2}, 0777170, 0264},
        {{"TS", 4, 1, 32 + 8}, 0772520, 0224},
        {{"TQ", 4, 1, 32 + 9, 0260, 4}, 0774500, 0260},
    };
    for (auto& c : cases) add(c.spec);
    ASSERT_EQ(ubus_autoconfigure(nullptr, 0), SCPE_OK);
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(cases)); i++) {
        EXPECT_EQ(unibus_csr(fakes[i]), cases[i].csr) << cases[i].spec.name << " CSR " << std::oct << unibus_csr(fakes[i]);
        EXPECT_EQ(fakes[i].dib.vector, cases[i].vector) << cases[i].spec.name << " vector " << std::oct << fakes[i].dib.vector;
    }
    EXPECT_EQ(show_iospace(),
              "      Address         Vector  BR # Device\n"
              "-------------------- -------- -- - ------\n"
              "2053E040 - 2053E047* 0C0-0C4*  5 1 DZ\n"
              "2053F468 - 2053F46B  06C       5 1 RQ\n"
              "2053F550 - 2053F553  094       5 1 TS\n"
              "2053F900 - 2053F909  070       5 1 RL\n"
              "2053F940 - 2053F943  0B0       5 1 TQ\n"
              "2053FE78 - 2053FE7B  0B4       5 1 RY\n"
              "2053FF20 - 2053FF3F  088       5 1 HK\n"
              "2053FF4C - 2053FF4F  080       4 1 LPT\n");
}

// Floating addresses depend on everything before them in the table: a
// second MSCP controller alone lands at 760334, and each floating device
// before its row moves it up.
TEST_F(UnibusTest, FloatingAddressesFollowTheTable) {
    struct Case {
        std::vector<FakeSpec> devices;
        const char* name;
        uint32_t csr;
        int32_t vector;  // -1: not checked
    } cases[] = {
        {{{"RQ", 4, 1, 32}, {"RQB", 4, 1, 33}}, "RQB", 0760334, -1},
        {{{"DZ", 8, 2, 34}, {"RQ", 4, 1, 32}, {"RQB", 4, 1, 33}}, "RQB", 0760354, -1},
        {{{"DMC", 8, 2, 36}}, "DMC", 0760070, 0300},
        {{{"DMC", 8, 2, 36}, {"DZ", 8, 2, 34}}, "DZ", 0760110, 0310},
        {{{"DZ", 8, 2, 34, 0, 1, true}, {"VH", 16, 2, 38}}, "VH", 0760440, 0300},
    };
    for (auto& c : cases) {
        TearDown();
        SetUp();
        FakeDevice* target = nullptr;
        for (const FakeSpec& s : c.devices) {
            FakeDevice& f = add(s);
            if (std::strcmp(s.name, c.name) == 0) target = &f;
        }
        ASSERT_EQ(ubus_autoconfigure(nullptr, 0), SCPE_OK);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(unibus_csr(*target), c.csr) << c.name << " " << std::oct << unibus_csr(*target);
        if (c.vector >= 0) {
            EXPECT_EQ(target->dib.vector, c.vector) << c.name;
        }
    }
}

// A controller's reset passes its controller count; the MSCP row reserves
// vectors without storing one.
TEST_F(UnibusTest, ControllerCountsAndReservedVectors) {
    FakeDevice& dz = add({"DZ", 8, 2, 34});
    FakeDevice& rq = add({"RQ", 4, 1, 32, 0x1FC});
    ASSERT_EQ(ubus_autoconfigure("DZ", 2), SCPE_OK);
    EXPECT_EQ(dz.dib.ctrl_count, 2);
    EXPECT_EQ(dz.dib.base, 0x2053E040u);
    EXPECT_EQ(rq.dib.vector, 0x1FC);
    dz.dib.length = 16;
    EXPECT_NE(show_iospace().find("2053E040 - 2053E04F* 0C0-0CC*  5 2 DZ\n"), std::string::npos);
    EXPECT_EQ(ubus_autoconfigure("NOSUCH", 1), SCPE_ARG);
    EXPECT_EQ(ubus_autoconfigure("DZ", -1), SCPE_ARG);
    EXPECT_EQ(ubus_autoconfigure("BI", 1), SCPE_ARG);  // no bus record
}

TEST_F(UnibusTest, ShowIospaceWithNoUnibusDevices) {
    EXPECT_EQ(show_iospace(),
              "Address  Vector  BR # Device\n"
              "------- -------- -- - ------\n");
}

// The table build refuses overlapping registers, slots and vectors, and
// names both parties.
TEST_F(UnibusTest, ConflictMessages) {
    struct Case {
        const char* name;
        std::vector<FakeSpec> devices;
        std::vector<std::pair<uint32_t, int32_t>> placement;  // base, vector per device
        uint32_t switches;
        const char* message;  // nullptr: the build succeeds
    } cases[] = {
        {"address", {{"DZ", 8, 2, 34}, {"VH", 16, 2, 38}}, {{0x2053E100, 0x180}, {0x2053E104, 0x188}}, 0,
         "Device VH address conflict with DZ at 0x2053E104\n"},
        {"vector", {{"DZ", 8, 2, 34}, {"VH", 16, 2, 38}}, {{0x2053E100, 0x180}, {0x2053E120, 0x184}}, 0,
         "Device DZ interrupt vector conflict with VH at 0x180\n"},
        {"vector at power-up", {{"DZ", 8, 2, 34}, {"VH", 16, 2, 38}}, {{0x2053E100, 0x180}, {0x2053E120, 0x184}},
         SWMASK('P'), nullptr},
        {"slot", {{"DZ", 8, 2, 34}, {"VH", 16, 2, 35}}, {{0x2053E100, 0x180}, {0x2053E120, 0x190}}, SWMASK('P'),
         "Device VH interrupt slot conflict at 35\n"},
        {"disjoint", {{"DZ", 8, 2, 34}, {"VH", 16, 2, 36}}, {{0x2053E100, 0x180}, {0x2053E120, 0x188}}, 0,
         nullptr},
    };
    for (auto& c : cases) {
        TearDown();
        SetUp();
        ubus_autocon = 0;
        for (size_t i = 0; i < c.devices.size(); i++) {
            FakeDevice& f = add(c.devices[i]);
            f.dib.base = c.placement[i].first;
            f.dib.vector = c.placement[i].second;
        }
        sim_switch_word = c.switches;
        testing::internal::CaptureStdout();
        t_stat r = sys_build_io_tables();
        std::string out = testing::internal::GetCapturedStdout();
        sim_switch_word = 0;
        if (c.message == nullptr) {
            EXPECT_EQ(r, SCPE_OK) << c.name;
            EXPECT_EQ(out, "") << c.name;
        } else {
            EXPECT_EQ(r, SCPE_STOP) << c.name;
            EXPECT_EQ(out, c.message) << c.name;
        }
    }
}

// A conflict found at a run start stops the run before it begins.
TEST_F(UnibusTest, ConflictStopsTheRun) {
    FakeDevice& a = add({"DZ", 8, 2, 34});
    FakeDevice& b = add({"DMC", 8, 2, 36});
    ubus_autocon = 0;
    a.dib.base = b.dib.base = 0x2053E200;
    a.dib.vector = 0x140;
    b.dib.vector = 0x150;
    testing::internal::CaptureStdout();
    t_stat r = cpu_execute();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, SCPE_STOP);
    EXPECT_EQ(out, "Device DMC address conflict with DZ at 0x2053E200\n");
}

TEST_F(UnibusTest, SetAndShowAddress) {
    FakeDevice& dz = add({"DZ", 8, 2, 34});
    ASSERT_EQ(ubus_autoconfigure(nullptr, 0), SCPE_OK);
    struct Case {
        const char* text;
        int32_t alignment;
        t_stat status;
    } cases[] = {
        {nullptr, 8, SCPE_ARG},          {"2053E000", 8, SCPE_ARG},  // not above the I/O page base
        {"2053E044", 8, SCPE_ARG},       // not aligned
        {"2053FFFF0", 8, SCPE_ARG},      // beyond the window
        {"XYZ", 8, SCPE_ARG},            {"2053E100", 0, SCPE_IERR},
        {"2053E100", 8, SCPE_OK},
    };
    for (auto& c : cases) {
        ubus_autocon = 1;
        EXPECT_EQ(ubus_set_address(&dz.units[0], c.alignment, c.text, nullptr), c.status)
            << (c.text ? c.text : "(none)");
        EXPECT_EQ(ubus_autocon, c.status == SCPE_OK ? 0 : 1);
    }
    EXPECT_EQ(dz.dib.base, 0x2053E100u);
    // Autoconfiguration is off now: a controller reset moves nothing.
    ASSERT_EQ(ubus_autoconfigure("DZ", 1), SCPE_OK);
    EXPECT_EQ(dz.dib.base, 0x2053E100u);
    EXPECT_EQ(show_with([&](FILE* f) { ubus_show_address(f, &dz.units[0], 0, nullptr); }),
              "address=2053E100-2053E107*");
    sim_switch_word = SWMASK('O');
    EXPECT_EQ(show_with([&](FILE* f) { ubus_show_address(f, &dz.units[0], 0, nullptr); }),
              "address=2053E100(4024760400)-2053E107(4024760407)*");
    sim_switch_word = 0;
    dz.dib.base = 0x2053F900;
    EXPECT_EQ(show_with([&](FILE* f) { ubus_show_address(f, &dz.units[0], 0, nullptr); }),
              "address=2053F900-2053F907");
    EXPECT_EQ(ubus_show_address(stdout, nullptr, 0, nullptr), SCPE_IERR);
}

TEST_F(UnibusTest, SetAndShowVector) {
    FakeDevice& rl = add({"RL", 10, 1, 36});
    FakeDevice& dz = add({"DZ", 8, 2, 34});
    ASSERT_EQ(ubus_autoconfigure(nullptr, 0), SCPE_OK);
    struct Case {
        FakeDevice* dev;
        const char* text;
        t_stat status;
    } cases[] = {
        {&rl, nullptr, SCPE_ARG}, {&rl, "72", SCPE_ARG},  // not a multiple of 4
        {&rl, "1FC", SCPE_ARG},   // the range reaches 0x200
        {&rl, "201", SCPE_ARG},   {&dz, "1F4", SCPE_ARG},  // two vectors: a multiple of 8
        {&dz, "1F8", SCPE_ARG},   {&rl, "70", SCPE_OK},   {&dz, "1E0", SCPE_OK},
    };
    for (auto& c : cases) {
        ubus_autocon = 1;
        EXPECT_EQ(ubus_set_vector(&c.dev->units[0], 0, c.text, nullptr), c.status) << (c.text ? c.text : "(none)");
    }
    EXPECT_EQ(dz.dib.vector, 0x1E0);
    EXPECT_EQ(show_with([](FILE* f) { ubus_show_autoconfig(f, &uba_unit, 0, nullptr); }),
              "autoconfiguration disabled");
    EXPECT_EQ(show_with([&](FILE* f) { ubus_show_vector(f, &dz.units[0], 0, nullptr); }), "vector=1E0-1E4*, BR5");
    EXPECT_EQ(show_with([&](FILE* f) { ubus_show_vector(f, &dz.units[0], 4, nullptr); }), "vector=1E0-1EC*, BR5");
    EXPECT_EQ(show_with([&](FILE* f) { ubus_show_vector(f, &rl.units[0], 0, nullptr); }), "vector=70, BR5");
    sim_switch_word = SWMASK('O');
    EXPECT_EQ(show_with([&](FILE* f) { ubus_show_vector(f, &rl.units[0], 0, nullptr); }), "vector=70(160), BR5");
    sim_switch_word = 0;
    rl.dib.vector = 0;
    EXPECT_EQ(show_with([&](FILE* f) { ubus_show_vector(f, &rl.units[0], 0, nullptr); }), "no vector, BR5");
}

TEST_F(UnibusTest, AutoconfigSwitch) {
    FakeDevice& dz = add({"DZ", 8, 2, 34});
    ASSERT_EQ(ubus_set_autoconfig(&uba_unit, 0, nullptr, nullptr), SCPE_OK);
    EXPECT_EQ(dz.dib.base, 0u);  // off: nothing assigned
    EXPECT_EQ(ubus_set_dev_autoconfigure(&dz.units[0], 0, nullptr, nullptr), SCPE_OK);
    EXPECT_EQ(dz.dib.base, 0u);
    EXPECT_EQ(ubus_set_autoconfig(&uba_unit, 1, "X", nullptr), SCPE_ARG);
    EXPECT_EQ(ubus_set_dev_autoconfigure(&dz.units[0], 0, "X", nullptr), SCPE_ARG);
    ASSERT_EQ(ubus_set_autoconfig(&uba_unit, 1, nullptr, nullptr), SCPE_OK);
    EXPECT_EQ(dz.dib.base, 0x2053E040u);  // on again: recomputed at once
    EXPECT_EQ(show_with([](FILE* f) { ubus_show_autoconfig(f, &uba_unit, 0, nullptr); }),
              "autoconfiguration enabled");
}

// Disabled devices take no address, leave no gap of their own and stay out
// of the tables.
TEST_F(UnibusTest, DisabledDevicesAreSkipped) {
    FakeDevice& dmc = add({"DMC", 8, 2, 36, 0, 1, true});
    FakeDevice& dz = add({"DZ", 8, 2, 34});
    ASSERT_EQ(ubus_autoconfigure(nullptr, 0), SCPE_OK);
    EXPECT_EQ(dz.dib.base, 0x2053E040u);
    EXPECT_EQ(dmc.dib.base, 0u);
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    EXPECT_EQ(ubus_iopage_rd[ubus_iopage_index(0x2053E040)], dz.dib.rd);
    EXPECT_EQ(ubus_iopage_info[ubus_iopage_index(0x2053E046)], &dz.dib);
    EXPECT_EQ(ubus_iopage_info[ubus_iopage_index(0x2053E048)], nullptr);
    EXPECT_EQ(ubus_vector_table[1][2], 0xC0);
    EXPECT_EQ(ubus_vector_table[1][3], 0xC4);
}

}  // namespace
