// The device model: switches, device/unit/register lookups, the option
// scanner and register element access.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Result 1 means the text was accepted and the mask is valid, 2 means it was a number, and 0 means
// it was rejected. Text without a leading dash is accepted with an empty mask. Digits count as a
// number just when the caller passes a number pointer: "-16" gives 2 with one and 0 without.
TEST(Switches, ParseSwitch) {
    const struct {
        const char* text;
        bool with_number;
        int32_t result;
        uint32_t mask;
        int32_t number;
    } cases[] = {
        {"-Q", false, 1, SWMASK('Q'), 0},
        {"-qv", false, 1, SWMASK('Q') | SWMASK('V'), 0},
        {"-AZ", false, 1, SWMASK('A') | SWMASK('Z'), 0},
        {"-V rest", false, 1, SWMASK('V'), 0},
        {"noswitch", false, 1, 0, 0},
        {"-", false, 1, 0, 0},
        {"-Q1", false, 0, 0, 0},
        {"-@", false, 0, 0, 0},
        {"-\xC3\xA9", false, 0, 0, 0},
        {"-16", true, 2, 0, 16},
        {"-8 rest", true, 2, 0, 8},
        {"-16", false, 0, 0, 0},
        {"-16x", true, 0, 0, 0},
        {"-99999999999", true, 0, 0, 0},
    };
    for (const auto& t : cases) {
        // Both outputs start with values that no case expects, so a parser that forgot to store a
        // zero mask for "noswitch" would leave 0xDEAD here and fail.
        uint32_t mask = 0xDEAD;
        int32_t number = -1;
        EXPECT_EQ(sim_parse_switch(t.text, &mask, t.with_number ? &number : nullptr), t.result) << t.text;
        // An output is compared only under the result that defines it; after a 0 neither mask nor
        // number is looked at.
        if (t.result == 1) {
            EXPECT_EQ(mask, t.mask) << t.text;
        }
        if (t.result == 2) {
            EXPECT_EQ(number, t.number) << t.text;
        }
    }
}

// The scan ORs letters into sim_switch_word instead of replacing it, so the A set beforehand
// survives. It steps over the double blanks and returns a pointer to the first word that is not a
// switch.
TEST(Switches, ScanSwitchesAccumulates) {
    sim_switch_word = SWMASK('A');
    sim_numeric_switch = 0;
    const char* rest = sim_scan_switches("-v  -q -16  file.sim arg");
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "file.sim arg");
    EXPECT_EQ(sim_switch_word, SWMASK('A') | SWMASK('V') | SWMASK('Q'));
    EXPECT_EQ(sim_numeric_switch, 16);
    // A bad switch fails the whole scan, even after the valid -v in front of it.
    EXPECT_EQ(sim_scan_switches("-v -? file"), nullptr);
    // Scanning stops at the first other word, so the -v behind "file" stays part of the returned
    // text.
    EXPECT_STREQ(sim_scan_switches("file -v"), "file -v");
    EXPECT_STREQ(sim_scan_switches(""), "");
    // Both words are globals shared with the option tests, so they are cleared again.
    sim_switch_word = 0;
    sim_numeric_switch = 0;
}

// Letters come out in alphabetical order whatever the order of the OR, and SWMASK folds lower
// case, so Z, A and e give "-AEZ". The longest text, a dash with 26 letters and the terminator,
// takes 28 of the 40 bytes.
TEST(Switches, SwitchText) {
    char buf[40];
    EXPECT_STREQ(sim_switch_text(buf, 0), "");
    EXPECT_STREQ(sim_switch_text(buf, SWMASK('W')), "-W");
    EXPECT_STREQ(sim_switch_text(buf, SWMASK('Z') | SWMASK('A') | SWMASK('e')), "-AEZ");
    // This bit stands for no letter, so it adds nothing, not even the dash.
    EXPECT_STREQ(sim_switch_text(buf, SWITCH_SHUTDOWN), "");
}

// A device with unit -1 means that the name matched but the unit part did not: RQ6 is one past the
// last unit and RQ3X has text after the digit. The overlong digit strings check that a large
// number does not wrap round to a valid unit. RQB must be found as its own device and not as RQ
// followed by a bad unit.
TEST(Lookup, DevicesAndUnits) {
    const struct {
        const char* text;
        const char* device;  // nullptr: none
        int32_t unit;        // -1: no unit
    } cases[] = {
        {"RQ", "RQ", 0},    {"RQ0", "RQ", 0},    {"RQ5", "RQ", 5},      {"RQ9", "RQ", -1},
        {"RQ6", "RQ", -1},  {"RQ3X", "RQ", -1},  {"RQ3  ", "RQ", 3},    {"RQB", "RQB", 0},
        {"RQB0", "RQB", 0}, {"RQB3", "RQB", 3},  {"RQB4", "RQB", -1},   {"CPU", "CPU", 0},
        {"TT", "TT", 0},    {"TT0", "TT", 0},    {"XYZ", nullptr, -1},  {"", nullptr, -1},
        {"rq", nullptr, -1}, {"RQC0", nullptr, -1},
        {"99999999999999999999999", nullptr, -1},
        {"RQ99999999999999999999999", "RQ", -1},
        // Internal devices are reached by their name only.
        {"INT-STEP", "INT-STEP", 0}, {"INT-STEP0", nullptr, -1},
    };
    for (const auto& t : cases) {
        // The bogus non-null start value makes the null check below meaningful: it passes only if
        // the lookup stores null for a bad unit.
        UNIT* u = reinterpret_cast<UNIT*>(1);
        DEVICE* d = sim_lookup_unit(t.text, &u);
        if (t.device == nullptr) {
            EXPECT_EQ(d, nullptr) << t.text;
            // Without a device the unit pointer is left unchecked, so callers should test the
            // returned device first.
            continue;
        }
        ASSERT_NE(d, nullptr) << t.text;
        EXPECT_STREQ(d->name, t.device) << t.text;
        if (t.unit < 0) {
            EXPECT_EQ(u, nullptr) << t.text;
        } else {
            EXPECT_EQ(u, &d->units[t.unit]) << t.text;
        }
    }
}

// A disabled device can still be found by sim_lookup_dev, while sim_lookup_unit refuses both its
// bare name and its numbered units.
TEST(Lookup, DisabledDeviceByNameButNoUnits) {
    DEVICE* rqb = sim_lookup_dev("RQB");
    ASSERT_NE(rqb, nullptr);
    rqb->flags |= DEVICE_DISABLED;
    UNIT* u = nullptr;
    EXPECT_EQ(sim_lookup_dev("RQB"), rqb);
    EXPECT_EQ(sim_lookup_unit("RQB", &u), nullptr);
    EXPECT_EQ(sim_lookup_unit("RQB1", &u), nullptr);
    EXPECT_EQ(u, nullptr);
    // RQ itself is not affected.
    EXPECT_STREQ(sim_lookup_unit("RQ1", &u)->name, "RQ");
    // The devices are shared by the tests of this program, so the flag must be taken off again for
    // the lookups of RQB elsewhere.
    rqb->flags &= ~DEVICE_DISABLED;
}

// A logical name is an additional way to reach the device: DISKS2 and RQ2 both lead to unit 2. For
// display the logical name takes precedence.
TEST(Lookup, LogicalNames) {
    DEVICE* rq = sim_lookup_dev("RQ");
    ASSERT_NE(rq, nullptr);
    rq->logical_name = "DISKS";
    // Unit display names are kept once built, so they are emptied to have them rebuilt from the
    // new logical name.
    for (uint32_t i = 0; i < rq->unit_count; ++i) rq->units[i].display_name.clear();
    UNIT* u = nullptr;
    EXPECT_EQ(sim_lookup_dev("DISKS"), rq);
    EXPECT_EQ(sim_lookup_unit("DISKS2", &u), rq);
    EXPECT_EQ(u, &rq->units[2]);
    EXPECT_EQ(sim_lookup_unit("RQ2", &u), rq);
    EXPECT_STREQ(sim_dev_display_name(rq), "DISKS");
    EXPECT_STREQ(sim_unit_display_name(&rq->units[2]), "DISKS2");
    rq->logical_name = nullptr;
    // Unit 2 now holds "DISKS2"; without this second clearing the old text would outlive the
    // logical name and the last check would fail.
    for (uint32_t i = 0; i < rq->unit_count; ++i) rq->units[i].display_name.clear();
    EXPECT_STREQ(sim_unit_display_name(&rq->units[2]), "RQ2");
}

TEST(Lookup, UnitOwnerAndDisplayNames) {
    DEVICE* tt = sim_lookup_dev("TT");
    DEVICE* rqb = sim_lookup_dev("RQB");
    ASSERT_NE(tt, nullptr);
    ASSERT_NE(rqb, nullptr);
    EXPECT_EQ(sim_dev_of_unit(&rqb->units[3]), rqb);
    EXPECT_EQ(rqb->units[3].device, rqb);  // cached
    EXPECT_EQ(sim_dev_of_unit(&sim_flush_unit), &sim_flush_dev);
    // This unit belongs to no device. Its owner is null, but its display name is an empty string
    // and not a null pointer, so the name can be printed without a test.
    UNIT stray;
    EXPECT_EQ(sim_dev_of_unit(&stray), nullptr);
    EXPECT_EQ(sim_dev_of_unit(nullptr), nullptr);
    // TT's unit 0 shows the bare device name, while RQB's unit 3 carries its number.
    EXPECT_STREQ(sim_unit_display_name(&tt->units[0]), "TT");
    EXPECT_STREQ(sim_unit_display_name(&rqb->units[3]), "RQB3");
    EXPECT_STREQ(sim_unit_display_name(&stray), "");
    EXPECT_STREQ(sim_dev_display_name(nullptr), "");
    // A name set by hand takes precedence over the derived "RQB3" until it is cleared below.
    sim_set_unit_display_name(&rqb->units[3], "SPARE");
    EXPECT_STREQ(sim_unit_display_name(&rqb->units[3]), "SPARE");
    rqb->units[3].display_name.clear();
}

// The whole name must match, in the same case: neither "P" nor "PCX" finds PC. The end pointer is
// left on the first character after the name, so "R0[2]" leaves "[2]" for the caller to parse.
TEST(Lookup, RegistersByExactName) {
    DEVICE* cpu = sim_lookup_dev("CPU");
    const struct {
        const char* text;
        const char* name;  // nullptr: not found
        const char* rest;
    } cases[] = {
        {"PC", "PC", ""},       {"R0=5", "R0", "=5"},  {"R1 rest", "R1", " rest"},
        {"R0[2]", "R0", "[2]"}, {"P", nullptr, ""},    {"PCX", nullptr, ""},
        {"pc", nullptr, ""},    {"R2", nullptr, ""},   {"", nullptr, ""},
    };
    for (const auto& t : cases) {
        const char* end = nullptr;
        REGISTER* r = sim_lookup_reg(t.text, &end, cpu);
        if (t.name == nullptr) {
            EXPECT_EQ(r, nullptr) << t.text;
            continue;
        }
        ASSERT_NE(r, nullptr) << t.text;
        EXPECT_STREQ(r->name, t.name);
        EXPECT_STREQ(end, t.rest);
    }
    // The end pointer is optional, and a null device simply finds nothing.
    EXPECT_EQ(sim_lookup_reg("PC", nullptr, sim_lookup_dev("RQ")), nullptr);  // no registers
    EXPECT_EQ(sim_lookup_reg("PC", nullptr, nullptr), nullptr);
}

// A device of the test that owns a register named like one of the CPU's.
uint32_t twin_r0;
// COUNT is chosen to clash with a register of TT, as R0 clashes with one of the CPU.
uint32_t twin_count;
REGISTER twin_regs[] = {
    HRDATA("R0", &twin_r0, 32, "twin register"),
    HRDATA("COUNT", &twin_count, 32, "twin counter"),
    REG_END,
};
UNIT twin_unit;
// The device starts disabled so that registering it does not yet make R0 ambiguous. It has static
// storage because nothing here takes it out of the device list again after the test.
DEVICE twin_dev = {
    .name = "TWIN", .units = &twin_unit, .registers = twin_regs, .modifiers = nullptr,
    .unit_count = 1, .addr_radix = 16, .addr_width = 16, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = nullptr, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_DISABLED, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

// The search covers the enabled devices. The test walks through a unique match, an ambiguity with
// and without a status pointer, and a name found nowhere.
TEST(Lookup, RegisterInAnyDevice) {
    sim_add_internal_dev(&twin_dev);
    DEVICE* d = nullptr;
    const char* end = nullptr;
    // The start value differs from SCPE_OK, so the check below shows that success is stored too.
    t_stat st = -1;
    // While TWIN is disabled only the machine's registers count.
    REGISTER* r = sim_find_reg_any("R0", &end, &d, &st);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(d->name, "CPU");
    EXPECT_EQ(st, SCPE_OK);

    // From here on R0 exists in two enabled devices.
    twin_dev.flags &= ~DEVICE_DISABLED;
    int32_t saved_messages = sim_show_message_flag;
    // Messages are forced on because the exact ambiguity text is compared below; the old setting
    // is put back at the end.
    sim_show_message_flag = 1;
    testing::internal::CaptureStdout();
    r = sim_find_reg_any("R0", &end, &d, &st);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, nullptr);
    // The status carries the no-message bit because the explanation has already been printed, so
    // it should not be reported a second time.
    EXPECT_EQ(st, SCPE_AMBREG | STATUS_NO_MESSAGE);
    EXPECT_EQ(out, "Ambiguous register.  R0 appears in devices CPU and TWIN\n");
    // Without a status out the first ambiguity returns at once, silently.
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim_find_reg_any("R0", &end, &d, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // COUNT exists in TT and TWIN as well; R1 only in the CPU.
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim_find_reg_any("COUNT", &end, &d, &st), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Ambiguous register.  COUNT appears in devices TT and TWIN\n");
    r = sim_find_reg_any("R1 rest", &end, &d, &st);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(end, " rest");
    EXPECT_STREQ(d->name, "CPU");
    // An unknown name returns null like an ambiguous one, but with SCPE_OK. Only the status tells
    // the two apart.
    EXPECT_EQ(sim_find_reg_any("NOPE", &end, &d, &st), nullptr);
    EXPECT_EQ(st, SCPE_OK);
    sim_show_message_flag = saved_messages;
    twin_dev.flags |= DEVICE_DISABLED;
}

// The match returns a pointer to the last dot, ignores case and takes the extension with or
// without its own dot. The dot in "dir.v1" must not be picked, and "inix" shows that a common
// prefix is not enough.
TEST(Lookup, HasExtension) {
    const char* name = "dir.v1/boot.INI";
    EXPECT_EQ(sim_has_ext(name, "ini"), std::strrchr(name, '.'));
    EXPECT_EQ(sim_has_ext(name, ".ini"), std::strrchr(name, '.'));
    EXPECT_EQ(sim_has_ext(name, "sim"), nullptr);
    EXPECT_EQ(sim_has_ext("noext", "ini"), nullptr);
    EXPECT_EQ(sim_has_ext("a.inix", "ini"), nullptr);
}

// Each flag allows one kind of option to be consumed; a word whose kind is not enabled stays in
// the rest. With SIM_OPT_DEVICE at most one device is taken, so "rq rqb 5" leaves "rqb 5". Lower
// case "rq" is accepted here although sim_lookup_unit refuses it. Without a device word the CPU
// and its unit 0 are the default.
TEST(CommandOptions, SwitchesDevicesAndTheRest) {
    const struct {
        int32_t flags;
        const char* text;
        t_stat status;
        const char* rest;  // nullptr: failure
        uint32_t switches;
        const char* device;
        int32_t unit;  // -1: none
    } cases[] = {
        {SIM_OPT_DEVICE, "-v rq3 1000", SCPE_OK, "1000", SWMASK('V'), "RQ", 3},
        {SIM_OPT_DEVICE, "pc", SCPE_OK, "pc", 0, "CPU", 0},
        {SIM_OPT_DEVICE, "RQ9 0", SCPE_OK, "0", 0, "RQ", -1},
        {SIM_OPT_DEVICE, "rq rqb 5", SCPE_OK, "rqb 5", 0, "RQ", 0},
        {0, "rq 5", SCPE_OK, "rq 5", 0, "CPU", 0},
        {SIM_OPT_DEVICE, "-a -B tt", SCPE_OK, "", SWMASK('A') | SWMASK('B'), "TT", 0},
        {SIM_OPT_DEVICE, "-a -? pc", SCPE_INVSW, nullptr, 0, nullptr, 0},
        {SIM_OPT_DEVICE, "", SCPE_OK, "", 0, "CPU", 0},
        {SIM_OPT_SEARCH, "=12 PC", SCPE_OK, "PC", 0, "CPU", 0},
        {SIM_OPT_DEVICE, "=12 PC", SCPE_OK, "=12 PC", 0, "CPU", 0},
    };
    for (const auto& t : cases) {
        t_stat st = -1;
        const char* rest = sim_parse_cmd_options(t.flags, t.text, &st);
        EXPECT_EQ(st, t.status) << t.text;
        // After a failure only the status and the null result count; the device and switch columns
        // of that row are not used.
        if (t.rest == nullptr) {
            EXPECT_EQ(rest, nullptr) << t.text;
            continue;
        }
        ASSERT_NE(rest, nullptr) << t.text;
        EXPECT_STREQ(rest, t.rest) << t.text;
        // Unlike sim_scan_switches, this scan starts with no switches: the "pc" row expects 0
        // right after a row that set V.
        EXPECT_EQ(sim_switch_word, t.switches) << t.text;
        ASSERT_NE(sim_opt_device, nullptr);
        EXPECT_STREQ(sim_opt_device->name, t.device) << t.text;
        if (t.unit < 0) {
            // "RQ9" still selects the device but leaves the unit null, so a command has to check
            // the unit before using it.
            EXPECT_EQ(sim_opt_unit, nullptr) << t.text;
        } else {
            EXPECT_EQ(sim_opt_unit, &sim_opt_device->units[t.unit]) << t.text;
        }
    }
    t_stat st = -1;
    sim_parse_cmd_options(0, "-16 x", &st);
    EXPECT_EQ(sim_numeric_switch, 16);
    sim_switch_word = 0;
    sim_numeric_switch = 0;
}

TEST(CommandOptions, SearchSpecifier) {
    t_stat st = -1;
    // The specifier is read in hexadecimal: "&F0" sets the logical operation 1 with mask 0xF0, and
    // "=30" sets relation 0 with the comparison value 0x30. The device word behind it is consumed
    // as well, which leaves "10".
    const char* rest = sim_parse_cmd_options(SIM_OPT_SEARCH | SIM_OPT_DEVICE, "&F0=30 rq 10", &st);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "10");
    EXPECT_TRUE(sim_opt_search_given);
    EXPECT_EQ(sim_opt_search->logical, 1);
    EXPECT_EQ(sim_opt_search->mask[0], 0xF0u);
    EXPECT_EQ(sim_opt_search->relation, 0);
    EXPECT_EQ(sim_opt_search->compare[0], 0x30u);
    // The next scan starts from the neutral criteria.
    rest = sim_parse_cmd_options(SIM_OPT_SEARCH, "10", &st);
    EXPECT_FALSE(sim_opt_search_given);
    EXPECT_EQ(sim_opt_search->relation, 6);
    EXPECT_EQ(sim_opt_search->mask[0], 0u);
    EXPECT_EQ(sim_opt_search->count, 1);
}

TEST(CommandOptions, OutputFile) {
    std::string path = testing::TempDir() + "zar_options_out.txt";
    // A file left by an earlier run would supply the first line read back at the end, so it is
    // removed first.
    std::remove(path.c_str());
    t_stat st = -1;
    std::string text = "@" + path + " -h pc";
    // A switch may follow the file name; both are consumed and "pc" remains.
    const char* rest = sim_parse_cmd_options(SIM_OPT_FILE | SIM_OPT_DEVICE, text.c_str(), &st);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(st, SCPE_OK);
    EXPECT_STREQ(rest, "pc");
    ASSERT_NE(sim_opt_output, nullptr);
    std::fputs("appended\n", sim_opt_output);
    // The scan hands over an open stream and the caller closes it. Resetting the pointer lets the
    // null checks after the next scans mean something.
    std::fclose(sim_opt_output);
    sim_opt_output = nullptr;

    // A second output file is an argument error, and the null pointer afterwards shows that the
    // caller has no stream to close.
    text = "@" + path + " @" + path + " pc";
    EXPECT_EQ(sim_parse_cmd_options(SIM_OPT_FILE, text.c_str(), &st), nullptr);
    EXPECT_EQ(st, SCPE_ARG);
    EXPECT_EQ(sim_opt_output, nullptr);

    EXPECT_EQ(sim_parse_cmd_options(SIM_OPT_FILE, "@/nonexistent-dir/x/y pc", &st), nullptr);
    EXPECT_EQ(st, SCPE_OPENERR);
    // Without the file flag an at sign is just the first other word.
    EXPECT_STREQ(sim_parse_cmd_options(0, "@file pc", &st), "@file pc");

    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    // The text was written before the same path was named again in the failing scan. Finding it
    // here shows that the later scan did not truncate the file.
    ASSERT_NE(std::fgets(buf, sizeof(buf), f), nullptr);
    EXPECT_STREQ(buf, "appended\n");
    std::fclose(f);
    std::remove(path.c_str());
    sim_switch_word = 0;
}

// Register element access over every storage layout.
TEST(RegisterAccess, BitFieldsOfScalars) {
    uint16_t natural16 = 0x000F;
    // The field is 12 bits wide at bit 4 of a 16-bit variable. Reading 0x000F gives 0, and writing
    // 0xABC gives 0xABC0 with the low F kept, so 0xABCF.
    REGISTER field = REGDATA("F", &natural16, 16, 12, 4, 1, "", REG_NATURAL);
    EXPECT_EQ(sim_reg_get(&field, 0), 0u);
    sim_reg_put(&field, 0, 0xABC);
    EXPECT_EQ(natural16, 0xABCF);
    EXPECT_EQ(sim_reg_get(&field, 0), 0xABCu);
    sim_reg_put(&field, 0, 0xFFFFF);  // excess bits are dropped
    EXPECT_EQ(natural16, 0xFFFF);

    uint32_t word = 0x12345678;
    // One bit at position 31: setting it adds 0x80000000 to 0x12345678 and leaves the rest alone.
    REGISTER flag = FLDATA("FLAG", &word, 31, "");
    EXPECT_EQ(sim_reg_get(&flag, 0), 0u);
    sim_reg_put(&flag, 0, 1);
    EXPECT_EQ(word, 0x92345678u);
    // Bits 16 to 23 of 0x92345678 hold 0x34; the write replaces just that byte.
    REGISTER byte2 = REGDATA("B2", &word, 16, 8, 16, 1, "");
    EXPECT_EQ(sim_reg_get(&byte2, 0), 0x34u);
    sim_reg_put(&byte2, 0, 0xAA);
    EXPECT_EQ(word, 0x92AA5678u);

    uint64_t wide = 0;
    REGISTER r64 = HRDATA("W", &wide, 64, "");
    sim_reg_put(&r64, 0, 0xFEDCBA9876543210ull);
    EXPECT_EQ(wide, 0xFEDCBA9876543210ull);
    EXPECT_EQ(sim_reg_get(&r64, 0), 0xFEDCBA9876543210ull);
    // A field may lie above bit 31: shifting the 64-bit value right by 40 leaves the top 24 bits,
    // 0xFEDCBA.
    REGISTER hi = REGDATA("HI", &wide, 16, 24, 40, 1, "");
    EXPECT_EQ(sim_reg_get(&hi, 0), 0xFEDCBAu);

    // A non-natural scalar of 8 bits still lives in a 32-bit word.
    uint32_t word8 = 0xFFFFFF00;
    REGISTER r8 = HRDATA("R8", &word8, 8, "");
    sim_reg_put(&r8, 0, 0x5A);
    EXPECT_EQ(word8, 0xFFFFFF5Au);
    uint8_t natural8[4] = {0, 0x11, 0x22, 0x33};
    // With REG_NATURAL the storage has the size of the register, here one byte, so a write to it
    // must not reach the next array element.
    REGISTER n8 = REGDATA("N8", &natural8[0], 16, 8, 0, 1, "", REG_NATURAL);
    sim_reg_put(&n8, 0, 0x7F);
    EXPECT_EQ(natural8[0], 0x7F);
    EXPECT_EQ(natural8[1], 0x11);  // neighbours untouched
}

TEST(RegisterAccess, ArraysOfEveryLayout) {
    uint8_t bytes[4] = {1, 2, 3, 4};
    REGISTER b = BRDATA("B", bytes, 16, 8, 4, "");
    EXPECT_EQ(sim_reg_get(&b, 2), 3u);
    // The value is cut to the 8-bit width, so 0x1FF stores 0xFF, and the element before it keeps
    // its 3.
    sim_reg_put(&b, 3, 0x1FF);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(bytes[2], 3);

    uint16_t halves[3] = {0x1111, 0x2222, 0x3333};
    // The elements are 16 bits wide in memory but the register shows 12. Reading 0x2222 gives
    // 0x222, and writing 0xABC keeps the top digit: 0x2ABC.
    REGISTER h = BRDATA("H", halves, 16, 12, 3, "");
    EXPECT_EQ(sim_reg_get(&h, 1), 0x222u);
    sim_reg_put(&h, 1, 0xABC);
    EXPECT_EQ(halves[1], 0x2ABC);

    uint64_t quads[2] = {1, 0xFFFFFFFFFFull};
    REGISTER q = BRDATA("Q", quads, 16, 40, 2, "");
    EXPECT_EQ(sim_reg_get(&q, 1), 0xFFFFFFFFFFull);

    // The value is only one member of each record, so consecutive elements are a whole record
    // apart.
    struct Rec {
        uint8_t pad[3];
        uint32_t value;
    } recs[3] = {};
    REGISTER s = BRDATA("S", &recs[0].value, 16, 32, 3, "", REG_STRUCT_ARRAY);
    // The step between elements must be the record size. Stepping by the 4 bytes of the value
    // would put element 2 on recs[1].value, which is why that one is checked to stay zero.
    s.element_size = sizeof(Rec);
    sim_reg_put(&s, 2, 0xCAFEF00D);
    EXPECT_EQ(recs[2].value, 0xCAFEF00Du);
    EXPECT_EQ(recs[1].value, 0u);
    EXPECT_EQ(sim_reg_get(&s, 2), 0xCAFEF00Du);

    UNIT* units = sim_lookup_dev("RQ")->units;
    for (int i = 0; i < 6; ++i) units[i].dev_word1 = 100 + i;
    // REG_UNIT_ARRAY steps by whole units, so the location given is the field inside the first
    // unit.
    REGISTER u = BRDATA("U", &units[0].dev_word1, 10, 32, 6, "", REG_UNIT_ARRAY);
    EXPECT_EQ(sim_reg_get(&u, 4), 104u);
    sim_reg_put(&u, 5, 7);
    EXPECT_EQ(units[5].dev_word1, 7);
    // These are the live units of RQ, so the borrowed word is set back to zero.
    for (int i = 0; i < 6; ++i) units[i].dev_word1 = 0;
}

// Element i is found at (head + i) modulo the depth. With the head at 63 and 64 elements, index 0
// is physical 63 and index 1 wraps to 0.
TEST(RegisterAccess, CircularIndexing) {
    uint32_t ring[64];
    for (uint32_t i = 0; i < 64; ++i) ring[i] = i;
    int32_t head = 63;
    REGISTER c = BRDATA("RING", ring, 10, 32, 64, "", REG_CIRCULAR);
    // The register keeps a pointer to the head, not its value, so moving the head below changes
    // the mapping without touching the register.
    c.queue_index = &head;
    const struct {
        uint32_t index;
        uint32_t physical;
    } cases[] = {{0, 63}, {1, 0}, {2, 1}, {63, 62}};
    for (const auto& t : cases) EXPECT_EQ(sim_reg_get(&c, t.index), t.physical) << t.index;
    sim_reg_put(&c, 1, 999);
    EXPECT_EQ(ring[0], 999u);
    head = 0;  // the ring moved: element 0 is physical 0 again
    EXPECT_EQ(sim_reg_get(&c, 0), 999u);
    EXPECT_EQ(sim_reg_get(&c, 63), 63u);
}

}  // namespace
