// Command tables, lookup, EXIT, SET PROMPT, the line reader and the internal
// devices. The environment below sets up what start-up would, so that every
// unit test of the control program sees an examine buffer, the default
// device and the internal devices.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class ControlProgramEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (sim_examine_buffer == nullptr)
            sim_examine_buffer = new t_value[static_cast<size_t>(machine_examine_max)]();
        sim_default_device = machine_device_list[0];
        for (DEVICE* d : {&sim_scp_dev, &sim_expect_dev, &sim_step_dev, &sim_flush_dev})
            sim_add_internal_dev(d);
    }
};

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ControlProgramEnvironment);

TEST(CommandTable, RowsInOrderWithHelp) {
    const char* const expected[] = {
        "RESET", "EXAMINE", "IEXAMINE", "DEPOSIT", "IDEPOSIT", "EVALUATE", "RUN", "GO", "STEP",
        "NEXT", "CONTINUE", "BOOT", "BREAK", "NOBREAK", "DEBUG", "NODEBUG", "ATTACH", "DETACH",
        "ASSIGN", "DEASSIGN", "SAVE", "RESTORE", "GET", "LOAD", "DUMP", "EXIT", "QUIT", "BYE",
        "CD", "PWD", "DIR", "LS", "TYPE", "CAT", "DELETE", "RM", "COPY", "CP", "SET", "SHOW",
        "DO", "GOTO", "RETURN", "SHIFT", "CALL", "ON", "IF", "ELSE", "PROCEED", "IGNORE", "ECHO",
        "ECHOF", "ASSERT", "SEND", "NOSEND", "EXPECT", "NOEXPECT", "SLEEP", "!", "HELP",
    };
    size_t n = 0;
    for (CMDTAB* c = sim_framework_commands; c->name != nullptr; ++c, ++n) {
        ASSERT_LT(n, std::size(expected));
        EXPECT_STREQ(c->name, expected[n]);
        EXPECT_NE(c->action, nullptr) << c->name;
        bool hidden = std::strcmp(c->name, "GET") == 0 || std::strcmp(c->name, "QUIT") == 0 ||
                      std::strcmp(c->name, "BYE") == 0;
        if (hidden) {
            EXPECT_EQ(c->help, nullptr) << c->name;
        } else {
            ASSERT_NE(c->help, nullptr) << c->name;
            EXPECT_EQ(c->help[0], '*') << c->name;
        }
    }
    EXPECT_EQ(n, std::size(expected));
}

TEST(CommandTable, ArgumentsOfSharedActions) {
    const struct {
        const char* name;
        int32_t arg;
    } cases[] = {
        {"EXAMINE", 1}, {"IEXAMINE", 3}, {"DEPOSIT", 0}, {"IDEPOSIT", 2}, {"RUN", 0},
        {"GO", 1},      {"STEP", 2},     {"NEXT", 3},    {"CONTINUE", 4}, {"BOOT", 5},
        {"BREAK", 0},   {"NOBREAK", 2},  {"DEBUG", 1},   {"NODEBUG", 0},  {"LOAD", 0},
        {"DUMP", 1},    {"DO", 1},       {"GOTO", 1},    {"IF", 0},       {"ELSE", 2},
        {"ASSERT", 1},  {"SEND", 1},     {"NOSEND", 0},  {"EXPECT", 1},   {"NOEXPECT", 0},
    };
    for (const auto& t : cases) {
        CMDTAB* c = lookup_cmd(sim_framework_commands, t.name);
        ASSERT_NE(c, nullptr) << t.name;
        EXPECT_STREQ(c->name, t.name);
        EXPECT_EQ(c->arg, t.arg) << t.name;
    }
}

TEST(CommandLookup, AbbreviationsTakeTheFirstRow) {
    const struct {
        const char* typed;
        const char* found;  // nullptr: no match
    } cases[] = {
        {"E", "EXAMINE"},  {"D", "DEPOSIT"},   {"S", "STEP"},     {"SH", "SHOW"},
        {"SE", "SET"},     {"C", "CONTINUE"},  {"N", "NEXT"},     {"G", "GO"},
        {"R", "RESET"},    {"EX", "EXAMINE"},  {"Q", "QUIT"},     {"B", "BOOT"},
        {"sh", "SHOW"},    {"ExIt", "EXIT"},   {"!", "!"},        {"ECHOF", "ECHOF"},
        {"ECHO", "ECHO"},  {"ECH", "ECHO"},    {"", nullptr},     {"EXAMINEX", nullptr},
        {"XYZZY", nullptr}, {"HELPME", nullptr},
    };
    for (const auto& t : cases) {
        CMDTAB* c = sim_command_lookup(t.typed);
        if (t.found == nullptr) {
            EXPECT_EQ(c, nullptr) << t.typed;
        } else {
            ASSERT_NE(c, nullptr) << t.typed;
            EXPECT_STREQ(c->name, t.found) << t.typed;
        }
    }
    EXPECT_EQ(lookup_cmd(nullptr, "E"), nullptr);
}

t_stat machine_boot(int32_t, const char*) { return SCPE_OK; }

TEST(CommandLookup, MachineTableIsSearchedFirst) {
    CMDTAB machine[] = {
        {"BOOT", machine_boot, 5, "bo{ot} <device>\n", nullptr, nullptr},
        {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
    };
    sim_machine_commands = machine;
    for (const char* typed : {"B", "BO", "BOOT"}) {
        EXPECT_EQ(sim_command_lookup(typed), &machine[0]) << typed;
    }
    EXPECT_STREQ(sim_command_lookup("BR")->name, "BREAK");
    sim_machine_commands = nullptr;
    EXPECT_NE(sim_command_lookup("B"), &machine[0]);
}

TEST(SubTableLookup, PrefixRule) {
    SUBTAB table[] = {
        {"CONFIGURATION", nullptr, nullptr, 0, nullptr},
        {"CONSOLE", nullptr, nullptr, 0, nullptr},
        {nullptr, nullptr, nullptr, 0, nullptr},
    };
    EXPECT_EQ(lookup_set_show(table, "CON"), &table[0]);
    EXPECT_EQ(lookup_set_show(table, "cons"), &table[1]);
    EXPECT_EQ(lookup_set_show(table, ""), nullptr);
    EXPECT_EQ(lookup_set_show(table, "CONSOLES"), nullptr);
    EXPECT_EQ(lookup_set_show(nullptr, "CON"), nullptr);
}

TEST(ExitCommand, StatusAndMessage) {
    const struct {
        const char* text;
        t_stat result;
        int32_t exit_status;
    } cases[] = {
        {"", SCPE_EXIT, 0},
        {"   ", SCPE_EXIT, 0},
        {"3", SCPE_EXIT | STATUS_NO_MESSAGE, 3},
        {"42 and more", SCPE_EXIT | STATUS_NO_MESSAGE, 42},
        {"abc", SCPE_EXIT | STATUS_NO_MESSAGE, 0},
    };
    for (const auto& t : cases) {
        sim_exit_status = 99;
        EXPECT_EQ(exit_program_cmd(0, t.text), t.result) << t.text;
        EXPECT_EQ(sim_exit_status, t.result == SCPE_EXIT ? 99 : t.exit_status) << t.text;
    }
    sim_exit_status = 0;
}

TEST(SetPrompt, QuotedAndPlainText) {
    const struct {
        const char* text;
        t_stat result;
        const char* prompt;
    } cases[] = {
        {"\"vax> \"", SCPE_OK, "vax>  "},
        {"\"a b c\" rest", SCPE_OK, "a b c "},
        {"abc def", SCPE_OK, "abc "},
        {"ab\"cd\"", SCPE_OK, "ab "},
        {"\"unterminated", SCPE_OK, "unterminated "},
        {"", SCPE_ARG, nullptr},
        {"   ", SCPE_ARG, nullptr},
    };
    for (const auto& t : cases) {
        sim_prompt_text = "sim> ";
        EXPECT_EQ(set_prompt_cmd(0, t.text), t.result) << t.text;
        EXPECT_EQ(sim_prompt_text, t.prompt != nullptr ? t.prompt : "sim> ") << t.text;
    }
    std::string long_text = "\"" + std::string(1000, 'x') + "\"";
    EXPECT_EQ(set_prompt_cmd(0, long_text.c_str()), SCPE_OK);
    EXPECT_EQ(sim_prompt_text, std::string(639, 'x') + " ");
    sim_prompt_text = "sim> ";
}

TEST(CommandWord, BangAndWords) {
    const struct {
        const char* line;
        const char* word;
        const char* rest;
    } cases[] = {
        {"!ls -l", "!", "ls -l"},
        {"! ls", "!", "ls"},
        {"!", "!", ""},
        {"examine pc", "EXAMINE", "pc"},
        {"  sh   version  ", "SH", "version  "},
        {"do\tfile", "DO", "file"},
    };
    for (const auto& t : cases) {
        char word[SIM_CMD_LINE_SIZE];
        const char* rest = sim_scan_cmd_word(t.line, word);
        EXPECT_STREQ(word, t.word) << t.line;
        EXPECT_STREQ(rest, t.rest) << t.line;
    }
}

TEST(LineReader, CleansLines) {
    const struct {
        const char* raw;
        const char* clean;
    } cases[] = {
        {"examine pc\n", "examine pc"},
        {"  spaced out \t\r\n", "spaced out"},
        {"\xEF\xBB\xBF" "echo bom\n", "echo bom"},
        {"\xEF\xBB\xBF  ; comment after bom\n", ""},
        {"; comment\n", ""},
        {"# comment\n", ""},
        {"  ; indented comment\n", ""},
        {"echo a ; b\n", "echo a ; b"},
        {"first\rsecond\n", "first"},
        {"\n", ""},
    };
    for (const auto& t : cases) {
        std::vector<char> buf(t.raw, t.raw + std::strlen(t.raw) + 1);
        EXPECT_STREQ(sim_clean_command_line(buf.data()), t.clean) << t.raw;
    }
}

TEST(LineReader, ReadsStreamUntilEnd) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("one\n  two  \r\n;three\nfour", f);
    std::rewind(f);
    char buf[SIM_CMD_LINE_SIZE];
    std::vector<std::string> lines;
    while (char* l = sim_read_command_line(nullptr, buf, sizeof(buf), f)) lines.emplace_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "four"}));
    EXPECT_EQ(sim_read_command_line(nullptr, buf, sizeof(buf), f), nullptr);
    EXPECT_FALSE(std::ferror(f));
    std::fclose(f);
}

TEST(InternalDevices, RegisteredOnceWithTheirFlags) {
    size_t before = sim_internal_devices.size();
    EXPECT_EQ(sim_add_internal_dev(&sim_step_dev), SCPE_OK);
    EXPECT_EQ(sim_add_internal_dev(machine_device_list[0]), SCPE_OK);
    EXPECT_EQ(sim_internal_devices.size(), before);

    const struct {
        DEVICE* dev;
        const char* name;
        const char* description;
        uint32_t unit_flags;
    } cases[] = {
        {&sim_scp_dev, "SCP-PROCESS", "SCP Event and Internal Command Processing", 0},
        {&sim_expect_dev, "INT-EXPECT", "Expect facility", 0},
        {&sim_step_dev, "INT-STEP", "Step/Next facility", UNIT_IDLE_CAPABLE},
        {&sim_flush_dev, "INT-FLUSH", "Flush facility", UNIT_IDLE_CAPABLE},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(sim_lookup_dev(t.name), t.dev);
        EXPECT_STREQ(t.dev->description(t.dev), t.description);
        EXPECT_TRUE(t.dev->flags & DEVICE_NO_SAVE) << t.name;
        EXPECT_EQ(t.dev->unit_count, 1u);
        EXPECT_EQ(t.dev->registers, nullptr);
        EXPECT_EQ(t.dev->modifiers, nullptr);
        EXPECT_EQ(t.dev->units[0].flags, t.unit_flags) << t.name;
    }
    EXPECT_TRUE(sim_scp_dev.flags & DEVICE_DEBUG);
    EXPECT_EQ(sim_step_unit.service(&sim_step_unit), SCPE_STEP);
    sim_verify_flag = 0;
    EXPECT_EQ(sim_expect_unit.service(&sim_expect_unit), SCPE_EXPECT | STATUS_NO_MESSAGE);
    sim_verify_flag = 1;
    EXPECT_EQ(sim_expect_unit.service(&sim_expect_unit), SCPE_EXPECT);
    sim_verify_flag = 0;
}

TEST(InternalDevices, ProcessDebugFlags) {
    const struct {
        const char* name;
        uint32_t mask;
    } expected[] = {
        {"EVENT", 0x2000000},     {"ACTIVATE", 0x4000000}, {"QUEUE", 0x8000000},
        {"EXPSTACK", 0x10000000}, {"EXPEVAL", 0x20000000}, {"ACTION", 0x40000000},
        {"DO", 0x80000000},
    };
    size_t n = 0;
    for (DEBTAB* d = sim_scp_dev.debug_flags; d->name != nullptr; ++d, ++n) {
        ASSERT_LT(n, std::size(expected));
        EXPECT_STREQ(d->name, expected[n].name);
        EXPECT_EQ(d->mask, expected[n].mask);
    }
    EXPECT_EQ(n, std::size(expected));
}

}  // namespace
