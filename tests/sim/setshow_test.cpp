// SET and SHOW on the test machine, plus a device with a modifier table that
// the tests put in the machine's device list for their duration.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// A device with modifiers of every kind: MX, three units.

constexpr uint32_t MX_LOCK = 1u << 16;  // plain unit flag
// Target of SET MX SPEED and source of SHOW MX SPEED. SetUp puts the same starting value back
// before each test.
int32_t mx_speed = 9600;
int32_t mx_mode = 0;  // stored by the FAST/SLOW context entries
std::string mx_greeting;
// Indexed by unit number, so a test can see which unit a unit-level SET reached.
std::string mx_unit_name[3];
const void* mx_last_peek_context = nullptr;
// The unit handed to the SPEED show routine, which lets DefaultDeviceModifiers check that a
// device-level item is shown with unit 0.
UNIT* mx_last_show_unit = nullptr;
// Declared ahead of its definition because mx_set_name needs the start of the array to work out a
// unit's number.
extern UNIT mx_units[3];

// Null text means that the command gave no value. The SCPE_MISVAL returned for it is what
// SetDispatchStatuses expects from "MX SPEED".
t_stat mx_set_speed(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr) return SCPE_MISVAL;
    mx_speed = std::atoi(text);
    return SCPE_OK;
}
// Prints no line end, because the caller supplies what follows: a newline after SHOW MX SPEED, or
// a comma when the item is part of the device line.
t_stat mx_show_speed(FILE* st, UNIT* uptr, int32_t, const void*) {
    mx_last_show_unit = uptr;
    std::fprintf(st, "speed=%d", mx_speed);
    return SCPE_OK;
}
// Stores the text exactly as it is delivered, quotes included, so the test can see what the parser
// passed on.
t_stat mx_set_greeting(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr) return SCPE_MISVAL;
    mx_greeting = text;
    return SCPE_OK;
}
t_stat mx_set_name(UNIT* uptr, int32_t, const char* text, void*) {
    if (text == nullptr) return SCPE_MISVAL;
    // The pointer difference gives 0 to 2 and holds only for units inside mx_units.
    mx_unit_name[uptr - mx_units] = text;
    return SCPE_OK;
}
// The context is printed as a C string. It is the table's own "ctx" or, after PEEK=abc, the
// argument. Unlike the SPEED routine this one ends its line itself.
t_stat mx_show_peek(FILE* st, UNIT*, int32_t, const void* context) {
    mx_last_peek_context = context;
    std::fprintf(st, "peek %s\n", context ? static_cast<const char*>(context) : "-");
    return SCPE_OK;
}
// Fails without printing, to show that a show routine's status becomes the status of the whole
// SHOW command.
t_stat mx_show_failing(FILE*, UNIT*, int32_t, const void*) { return SCPE_IERR; }

// All three units can be attached and disabled, so tests can refuse or allow both. SetUp restores
// exactly these flags, so a change here has to be repeated there.
UNIT mx_units[3] = {
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_CAN_DISABLE, 0),
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_CAN_DISABLE, 0),
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_CAN_DISABLE, 0),
};

// The first two entries share one mask and are the two states of a single flag: the entry whose
// value equals the masked unit flags supplies the text. FAST and SLOW have no set routine, so SET
// stores their second column, 1 or 0, through the pointer to mx_mode. An entry without a SET name
// can only be shown. The all-zero row ends the table.
MODIFIER mx_mods[] = {
    {MX_LOCK, MX_LOCK, "write locked", "LOCKED", nullptr, nullptr, nullptr, "Write lock the unit"},
    {MX_LOCK, 0, "write enabled", "WRITEENABLED", nullptr, nullptr, nullptr, "Write enable the unit"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "SPEED", "SPEED", mx_set_speed, mx_show_speed,
     nullptr, "Line speed"},
    {MOD_EXTENDED | MOD_DEVICE, 1, nullptr, "FAST", nullptr, nullptr, &mx_mode, "Fast mode"},
    {MOD_EXTENDED | MOD_DEVICE, 0, nullptr, "SLOW", nullptr, nullptr, &mx_mode, "Slow mode"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_QUOTED | MOD_VALUE_REQUIRED, 0, nullptr, "GREETING",
     mx_set_greeting, nullptr, nullptr, "Greeting text"},
    {MOD_EXTENDED | MOD_UNIT | MOD_KEEP_CASE | MOD_VALUE_REQUIRED, 0, nullptr, "NAME", mx_set_name,
     nullptr, nullptr, "Unit name"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY | MOD_SHOW_ARG, 0, "PEEK", nullptr, nullptr,
     mx_show_peek, const_cast<char*>("ctx"), "Peek"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 0, "BROKEN", nullptr, nullptr, mx_show_failing,
     nullptr, "Fails"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// BOTH covers the bits of RX and TX together. A mask of 3 is nevertheless shown as "RX;TX", which
// DebugSettings relies on.
DEBTAB mx_debug[] = {
    {"RX", 0x1, "receive"},
    {"TX", 0x2, "transmit"},
    {"BOTH", 0x3, "both"},
    {nullptr, 0, nullptr},
};

// Appears in SHOW FEATURES and in the longer form of the device line, but not in plain SHOW MX.
const char* mx_description(DEVICE*) { return "test multiplexer"; }

// DEVICE_DEBUG is what makes SET MX DEBUG acceptable; RQ lacks it and answers SCPE_NOFNC. The unit
// count must agree with mx_units. Tests change the radix, flags and debug mask, and SetUp resets
// those.
DEVICE mx_dev = {
    .name = "MX", .units = mx_units, .registers = nullptr, .modifiers = mx_mods,
    .unit_count = 3, .addr_radix = 8, .addr_width = 16, .addr_incr = 1,
    .data_radix = 8, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = nullptr, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_CAN_DISABLE | DEVICE_DEBUG, .debug_mask = 0,
    .debug_flags = mx_debug, .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr,
    .attach_help = nullptr, .help_context = nullptr, .description = mx_description,
    .break_types = nullptr,
};

// Matches the full name in exact case and returns null when the null-terminated list has no such
// device.
DEVICE* find_machine_device(const char* name) {
    for (int i = 0; machine_device_list[i]; ++i)
        if (std::strcmp(machine_device_list[i]->name, name) == 0) return machine_device_list[i];
    return nullptr;
}

// Runs one SHOW (or a display routine) into a memory stream and returns what
// it printed.
struct Shown {
    t_stat status;
    std::string text;
};

// Runs one SHOW command with no switches left over from an earlier one, and returns its status
// along with the text.
Shown show(const char* text) {
    char* data = nullptr;
    size_t size = 0;
    FILE* st = open_memstream(&data, &size);
    sim_switch_word = 0;
    t_stat r = show_dispatch(st, text);
    std::fclose(st);
    // The stream must be closed first, since open_memstream settles the buffer and its size only
    // on a flush or close. The buffer then belongs to the caller, hence the free below.
    Shown s{r, std::string(data, size)};
    std::free(data);
    return s;
}

// Like show(), but for display routines called directly with a stream. It leaves the switch word
// alone, so the callable sees whatever the test has set.
template <typename F>
std::string printed_by(F&& f) {
    char* data = nullptr;
    size_t size = 0;
    FILE* st = open_memstream(&data, &size);
    f(st);
    std::fclose(st);
    std::string s(data, size);
    std::free(data);
    return s;
}

// Runs one SET command without leftover switches and reduces the result to the bare status code,
// the form in which the tests compare it.
t_stat set(const char* text) {
    sim_switch_word = 0;
    return status_code(set_cmd(0, text));
}

// Works on the simulator's global tables: it swaps MX into the device list and saves what the
// tests may change. TearDown has to put this back because other tests in the program use the same
// globals.
class SetShowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // MX takes the place of TT in the machine's list for the test.
        slot_ = 0;
        while (machine_device_list[slot_] && std::strcmp(machine_device_list[slot_]->name, "TT") != 0)
            ++slot_;
        ASSERT_NE(machine_device_list[slot_], nullptr);
        saved_ = machine_device_list[slot_];
        // The entry is replaced and not appended, so the list keeps its length and its terminator.
        // As a side effect TT is an unknown device in these tests.
        machine_device_list[slot_] = &mx_dev;
        saved_default_ = sim_default_device;
        // Words that name no device are tried as modifiers of the default device. The first
        // machine device is the CPU, which has none, so such words fail unless a test picks MX
        // instead.
        sim_default_device = machine_device_list[0];
        // MX starts every test as built, whatever the tests before it set
        // (SET MX HEX changes its radix, SET MX1 DEBUG a unit's mask).
        for (UNIT& u : mx_units) {
            u.flags = UNIT_ATTACHABLE | UNIT_CAN_DISABLE;
            u.device = nullptr;
            u.display_name.clear();
            u.debug_mask = 0;
        }
        mx_dev.flags = DEVICE_CAN_DISABLE | DEVICE_DEBUG;
        mx_dev.debug_mask = 0;
        mx_dev.addr_radix = 8;
        mx_dev.data_radix = 8;
        mx_speed = 9600;
        mx_mode = 0;
        mx_greeting.clear();
        for (std::string& name : mx_unit_name) name.clear();
        mx_last_peek_context = nullptr;
        mx_last_show_unit = nullptr;
        cpu_ = find_machine_device("CPU");
        rq_ = find_machine_device("RQ");
        // Kept because the radix tests change the CPU's own radix, which does not belong to MX and
        // is not reset above.
        cpu_radix_ = cpu_->data_radix;
    }
    void TearDown() override {
        machine_device_list[slot_] = saved_;
        sim_default_device = saved_default_;
        cpu_->data_radix = cpu_radix_;
        cpu_->debug_mask = 0;
        // Tests that disable RQ need not enable it again, even when they stop early.
        rq_->flags &= ~DEVICE_DISABLED;
        sim_switch_word = 0;
    }
    int slot_ = 0;
    DEVICE* saved_ = nullptr;
    DEVICE* saved_default_ = nullptr;
    DEVICE* cpu_ = nullptr;
    DEVICE* rq_ = nullptr;
    uint32_t cpu_radix_ = 0;
};

// Each row gives one command and the status it must end with. A word is looked up as a device,
// then as a unit, then among the default device's modifiers, and the codes show how far it got:
// SCPE_NXDEV for no match, SCPE_NXUN for a bad unit number, SCPE_NOPARAM for a device without a
// modifier table, SCPE_NXPAR for one whose table lacks the word.
TEST_F(SetShowTest, SetDispatchStatuses) {
    struct Case {
        const char* text;
        t_stat status;
    } cases[] = {
        {"", SCPE_2FARG},
        {"-!", SCPE_INVSW},
        {"CPU", SCPE_2FARG},
        {"XYZ", SCPE_NXDEV},              // default device has no modifiers
        {"CPU FOO", SCPE_NOPARAM},        // device without modifiers
        {"MX FOO", SCPE_NXPAR},           // device with modifiers
        {"CPU HEX=3", SCPE_ARG},          // radix takes no value
        {"CPU DISABLED", SCPE_NOFNC},     // cannot be disabled
        {"RQ0 DISABLED", SCPE_NOFNC},     // unit cannot be disabled
        {"RQ9 ENABLED", SCPE_NXUN},
        {"RQ DEBUG", SCPE_NOFNC},         // not a debug device
        {"MX LOCKED=1", SCPE_ARG},        // plain entry takes no value
        {"MX1 SPEED=10", SCPE_ARG},       // device-level entry at unit level
        {"MX NAME=x", SCPE_ARG},          // unit-level entry at device level
        {"MX FAST=1", SCPE_ARG},          // context entry takes no value
        {"MX SPEED", SCPE_MISVAL},        // the routine's own failure
        {"MX HEX", SCPE_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(set(c.text), c.status) << c.text;
}

// HE and O show that shortened words are accepted.
TEST_F(SetShowTest, RadixAndShowRadix) {
    EXPECT_EQ(set("CPU HEX"), SCPE_OK);
    EXPECT_EQ(cpu_->data_radix, 16u);
    EXPECT_EQ(show("CPU RADIX").text, "Radix=16\n");
    struct Case {
        const char* word;
        uint32_t radix;
    } cases[] = {{"OCTAL", 8}, {"DECIMAL", 10}, {"BINARY", 2}, {"HE", 16}, {"O", 8}};
    // Each row asks for a radix that differs from the one before it (16, then 8, 10, 2, 16, 8), so
    // a command without effect cannot pass by chance.
    for (const Case& c : cases) {
        EXPECT_EQ(set((std::string("CPU ") + c.word).c_str()), SCPE_OK) << c.word;
        EXPECT_EQ(cpu_->data_radix, c.radix) << c.word;
    }
}

// Follows RQ through disable, repeat and enable. Once the device is disabled its units cannot be
// addressed, so only the device-level command brings it back.
TEST_F(SetShowTest, DeviceEnableAndDisable) {
    EXPECT_EQ(set("RQ DISABLED"), SCPE_OK);
    EXPECT_EQ(show("RQ").text, "RQ\tdisabled\n");
    EXPECT_EQ(set("RQ0 ENABLED"), SCPE_NXDEV);  // units of a disabled device cannot be named
    EXPECT_EQ(set("RQ DISABLED"), SCPE_OK);     // no change
    EXPECT_EQ(set("RQ ENABLED"), SCPE_OK);
    EXPECT_FALSE(rq_->flags & DEVICE_DISABLED);

    // Disabling is refused while a unit is attached.
    rq_->units[2].flags |= UNIT_ATTACHED;
    EXPECT_EQ(set("RQ DISABLED"), SCPE_NOFNC);
    rq_->units[2].flags &= ~UNIT_ATTACHED;
}

// A disabled unit answers SCPE_UDIS to modifiers and to SHOW, yet still accepts ENABLED, since
// otherwise it could never come back.
TEST_F(SetShowTest, UnitEnableAndDisable) {
    EXPECT_EQ(set("MX1 DISABLED"), SCPE_OK);
    EXPECT_TRUE(mx_units[1].flags & UNIT_DISABLED);
    EXPECT_EQ(set("MX1 LOCKED"), SCPE_UDIS);
    EXPECT_EQ(show("MX1").status, SCPE_UDIS);
    EXPECT_EQ(set("MX1 ENABLED"), SCPE_OK);
    mx_units[2].flags |= UNIT_ATTACHED;
    EXPECT_EQ(set("MX2 DISABLED"), SCPE_NOFNC);  // attached
    mx_units[2].flags &= ~UNIT_ATTACHED;
    // By now the unit is no longer attached and could be disabled, so the refusal comes from the
    // value alone.
    EXPECT_EQ(set("MX2 DISABLED=1"), SCPE_ARG);
}

TEST_F(SetShowTest, PlainAndExtendedModifiers) {
    EXPECT_EQ(set("MX1 LOCKED"), SCPE_OK);
    EXPECT_TRUE(mx_units[1].flags & MX_LOCK);
    EXPECT_EQ(set("MX1 WRITEENABLED"), SCPE_OK);
    EXPECT_FALSE(mx_units[1].flags & MX_LOCK);
    // LOCK is accepted as a short form of LOCKED.
    EXPECT_EQ(set("MX LOCK"), SCPE_OK);  // device context: unit 0
    EXPECT_TRUE(mx_units[0].flags & MX_LOCK);

    // Items in a comma list are carried out from left to right, each with its own value.
    EXPECT_EQ(set("MX SPEED=1200,FAST"), SCPE_OK);
    EXPECT_EQ(mx_speed, 1200);
    EXPECT_EQ(mx_mode, 1);
    EXPECT_EQ(set("MX SLOW"), SCPE_OK);
    EXPECT_EQ(mx_mode, 0);

    // A failing item ends the list; the items before it stay.
    EXPECT_EQ(set("MX FAST, FOO, SPEED=300"), SCPE_NXPAR);
    EXPECT_EQ(mx_mode, 1);
    EXPECT_EQ(mx_speed, 1200);
}

// MOD_KEEP_CASE on NAME preserves the small letters. MOD_QUOTED on GREETING keeps the comma inside
// the quotes from splitting the list, and the quotes themselves reach the routine.
TEST_F(SetShowTest, ValueCaseAndQuoting) {
    EXPECT_EQ(set("MX2 NAME=MixedCase"), SCPE_OK);
    EXPECT_EQ(mx_unit_name[2], "MixedCase");
    EXPECT_EQ(set("MX GREETING=\"hello, world\""), SCPE_OK);
    EXPECT_EQ(mx_greeting, "\"hello, world\"");
}

// Follows one debug mask from step to step, so the order of the commands matters: TX and RX give
// 3, NODEBUG=RX leaves 2, and a bare NODEBUG gives 0.
TEST_F(SetShowTest, DebugSettings) {
    // The complaints about unknown names go to standard output and not to a SHOW stream, so they
    // are captured here.
    testing::internal::CaptureStdout();
    EXPECT_EQ(set("CPU DEBUG=XYZ"), SCPE_ARG);
    EXPECT_EQ(set("TT DEBUG=X"), SCPE_NXDEV);  // TT is out of the list for the test
    EXPECT_EQ(set("MX DEBUG=TX;XYZ;RX"), SCPE_ARG);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Invalid DEBUG option 'XYZ' for CPU device\n"
              "Invalid DEBUG option 'XYZ' for MX device\n");
    EXPECT_EQ(mx_dev.debug_mask, 0x3u);  // the names around the bad one took effect
    EXPECT_EQ(show("MX DEBUG").text, "Debug=RX;TX\n");
    EXPECT_EQ(set("MX NODEBUG=RX"), SCPE_OK);
    EXPECT_EQ(show("MX DEBUG").text, "Debug=TX\n");
    EXPECT_EQ(set("MX NODEBUG"), SCPE_OK);
    EXPECT_EQ(show("MX DEBUG").text, "Debugging disabled\n");
    // Without names DEBUG switches on every bit the table knows: 1, 2 and 3 combined make 3.
    EXPECT_EQ(set("MX DEBUG"), SCPE_OK);
    EXPECT_EQ(mx_dev.debug_mask, 0x3u | 1u);
    // A unit has a mask of its own beside the device's. SHOW MX DEBUG adds a line for MX1 because
    // that mask is nonzero, while SHOW MX1 DEBUG prints the unit's mask alone.
    EXPECT_EQ(set("MX1 DEBUG=TX"), SCPE_OK);
    EXPECT_EQ(mx_units[1].debug_mask, 0x2u);
    EXPECT_EQ(show("MX DEBUG").text, "Debug=RX;TX\nMX1: Debug=TX\n");
    EXPECT_EQ(show("MX1 DEBUG").text, "Debug=TX\n");
    EXPECT_EQ(set("MX1 NODEBUG"), SCPE_OK);
    EXPECT_EQ(mx_units[1].debug_mask, 0u);
    mx_dev.debug_mask = 0;
    EXPECT_EQ(show("RQ DEBUG").status, SCPE_NOFNC);
}

TEST_F(SetShowTest, DebugCommand) {
    // The command is called directly and not through set(), so the switch word has to be cleared
    // here.
    sim_switch_word = 0;
    // The first argument selects on (1) or off (0), and the names follow the device after a blank.
    // Off without names clears the whole mask.
    EXPECT_EQ(status_code(debug_command(1, "MX TX")), SCPE_OK);
    EXPECT_EQ(mx_dev.debug_mask, 0x2u);
    EXPECT_EQ(status_code(debug_command(0, "MX")), SCPE_OK);
    EXPECT_EQ(mx_dev.debug_mask, 0u);
    EXPECT_EQ(status_code(debug_command(1, "-!")), SCPE_INVSW);
}

// Asks for items one by one. SP finds SPEED by its first letters, and a comma list prints one line
// per item. An argument is accepted only where the entry has MOD_SHOW_ARG, and it arrives in
// capitals, as "peek ABC" shows.
TEST_F(SetShowTest, ShowModifierItems) {
    mx_units[0].flags |= MX_LOCK;
    EXPECT_EQ(show("MX SPEED").text, "speed=9600\n");
    EXPECT_EQ(show("MX SP,RADIX").text, "speed=9600\nRadix=8\n");
    EXPECT_EQ(show("MX PEEK").text, "peek ctx\n");     // named-only: its routine ends the line
    EXPECT_EQ(show("MX PEEK=abc").text, "peek ABC\n");  // the argument replaces the context
    EXPECT_EQ(show("MX SPEED=1").status, SCPE_ARG);     // no MOD_SHOW_ARG
    EXPECT_EQ(show("MX BROKEN").status, SCPE_IERR);
    EXPECT_EQ(show("MX NOSUCH").status, SCPE_NXPAR);
    EXPECT_EQ(show("CPU NOSUCH").status, SCPE_NOPARAM);
    EXPECT_EQ(show("MX NAMES").text, "no logical name assigned\n");
    EXPECT_EQ(show("").status, SCPE_2FARG);
    EXPECT_EQ(show("NOSUCH").status, SCPE_NXDEV);
    EXPECT_EQ(show("RQ9").status, SCPE_NXUN);
}

// With MX as the default device its modifiers work without a device name, and they act on unit 0
// as in "MX LOCKED". A word that is not found even there is reported as an unknown device,
// SCPE_NXDEV, and not as an unknown parameter.
TEST_F(SetShowTest, DefaultDeviceModifiers) {
    sim_default_device = &mx_dev;
    mx_last_show_unit = nullptr;
    EXPECT_EQ(set("SPEED=2400"), SCPE_OK);
    EXPECT_EQ(mx_speed, 2400);
    EXPECT_EQ(set("LOCKED"), SCPE_OK);
    EXPECT_TRUE(mx_units[0].flags & MX_LOCK);
    Shown s = show("SPEED");
    EXPECT_EQ(s.text, "speed=2400\n");
    EXPECT_EQ(mx_last_show_unit, &mx_units[0]);
    EXPECT_EQ(show("RADIX").text, "Radix=8\n");  // the device sub-table of the default device
    EXPECT_EQ(set("NOSUCH"), SCPE_NXDEV);
    EXPECT_EQ(show("NOSUCH").status, SCPE_NXDEV);
}

TEST_F(SetShowTest, DeviceAndUnitLines) {
    mx_units[1].flags |= MX_LOCK;
    mx_units[2].flags |= UNIT_DISABLED;
    // Set by hand to get the attached wording without opening a file.
    mx_units[0].flags |= UNIT_ATTACHED | UNIT_READ_ONLY;
    mx_units[0].file_name = "a.dat";
    // The disabled MX2 gets no line, though the count still says three units. PEEK and BROKEN stay
    // out of the device line because they are named-only. Each unit's lock text comes from the
    // entry that matches its flag.
    EXPECT_EQ(show("MX").text,
              "MX\tspeed=9600, 3 units\n"
              "  MX0\tattached to a.dat, read only, write enabled\n"
              "  MX1\tnot attached, write locked\n");
    EXPECT_EQ(show("MX1").text, "MX1\tnot attached, write locked\n");
    mx_units[0].flags &= ~(UNIT_ATTACHED | UNIT_READ_ONLY);
    // SetUp resets the unit flags but not the file name, so it would carry over into later tests.
    mx_units[0].file_name.clear();

    for (UNIT& u : mx_units) u.flags |= UNIT_DISABLED;
    // The last argument selects the amount of detail: 1 gives the summary alone, 2 puts the
    // description on the device line and the summary on a line of its own.
    EXPECT_EQ(printed_by([](FILE* st) { show_device_line(st, &mx_dev, 1); }),
              "MX\tspeed=9600, all units disabled\n");
    EXPECT_EQ(printed_by([](FILE* st) { show_device_line(st, &mx_dev, 2); }),
              "MX\ttest multiplexer\n\tspeed=9600, all units disabled\n");
    // A device with one unit continues the device line with the unit.
    EXPECT_EQ(show("CPU").text, "CPU\n\t65KB\n");
    EXPECT_EQ(show("TT").status, SCPE_NXDEV);
}

TEST_F(SetShowTest, ModifierSummaryWrapsAfterThreeItems) {
    // Four summary items: three on the first line, the fourth on the next.
    static MODIFIER many[] = {
        {MOD_EXTENDED | MOD_DEVICE, 0, "A", nullptr, nullptr, nullptr, nullptr, nullptr},
        {MOD_EXTENDED | MOD_DEVICE, 0, "B", nullptr, nullptr, nullptr, nullptr, nullptr},
        {MOD_EXTENDED | MOD_DEVICE, 0, "C", nullptr, nullptr, nullptr, nullptr, nullptr},
        {MOD_EXTENDED | MOD_DEVICE, 0, "D", nullptr, nullptr, nullptr, nullptr, nullptr},
        {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // The table pointer is not among the things SetUp resets, so the test has to restore it
    // itself.
    MODIFIER* saved = mx_dev.modifiers;
    mx_dev.modifiers = many;
    // These entries have no show routine, so their names are printed as they are. The unit count
    // comes after them and shares the second line with D.
    EXPECT_EQ(printed_by([](FILE* st) { show_device_line(st, &mx_dev, 1); }),
              "MX\tA, B, C\n\tD, 3 units\n");
    mx_dev.modifiers = saved;
}

// Values are divided by 1000, or by 1024 with UNIT_KIB or the B switch, as long as they reach ten
// of the next size. So 9999 stays in bytes and 10000 becomes 10KB; 4194304 stops at 4096KB, while
// 10485760 goes through 10240KB to 10MB. With DEVICE_SECTORS, 2048 sectors of 512 bytes are
// 1048576 bytes, shown as 1048KB.
TEST(FormatCapacity, Table) {
    struct Case {
        uint64_t capacity;
        uint32_t unit_flags;
        uint32_t dev_flags;
        uint32_t data_width;
        uint32_t addr_incr;
        uint32_t switches;
        const char* text;
    } cases[] = {
        {262144, 0, 0, 16, 1, 0, "262KW"},
        {262144, 0, 0, 16, 1, SWMASK('B'), "256KW"},
        {262144, UNIT_KIB, 0, 16, 1, 0, "256KW"},
        {262144, 0, 0, 16, 2, 0, "262KB"},  // 16-bit words addressed in bytes
        {9999, 0, 0, 8, 1, 0, "9999B"},
        {10000, 0, 0, 8, 1, 0, "10KB"},
        {4194304, UNIT_KIB, 0, 8, 1, 0, "4096KB"},
        {10485760, UNIT_KIB, 0, 8, 1, 0, "10MB"},
        {2048, 0, DEVICE_SECTORS, 8, 1, 0, "1048KB"},
        {0, 0, 0, 8, 1, 0, "0B"},
    };
    for (const Case& c : cases) {
        UNIT u = UDATA(nullptr, c.unit_flags, c.capacity);
        // Everything not set below is zero, so the result depends only on the columns of the row.
        DEVICE d{};
        d.name = "D";
        d.flags = c.dev_flags;
        d.data_width = c.data_width;
        d.addr_incr = c.addr_incr;
        sim_switch_word = c.switches;
        EXPECT_STREQ(sim_format_capacity(&d, &u), c.text) << c.capacity;
    }
    // The switch word is global, and this test has no fixture to clear it.
    sim_switch_word = 0;
}

// RQ is disabled first so that the two reports differ: the full one lists it as disabled, and the
// one with -E leaves it out and says so in its heading.
TEST_F(SetShowTest, Configuration) {
    rq_->flags |= DEVICE_DISABLED;
    sim_switch_word = 0;
    std::string all = show("CONFIGURATION").text;
    EXPECT_EQ(all.rfind("TESTM simulator configuration\n\nCPU\n\t65KB\n", 0), 0u) << all;
    EXPECT_NE(all.find("RQ\tdisabled\n"), std::string::npos);
    std::string enabled = show("-E DEVICES").text;
    EXPECT_EQ(enabled.find("RQ\t"), std::string::npos);
    EXPECT_EQ(enabled.rfind("TESTM simulator configuration (enabled devices)\n\n", 0), 0u);
    EXPECT_NE(show("FEATURES").text.find("MX\ttest multiplexer\n"), std::string::npos);
    EXPECT_EQ(show("DEVICES X").status, SCPE_2MARG);
}

TEST_F(SetShowTest, NamesTimeDefaultAndOn) {
    // With a logical name assigned, the device can also be addressed by it, as "DISK NAMES" shows.
    // The name is taken away again by hand because the fixture does not restore it.
    rq_->logical_name = "DISK";
    EXPECT_EQ(show("NAMES").text, "DISK -> RQ\n");
    EXPECT_EQ(show("DISK NAMES").text, "DISK -> RQ\n");
    rq_->logical_name = nullptr;
    EXPECT_EQ(show("NAMES X").status, SCPE_2MARG);

    char expected[128];
    // No simulated time passes between this call and the SHOW below, so both print the same
    // figure.
    std::snprintf(expected, sizeof(expected), "Time:\t%.0f\n", sim_elapsed_time());
    EXPECT_EQ(show("TIME").text, expected);

    char cwd[600];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(show("DEFAULT").text, std::string(cwd) + "\n");

    // The actions are written to level 0 below, and SHOW ON reports the current level, so the two
    // must be the same.
    ASSERT_EQ(sim_do_level, 0);
    EXPECT_EQ(show("ON").text, "On Processing for input commands is disabled\n\n");
    sim_do_levels[0].on_actions[SIM_ON_ERROR] = "ECHO oops";
    sim_do_levels[0].on_actions[SCPE_ARG] = "RETURN";
    sim_do_levels[0].on_actions[2] = "EXIT";
    // The list does not follow the order of assignment. A status without a name appears as its
    // number, one with a name appears by that name, and the general ERROR action comes last.
    EXPECT_EQ(show("ON").text,
              "On Processing for input commands is disabled\n"
              "    on      2    EXIT\n"
              "    on ARG       RETURN\n"
              "    on ERROR     ECHO oops\n\n");
    // The command levels outlive the test, so any action left behind would apply to later
    // commands.
    for (auto& a : sim_do_levels[0].on_actions) a.reset();
}

TEST_F(SetShowTest, QueueListsUnitsInOrder) {
    Shown empty = show("QUEUE");
    EXPECT_NE(empty.text.find("TESTM event queue empty, time = "), std::string::npos) << empty.text;
    EXPECT_NE(empty.text.find("instructios/sec\n"), std::string::npos);
    EXPECT_NE(empty.text.find("asynchronous pending event queue\n  Empty\n"), std::string::npos);

    // The later event is queued first, so the order checked below can only come from sorting by
    // time.
    sim_activate(&mx_units[1], 100);
    sim_activate(&rq_->units[0], 10);
    std::string text = show("QUEUE").text;
    size_t rq = text.find("  RQ unit 0 at 10");
    size_t mx = text.find("  MX unit 1 at 100");
    EXPECT_NE(rq, std::string::npos) << text;
    EXPECT_NE(mx, std::string::npos) << text;
    EXPECT_LT(rq, mx);
    // Both units must leave the queue before the test ends, because the queue is shared with the
    // tests that follow.
    sim_cancel(&mx_units[1]);
    sim_cancel(&rq_->units[0]);
    EXPECT_EQ(show("QUEUE X").status, SCPE_2MARG);
}

// ---------------------------------------------------------------------------
// Global settings

TEST(SetEnvironment, Forms) {
    struct Case {
        uint32_t switches;
        const char* text;
        const char* name;
        const char* value;  // NULL: not set
    } cases[] = {
        {0, "zz_plain=some value  ", "ZZ_PLAIN", "some value"},
        {SWMASK('S'), "zz_quoted=\"a\\tb\"", "ZZ_QUOTED", "a\tb"},
        {SWMASK('A'), "ZZ_SUM=2+3", "ZZ_SUM", "5"},
        {SWMASK('A'), "ZZ_NEG=1-8", "ZZ_NEG", "-7"},
        {0, "ZZ_PLAIN=", "ZZ_PLAIN", nullptr},  // empty value removes it
    };
    for (const Case& c : cases) {
        // Set again for each row, since the rows use different switches and the word is global.
        sim_switch_word = c.switches;
        EXPECT_EQ(status_code(set_environment_cmd(0, c.text)), SCPE_OK) << c.text;
        const char* v = std::getenv(c.name);
        if (c.value)
            EXPECT_STREQ(v, c.value) << c.text;
        else
            EXPECT_EQ(v, nullptr) << c.text;
    }
    testing::internal::CaptureStdout();
    // With the S switch a value without quotes is an error, reported on standard output as well as
    // by the status.
    sim_switch_word = SWMASK('S');
    EXPECT_EQ(status_code(set_environment_cmd(0, "ZZ_BAD=unquoted")), SCPE_ARG);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid quoted string: unquoted\n");
    sim_switch_word = 0;
    EXPECT_EQ(status_code(set_environment_cmd(0, "")), SCPE_2FARG);
    sim_switch_word = 0;
    // Reaches the same command through SET, with its word shortened to ENV.
    EXPECT_EQ(set("ENV ZZ_VIA_SET=1"), SCPE_OK);
    EXPECT_STREQ(std::getenv("ZZ_VIA_SET"), "1");
}

// -P asks for the value with a prompt and the default in brackets; an empty
// answer or the end of input takes the default.
TEST(SetEnvironment, PromptForTheValue) {
    char path[] = "/tmp/zar-prompt-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Thirteen bytes: eleven characters and a newline for the first row, then a bare newline for
    // the second. Nothing is left for the third row, which therefore meets the end of input.
    ASSERT_EQ(write(fd, "typed value\n\n", 13), 13);
    close(fd);
    // Standard input of the whole process is replaced here, because the prompt reads its answer
    // from there.
    ASSERT_NE(std::freopen(path, "r", stdin), nullptr);
    struct Case {
        const char* text;
        const char* prompt;
        const char* name;
        const char* value;
    } cases[] = {
        {"\"Disk name? \" ZZ_P1=rd54", "Disk name?  [rd54] ", "ZZ_P1", "typed value"},
        {"'Size' zz_p2=10", "Size [10] ", "ZZ_P2", "10"},   // empty answer
        {"'Mode' ZZ_P3=fast", "Mode [fast] ", "ZZ_P3", "fast"},  // end of input
    };
    for (const Case& c : cases) {
        sim_switch_word = SWMASK('P');
        testing::internal::CaptureStdout();
        EXPECT_EQ(status_code(set_environment_cmd(0, c.text)), SCPE_OK) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.prompt) << c.text;
        EXPECT_STREQ(std::getenv(c.name), c.value) << c.text;
    }
    struct Bad {
        const char* text;
        t_stat status;
        const char* message;
    } bad[] = {
        {"\"\" X=1", SCPE_ARG, "Invalid Prompt\n"},  // an empty quoted prompt
        {"'Name' =1", SCPE_2FARG, "Missing Environment Variable Name\n"},
    };
    for (const Bad& c : bad) {
        sim_switch_word = SWMASK('P');
        testing::internal::CaptureStdout();
        EXPECT_EQ(status_code(set_environment_cmd(0, c.text)), c.status) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.text;
    }
    sim_switch_word = 0;
    std::remove(path);
}

TEST(SetAsynch, TogglesAndReports) {
    // The setting is global, so it is saved, forced to a known start and put back at the end.
    int32_t saved = sim_async_io_enabled;
    sim_async_io_enabled = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(set("ASYNCH"), SCPE_OK);
    EXPECT_EQ(set("ASYNCH"), SCPE_OK);  // no change, no message
    EXPECT_EQ(set("ASYNCH X"), SCPE_2MARG);
    std::string out = testing::internal::GetCapturedStdout();
    // Three commands ran but only the first changed anything, so exactly one message may appear.
    EXPECT_EQ(out, "Asynchronous I/O enabled\n");
    EXPECT_EQ(show("ASYNCH").text,
              "Asynchronous I/O is enabled, Lock free asynchronous event queue\n"
              "Asynchronous Clock is disabled\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(set("NOASYNCH"), SCPE_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Asynchronous I/O disabled\n");
    sim_async_io_enabled = saved;
}

// ---------------------------------------------------------------------------
// SHOW VERSION reports this host, as the host itself describes it.

TEST(ShowVersion, BriefForm) {
    // The fourth argument selects the form: 0 prints one line, 1 the full report.
    std::string brief = printed_by([](FILE* st) { show_version(st, nullptr, nullptr, 0, ""); });
    EXPECT_EQ(brief, std::string("TESTM simulator V4.0-0 Current        git commit id: ") +
                         std::string(sim_revision_id).substr(0, 8) + "\n");
    // Printing the version also exports its parts as environment variables. The line shows only
    // the first eight characters of the commit id, while the variable holds all of it.
    EXPECT_STREQ(std::getenv("SIM_MAJOR"), "4");
    EXPECT_STREQ(std::getenv("SIM_MINOR"), "0");
    EXPECT_STREQ(std::getenv("SIM_PATCH"), "0");
    EXPECT_STREQ(std::getenv("SIM_VERSION_MODE"), "Current");
    EXPECT_STREQ(std::getenv("SIM_GIT_COMMIT_ID"), sim_revision_id);
    EXPECT_STREQ(std::getenv("SIM_GIT_COMMIT_TIME"), sim_revision_time);
    EXPECT_EQ(show("VERSION X").status, SCPE_2MARG);
}

// Most of the expected text is built at run time from uname and sysconf, so it follows the machine
// the test runs on. The byte order and the compiler name are fixed texts, and the compiler version
// is that of the test's own build, so simulator and test must come from the same compiler.
TEST(ShowVersion, FullFormNamesThisHost) {
    std::string full = printed_by([](FILE* st) { show_version(st, nullptr, nullptr, 1, ""); });
    struct utsname host {};
    ASSERT_EQ(uname(&host), 0);
    // Each text begins with a newline, so it matches only at the start of a line with exactly that
    // indentation. The lines are searched for separately, and their order in the report is not
    // checked.
    const std::string expected_lines[] = {
        "\n    Simulator Framework Capabilities:",
        "\n        64b data\n        64b addresses\n",
        "\n    Host Platform:",
        "\n        Memory Pointer Size: " + std::to_string(sizeof(void*) * 8) + " bits",
        "\n        Memory Access: Little Endian",
        std::string("\n        OS: ") + host.sysname + " " + host.nodename + " " + host.release,
        std::string("\n        Architecture: ") + host.machine +
            ", Processors: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)),
        "\n        Compiler: GCC " __VERSION__,
        std::string("\n        git commit time: ") + sim_revision_time + "\n",
    };
    for (const std::string& line : expected_lines)
        EXPECT_NE(full.find(line), std::string::npos) << line << "\nin:\n" << full;
    EXPECT_EQ(full.find("Windows"), std::string::npos);
    EXPECT_STREQ(std::getenv("SIM_OSTYPE"), host.sysname);
}

}  // namespace
