// The line printer on the Unibus harness: registers, timing of line ends,
// the 7-bit buffer, the odd-byte reprint, one request per IE, printing
// unattached, and a host write error found at the line end it belongs to.
#include "unibus_harness.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

extern DEVICE lpt_dev;

using namespace unibus;

namespace {

constexpr uint32_t CSR = 0777514, BUF = 0777516;

class LptTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        install(lpt_dev);
        path_ = std::string(::testing::TempDir()) + "lpt_" + std::to_string(::getpid()) + ".txt";
        std::remove(path_.c_str());
    }
    void TearDown() override {
        UnibusHarness::TearDown();
        set_reg("STOP_IOE", 0);
        std::remove(path_.c_str());
    }
    UNIT& unit() { return lpt_dev.units[0]; }
    void attach(const std::string& path) {
        ASSERT_EQ(lpt_dev.attach(&unit(), path.c_str()), SCPE_OK);
    }
    static void set_reg(const char* name, int32_t v) {
        for (REGISTER* r = lpt_dev.registers; r->name != nullptr; r++)
            if (std::strcmp(r->name, name) == 0) *static_cast<int32_t*>(r->storage) = v;
    }
    // Writes a character and runs until the printer is done again.
    void print(int32_t c, bool odd = false) {
        if (odd)
            wr_byte(BUF + 1, c);
        else
            wr(BUF, c);
        EXPECT_FALSE(rd(CSR) & 0x80) << "DONE clears";
        run_until([] { return (rd(CSR) & 0x80) != 0; }, 10);
    }
    std::string file() {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string path_;
};

TEST_F(LptTest, ResetStateAndRegisters) {
    EXPECT_EQ(reg_ua(lpt_dev, 0), CSR);
    EXPECT_EQ(rd(CSR), 0x8080) << "unattached: ERR and DONE";
    attach(path_);
    EXPECT_EQ(rd(CSR), 0x0080);
    wr(CSR, 0xFFFF);
    EXPECT_EQ(rd(CSR), 0x00C0) << "IE is the only bit written";
    wr_byte(CSR + 1, 0x00);
    EXPECT_EQ(rd(CSR), 0x00C0) << "the odd byte of the CSR is ignored";
    wr_byte(CSR, 0x00);
    EXPECT_EQ(rd(CSR), 0x0080);
    reset_bus();
    EXPECT_EQ(rd(CSR), 0x0080) << "attached: DONE only";
}

// A character goes out at the next event; a line end waits TIME.
TEST_F(LptTest, LineEndsWaitTimeAndTheBufferKeepsSevenBits) {
    attach(path_);
    unit().delay = 250;
    wr(BUF, 0xC1);
    EXPECT_EQ(rd(BUF), 0x41);
    EXPECT_EQ(due_in(unit()), 0);
    ASSERT_TRUE(run_until([] { return (rd(CSR) & 0x80) != 0; }, 1));
    wr(BUF, '\n');
    EXPECT_EQ(due_in(unit()), 250);
    EXPECT_EQ(run_for(249), SCPE_OK);
    EXPECT_FALSE(rd(CSR) & 0x80);
    EXPECT_EQ(run_for(1), SCPE_OK);
    EXPECT_TRUE(rd(CSR) & 0x80);
    EXPECT_EQ(unit().pos, 2u);
    EXPECT_EQ(file(), "A\n") << "flushed at the line end";
}

TEST_F(LptTest, OddByteOfTheBufferPrintsThePreviousCharacterAgain) {
    attach(path_);
    print('X');
    print('Y', true);
    print('\r');
    EXPECT_EQ(file(), "XX\r");
}

TEST_F(LptTest, OneRequestPerInterruptEnable) {
    attach(path_);
    wr(CSR, 0x40);
    EXPECT_TRUE(requesting(lpt_dev)) << "IE set while DONE";
    EXPECT_EQ(acknowledge(lpt_dev), 0200);
    wr(CSR, 0x40);
    EXPECT_FALSE(requesting(lpt_dev)) << "IE already set: no second request";
    print('a');
    EXPECT_TRUE(requesting(lpt_dev)) << "DONE with IE";
    wr(CSR, 0);
    EXPECT_FALSE(requesting(lpt_dev)) << "clearing IE withdraws";
    print('b');
    EXPECT_FALSE(requesting(lpt_dev));
}

// Unattached: the character is lost, ERR and DONE are set and the request
// comes as usual; STOP_IOE decides whether the run stops.
TEST_F(LptTest, PrintingUnattached) {
    const struct {
        int32_t stop_ioe;
        t_stat status;
    } rows[] = {{0, SCPE_OK}, {1, SCPE_UNATT}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stop_ioe);
        set_reg("STOP_IOE", row.stop_ioe);
        wr(CSR, 0x40);
        acknowledge(lpt_dev);
        wr(BUF, 'Q');
        run_until([] { return (rd(CSR) & 0x80) != 0; }, 10);
        EXPECT_EQ(stop_status, row.status);
        EXPECT_EQ(rd(CSR), 0x80C0);
        EXPECT_TRUE(requesting(lpt_dev));
    }
}

// A full disk: characters of a line are buffered and clear ERR; the line end
// finds the failure, reports it, sets ERR and stops the run.
TEST_F(LptTest, WriteErrorStopsAtTheLineEnd) {
    attach("/dev/full");
    print('H');
    EXPECT_EQ(stop_status, SCPE_OK);
    EXPECT_EQ(rd(CSR) & 0x8000, 0);
    ::testing::internal::CaptureStderr();
    print('\n');
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stop_status, SCPE_IOERR);
    EXPECT_EQ(rd(CSR), 0x8080);
    EXPECT_NE(err.find("LPT I/O error: No space left on device"), std::string::npos) << err;
    EXPECT_TRUE(unit().flags & UNIT_ATTACHED) << "the file stays attached";
}

// The stop of a run flushes the printer and reports a failure there.
TEST_F(LptTest, StopFlushReportsAWriteError) {
    attach("/dev/full");
    print('H');
    ASSERT_NE(unit().flush_hook, nullptr);
    ::testing::internal::CaptureStderr();
    unit().flush_hook(&unit());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("LPT I/O error"), std::string::npos);
    EXPECT_EQ(rd(CSR) & 0x8000, 0x8000);
}

}  // namespace
