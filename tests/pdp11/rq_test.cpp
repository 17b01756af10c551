// The MSCP disk controllers on the Unibus harness. The test plays the host:
// it steps the port through its initialisation by IP and SA, keeps a
// communications area with a response ring and a command ring in memory,
// posts command packets and collects the responses as the port hands the
// descriptors back. Cases are rows of tables where the behaviour is one
// shape over many inputs.
#include "mscp_host.h"

#include "pdp11_mscp.h"
#include "pdp11_rq.h"
#include "sim_disk.h"
#include "sim_examine.h"
#include "sim_setshow.h"

#include <array>
#include <chrono>
#include <thread>
#include <fstream>
#include <optional>
#include <unistd.h>

using namespace unibus;
using namespace mscp_host;

// RegisterTable reads this context directly, because a register can show another unit than the one
// stored: CQLNT speaks of descriptors while cq_lnt counts bytes.
extern MSCP_PORT rq_ctx[MSCP_MAX_CTRL];

namespace {

// Opcodes in decimal, as word 6 of a command carries them. A response returns the opcode with 0x80
// set, so RD (33, 0x21) comes back as 0xA1; a command refused as unknown comes back as plain 0x80.
enum : int { ABO = 1, GCS = 2, GUS = 3, SCC = 4, AVL = 8, ONL = 9, SUC = 10, DAP = 11, ACC = 16, CCD = 17,
             ERS = 18, FLU = 19, CMP = 32, RD = 33, WR = 34, FMT = 47 };

// A command: word 0 the length, 2-3 the reference, 4 unit, 6 opcode.
Packet command(int opc, int unit = 0, uint32_t ref = 0) {
    // The braces zero the whole packet, so modifiers (word 7), flags (word 9) and the connection
    // and message type (word 1) are zero unless a test sets them.
    Packet p{};
    p[0] = 60;
    put32(p, 2, ref);
    p[4] = static_cast<uint16_t>(unit);
    p[6] = static_cast<uint16_t>(opc);
    return p;
}
// Byte count, buffer address and LBN each take two words, at 8, 10 and 16. A test that wants a
// mapped buffer adds the page table address at word 12 itself.
Packet transfer(int opc, int unit, uint32_t bc, uint32_t ba, uint32_t lbn, uint32_t ref = 0) {
    Packet p = command(opc, unit, ref);
    put32(p, 8, bc);
    put32(p, 10, ba);
    put32(p, 16, lbn);
    return p;
}

// The word a sector's bytes hold in the test disks: LBN and word index.
uint16_t pattern(uint32_t lbn, uint32_t word) { return static_cast<uint16_t>((lbn * 257 + word * 3) & 0xFFFF); }

// The fixture that all tests share. The ring lengths, indices and communications area address that
// init() fills in are not declared here but come from the MscpHost base, which in turn uses port()
// and io_in_flight() of this class; the friend declaration lets it reach them although they are
// protected.
class RqTest : public MscpHost<RqTest> {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        // Several tests switch asynchronous I/O on and off; the value found here goes back in
        // TearDown, so the order of tests does not matter.
        saved_async_ = sim_async_io_enabled;
        install(rq_dev);
        map_direct();
        // The process id keeps the disk files of test processes that run at the same time apart.
        path_ = std::string(::testing::TempDir()) + "rq_" + std::to_string(::getpid()) + "_";
    }
    void TearDown() override {
        UnibusHarness::TearDown();
        sim_switch_word = 0;
        sim_async_io_enabled = saved_async_;
        for (const std::string& f : files_) std::remove(f.c_str());
        // Back to the power-up drives and plugs for the next test.
        for (int i = 0; i < 4; i++) {
            // Drive 3 is an RX50 and the others RD54. Tests rely on this: RegisterTable expects
            // 800 LBNs for drive 3 without setting its type. A type can be set only on a drive
            // with nothing attached; otherwise the command returns SCPE_ALATT.
            set_cmd(0, (std::string("RQ") + std::to_string(i) + (i == 3 ? " RX50" : " RD54")).c_str());
            // A plug number in use on another drive is refused, so the drives first move to 10-13
            // and the next loop gives them 0-3. Going straight to 0-3 would fail if, say, drive 0
            // held plug 1 and drive 1 held plug 0.
            set_cmd(0, (std::string("RQ") + std::to_string(i) + " UNIT=" + std::to_string(i + 10)).c_str());
        }
        for (int i = 0; i < 4; i++) set_cmd(0, (std::string("RQ") + std::to_string(i) + " UNIT=" + std::to_string(i)).c_str());
        set_cmd(0, "RQ UDA50");
        for (int i = 0; i < 4; i++) {
            // Bit 20 is the write lock that CommandStatuses sets directly in the flags, without a
            // SET command.
            rq_dev.units[i].flags &= ~(1u << 20);
            // make_disk() leaves a drive at ZELK and the host I/O error test leaves it at RAW;
            // both go back to AUTO.
            sim_disk_set_format(&rq_dev.units[i], 0, "AUTO", nullptr);
        }
        // Tests stretch XTIME to 50000 and shorten QTIME to 10 to hold a transfer between its
        // phases. RegisterTable checks for 450 and 200 in ITIME and XTIME, so these values must
        // match the power-up ones.
        set_reg("XTIME", 200);
        set_reg("QTIME", 100);
        set_reg("ITIME", 450);
        set_reg("I4TIME", 10);
        rq_dev.reset(&rq_dev);
    }

    // The table ends at the entry whose name is null. A name that is not found marks the test as
    // failed, so this cannot be used to ask whether a register exists; RegisterTable walks the
    // table itself for that.
    static REGISTER* reg(const char* name, DEVICE& dev = rq_dev) {
        for (REGISTER* r = dev.registers; r->name != nullptr; r++)
            if (std::strcmp(r->name, name) == 0) return r;
        ADD_FAILURE() << "no register " << name;
        return nullptr;
    }
    // The index picks an element of an array register, such as PLUG or CAPAC by drive number.
    static t_value get_reg(const char* name, uint32_t index = 0) { return sim_reg_get(reg(name), index); }
    static void set_reg(const char* name, t_value v) { sim_reg_put(reg(name), 0, v); }

    // The whole initialisation: step 1 (rings and vector), COMM, GO.
    void init(uint16_t s1 = S1_DEFAULT, uint32_t comm = COMM, uint16_t go = 1) {
        // Writing IP resets the port from any state, including the dead state after a fatal error.
        // Tests therefore call init() again to recover.
        wr(ip(), 0);
        step(s1);
        // Step 1 is answered with the high byte of the value written, step 2 with the low byte.
        // For 0x9BB5 that gives 0x109B and then 0x20B5.
        ASSERT_EQ(rd(sa()), 0x1000 | (s1 >> 8));
        // Bit 0 is not part of the address: it asks for purge interrupts, which moves the start of
        // the cleared area. It is kept clear here.
        step(static_cast<uint16_t>(comm & 0xFFFE));
        ASSERT_EQ(rd(sa()), 0x2000 | (s1 & 0xFF));
        // Bit 15 of this word would ask for the purge and poll test, and SA would then read 0 in
        // place of the step 4 value.
        step(static_cast<uint16_t>((comm >> 16) & 0x7FFF));
        // The mask drops the model's four bits, so 0x4063 passes as 0x4003. This holds for models
        // below 16; model 19 shifted left by 4 also sets bit 8 and would not match.
        ASSERT_EQ(rd(sa()) & 0xFF0F, 0x4003);
        step(go);
        ASSERT_EQ(rd(sa()), 0);
        // Outside a run the one-second timer would come due every
        // instruction; the tests give it its seconds (seconds()).
        ASSERT_TRUE(sim_is_active(&rq_dev.units[4]));
        sim_cancel(&rq_dev.units[4]);
        // Both lengths are powers of two taken from the step 1 word: bits 8-10 for responses, bits
        // 11-13 for commands. 0x9BB5 has 3 in both fields, so each ring has 8 descriptors.
        rsp_len_ = 1 << ((s1 >> 8) & 7);
        cmd_len_ = 1 << ((s1 >> 11) & 7);
        comm_ = comm;
        // The port starts again at descriptor 0 after initialisation, and the host's indices have
        // to go back with it or the two sides would look at different slots.
        cmd_idx_ = rsp_idx_ = 0;
        // Without an offered slot the port has nowhere to put a response and would hold it on its
        // own queue.
        for (int i = 0; i < rsp_len_; i++) offer(i);
        // Each step with interrupts enabled leaves a request behind. Draining them here means that
        // a request seen later in a test comes from the rings.
        while (acknowledge(rq_dev) != 0) {
        }
    }

    static DEVICE& port() { return rq_dev; }
    // A drive has a queued transfer with its I/O thread.
    static bool io_in_flight() {
        for (int i = 0; i < 4; i++) {
            DISK_CONTEXT* ctx = sim_disk_context(&rq_dev.units[i]);
            // A unit without a disk context counts as idle.
            if (ctx != nullptr && ctx->worker.pending_op() != 0) return true;
        }
        return false;
    }
    friend class MscpHost<RqTest>;

    // A disk of the unit's type: a host file of its full size holding the
    // test pattern, attached.
    std::string make_disk(int unit, const char* type, bool attach = true) {
        UNIT& u = rq_dev.units[unit];
        // The type is set first because it decides the capacity, from which the size of the file
        // follows.
        EXPECT_EQ(set_cmd(0, (std::string("RQ") + std::to_string(unit) + " " + type).c_str()), SCPE_OK);
        std::string f = path_ + std::to_string(unit) + ".dsk";
        files_.push_back(f);
        // Capacity counts sectors of 256 words: an RX50 with 800 LBNs makes 204,800 words, or
        // 409,600 bytes.
        std::vector<uint16_t> data(static_cast<size_t>(u.capacity) * 256);
        // Since 257 is odd, the first words of two sectors differ as long as their LBNs are less
        // than 65,536 apart. A read from the wrong LBN therefore shows in its first word: LBN 100
        // starts with 25700, LBN 200 with 51400.
        for (uint32_t lbn = 0; lbn < u.capacity; lbn++)
            for (uint32_t w = 0; w < 256; w++) data[lbn * 256 + w] = pattern(lbn, w);
        std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                 static_cast<std::streamsize>(data.size() * 2));
        if (attach) {
            // The format is chosen before the attach. ShowDisplays depends on it when it expects
            // "ZELK format".
            sim_disk_set_format(&u, 0, "ZELK", nullptr);
            EXPECT_EQ(rq_dev.attach(&u, f.c_str()), SCPE_OK);
        }
        return f;
    }
    // Reads the host file without going through the simulator, at 512 bytes per LBN. Tests detach
    // the drive first, so that what was written has reached the file. A count over 256 words runs
    // on into the following sectors, and words past the end of the file stay 0.
    static std::vector<uint16_t> disk_words(const std::string& f, uint32_t lbn, uint32_t words) {
        std::vector<uint16_t> out(words);
        std::ifstream in(f, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(lbn) * 512);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(words * 2));
        return out;
    }

    // Transfers to a drive that is attached but not online end with status 4, so tests call this
    // after every init() and every new attach.
    void online(int unit) {
        Packet r = exchange(command(ONL, unit));
        ASSERT_EQ(r[7], 0) << "ONLINE of unit " << unit;
    }

    // n seconds of the port's timer: its service, as the clock would call it.
    static void seconds(int n) {
        // The service routine is called directly, so no simulated time passes and the queue and
        // transfer units do not run in between.
        for (int i = 0; i < n; i++) rq_dev.units[4].service(&rq_dev.units[4]);
    }

    std::string path_;
    std::vector<std::string> files_;
};

// ---------------------------------------------------------------------------
// Port initialisation

TEST_F(RqTest, InitialisationStepsSaValuesAndVector) {
    wr(ip(), 0);
    EXPECT_EQ(rd(sa()), 0x0940);
    // In hexadecimal this is 0x3F468, with SA two bytes above it.
    EXPECT_EQ(reg_ua(rq_dev, 0), 0772150u) << "RQ's autoconfigured address";
    step(S1_DEFAULT);
    EXPECT_EQ(rd(sa()), 0x109B);
    // The low seven bits of the step 1 word are the vector divided by 4: 0x9BB5 gives 0x35, and
    // 0x35 * 4 is 0xD4. Bit 7 is IE.
    EXPECT_EQ(bus(rq_dev).vector, 0xD4);
    EXPECT_TRUE(requesting(rq_dev)) << "step 1 with IE interrupts";
    EXPECT_EQ(acknowledge(rq_dev), 0xD4);
    EXPECT_FALSE(requesting(rq_dev));
    step(COMM & 0xFFFF);
    EXPECT_EQ(rd(sa()), 0x20B5);
    EXPECT_EQ(acknowledge(rq_dev), 0xD4);
    step(0);
    // The model sits from bit 4 up and the low bits are 3: 6 << 4 is 0x60, which makes 0x4063.
    EXPECT_EQ(rd(sa()), 0x4063) << "UDA50 port model 6";
    EXPECT_EQ(acknowledge(rq_dev), 0xD4);
    step(1);
    EXPECT_EQ(rd(sa()), 0);
    // CSTA is 0 after a reset, 7 once the port is up and 8 after a fatal error.
    EXPECT_EQ(get_reg("CSTA"), 7u);
    EXPECT_EQ(get_reg("RQLNT"), 8u) << "shown in descriptors";
    // The command ring follows the response ring, whose 8 descriptors of 4 bytes take 32 bytes.
    EXPECT_EQ(get_reg("CQBA"), COMM + 32);
    EXPECT_TRUE(sim_is_active(&rq_dev.units[4])) << "the timer runs once up";
    // This test steps the port by hand, so it has to stop the timer itself, as init() does.
    sim_cancel(&rq_dev.units[4]);
    wr(ip(), 0);
    EXPECT_EQ(rd(sa()), 0x0940) << "an IP write resets";
    EXPECT_EQ(get_reg("CSTA"), 0u);
}

TEST_F(RqTest, StepFourSaOfEachControllerType) {
    struct Row {
        const char* type;
        int model;
    };
    // Models of 16 and above spill over into bit 8, for example RQDX3: 19 << 4 is 0x130, and SA
    // reads 0x4133. For that reason the loop writes the steps itself and does not call init(),
    // whose mask expects a smaller model.
    const Row rows[] = {{"KLESI", 1}, {"RUX50", 2}, {"UDA50", 6}, {"RQDX3", 19},
                        {"KDA50", 13}, {"KRQ50", 16}, {"KRU50", 26}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        ASSERT_EQ(set_cmd(0, (std::string("RQ ") + r.type).c_str()), SCPE_OK);
        wr(ip(), 0);
        step(S1_DEFAULT);
        step(COMM & 0xFFFF);
        step(0);
        EXPECT_EQ(rd(sa()), 0x4000 | (r.model << 4) | 3);
        EXPECT_EQ(show("RQ TYPE"), std::string(r.type) + "\n");
        EXPECT_EQ(std::string(rq_dev.description(&rq_dev)), std::string(r.type) + " MSCP disk controller");
    }
}

TEST_F(RqTest, WrapModeEchoesSaUntilIpWrite) {
    wr(ip(), 0);
    // Bit 15 marks a valid step 1 word and bit 14 asks for wrap mode.
    step(0xC000);
    EXPECT_EQ(rd(sa()), 0xC000);
    // The values include 0 and words with bit 15 clear, to show that the echo no longer depends on
    // the step bit.
    for (uint16_t v : {0x1234, 0x0000, 0xFFFF, 0x8001}) {
        step(v);
        EXPECT_EQ(rd(sa()), v);
    }
    wr(ip(), 0);
    EXPECT_EQ(rd(sa()), 0x0940);
}

TEST_F(RqTest, StepOneWithoutStepBitIsIgnored) {
    wr(ip(), 0);
    // This is S1_DEFAULT with bit 15 cleared. The port stays in its first state and SA keeps the
    // reset value.
    step(0x1BB5);
    EXPECT_EQ(rd(sa()), 0x0940);
    EXPECT_EQ(get_reg("CSTA"), 0u);
}

TEST_F(RqTest, PurgePollTest) {
    wr(ip(), 0);
    step(S1_DEFAULT);
    step(COMM & 0xFFFF);
    // Bit 15 of the step 3 word asks for the test. The port shows 0 in SA and expects two actions
    // from the host, in this order: a write of 0 to SA, then a read of IP.
    step(0x8000);
    EXPECT_EQ(rd(sa()), 0);
    step(0);
    EXPECT_EQ(rd(sa()), 0) << "step 4 waits for the IP read";
    // The read is done for its effect on the port; its value is of no interest.
    rd(ip());
    EXPECT_EQ(rd(sa()), 0x4063);

    wr(ip(), 0);
    step(S1_DEFAULT);
    step(COMM & 0xFFFF);
    step(0x8000);
    // A value other than 0 at this point is a failed test. SA then shows bit 15 and the error
    // number: 21 is 0x15, hence 0x8015.
    step(0x0042);
    EXPECT_EQ(rd(sa()), 0x8015) << "port fatal error 21";
    EXPECT_EQ(get_reg("CSTA"), 8u);
    step(0x8000);
    EXPECT_EQ(rd(sa()), 0x8015) << "dead until IP is written";
}

TEST_F(RqTest, StepFourAreaInAHoleIsFatal) {
    // Entering step 4 clears the communications area, so the bad map entry is met right after the
    // step 3 write, before any GO. The port dies with error 7.
    map_invalid(map_entry_of(COMM));
    wr(ip(), 0);
    step(S1_DEFAULT);
    step(COMM & 0xFFFF);
    step(0);
    EXPECT_EQ(rd(sa()), 0x8007);
}

TEST_F(RqTest, StepFourClearsTheAreaFromThePurgeWordWithPrgi) {
    for (bool prgi : {false, true}) {
        SCOPED_TRACE(prgi ? "PRGI" : "no PRGI");
        // The fill covers the 64 bytes of both rings and 8 bytes on either side, so that a clear
        // that starts too early or runs too far is seen.
        for (uint32_t a = COMM - 8; a < COMM + 64 + 8; a += 2) mem_put_word(a, 0xFFFF);
        wr(ip(), 0);
        step(S1_DEFAULT);
        // Bit 0 is PRGI. With it the clear starts at COMM - 8, without it at COMM - 4; in both
        // cases it ends before COMM + 64, which is 8 + 8 descriptors of 4 bytes.
        step(static_cast<uint16_t>(COMM | (prgi ? 1 : 0)));
        step(0);
        EXPECT_EQ(mem_word(COMM - 8), prgi ? 0 : 0xFFFF);
        EXPECT_EQ(mem_word(COMM - 6), prgi ? 0 : 0xFFFF);
        EXPECT_EQ(mem_word(COMM - 4), 0);
        EXPECT_EQ(mem_word(COMM + 62), 0) << "to the end of the command ring";
        EXPECT_EQ(mem_word(COMM + 64), 0xFFFF);
    }
}

// Two controllers share one request bit and one acknowledge: RQ first.
TEST_F(RqTest, ControllersShareOneRequestAndAcknowledge) {
    install(rqb_dev);
    uint32_t ip_b = reg_ua(rqb_dev, 0);
    EXPECT_NE(ip_b, ip());
    EXPECT_EQ(bus(rqb_dev).int_slot, bus(rq_dev).int_slot);
    wr(ip_b, 0);
    // The vector comes from the low seven bits: 0x30 * 4 is 0xC0. The high byte equals that of
    // S1_DEFAULT, which is why both controllers answer step 1 with 0x109B.
    wr(ip_b + 2, 0x9BB0);  // vector 0xC0
    wr(ip(), 0);
    step(S1_DEFAULT);       // vector 0xD4
    // RQB works off its step on its own queue unit, so the simulator has to run until that unit is
    // idle before SA can be checked.
    run_until([] { return !sim_is_active(&rqb_dev.units[5]); }, 10);
    EXPECT_EQ(rd(ip_b + 2), 0x109B);
    EXPECT_TRUE(requesting(rq_dev));
    // RQB was written first, yet RQ's vector comes first: the order is that of the controllers,
    // not of the requests. The second acknowledge through rq_dev returns RQB's vector because the
    // two share one slot, and 0 means that nobody is asking any more.
    EXPECT_EQ(acknowledge(rq_dev), 0xD4);
    EXPECT_TRUE(requesting(rq_dev)) << "RQB still asks";
    EXPECT_EQ(acknowledge(rq_dev), 0xC0);
    EXPECT_FALSE(requesting(rq_dev));
    EXPECT_EQ(acknowledge(rq_dev), 0);
}

// ---------------------------------------------------------------------------
// Rings, packets and credits

TEST_F(RqTest, PollingFetchesUntilADescriptorIsNotOwned) {
    init();
    EXPECT_EQ(exchange(command(DAP, 0, 77))[6], DAP | 0x80);
    run_until([] { return get_reg("PIP") == 0; }, 10);
    // PIP is the port's own note that it is polling. It clears when the port looks at descriptor 1
    // and finds OWN clear, while CQIDX has already moved on from 0 to 1.
    EXPECT_EQ(get_reg("PIP"), 0u) << "the next descriptor is the host's: polling stops";
    EXPECT_EQ(get_reg("CQIDX"), 1u);
    EXPECT_EQ(mem32(cmd_desc_addr(0)) & (OWN | FLAG), FLAG) << "handed back with OWN clear, FLAG set";
}

TEST_F(RqTest, ConnectionsAndMessageTypes) {
    struct Row {
        const char* name;
        uint16_t w1;
        int fatal;  // SA low bits, or 0: answered
    };
    // The high byte of word 1 is the connection and bits 4-7 are the message type. An unknown
    // connection 2 is answered as an invalid command, while connection 1 and a datagram kill the
    // port with 0x800E and 0x8014.
    const Row rows[] = {{"connection 2", 0x0200, 0}, {"connection 1", 0x0100, 0x0E}, {"datagram", 0x0010, 0x14}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Initialises for every row, since the row before may have left the port dead.
        init();
        Packet c = command(GUS, 0, 5);
        c[1] = r.w1;
        post(c);
        if (r.fatal == 0) {
            std::optional<Packet> p = response();
            ASSERT_TRUE(p);
            EXPECT_EQ((*p)[6], 0x80);
            EXPECT_EQ((*p)[7], 0x0801);
            EXPECT_EQ((*p)[0], 12);
            EXPECT_EQ(get32(*p, 2), 5u);
        } else {
            run_until([&] { return rd(sa()) != 0; }, 100);
            EXPECT_EQ(rd(sa()), 0x8000 | r.fatal);
            EXPECT_EQ(get_reg("PERR"), static_cast<t_value>(r.fatal));
        }
    }
}

TEST_F(RqTest, CreditsFifteenThenTwoThenOne) {
    init();
    // Credits are the low four bits of word 1. Each response gives back the one for the command it
    // answers, and the first ones also hand out the 15 that CRED starts with: 15 + 2 + 1 is 18,
    // three answered commands plus 15.
    const int expected[] = {15, 2, 1, 1};
    for (int e : expected) EXPECT_EQ(exchange(command(GUS, 0))[1] & 0xF, e);
}

TEST_F(RqTest, ResponsesWaitForSlotsInOrder) {
    init();
    // Zeroing the descriptors takes back the slots that init() offered, so the responses pile up
    // inside the port.
    for (int i = 0; i < rsp_len_; i++) put_mem32(rsp_desc_addr(i), 0);  // no slot offered
    for (uint32_t ref = 1; ref <= 3; ref++) post(command(GUS, 0, ref));
    // The condition is never true, so the port runs to the limit and has time to handle all three
    // commands.
    run_until([] { return false; }, 200);
    EXPECT_EQ(show("RQ RESPQ").substr(0, 16), "Response packet ");
    for (uint32_t ref = 1; ref <= 3; ref++) {
        offer(rsp_idx_);
        std::optional<Packet> p = response();
        ASSERT_TRUE(p);
        EXPECT_EQ(get32(*p, 2), ref);
        // Withdraws the slot just read, which is the one before rsp_idx_, so that each round has
        // exactly one slot on offer. Adding rsp_len_ before the modulo keeps the index from going
        // negative when rsp_idx_ has wrapped to 0.
        put_mem32(rsp_desc_addr((rsp_idx_ + rsp_len_ - 1) % rsp_len_), 0);
    }
    EXPECT_EQ(show("RQ RESPQ"), "Response queue is empty\n");
}

TEST_F(RqTest, RingInterruptOnlyFromFullToNotFull) {
    init();
    // All 8 response slots offered: taking one leaves the ring not full
    // from full, so the port writes the indicator and interrupts.
    mem_put_word(COMM - 2, 0);
    exchange(command(GUS, 0));
    EXPECT_EQ(mem_word(COMM - 2), 1);
    EXPECT_TRUE(requesting(rq_dev));
    // Clears the pending request and leaves the next part with none.
    while (acknowledge(rq_dev) != 0) {
    }
    // With one slot taken and not offered again, the next response is not
    // a change from full.
    mem_put_word(COMM - 2, 0);
    // Slot 0 is withdrawn, leaving 7 of 8 on offer. The second response goes to slot 1, and as the
    // ring was not full before it, the indicator word stays 0.
    put_mem32(rsp_desc_addr(0), 0);
    post(command(GUS, 0));
    ASSERT_TRUE(response());
    EXPECT_EQ(mem_word(COMM - 2), 0);
}

TEST_F(RqTest, HostAccessTimer) {
    init();
    exchange(command(GUS, 0));
    EXPECT_EQ(get_reg("HAT"), 60u);
    // The count starts at 60 and goes down by one per second: 59 calls leave 1, and the 60th ends
    // in fatal error 9.
    seconds(59);
    EXPECT_EQ(rd(sa()), 0);
    seconds(1);
    EXPECT_EQ(rd(sa()), 0x8009);

    init();
    Packet scc = command(SCC, 0);
    scc[10] = 0;  // no host timeout
    EXPECT_EQ(exchange(scc)[7], 0);
    EXPECT_EQ(get_reg("HTMO"), 0u);
    // 80 seconds would be past the default limit of 60, so a timer that still ran would show in
    // SA.
    seconds(80);
    EXPECT_EQ(rd(sa()), 0) << "HTMO 0 disables the timer";
}

TEST_F(RqTest, ThirtySecondPacketIsFatal) {
    init(0x8000 | (5 << 11) | (0 << 8) | 0x80 | 0x35);  // 32 commands, one response slot
    // With the only response slot withdrawn, each finished command keeps its packet, waiting as a
    // queued response.
    put_mem32(rsp_desc_addr(0), 0);
    // 31 commands use up the free queue, which starts at packet 1. The ring of 32 descriptors
    // still has room for one more command, so the 32nd reaches the port, finds no packet and is
    // fatal.
    for (int i = 0; i < 31; i++) post(command(GUS, 0, static_cast<uint32_t>(i)));
    run_until([] { return false; }, 2000);
    EXPECT_EQ(rd(sa()), 0);
    EXPECT_EQ(get_reg("PBSY"), 31u);
    EXPECT_EQ(show("RQ FREEQ"), "Free queue is empty\n");
    post(command(GUS, 0, 31));
    run_until([&] { return rd(sa()) != 0; }, 2000);
    EXPECT_EQ(rd(sa()), 0x81DE);
}

TEST_F(RqTest, RingsAndPacketsInHoles) {
    struct Row {
        const char* name;
        int fatal;
    };
    const Row rows[] = {{"command ring", 6}, {"command packet", 1}, {"response packet", 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row breaks a map entry, so the map is rebuilt before the next one.
        uba_device_reset(&uba_dev);
        map_direct();
        // Rings of 128 responses (512 bytes) so that the command ring has
        // a page of its own.
        init(0x8000 | (3 << 11) | (7 << 8) | 0x80 | 0x35, 0x0E00);
        if (std::strcmp(r.name, "command ring") == 0) {
            // The response ring starts at 0x0E00 and takes 128 * 4 = 512 bytes, so the command
            // ring starts at 0x1000. Breaking that one entry leaves the response ring usable and
            // the error can come only from the command ring.
            map_invalid(map_entry_of(0x1000));
            post(command(GUS, 0));
        } else if (std::strcmp(r.name, "command packet") == 0) {
            map_invalid(map_entry_of(0x30000));
            post(command(GUS, 0), 0x30000);
        } else {
            // Descriptors point 4 bytes into a packet, past its two header words. Slot 0 is
            // redirected to a packet at 0x30000 and that page is then broken, so the command is
            // fetched normally and the failure comes when the response is written.
            put_mem32(rsp_desc_addr(0), OWN | 0x30004);
            map_invalid(map_entry_of(0x30000));
            post(command(GUS, 0));
        }
        run_until([&] { return rd(sa()) != 0; }, 100);
        EXPECT_EQ(rd(sa()), 0x8000 | r.fatal);
    }
}

TEST_F(RqTest, LastFailDatagramAtGoAfterAFatalError) {
    init();
    Packet c = command(GUS, 0);
    c[1] = 0x0100;
    post(c);
    run_until([&] { return rd(sa()) != 0; }, 100);
    ASSERT_EQ(rd(sa()), 0x800E);
    // The second initialisation succeeds although the port was dead. Bit 1 of the GO word then
    // asks for a report on the earlier error, which arrives without any command having been
    // posted.
    init(S1_DEFAULT, COMM, 3);  // GO with the last-fail bit
    std::optional<Packet> p = response();
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)[0], 24);
    EXPECT_EQ((*p)[1], 0xFF10) << "datagram on connection 0xFF, no credits";
    EXPECT_EQ((*p)[6], 0x0100);
    EXPECT_EQ((*p)[7], 0x000A);
    EXPECT_EQ((*p)[11], 0x0106);
    // The error code of the failure that killed the port before, 0x800E without its top bit. PERR
    // reads 0 once the report has been delivered.
    EXPECT_EQ((*p)[13], 0x0E);
    EXPECT_EQ(get_reg("PERR"), 0u);
}

// ---------------------------------------------------------------------------
// Commands

TEST_F(RqTest, CommandStatuses) {
    make_disk(0, "RD51");   // 21,600 LBNs, RCT 36
    make_disk(1, "RD51");
    make_disk(3, "RX33");
    init();
    online(0);
    online(3);
    // The lock is set before the drive goes online, and reads from it still succeed.
    rq_dev.units[1].flags |= 1u << 20;  // SET LOCKED
    online(1);
    const uint32_t cap = 21600;
    struct Row {
        const char* name;
        Packet cmd;
        int status;
        int length;
    };
    auto fmt = [](int unit, uint16_t w17) {
        Packet p = command(FMT, unit);
        p[17] = w17;
        return p;
    };
    auto scc_version = [] {
        Packet p = command(SCC);
        p[8] = 1;
        return p;
    };
    // The rows run in order and share state. The first FORMAT of the online RX33 is refused with
    // 0x0404 but leaves the drive available, so the same command succeeds in the next row;
    // swapping or repeating rows changes the results.
    const Row rows[] = {
        {"ONLINE, no drive", command(ONL, 9), 0x0003, 44},
        {"ONLINE, not attached", command(ONL, 2), 0x0023, 44},
        {"ONLINE, already online", command(ONL, 0), 0x0100, 44},
        {"GUS, not attached", command(GUS, 2), 0x0023, 48},
        {"READ, not attached", transfer(RD, 2, 512, DATA, 0), 0x0023, 32},
        {"READ, no drive", transfer(RD, 9, 512, DATA, 0), 0x0003, 32},
        {"READ, odd address", transfer(RD, 0, 512, DATA + 1, 0), 0x0029, 32},
        {"ACCESS, odd address", transfer(ACC, 0, 512, DATA + 1, 0), 0x0000, 32},
        {"READ, odd count", transfer(RD, 0, 511, DATA, 0), 0x0049, 32},
        {"READ, count 2^28", transfer(RD, 0, 1u << 28, DATA, 0), 0x0C01, 32},
        {"READ, RCT block", transfer(RD, 0, 512, DATA, cap), 0x0000, 32},
        {"READ, two RCT blocks", transfer(RD, 0, 1024, DATA, cap), 0x0C01, 32},
        {"READ, across the end", transfer(RD, 0, 1024, DATA, cap - 1), 0x0C01, 32},
        {"READ, past the RCT", transfer(RD, 0, 512, DATA, cap + 36), 0x1C01, 32},
        {"WRITE, RCT block", transfer(WR, 0, 512, DATA, cap), 0x1C01, 32},
        {"WRITE, locked drive", transfer(WR, 1, 512, DATA, 0), 0x2006, 32},
        {"READ, locked drive", transfer(RD, 1, 512, DATA, 0), 0x0000, 32},
        {"unknown opcode", command(0x3F, 0), 0x0801, 12},
        {"SCC version", scc_version(), 0x0C01, 32},
        {"FORMAT, not RX33", fmt(0, 0x8000), 0x0801, 12},
        {"FORMAT, format word", fmt(3, 0), 0x1C01, 12},
        {"FORMAT, online RX33", fmt(3, 0x8000), 0x0404, 12},
        {"FORMAT, available RX33", fmt(3, 0x8000), 0x0000, 12},
        {"AVAILABLE, no drive", command(AVL, 9), 0x0003, 12},
        {"CCD", command(CCD, 0), 0x0000, 12},
        {"FLU", command(FLU, 0), 0x0000, 12},
    };
    // For a bad field in a transfer, the low byte is 1 and the high byte is the field's byte
    // offset counted from word 2. 0x0801 points at the opcode (8 / 2 + 2 = word 6), 0x0C01 at the
    // byte count (word 8) and 0x1C01 at the LBN (word 16).
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Packet p = exchange(r.cmd);
        EXPECT_EQ(p[7], r.status);
        EXPECT_EQ(p[0], r.length);
        int opc = r.cmd[6];
        // A command refused as invalid before it is carried out returns 0x80 without its opcode.
        // That holds for opcode 0x3F and for SCC with a version other than 0.
        bool known = opc != 0x3F && !(opc == SCC && r.status != 0);
        EXPECT_EQ(p[6] & 0xFF, known ? (opc | 0x80) : 0x80);
        // Length 32 together with an opcode from ACC up picks out the transfers. SCC also answers
        // with 32 but has no byte count in word 8.
        if (r.length == 32 && opc >= ACC && r.status != 0) {
            EXPECT_EQ(get32(p, 8), 0u) << "no bytes done";
        }
    }
}

TEST_F(RqTest, NotOnlineAndSoftwareWriteProtect) {
    make_disk(0, "RD51");
    init();
    EXPECT_EQ(exchange(command(GUS, 0))[7], 0x0004) << "attached, not online";
    EXPECT_EQ(exchange(transfer(RD, 0, 512, DATA, 0))[7], 0x0004);
    Packet onl = command(ONL, 0);
    // The modifier in word 7 allows the flag in word 9 to take effect.
    onl[7] = 0x0004;   // set write protect
    onl[9] = 0x1000;
    Packet r = exchange(onl);
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(r[9] & 0x1000, 0x1000);
    EXPECT_EQ(get32(r, 20), 21600u) << "capacity";
    EXPECT_EQ(r[22], 668);
    // Write protect set by the host gives 0x1006. A drive locked by the operator gives 0x2006, as
    // CommandStatuses shows: the same code 6 with another subcode.
    EXPECT_EQ(exchange(transfer(WR, 0, 512, DATA, 0))[7], 0x1006);
    EXPECT_EQ(exchange(transfer(ERS, 0, 512, DATA, 0))[7], 0x1006);
    EXPECT_EQ(exchange(command(AVL, 0))[7], 0);
    EXPECT_EQ(get_reg("UFLG"), 0u) << "AVAILABLE clears the host's unit flags";
    EXPECT_EQ(exchange(transfer(RD, 0, 512, DATA, 0))[7], 0x0004);
}

TEST_F(RqTest, SetUnitCharacteristicsNeedsOnlyAttached) {
    make_disk(0, "RD51");
    init();
    Packet suc = command(SUC, 0);
    suc[7] = 0x0004;
    suc[9] = 0x1000;
    Packet r = exchange(suc);
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(r[0], 44);
    EXPECT_EQ(r[9] & 0x1000, 0x1000);
    // SUC takes the flags of a drive that is merely attached and does not bring it online.
    EXPECT_EQ(exchange(command(GUS, 0))[7], 0x0004) << "still not online";
    EXPECT_EQ(exchange(command(SUC, 2))[7], 0x0023);
}

TEST_F(RqTest, AvailableWithSpinDownUnloadsRemovableMedia) {
    make_disk(3, "RX50");
    make_disk(0, "RD51");
    init();
    online(3);
    online(0);
    Packet avl = command(AVL, 3);
    avl[7] = 1;  // spin down
    EXPECT_EQ(exchange(avl)[7], 0);
    EXPECT_FALSE(rq_dev.units[3].flags & UNIT_ATTACHED) << "removable: unloaded";
    // The same packet, still with the spin-down modifier, now goes to unit 0.
    avl[4] = 0;
    EXPECT_EQ(exchange(avl)[7], 0);
    EXPECT_TRUE(rq_dev.units[0].flags & UNIT_ATTACHED) << "fixed: stays";
}

TEST_F(RqTest, ControllerCharacteristics) {
    init();
    Packet scc = command(SCC);
    scc[9] = 0x0090;
    scc[10] = 30;
    Packet r = exchange(scc);
    // The two flags that were asked for come back with 0x8000 added by the port.
    EXPECT_EQ(r[9], 0x8090);
    EXPECT_EQ(r[10], 0x0078);
    EXPECT_EQ(r[11], 0x0103);
    EXPECT_EQ(r[15], 0x0106);
    EXPECT_EQ(r[0], 32);
    EXPECT_EQ(get_reg("HTMO"), 32u) << "host timeout plus 2";
}

TEST_F(RqTest, GetUnitStatusNextUnitWrapsToUnitZero) {
    make_disk(0, "RD51");
    init();
    // Unit 40 is above all plugs. With the next-unit modifier the search starts over and finds
    // unit 0; without it the same number is simply not there.
    Packet gus = command(GUS, 40);
    gus[7] = 1;  // next unit
    Packet r = exchange(gus);
    EXPECT_EQ(r[4], 0);
    EXPECT_EQ(r[8], 0);
    EXPECT_EQ(r[7], 0x0004);
    EXPECT_EQ(r[20], 18) << "sectors per track";
    EXPECT_EQ(r[24], 36) << "RCT size";
    EXPECT_EQ(r[25], 0x0101);
    gus[7] = 0;
    EXPECT_EQ(exchange(gus)[7], 0x0003) << "without next-unit: no drive";
}

// The published MSCP media identifier: two device letters, up to three
// media letters (5 bits each, A = 1) and a 7-bit number.
uint32_t media_id(const char* dev, const std::string& name) {
    size_t digits = name.find_first_of("0123456789");
    std::string letters = name.substr(0, digits);
    uint32_t number = static_cast<uint32_t>(std::stoi(name.substr(digits)));
    auto code = [](char c) { return static_cast<uint32_t>(c - 'A' + 1); };
    uint32_t id = (code(dev[0]) << 27) | (code(dev[1]) << 22);
    // Each letter takes 5 bits, the first at bit 17, the next at 12 and a third at 7, just above
    // the number. RX50 on DU is 4 << 27, 21 << 22, 18 << 17, 24 << 12 and 50, together 0x25658032.
    for (size_t i = 0; i < letters.size(); i++) id |= code(letters[i]) << (17 - 5 * i);
    return id | (number & 0x7F);
}

TEST_F(RqTest, MediaIdsAndModelsOfAllDriveTypes) {
    struct Row {
        const char* set;      // SET name
        const char* media;    // media name
        const char* dev;      // device letters
        int model;
    };
    // RAUSER identifies itself to the host as an RA82, though SHOW calls it RA8U.
    const Row rows[] = {
        {"RX50", "RX50", "DU", 7},   {"RX33", "RX33", "DU", 10},  {"RD51", "RD51", "DU", 6},
        {"RD31", "RD31", "DU", 12},  {"RD52", "RD52", "DU", 8},   {"RD53", "RD53", "DU", 9},
        {"RD54", "RD54", "DU", 13},  {"RA82", "RA82", "DU", 11},  {"RRD40", "RRD40", "DU", 26},
        {"RA72", "RA72", "DU", 37},  {"RA90", "RA90", "DU", 19},  {"RA92", "RA92", "DU", 29},
        {"RAUSER", "RA82", "DU", 11}, {"RA60", "RA60", "DJ", 4},  {"RA81", "RA81", "DU", 5},
        {"RA71", "RA71", "DU", 40},  {"RD32", "RD32", "DU", 15},  {"RC25", "RC25", "DA", 3},
        {"RCF25", "RCF25", "DA", 3}, {"RA80", "RA80", "DU", 1},   {"RA70", "RA70", "DU", 0},
        {"RA73", "RA73", "DU", 0},
    };
    init();
    // One init() serves all rows: the type can change while the port is up, and GUS reports the
    // new one without the drive being attached.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.set);
        ASSERT_EQ(set_cmd(0, (std::string("RQ0 ") + r.set).c_str()), SCPE_OK);
        Packet p = exchange(command(GUS, 0));
        EXPECT_EQ(get32(p, 16), media_id(r.dev, r.media));
        EXPECT_EQ(p[15], 0x0200 | r.model);
        EXPECT_EQ(show("RQ0 TYPE"), std::string(std::strcmp(r.set, "RAUSER") == 0 ? "RA8U" : r.set) + "\n");
    }
}

// ---------------------------------------------------------------------------
// Transfers

TEST_F(RqTest, MultiPassReadOfTwoHundredThousandBytes) {
    make_disk(0, "RX50");  // 800 LBNs: 409,600 bytes
    init();
    online(0);
    // A pass moves at most 65,536 bytes, so this takes three full passes (196,608 bytes) and one
    // of 3,392.
    Packet r = exchange(transfer(RD, 0, 200000, DATA, 10, 0x55));
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(r[6], RD | 0x80);
    EXPECT_EQ(get32(r, 8), 200000u) << "bytes done";
    EXPECT_EQ(get32(r, 2), 0x55u);
    for (int w = 18; w <= 25; w++) {
        EXPECT_EQ(r[w], 0) << "working words cleared, word " << w;
    }
    // The offsets lie on either side of the pass limits. The last, 199998, is 390 sectors and 318
    // bytes in, so it must hold word 159 of LBN 400.
    for (uint32_t off : {0u, 65534u, 65536u, 131072u, 196608u, 199998u}) {
        uint32_t lbn = 10 + off / 512;
        EXPECT_EQ(mem_word(DATA + off), pattern(lbn, (off % 512) / 2)) << "offset " << off;
    }
    EXPECT_EQ(mem_word(DATA + 200000), 0) << "nothing past the count";
}

TEST_F(RqTest, ReadOfZeroBytesEndsAtOnce) {
    make_disk(0, "RX50");
    init();
    online(0);
    Packet r = exchange(transfer(RD, 0, 0, DATA, 0));
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(get32(r, 8), 0u);
}

TEST_F(RqTest, WriteReadCompareAndErase) {
    std::string f = make_disk(0, "RX50");
    init();
    online(0);
    for (uint32_t i = 0; i < 700; i += 2) mem_put_word(DATA + i, static_cast<uint16_t>(0xA000 + i));
    // 700 bytes fill LBN 5 and 188 bytes of LBN 6; the rest of LBN 6 is written as zeros.
    EXPECT_EQ(exchange(transfer(WR, 0, 700, DATA, 5))[7], 0);
    EXPECT_EQ(exchange(transfer(CMP, 0, 700, DATA, 5))[7], 0);
    mem_put_word(DATA + 300, 0x1111);
    Packet r = exchange(transfer(CMP, 0, 700, DATA, 5));
    EXPECT_EQ(r[7], 0x0007);
    EXPECT_EQ(get32(r, 8), 300u) << "bytes done: the first differing byte";
    EXPECT_EQ(exchange(transfer(RD, 0, 512, DATA + 0x2000, 6))[7], 0);
    EXPECT_EQ(mem_word(DATA + 0x2000), 0xA000 + 512);
    EXPECT_EQ(exchange(transfer(ERS, 0, 1024, DATA, 8))[7], 0);
    // The file is read behind the simulator's back from here on, so the drive has to let go of it
    // first.
    ASSERT_EQ(rq_dev.detach(&rq_dev.units[0]), SCPE_OK);
    // 512 words cover LBNs 5 and 6. Words 0-349 are the data written, words 350-511 the zero fill.
    std::vector<uint16_t> disk = disk_words(f, 5, 512);
    for (uint32_t i = 0; i < 350; i++) ASSERT_EQ(disk[i], 0xA000 + 2 * i) << "word " << i;
    for (uint32_t i = 350; i < 512; i++) ASSERT_EQ(disk[i], 0) << "rest of the last sector zeroed, word " << i;
    EXPECT_EQ(disk_words(f, 6, 1)[0], 0xA000 + 512);
    EXPECT_EQ(disk_words(f, 8, 512), std::vector<uint16_t>(512, 0)) << "erased";
    EXPECT_EQ(disk_words(f, 10, 1)[0], pattern(10, 0)) << "erase stops at its count";
}

// A short DMA in the second pass: the bytes done count the first pass and
// the part of the second that moved, not the part of the whole count.
TEST_F(RqTest, ShortDmaInTheSecondPass) {
    make_disk(0, "RX50");
    for (bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "error log on" : "error log off");
        uba_device_reset(&uba_dev);
        map_direct();
        init();
        online(0);
        if (logging) {
            Packet scc = command(SCC);
            // Bit 0x0010 switches error logging on. The port then sends a datagram ahead of the
            // failing command's own response.
            scc[9] = 0x0010;
            exchange(scc);
        }
        // The hole is 69,632 bytes into the buffer. The first pass of 65,536 goes through and the
        // second stops after 4,096.
        const uint32_t hole = DATA + 65536 + 4096;  // in pass two
        map_invalid(map_entry_of(hole));
        Packet r = exchange(transfer(RD, 0, 100000, DATA, 0, 9));
        if (logging) {
            EXPECT_EQ(r[1] & 0xF0, 0x10) << "the host bus error datagram comes first";
            EXPECT_EQ(r[6], 0x0101);
            EXPECT_EQ(r[7], 0x0069);
            EXPECT_EQ(get32(r, 14), hole) << "where the transfer stopped";
            // With logging on, exchange() has returned the datagram, so the answer to the READ is
            // still to be fetched. The empty packet stands in if none comes, so the checks below
            // fail and the test goes on.
            r = response().value_or(Packet{});
        }
        EXPECT_EQ(r[6] & 0xFF, RD | 0x80);
        EXPECT_EQ(r[6] >> 8, logging ? 0x20 : 0) << "the log flag only with a datagram";
        EXPECT_EQ(r[7], 0x0069);
        EXPECT_EQ(get32(r, 8), hole - DATA);
    }
}

TEST_F(RqTest, CompareMismatchInTheSecondPass) {
    make_disk(0, "RX50");
    init();
    online(0);
    EXPECT_EQ(exchange(transfer(RD, 0, 100000, DATA, 0))[7], 0);
    // An odd offset shows that the compare counts to the byte, not to the word.
    const uint32_t off = 65536 + 1001;
    vax_cpu.mem[DATA + off] ^= 0x40;
    Packet r = exchange(transfer(CMP, 0, 100000, DATA, 0));
    EXPECT_EQ(r[7], 0x0007);
    EXPECT_EQ(get32(r, 8), off);
}

// A host I/O error (a write to /dev/full): the transfer ends with "drive
// error" after a transfer error datagram (when logging is on), the error
// is reported naming the controller, and the run stops with SCPE_IOERR.
TEST_F(RqTest, HostIoErrorEndsWithDriveErrorAndStops) {
    for (bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "error log on" : "error log off");
        ASSERT_EQ(set_cmd(0, "RQ0 RD51"), SCPE_OK);
        ASSERT_EQ(sim_disk_set_format(&rq_dev.units[0], 0, "RAW", nullptr), SCPE_OK);
        ASSERT_EQ(rq_dev.attach(&rq_dev.units[0], "/dev/full"), SCPE_OK);
        init();
        online(0);
        if (logging) {
            Packet scc = command(SCC);
            scc[9] = 0x0010;
            exchange(scc);
        }
        // The error message goes to standard output, which is captured so that its text can be
        // checked.
        testing::internal::CaptureStdout();
        post(transfer(WR, 0, 512, DATA, 1000, 4));
        // Watches the descriptor without taking the response, so that the output and the stop
        // status are checked first.
        run_until([&] { return (mem32(rsp_desc_addr(rsp_idx_)) & OWN) == 0; });
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(stop_status, SCPE_IOERR);
        EXPECT_NE(out.find("RQ I/O error"), std::string::npos) << out;
        Packet r = response().value_or(Packet{});
        if (logging) {
            // RD51: 18 sectors, 4 surfaces, (57 + 87) / 72 = 2 overhead
            // cylinders; LBN 1000 is cylinder 13 + 2, track 3, sector 10.
            EXPECT_EQ(r[0], 48);
            EXPECT_EQ(r[1], 0x0010);
            EXPECT_EQ(get32(r, 2), 4u);
            EXPECT_EQ(r[6], 0x0104);
            EXPECT_EQ(r[7], 0x000B);
            EXPECT_EQ(r[13], 0);
            EXPECT_EQ(r[17], 0x0206);
            // The working is 1000 = 13 * 72 + 64 and 64 = 3 * 18 + 10. Words 23 and 24 hold the
            // same address packed in bytes: sector 10, then track 3 and cylinder 15.
            EXPECT_EQ(r[19], 15);
            EXPECT_EQ(r[20], 668);
            EXPECT_EQ(r[23], 10 << 8);
            EXPECT_EQ(r[24], (15 << 8) | 3);
            r = response().value_or(Packet{});
        }
        EXPECT_EQ(r[6], (WR | 0x80) | (logging ? 0x2000 : 0));
        EXPECT_EQ(r[7], 0x000B);
        // The drive must be free again before the second round, as its type cannot be set while it
        // is attached.
        ASSERT_EQ(rq_dev.detach(&rq_dev.units[0]), SCPE_OK);
    }
}

TEST_F(RqTest, WriteFromAHoleEndsWithHostBufferError) {
    make_disk(0, "RX50");
    init();
    online(0);
    map_invalid(map_entry_of(DATA));
    Packet r = exchange(transfer(WR, 0, 1024, DATA, 0));
    EXPECT_EQ(r[7], 0x0069);
    EXPECT_EQ(get32(r, 8), 0u);
}

TEST_F(RqTest, MappedBufferGoesPageByPage) {
    std::string f = make_disk(0, "RX50");
    init();
    online(0);
    // A page table at 0x7000 scattering buffer pages 0-2 over memory.
    const uint32_t pages[] = {0x20000, 0x10000, 0x28000};
    // Each entry has its valid bit at the top and the page frame number, the address divided by
    // 512, below: 0x20000 becomes 0x80000100.
    for (uint32_t i = 0; i < 3; i++) put_mem32(0x7000 + 4 * i, 0x80000000u | (pages[i] >> 9));
    // Bit 31 of the buffer address says that it is mapped, and 0x100 is the offset into page 0.
    // The count of 1280 is 256 bytes in page 0 and 512 in each of pages 1 and 2. LBN 2 is thus
    // split after word 127, and page 1 begins with word 128.
    Packet rd = transfer(RD, 0, 1536 - 256, 0x80000000u | 0x100, 2);
    put32(rd, 12, 0x7000);
    EXPECT_EQ(exchange(rd)[7], 0);
    EXPECT_EQ(mem_word(pages[0] + 0x100), pattern(2, 0));
    EXPECT_EQ(mem_word(pages[1]), pattern(2, 128));
    EXPECT_EQ(mem_word(pages[1] + 510), pattern(3, 127));
    EXPECT_EQ(mem_word(pages[2]), pattern(3, 128));
    EXPECT_EQ(mem_word(pages[2] + 510), pattern(4, 127));
    EXPECT_EQ(mem_word(pages[2] + 512), 0) << "the count ends with page 2";
    // An invalid entry stops the transfer at its page.
    put_mem32(0x7004, 0);
    Packet r = exchange(rd);
    EXPECT_EQ(r[7], 0x0069);
    EXPECT_EQ(get32(r, 8), 256u);
    // A page table in the Unibus window is refused as the processor's read
    // would be: nothing moves.
    put32(rd, 12, 0x20500000);
    testing::internal::CaptureStdout();
    r = exchange(rd);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ">>UBA: invalid read mask, pa = 20500000, lnt = 4\n");
    EXPECT_EQ(r[7], 0x0069);
    EXPECT_EQ(get32(r, 8), 0u);
}

// ABORT of a transfer between its top and bottom phases answers the
// transfer with "aborted"; after it, or after a reset there, the next
// command does its own disk transfer.
// (Threads: the asynchronous half runs the disk library's I/O thread.)
TEST_F(RqTest, AbortOrResetBetweenPhasesThenFreshReadThreads) {
    make_disk(0, "RX50");
    for (bool async : {false, true}) {
        for (bool abort : {true, false}) {
            SCOPED_TRACE(std::string(async ? "ASYNCH" : "NOASYNCH") + (abort ? ", ABORT" : ", reset"));
            // The flag is set before init(), because the reset caused by the IP write is what
            // starts or stops the drive's worker.
            sim_async_io_enabled = async;
            init();
            EXPECT_EQ(sim_disk_context(&rq_dev.units[0])->worker.running(), async)
                << "the reset restarted the worker";
            online(0);
            // The long XTIME opens a gap between the two phases, and the short QTIME lets the
            // command reach its top phase well within the 5000 that follow.
            set_reg("XTIME", 50000);
            set_reg("QTIME", 10);
            post(transfer(RD, 0, 512, DATA, 100, 1));
            run_for(5000);  // the top phase has run; the bottom one waits for XTIME
            if (abort) {
                Packet abo = command(ABO, 0, 2);
                // ABORT names its victim by reference number, here the READ posted with 1. The
                // READ is answered first and the ABORT second.
                put32(abo, 8, 1);
                post(abo);
                std::optional<Packet> a = response();
                ASSERT_TRUE(a);
                EXPECT_EQ(get32(*a, 2), 1u);
                EXPECT_EQ((*a)[6], RD | 0x80);
                EXPECT_EQ((*a)[7], 0x0002);
                EXPECT_EQ((*a)[0], 12);
                std::optional<Packet> b = response();
                ASSERT_TRUE(b);
                EXPECT_EQ((*b)[6], ABO | 0x80);
                EXPECT_EQ((*b)[7], 0);
                EXPECT_EQ((*b)[0], 16);
            } else {
                init();
                online(0);
            }
            // Cleared so that data left by an earlier round cannot pass for a successful read.
            mem_put_word(DATA, 0);
            Packet r = exchange(transfer(RD, 0, 512, DATA, 200, 3));
            EXPECT_EQ(r[7], 0);
            EXPECT_EQ(mem_word(DATA), pattern(200, 0)) << "LBN 200's data, not the interrupted LBN 100's";
            // Runs past the 50000 for which the interrupted transfer's bottom phase was set, so
            // that a service left behind would come due here and show in the stop status.
            run_for(100000);
            EXPECT_EQ(stop_status, SCPE_OK) << "no service without a packet";
            set_reg("XTIME", 200);
            set_reg("QTIME", 100);
        }
    }
}

// DETACH during a transfer: it ends with "no volume"; after ATTACH the
// drive works again.
TEST_F(RqTest, DetachDuringATransferThreads) {
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "ASYNCH" : "NOASYNCH");
        sim_async_io_enabled = async;
        std::string f = make_disk(0, "RX50");
        init();
        online(0);
        // Holds the READ between its phases while the drive is detached.
        set_reg("XTIME", 50000);
        post(transfer(RD, 0, 512, DATA, 100, 1));
        run_for(5000);
        ASSERT_EQ(rq_dev.detach(&rq_dev.units[0]), SCPE_OK);
        Packet r = response().value_or(Packet{});
        EXPECT_EQ(get32(r, 2), 1u);
        EXPECT_EQ(r[7], 0x0023);
        set_reg("XTIME", 200);
        ASSERT_EQ(rq_dev.attach(&rq_dev.units[0], f.c_str()), SCPE_OK);
        online(0);
        r = exchange(transfer(RD, 0, 512, DATA, 200, 2));
        EXPECT_EQ(r[7], 0);
        EXPECT_EQ(mem_word(DATA), pattern(200, 0));
        // Leaves the drive free, so that make_disk() can set its type again in the next round.
        ASSERT_EQ(rq_dev.detach(&rq_dev.units[0]), SCPE_OK);
    }
}

TEST_F(RqTest, QueuedCommandsAbortAndCommandStatus) {
    make_disk(0, "RX50");
    init();
    online(0);
    // The first READ stays in progress for a long time, and the other two wait on the unit's queue
    // behind it.
    set_reg("XTIME", 50000);
    post(transfer(RD, 0, 512, DATA, 0, 1));
    post(transfer(RD, 0, 512, DATA + 512, 1, 2));
    post(transfer(RD, 0, 512, DATA + 1024, 2, 3));
    run_for(3000);
    EXPECT_NE(show("RQ0 UNITQ").find("Unit 0 queued packet"), std::string::npos);
    Packet gcs = command(GCS, 0);
    // GCS asks about reference 1. It is answered at once while that READ is still pending, and the
    // full 512 bytes are still to be done.
    put32(gcs, 8, 1);
    Packet g = exchange(gcs);
    EXPECT_EQ(get32(g, 10), 512u) << "working count of the current transfer";
    EXPECT_EQ(g[0], 20);
    Packet abo = command(ABO, 0, 9);
    put32(abo, 8, 2);
    post(abo);
    Packet a = response().value_or(Packet{});
    // The order is the point: aborted READ 2, then ABORT 9, then READs 1 and 3 as the drive gets
    // to them. The buffer of READ 2 stays 0, as no data was moved for it.
    EXPECT_EQ(get32(a, 2), 2u) << "the queued READ answered aborted";
    EXPECT_EQ(a[7], 0x0002);
    EXPECT_EQ(get32(response().value_or(Packet{}), 2), 9u);
    EXPECT_EQ(get32(response().value_or(Packet{}), 2), 1u);
    EXPECT_EQ(get32(response().value_or(Packet{}), 2), 3u) << "then the one still queued";
    EXPECT_EQ(mem_word(DATA + 512), 0);
    EXPECT_EQ(mem_word(DATA + 1024), pattern(2, 0));
}

// Commands with random fields (fixed seed): every one is answered or ends
// in a port fatal error, and the port keeps working; nothing else happens.
// (Threads: the second round runs the disk library's I/O threads.)
TEST_F(RqTest, RandomCommandsAreAnsweredOrFatalThreads) {
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "ASYNCH" : "NOASYNCH");
        sim_async_io_enabled = async;
        if (async) {
            // The drives are still attached from the first round, and make_disk() needs them free.
            rq_dev.detach(&rq_dev.units[0]);
            rq_dev.detach(&rq_dev.units[1]);
        }
        make_disk(0, "RX50");
        make_disk(1, "RD51");
        uint32_t seed = 12345;
        auto rnd = [&seed] {
            // A linear congruential generator. The low bits of such a sequence repeat after a
            // short period, so the lowest eight are dropped.
            seed = seed * 1103515245u + 12345u;
            return seed >> 8;
        };
        const int opcodes[] = {ABO, GCS, GUS, SCC, AVL, ONL, SUC, DAP, ACC, CCD, ERS, FLU, CMP, RD, WR, FMT, 0, 5, 0x3F, 0xFF};
        init();
        int answered = 0, fatal = 0;
        for (int i = 0; i < 400; i++) {
            // Units 0-5 cover two drives with disks, two without and two numbers that no drive
            // has.
            Packet p = command(opcodes[rnd() % 20], static_cast<int>(rnd() % 6), rnd());
            p[7] = static_cast<uint16_t>(rnd());
            for (int w = 8; w < 32; w++) p[w] = static_cast<uint16_t>(rnd());
            // Most values stay near the valid range, so that transfers really take place; the rest
            // span all 32 bits and reach the range checks.
            put32(p, 8, rnd() % 3 == 0 ? rnd() : rnd() % 0x30000);
            put32(p, 10, rnd() % 4 == 0 ? rnd() : rnd() % 0x40000);
            put32(p, 16, rnd() % 3 == 0 ? rnd() : rnd() % 900);
            // About one packet in twenty gets a random connection and message type. These are the
            // ones that kill the port, and the check on the fatal count needs some.
            if (rnd() % 20 == 0) p[1] = static_cast<uint16_t>(rnd());
            post(p);
            // Everything the port answers, until it is quiet.
            while (response(20000)) answered++;
            ASSERT_EQ(stop_status, SCPE_OK) << "command " << i;
            // Bit 15 of SA marks a fatal error. The new init() also takes the drives offline, and
            // a random ONL has to bring them back.
            if (rd(sa()) & 0x8000) {
                fatal++;
                init();
            }
        }
        EXPECT_GT(answered, 300);
        EXPECT_GT(fatal, 0) << "some commands have a bad message type or connection";
        Packet r = exchange(command(GUS, 0));
        EXPECT_EQ(r[6], GUS | 0x80) << "still working after " << fatal << " fatal errors";
    }
}

// ---------------------------------------------------------------------------
// Attach, SET and SHOW

TEST_F(RqTest, AttentionMessageAfterAttachWhileUp) {
    init();
    Packet scc = command(SCC);
    // Without this flag the host has not asked for attention messages.
    scc[9] = 0x0080;  // attention messages
    exchange(scc);
    // A plug that differs from the drive number shows that the message carries the plug.
    set_cmd(0, "RQ1 UNIT=5");
    make_disk(1, "RX50");
    // The message comes from the timer service, not from the attach itself.
    seconds(1);
    Packet p = response().value_or(Packet{});
    EXPECT_EQ(p[6], 0x0040);
    EXPECT_EQ(p[4], 5);
    EXPECT_EQ(p[8], 5);
    EXPECT_EQ(get32(p, 16), 0x25658032u);
    EXPECT_EQ(p[0], 32);
}

TEST_F(RqTest, RauserSizes) {
    struct Row {
        const char* cmd;
        uint32_t sw;
        t_stat status;
        uint64_t lbns;
    };
    // Without a switch the size is in units of 1954 LBNs (100 gives 195,400), with B in units of
    // 2048 and with L in single LBNs. The least allowed is 10,000 LBNs: 5 is 9,770 and is refused,
    // but 10,240 with B. The most is 2,147,483,647.
    const Row rows[] = {
        {"RQ0 RAUSER=100", 0, SCPE_OK, 195400},
        {"RQ0 RAUSER=6", 0, SCPE_OK, 11724},
        {"RQ0 RAUSER=5", 0, SCPE_ARG, 0},
        {"RQ0 RAUSER=5", SWMASK('B'), SCPE_OK, 10240},
        {"RQ0 RAUSER=10000", SWMASK('L'), SCPE_OK, 10000},
        {"RQ0 RAUSER=9999", SWMASK('L'), SCPE_ARG, 0},
        {"RQ0 RAUSER=2147483647", SWMASK('L'), SCPE_OK, 2147483647},
        {"RQ0 RAUSER=2147483648", SWMASK('L'), SCPE_ARG, 0},
        {"RQ0 RAUSER=12X", 0, SCPE_ARG, 0},
        {"RQ0 RD51=5", 0, SCPE_ARG, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cmd);
        // Starts each row from a known type, so that a refused command can be seen to leave the
        // RD54's 311,200 LBNs alone.
        set_cmd(0, "RQ0 RD54");
        sim_switch_word = r.sw;
        EXPECT_EQ(set_cmd(0, r.cmd), r.status);
        // The switch word is global and would also apply to the next command.
        sim_switch_word = 0;
        if (r.status == SCPE_OK) {
            EXPECT_EQ(rq_dev.units[0].capacity, r.lbns);
            EXPECT_EQ(get_reg("DEVLBN"), r.lbns);
            EXPECT_EQ(show("RQ0 TYPE"), "RA8U\n");
        } else {
            EXPECT_EQ(rq_dev.units[0].capacity, 311200u);
        }
    }
    make_disk(0, "RX50");
    EXPECT_EQ(set_cmd(0, "RQ0 RD54"), SCPE_ALATT);
}

TEST_F(RqTest, PlugNumbers) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(status_code(set_cmd(0, "RQ1 UNIT=0")), SCPE_ARG);
    EXPECT_EQ(status_code(set_cmd(0, "RQ1 UNIT=65535")), SCPE_ARG);
    EXPECT_EQ(status_code(set_cmd(0, "RQ1 UNIT=-1")), SCPE_ARG);
    EXPECT_EQ(status_code(set_cmd(0, "RQ1 UNIT")), SCPE_ARG);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Unit Plug 0 Already In Use on RQ0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid Unit Plug Number: 65535\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Must specify UNIT=value\n"), std::string::npos) << out;
    EXPECT_EQ(set_cmd(0, "RQ1 UNIT=1"), SCPE_OK) << "its own value";
    EXPECT_EQ(set_cmd(0, "RQ1 UNIT=7"), SCPE_OK);
    EXPECT_EQ(show("RQ1 UNIT"), "UNIT=7\n");
    make_disk(1, "RX50");
    init();
    // The host addresses drives by plug, so unit 1 no longer exists once drive 1 has plug 7.
    EXPECT_EQ(exchange(command(ONL, 7))[7], 0) << "drive 1 answers to 7";
    EXPECT_EQ(exchange(command(ONL, 1))[7], 0x0003);
    EXPECT_EQ(sys_boot_parse("RQ1"), SCPE_OK);
    EXPECT_EQ(R[3], 7) << "BOOT hands over the plug";
    EXPECT_EQ(sys_boot_parse("RQ2"), SCPE_OK);
    EXPECT_EQ(R[3], 2);
}

TEST_F(RqTest, WriteLockModifiers) {
    EXPECT_EQ(show("RQ0 WRITE"), "write enabled\n");
    EXPECT_EQ(set_cmd(0, "RQ0 LOCKED"), SCPE_OK);
    EXPECT_EQ(show("RQ0 WRITE"), "write locked\n");
    EXPECT_EQ(set_cmd(0, "RQ0 WRITEENABLED"), SCPE_OK);
    EXPECT_EQ(set_cmd(0, "RQ0 CDROM"), SCPE_OK);
    EXPECT_EQ(show("RQ0 WRITE"), "read only\n");
    // A read-only drive type cannot have its write lock changed.
    EXPECT_EQ(set_cmd(0, "RQ0 LOCKED"), SCPE_NOFNC);
    EXPECT_EQ(set_cmd(0, "RQ0 NOAUTOSIZE"), SCPE_OK);
    EXPECT_NE(show("RQ0").find("noautosize"), std::string::npos);
    EXPECT_EQ(set_cmd(0, "RQ0 AUTOSIZE"), SCPE_OK);
}

TEST_F(RqTest, ShowDisplays) {
    // These two displays need a port that has not been through init().
    EXPECT_EQ(show("RQ RINGS"), "Controller is not initialized\n");
    EXPECT_EQ(show("RQ0 UNITQ"), "Controller is not initialized\n");
    make_disk(0, "RX50");
    // Two rings of 2 descriptors: the responses at 0x1000 take 8 bytes, so the commands start at
    // 0x1008. An offered slot shows its two top bits set and the address of its packet past the
    // header, 0x3004 and 0x3084.
    init(0x8000 | (1 << 11) | (1 << 8) | 0x80 | 0x35);
    EXPECT_EQ(show("RQ RINGS"),
              "Host timer = 60\n"
              "Command ring, base = 1008, index = 0, length = 2\n"
              "   0: 00000000\n"
              "   1: 00000000\n"
              "Response ring, base = 1000, index = 0, length = 2\n"
              "   0: c0003004\n"
              "   1: c0003084\n");
    std::string freeq = show("RQ FREEQ");
    // The free list begins with packet 1 and the display breaks the line after 16 numbers.
    EXPECT_EQ(freeq.substr(0, 24), "Free queue = 1, 2, 3, 4,");
    EXPECT_NE(freeq.find(", 16,\n 17, 18"), std::string::npos) << freeq;
    EXPECT_EQ(show("RQ RESPQ"), "Response queue is empty\n");
    EXPECT_EQ(show("RQ UNITQ"),
              "Unit 0 is available\nUnit 1 is offline\nUnit 2 is offline\nUnit 3 is offline\n");
    online(0);
    EXPECT_EQ(show("RQ0 UNITQ"), "Unit 0 queues are empty\n");
    EXPECT_NE(show("RQ ALL").find("Free queue = "), std::string::npos);
    EXPECT_EQ(show("RQ VECTOR"), "vector=D4*, BR5\n") << "set by the host at step 1";
    EXPECT_EQ(show("RQ0 FORMAT"), "ZELK format\n");
}

TEST_F(RqTest, HelpStatesEachRauserFormsLimits) {
    std::string help = bustest::show_with([](FILE* f) { rq_dev.help(f, &rq_dev, nullptr, 0, nullptr); });
    EXPECT_NE(help.find("UDA50 MSCP Disk Controller (RQ)"), std::string::npos);
    EXPECT_NE(help.find("RAUSER=6, -B RAUSER=5 or -L RAUSER=10000"), std::string::npos) << help;
    // A plain RAUSER=5 is refused, so the help must not give 5 MB as a limit.
    EXPECT_EQ(help.find("5 MB"), std::string::npos);
    sim_switch_word = SWMASK('B');
    EXPECT_EQ(set_cmd(0, "RQ0 RAUSER=5"), SCPE_OK) << "what the help says works";
    sim_switch_word = 0;
    EXPECT_EQ(set_cmd(0, "RQ0 RAUSER=6"), SCPE_OK);
    EXPECT_NE(help.find("The RQ controllers support the BOOT command."), std::string::npos);
}

TEST_F(RqTest, DebugLines) {
    std::string path = path_ + "debug.txt";
    files_.push_back(path);
    ASSERT_EQ(sim_debug_open(path.c_str(), SWMASK('N'), 0), SCPE_OK);
    rq_dev.debug_mask = 0x0F;  // TRACE INIT REG REQ
    make_disk(0, "RX50");
    init();
    exchange(command(ONL, 0));
    exchange(transfer(RD, 0, 512, DATA, 3));
    // Closing the log brings all of its text into the file before it is read back.
    sim_debug_close();
    rq_dev.debug_mask = 0;
    std::ifstream in(path);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // Each line is looked for anywhere in the text, so the order is not checked. The numbers in
    // them follow from S1_DEFAULT and DATA.
    const char* lines[] = {
        "rq_wr(PA=0x2053F46A [SA], access=2, data=0x9BB5)",
        "rq_rd(PA=0x2053F46A [SA], access=0)=0x109B",
        "initialization started",
        "CSTA=0, SAW=0x9BB5",
        "initialization complete",
        "cmd=0009(ONL), mod=0000, unit=0, bc=00000000, ma=00000000, lbn=00000000",
        "rsp=0089, sts=0000",
        "cmd=0021( RD), mod=0000, unit=0, bc=00000200, ma=00008000, lbn=00000003",
        "rq_rw(lu=0, pkt=1, queue=yes)",
        "rq_svc(RQ0,unit=0, pkt=1, cmd=RD, lbn=3, bc=200, phase=top)",
        "rq_svc(RQ0,unit=0, pkt=1, cmd=RD, lbn=3, bc=200, phase=bottom)",
        "rq_io_complete(status=0)",
        "rq_rw_end",
        "rsp=00A1, sts=0000",
        "rq_putr_unit",
        "rq_setint",
        "rq_quesvc",
    };
    for (const char* l : lines) {
        EXPECT_NE(text.find(std::string(": ") + l), std::string::npos) << l;
    }
}

TEST_F(RqTest, ResetNamesEveryControllersTimerAndQueueUnits) {
    // Units 0-3 of a controller are drives, 4 is the timer and 5 the queue service.
    DEVICE* devs[] = {&rq_dev, &rqb_dev, &rqc_dev, &rqd_dev};
    for (DEVICE* d : devs) {
        ASSERT_EQ(d->reset(d), SCPE_OK);
        EXPECT_EQ(std::string(sim_unit_display_name(&d->units[4])), std::string(d->name) + "-TIMER");
        EXPECT_EQ(std::string(sim_unit_display_name(&d->units[5])), std::string(d->name) + "-QUESVC");
    }
}

TEST_F(RqTest, RegisterTable) {
    init();
    EXPECT_EQ(get_reg("CQLNT"), 8u);
    EXPECT_EQ(get_reg("CRED"), 15u);
    EXPECT_EQ(get_reg("PLUG", 3), 3u);
    EXPECT_EQ(get_reg("CAPAC", 3), 800u);
    EXPECT_TRUE(reg("CAPAC")->flags & REG_HIDDEN);
    EXPECT_TRUE(reg("PLUG")->flags & REG_READ_ONLY);
    for (const char* name : {"CQLNT", "RQLNT", "ITIME", "I4TIME", "QTIME", "XTIME"})
        EXPECT_TRUE(reg(name)->flags & REG_NONZERO) << name;
    EXPECT_EQ(get_reg("ITIME"), 450u);
    sim_default_device = &rq_dev;
    // Zero is refused for registers marked nonzero, and the old value stays.
    EXPECT_NE(examine_deposit_cmd(EX_DEPOSIT, "CQLNT 0"), SCPE_OK);
    EXPECT_NE(examine_deposit_cmd(EX_DEPOSIT, "XTIME 0"), SCPE_OK);
    EXPECT_EQ(get_reg("XTIME"), 200u);
    EXPECT_EQ(examine_deposit_cmd(EX_DEPOSIT, "CQLNT 4"), SCPE_OK);
    // A descriptor is 4 bytes, so depositing 4 stores 16.
    EXPECT_EQ(rq_ctx[0].cq_lnt, 16) << "descriptors in, bytes kept";
    // Puts the default device back, since it is shared with the tests that follow.
    sim_default_device = &cpu_dev;
    bool shared_in_rqb = false;
    // Walks the table by hand, because reg() would fail the test for a name that is rightly
    // absent.
    for (REGISTER* r = rqb_dev.registers; r->name != nullptr; r++)
        shared_in_rqb = shared_in_rqb || std::strcmp(r->name, "ITIME") == 0 || std::strcmp(r->name, "DEVLBN") == 0;
    EXPECT_FALSE(shared_in_rqb) << "the shared timing values and DEVLBN are RQ's";
}

}  // namespace
