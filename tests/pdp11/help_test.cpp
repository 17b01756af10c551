// The help texts of the line printer, card reader, DECtape and TU58: the
// lines users look for (error handling, attach switches, end-of-deck
// conventions, timing rules, the SET, SHOW and register listings of the
// help engine), and the DECtape's name in its help and its traces, which
// is TC.
#include "unibus_harness.h"

#include <unistd.h>

// Runs each device's help routine into a captured stream and searches the text for fixed strings,
// then runs one real DECtape search with tracing on and searches the trace file in the same way.
// The help half needs no bus and is a plain test. The trace half uses the Unibus harness, because
// it has to install the device, write its register and run the event queue. Both work on the
// global device structures, so whatever a case attaches or sets there must be undone before it
// ends.
extern DEVICE lpt_dev, cr_dev, tc_dev, tdc_dev;

using namespace unibus;

namespace {

struct HelpCase {
    DEVICE* dev;
    // Each string must occur somewhere in the text; order is not checked, so an entry can be added
    // anywhere.
    std::vector<const char*> lines;
};

TEST(UnibusHelp, DeviceHelpTexts) {
    const HelpCase cases[] = {
        {&lpt_dev,
         {"Line Printer (LPT)\n\n", "\nError handling is as follows:\n\n", "    not attached  1          out of paper\n",
          "                  0          disk not ready\n\n", "    OS I/O error  x          report error and stop\n",
          "set LPT ADDRESS=val", "Bus address", "STOP_IOE"}},
        {&cr_dev,
         {"CR11 Card Reader (CR)\n\n", "    ATTACH -B CR <file>           file is column binary\n",
          "    SET TRANSLATION={DEFAULT|026|026FTN|026DEC|026DECASCII|029|029DECASCII|EBCDIC}\n\n",
          "    VMS:      12-11-0-1-6-7-8-9 punch in first 8 columns\n", "The default card reader rate for the CR/CD11 is 285 cpm.\n",
          "with interrupts disabled", "CRB1", "file position - do not alter"}},
        {&tc_dev, {"TC11/TU56 DECtape Controller (TC)\n\n", "    -  LTIME must be at least 6\n",
                   "set TCn LOCKED", "Write lock tape drive", "POS[0:7]", "time between lines",
                   " Acceleration time is set to 75% of deceleration time.\n"}},
        {&tdc_dev, {"TU58 cartridge (TDC)\n\n", "DECtape TU58 Cartridge .\n\n", "set TDC CONTROLLERS=val",
                    "Number of Controllers", "RX_CSR[0:15]", "input control/status register"}},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.dev->name);
        const std::string text =
            bustest::show_with([&](FILE* f) { EXPECT_EQ(c.dev->help(f, c.dev, c.dev->units, 0, ""), SCPE_OK); });
        // A miss prints the whole help text, and the remaining strings are still checked.
        for (const char* line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
        EXPECT_EQ(text.find("(DT)"), std::string::npos);
    }
}

class TcTraceTest : public UnibusHarness {};

TEST_F(TcTraceTest, MotionTracesNameTc) {
    install(tc_dev);
    const std::string dir = std::string(::testing::TempDir()) + "tct_" + std::to_string(::getpid());
    const std::string image = dir + ".dt", trace = dir + ".log";
    FILE* out = std::fopen(image.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string zeros(295936, '\0');
    std::fwrite(zeros.data(), 1, zeros.size(), out);
    std::fclose(out);
    ASSERT_EQ(tc_dev.attach(&tc_dev.units[0], image.c_str()), SCPE_OK);
    ASSERT_EQ(sim_debug_open(trace.c_str(), SWMASK('N'), 0), SCPE_OK);
    // The mask belongs to the global device, so it is cleared again after the run.
    tc_dev.debug_mask = 0x1;  // MOTION
    wr(0777342, 3);           // DO, search
    run_until([] { return (rd(0777342) & 0x80) != 0; });
    // The log has to be closed before it is read back, or buffered trace lines could be absent.
    sim_debug_close();
    tc_dev.debug_mask = 0;
    FILE* f = std::fopen(trace.c_str(), "r");
    ASSERT_NE(f, nullptr);
    const std::string text = bustest::contents(f);
    std::fclose(f);
    EXPECT_NE(text.find(">>TC0: searching forward"), std::string::npos) << text;
    EXPECT_EQ(text.find(">>DT"), std::string::npos);
    tc_dev.detach(&tc_dev.units[0]);
    std::remove(image.c_str());
    std::remove(trace.c_str());
}

}  // namespace
