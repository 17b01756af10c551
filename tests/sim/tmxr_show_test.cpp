// Terminal multiplexer reporting: SHOW MULTIPLEXER and the device SHOW
// modifiers, the per-line connection and statistics blocks, DISCONNECT,
// line logs switched on and off (sharing one file), the traffic trace
// against xxd and hexdump, and the ATTACH help variants.
#include "scp.h"
#include "sim_debug.h"
#include "sim_log.h"
#include "sim_setshow.h"
#include "sim_timer_impl.h"
#include "sim_tmxr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The clock behind sim_timer_msec_source for these tests. It moves only where a test adds to it,
// so connection times come out exact however slow the host is. It is shared by the tests and not
// reset between them, so a test must work from its current value and not from 5000000.
uint32_t fake_ms = 5000000;
uint32_t fake_clock() { return fake_ms; }

// The socket address starts zeroed, so sin_port is 0 and bind takes whichever loopback port the
// kernel offers; getsockname then reads the number back. The socket is closed before returning so
// that the ATTACH command can bind the same port.
std::string free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return std::to_string(ntohs(a.sin_port));
}

std::string temp_dir() {
    // An array and not a pointer to a literal, because mkdtemp writes the generated name over the
    // X characters in place.
    char dir[] = "/tmp/zar-tmxr-show-XXXXXX";
    if (mkdtemp(dir) == nullptr) return "/tmp";
    return dir;
}

// Binary mode keeps carriage returns and other bytes as they were written. A file that cannot be
// opened reads as an empty string, so the caller sees a failed comparison and not an error.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Returns only the standard output of a shell command. The exit status is dropped, and a command
// that could not be started gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

// Captures what a display routine prints into a stream.
template <typename F>
std::string shown(F f) {
    char* data = nullptr;
    size_t size = 0;
    FILE* st = open_memstream(&data, &size);
    f(st);
    // The stream must be closed before data and size are read: open_memstream brings them up to
    // date only on a flush or close. The buffer then belongs to the caller, who copies and frees
    // it.
    std::fclose(st);
    std::string s(data, size);
    std::free(data);
    return s;
}

// A multiplexer of the test's own, its lines given one end of socket pairs.
DEBTAB debug_table[] = {{"XMT", TMXR_DBG_XMT, "Transmitted Data"}, {nullptr, 0, nullptr}};

// Device, unit, mux and lines hold raw pointers to one another's storage inside this object. It
// must therefore stay where it was built: copying or moving it, or resizing the lines vector,
// would leave those pointers aimed at the old storage.
struct LocalMux {
    explicit LocalMux(int32_t n) : lines(static_cast<size_t>(n)) {
        device.name = "LMX";
        device.units = &unit;
        device.unit_count = 1;
        device.flags = DEVICE_TYPE_MUX | DEVICE_DEBUG;
        device.debug_flags = debug_table;
        // The one pointer in this struct that leads from the device to its mux; tmxr_attach_help
        // is given only the device.
        device.help_context = &mux;
        unit.flags = UNIT_ATTACHABLE;
        unit.device = &device;
        mux.line_count = n;
        mux.lines = lines.data();
        mux.device = &device;
        mux.poll_unit = &unit;
        for (TMLN& lp : lines) lp.mux = &mux;
    }
    // Cleans up whatever the test left. Logs are closed first, then the sockets still open, with a
    // line that was already disconnected skipped by its INVALID_SOCKET mark. The far ends are
    // closed last.
    ~LocalMux() {
        for (TMLN& lp : lines) {
            tmxr_close_line_log(&lp);
            if (lp.socket != INVALID_SOCKET) sim_sock_close(lp.socket);
            lp.socket = INVALID_SOCKET;
        }
        for (int fd : peers) close(fd);
    }
    // Puts line n into the connected state by hand, with no listening socket or connection poll
    // involved, and returns the far end for the test to read. The far end stays in peers and is
    // closed by the destructor, so callers must not close it. The line number must be below the
    // count given to the constructor.
    int pair(int32_t n, bool telnet) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        // Only the multiplexer's end is non-blocking, so a full socket buffer cannot hang the code
        // under test. The far end still blocks, which lets a test read until end of file but means
        // that draining it needs MSG_DONTWAIT.
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        TMLN* lp = &lines[static_cast<size_t>(n)];
        lp->telnet_off = !telnet;
        lp->socket = sv[0];
        lp->connected = 1;
        // Connected as of now on the fake clock, so the connected time starts at zero until a test
        // changes connect_time or moves fake_ms.
        lp->connect_time = fake_ms;
        tmxr_init_line_buffers(lp);
        lp->receive_enabled = 1;
        lp->transmit_enabled = 1;
        // One entry for each value an option byte can have, all starting at zero. Raw lines do
        // without the table.
        if (telnet) lp->option_flags.assign(256, 0);
        peers.push_back(sv[1]);
        return sv[1];
    }
    DEVICE device{};
    UNIT unit;
    TMXR mux;
    std::vector<TMLN> lines;
    std::vector<int> peers;
};

class TmxrShowTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_timer_msec_source = fake_clock;
        sim_switch_word = 0;
    }
    // Runs after a failed ASSERT as well, so a MUX left attached is detached here and does not
    // keep its port, lines or logs into the next test. The detach comes first, while the fake
    // clock is still installed.
    void TearDown() override {
        DEVICE* d = sim_lookup_dev("MUX");
        if (d != nullptr && (d->units->flags & UNIT_ATTACHED)) cmd(detach_unit_cmd, "MUX");
        sim_timer_msec_source = nullptr;
        sim_switch_word = 0;
    }
    // Runs a command routine with its standard output captured in out, which each call replaces.
    // The switch word is cleared afterwards so that switches parsed by one command do not reach
    // the next. STATUS_NO_MESSAGE is masked off so that results compare equal to the plain SCPE_
    // codes.
    t_stat cmd(t_stat (*command)(int32_t, const char*), const std::string& text, int32_t flag = 0) {
        testing::internal::CaptureStdout();
        t_stat r = command(flag, text.c_str());
        out = testing::internal::GetCapturedStdout();
        sim_switch_word = 0;
        return r & ~STATUS_NO_MESSAGE;
    }
    // The multiplexer of the test machine's own MUX device, as opposed to a LocalMux. The device
    // must exist, since the lookup result is used directly.
    static TMXR* mux() { return static_cast<TMXR*>(sim_lookup_dev("MUX")->help_context); }
    std::string out;
};

// ---------------------------------------------------------------------------
// SHOW MULTIPLEXER and the SHOW modifiers

TEST_F(TmxrShowTest, ShowMultiplexerWordsAndDevices) {
    // (SHOW MUX names the test machine's device MUX; SHOW MULTIPLEXER is
    // the same command.)
    EXPECT_EQ(cmd(show_command, "MULTIPLEXER"), SCPE_OK);
    EXPECT_EQ(out, "No Attached Multiplexer Devices\n");
    EXPECT_EQ(cmd(show_command, "MULTIPLEXER XYZ"), SCPE_ARG);
    EXPECT_EQ(out, "Multiplexer device XYZ not found or attached\n");
    EXPECT_EQ(cmd(show_command, "MULTIPLEXER A B"), SCPE_2MARG);
    const std::string P = free_port();
    ASSERT_EQ(cmd(attach_unit_cmd, "MUX 127.0.0.1:" + P), SCPE_OK);
    // The name is given in lower case and must still find MUX.
    EXPECT_EQ(cmd(show_command, "MULTIPLEXER mux"), SCPE_OK);
    EXPECT_EQ(out, "Multiplexer device: MUX, lines=4, Output Unit: MUX,\n"
                   "    Input Polling Unit: MUX,\n"
                   "    attached to 127.0.0.1:" + P + ", 0 current connections, sessions=0\n"
                   "Line: 0\nLine: 1\nLine: 2\nLine: 3\n");
}

// A single line is reported by state alone, without a number. With more lines the text is a count,
// and only a count of exactly one takes the singular: 0 and 2 both print "connections".
TEST_F(TmxrShowTest, SummaryCountsConnectedLines) {
    struct Case {
        int32_t lines;
        int32_t connected;
        const char* text;
    } cases[] = {
        {1, 0, "disconnected"},   {1, 1, "connected"},
        {8, 0, "0 current connections"}, {8, 1, "1 current connection"}, {8, 2, "2 current connections"},
    };
    for (const Case& c : cases) {
        LocalMux m(c.lines);
        for (int32_t i = 0; i < c.connected; ++i) m.pair(i, true);
        EXPECT_EQ(shown([&](FILE* st) { tmxr_show_summary(st, nullptr, 0, &m.mux); }), c.text);
    }
    EXPECT_EQ(tmxr_show_summary(stdout, nullptr, 0, nullptr), SCPE_IERR);
    EXPECT_EQ(tmxr_show_connection_status(stdout, nullptr, 1, nullptr), SCPE_IERR);
}

TEST_F(TmxrShowTest, ConnectionsAndStatisticsOfDisconnectedLines) {
    LocalMux one(1), four(4);
    EXPECT_EQ(shown([&](FILE* st) { tmxr_show_connection_status(st, nullptr, 0, &one.mux); }), "disconnected\n");
    EXPECT_EQ(shown([&](FILE* st) { tmxr_show_connection_status(st, nullptr, 0, &four.mux); }),
              "all disconnected\n");
    // A line with only modem control has a connection block, no statistics.
    four.lines[2].modem_control = true;
    four.lines[2].modem_bits = MODEM_DTR | MODEM_CTS;
    EXPECT_EQ(shown([&](FILE* st) { tmxr_show_connection_status(st, nullptr, 1, &four.mux); }),
              "line 2:  Line disconnected\n Modem Bits: DTR CTS \nall disconnected\n");
    EXPECT_EQ(shown([&](FILE* st) { tmxr_show_connection_status(st, nullptr, 0, &four.mux); }),
              "all disconnected\n");
}

// Hours are not folded into days: 100 hours prints as 100:00:00. The first case is 10925 seconds,
// or 03:02:05. Under one second, as with 999 ms, the line is left out altogether.
TEST_F(TmxrShowTest, ConnectedTimeIsHoursMinutesSeconds) {
    struct Case {
        uint32_t ms;
        const char* time_line;  // NULL: none
    } cases[] = {
        {(3 * 3600 + 2 * 60 + 5) * 1000u, " Connected 03:02:05\n"},
        {100 * 3600 * 1000u, " Connected 100:00:00\n"},
        {999, nullptr},
    };
    for (const Case& c : cases) {
        LocalMux m(1);
        m.pair(0, true);
        // For the 100-hour case this wraps below zero: 5000000 - 360000000 becomes 3939967296 in
        // 32 bits. Subtracting that from the clock in unsigned arithmetic gives 360000000 again,
        // so the case also covers a call that began before the millisecond counter wrapped.
        m.lines[0].connect_time = fake_ms - c.ms;
        std::string s = shown([&](FILE* st) { tmxr_show_line_connection(st, &m.lines[0], -1); });
        if (c.time_line != nullptr)
            EXPECT_NE(s.find(c.time_line), std::string::npos) << s;
        else
            EXPECT_EQ(s.find("Connected "), std::string::npos) << s;
        EXPECT_NE(s.find(" Telnet protocol\n"), std::string::npos) << s;
    }
}

TEST_F(TmxrShowTest, StatisticsBlockCountsAWrappedRing) {
    LocalMux m(2);
    m.pair(1, false);
    TMLN& lp = m.lines[1];
    // The ring has wrapped: bytes wait in slots 8, 9, 0, 1 and 2. Insert minus remove is 3 - 8 =
    // -5, and adding the size of 10 gives the 5 queued bytes expected below.
    lp.tx_size = 10;
    lp.tx_remove = 8;
    lp.tx_insert = 3;
    lp.tx_total = 25;
    // Nothing is queued for input, but a total other than zero is enough to print the counts as
    // 0/7. When both are zero the line is just "input (on)", as in the STATISTICS output of the
    // real call below.
    lp.rx_total = 7;
    lp.tx_dropped = 2;
    lp.tx_speed = 9600;
    lp.speed_factor = 4;
    EXPECT_EQ(shown([&](FILE* st) { tmxr_show_line_statistics(st, &lp, 1); }),
              "Line 1:\n  input (on) queued/total = 0/7\n  output (on) queued/total = 5/25\n"
              "  speed = 0/9600*4 bps\n  bytes in buffer = 10\n  dropped = 2\n");
    EXPECT_EQ(shown([&](FILE* st) { tmxr_show_line_statistics(st, &m.lines[0], 0); }), "Line 0: not connected\n");
}

// A real call on the test MUX: CONNECTIONS names the sockets of the call,
// STATISTICS counts what the line sent.
TEST_F(TmxrShowTest, ConnectionsNameTheSocketsOfACall) {
    // Raw mode matters for the totals: with no Telnet negotiation on the line, the output count is
    // exactly the 12 characters sent.
    const std::string P = free_port();
    ASSERT_EQ(cmd(attach_unit_cmd, "MUX 127.0.0.1:" + P + ";notelnet"), SCPE_OK);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(P)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This succeeds before the multiplexer has accepted anything, because the kernel completes the
    // connection from the listen queue. The call becomes a line only in the polling loop below.
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    // The client's port was chosen by the kernel at connect, so it is read back here to build the
    // peer address that CONNECTIONS should print.
    getsockname(c, reinterpret_cast<sockaddr*>(&mine), &len);
    int32_t ln = -1;
    // Up to 100 tries with 5 ms of real sleep between them, about half a second in all. The fake
    // clock goes forward a second on each try so that a wait measured on it passes too.
    for (int i = 0; i < 100 && ln < 0; ++i) {
        fake_ms += 1000;
        ln = tmxr_poll_conn(mux());
        if (ln < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(ln, 0);
    TMLN* lp = &mux()->lines[0];
    lp->transmit_enabled = 1;
    for (char ch : std::string("twelve bytes")) tmxr_putc_ln(lp, ch);
    tmxr_poll_tx(mux());
    // The clock last moved just before the poll that accepted the call, so these 2000 ms are the
    // whole connected time and print as 00:00:02. Another change to fake_ms in between would alter
    // the expected text.
    fake_ms += 2000;
    EXPECT_EQ(cmd(show_command, "MUX CONNECTIONS"), SCPE_OK);
    const std::string peer = "[127.0.0.1]:" + std::to_string(ntohs(mine.sin_port));
    EXPECT_EQ(out, "line 0: Connection from IP address 127.0.0.1\nConnection [127.0.0.1]:" + P + "->" + peer +
                       "\n Connected 00:00:02\n Telnet disabled (RAW data)\n");
    EXPECT_EQ(cmd(show_command, "MUX STATISTICS"), SCPE_OK);
    EXPECT_EQ(out, "Line 0:\n  input (on)\n  output (on) queued/total = 0/12\n  bytes in buffer = 12\n");
    EXPECT_EQ(cmd(show_command, "MULTIPLEXER"), SCPE_OK);
    EXPECT_NE(out.find("1 current connection, sessions=1\n"), std::string::npos) << out;
    close(c);
}

// ---------------------------------------------------------------------------
// DISCONNECT

TEST_F(TmxrShowTest, DisconnectSaysSoOnTelnetAndClosesTheLine) {
    // The notice goes only to Telnet lines. A raw line may be carrying plain data, so its far end
    // must see nothing but the close.
    struct Case {
        bool telnet;
        const char* said;
    } cases[] = {{true, "\r\nOperator disconnected line\r\n\n"}, {false, ""}};
    for (const Case& c : cases) {
        LocalMux m(2);
        int peer = m.pair(1, c.telnet);
        EXPECT_EQ(tmxr_dscln(nullptr, 1, "1", &m.mux), SCPE_OK);
        EXPECT_EQ(m.lines[1].socket, INVALID_SOCKET);
        std::string got;
        char buf[256];
        // Reads until end of file. The far end blocks, so this loop finishes only because the
        // disconnect really closed the line's socket.
        for (ssize_t n; (n = read(peer, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(got, c.said);  // then end of file: the call is closed
    }
    LocalMux m(2);
    EXPECT_EQ(tmxr_dscln(nullptr, 1, "0", &m.mux), SCPE_OK);  // nothing to do
    // With two lines the valid numbers are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(tmxr_dscln(nullptr, 1, "2", &m.mux), SCPE_ARG);
    EXPECT_EQ(tmxr_dscln(nullptr, 1, nullptr, &m.mux), SCPE_MISVAL);
    EXPECT_EQ(cmd(set_cmd, "MUX DISCONNECT=9"), SCPE_ARG);
}

// ---------------------------------------------------------------------------
// Line logs

TEST_F(TmxrShowTest, LineLogOnAndOffRebuildsTheAttachString) {
    const std::string P = free_port(), D = temp_dir();
    ASSERT_EQ(cmd(attach_unit_cmd, "MUX 127.0.0.1:" + P), SCPE_OK);
    UNIT* u = sim_lookup_dev("MUX")->units;
    // The value is the line number, a second equals sign and the file name. The capital in "One"
    // checks that the case of the name survives command parsing into the attach string.
    EXPECT_EQ(cmd(set_cmd, "MUX LOG=1=" + D + "/One"), SCPE_OK) << out;
    EXPECT_EQ(u->file_name, "127.0.0.1:" + P + ",Line=1,Log=" + D + "/One");
    // Another LOG on the line closes the first.
    EXPECT_EQ(cmd(set_cmd, "MUX LOG=1=" + D + "/two"), SCPE_OK);
    EXPECT_EQ(u->file_name, "127.0.0.1:" + P + ",Line=1,Log=" + D + "/two");
    // A log that cannot be opened leaves none, and no name behind.
    EXPECT_EQ(cmd(set_cmd, "MUX LOG=1=" + D), SCPE_OPENERR);  // a directory
    EXPECT_EQ(cmd(set_cmd, "MUX LOG=1=" + D + "/no/such/file"), SCPE_OPENERR);
    EXPECT_EQ(mux()->lines[1].log, nullptr);
    EXPECT_EQ(mux()->lines[1].log_name, "");
    // The failed attempts replaced a working log, so the whole "Line=1,Log=" part has to go and
    // the attach string returns to the bare address.
    EXPECT_EQ(u->file_name, "127.0.0.1:" + P);
    EXPECT_EQ(cmd(set_cmd, "MUX LOG=0=" + D + "/zero"), SCPE_OK);
    EXPECT_EQ(cmd(set_cmd, "MUX NOLOG=0"), SCPE_OK);
    EXPECT_EQ(u->file_name, "127.0.0.1:" + P);
    EXPECT_EQ(tmxr_set_line_log(4, "x", mux()), SCPE_IERR);
    EXPECT_EQ(tmxr_set_line_log(0, "", mux()), SCPE_2FARG);
    EXPECT_EQ(tmxr_set_line_log(0, "x", nullptr), SCPE_IERR);
    EXPECT_EQ(tmxr_clear_line_log(-1, mux()), SCPE_IERR);
    std::system(("rm -rf " + D).c_str());
}

// Two lines naming one file (by different paths) share its stream, so each
// line's output reaches the file in the order it was sent.
TEST_F(TmxrShowTest, LinesLoggingToOneFileShareItsStream) {
    const std::string D = temp_dir();
    LocalMux m(2);
    m.pair(0, false);
    m.pair(1, false);
    ASSERT_EQ(tmxr_set_line_log(0, (D + "/both").c_str(), &m.mux), SCPE_OK);
    // The extra "/./" makes the two names differ as text while they reach the same file, so a
    // plain comparison of the strings would not find the match.
    ASSERT_EQ(tmxr_set_line_log(1, (D + "/./both").c_str(), &m.mux), SCPE_OK);
    EXPECT_EQ(m.lines[0].log, m.lines[1].log);
    std::string expect;
    // The rounds write about 41 KB in alternating pieces, far more than a typical stdio buffer.
    // With a stream for each line, the pieces would reach the file in buffer-sized blocks and not
    // in the order sent.
    for (int round = 0; round < 2000; ++round) {
        for (int32_t i = 0; i < 2; ++i) {
            std::string piece = "line" + std::to_string(i) + ":" + std::to_string(round) + "\n";
            for (char ch : piece) ASSERT_EQ(tmxr_putc_ln(&m.lines[static_cast<size_t>(i)], ch), SCPE_OK);
            tmxr_poll_tx(&m.mux);
            char sink[256];
            // Empties the far end each time so that its socket buffer cannot fill over the 2000
            // rounds and hold up the transmit side. MSG_DONTWAIT ends the loop once nothing is
            // left.
            while (recv(m.peers[static_cast<size_t>(i)], sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            expect += piece;
        }
    }
    // The first holder lets go; the second still writes.
    tmxr_clear_line_log(0, &m.mux);
    // No tmxr_poll_tx follows, so these characters must reach the log without one.
    for (char ch : std::string("last\n")) tmxr_putc_ln(&m.lines[1], ch);
    expect += "last\n";
    // The last holder lets go before the file is read, so that output still buffered in the shared
    // stream is written out first.
    tmxr_clear_line_log(1, &m.mux);
    EXPECT_EQ(read_file(D + "/both"), expect);
    std::system(("rm -rf " + D).c_str());
}

// ---------------------------------------------------------------------------
// Traffic trace

class TmxrTraceTest : public TmxrShowTest {
protected:
    void SetUp() override {
        TmxrShowTest::SetUp();
        dir = temp_dir();
        ASSERT_EQ(sim_debug_open((dir + "/trace").c_str(), SWMASK('F') | SWMASK('N'), 0), SCPE_OK);
    }
    // Undoes SetUp in reverse: the trace file is closed before its directory is removed, and the
    // base class finishes last.
    void TearDown() override {
        sim_debug_close();
        std::system(("rm -rf " + dir).c_str());
        TmxrShowTest::TearDown();
    }
    // The trace lines of the data, without the debug prefix.
    std::vector<std::string> trace(LocalMux& m, int32_t line, const Bytes& data) {
        m.device.debug_mask = TMXR_DBG_XMT;
        tmxr_dbg_data(TMXR_DBG_XMT, &m.lines[static_cast<size_t>(line)], "Sent", data.data(), data.size());
        // The file is read back while the debug log is still open, so buffered output has to be
        // pushed out first.
        sim_debug_flush();
        std::vector<std::string> rows;
        std::istringstream in(read_file(dir + "/trace"));
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            // The prefix ends with the name from debug_table, a colon and a space, five characters
            // in all. A row without it is kept whole.
            size_t at = l.find("XMT: ");
            rows.push_back(at == std::string::npos ? l : l.substr(at + 5));
        }
        sim_debug_close();
        // Reopened so that the next call reads only its own rows; NextTimesWithAndWithoutARate
        // traces twice and expects exactly two rows each time.
        sim_debug_open((dir + "/trace").c_str(), SWMASK('F') | SWMASK('N'), 0);
        return rows;
    }
    std::string dir;
};

// The same bytes through xxd -g1 (hex columns and text) and hexdump -C
// (which rows it prints and which it folds into "*").
TEST_F(TmxrTraceTest, RawRowsAgreeWithXxdAndHexdump) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    Bytes twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(static_cast<uint8_t>('a' + i));
    // Makes 69 bytes: a row of x, three full rows of y and five more y. The second and third y
    // rows repeat the first and fold into "0020 thru 003F same as above", while the short row at
    // 0040 is printed because it is not a full repeat.
    Bytes mixed(16, 'x');
    mixed.insert(mixed.end(), 32, 'y');
    mixed.insert(mixed.end(), 16, 'y');
    mixed.insert(mixed.end(), 5, 'y');
    const std::vector<Bytes> fixtures = {Bytes(48, 'A'), twenty, all, mixed};
    for (const Bytes& data : fixtures) {
        LocalMux m(1);
        m.pair(0, false);
        std::vector<std::string> rows = trace(m, 0, data);
        std::string file = dir + "/data";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                     static_cast<std::streamsize>(data.size()));
        // Expected from the outside tools: printed rows (offset, hex, text)
        // and folded runs (first offset, last byte).
        std::vector<std::string> expect;
        std::istringstream xxd(run("xxd -g1 -c16 " + file));
        std::map<unsigned, std::string> xxd_rows;
        for (std::string l; std::getline(xxd, l);) {
            unsigned off = static_cast<unsigned>(std::stoul(l.substr(0, 8), nullptr, 16));
            // An xxd line has an 8-digit offset, a colon and a space, so the hex starts at column
            // 10 and takes 16 times 3 characters.
            std::string hex = l.substr(10, 48);
            while (!hex.empty() && hex.back() == ' ') hex.pop_back();
            // The text column is counted back from the end of the line, as a short last row has
            // fewer than 16 characters: for the 20-byte data, the row at offset 16 has 4.
            std::string text = l.substr(l.size() - std::min<size_t>(16, data.size() - off));
            char row[128];
            std::snprintf(row, sizeof row, "%04X%-48s %s", off, (" " + hex).c_str(), text.c_str());
            // xxd prints hex digits in lower case and the trace in upper case. Only the 4 offset
            // characters and 48 hex columns are changed, so letters in the text column keep their
            // case.
            for (char& ch : row)
                if (ch >= 'a' && ch <= 'f' && &ch < row + 4 + 48) ch = static_cast<char>(ch - 32);
            xxd_rows[off] = row;
        }
        std::istringstream hd(run("hexdump -C " + file));
        std::vector<std::string> hd_lines;
        for (std::string l; std::getline(hd, l);) hd_lines.push_back(l);
        for (size_t i = 0; i < hd_lines.size(); ++i) {
            const std::string& l = hd_lines[i];
            if (l == "*") {
                // hexdump prints a star for the folded rows, so their range comes from its
                // neighbours. For 48 equal bytes the row before is at 0 and the next offset is
                // 0x30, which gives 0010 thru 002F. A following line is there even when the fold
                // reaches the end of the data, because hexdump closes with the total length.
                unsigned first = static_cast<unsigned>(std::stoul(hd_lines[i - 1].substr(0, 8), nullptr, 16)) + 16;
                unsigned next = static_cast<unsigned>(std::stoul(hd_lines[i + 1].substr(0, 8), nullptr, 16));
                char fold[64];
                std::snprintf(fold, sizeof fold, "%04X thru %04X same as above", first, next - 1);
                expect.push_back(fold);
                continue;
            }
            unsigned off = static_cast<unsigned>(std::stoul(l.substr(0, 8), nullptr, 16));
            if (off >= data.size()) continue;  // hexdump's closing offset line
            expect.push_back(xxd_rows[off]);
        }
        EXPECT_EQ(rows, expect) << data.size() << " bytes";
    }
}

TEST_F(TmxrTraceTest, TelnetTextNamesCommandsAndControls) {
    LocalMux one(1), two(2);
    one.pair(0, true);
    two.pair(1, true);
    // In Telnet, 255 251 1 is IAC WILL ECHO. Carriage return and line feed have names of their
    // own, 7 shows as ^G, and 200 has no printable form and appears in octal as 310. The last 255
    // has no command after it and must still be named.
    const Bytes data = {255, 251, 1, 'A', 13, 10, 7, 200, 255};
    EXPECT_EQ(trace(one, 0, data),
              std::vector<std::string>{"Sent 9 bytes '_IAC__WILL__ECHO_A_TN_CR__TN_LF__^G__\\310__IAC_'"});
    // A multiplexer with more than one line puts the line number in front; the single-line case
    // above has none.
    EXPECT_EQ(trace(two, 1, {'h', 'i'}), std::vector<std::string>{"Line:1 Sent 2 bytes 'hi'"});
}

// The next-times of a paced line follow; with no calibrated rate yet the
// microseconds are left out rather than divided by zero.
TEST_F(TmxrTraceTest, NextTimesWithAndWithoutARate) {
    // Both are globals of the timer library, so they are saved here and put back at the end for
    // the tests that follow.
    double saved = sim_inst_per_sec_last;
    int32_t saved_calb = sim_calb_tmr;
    LocalMux m(1);
    m.pair(0, false);
    m.lines[0].txnexttime = 5000;
    // With no calibrated timer chosen, the rate comes from sim_inst_per_sec_last, which the test
    // sets first to 0 and then to a million.
    sim_calb_tmr = -1;
    sim_inst_per_sec_last = 0;
    std::vector<std::string> rows = trace(m, 0, {'z'});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], " txnexttime=5000");
    sim_inst_per_sec_last = 1000000;
    rows = trace(m, 0, {'z'});
    ASSERT_EQ(rows.size(), 2u);
    // The number of microseconds depends on how far simulated time has gone when this runs, so
    // only its form is checked. The sign is optional because that time may already be past 5000.
    EXPECT_TRUE(std::regex_match(rows[1], std::regex(" txnexttime=5000 \\(-?[0-9]+ usecs\\)"))) << rows[1];
    sim_inst_per_sec_last = saved;
    sim_calb_tmr = saved_calb;
}

// ---------------------------------------------------------------------------
// ATTACH help

TEST_F(TmxrShowTest, AttachHelpVariants) {
    // Each case lists text that must appear and text that must not. With one line the help leaves
    // out line numbers, and with modem control off it does not call the device a full modem
    // control device. When the program sets the port speed, the list of speeds goes and only a
    // factor such as *8 is offered.
    struct Case {
        int32_t lines;
        bool modem, programmed;
        std::vector<const char*> has, lacks;
    } cases[] = {
        {1, false, false,
         {"LMX Multiplexer Attach Help\n\nThe LMX multiplexer may be connected",
          "Line buffering can be enabled for the LMX device with:", "   sim> ATTACH LMX Connect=/dev/ttyS0\n",
          "SPEED values can be any one of:", "   sim> ATTACH LMX 127.0.0.1:1234,SPEED=9600*8\n",
          "   sim> ATTACH LMX listenport,Connect=host:port\n",
          "The connection configured for the LMX device is unconfigured by:"},
         {"Line=n,Modem", "is a full modem control device", "Valid line numbers"}},
        {8, true, true,
         {"LMX multiplexer lines may be connected", "on all lines.\n",
          "Line buffering for all 8 lines on the LMX device can be configured with:",
          "Valid line numbers are from 0 thru 7\n", "   sim> ATTACH LMX 127.0.0.1:1234,SPEED=*8\n",
          "   sim> ATTACH LMX Line=2,SPEED=*4\n", "LogFileName_n", "   sim> ATTACH LMX Line=n,Disable\n"},
         {"SPEED values can be any one of:", "COM1"}},
    };
    for (const Case& c : cases) {
        LocalMux m(c.lines);
        m.mux.modem_control = c.modem;
        m.mux.port_speed_control = c.programmed;
        std::string s = shown([&](FILE* st) { tmxr_attach_help(st, &m.device, 0); });
        for (const char* t : c.has) EXPECT_NE(s.find(t), std::string::npos) << c.lines << ": " << t;
        for (const char* t : c.lacks) EXPECT_EQ(s.find(t), std::string::npos) << c.lines << ": " << t;
        // With a last argument of 1 the same help comes without its heading.
        EXPECT_EQ(shown([&](FILE* st) { tmxr_attach_help(st, &m.device, 1); }).find("Attach Help"),
                  std::string::npos);
    }
}

}  // namespace
