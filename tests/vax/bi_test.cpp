// The KA820 node's RXCD console channel and port controller CSR, driven
// through their register routines: the reply buffer, the command buffer
// under a flood of characters, which unit delivers a reply, the V request to
// the processor, the CSR's write rules and what a reset puts back.
#include <gtest/gtest.h>

#include <string>

#include "scp.h"
#include "vax_defs.h"
#include "vax_sys.h"

namespace {

class BiNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_event_queue_reset();
        rxcd_int = sys_ipir = 0;
        cpu_cc_or = 0;
        ASSERT_EQ(ka0_dev.reset(&ka0_dev), SCPE_OK);
        write_text("\r");  // the command buffer outlives a reset
        rxcd_rd();
        cpu_cc_or = 0;
    }
    void TearDown() override {
        sim_cancel(&ka0_dev.units[0]);
        sim_cancel(&ka1_dev.units[0]);
        rxcd_int = sys_ipir = 0;
        cpu_cc_or = 0;
    }
    // Writes each character of text to RXCD and returns what the board
    // printed.
    // Types text as the console program's user would: each echo is read
    // before the next character.
    static std::string type(const std::string& text) {
        testing::internal::CaptureStdout();
        for (unsigned char ch : text) {
            rxcd_wr(ch);
            if (ch != '\r' && ch != 0x10) {
                EXPECT_EQ(rxcd_rd(), 0x100 | ch);
            }
        }
        return testing::internal::GetCapturedStdout();
    }
    static std::string write_text(const std::string& text) {
        testing::internal::CaptureStdout();
        for (unsigned char ch : text) rxcd_wr(ch);
        return testing::internal::GetCapturedStdout();
    }
    static int32_t pcsr_read() {
        testing::internal::CaptureStdout();
        int32_t v = pcsr_rd(0x20088000);
        testing::internal::GetCapturedStdout();
        return v;
    }
};

TEST_F(BiNodeTest, PromptOnlyAfterIOrDAndControlP) {
    struct Case {
        const char* written;
        const char* printed;
        int32_t replies;  // characters of ">>>" to read
    } cases[] = {
        {"I\r", ">>> I\n", 3},
        {"DEP 1 2\r", ">>> DEP 1 2\n", 3},
        {"S\r", ">>> S\n", 0},
        {"i\r", ">>> i\n", 0},
        {"\r", ">>> \n", 0},
        {"X\x10", "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(type(c.written), c.printed);
        for (int32_t i = 0; i < c.replies; i++) EXPECT_EQ(rxcd_rd(), 0x13E);
        cpu_cc_or = 0;
        EXPECT_EQ(rxcd_rd(), 0x52584344);
        EXPECT_EQ(cpu_cc_or, CC_V);
    }
}

TEST_F(BiNodeTest, EchoReplacesTheReplyAndControlPKeepsTheCommand) {
    write_text("IN");
    EXPECT_EQ(rxcd_rd(), 0x100 | 'N');
    EXPECT_EQ(cpu_cc_or, 0);
    write_text("\x10");
    EXPECT_EQ(rxcd_rd(), 0x13E);
    write_text("I");  // the echo takes the place of the rest of the prompt
    EXPECT_EQ(rxcd_rd(), 0x100 | 'I');
    EXPECT_EQ(rxcd_rd(), 0x52584344);
    EXPECT_EQ(write_text("\r"), ">>> INI\n");
}

TEST_F(BiNodeTest, FloodKeepsTheFirstNineteenCharacters) {
    std::string flood;
    for (int32_t i = 0; i < 5000; i++) flood += static_cast<char>('A' + i % 26);
    flood += "\xFF\x80";
    EXPECT_EQ(write_text(flood), "");
    EXPECT_EQ(rxcd_rd(), 0x180);  // every character is echoed
    EXPECT_EQ(write_text("\r"), ">>> ABCDEFGHIJKLMNOPQRS\n");
    // and the next command starts empty
    EXPECT_EQ(write_text("DZ\r"), ">>> DZ\n");
}

TEST_F(BiNodeTest, TargetFieldChoosesTheDeliveringUnit) {
    for (int32_t target = 0; target < 8; target++) {
        SCOPED_TRACE(target);
        sim_cancel(&ka0_dev.units[0]);
        sim_cancel(&ka1_dev.units[0]);
        rxcd_wr((target << 8) | 'A');
        EXPECT_EQ(sim_is_active(&ka0_dev.units[0]) != 0, target == 0);
        EXPECT_EQ(sim_is_active(&ka1_dev.units[0]) != 0, target != 0);
    }
}

TEST_F(BiNodeTest, ServiceRaisesTheRequestAndResetClearsTheReply) {
    write_text("I\r");
    UNIT* u = &ka0_dev.units[0];
    sim_cancel(u);
    ASSERT_EQ(u->service(u), SCPE_OK);
    EXPECT_EQ(rxcd_int, 1);
    EXPECT_FALSE(sim_is_active(u)) << "the first character is announced once";
    ASSERT_EQ(u->service(u), SCPE_OK);
    EXPECT_TRUE(sim_is_active(u)) << "more to come while the request is up";
    rxcd_wr(0x100 | 'A');
    ASSERT_EQ(ka1_dev.reset(&ka1_dev), SCPE_OK);
    EXPECT_FALSE(sim_is_active(&ka0_dev.units[0]));
    EXPECT_FALSE(sim_is_active(&ka1_dev.units[0]));
    EXPECT_EQ(rxcd_rd(), 0x52584344);
}

TEST_F(BiNodeTest, PortControllerCsr) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(pcsr_rd(0x20088000), 0x27000000);
    sys_ipir = 2;  // the other processor's request does not show
    rxcd_int = 1;
    EXPECT_EQ(pcsr_rd(0x20088000), 0x27000100);
    sys_ipir = 3;
    EXPECT_EQ(pcsr_rd(0x20088000), 0x27000108);
    pcsr_wr(0x20088000, 0x01000010, 4);  // withdraws this processor's request only
    EXPECT_EQ(sys_ipir, 2);
    EXPECT_EQ(rxcd_int, 1);
    pcsr_wr(0x20088000, 0x01000200, 4);
    EXPECT_EQ(rxcd_int, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "pcsr_rd: 27000000\npcsr_rd: 27000100\npcsr_rd: 27000108\n"
              "pcsr_wr: 01000010\npcsr_wr: 01000200\n");
    sys_ipir = 0;
    EXPECT_EQ(pcsr_read(), 0x27000000);
    // bit 24 is cleared by a write of 0, and no write sets a bit
    testing::internal::CaptureStdout();
    pcsr_wr(0x20088000, 0, 4);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pcsr_read(), 0x26000000);
    testing::internal::CaptureStdout();
    pcsr_wr(0x20088000, -1, 4);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pcsr_read(), 0x26000000);
    ASSERT_EQ(ka0_dev.reset(&ka0_dev), SCPE_OK);
    EXPECT_EQ(pcsr_read(), 0x27000000);
}

}  // namespace
