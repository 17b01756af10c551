// HELP over everything the machine offers: every command row (the
// framework's and the machine's), every global SET and SHOW row, and every
// device with REGISTERS, SET, SHOW, ATTACH and BREAK. None may fail or answer
// that its help is missing. The rows and devices come from the tables
// themselves, so a row or device added later is walked too.
#include "scp.h"
#include "vax_sys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HelpWalk, EveryCommandRowAndDeviceHasHelp) {
    const int32_t saved_interactive = sim_interactive;
    sim_interactive = 0;
    CMDTAB* saved_machine = sim_machine_commands;
    sim_machine_commands = sys_machine_cmds;
    DEVICE* saved_default = sim_default_device;
    sim_default_device = machine_device_list[0];

    std::vector<std::string> topics;
    for (const CMDTAB* c = sim_machine_commands; c->name != nullptr; ++c) topics.push_back(c->name);
    for (const CMDTAB* c = sim_framework_commands; c->name != nullptr; ++c) topics.push_back(c->name);
    for (const CMDTAB* c = set_global_table; c->name != nullptr; ++c) topics.push_back(std::string("SET ") + c->name);
    for (const SUBTAB* c = show_global_table; c->name != nullptr; ++c) topics.push_back(std::string("SHOW ") + c->name);
    for (DEVICE** d = machine_device_list; *d != nullptr; ++d) {
        const std::string n = (*d)->name;
        for (const char* what : {"", " REGISTERS", " SET", " SHOW", " ATTACH", " BREAK"})
            topics.push_back("DEVICE " + n + what);
        topics.push_back("SET " + n);
        topics.push_back("SHOW " + n);
    }
    ASSERT_GT(topics.size(), 100u);
    for (const std::string& t : topics) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        sim_switch_word = 0;
        t_stat r = help_cmd(0, ("-F " + t).c_str());
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, SCPE_OK) << "HELP " << t;
        EXPECT_EQ(err, "") << "HELP " << t;
        EXPECT_NE(out, "") << "HELP " << t;
        for (const char* bad : {"Help was unable", "is not available", "No help available"})
            EXPECT_EQ(out.find(bad), std::string::npos) << "HELP " << t << " says \"" << bad << "\":\n" << out;
    }
    sim_switch_word = 0;
    sim_default_device = saved_default;
    sim_machine_commands = saved_machine;
    sim_interactive = saved_interactive;
}

}  // namespace
