// The Unibus device harness itself, on a stand-in controller: registers by
// Unibus address through the I/O page tables, DMA through the map with its
// two faults, the request and its vector, and bounded runs of the queue.
#include "unibus_harness.h"

using namespace unibus;

namespace {

// A unit whose service counts and can reschedule itself or stop the run.
int32_t services;
t_stat service_result;
t_stat count_svc(UNIT*) {
    services++;
    return service_result;
}

class HarnessTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        services = 0;
        service_result = SCPE_OK;
        // "CR" has a fixed place in autoconfiguration: 0777160, vector 0230.
        fake_ = &add({"CR", 8, 1, 3, 0});
        ASSERT_EQ(ubus_autoconfigure(nullptr, 0), SCPE_OK);
        ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    }
    bustest::FakeDevice* fake_ = nullptr;
};

TEST_F(HarnessTest, RegistersByUnibusAddressWordAndByte) {
    EXPECT_EQ(reg_ua(fake_->dev, 1), 0777162u);
    EXPECT_TRUE(answers(0777160));
    EXPECT_FALSE(answers(0777170)) << "past the controller's 8 bytes";
    wr(0777162, 0x1234);
    EXPECT_EQ(fake_->last_access, BUS_WRITE_WORD);
    EXPECT_EQ(rd(0777162), 0x1234);
    wr_byte(0777163, 0xAB);
    EXPECT_EQ(fake_->last_access, BUS_WRITE_BYTE);
    EXPECT_EQ(rd(0777162), 0xAB34);
    EXPECT_EQ(rd_byte(0777163), 0xAB);
    EXPECT_EQ(rd_byte(0777162), 0x34);
}

TEST_F(HarnessTest, RequestAndItsVector) {
    EXPECT_FALSE(requesting(fake_->dev));
    wr(0777160, 0x40);  // the stand-in's CSR bit 6 raises its request
    EXPECT_TRUE(requesting(fake_->dev));
    EXPECT_EQ(acknowledge(fake_->dev), 0230);
    EXPECT_FALSE(requesting(fake_->dev)) << "acknowledge takes the request";
    EXPECT_EQ(acknowledge(fake_->dev), 0);
}

// DMA through the map: a direct map moves data; an invalid entry or a page
// past memory stops the transfer at that page, with the adapter's error.
struct DmaCase {
    const char* name;
    int fault;  // 0 none, 1 invalid entry, 2 past memory
    int32_t left;
    bool inv_map, bi_nxm;
};

TEST_F(HarnessTest, DmaThroughTheMapAndItsFaults) {
    const DmaCase cases[] = {
        {"direct", 0, 0, false, false},
        {"invalid entry", 1, 512, true, false},
        {"past memory", 2, 512, false, true},
    };
    for (const DmaCase& c : cases) {
        SCOPED_TRACE(c.name);
        uba_device_reset(&uba_dev);
        map_direct(0, 8, 0x10000);
        if (c.fault == 1) map_invalid(3);
        if (c.fault == 2) map_past_memory(3);
        std::vector<uint8_t> out(1024);
        for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(i * 7);
        EXPECT_EQ(uba_dma_wr_bytes(2 * PAGE, 1024, out.data()), c.left);
        EXPECT_EQ(mem_get(0x10000 + 2 * PAGE, 512), std::vector<uint8_t>(out.begin(), out.begin() + 512));
        EXPECT_EQ(map_error_recorded(), c.inv_map);
        EXPECT_EQ(bi_nxm_recorded(), c.bi_nxm);
        std::vector<uint16_t> back(512);
        EXPECT_EQ(uba_dma_rd_words(2 * PAGE, 1024, back.data()), c.left);
        EXPECT_EQ(back[1], static_cast<uint16_t>(out[2] | (out[3] << 8)));
    }
}

TEST_F(HarnessTest, RunsUntilAConditionBounded) {
    UNIT u = UDATA(count_svc, 0, 0);
    sim_activate(&u, 500);
    EXPECT_EQ(due_in(u), 500);
    EXPECT_TRUE(run_until([] { return services == 1; }));
    EXPECT_FALSE(run_until([] { return services == 2; })) << "queue empty: the run ends";
    // A service that stops the run: the status comes back.
    service_result = SCPE_STOP;
    sim_activate(&u, 10);
    EXPECT_FALSE(run_until([] { return false; }));
    EXPECT_EQ(stop_status, SCPE_STOP);
    // Time in instructions.
    service_result = SCPE_OK;
    sim_activate(&u, 1000);
    EXPECT_EQ(run_for(999), SCPE_OK);
    EXPECT_EQ(services, 2);
    EXPECT_EQ(run_for(1), SCPE_OK);
    EXPECT_EQ(services, 3);
}

TEST_F(HarnessTest, ClockTicksCarryCoscheduledUnits) {
    start_clock(10000);
    UNIT u = UDATA(count_svc, 0, 0);
    sim_clock_coschedule(&u, 1);
    EXPECT_TRUE(run_until([] { return services == 1; }, 1000));
    sim_cancel(&u);
}

}  // namespace
