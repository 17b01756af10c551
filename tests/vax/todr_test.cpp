// The time-of-year register's counting and base, its help, and the watch
// chip's common-year date, time modes and registers. The host dates
// themselves are checked against date(1) under faketime by the end-to-end
// test of the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "scp.h"
#include "vax_defs.h"
#include "vax_sys.h"

namespace {

constexpr uint32_t WTC_YEAR = 0x200B8012;  // register 9, upper lane

TEST(Todr, CountsTenMillisecondUnitsFromTheWrittenValue) {
    todr_wr(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const int32_t v = todr_rd();
    EXPECT_GE(v, 6);
    EXPECT_LT(v, 100);  // a loaded host may be slow, not that slow
    todr_wr(0x10000000 + 8640150);  // 2 January, 00:00:01.50
    EXPECT_LE(static_cast<uint32_t>(todr_rd()) - (0x10000000u + 8640150u), 10u);
    todr_wr(-1);  // the largest count: the base lies far back, still no overflow
    EXPECT_LE(static_cast<uint32_t>(todr_rd()) + 1u, 5u);  // wraps to 0 as it counts on
    ASSERT_EQ(todr_resync(), SCPE_OK);  // back to the time of year
    EXPECT_GE(static_cast<uint32_t>(todr_rd()), 0x10000000u);
}

TEST(Todr, HelpNamesTheDevice) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(todr_dev.help(f, &todr_dev, nullptr, 0, nullptr), SCPE_OK);
    std::fclose(f);
    const std::string help(text, size);
    std::free(text);
    EXPECT_EQ(help.rfind("Real-Time Clock (TODR)\n\nThe real-time clock autocalibrates;", 0), 0u);
    EXPECT_NE(help.find("attaching the TODR to a battery backup state file for the\n"), std::string::npos);
    EXPECT_NE(help.find("(i.e. sim> attach TODR TOY_CLOCK).  When\n"), std::string::npos);
    // the prose ends, the register help follows
    EXPECT_NE(help.find("will disable the clock setting prompt.\n\nThe TODR device implements these registers:\n"),
              std::string::npos);
}

TEST(WatchChip, LeapYearDateMovesToTheCommonYearsDay) {
    struct Case {
        int32_t month, day, to_month, to_day;
    } cases[] = {
        {1, 1, 1, 1},    {1, 31, 1, 31},  {2, 28, 2, 28},  {2, 29, 3, 1},   {3, 1, 3, 2},
        {3, 31, 4, 1},   {4, 30, 5, 1},   {5, 31, 6, 1},   {6, 30, 7, 1},   {7, 31, 8, 1},
        {8, 31, 9, 1},   {9, 30, 10, 1},  {10, 31, 11, 1}, {11, 30, 12, 1}, {12, 1, 12, 2},
        {12, 30, 12, 31}, {12, 31, 12, 31},
    };
    for (const Case& c : cases) {
        int32_t month = c.month, day = c.day;
        wtc_common_year_date(&month, &day);
        EXPECT_EQ(month, c.to_month) << c.month << "-" << c.day;
        EXPECT_EQ(day, c.to_day) << c.month << "-" << c.day;
    }
}

TEST(WatchChip, TimeModeAndRegisters) {
    const MODIFIER& time = wtc_dev.modifiers[0];
    auto shown = [&] {
        char* text = nullptr;
        size_t size = 0;
        FILE* f = open_memstream(&text, &size);
        time.show_action(f, nullptr, 0, nullptr);
        std::fclose(f);
        std::string s(text, size);
        std::free(text);
        return s;
    };
    EXPECT_EQ(shown(), "time=vms");
    EXPECT_EQ(wtc_rd(WTC_YEAR), 82 << 16);
    ASSERT_EQ(time.set_action(nullptr, 0, "STD", nullptr), SCPE_OK);
    EXPECT_EQ(shown(), "time=std");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(wtc_rd(WTC_YEAR) >> 16, local.tm_year % 100);
    ASSERT_EQ(time.set_action(nullptr, 0, nullptr, nullptr), SCPE_OK);  // no value: no change
    EXPECT_EQ(shown(), "time=std");
    ASSERT_EQ(time.set_action(nullptr, 0, "ANYTHING", nullptr), SCPE_OK);
    EXPECT_EQ(shown(), "time=vms");
    // CSRA keeps UIP, CSRC ignores writes, CSRD keeps VALID only; the
    // registers repeat every 32 bytes
    wtc_wr(0x200B8014, 0xFF, 1);
    wtc_wr(0x200CFFF8, 0xFF, 1);  // CSRC, near the top of the range
    wtc_wr(0x200B801A, 0xFF, 1);
    EXPECT_EQ(wtc_rd(0x200B8014), 0x7F);
    EXPECT_EQ(wtc_rd(0x200B8018), 0);
    EXPECT_EQ(wtc_rd(0x200B801A), 0x80 << 16);
    EXPECT_EQ(wtc_rd(0x200B8034), 0x7F);
    wtc_wr(0x200B8014, 0, 1);
    wtc_wr(0x200B801A, 0, 1);
    // a power-up reset clears the CSRs and puts VMS mode back
    sim_switch_word = SWMASK('P');
    ASSERT_EQ(time.set_action(nullptr, 0, "STD", nullptr), SCPE_OK);
    wtc_wr(0x200B8016, 0xFF, 1);
    ASSERT_EQ(wtc_dev.reset(&wtc_dev), SCPE_OK);
    sim_switch_word = 0;
    EXPECT_EQ(wtc_rd(0x200B8016), 0 << 16);
    EXPECT_EQ(shown(), "time=vms");
}

}  // namespace
