// Help engine: the markup and its error reports, flat output, topic paths,
// generated topics through the temporary file, and the device generators
// over small fixture devices.
#include "scp.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct HelpRun {
    t_stat status;
    std::string out;
    std::string err;
};

// Runs the engine flat into a temporary stream and captures the error
// stream.
HelpRun run(const char* text, const char* path = "", std::initializer_list<const char*> params = {},
        DEVICE* dptr = nullptr, int32_t flags = SIM_HELP_FLAT) {
    HelpRun r{};
    FILE* f = std::tmpfile();
    testing::internal::CaptureStderr();
    r.status = help_hier_run(f, dptr, dptr != nullptr ? dptr->units : nullptr, flags, text, path, params);
    r.err = testing::internal::GetCapturedStderr();
    std::rewind(f);
    int c;
    while ((c = std::fgetc(f)) != EOF) r.out += static_cast<char>(c);
    std::fclose(f);
    return r;
}

std::string generated(t_stat (*gen)(FILE*, DEVICE*, bool), DEVICE* dptr, bool silent = false) {
    FILE* f = std::tmpfile();
    gen(f, dptr, silent);
    std::rewind(f);
    std::string out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out += static_cast<char>(c);
    std::fclose(f);
    return out;
}

class HelpTest : public testing::Test {
  protected:
    void SetUp() override {
        saved_interactive_ = sim_interactive;
        sim_interactive = 0;
    }
    void TearDown() override { sim_interactive = saved_interactive_; }
    int32_t saved_interactive_ = -1;
};

std::string error_text(unsigned block, unsigned line, const char* text, const char* near) {
    std::string near_part = near != nullptr ? std::string("Near '") + near + "'" : "";
    return "\nHelp was unable to process the help for this device.\nError in block " + std::to_string(block) +
           " line " + std::to_string(line) + ": " + text + "\n" + near_part + " Please contact the device maintainer.\n";
}

TEST_F(HelpTest, MarkupErrorsNameBlockLineAndPosition) {
    const struct {
        const char* text;
        std::vector<const char*> params;
        unsigned block, line;
        const char* error;
        const char* near;
    } cases[] = {
        {"1 A\n text\n3 C\n", {}, 1, 3, "Level not contiguous", "3 C"},
        {"0 Zero\n", {}, 1, 1, "Invalid topic heading", "0 Zero"},
        {"1 A\n2   \n", {}, 1, 2, "Missing topic name", "2   "},
        {"1 ?1\n", {}, 1, 1, "Null topic name", "1 ?1"},
        {"1 $\n", {}, 1, 1, "Null topic name", "1 $"},
        {"1 ?0 Name\n", {}, 1, 1, "Invalid parameter number", "?0 Name"},
        {"1 ?100 Name\n", {}, 1, 1, "Invalid parameter number", "?100 Name"},
        {"1 A\n uses %Q here\n", {}, 1, 2, "Invalid escape", "%Q here"},
        {"1 A\n %1x\n", {"p"}, 1, 2, "Invalid escape", "%1x"},
        {"1 A\n %2s\n", {"p"}, 1, 2, "Invalid parameter number", "%2s"},
        {"1 A\n%1\n", {}, 1, 2, "Unknown line type", "%1"},
        {"1 A\nxyz\n", {}, 1, 2, "Unknown line type", "xyz"},
        {"1 A\n 0123456789abcdefghij %Z\n", {}, 1, 2, "Invalid escape", "%Z"},
        {"1 A\n uses %1H\n", {"2 B\n text\n4 D\n"}, 2, 3, "Level not contiguous", "4 D"},
        {"1 A\n %1H\n", {" %1H\n"}, 100, 1, "Too many blocks", nullptr},
    };
    for (const auto& c : cases) {
        std::vector<const char*> p = c.params;
        HelpRun r;
        switch (p.size()) {
        case 0: r = run(c.text); break;
        default: r = run(c.text, "", {p[0]}); break;
        }
        EXPECT_EQ(r.status, SCPE_ARG) << c.text;
        EXPECT_EQ(r.err, error_text(c.block, c.line, c.error, c.near)) << c.text;
    }
    // Near shows at most 15 characters.
    HelpRun r = run("1 A\n x %Qabcdefghijklmnopqrstuvwxyz\n");
    EXPECT_EQ(r.err, error_text(1, 2, "Invalid escape", "%Qabcdefghijklm"));
}

TEST_F(HelpTest, FlatOutputOfTheMarkup) {
    const char* text =
        " Root text.\n"
        "1 First Topic\n"
        " Plain, +one and %%, %+ escapes.\n"
        "+Indented once.\n"
        "++ Indented twice.\n"
        "; a comment\n"
        "\n"
        " Device %D, unit %U, simulator %S.\n"
        " Param: %1s.\n"
        "+List: %2s\n"
        "2 Child\n"
        " child text\n"
        "1 ?3 Shown When True\n"
        " yes\n"
        "2 Its Child\n"
        "1 ?4 Left Out\n"
        " no\n"
        "2 Also Left Out\n"
        "1 Last\n"
        " before %5H after\n";
    HelpRun r = run(text, "", {"one", "a\nb\n", "TRUE", "false", "2 Nested\n nested text\n"}, &sim_scp_dev);
    EXPECT_EQ(r.status, SCPE_OK);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "SCP-PROCESS help.\n"
              "\n1 SCP-PROCESS\n"
              "    Root text.\n"
              "\n1.1 First Topic\n"
              "    Plain, +one and %, + escapes.\n"
              "        Indented once.\n"
              "            Indented twice.\n"
              "\n"
              "    Device SCP-PROCESS, unit SCP-PROCESS0, simulator TESTM.\n"
              "    Param: one.\n"
              "        List: a\n"
              "        b\n"
              "\n1.1.1 Child\n"
              "    child text\n"
              "\n1.2 Shown When True\n"
              "    yes\n"
              "\n1.2.1 Its Child\n"
              "\n1.3 Last\n"
              "    before\n"
              "\n1.3.1 Nested\n"
              "    nested text\n"
              "    after\n");  // the nested block's topic is the current one after it
}

TEST_F(HelpTest, TopicPaths) {
    const char* text =
        "1 Commands\n"
        "2 ECHO\n"
        " echo\n"
        "2 ECHOF\n"
        " echof\n"
        "2 Set Up\n"
        " set up\n"
        "3 Deep\n"
        " deep\n"
        "2 Setting\n"
        " setting\n";
    const struct {
        const char* path;
        const char* out;
    } cases[] = {
        // A name that is also the start of another is reached exactly.
        {"Commands ECHO", "\n1.1.1 ECHO\n    echo\n"},
        {"commands echof", "\n1.1.2 ECHOF\n    echof\n"},
        {"COMMANDS SET_UP DEEP", "\n1.1.3.1 Deep\n    deep\n"},
        {"C SETT", "\n1.1.4 Setting\n    setting\n"},
        {"Commands SET", "\nSET is ambiguous in Commands\n\n1.1 Commands\n\n1.1.1 ECHO\n    echo\n\n1.1.2 ECHOF\n"
                         "    echof\n\n1.1.3 Set Up\n    set up\n\n1.1.3.1 Deep\n    deep\n\n1.1.4 Setting\n    setting\n"},
        {"Commands Set_Up Nothing", "\nNOTHING is not available in Set Up\n\n1.1.3 Set Up\n    set up\n\n1.1.3.1 Deep\n"
                                    "    deep\n"},
        {"Commands Set_Up *", "\n1.1.3 Set Up\n    set up\n\n1.1.3.1 Deep\n    deep\n"},
    };
    for (const auto& c : cases) {
        HelpRun r = run(text, c.path);
        EXPECT_EQ(r.status, SCPE_OK) << c.path;
        EXPECT_EQ(r.out, std::string("TESTM help.\n") + c.out) << c.path;
    }
    // HELP as a word that names no topic shows how to navigate.
    HelpRun r = run(text, "Commands ECHO HELP");
    EXPECT_NE(r.out.find("This help command provides hierarchical help."), std::string::npos);
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

DEVICE* device(const char* name) { return sim_lookup_dev(name); }

TEST_F(HelpTest, GeneratedTopicsGoThroughATemporaryFileThatIsRemoved) {
    char dir[] = "/tmp/zar-help-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const char* saved = std::getenv("TMPDIR");
    std::string saved_value = saved != nullptr ? saved : "";
    setenv("TMPDIR", dir, 1);
    DEVICE* tt = device("TT");
    ASSERT_NE(tt, nullptr);
    HelpRun r = run("1 $Registers\n1 $Show commands\n1 $Nothing known\n", "", {}, tt);
    EXPECT_EQ(r.status, SCPE_OK);
    EXPECT_EQ(r.out,
              "TT help.\n"
              "\n1 TT\n"
              "\n1.1     The TT device implements these registers:\n"
              "\n"
              "      COUNT   32  services run\n"
              "\n1.2     show TT DEBUG                 \tDisplays debugging status for device TT\n"
              "\n1.3 Nothing known\n");
    EXPECT_TRUE(files_in(dir).empty());
    // A directory where no file can be made: the message, and the topic
    // still shows its name.
    std::string missing = std::string(dir) + "/missing";
    setenv("TMPDIR", missing.c_str(), 1);
    r = run("1 $Registers\n", "", {}, tt);
    EXPECT_EQ(r.out, "TT help.\n\n1 TT\nUnable to create temporary file: No such file or directory\n\n1.1 Registers\n");
    if (saved != nullptr)
        setenv("TMPDIR", saved_value.c_str(), 1);
    else
        unsetenv("TMPDIR");
    rmdir(dir);
}

// Fixture devices for the generators: one unit with every kind of modifier,
// and several units with unit modifiers.
t_stat nop_set(UNIT*, int32_t, const char*, void*) { return SCPE_OK; }
t_stat nop_show(FILE*, UNIT*, int32_t, const void*) { return SCPE_OK; }

MODIFIER one_modifiers[] = {
    {0x10000, 0, "FAST", "FAST", nullptr, nullptr, nullptr, "Run fast"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "SPEED", "SPEED", nop_set, nop_show, nullptr, "Set speed"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_OPTIONAL, 0, "MODE", "MODE", nop_set, nop_show, nullptr, "Set mode"},
    {MOD_EXTENDED | MOD_DEVICE, 0, nullptr, "TYPE=A|B", nop_set, nullptr, nullptr, "Set type"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_SHOW_ARG, 0, "PEEK", nullptr, nullptr, nop_show, nullptr, "Peek at arg"},
    {MOD_EXTENDED | MOD_DEVICE, 0, nullptr, "A_SETTING_WITH_A_VERY_LONG_NAME", nop_set, nullptr, nullptr, "Long"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
DEBTAB one_debug[] = {{"REG", 1, "register access"}, {"IO", 2, "transfers"}, {nullptr, 0, nullptr}};
UNIT one_unit = UDATA(nullptr, 0, 0);
REGISTER one_regs[] = {
    HRDATA("CSR", nullptr, 16, "control"),
    BRDATA("BUF", nullptr, 8, 8, 16, "buffer"),
    HRDATA("SECRET", nullptr, 8, "hidden", REG_HIDDEN),
    REG_END,
};
DEVICE one_dev = {
    .name = "ONE", .units = &one_unit, .registers = one_regs, .modifiers = one_modifiers, .unit_count = 1,
    .addr_radix = 16, .addr_width = 16, .addr_incr = 1, .data_radix = 16, .data_width = 8,
    .examine = nullptr, .deposit = nullptr, .reset = nullptr, .boot = nullptr, .attach = nullptr,
    .detach = nullptr, .context = nullptr, .flags = DEVICE_CAN_DISABLE | DEVICE_DEBUG, .debug_mask = 0,
    .debug_flags = one_debug, .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr,
    .attach_help = nullptr, .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

MODIFIER many_modifiers[] = {
    {0x10000, 0x10000, "LOCKED", "LOCKED", nullptr, nullptr, nullptr, "Write lock"},
    {MOD_EXTENDED | MOD_UNIT | MOD_VALUE_REQUIRED, 0, "SIZE", "SIZE", nop_set, nop_show, nullptr, "Unit size"},
    {MOD_EXTENDED | MOD_DEVICE, 0, "LIST", nullptr, nullptr, nop_show, nullptr, "List units"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
UNIT many_units[2] = {UDATA(nullptr, UNIT_CAN_DISABLE, 0), UDATA(nullptr, UNIT_CAN_DISABLE, 0)};
BRKTYPE many_breaks[] = {{SWMASK('E'), "Execution"}, {SWMASK('R') | SWMASK('W'), "Access"}, {0, nullptr}};
DEVICE many_dev = {
    .name = "MANY", .units = many_units, .registers = nullptr, .modifiers = many_modifiers, .unit_count = 2,
    .addr_radix = 16, .addr_width = 16, .addr_incr = 1, .data_radix = 16, .data_width = 8,
    .examine = nullptr, .deposit = nullptr, .reset = nullptr, .boot = nullptr, .attach = nullptr,
    .detach = nullptr, .context = nullptr, .flags = DEVICE_DEBUG | DEVICE_TYPE_DISK, .debug_mask = 0,
    .debug_flags = nullptr, .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr,
    .attach_help = nullptr, .help_context = nullptr, .description = nullptr, .break_types = many_breaks,
};

TEST_F(HelpTest, SetGenerator) {
    EXPECT_EQ(generated(help_dev_set, &one_dev),
              "\nONE device SET commands:\n\n"
              "set ONE FAST                  \tRun fast\n"
              "set ONE SPEED=val             \tSet speed\n"
              "set ONE MODE{=val}            \tSet mode\n"
              "set ONE TYPE=A|B              \tSet type\n"
              "set ONE A_SETTING_WITH_A_VERY_LONG_NAME\n"
              "                              \tLong\n"
              "set ONE ENABLE                \tEnables device ONE\n"
              "set ONE DISABLE               \tDisables device ONE\n"
              "set ONE DEBUG                 \tEnables debugging for device ONE\n"
              "set ONE NODEBUG               \tDisables debugging for device ONE\n"
              "set ONE DEBUG=REG;IO          \tEnables specific debugging for device ONE\n"
              "set ONE NODEBUG=REG;IO        \tDisables specific debugging for device ONE\n"
              "\n*ONE device DEBUG settings:\n"
              "    REG         register access\n"
              "    IO          transfers\n");
    EXPECT_EQ(generated(help_dev_set, &many_dev),
              "\nMANY device SET commands:\n\n"
              "set MANY DEBUG                \tEnables debugging for device MANY\n"
              "set MANY NODEBUG              \tDisables debugging for device MANY\n"
              "set MANYn ENABLE              \tEnables unit MANYn\n"
              "set MANYn DISABLE             \tDisables unit MANYn\n"
              "set MANYn DEBUG               \tEnables debugging for device unit MANYn\n"
              "set MANYn NODEBUG             \tDisables debugging for device unit MANYn\n"
              "set MANYn LOCKED              \tWrite lock\n"
              "set MANYn SIZE=val            \tUnit size\n");
    DEVICE* rq = device("RQ");  // no modifiers, can be disabled
    EXPECT_EQ(generated(help_dev_set, rq),
              "\nRQ device SET commands:\n\n"
              "set RQ ENABLE                 \tEnables device RQ\n"
              "set RQ DISABLE                \tDisables device RQ\n");
    DEVICE* tt_less = device("RQB");
    tt_less->flags &= ~DEVICE_CAN_DISABLE;
    EXPECT_EQ(generated(help_dev_set, tt_less), "No SET help is available for the RQB device\n");
    EXPECT_EQ(generated(help_dev_set, tt_less, true), "");
    tt_less->flags |= DEVICE_CAN_DISABLE;
}

TEST_F(HelpTest, ShowGenerator) {
    EXPECT_EQ(generated(help_dev_show, &one_dev),
              "\nONE device SHOW commands:\n\n"
              "show ONE SPEED                \tSet speed\n"
              "show ONE MODE                 \tSet mode\n"
              "show ONE PEEK=arg             \tPeek at arg\n"
              "show ONE DEBUG                \tDisplays debugging status for device ONE\n");
    EXPECT_EQ(generated(help_dev_show, &many_dev),
              "\nMANY device SHOW commands:\n\n"
              "show MANY LIST                \tList units\n"
              "show MANY DEBUG               \tDisplays debugging status for device MANY\n"
              "show MANYn SIZE               \tUnit size\n");
    EXPECT_EQ(generated(help_dev_show, device("RQ")), "No SHOW help is available for the RQ device\n");
}

TEST_F(HelpTest, RegisterGenerator) {
    // ONE is in no device list: its names resolve to no device, so each
    // line names it. CSR is found nowhere else either.
    EXPECT_EQ(generated(help_dev_registers, &one_dev),
              "\nThe ONE device implements these registers:\n\n"
              "  ONE CSR         16  control\n"
              "  ONE BUF[0:15]    8  buffer\n");
    EXPECT_EQ(generated(help_dev_registers, device("TT")),
              "\nThe TT device implements these registers:\n\n"
              "  COUNT   32  services run\n");
    EXPECT_EQ(generated(help_dev_registers, device("RQ")), "No register help is available for the RQ device\n");
    EXPECT_EQ(generated(help_dev_registers, device("RQ"), true), "");
}

TEST_F(HelpTest, BreakAndAttachGenerators) {
    DEVICE* cpu = device("CPU");
    DEVICE* saved_default = sim_default_device;
    uint32_t saved_allowed = sim_brk_allowed_types, saved_default_types = sim_brk_default_types;
    sim_default_device = cpu;
    sim_brk_allowed_types = SWMASK('E');
    sim_brk_default_types = SWMASK('E');
    EXPECT_EQ(generated(help_dev_breakpoints, cpu), "The default breakpoint type is: -E\n");
    sim_brk_allowed_types = SWMASK('E') | SWMASK('P');
    EXPECT_EQ(generated(help_dev_breakpoints, cpu),
              "CPU supports the following breakpoint types:\n  -E\n  -P\nThe default breakpoint type is: -E\n");
    EXPECT_EQ(generated(help_dev_breakpoints, &many_dev),
              "MANY supports the following breakpoint types:\n  -E     Execution\n  -RW     Access\n"
              "The default breakpoint type is: -E\n");
    EXPECT_EQ(generated(help_dev_breakpoints, device("TT")), "No BREAK help is available for the TT device\n");
    sim_brk_allowed_types = 0;
    EXPECT_EQ(generated(help_dev_breakpoints, cpu), "Breakpoints are not supported in the TESTM simulator\n");
    EXPECT_EQ(generated(help_dev_breakpoints, device("TT"), true), "");
    sim_default_device = saved_default;
    sim_brk_allowed_types = saved_allowed;
    sim_brk_default_types = saved_default_types;

    EXPECT_EQ(generated(help_dev_attach, device("RQ")), "No ATTACH help is available for the RQ device\n");
    EXPECT_EQ(generated(help_dev_attach, device("RQ"), true), "");
}

}  // namespace

namespace {

std::string help_command(const char* text, FILE* log = nullptr) {
    FILE* saved_log = sim_log_stream;
    sim_log_stream = log;
    testing::internal::CaptureStdout();
    sim_switch_word = 0;
    help_cmd(0, text);
    std::string out = testing::internal::GetCapturedStdout();
    sim_switch_word = 0;
    sim_log_stream = saved_log;
    return out;
}

TEST_F(HelpTest, HelpHelpListsTheDeviceHelp) {
    std::string out = help_command("HELP");
    EXPECT_NE(out.find("\n1.1.16 HELP\n    HELP shows help on commands and devices:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("h{elp} TT                display help for device TT\n"), std::string::npos) << out;
    EXPECT_NE(out.find("h{elp} TT REGISTERS\t display help for device TT register variables\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("h{elp} RQ "), std::string::npos) << out;  // nothing to offer: no line
}

TEST_F(HelpTest, TheLogGetsAFlatCopy) {
    FILE* log = std::tmpfile();
    std::string out = help_command("RESTORE SWITCHES", log);
    std::rewind(log);
    std::string logged;
    int c;
    while ((c = std::fgetc(log)) != EOF) logged += static_cast<char>(c);
    std::fclose(log);
    EXPECT_EQ(out, logged);
    EXPECT_NE(logged.find("\n1.1.5.2.1 Switches\n"), std::string::npos) << logged;
}

}  // namespace

namespace {

// Texts stitched from markup pieces, good and bad, with parameters that nest
// and refer to themselves: each is shown or refused with a report, never a
// crash, and flat output always ends.
TEST_F(HelpTest, StitchedMarkupIsShownOrReported) {
    const char* pieces[] = {"1 A\n", "2 B b\n", "3 C\n", "5 Deep\n", "1 ?1 If\n", "2 ?2 If2\n", "1 $Registers\n",
                            "2 $Set commands\n", " text %D %U %S\n", "+more %%\n", "++%+\n", " %1s\n", " %2H\n",
                            " %3H\n", " %Q\n", "; note\n", "\n", "x\n", "0 Bad\n", "1\n", "1 ?\n", "1 $\n",
                            " %100s\n", " %4s\n", "\t tab\n", "99 Z\n", "1 A\r\n"};
    const char* params[] = {"T", "1 Nested\n 2H: %2H\n", "2 Sub\n %1s\n"};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const std::string header = "\nHelp was unable to process the help for this device.\nError in block ";
    for (int i = 0; i < 400; ++i) {
        std::string text;
        for (int n = next() % 12; n >= 0; --n) text += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
        HelpRun r = run(text.c_str(), (next() % 2) ? "A B *" : "", {params[0], params[1], params[2]},
                        device("TT"));
        EXPECT_TRUE(r.status == SCPE_OK || r.status == SCPE_ARG) << text;
        if (r.status == SCPE_OK)
            EXPECT_EQ(r.err, "") << text;
        else
            EXPECT_EQ(r.err.compare(0, header.size(), header), 0) << text << r.err;
    }
}

}  // namespace
