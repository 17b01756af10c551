// The CH11 on the Unibus harness: registers and CSR actions, the transmit
// buffer's limit, and packets to and from a real UDP (and TCP) peer on
// 127.0.0.1, with scapy's RFC 1071 checksum as the judge of the checksum.
#include "unibus_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern DEVICE ch_dev;
// Takes a length in bytes. packet() uses it to make a checksum, and the transmit tests use it to
// check one: over words that already end in their own checksum the result is 0.
uint16_t chaos_checksum(const uint8_t* data, size_t length);

using namespace unibus;

namespace {

// The offsets are in bytes and 012 is octal, so XMIT is ten bytes above CSR, at 0764152.
constexpr uint32_t CSR = 0764140, BUFFER = CSR + 2, RXBUF = CSR + 4, BITCOUNT = CSR + 6, XMIT = CSR + 012;
// CSR bits. The tests write two more receive fields as plain numbers: 0x4000, the checksum error,
// and 0x1E00, the four-bit count of lost packets in bits 9 to 12.
constexpr int32_t TXD = 0x80, RXD = 0x8000, CRX = 0x8, CTX = 0x100, RESET = 0x2000, RXIE = 0x10, TXIE = 0x20;

// A UDP or TCP socket on 127.0.0.1 with a port of its own.
int bound_socket(int type, uint16_t* port) {
    int fd = socket(AF_INET, type, 0);
    // The port stays zero, so bind lets the host choose an unused one; getsockname then reads back
    // which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// The socket is closed before the number is returned, so that the device can bind the port itself.
// UDP and TCP ports are separate sets, hence the type.
uint16_t free_port(int type) {
    uint16_t port;
    close(bound_socket(type, &port));
    return port;
}

// RFC 1071 checksum of the bytes, as scapy computes it; -1 when scapy is absent.
int scapy_checksum(const std::vector<uint8_t>& bytes) {
    std::string hex;
    // Two hex digits and the terminating zero.
    char cell[3];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02x", b);
        hex += cell;
    }
    std::string command = "/usr/bin/python3 -c \"from scapy.utils import checksum; print(checksum(bytes.fromhex('" +
                          hex + "')))\" 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    int value = -1;
    // Without python or scapy the command prints nothing to the pipe, the scan fails and -1 is
    // returned. A real checksum lies in 0 to 65535, so -1 can't be mistaken for one.
    if (std::fscanf(p, "%d", &value) != 1) value = -1;
    pclose(p);
    return value;
}

class ChTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        install(ch_dev);
    }
    // ch_dev is global and outlives the fixture, so PEER and NODE must be cleared here or the next
    // test would not start from "unspecified". They are written straight into the registers'
    // storage because SET refuses an empty value for either.
    void TearDown() override {
        if (peer_ >= 0) close(peer_);
        if (accepted_ >= 0) close(accepted_);
        UnibusHarness::TearDown();
        set_text("PEER", "");
        node(-1);
    }
    static void node(int32_t value) {
        for (REGISTER* r = ch_dev.registers; r->name; ++r)
            if (std::string(r->name) == "NODE") *static_cast<int32_t*>(r->storage) = value;
    }
    // The text must fit the register's own storage; the fixture passes just the empty string.
    static void set_text(const char* name, const char* text) {
        for (REGISTER* r = ch_dev.registers; r->name; ++r)
            if (std::string(r->name) == name) std::strcpy(static_cast<char*>(r->storage), text);
    }
    // Calls the modifier's action directly, so the status returned is the action's own. A zero
    // mask ends the table; SCPE_NOFNC means that no entry had the name.
    static t_stat set(const char* modifier, const char* value) {
        for (MODIFIER* m = ch_dev.modifiers; m->mask; ++m)
            if (m->set_name && std::string(m->set_name) == modifier)
                return m->set_action(&ch_dev.units[0], m->value, value, m->context);
        return SCPE_NOFNC;
    }
    static std::string show(const char* modifier) {
        for (MODIFIER* m = ch_dev.modifiers; m->mask; ++m)
            if (m->show_name && std::string(m->show_name) == modifier) {
                // The show action writes to a FILE, so a temporary one catches the output. One
                // line of up to 127 characters is read back, and closing the file deletes it.
                FILE* f = std::tmpfile();
                m->show_action(f, &ch_dev.units[0], m->value, m->context);
                std::rewind(f);
                char text[128] = {};
                std::fgets(text, sizeof text, f);
                std::fclose(f);
                return text;
            }
        return "";
    }
    // NODE 401, PEER our UDP socket (or TCP listener), ATTACH CH to a free port.
    void attach(bool tcp = false) {
        uint16_t port;
        // The peer is bound first because PEER needs its port number, and NODE and PEER are both
        // set before the attach, which is refused without them.
        peer_ = bound_socket(tcp ? SOCK_STREAM : SOCK_DGRAM, &port);
        // Must be listening before the device is attached, or its connection would be refused.
        if (tcp) listen(peer_, 1);
        ASSERT_EQ(set("NODE", "401"), SCPE_OK);
        ASSERT_EQ(set("PEER", ("127.0.0.1:" + std::to_string(port)).c_str()), SCPE_OK);
        local_ = free_port(tcp ? SOCK_STREAM : SOCK_DGRAM);
        std::string text = std::to_string(local_) + (tcp ? ",TCP" : "");
        ASSERT_EQ(ch_dev.attach(&ch_dev.units[0], text.c_str()), SCPE_OK);
        run_for(10000);  // the connection poll opens the line
        if (tcp) {
            run_for(10000);
            pollfd p{peer_, POLLIN, 0};
            // Each round waits up to 10 ms of host time for the connection and, if there is none,
            // runs the simulator on so that the device can make progress: about two seconds in
            // all.
            for (int i = 0; i < 200 && poll(&p, 1, 10) == 0; ++i) run_for(100000);
            accepted_ = accept(peer_, nullptr, nullptr);
            ASSERT_GE(accepted_, 0);
        }
    }
    // What the peer received, waiting up to two seconds.
    std::vector<uint8_t> peer_read() {
        // Over TCP peer_ is just the listener; the data comes on the accepted connection. No
        // simulated time passes here, so the device must have sent the packet before this is
        // called.
        int fd = accepted_ >= 0 ? accepted_ : peer_;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return {};
        std::vector<uint8_t> data(2048);
        ssize_t n = recv(fd, data.data(), data.size(), 0);
        data.resize(n > 0 ? n : 0);
        return data;
    }
    void peer_send(const std::vector<uint8_t>& bytes) {
        if (accepted_ >= 0) {
            // TCP keeps no packet boundaries, so a length goes first, high byte first and not
            // counting itself: a 12-byte packet is preceded by 00 0C.
            std::vector<uint8_t> framed = {uint8_t(bytes.size() >> 8), uint8_t(bytes.size())};
            framed.insert(framed.end(), bytes.begin(), bytes.end());
            ASSERT_EQ(send(accepted_, framed.data(), framed.size(), 0), ssize_t(framed.size()));
            return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Sent from peer_, so the datagram's source is the very address and port given to the
        // device as PEER.
        a.sin_port = htons(local_);
        ASSERT_EQ(sendto(peer_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  ssize_t(bytes.size()));
    }
    // Runs the unit until RXD is set or a second of host time passes.
    bool wait_rxd() {
        // Both clocks have to move: run_for lets the device poll its line, and the sleep gives the
        // host time to deliver. 200 rounds of 5 ms make the second.
        for (int i = 0; i < 200; ++i) {
            run_for(2000);
            if (rd(CSR) & RXD) return true;
            usleep(5000);
        }
        return false;
    }
    // A received packet: the header, words, NODE and a good checksum.
    static std::vector<uint8_t> packet(const std::vector<uint16_t>& words) {
        // The same four header bytes that the transmit test expects from the device. Between them
        // and the checksum goes just what the caller lists, so a closing NODE word must be in the
        // list.
        std::vector<uint8_t> bytes = {1, 1, 0, 0};
        for (uint16_t w : words) {
            bytes.push_back(w >> 8);
            bytes.push_back(w & 0xFF);
        }
        // The checksum skips the four header bytes and covers the words as sent, high byte first.
        uint16_t sum = chaos_checksum(bytes.data() + 4, bytes.size() - 4);
        bytes.push_back(sum >> 8);
        bytes.push_back(sum & 0xFF);
        return bytes;
    }

    // -1 means not open. accepted_ also tells peer_read and peer_send that the test runs over TCP.
    int peer_ = -1, accepted_ = -1;
    uint16_t local_ = 0;
};

TEST_F(ChTest, ResetStateAndCsr) {
    EXPECT_EQ(reg_ua(ch_dev, 0), CSR);
    EXPECT_EQ(bus(ch_dev).vector, 0270);
    EXPECT_EQ(rd(CSR), TXD);
    // Writes 0xDEF7, every bit but the three that trigger actions. Only 0x37 sticks, so a program
    // can't set RXD, the checksum error or the lost count by writing them.
    wr(CSR, 0xFFFF & ~RESET & ~CRX & ~CTX);
    EXPECT_EQ(rd(CSR), TXD | 0x37) << "the program writes TIE, LOOP, SPY, RXIE and TXIE";
    EXPECT_TRUE(requesting(ch_dev)) << "TXD with TXIE";
    EXPECT_EQ(acknowledge(ch_dev), 0270);
    // Leaves a count of five in the buffer, so that RESET has something to clear.
    for (int i = 0; i < 5; ++i) wr(BUFFER, 0x1234);
    EXPECT_EQ(rd(CSR) & TXD, 0) << "a word written clears TXD";
    EXPECT_FALSE(requesting(ch_dev));
    // RESET: only TXD stays, both counts 0.
    wr(CSR, RESET);
    EXPECT_EQ(rd(CSR), TXD);
    EXPECT_EQ(rd(BITCOUNT), 0xFFF) << "no words: (0 x 16 - 1) & 0xFFF";
    EXPECT_EQ(rd(RXBUF), 0) << "an empty buffer reads 0";
    // Starting from -1 makes the test fail if the TXCNT register isn't found.
    int32_t txcnt = -1;
    for (REGISTER* r = ch_dev.registers; r->name; ++r)
        if (std::string(r->name) == "TXCNT") txcnt = *static_cast<int32_t*>(r->storage);
    EXPECT_EQ(txcnt, 0);
}

TEST_F(ChTest, TheTransmitBufferHolds126Words) {
    for (int i = 0; i < 126; ++i) wr(BUFFER, i);
    // Calls the device's own write routine to see its status: the 127th word is refused.
    EXPECT_EQ(bus(ch_dev).wr(7, static_cast<int32_t>(iopage_pa(BUFFER)), BUS_WRITE_WORD), SCPE_INCOMP);
    // No room for NODE and checksum: nothing is sent, TXD stays clear.
    int32_t v = 0;
    EXPECT_EQ(bus(ch_dev).rd(&v, static_cast<int32_t>(iopage_pa(XMIT)), BUS_READ), SCPE_INCOMP);
    EXPECT_EQ(rd(CSR) & TXD, 0);
    // The refused transmit left TXD clear; CTX brings it back without a packet having gone out.
    wr(CSR, CTX);
    EXPECT_EQ(rd(CSR) & TXD, TXD);
}

TEST_F(ChTest, SettingsAndAttachChecks) {
    EXPECT_EQ(show("PEER"), "peer=unspecified");
    EXPECT_EQ(show("NODE"), "node=unspecified");
    EXPECT_EQ(ch_dev.attach(&ch_dev.units[0], "5000"), SCPE_2FARG) << "no NODE";
    EXPECT_EQ(set("NODE", "401"), SCPE_OK);
    EXPECT_EQ(show("NODE"), "node=401");
    EXPECT_EQ(ch_dev.attach(&ch_dev.units[0], "5000"), SCPE_2FARG) << "no PEER";
    // NODE is octal and 16 bits wide: 200000 is 65536, one too many, 9 is no octal digit, and 12x
    // has a stray character after the number.
    for (const char* bad : {"", "200000", "9", "12x"}) EXPECT_EQ(set("NODE", bad), SCPE_ARG) << bad;
    for (const char* bad : {"", ":5001", "nohost", "127.0.0.1:"}) EXPECT_EQ(set("PEER", bad), SCPE_ARG) << bad;
    EXPECT_EQ(set("PEER", "127.0.0.1:5001"), SCPE_OK);
    EXPECT_EQ(show("PEER"), "peer=127.0.0.1:5001");
}

TEST_F(ChTest, TenWordsGoOutAsTwelveInA28ByteDatagram) {
    attach();
    const std::vector<uint16_t> words = {0x0100, 0x0010, 0x0102, 0x0304, 0x0506,
                                         0x0708, 0x090A, 0x0B0C, 0xFFFF, 0x8001};
    for (uint16_t w : words) wr(BUFFER, w);
    // Enabled before the transmit, so that TXD coming back raises the interrupt request checked
    // below.
    wr(CSR, TXIE);
    // This read is what sends the packet. The device adds NODE and the checksum to the ten words:
    // 4 header bytes + 12 x 2 = 28.
    EXPECT_EQ(rd(XMIT), 0401) << "the transmit register reads NODE";
    EXPECT_EQ(rd(CSR) & TXD, TXD);
    EXPECT_TRUE(requesting(ch_dev));
    std::vector<uint8_t> got = peer_read();
    ASSERT_EQ(got.size(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4), (std::vector<uint8_t>{1, 1, 0, 0}));
    // Words travel high byte first: words[2], 0x0102, is got[8] = 01 and got[9] = 02.
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ((got[4 + 2 * i] << 8) | got[5 + 2 * i], words[i]);
    EXPECT_EQ((got[24] << 8) | got[25], 0x0101) << "NODE 401";
    std::vector<uint8_t> payload(got.begin() + 4, got.end());
    EXPECT_EQ(chaos_checksum(payload.data(), payload.size()), 0);
    int scapy = scapy_checksum(payload);
    if (scapy >= 0) {
        EXPECT_EQ(scapy, 0) << "RFC 1071 over the 12 words";
    }
}

TEST_F(ChTest, AReceivedPacketReadsBackAndLaterOnesAreLost) {
    attach();
    wr(CSR, CRX | RXIE);
    std::vector<uint16_t> words = {0x0A00, 0x0014, 0x1111, 0x2222, 0x3333, 0x4444,
                                   0x5555, 0x6666, 0x7777, 0x8888, 0x0101};
    peer_send(packet(words));
    ASSERT_TRUE(wait_rxd());
    EXPECT_TRUE(requesting(ch_dev));
    // Eleven words and the checksum: 12 x 16 - 1 = 191.
    EXPECT_EQ(rd(BITCOUNT), 191) << "12 words";
    for (uint16_t w : words) EXPECT_EQ(rd(RXBUF), w);
    rd(RXBUF);  // the checksum word
    EXPECT_EQ(rd(RXBUF), 0) << "then the buffer is empty";
    EXPECT_EQ(rd(CSR) & 0x4000, 0) << "no checksum error";

    // Packets arriving while RXD is set are lost and counted, up to 15; the
    // one held is untouched.
    for (int i = 0; i < 17; ++i) {
        peer_send(packet({0x0B00, 0x0002, uint16_t(i)}));
        // wait_rxd would return at once, as RXD is still set from the first packet, so each round
        // gives the host and the device a fixed time instead.
        usleep(2000);
        run_for(20000);
        if (i == 0) {
            EXPECT_EQ((rd(CSR) >> 9) & 0xF, 1);
        }
    }
    // 17 packets were lost, but the four-bit count stops at 15; had it wrapped it would read 1.
    EXPECT_EQ((rd(CSR) >> 9) & 0xF, 15);
    EXPECT_EQ(rd(BITCOUNT), 0xFFF) << "the held packet was read out";
    wr(CSR, CRX);
    EXPECT_EQ(rd(CSR) & (RXD | 0x1E00), 0) << "CRX clears RXD and LOST";
    peer_send(packet({0x0B00, 0x0002, 0xCAFE}));
    ASSERT_TRUE(wait_rxd());
    EXPECT_EQ(rd(BITCOUNT), 4 * 16 - 1);
    EXPECT_EQ(rd(RXBUF), 0x0B00);

    // A damaged packet is delivered with CRC set.
    wr(CSR, CRX);
    std::vector<uint8_t> bad = packet({0x0C00, 0x0002, 0x1234});
    // Byte 6 is the high byte of the second word, so 0x0002 arrives as 0x4002 and no longer
    // matches the checksum.
    bad[6] ^= 0x40;
    peer_send(bad);
    ASSERT_TRUE(wait_rxd());
    EXPECT_EQ(rd(CSR) & 0x4000, 0x4000);
}

TEST_F(ChTest, DatagramLengthsAreClampedToWholeWords) {
    attach();
    // The count is (size - 4) / 2, rounded down and held to 0 to 255. 5 leaves one odd byte, so 0;
    // 29 leaves 25 bytes, so 12; 516 leaves 256 words, cut to 255. RXD is set even for no words,
    // and BITCOUNT then reads 0xFFF.
    const struct {
        size_t size;
        int32_t words;
    } cases[] = {{3, 0}, {5, 0}, {29, 12}, {516, 255}, {597, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        wr(CSR, CRX);
        // The filler is no valid packet, so just the count is checked here, not the checksum bit.
        std::vector<uint8_t> bytes(c.size, 0x5A);
        peer_send(bytes);
        ASSERT_TRUE(wait_rxd());
        EXPECT_EQ(rd(BITCOUNT), (c.words * 16 - 1) & 0xFFF);
    }
    // Longer than the line's 612-byte buffer takes (less its reserve): the
    // multiplexer drops it whole.
    wr(CSR, CRX);
    peer_send(std::vector<uint8_t>(612, 0x5A));
    EXPECT_FALSE(wait_rxd());
}

TEST_F(ChTest, OverTcpPacketsCarryALengthPrefix) {
    attach(true);
    for (uint16_t w : {0x0100, 0x0002, 0xBEEF}) wr(BUFFER, w);
    rd(XMIT);
    std::vector<uint8_t> got = peer_read();
    // Two bytes of length, then 14: the 4-byte header, three words, NODE and the checksum. The
    // checksummed part therefore starts at byte 6.
    ASSERT_EQ(got.size(), 2u + 14u);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 14);
    EXPECT_EQ(chaos_checksum(got.data() + 6, got.size() - 6), 0);
    wr(CSR, CRX);
    peer_send(packet({0x0D00, 0x0004, 0x1357}));
    ASSERT_TRUE(wait_rxd());
    EXPECT_EQ(rd(RXBUF), 0x0D00);
}

}  // namespace
