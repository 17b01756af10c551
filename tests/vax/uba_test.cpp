// The Unibus adapter: DMA through the map (chunks, errors, the end of
// memory), the node-4 BI window registers, Unibus initialisation, request
// folding and acknowledge, processor access to the Unibus window, and the
// console's EXAMINE, DEPOSIT and SHOW UBA VIRTUAL.
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "unibus_fixture.h"

using namespace bustest;

namespace {

constexpr uint32_t MAP_VALID = 0x80000000;

// Writes a map entry the way the processor does: through the BI window.
void set_map(int32_t entry, uint32_t value) {
    sys_ioreg_wr(bi_reg(SYS_UBA_NODE, 512 + entry), static_cast<int32_t>(value), 4);
}

int32_t read_reg(int32_t r) {
    int32_t v = 0;
    EXPECT_EQ(guarded([&] { v = sys_ioreg_rd(bi_reg(SYS_UBA_NODE, r), 4); }), 0) << "register " << r;
    return v;
}

void write_reg(int32_t r, uint32_t value) { sys_ioreg_wr(bi_reg(SYS_UBA_NODE, r), static_cast<int32_t>(value), 4); }

constexpr int32_t R_BICSR = 1, R_BIBER = 2, R_BIECR = 3, R_BIDEST = 4, R_CSR = 456, R_VO = 457, R_FUBAR = 458, R_BIFA = 459;

// Debug output of the adapter, to a file the test reads back.
class UbaTrace {
public:
    explicit UbaTrace(uint32_t mask) {
        path_ = std::string(::testing::TempDir()) + "uba_trace_" + std::to_string(::getpid());
        EXPECT_EQ(sim_debug_open(path_.c_str(), SWMASK('N'), 0), SCPE_OK);
        uba_dev.debug_mask = mask;
    }
    ~UbaTrace() { finish(); }
    std::string finish() {
        if (!done_) {
            sim_debug_close();
            uba_dev.debug_mask = 0;
            FILE* f = std::fopen(path_.c_str(), "r");
            if (f != nullptr) {
                text_ = contents(f);
                std::fclose(f);
            }
            std::remove(path_.c_str());
            done_ = true;
        }
        return text_;
    }

private:
    std::string path_;
    std::string text_;
    bool done_ = false;
};

class UbaTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    }
};

// 1000 bytes from Unibus address 0x1F8 with entries 0-2 mapping physical
// pages 0x100-0x102: three chunks, none crossing a physical page.
TEST_F(UbaTest, DmaWorkedExample) {
    for (uint32_t i = 0; i < 0x600; i++) vax_cpu.mem[0x20000 + i] = static_cast<uint8_t>(i * 7 + 1);
    for (int32_t e = 0; e < 3; e++) set_map(e, MAP_VALID | static_cast<uint32_t>(0x100 + e));
    uint8_t buffer[1000];
    UbaTrace trace(0x10);
    EXPECT_EQ(uba_dma_rd_bytes(0x1F8, 1000, buffer), 0);
    EXPECT_EQ(trace.finish(),
              ">>UBA: 8b read, ma = 201F8, bc = 8\n"
              ">>UBA: 8b read, ma = 20200, bc = 200\n"
              ">>UBA: 8b read, ma = 20400, bc = 1E0\n");
    EXPECT_EQ(std::memcmp(buffer, vax_cpu.mem + 0x201F8, 1000), 0);
    EXPECT_EQ(read_reg(R_CSR) & UBA_CSR_INV_MAP, 0);

    set_map(2, 0x102);  // no longer valid
    EXPECT_EQ(uba_dma_rd_bytes(0x1F8, 1000, buffer), 480);
    EXPECT_EQ(read_reg(R_CSR), 0x8000 | UBA_CSR_INV_MAP);
}

// The word calls: the same chunks, words assembled low byte first, the
// count rounded down to even; writes land in memory.
TEST_F(UbaTest, DmaWords) {
    for (int32_t e = 0; e < 3; e++) set_map(e, MAP_VALID | static_cast<uint32_t>(0x100 + e));
    uint16_t out[500];
    for (int32_t i = 0; i < 500; i++) out[i] = static_cast<uint16_t>(0xA000 + i);
    UbaTrace trace(0x10);
    EXPECT_EQ(uba_dma_wr_words(0x1F8, 1001, out), 0);
    uint16_t back[500] = {};
    EXPECT_EQ(uba_dma_rd_words(0x1F8, 1000, back), 0);
    EXPECT_EQ(trace.finish(),
              ">>UBA: 16b write, ma = 201F8, bc = 8\n"
              ">>UBA: 16b write, ma = 20200, bc = 200\n"
              ">>UBA: 16b write, ma = 20400, bc = 1E0\n"
              ">>UBA: 16b read, ba = 1F8, ma = 201F8, bc = 8\n"
              ">>UBA: 16b read, ba = 1F8, ma = 20200, bc = 200\n"
              ">>UBA: 16b read, ba = 1F8, ma = 20400, bc = 1E0\n");
    EXPECT_EQ(std::memcmp(out, back, sizeof(out)), 0);
    EXPECT_EQ(vax_cpu.mem[0x201F8], 0x00);
    EXPECT_EQ(vax_cpu.mem[0x201F9], 0xA0);
    EXPECT_EQ(vax_cpu.mem[0x201F8 + 1000], 0);  // the odd byte was not moved
}

// A transfer that runs off the end of memory moves what fits, records the
// first failing BI address and stops; the address stays frozen until the
// error bit is cleared.
TEST_F(UbaTest, DmaStopsAtTheEndOfMemory) {
    uint32_t last_page = vax_cpu.mem_size / 512 - 1;
    set_map(0, MAP_VALID | last_page);
    set_map(1, MAP_VALID | (last_page + 1));
    set_map(2, MAP_VALID | (last_page + 2));
    std::vector<uint8_t> data(1024, 0x5A);
    EXPECT_EQ(uba_dma_wr_bytes(0, 1024, data.data()), 512);
    EXPECT_EQ(vax_cpu.mem[vax_cpu.mem_size - 1], 0x5A);
    EXPECT_EQ(read_reg(R_BIBER) & UBA_BIBER_NXM, UBA_BIBER_NXM);
    EXPECT_EQ(static_cast<uint32_t>(read_reg(R_BIFA)), vax_cpu.mem_size);
    EXPECT_EQ(uba_dma_wr_bytes(0x400, 4, data.data()), 4);
    EXPECT_EQ(static_cast<uint32_t>(read_reg(R_BIFA)), vax_cpu.mem_size);  // frozen
    write_reg(R_BIBER, UBA_BIBER_NXM);
    EXPECT_EQ(read_reg(R_BIBER) & UBA_BIBER_NXM, 0);
    EXPECT_EQ(uba_dma_wr_bytes(0x400, 4, data.data()), 4);
    EXPECT_EQ(static_cast<uint32_t>(read_reg(R_BIFA)), vax_cpu.mem_size + 512);
}

// Map entry kinds: which move data, which fail, and what each records.
TEST_F(UbaTest, MapEntryKinds) {
    struct Case {
        const char* name;
        uint32_t entry;
        int32_t not_moved;   // of a 4-byte read from Unibus address 0x10
        uint32_t from;       // physical address read when moved
        int32_t csr_bits;    // error bits in CSR after
        int32_t biber_bits;  // error bits in BIBER after
    } cases[] = {
        {"direct", MAP_VALID | 0x100, 0, 0x20010, 0, 0},
        {"invalid", 0x100, 4, 0, UBA_CSR_INV_MAP, 0},
        {"all ones", 0xFFFFFFFF, 4, 0, 0, 0},
        {"byte offset on a data path", MAP_VALID | (1 << 21) | (1 << 25) | 0x100, 0, 0x20011, 0, 0},
        {"byte offset direct", MAP_VALID | (1 << 25) | 0x100, 0, 0x20010, 0, 0},
        {"dropped on path 6", MAP_VALID | (6 << 21) | (1 << 26) | (1 << 25) | 0x100, 4, 0, 0, 0},
        {"beyond memory", MAP_VALID | 0x1FFFFF, 4, 0, 0, UBA_BIBER_NXM},
        {"Unibus space without bit 30", MAP_VALID | (0x20500000 >> 9), 4, 0, 0, UBA_BIBER_NXM},
    };
    for (uint32_t i = 0; i < 0x40; i++) vax_cpu.mem[0x20000 + i] = static_cast<uint8_t>(0x80 + i);
    for (auto& c : cases) {
        uba_device_reset(&uba_dev);
        uba_map[0] = c.entry;
        uint8_t buffer[4] = {};
        EXPECT_EQ(uba_dma_rd_bytes(0x10, 4, buffer), c.not_moved) << c.name;
        if (c.not_moved == 0) {
            EXPECT_EQ(std::memcmp(buffer, vax_cpu.mem + c.from, 4), 0) << c.name;
        }
        EXPECT_EQ(uba_csr & 0x1F000000, c.csr_bits) << c.name;
        EXPECT_EQ(uba_biber & UBA_BIBER_NXM, c.biber_bits) << c.name;
    }
}

// A map entry with bit 30 may point back into the Unibus window: the data
// then goes through the I/O page routines as processor accesses would.
TEST_F(UbaTest, DmaIntoUnibusSpace) {
    FakeDevice& dz = add({"DZ", 8, 2, 34});
    ASSERT_EQ(ubus_autoconfigure(nullptr, 0), SCPE_OK);
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    uba_map[0] = MAP_VALID | (1u << 30) | (0x2053E000 >> 9);  // page of DZ's CSR
    uint16_t word = 0x1234;
    EXPECT_EQ(uba_dma_wr_words(0x42, 2, &word), 0);
    EXPECT_EQ(dz.regs[1], 0x1234);
    EXPECT_EQ(dz.last_access, BUS_WRITE_WORD);
    uint8_t byte = 0x77;
    EXPECT_EQ(uba_dma_wr_bytes(0x45, 1, &byte), 0);
    EXPECT_EQ(dz.regs[2], 0x7700);
    EXPECT_EQ(dz.last_access, BUS_WRITE_BYTE);
    uint16_t back[2] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(uba_dma_rd_words(0x42, 2, back), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(back[0], 0x1234);
    // A longword-sized chunk is a longword read, which the window refuses.
    testing::internal::CaptureStdout();
    EXPECT_EQ(uba_dma_rd_words(0x44, 4, back), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ">>UBA: invalid read mask, pa = 2053e044, lnt = 4\n");
    EXPECT_EQ(back[0], 0);
}

TEST_F(UbaTest, BiWindowReads) {
    struct Case {
        int32_t r;
        uint32_t value;
    } cases[] = {
        {0, 0x0102},      {R_BICSR, 0x10804}, {R_BIBER, 0},        {5, 0},           {8, 0x20500000},
        {9, 0x20540000},  {10, 0},            {16, 0x8000},        {60, 1},          {63, 0},
        {R_CSR, 0x8000},  {R_VO, 0},          {464, 0},            {468, 0},         {473, 5 << 21},
        {484, 0},         {499, 0},           {512, 0},            {512 + 495, 0},   {512 + 496, 0xC6FFFFFF},
    };
    for (auto& c : cases) EXPECT_EQ(static_cast<uint32_t>(read_reg(c.r)), c.value) << "register " << c.r;
    // Registers that do not exist are refused: a read is a machine check.
    for (int32_t r : {11, 15, 17, 59, 64, 465, 467, 476, 483, 500, 1024, 2047}) {
        cpu_fault_p1 = 0;
        EXPECT_EQ(guarded([&] { sys_ioreg_rd(bi_reg(SYS_UBA_NODE, r), 4); }), ABORT_MCHK) << "register " << r;
        EXPECT_EQ(cpu_fault_p1, 0x10);
    }
}

TEST_F(UbaTest, BiWindowWrites) {
    write_reg(R_BIECR, 0xFFFFFFFF);
    EXPECT_EQ(read_reg(R_BIECR), 0x1F3FFC);
    write_reg(R_BIDEST, 0x12345678);
    EXPECT_EQ(read_reg(4), 0x5678);
    write_reg(R_BICSR, 0xFF);
    EXPECT_EQ(read_reg(R_BICSR), 0x108F4);  // only bits 4-7 written
    write_reg(R_VO, 0xFFFFFFFF);
    EXPECT_EQ(read_reg(R_VO), 0x3E00);
    write_reg(R_CSR, UBA_CSR_IE);
    EXPECT_EQ(read_reg(R_CSR), 0x8000 | UBA_CSR_IE);
    // data paths 6 and 7 are not there: touching them sets CSR bit 24
    EXPECT_EQ(read_reg(474), 0);
    EXPECT_EQ(read_reg(R_CSR) & UBA_CSR_DP_ERR, UBA_CSR_DP_ERR);
    write_reg(R_CSR, UBA_CSR_IE | UBA_CSR_DP_ERR);
    EXPECT_EQ(read_reg(R_CSR), 0x8000 | UBA_CSR_IE);
    write_reg(475, 0);
    EXPECT_EQ(read_reg(R_CSR) & UBA_CSR_DP_ERR, UBA_CSR_DP_ERR);
    // the map keeps its defined bits only
    set_map(7, 0xFFFFFFFF);
    EXPECT_EQ(static_cast<uint32_t>(read_reg(512 + 7)), 0xC6FFFFFFu);
    // read-only registers and the device type ignore writes
    write_reg(R_FUBAR, 0x1234);
    write_reg(0, 0x1234);
    write_reg(468, 0xFFFFFFFF);
    EXPECT_EQ(read_reg(R_FUBAR), 0);
    EXPECT_EQ(read_reg(0), 0x0102);
    EXPECT_EQ(read_reg(468), 0);
    // VO, FUBAR and BIFA survive an adapter reset
    uba_fubar = 0x55;
    uba_bifa = 0x66;
    uba_device_reset(&uba_dev);
    EXPECT_EQ(read_reg(R_VO), 0x3E00);
    EXPECT_EQ(read_reg(R_FUBAR), 0x55);
    EXPECT_EQ(read_reg(R_BIFA), 0x66);
    EXPECT_EQ(read_reg(R_BIECR), 0);
}

// BICSR bit 10 resets the adapter and initialises the Unibus: controllers
// reset at once, the adapter registers read 0 for 250 instructions, and the
// status register reports completion 12250 instructions later.
TEST_F(UbaTest, UnibusInitialisation) {
    FakeDevice& dz = add({"DZ", 8, 2, 34});
    FakeDevice& off = add({"DMC", 8, 2, 36, 0, 1, true});
    write_reg(R_VO, 0x200);
    set_map(3, MAP_VALID | 5);
    write_reg(R_BICSR, 0x400);
    EXPECT_EQ(dz.resets, 1);
    EXPECT_EQ(off.resets, 1);  // disabled devices too
    EXPECT_EQ(read_reg(R_VO), 0);
    EXPECT_EQ(read_reg(512 + 3), 0);
    EXPECT_EQ(read_reg(60), 0);
    EXPECT_EQ(read_reg(0), 0x0102);  // the BI registers still answer
    write_reg(R_VO, 0x400);          // ignored while pending
    advance(249);
    EXPECT_EQ(read_reg(R_VO), 0);
    advance(2);
    EXPECT_EQ(read_reg(R_VO), 0x200);
    EXPECT_EQ(read_reg(512 + 3), 0);  // the reset cleared the map
    EXPECT_EQ(read_reg(60), 0);
    advance(12250);
    EXPECT_EQ(read_reg(60), 1);

    // CSR bit 17 initialises without resetting the adapter; with interrupts
    // enabled each stage raises the adapter's request.
    set_map(3, MAP_VALID | 5);
    write_reg(R_CSR, UBA_CSR_IE | (1 << 17));
    EXPECT_EQ(dz.resets, 2);
    EXPECT_EQ(uba_int, 0);
    advance(251);
    EXPECT_EQ(uba_int, 1);
    EXPECT_EQ(read_reg(512 + 3), static_cast<int32_t>(MAP_VALID | 5));
    uba_int = 0;
    advance(12250);
    EXPECT_EQ(uba_int, 1);
    EXPECT_EQ(read_reg(60), 1);
}

// Requests at BR5 fold into bit 4 of NREQ15 and are answered lowest bit
// first, with VO ORed into the slot's vector.
TEST_F(UbaTest, FoldingAndAcknowledge) {
    FakeDevice& a = add({"DZ", 8, 1, 32 + 3});
    FakeDevice& b = add({"VH", 16, 1, 32 + 9});
    FakeDevice& c = add({"DMC", 8, 1, 32 + 12});
    ubus_autocon = 0;
    a.dib.base = 0x2053E100, a.dib.vector = 0x100;
    b.dib.base = 0x2053E110, b.dib.vector = 0x110;
    c.dib.base = 0x2053E120, c.dib.vector = 0x120;
    c.dib.ack[0] = fake_acks[2];
    c.ack_vector = 0x1F0;
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    write_reg(R_VO, 0x200);
    PSL = 0x00140000;  // IPL 0x14: BR5 (IPL 0x15) is above
    ubus_set_int(b.dib.int_slot);
    ubus_set_int(a.dib.int_slot);
    ubus_set_int(c.dib.int_slot);
    EXPECT_EQ(sys_intr_level(), 0x15);
    EXPECT_EQ(nexus_req[1], 1 << 4);
    EXPECT_EQ(sys_intr_vector(0x15), 0x300);
    EXPECT_EQ(sys_intr_level(), 0x15);
    EXPECT_EQ(sys_intr_vector(0x15), 0x310);
    EXPECT_EQ(sys_intr_level(), 0x15);
    EXPECT_EQ(sys_intr_vector(0x15), 0x3F0);  // through the acknowledge routine
    EXPECT_EQ(sys_intr_level(), 0);
    // withdrawn between the level and the acknowledge: VO alone
    ubus_set_int(a.dib.int_slot);
    EXPECT_EQ(sys_intr_level(), 0x15);
    ubus_clr_int(a.dib.int_slot);
    EXPECT_EQ(sys_intr_vector(0x15), 0x200);
    // at IPL 0x15 nothing at BR5 is pending; BR7 is never folded
    PSL = 0x00150000;
    ubus_set_int(a.dib.int_slot);
    EXPECT_EQ(sys_intr_level(), 0);
    PSL = 0;
    ubus_clr_int(a.dib.int_slot);
    ubus_int_req[3] = 1;
    EXPECT_EQ(sys_intr_level(), 0);
}

// An error with CSR<IE> raises the adapter's own request at the levels
// BIECR selects; its acknowledge is BIECR's vector, whatever the Unibus
// requests; while it is set later Unibus requests are not posted.
TEST_F(UbaTest, AdapterOwnRequest) {
    write_reg(R_CSR, UBA_CSR_IE);
    write_reg(R_BIECR, (1 << 17) | 0x1A4);  // level 0x15, vector 0x1A4
    PSL = 0;
    uint8_t b;
    EXPECT_EQ(uba_dma_rd_bytes(0, 1, &b), 1);  // entry 0 invalid
    EXPECT_EQ(uba_int, 1);
    ubus_int_req[1] = 1;
    EXPECT_EQ(sys_intr_level(), 0x15);
    EXPECT_EQ(sys_intr_vector(0x15), 0x1A4);
    EXPECT_EQ(uba_int, 0);
    EXPECT_EQ(ubus_int_req[1], 1);  // still waiting
    ubus_int_req[1] = 0;

    // INT set: a BR4 request raised afterwards is not posted.
    uba_int = 1;
    ubus_int_req[0] = 1;
    EXPECT_EQ(sys_intr_level(), 0x15);
    EXPECT_EQ(nexus_req[0] & 0x10, 0);
    ubus_int_req[0] = 0;
    // with BIECR selecting no level the adapter's request is not posted
    EXPECT_EQ(sys_intr_vector(0x15), 0x1A4);
    write_reg(R_BIECR, 0x1A4);
    uba_int = 1;
    EXPECT_EQ(sys_intr_level(), 0);
    uba_device_reset(&uba_dev);  // clears INT; the Unibus words with it
    ubus_int_req[0] = 1;
    EXPECT_EQ(sys_intr_level(), 0x14);
}

// A BI request from node 0 and the adapter's at the same level: the
// adapter is served first.
TEST_F(UbaTest, AdapterServedBeforeLowerNodes) {
    FakeDevice& a = add({"DZ", 8, 1, 3});
    ubus_autocon = 0;
    a.dib.base = 0x2053E100, a.dib.vector = 0x1A0;
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    PSL = 0;
    nexus_req[0] = 1;
    ubus_set_int(a.dib.int_slot);
    EXPECT_EQ(sys_intr_level(), 0x14);
    EXPECT_EQ(sys_intr_vector(0x14), 0x1A0);
    EXPECT_EQ(sys_intr_level(), 0x14);
    EXPECT_EQ(sys_intr_vector(0x14), 0x100);  // node 0 at level 20: (4 x 16 + 0) x 4
    EXPECT_EQ(sys_intr_level(), 0);
}

// A VAX program asks a Unibus device to interrupt and takes the interrupt
// through the vector formed from the adapter's vector offset and the
// device's vector.
TEST_F(UbaTest, ProgramTakesAUnibusInterrupt) {
    FakeDevice& dz = add({"DZ", 8, 1, 32 + 3});
    ubus_autocon = 0;
    dz.dib.base = 0x2053E100;
    dz.dib.vector = 0x1A0;
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/progs/sysint.bin", std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(image.empty());
    std::memcpy(vax_cpu.mem + 0x200, image.data(), image.size());
    PC = 0x200;
    PSL = 0x041F0000;
    EXPECT_EQ(cpu_execute(), STOP_HALT);
    uint32_t w[6];
    std::memcpy(w, vax_cpu.mem + 0x4000, sizeof(w));
    EXPECT_EQ(w[0], 1u);                 // taken once
    EXPECT_EQ(w[2], 0x15u);              // at BR5's IPL
    EXPECT_EQ(w[3] & 0x1F0000u, 0x140000u);  // from IPL 20
    EXPECT_EQ(w[4], w[5]);               // back right after the MTPR that allowed it
    EXPECT_EQ(uba_vo, 0x200);
    EXPECT_EQ(dz.regs[0], 0);
    EXPECT_EQ(ubus_int_req[1], 0);
}

TEST_F(UbaTest, ProcessorAccessToTheWindow) {
    FakeDevice& dz = add({"DZ", 8, 2, 34});
    ASSERT_EQ(ubus_autoconfigure(nullptr, 0), SCPE_OK);
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    dz.regs[0] = 0x1111;
    dz.regs[1] = 0xABCD;
    // words and bytes come back in their longword lane
    EXPECT_EQ(unibus_rd(0x2053E040, 2), 0x1111);
    EXPECT_EQ(static_cast<uint32_t>(unibus_rd(0x2053E042, 2)), 0xABCD0000u);
    EXPECT_EQ(cpu_io_read(0x2053E043, 1), 0xAB);
    // a longword write at an even address is one word write of the longword
    cpu_io_write(0x2053E044, 0x00065432, 4);
    EXPECT_EQ(dz.last_access, BUS_WRITE_WORD);
    EXPECT_EQ(dz.last_data, 0x00065432);
    cpu_io_write(0x2053E041, 0x7F, 1);
    EXPECT_EQ(dz.last_access, BUS_WRITE_BYTE);
    EXPECT_EQ(dz.regs[0], 0x7F11);

    testing::internal::CaptureStdout();
    EXPECT_EQ(unibus_rd(0x2053E040, 4), 0);
    unibus_rd(0x2053E041, 2);
    unibus_wr(0x2053E041, 0, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ">>UBA: invalid read mask, pa = 2053e040, lnt = 4\n"
              ">>UBA: invalid read mask, pa = 2053e041, lnt = 2\n"
              ">>UBA: invalid write mask, pa = 2053e041, lnt = 2\n");
    EXPECT_EQ(uba_csr & UBA_CSR_UB_NXM, 0);

    // nothing there: a read gives 0 and sets BIBER bit 21 with the Unibus
    // error; a write sets only the latter
    EXPECT_EQ(unibus_rd(0x2053E100, 2), 0);
    EXPECT_EQ(uba_biber & UBA_BIBER_UB_RD, UBA_BIBER_UB_RD);
    EXPECT_EQ(uba_csr & UBA_CSR_UB_NXM, UBA_CSR_UB_NXM);
    EXPECT_EQ(uba_fubar, static_cast<int32_t>((0x2053E100u >> 2) & 0xFFFF));
    write_reg(R_CSR, UBA_CSR_UB_NXM);
    write_reg(R_BIBER, UBA_BIBER_UB_RD);
    unibus_wr(0x20500000, 1, 2);  // below the I/O page
    EXPECT_EQ(uba_biber & UBA_BIBER_UB_RD, 0);
    EXPECT_EQ(uba_csr & UBA_CSR_UB_NXM, UBA_CSR_UB_NXM);
    EXPECT_EQ(uba_fubar, static_cast<int32_t>((0x20500000u >> 2) & 0xFFFF));
}

TEST_F(UbaTest, ExamineDepositAndShowVirtual) {
    t_value v = 0;
    EXPECT_EQ(uba_dev.examine(&v, 0x3E000, &uba_unit, 0), SCPE_NXM);  // I/O page entry
    EXPECT_EQ(uba_dev.examine(&v, 0x200, &uba_unit, 0), SCPE_NXM);    // entry 1 invalid
    EXPECT_EQ(uba_dev.examine(&v, 0x40000, &uba_unit, 0), SCPE_ARG);
    EXPECT_EQ(uba_dev.examine(nullptr, 0, &uba_unit, 0), SCPE_ARG);
    EXPECT_EQ(uba_dev.deposit(1, 0x40000, &uba_unit, 0), SCPE_ARG);
    EXPECT_EQ(uba_dev.deposit(1, 0x200, &uba_unit, 0), SCPE_NXM);
    set_map(1, MAP_VALID | 0x11);
    EXPECT_EQ(uba_dev.deposit(0xBEEF, 0x204, &uba_unit, 0), SCPE_OK);
    EXPECT_EQ(vax_cpu.mem[0x2204], 0xEF);
    EXPECT_EQ(vax_cpu.mem[0x2205], 0xBE);
    EXPECT_EQ(uba_dev.examine(&v, 0x204, &uba_unit, 0), SCPE_OK);
    EXPECT_EQ(v, 0xBEEFu);
    set_map(2, MAP_VALID | (vax_cpu.mem_size >> 9));
    EXPECT_EQ(uba_dev.examine(&v, 0x400, &uba_unit, 0), SCPE_NXM);  // beyond memory

    struct Case {
        const char* text;
        const char* out;
    } cases[] = {
        {"204", "Unibus 204 = physical 2204\n"},
        {"1FE", "Unibus 1FE: invalid mapping\n"},
        {"3E000", "Unibus 3E000 = physical 3FFFFE01\n"},
        {"40000", "Invalid argument\n"},
        {"XYZ", "Invalid argument\n"},
        {nullptr, "Invalid argument\n"},
    };
    const MODIFIER* virt = nullptr;
    for (const MODIFIER* m = uba_dev.modifiers; m->mask != 0; m++)
        if (m->show_name != nullptr && std::strcmp(m->show_name, "VIRTUAL") == 0) virt = m;
    ASSERT_NE(virt, nullptr);
    for (auto& c : cases)
        EXPECT_EQ(show_with([&](FILE* f) { EXPECT_EQ(virt->show_action(f, &uba_unit, 0, c.text), SCPE_OK); }), c.out)
            << (c.text ? c.text : "(none)");
}

}  // namespace
