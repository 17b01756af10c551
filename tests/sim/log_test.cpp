// Shared log records and the debug ring's memory failure.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct LogTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char name[] = "/tmp/zar-log-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        sim_switch_word = SWMASK('Q');
    }
    void TearDown() override {
        sim_set_deboff(0, nullptr);
        sim_set_logoff(0, nullptr);
        sim_debug_ring_alloc_hook = nullptr;
        sim_switch_word = 0;
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
};

TEST_F(LogTest, OneFileNamedTwoWaysIsOneRecordUntilBothRelease) {
    std::string a = dir + "/x.log";
    std::string b = dir + "/./x.log";
    FILE* s1 = nullptr;
    FILE* s2 = nullptr;
    SHARED_LOG_FILE* r1 = nullptr;
    SHARED_LOG_FILE* r2 = nullptr;
    ASSERT_EQ(sim_open_shared_logfile(a.c_str(), false, 0, &s1, &r1), SCPE_OK);
    ASSERT_EQ(sim_open_shared_logfile(b.c_str(), false, 0, &s2, &r2), SCPE_OK);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(r1->refcount, 2);
    EXPECT_EQ(sim_logfile_name(s2, r2), a);
    std::fputs("one\n", s1);
    sim_close_shared_logfile(r1);
    std::fputs("two\n", s2);  // still open for the second holder
    sim_close_shared_logfile(r2);
    FILE* f = std::fopen(a.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "one\ntwo\n");
}

TEST_F(LogTest, NamesAndSources) {
    FILE* s = nullptr;
    SHARED_LOG_FILE* r = nullptr;
    EXPECT_EQ(sim_open_shared_logfile("", false, 0, &s, &r), SCPE_2FARG);
    EXPECT_EQ(sim_open_shared_logfile("a b", false, 0, &s, &r), SCPE_2MARG);
    EXPECT_EQ(sim_open_shared_logfile("log", false, 0, &s, &r), SCPE_ARG);
    EXPECT_EQ(sim_open_shared_logfile("debug", false, 0, &s, &r), SCPE_ARG);
    EXPECT_EQ(sim_open_shared_logfile(dir.c_str(), false, 0, &s, &r), SCPE_OPENERR);
    EXPECT_EQ(r, nullptr);
    ASSERT_EQ(sim_open_shared_logfile("stderr", false, 0, &s, &r), SCPE_OK);
    EXPECT_EQ(sim_logfile_name(s, r), "STDERR");
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(sim_logfile_name(nullptr, nullptr), "");
}

TEST_F(LogTest, RingTheHostCannotGiveLeavesDebugOff) {
    std::string file = dir + "/d.txt";
    ASSERT_EQ(sim_set_debon(0, file.c_str()), SCPE_OK);
    ASSERT_NE(sim_debug_stream, nullptr);
    sim_debug_ring_alloc_hook = [](size_t) { return false; };
    sim_switch_word = SWMASK('Q') | SWMASK('B');
    EXPECT_EQ(sim_set_debon(0, ("1024 " + file).c_str()), SCPE_MEM);
    EXPECT_EQ(sim_debug_stream, nullptr);
    EXPECT_EQ(sim_debug_record, nullptr);
    EXPECT_TRUE(sim_debug_ring.data.empty());
    EXPECT_EQ(sim_debug_switches, 0u);
    sim_debug_ring_alloc_hook = nullptr;
    EXPECT_EQ(sim_set_debon(0, ("1 " + file).c_str()), SCPE_OK);
    EXPECT_EQ(sim_debug_ring.data.size(), 1048576u);
}

}  // namespace
