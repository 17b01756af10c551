// The DEUNA/DELUA on the Unibus harness: port commands and states, the
// shared interrupt of XU and XUB, the ancillary functions through real
// PCBs, transmit and receive rings in the internal loopback mode (chained
// buffers, cut and padded frames, unowned descriptors, DMA faults), the
// SET/SHOW rows and their errors, the help text, and a UDP peer on
// 127.0.0.1 that gets the transmitted frame, the MOP system id and loopback
// answers, and whose frame reaches the receive ring with its FCS.
#include "unibus_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "eth_crc.h"
#include "sim_device.h"
#include "sim_debug.h"
#include "sim_help.h"
#include "sim_setshow.h"

// Drives the two simulated Ethernet controllers the way a guest would: tests write PCSR0 to PCSR3
// over the bus, place a PCB, ring format and descriptors in guest memory, then read back registers
// and memory. One fixture supplies the register, PCB, ring and frame helpers; a second one derived
// from it attaches XU to a UDP socket pair. Ring format and mode go in before START, transmit
// happens on PDMD, and the tests call the receive poll by hand before they check the receive ring.
// State lives in the global devices, so setup puts back type, address and throttle and then resets
// the port.
extern DEVICE xu_dev, xub_dev;

using namespace unibus;

namespace {

// Port commands
constexpr int32_t NOOP = 0, GETPCBB = 1, GETCMD = 2, SELFTEST = 3, START = 4, BOOT = 5, PDMD = 8, HALT = 14,
                  STOP = 15;
// Bits of PCSR0. The high byte holds the causes, which are cleared by writing ones; the low byte
// holds reset, interrupt enable and, in its low four bits, the command.
constexpr int32_t RSET = 0x20, INTE = 0x40, INTR = 0x80, RXSUS = 0x400, DNI = 0x800, TXI = 0x1000, RXI = 0x2000,
                  PCEI = 0x4000, SERI = 0x8000;
// Ancillary functions
constexpr int32_t RDPA = 2, RPA = 4, WPA = 5, RMAL = 6, WMAL = 7, RRF = 8, WRF = 9, RDCTR = 10, RDCLCTR = 11,
                  RMODE = 12, WMODE = 13, RSTAT = 14, RCSTAT = 15, RSID = 18, WSID = 19, RLSA = 20, WLSA = 21;
// Descriptor bits
constexpr uint16_t OWN = 0x8000, ERRS = 0x4000, MTCH = 0x2000, STP = 0x200, ENP = 0x100;
// These two sit in word 3 of a descriptor, unlike OWN, ERRS, MTCH, STP and ENP, which sit in word
// 2.
constexpr uint16_t BUFL = 0x8000, NCHN = 0x2000;
// Mode bits
constexpr uint16_t LOOP = 0x84, TPAD = 0x1000, ENAL = 0x2000;

// Guest memory (the map is direct, so Unibus and physical addresses agree).
constexpr uint32_t PCBB = 0x1000, UDBB = 0x1100, TXRING = 0x2000, RXRING = 0x3000, TXBUF = 0x10000, RXBUF = 0x20000;

using Bytes = std::vector<uint8_t>;

// Station address loaded before each test. The controller writes it as the source of frames it
// transmits, so many expected frames have it patched in at bytes 6 to 11.
const Bytes XU_PRESET = {0x08, 0x00, 0x2B, 0xCC, 0xDD, 0xEE};

// Fixture for XU without a network attachment. XUB is only there when a test installs it, and most
// helpers take a device argument that defaults to XU.
class XuTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        install(xu_dev);
        map_direct();
        // Every test starts from the power-up station address and type.
        set_reg(xu_dev, "TYPE", 1);
        // The address is reached as six registers of one byte, because set_reg writes element 0
        // only.
        const char* sa[] = {"SA0", "SA1", "SA2", "SA3", "SA4", "SA5"};
        for (int i = 0; i < 6; i++) set_reg(xu_dev, sa[i], XU_PRESET[i]);
        ASSERT_EQ(set_cmd(0, "XU THROTTLE=DISABLED"), SCPE_OK);
        // The reset comes last and leaves the port ready (state 2) with DNI and INTR set, which
        // the tests take as their starting point.
        wr(csr(0), RSET);
    }
    void TearDown() override {
        testing::internal::CaptureStdout();  // "Eth: closed ..."
        // Both devices are global and outlive the fixture, so an attachment left here would leak
        // into the next test.
        for (DEVICE* d : {&xu_dev, &xub_dev})
            if (d->units[0].flags & UNIT_ATTACHED) d->detach(&d->units[0]);
        testing::internal::GetCapturedStdout();
        // The peer socket is closed only after the detach, so the controller's side of the link
        // goes first.
        if (peer_ >= 0) close(peer_);
        UnibusHarness::TearDown();
    }

    // Walks the register table up to the entry with a null name. An unknown name marks the test as
    // failed but does not end it at that point.
    static REGISTER* find(DEVICE& d, const char* name) {
        for (REGISTER* r = d.registers; r->name; ++r)
            if (std::string(r->name) == name) return r;
        ADD_FAILURE() << "no register " << name;
        return nullptr;
    }
    // The index picks an element of an array register, such as word 199 of UDB.
    static t_value dev_reg(DEVICE& d, const char* name, uint32_t index = 0) { return sim_reg_get(find(d, name), index); }
    static void set_reg(DEVICE& d, const char* name, t_value value) { sim_reg_put(find(d, name), 0, value); }

    // Bus address of port register n, where 0 to 3 stand for PCSR0 to PCSR3.
    static uint32_t csr(int32_t n, DEVICE& d = xu_dev) { return reg_ua(d, n); }
    static int32_t pcsr0(DEVICE& d = xu_dev) { return rd(csr(0, d)); }
    // The low four bits of PCSR1 are the state: 2 ready, 3 running, 8 halted. The rest carries
    // other information, so 0x12 also gives 2.
    static int32_t state(DEVICE& d = xu_dev) { return rd(csr(1, d)) & 0xF; }
    // A port command, keeping interrupt enable as it is, with PCSR0's
    // causes cleared first.
    static void port(int32_t command, DEVICE& d = xu_dev) {
        // The present enable must go into both writes: a write that changes it only toggles the
        // enable, and the command in it is not run.
        int32_t inte = rd(csr(0, d)) & INTE;
        // Clears the causes first. The command field is 0 here, a NO-OP that sets no done bit, so
        // a DNI or PCEI seen afterwards belongs to the real command. START with interrupts off
        // gives the writes 0xFF00 and 0xFF04.
        wr(csr(0, d), 0xFF00 | inte);
        wr(csr(0, d), 0xFF00 | inte | command);
    }
    // An ancillary function through the PCB.
    static void ancillary(uint16_t w0, uint16_t w1 = 0, uint16_t w2 = 0, uint16_t w3 = 0, DEVICE& d = xu_dev) {
        // Overwrites the whole PCB, so words a caller leaves out become zero. Functions that
        // return data put it into the same words, from PCBB + 2 on, and what a test reads there
        // cannot be its own leftover input.
        mem_put_word(PCBB, w0);
        mem_put_word(PCBB + 2, w1);
        mem_put_word(PCBB + 4, w2);
        mem_put_word(PCBB + 6, w3);
        // PCSR2 takes the low 16 bits of the PCB address and PCSR3 the two above them. GETPCBB
        // makes the port take over this address, so it must come before GETCMD, which fetches and
        // runs the function.
        wr(csr(2, d), PCBB & 0xFFFF);
        wr(csr(3, d), PCBB >> 16);
        port(GETPCBB, d);
        port(GETCMD, d);
    }
    // Stores consecutive 16-bit words, two bytes apart, from physical address pa.
    static void put_words(uint32_t pa, const std::vector<uint16_t>& words) {
        for (size_t i = 0; i < words.size(); i++) mem_put_word(pa + 2 * static_cast<uint32_t>(i), words[i]);
    }
    // Rings of four-word descriptors: transmit 4 entries, receive `rx` entries.
    static void rings(uint16_t rx = 4) {
        // For each ring the block has the low address, then the entry length in words in the high
        // byte with address bits 16 and 17 below it, then the number of entries. With the default
        // this is 0x2000, 0x0400, 4, 0x3000, 0x0400, 4.
        put_words(UDBB, {TXRING & 0xFFFF, (4 << 8) | (TXRING >> 16), 4, RXRING & 0xFFFF, (4 << 8) | (RXRING >> 16), rx});
        // The port refuses a new ring format while it runs, so this has to be called before START
        // or after a STOP or reset.
        ancillary(WRF, UDBB & 0xFFFF, UDBB >> 16);
    }
    // Word 0 is the buffer length, word 1 the low address, word 2 the high address bits with the
    // flags, word 3 the status, cleared here. RXBUF at 0x20000 gives word 2 as 0x8002 when owned.
    // Entries are eight bytes apart, which matches the entry length of four words set by rings().
    static void rx_descriptor(int32_t i, uint16_t length, uint32_t buffer, bool owned = true) {
        put_words(RXRING + 8 * i, {length, static_cast<uint16_t>(buffer), static_cast<uint16_t>((buffer >> 16) | (owned ? OWN : 0)), 0});
    }
    // Same layout, handed over with OWN set. TXBUF at 0x10000 with STP and ENP gives word 2 as
    // 0x8301. A frame in several segments has STP on the first entry and ENP on the last.
    static void tx_descriptor(int32_t i, uint16_t length, uint32_t buffer, uint16_t flags) {
        put_words(TXRING + 8 * i, {length, static_cast<uint16_t>(buffer), static_cast<uint16_t>((buffer >> 16) | OWN | flags), 0});
    }
    // Reads word w of entry i back from guest memory, where the controller reports its result.
    static uint16_t rx_word(int32_t i, int32_t w) { return mem_word(RXRING + 8 * i + 2 * w); }
    static uint16_t tx_word(int32_t i, int32_t w) { return mem_word(TXRING + 8 * i + 2 * w); }
    // Calls the service routine of unit 0 directly, so reception does not wait for simulated time
    // to pass.
    static void poll_once(DEVICE& d = xu_dev) { d.units[0].service(&d.units[0]); }

    // A frame to `dst` from another station, with `n` bytes in all.
    static Bytes frame(const Bytes& dst, size_t n, uint16_t type = 0x6000) {
        // The size n must be at least 14, because the two addresses and the EtherType are written
        // without a check.
        Bytes f(n);
        // Bytes run 3, 10, 17 and so on modulo 256. As 7 is odd, no value repeats within 256
        // bytes, so a shifted or swapped piece shows up in a comparison.
        for (size_t i = 0; i < n; i++) f[i] = static_cast<uint8_t>(i * 7 + 3);
        std::copy(dst.begin(), dst.end(), f.begin());
        // Differs from the station address, so a test can see that the transmitter replaces the
        // source.
        Bytes src = {0x08, 0x00, 0x2B, 0x11, 0x22, 0x33};
        std::copy(src.begin(), src.end(), f.begin() + 6);
        // The EtherType goes high byte first, as on the wire: 0x6000 becomes 60 00.
        f[12] = static_cast<uint8_t>(type >> 8);
        f[13] = static_cast<uint8_t>(type);
        return f;
    }

    // Internal loopback, port running, the frame sent in one segment.
    void loop_frame(const Bytes& f, uint16_t mode = LOOP) {
        // Receive descriptors are the caller's job and are put in place before this call. Rings
        // and mode are set while the port is stopped, then START, then the descriptor that PDMD
        // makes the port look at. The frame is sent during PDMD; callers run poll_once before they
        // check what was received.
        rings();
        ancillary(WMODE, mode);
        port(START);
        mem_put(TXBUF, f);
        tx_descriptor(0, static_cast<uint16_t>(f.size()), TXBUF, STP | ENP);
        port(PDMD);
    }

    static std::string show(const char* what, DEVICE& d = xu_dev) {
        // The modifier table ends at an entry with a zero mask. Rows without a show name are
        // passed over.
        for (MODIFIER* m = d.modifiers; m->mask; ++m)
            if (m->show_name && std::string(m->show_name) == what) {
                // The show routine writes to a FILE, so a temporary file collects the text, which
                // is rewound and read back.
                FILE* f = std::tmpfile();
                m->show_action(f, &d.units[0], m->value, m->context);
                std::rewind(f);
                std::string text;
                char buf[512];
                while (std::fgets(buf, sizeof buf, f)) text += buf;
                std::fclose(f);
                return text;
            }
        // No row has this name; the empty text then fails the caller's comparison.
        return "";
    }

    // UDP socket playing the other station, or -1 when the test has none. TearDown closes it.
    int peer_ = -1;
};

// --- Port commands -------------------------------------------------------

TEST_F(XuTest, ResetLeavesTheDeluaReadyWithDoneAndSummary) {
    EXPECT_EQ(pcsr0(), DNI | INTR);
    EXPECT_EQ(rd(csr(1)), 0x12);  // ready, DELUA
    set_reg(xu_dev, "TYPE", 0);
    wr(csr(0), RSET);
    EXPECT_EQ(rd(csr(1)), 0x8002) << "a DEUNA without an attachment";
}

// Runs one chain of commands in which every step starts from the state the step before it left.
TEST_F(XuTest, PortCommandsMoveTheStateOrRefuse) {
    struct Step {
        int32_t command;
        int32_t state_after;
        int32_t bit;  // DNI or PCEI
    };
    testing::internal::CaptureStdout();
    // START is refused with PCEI when already running, STOP when not running, and a halted port
    // refuses START, STOP and HALT until SELFTEST brings it back to ready. The numbers 6, 9 and 13
    // finish with DNI and leave the state alone, while BOOT is refused with PCEI and prints a
    // message.
    const Step steps[] = {
        {STOP, 2, PCEI},     {START, 3, DNI},  {START, 3, PCEI}, {STOP, 2, DNI},  {HALT, 8, DNI},
        {START, 8, PCEI},    {STOP, 8, PCEI},  {HALT, 8, PCEI},  {SELFTEST, 2, DNI}, {START, 3, DNI},
        {HALT, 8, DNI},      {SELFTEST, 2, DNI}, {BOOT, 2, PCEI}, {6, 2, DNI},     {9, 2, DNI},
        {13, 2, DNI},
    };
    for (const Step& s : steps) {
        // port() clears the old causes first, so the bit compared below comes from this command
        // alone.
        port(s.command);
        EXPECT_EQ(state(), s.state_after) << "command " << s.command;
        EXPECT_EQ(pcsr0() & (DNI | PCEI), s.bit) << "command " << s.command;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "XU: BOOT command not implemented!\n");
}

TEST_F(XuTest, WritesToPcsr0) {
    // A word write of 0x8000 only clears status error and issues NO-OP.
    port(SELFTEST);
    ancillary(WMODE, 0);  // leaves DNI
    wr(csr(0), SERI);
    EXPECT_EQ(pcsr0() & (DNI | INTR), DNI | INTR) << "NO-OP sets no done bit, and DNI stays";
    // Writing the one remaining cause clears it. INTR follows the causes, so the register reads 0.
    wr(csr(0), DNI);
    EXPECT_EQ(pcsr0(), 0) << "all causes gone, summary with them";
    // Changing interrupt enable and giving a command only toggles the enable.
    wr(csr(0), INTE | START);
    // Toggling the enable raises DNI by itself, even though the command did not run.
    EXPECT_EQ(pcsr0(), INTE | DNI | INTR);
    EXPECT_EQ(state(), 2) << "START not run";
    // A byte write to the odd address clears causes only.
    wr_byte(csr(0) + 1, DNI >> 8);
    // The low byte is untouched by the odd-address write, so the enable stays and no command is
    // issued.
    EXPECT_EQ(pcsr0(), INTE);
    // PCSR1 ignores writes; PCSR2 drops bit 0, PCSR3 keeps two bits.
    wr(csr(1), 0xFFFF);
    EXPECT_EQ(rd(csr(1)), 0x2) << "ready since SELFTEST, which clears the other bits";
    wr(csr(2), 0x1235);
    wr(csr(3), 0xFFFF);
    // The two registers together hold an 18-bit, word-aligned address: 0x1235 is kept as 0x1234,
    // and 0xFFFF in the upper one as 3.
    EXPECT_EQ(rd(csr(2)), 0x1234);
    EXPECT_EQ(rd(csr(3)), 3);
}

TEST_F(XuTest, OneRequestBitSharedByXuAndXub) {
    // Both controllers raise the same request, so the harness is asked about XU even when XUB is
    // the one waiting.
    install(xub_dev);
    wr(csr(0, xub_dev), RSET);
    // The reset left DNI set in each controller, so turning the enable on is enough to raise an
    // interrupt.
    wr(csr(0), INTE);
    wr(csr(0, xub_dev), INTE);
    EXPECT_TRUE(requesting(xu_dev));
    // XU is served first, and its acknowledge must leave the shared request up for XUB. The second
    // one returns XUB's vector and drops the request, and a third finds nothing and returns 0.
    int32_t v1 = acknowledge(xu_dev);
    EXPECT_EQ(v1, static_cast<int32_t>(bus(xu_dev).vector));
    EXPECT_TRUE(requesting(xu_dev)) << "XUB still pending";
    EXPECT_EQ(acknowledge(xu_dev), static_cast<int32_t>(bus(xub_dev).vector));
    EXPECT_FALSE(requesting(xu_dev));
    EXPECT_EQ(acknowledge(xu_dev), 0);
    // Clearing the causes drops this controller's request only.
    port(SELFTEST);
    // SELFTEST goes through port(), which keeps the enable, so its DNI makes both controllers
    // pending again.
    port(SELFTEST, xub_dev);
    // INTE is repeated in the write because leaving it out would toggle the enable as well as
    // clear the causes.
    wr(csr(0, xub_dev), 0xFF00 | INTE);
    EXPECT_TRUE(requesting(xu_dev)) << "XU still pending";
    wr(csr(0), 0xFF00 | INTE);
    EXPECT_FALSE(requesting(xu_dev));
}

// --- Ancillary functions -------------------------------------------------

TEST_F(XuTest, PhysicalAndLoadServerAddresses) {
    ancillary(RDPA);
    // The address fills PCB words 1 to 3, six bytes from PCBB + 2.
    EXPECT_EQ(mem_get(PCBB + 2, 6), XU_PRESET);
    const Bytes other = {0x08, 0x00, 0x2B, 0x01, 0x02, 0x03};
    // The new address is placed by hand because ancillary() would overwrite it with its word
    // arguments.
    mem_put(PCBB + 2, other);
    mem_put_word(PCBB, WPA);
    port(GETPCBB);
    port(GETCMD);
    // This call zeroes the PCB words first, so the address read back must come from the
    // controller.
    ancillary(RPA);
    EXPECT_EQ(mem_get(PCBB + 2, 6), other);
    ancillary(RDPA);
    EXPECT_EQ(mem_get(PCBB + 2, 6), XU_PRESET) << "the default address stays";
    ancillary(RLSA);
    // The load server address as it stands before anything is written to it.
    EXPECT_EQ(mem_get(PCBB + 2, 6), (Bytes{0xAB, 0x00, 0x00, 0x01, 0x00, 0x00}));
    mem_put(PCBB + 2, other);
    mem_put_word(PCBB, WLSA);
    // GETCMD alone is enough, since the port still holds the PCB address from the call before.
    port(GETCMD);
    ancillary(RLSA);
    EXPECT_EQ(mem_get(PCBB + 2, 6), other);
}

TEST_F(XuTest, MulticastListUpToTen) {
    Bytes list;
    // Eleven addresses that differ in the last byte, 0 to 10, one more than the port accepts.
    for (uint8_t i = 0; i < 11; i++) list.insert(list.end(), {0x09, 0x00, 0x2B, 0x00, 0x00, i});
    mem_put(UDBB, list);
    // PCB word 2 carries the number of addresses in its high byte and the upper address bits
    // below: three addresses at 0x1100 give 0x0300.
    ancillary(WMAL, UDBB & 0xFFFF, (3 << 8) | (UDBB >> 16));
    // Fills the block with 0xEE so that bytes the controller leaves alone can be told from bytes
    // it writes.
    mem_put(UDBB, Bytes(66, 0xEE));
    ancillary(RMAL, UDBB & 0xFFFF, (3 << 8) | (UDBB >> 16));
    EXPECT_EQ(mem_get(UDBB, 18), Bytes(list.begin(), list.begin() + 18));
    EXPECT_EQ(mem_get(UDBB + 18, 6), Bytes(6, 0xEE));
    std::string filters = show("FILTERS");
    // The list follows the broadcast entry in slot 1, so the third address, ending in 02, is in
    // slot 4.
    EXPECT_NE(filters.find("  [ 4]: 09:00:2B:00:00:02\n"), std::string::npos) << filters;
    EXPECT_NE(filters.find("  [ 1]: FF:FF:FF:FF:FF:FF\n"), std::string::npos) << filters;

    // Eleven addresses change nothing; asking to read eleven writes nothing.
    mem_put(UDBB, list);
    ancillary(WMAL, UDBB & 0xFFFF, (11 << 8) | (UDBB >> 16));
    EXPECT_EQ(show("FILTERS"), filters);
    mem_put(UDBB, Bytes(66, 0xEE));
    ancillary(RMAL, UDBB & 0xFFFF, (11 << 8) | (UDBB >> 16));
    EXPECT_EQ(mem_get(UDBB, 66), Bytes(66, 0xEE));
    ancillary(RMAL, UDBB & 0xFFFF, (10 << 8) | (UDBB >> 16));
    EXPECT_EQ(mem_get(UDBB, 18), Bytes(list.begin(), list.begin() + 18));
    // Asking for ten with three stored gives 18 bytes of addresses and 7 * 6 = 42 bytes of zeros.
    // The 0xEE after byte 60 must survive.
    EXPECT_EQ(mem_get(UDBB + 18, 42), Bytes(42, 0));
    EXPECT_EQ(mem_get(UDBB + 60, 6), Bytes(6, 0xEE));
}

TEST_F(XuTest, DescriptorRingFormat) {
    struct Case {
        std::vector<uint16_t> udb;
        uint16_t pcb1;
        bool taken;
    };
    // The first row has address bits 16 and 17 set, putting the rings at 0x12000 and 0x23000 with
    // entries of four and six words. Each other row breaks one rule and must leave the earlier
    // format in force.
    const Case cases[] = {
        {{0x2000, (4 << 8) | 1, 8, 0x3000, (6 << 8) | 2, 16}, UDBB, true},
        {{0x2001, 4 << 8, 8, 0x3000, 6 << 8, 16}, UDBB, false},     // odd transmit ring
        {{0x2000, 4 << 8, 8, 0x3001, 6 << 8, 16}, UDBB, false},     // odd receive ring
        {{0x2000, (4 << 8) | 4, 8, 0x3000, 6 << 8, 16}, UDBB, false},  // bits 2-7 in word 1
        {{0x2000, 4 << 8, 8, 0x3000, (6 << 8) | 0x80, 16}, UDBB, false},
        {{0x2000, 4 << 8, 8, 0x3000, 6 << 8, 1}, UDBB, false},      // receive ring of one
        {{0x2000, 4 << 8, 8, 0x3000, 6 << 8, 16}, UDBB + 1, false}, // odd UDB address
    };
    for (const Case& c : cases) {
        rings();  // a known format first
        // For the odd UDB address the words go to the even address below it, so a port that merely
        // dropped bit 0 would find a valid format there and fail the test.
        put_words(UDBB & ~1u, c.udb);
        ancillary(WRF, c.pcb1, UDBB >> 16);
        // The block that RRF fills starts as 0xEEEE, so a format left from the previous row cannot
        // pass for an answer.
        put_words(0x1800, std::vector<uint16_t>(6, 0xEEEE));
        ancillary(RRF, 0x1800);
        std::vector<uint16_t> back;
        for (int i = 0; i < 6; i++) back.push_back(mem_word(0x1800 + 2 * i));
        // A refused format must read back as the one rings() set just before.
        std::vector<uint16_t> expect = c.taken ? c.udb
                                               : std::vector<uint16_t>{TXRING, 4 << 8, 4, RXRING, 4 << 8, 4};
        EXPECT_EQ(back, expect) << "word 0 " << std::hex << c.udb[0];
    }
    // Not while running.
    rings();
    port(START);
    put_words(UDBB, {0x4000, 4 << 8, 8, 0x5000, 4 << 8, 8});
    ancillary(WRF, UDBB);
    ancillary(RRF, 0x1800);
    // The refused block would have shown 0x4000 here.
    EXPECT_EQ(mem_word(0x1800), TXRING);
}

TEST_F(XuTest, ModeStatusAndSystemId) {
    // Sets the top two mode bits together; the FILTERS text below names the two receive modes they
    // switch on.
    ancillary(WMODE, 0xC000);
    ancillary(RMODE);
    EXPECT_EQ(mem_word(PCBB + 2), 0xC000);
    std::string filters = show("FILTERS");
    EXPECT_NE(filters.find("All Multicast Receive Mode\nPromiscuous Receive Mode\n"), std::string::npos);

    set_reg(xu_dev, "STAT", 0xCA12);
    ancillary(RSTAT);
    EXPECT_EQ(mem_word(PCBB + 2), 0xCA12);
    EXPECT_EQ(mem_word(PCBB + 4), 10);
    EXPECT_EQ(mem_word(PCBB + 6), 32);
    // Returns the same status as RSTAT but then clears the high byte of STAT: 0xCA12 becomes 0x12.
    ancillary(RCSTAT);
    EXPECT_EQ(mem_word(PCBB + 2), 0xCA12);
    EXPECT_EQ(dev_reg(xu_dev, "STAT"), 0x12u);

    mem_put(UDBB, Bytes(60, 0xEE));
    ancillary(RSID, UDBB);
    // The expected block is 52 bytes, zero up to byte 21. The MOP data starts at byte 22 with its
    // type, 60 02, and the station address ends up at bytes 44 to 49.
    Bytes expect(52, 0);
    const Bytes mop = {0x60, 0x02, 0x1C, 0x00, 7, 0, 0, 0, 1, 0, 3, 3, 0, 0, 2, 0, 2, 5, 0, 7, 0, 6,
                       0x08, 0x00, 0x2B, 0xCC, 0xDD, 0xEE};
    std::copy(mop.begin(), mop.end(), expect.begin() + 22);
    expect[50] = 0x64;
    EXPECT_EQ(mem_get(UDBB, 52), expect);
    // The eight bytes behind the block keep their fill, so nothing is written past 52 bytes.
    EXPECT_EQ(mem_get(UDBB + 52, 8), Bytes(8, 0xEE));
}

TEST_F(XuTest, WriteSystemIdStopsAtTheTwoHundredWordBlock) {
    // Word i holds i + 1, so a stored word tells which source word it came from.
    std::vector<uint16_t> words(300);
    for (size_t i = 0; i < words.size(); i++) words[i] = static_cast<uint16_t>(i + 1);
    put_words(UDBB, words);
    // PCB word 3 gives the length in words, here 100 more than the block can hold.
    ancillary(WSID, UDBB, 0, 300);
    // Element 199 is the last of the block and must hold 200. The long request still finishes with
    // DNI and without PCEI.
    EXPECT_EQ(dev_reg(xu_dev, "UDB", 199), 200u);
    EXPECT_EQ(pcsr0() & (DNI | PCEI), DNI);
}

TEST_F(XuTest, UnsupportedAndMalformedFunctionsChangeNothing) {
    testing::internal::CaptureStdout();
    // The messages print the code in octal with a leading zero, so 16 appears as 020 and 0xFF as
    // 0377.
    for (uint16_t f : {1, 3, 16, 17, 22, 0xFF}) ancillary(f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "XU: unknown ancilliary command 01 requested !\nXU: unknown ancilliary command 03 requested !\n"
              "XU: unknown ancilliary command 020 requested !\nXU: unknown ancilliary command 021 requested !\n"
              "XU: unknown ancilliary command 026 requested !\nXU: unknown ancilliary command 0377 requested !\n");
    // High byte set: no effect, done all the same.
    ancillary(0x100 | RDPA, 0xEEEE, 0xEEEE, 0xEEEE);
    // The arguments stay 0xEEEE, where a plain RDPA would have replaced them with the station
    // address.
    EXPECT_EQ(mem_get(PCBB + 2, 6), Bytes(6, 0xEE));
    EXPECT_EQ(pcsr0() & DNI, DNI);
    // A PCB behind an invalid map entry: nothing happens, nothing breaks.
    map_invalid(map_entry_of(0x30000));
    // A low word of 0 and 3 in PCSR3 form 3 << 16 = 0x30000, the address whose map entry was just
    // made invalid.
    wr(csr(2), 0);
    wr(csr(3), 3);
    port(GETPCBB);
    port(GETCMD);
    EXPECT_EQ(pcsr0() & (DNI | PCEI), DNI);
}

// --- Rings -----------------------------------------------------------------

TEST_F(XuTest, LoopbackFrameSpreadOverReceiveBuffers) {
    // 100 bytes into buffers of 40 take three entries: 40, 40 and 20. The fourth entry is there to
    // show that it is not used.
    const Bytes f = frame(XU_PRESET, 100);
    rx_descriptor(0, 40, RXBUF);
    rx_descriptor(1, 40, RXBUF + 0x100);
    rx_descriptor(2, 40, RXBUF + 0x200);
    rx_descriptor(3, 40, RXBUF + 0x300);
    loop_frame(f);
    EXPECT_EQ(tx_word(0, 2) & (OWN | ERRS), 0);
    EXPECT_EQ(tx_word(0, 2) & MTCH, MTCH) << "sent to the station address";
    EXPECT_EQ(pcsr0() & TXI, TXI);
    poll_once();
    EXPECT_EQ(pcsr0() & RXI, RXI);
    // STP marks the first buffer and ENP the last; the one between has neither. OWN is included in
    // the mask, so this also checks that the three entries went back to the guest.
    const uint16_t flags[3] = {STP, 0, ENP};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(rx_word(i, 2) & (OWN | STP | ENP), flags[i]) << i;
        EXPECT_EQ(rx_word(i, 3) & 0xFFF, 100) << "mlen on every one";
    }
    EXPECT_EQ(rx_word(3, 2) & OWN, OWN);
    Bytes got = mem_get(RXBUF, 40);
    Bytes more = mem_get(RXBUF + 0x100, 40);
    got.insert(got.end(), more.begin(), more.end());
    more = mem_get(RXBUF + 0x200, 20);
    got.insert(got.end(), more.begin(), more.end());
    Bytes sent = f;
    std::copy(XU_PRESET.begin(), XU_PRESET.end(), sent.begin() + 6);  // the source is always the station
    EXPECT_EQ(got, sent);
    // The next frame will start at entry 3, which still belongs to the controller.
    EXPECT_EQ(dev_reg(xu_dev, "RXNEXT"), 3u);

    // With MODE bit 13 the next frame ends in the first buffer, chained no further.
    rx_descriptor(0, 40, RXBUF);
    rx_descriptor(1, 40, RXBUF + 0x100);
    rx_descriptor(2, 40, RXBUF + 0x200);
    ancillary(WMODE, LOOP | ENAL);
    // Entry 0 of the transmit ring is used up, so the next frame goes into entry 1. Its data is
    // still in TXBUF.
    tx_descriptor(1, 100, TXBUF, STP | ENP);
    port(PDMD);
    poll_once();
    EXPECT_EQ(rx_word(3, 2) & (OWN | STP | ENP), STP | ENP);
    // NCHN is set because the frame needs more than the 40 bytes of this one buffer. With chaining
    // on, it would have wrapped round to entry 0.
    EXPECT_EQ(rx_word(3, 3) & NCHN, NCHN);
    EXPECT_EQ(rx_word(0, 2) & OWN, OWN) << "nothing of it left over";
}

TEST_F(XuTest, TransmittedFramesAreCutOrPadded) {
    struct Case {
        size_t length;
        uint16_t mode;
        size_t received;
        bool buffer_error;
    };
    // Above 1514 bytes the frame is cut, and below 60 it is sent with zero padding. Either sets a
    // buffer error, except that a short frame with TPAD in the mode is padded without one.
    const Case cases[] = {
        {1600, LOOP, 1514, true}, {1514, LOOP, 1514, false}, {30, LOOP, 60, true},
        {30, LOOP | TPAD, 60, false}, {60, LOOP, 60, false},
    };
    for (const Case& c : cases) {
        // The reset stops the port, which the ring format needs, and starts the counters again, so
        // that each round expects exactly one frame.
        wr(csr(0), RSET);
        rx_descriptor(0, 2000, RXBUF);
        // Fills the 2000-byte receive buffer so that the zeros of a padded frame must have been
        // written by the controller.
        put_words(RXBUF, std::vector<uint16_t>(1000, 0xEEEE));
        Bytes f = frame(XU_PRESET, c.length);
        // Two segments, so the cut falls in the second.
        size_t first = std::min<size_t>(c.length, 20);
        rings();
        ancillary(WMODE, c.mode);
        port(START);
        mem_put(TXBUF, f);
        tx_descriptor(0, static_cast<uint16_t>(first), TXBUF, STP);
        tx_descriptor(1, static_cast<uint16_t>(c.length - first), TXBUF + first, ENP);
        port(PDMD);
        // The outcome of the frame is reported in the descriptor of its last segment, entry 1.
        EXPECT_EQ(tx_word(1, 3) & BUFL, c.buffer_error ? BUFL : 0) << c.length;
        EXPECT_EQ(tx_word(1, 2) & ERRS, c.buffer_error ? ERRS : 0) << c.length;
        poll_once();
        EXPECT_EQ(rx_word(0, 3) & 0xFFF, c.received) << c.length;
        // Takes what the frame and the received length have in common, then extends it with zeros.
        // For 30 bytes sent and 60 received that is 30 bytes of data and 30 zeros.
        Bytes expect(f.begin(), f.begin() + std::min(c.length, c.received));
        expect.resize(c.received, 0);
        std::copy(XU_PRESET.begin(), XU_PRESET.end(), expect.begin() + 6);  // source: the station
        EXPECT_EQ(mem_get(RXBUF, c.received), expect) << c.length;
        // Read Counters: one frame each way, data bytes without the header.
        ancillary(RDCTR, UDBB);
        EXPECT_EQ(mem_word(UDBB), 68);
        EXPECT_EQ(mem_word(UDBB + 4), 1) << "frames received";
        EXPECT_EQ(mem_word(UDBB + 16), c.received - 14) << "data bytes received";
        EXPECT_EQ(mem_word(UDBB + 28), 1) << "frames transmitted";
        // The transmit count uses the length after cutting or padding: the 1600-byte frame counts
        // 1500 and the 30-byte one 46.
        EXPECT_EQ(mem_word(UDBB + 48), c.received - 14) << "data bytes transmitted";
        // Only a frame that was too long sets this flag; a short one gets the buffer error in its
        // descriptor but nothing here.
        EXPECT_EQ(mem_word(UDBB + 56) & 0x10, c.length > 1514 ? 0x10 : 0) << "transmit error flags";
    }
    // Read and clear: the plain read that follows must find the receive count at 0.
    ancillary(RDCLCTR, UDBB);
    ancillary(RDCTR, UDBB);
    EXPECT_EQ(mem_word(UDBB + 4), 0);
}

TEST_F(XuTest, FrameGatheredOverTwoPdmdsSurvivesTheSystemId) {
    // The first segment now, the system id falls due, the last segment later.
    const Bytes f = frame(XU_PRESET, 64);
    rx_descriptor(0, 200, RXBUF);
    rings();
    ancillary(WMODE, LOOP);
    port(START);
    mem_put(TXBUF, f);
    // STP without ENP, so the first PDMD leaves the controller with 30 bytes and a frame that is
    // not finished.
    tx_descriptor(0, 30, TXBUF, STP);
    port(PDMD);
    // With the timer at 1, the next run of unit 1 makes the system id due. Sending it must not
    // disturb the bytes already gathered.
    set_reg(xu_dev, "IDTMR", 1);
    xu_dev.units[1].service(&xu_dev.units[1]);
    // 34 more bytes complete the frame of 64. The comparison below fails if the first 30 were
    // overwritten or dropped.
    tx_descriptor(1, 34, TXBUF + 30, ENP);
    port(PDMD);
    poll_once();
    Bytes sent = f;
    std::copy(XU_PRESET.begin(), XU_PRESET.end(), sent.begin() + 6);
    EXPECT_EQ(rx_word(0, 3) & 0xFFF, 64);
    EXPECT_EQ(mem_get(RXBUF, 64), sent);
    // Takes unit 1 off the event queue, so a run its service may have scheduled does not reach
    // into a later test.
    sim_cancel(&xu_dev.units[1]);
}

TEST_F(XuTest, UnownedDescriptorDropsTheFrameInProgress) {
    rx_descriptor(0, 40, RXBUF);
    // The guest keeps this entry, so the 100-byte frame runs out of buffers after 40 bytes.
    rx_descriptor(1, 40, RXBUF + 0x100, false);
    loop_frame(frame(XU_PRESET, 100));
    poll_once();
    // The first buffer goes back with STP but no ENP, which tells the guest that the frame has no
    // end. The frame counts as lost and not as received.
    EXPECT_EQ(rx_word(0, 2) & (OWN | STP | ENP), STP);
    ancillary(RDCTR, UDBB);
    EXPECT_EQ(mem_word(UDBB + 26), 1) << "frames lost";
    EXPECT_EQ(mem_word(UDBB + 4), 0) << "frames received";
    // Receive suspended: nothing moves.
    rx_descriptor(1, 200, RXBUF + 0x100);
    tx_descriptor(1, 100, TXBUF, STP | ENP);
    port(PDMD);
    // Sets the suspend bit directly once the frame has been sent, so the poll finds a suspended
    // receiver although entry 1 is owned and large enough.
    set_reg(xu_dev, "CSR0", RXSUS);
    poll_once();
    EXPECT_EQ(rx_word(1, 2) & OWN, OWN);
}

TEST_F(XuTest, DmaFaultsOnRingsAndBuffers) {
    struct Case {
        const char* what;
        uint32_t bad;   // Unibus page made invalid
        uint16_t stat;  // STAT expected
    };
    // Faults on the transmit side give 0xC9 in the high byte of STAT, those on the receive side
    // 0xCA, whether the ring or the buffer failed.
    const Case cases[] = {
        {"transmit ring", TXRING, 0xC900},
        {"transmit buffer", TXBUF, 0xC900},
        {"receive ring", RXRING, 0xCA00},
        {"receive buffer", RXBUF, 0xCA00},
    };
    for (const Case& c : cases) {
        // Repairs the map entry broken in the previous round before the setup commands need the
        // map again.
        map_direct();
        wr(csr(0), RSET);
        rx_descriptor(0, 200, RXBUF);
        rings();
        ancillary(WMODE, LOOP);
        port(START);
        mem_put(TXBUF, frame(XU_PRESET, 80));
        tx_descriptor(0, 80, TXBUF, STP | ENP);
        // Breaks the entry only after the setup, so the ring format, the mode and START still run
        // with a working map and the fault falls on PDMD or the poll.
        map_invalid(map_entry_of(c.bad));
        wr(csr(0), 0xFF00);
        port(PDMD);
        poll_once();
        EXPECT_EQ(dev_reg(xu_dev, "STAT"), c.stat) << c.what;
        EXPECT_EQ(pcsr0() & SERI, SERI) << c.what;
    }
    // Read Counters itself writes to guest memory and needs the map back.
    map_direct();
    ancillary(RDCTR, UDBB);
    // Each round resets the port, so this counts only the last round, the one with the bad receive
    // buffer.
    EXPECT_EQ(mem_word(UDBB + 26), 1) << "the frame whose buffer failed is lost";
}

TEST_F(XuTest, GuestLengthsAndRingsAtTheEdges) {
    // Huge entry lengths and ring lengths, rings at the top of the Unibus,
    // zero-length buffers: the controller answers, no overrun, no hang.
    put_words(UDBB, {0xFFFE, (0xFF << 8) | 3, 0xFFFF, 0xFFFE, (0xFF << 8) | 3, 0xFFFF});
    ancillary(WRF, UDBB);
    ancillary(WMODE, LOOP);
    port(START);
    port(PDMD);
    poll_once();
    // The bad addresses must not knock the port out of the running state.
    EXPECT_EQ(state(), 3);
    // Stops the port, because a running one would refuse the small rings set next.
    port(STOP);
    rings(2);
    port(START);
    // Buffers of length 0 take no data, so the chain makes no progress and has to end when both
    // entries are used.
    rx_descriptor(0, 0, RXBUF);
    rx_descriptor(1, 0, RXBUF);
    mem_put(TXBUF, frame(XU_PRESET, 64));
    tx_descriptor(0, 0xFFFF, TXBUF, STP | ENP);
    port(PDMD);
    // A segment length of 0xFFFF is far above the frame limit, so the frame is cut and reports a
    // buffer error.
    EXPECT_EQ(tx_word(0, 3) & BUFL, BUFL);
    poll_once();
    EXPECT_EQ(rx_word(0, 2) & (OWN | STP), STP);
    EXPECT_EQ(rx_word(1, 2) & OWN, 0);
}

// --- SET and SHOW ----------------------------------------------------------

TEST_F(XuTest, SetRowsAndTheirErrors) {
    struct Case {
        const char* command;
        t_stat status;
        const char* show_name;
        const char* shown;
    };
    // The rows run in order and share state. A refused command must show the values from before
    // it, and a throttle setting that names one value keeps the others: TIME=5 near the end of its
    // group still has burst 8 and delay 3. OFF also keeps them for the next time. Names may be
    // shortened to T or B, and a MAC address may use dashes, colons or dots but not an odd first
    // byte, which marks a group address.
    const Case cases[] = {
        {"XU TYPE", SCPE_MISVAL, "TYPE", "type=DELUA"},
        {"XU TYPE=DEUNA", SCPE_OK, "TYPE", "type=DEUNA"},
        {"XU TYPE=DEQNA", SCPE_ARG, "TYPE", "type=DEUNA"},
        {"XU TYPE=DELUA", SCPE_OK, "TYPE", "type=DELUA"},
        {"XU THROTTLE=ON", SCPE_OK, "THROTTLE", "throttle=time=5;burst=4;delay=10"},
        {"XU THROTTLE=OFF", SCPE_OK, "THROTTLE", "throttle=disabled"},
        {"XU THROTTLE=T=10", SCPE_OK, "THROTTLE", "throttle=time=10;burst=4;delay=10"},
        {"XU THROTTLE=TIME=10;BURST=31", SCPE_ARG, "THROTTLE", "throttle=time=10;burst=4;delay=10"},
        {"XU THROTTLE=TIME=20;B=8;DELAY=3", SCPE_OK, "THROTTLE", "throttle=time=20;burst=8;delay=3"},
        {"XU THROTTLE=TIME=101", SCPE_ARG, "THROTTLE", "throttle=time=20;burst=8;delay=3"},
        {"XU THROTTLE=SPEED=1", SCPE_ARG, "THROTTLE", "throttle=time=20;burst=8;delay=3"},
        {"XU THROTTLE=TIME=5", SCPE_OK, "THROTTLE", "throttle=time=5;burst=8;delay=3"},
        {"XU THROTTLE=DISABLED", SCPE_OK, "THROTTLE", "throttle=disabled"},
        {"XU MAC=08-00-2B-01-02-03", SCPE_OK, "MAC", "MAC=08:00:2B:01:02:03"},
        {"XU MAC=01:00:2B:01:02:03", SCPE_ARG, "MAC", "MAC=08:00:2B:01:02:03"},
        {"XU MAC=08:00:2B", SCPE_ARG, "MAC", "MAC=08:00:2B:01:02:03"},
        {"XU MAC=08.00.2B.CC.DD.EE", SCPE_OK, "MAC", "MAC=08:00:2B:CC:DD:EE"},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        EXPECT_EQ(set_cmd(0, c.command), c.status) << c.command;
        EXPECT_EQ(show(c.show_name), c.shown) << c.command;
    }
    testing::internal::GetCapturedStdout();
    std::string stats = show("STATS");
    // The search is limited to position 0, so the text must begin with these lines.
    EXPECT_EQ(stats.rfind("Ethernet statistics:\n  Seconds since cleared:    0\n", 0), 0u) << stats;
    EXPECT_NE(stats.find("  Loopback forward Frames:  0\n"), std::string::npos) << stats;
}

// --- A UDP peer on 127.0.0.1 -------------------------------------------------

uint16_t bound_udp(int* fd) {
    *fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, which lets the system pick a free one when the socket is bound.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // Asks for the port the system chose; it comes back in network byte order. The caller owns the
    // socket stored in fd.
    getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Adds a live link: XU is attached to a local UDP port and peer_ is the other end. Frames arrive
// on their own time here, so these tests poll with short sleeps instead of expecting a frame at
// once.
class XuUdpThreadsTest : public XuTest {
protected:
    void SetUp() override {
        XuTest::SetUp();
        // The peer's socket stays open while the second port is picked, so the two ports differ.
        uint16_t mine = bound_udp(&peer_);
        int probe;
        xu_port_ = bound_udp(&probe);
        // Only the number was wanted; the port has to be free again for the attach to bind it.
        close(probe);
        // The attach text names the local port first, then the host and port of the peer.
        std::string text = "udp:" + std::to_string(xu_port_) + ":127.0.0.1:" + std::to_string(mine);
        testing::internal::CaptureStdout();
        t_stat r = xu_dev.attach(&xu_dev.units[0], text.c_str());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, SCPE_OK) << text;
    }
    // The next frame from the controller whose EtherType is `type` (and
    // whose destination is `dst`, when given), skipping the library's own
    // probes; empty when none comes within a second.
    Bytes next_frame(uint16_t type, const Bytes& dst = {}) {
        // At most 100 waits of 10 ms. A frame of another type uses up a round too, so busy traffic
        // can end the search sooner.
        for (int i = 0; i < 100; i++) {
            pollfd p{peer_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            Bytes b(2000);
            ssize_t n = recv(peer_, b.data(), b.size(), 0);
            // Drops receive errors, which give -1, and anything too short for an Ethernet header,
            // before the type bytes are read.
            if (n < 14) continue;
            b.resize(static_cast<size_t>(n));
            if (((b[12] << 8) | b[13]) == type && (dst.empty() || std::equal(dst.begin(), dst.end(), b.begin())))
                return b;
        }
        return {};
    }
    void send_frame(const Bytes& f) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(xu_port_);
        // One datagram carries one frame, without a CRC.
        ASSERT_EQ(sendto(peer_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(f.size()));
    }
    uint16_t xu_port_ = 0;
};

TEST_F(XuUdpThreadsTest, TransmittedFrameReachesThePeer) {
    rings();
    port(START);
    // The mode is still 0 after the reset, so the frame goes to the network. Its destination is
    // the other station, and its type sets it apart from the library's probes.
    const Bytes f = frame({0x08, 0x00, 0x2B, 0x11, 0x22, 0x33}, 64, 0x6006);
    mem_put(TXBUF, f);
    tx_descriptor(0, 64, TXBUF, STP | ENP);
    port(PDMD);
    Bytes got = next_frame(0x6006);
    Bytes expect = f;
    std::copy(XU_PRESET.begin(), XU_PRESET.end(), expect.begin() + 6);
    EXPECT_EQ(got, expect);
    EXPECT_EQ(tx_word(0, 2) & (OWN | ERRS), 0);
}

TEST_F(XuUdpThreadsTest, PeersFrameArrivesInTheReceiveRingWithItsCrc) {
    rings();
    rx_descriptor(0, 1600, RXBUF);
    port(START);
    const Bytes f = frame(XU_PRESET, 70);
    send_frame(f);
    // Waits up to about a second (200 polls, 5 ms apart) and stops as soon as the controller gives
    // the descriptor back.
    for (int i = 0; i < 200 && (rx_word(0, 2) & OWN); i++) {
        poll_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(rx_word(0, 2) & (OWN | STP | ENP), STP | ENP);
    EXPECT_EQ(rx_word(0, 3) & 0xFFF, 74) << "with the CRC";
    EXPECT_EQ(mem_get(RXBUF, 70), f);
    // Computed over the 70 bytes sent and stored low byte first behind them, so the length
    // reported is 70 + 4 = 74.
    uint32_t crc = eth_compute_crc32(f.data(), f.size());
    EXPECT_EQ(mem_get(RXBUF + 70, 4),
              (Bytes{uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)}));
    // A frame for another station does not come in.
    rx_descriptor(1, 1600, RXBUF + 0x1000);
    send_frame(frame({0x08, 0x00, 0x2B, 0x99, 0x99, 0x99}, 70));
    // Nothing signals that a frame was refused, so this polls for about 200 ms and then checks
    // that the entry is still owned.
    for (int i = 0; i < 40; i++) {
        poll_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rx_word(1, 2) & OWN, OWN);
}

TEST_F(XuUdpThreadsTest, SystemIdOnTheWire) {
    // The timer is set to its last count, and running unit 1 by hand sends the system id at once.
    set_reg(xu_dev, "IDTMR", 1);
    xu_dev.units[1].service(&xu_dev.units[1]);
    Bytes id = next_frame(0x6002);
    ASSERT_EQ(id.size(), 60u);
    EXPECT_EQ(Bytes(id.begin(), id.begin() + 6), (Bytes{0xAB, 0x00, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(Bytes(id.begin() + 6, id.begin() + 12), XU_PRESET);
    // The length 0x1C is stored low byte first. It counts 28 bytes from byte 16, so the data ends
    // at byte 43 and the remaining 16 bytes of the 60-byte frame are zero padding.
    const Bytes body = {0x1C, 0x00, 7, 0};
    EXPECT_EQ(Bytes(id.begin() + 14, id.begin() + 18), body);
    const Bytes info = {1, 0, 3, 3, 0, 0, 2, 0, 2, 5, 0, 7, 0, 6, 0x08, 0x00, 0x2B, 0xCC, 0xDD, 0xEE, 0x64, 0, 1, 11};
    EXPECT_EQ(Bytes(id.begin() + 20, id.begin() + 44), info);
    EXPECT_EQ(Bytes(id.begin() + 44, id.end()), Bytes(16, 0));
    // The timer has been loaded again for the next system id.
    EXPECT_EQ(dev_reg(xu_dev, "IDTMR"), 540u);
    // With MODE bit 9 none goes out.
    ancillary(WMODE, 0x200);
    set_reg(xu_dev, "IDTMR", 1);
    xu_dev.units[1].service(&xu_dev.units[1]);
    // The frame is expected to be missing, so this waits for the full search time of next_frame.
    EXPECT_TRUE(next_frame(0x6002).empty());
}

TEST_F(XuUdpThreadsTest, LoopbackForwardIsAnsweredAndBadOnesAreNot) {
    rings();
    port(START);
    const Bytes fwd = {0x08, 0x00, 0x2B, 0x44, 0x55, 0x66};
    // Builds a loopback frame: skip count in bytes 14 and 15, low byte first, then at 16 + skip
    // the forward function 2 and the address to forward to.
    auto loopback = [&](uint16_t skip, size_t n) {
        Bytes f = frame(XU_PRESET, n, 0x9000);
        f[14] = static_cast<uint8_t>(skip);
        f[15] = static_cast<uint8_t>(skip >> 8);
        // The function and address are written only when they fit. With skip 0 they end at byte 24
        // of 60; with skip 50 they would need 74, so the frame only carries the bad count.
        if (16u + skip + 8 <= n) {
            f[16 + skip] = 2;
            f[17 + skip] = 0;
            std::copy(fwd.begin(), fwd.end(), f.begin() + 18 + skip);
        }
        return f;
    };
    send_frame(loopback(0, 60));
    Bytes reply;
    // The frame has to arrive, be polled and be answered, so polling alternates with looking for
    // the reply at the peer.
    for (int i = 0; i < 100 && reply.empty(); i++) {
        poll_once();
        reply = next_frame(0x9000, fwd);
    }
    ASSERT_GE(reply.size(), 60u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), fwd);
    EXPECT_EQ(Bytes(reply.begin() + 6, reply.begin() + 12), XU_PRESET);
    // The answer has its skip count moved from 0 to 8, past the two function bytes and the six
    // address bytes just used.
    EXPECT_EQ(reply[14], 8);
    EXPECT_EQ(reply[15], 0);
    // The skip count points past the frame, or the frame is a runt.
    Bytes runt = loopback(0, 60);
    // 15 bytes hold the header and just half of the skip count.
    runt.resize(15);
    for (const Bytes& bad : {loopback(0xFFF0, 60), loopback(50, 60), runt}) {
        send_frame(bad);
        for (int i = 0; i < 20; i++) {
            poll_once();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(next_frame(0x9000, fwd).empty());
    }
}

TEST_F(XuUdpThreadsTest, AttachStartsThePollOfAReadyPort) {
    // Attached while ready (SetUp): the guest gets frames without a reset.
    EXPECT_TRUE(sim_is_active(&xu_dev.units[0]));
    EXPECT_TRUE(sim_is_active(&xu_dev.units[1]));
    // Halted: nothing runs until the guest resets the port.
    std::string text = xu_dev.units[0].file_name;
    testing::internal::CaptureStdout();
    ASSERT_EQ(xu_dev.detach(&xu_dev.units[0]), SCPE_OK);
    EXPECT_FALSE(sim_is_active(&xu_dev.units[0]));
    EXPECT_FALSE(sim_is_active(&xu_dev.units[1]));
    // HALT is given while detached, so that the attach meets a port that is not ready.
    port(HALT);
    ASSERT_EQ(xu_dev.attach(&xu_dev.units[0], text.c_str()), SCPE_OK);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(sim_is_active(&xu_dev.units[0]));
    EXPECT_FALSE(sim_is_active(&xu_dev.units[1]));
    // The reset makes the port ready, and with the attachment in place both units start.
    wr(csr(0), RSET);
    EXPECT_TRUE(sim_is_active(&xu_dev.units[0]));
    EXPECT_TRUE(sim_is_active(&xu_dev.units[1]));
}

TEST_F(XuUdpThreadsTest, SetWhileAttachedIsRefused) {
    // Address and type are fixed while attached, and a second attach is refused in the same way.
    EXPECT_EQ(set_cmd(0, "XU MAC=08:00:2B:01:02:03"), SCPE_ALATT);
    EXPECT_EQ(set_cmd(0, "XU TYPE=DEUNA"), SCPE_ALATT);
    EXPECT_EQ(xu_dev.attach(&xu_dev.units[0], "udp:1:127.0.0.1:2"), SCPE_ALATT);
}

TEST_F(XuTest, DebugTraceOfCommandsAndDescriptors) {
    FILE* f = std::tmpfile();
    // The debug stream is global, so it is kept here and put back before the temporary file is
    // closed.
    FILE* saved = sim_debug_stream;
    sim_debug_stream = f;
    xu_dev.debug_mask = 0x7;  // TRACE, REG, WARN
    rx_descriptor(0, 40, RXBUF);
    // The unowned second entry brings out the trace line about stopped input as well as those for
    // the entry in use.
    rx_descriptor(1, 40, RXBUF + 0x100, false);
    loop_frame(frame(XU_PRESET, 100));
    poll_once();
    // Pushes out trace text still held back, before the file is rewound and read.
    sim_debug_flush();
    xu_dev.debug_mask = 0;
    sim_debug_stream = saved;
    std::rewind(f);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    std::fclose(f);
    // The addresses follow from the setup: entry 0 is at RXRING, 0x3000, entry 1 eight bytes on at
    // 0x3008, and the length 0x28 is the 40-byte buffer. Entry 0 appears twice, owned when taken
    // and not owned when returned.
    for (const char* line : {"xu_command(), Command: Write Mode Register [015]", "FC_WMODE: mode=0084",
                             "xu_process_transmit()", "xu_process_receive(), buffers: 4",
                             "Using receive descriptor=0x3000, slen=0x0028(40), segb=0x20000, word 2: OWN1 ",
                             "Updating receive descriptor=0x3000, slen=0x0028, segb=0x20000, word 2: OWN0 ",
                             "Stopping input processing - Not Owned receive descriptor=0x3008, word 2: OWN0 ",
                             "xu_wr(), PCSR0, data="})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(XuTest, HelpNamesBothControllers) {
    FILE* f = std::tmpfile();
    // Asks for the help as flat text, so one call yields the sections searched for below.
    ASSERT_EQ(xu_dev.help(f, &xu_dev, &xu_dev.units[0], SIM_HELP_FLAT, ""), SCPE_OK);
    std::rewind(f);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    std::fclose(f);
    // Must match from the very first character, unlike the searches further down, which accept
    // their text anywhere.
    EXPECT_EQ(text.rfind("DELUA/DEUNA Unibus Ethernet Controllers (XU, XUB)\n\n"
                         "The simulator implements two DELUA/DEUNA Unibus Ethernet controllers (XU, XUB).\n"
                         "Initially, both XU and XUB are disabled.  Options allow control of the MAC\n"
                         "address and the controller type.\n\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find("XQB"), std::string::npos);
    EXPECT_NE(text.find("set XU THROTTLE="), std::string::npos) << "the SET help";
    EXPECT_NE(text.find("\nConfigured options and controller state can be displayed with:\n\n"), std::string::npos);
    EXPECT_NE(text.find("show XU FILTERS"), std::string::npos) << "the SHOW help";
    EXPECT_NE(text.find("XU attach help"), std::string::npos) << "the Ethernet attach help";
}

}  // namespace
