// Terminal multiplexer library: the attach grammar and its messages, attach
// strings and their re-parse, Telnet receive states and replies, output
// rings (stalls, buffered history, IAC doubling), pacing in simulated time,
// packets on TCP and UDP, the connection poll (busy, line order, ringing,
// outgoing redial, source check) and the modem bits.
//
// Lines are connected either through the test machine's MUX (by command) or
// on a small multiplexer of the test's own whose lines get one end of a
// socket pair, so the test holds the peer's end.
#include "scp.h"
#include "sim_timer_impl.h"
#include "sim_tmxr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Binding to port 0 makes the kernel pick an unused port, and getsockname reads back which one.
// The socket is closed before returning, so the port is free for the code under test to bind, and
// nothing holds it in the meantime.
std::string free_port() {
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    // With V6ONLY off the bind covers IPv4 as well as IPv6, so a port that is in use on only one
    // of them is not handed out.
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return std::to_string(ntohs(a.sin6_port));
}

// What arrives on fd within the time (stops early once want bytes came).
Bytes read_for(int fd, int ms, size_t want = SIZE_MAX) {
    Bytes out;
    // The deadline is fixed once, so a peer that trickles bytes cannot stretch the wait beyond ms.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // want is a threshold for stopping, not a cap: one recv takes up to 4096 bytes, so more than
    // want can come back. Tests rely on this to see surplus bytes. The default SIZE_MAX is never
    // reached, so such a call reads until the time is up or the stream ends.
    while (out.size() < want) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        uint8_t buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // 0 is the end of the stream and a negative value an error; both end the read and return
        // what was collected so far.
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// ASSERT_EQ needs a function returning void, and on failure it leaves only this helper, not the
// calling test. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
// that would end the test program.
void write_all(int fd, const Bytes& b) { ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }


// A TCP client of 127.0.0.1:port, blocking, optionally from a source address.
int dial(const std::string& port, const char* source = nullptr) {
    // Returns the connected socket, which the caller must close, or -1 when the bind or the
    // connect fails.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (source != nullptr) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, source, &src.sin_addr);
        // The source port stays 0, so the kernel picks it and only the address is forced. An
        // address this host does not own fails here and gives -1, which the caller can take as a
        // reason to skip its check.
        if (bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
            close(s);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Polls for connections until one (or the given result) comes, faking the
// host clock past the poll interval each time.
uint32_t fake_ms = 1000;
// SetUp installs this as the library's millisecond source. fake_ms is only ever increased and is
// not reset between tests, so the clock never runs backwards from one test to the next.
uint32_t fake_clock() { return fake_ms; }

// Returns the first poll result that is at least want_at_least, else the last result after all
// tries. A result of 0 or more is the number of the line that got connected, -1 means no
// connection and -2 a ringing call. As -1 is greater than -2, waiting for -2 accepts a -1 from the
// first poll too.
int32_t poll_until(TMXR* mp, int32_t want_at_least = 0, int tries = 100) {
    int32_t r = -1;
    for (int i = 0; i < tries; ++i) {
        fake_ms += 1000;
        r = tmxr_poll_conn(mp);
        if (r >= want_at_least) return r;
        // The sleep is in real time, to let the kernel finish its socket work; the default 100
        // tries take about half a second while the fake clock moves by 100 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return r;
}

// A multiplexer of the test's own, on a device that is not in the
// machine's list.
struct LocalMux {
    // mux.lines points into the lines vector, and mux, unit and device point at each other inside
    // this object. So lines must not be resized and a LocalMux must not be copied or moved after
    // construction.
    explicit LocalMux(int32_t n) : lines(static_cast<size_t>(n)) {
        device.name = "LMX";
        device.units = &unit;
        device.unit_count = 1;
        device.flags = DEVICE_TYPE_MUX | DEVICE_DEBUG;
        unit.flags = UNIT_ATTACHABLE;
        mux.line_count = n;
        mux.lines = lines.data();
        mux.device = &device;
        mux.poll_unit = &unit;
        unit.device = &device;
    }
    // The peers' ends are closed first, then the multiplexer. An attached unit goes through the
    // full detach, whose messages are captured to keep the test output quiet; one whose lines came
    // only from pair() is not marked attached and has just its master closed.
    ~LocalMux() {
        for (int fd : peers)
            if (fd >= 0) close(fd);
        if (unit.flags & UNIT_ATTACHED) {
            testing::internal::CaptureStdout();
            tmxr_detach(&mux, &unit);
            testing::internal::GetCapturedStdout();
        } else {
            tmxr_close_master(&mux);
        }
    }
    // Opens the text as ATTACH would; output captured in last_output.
    t_stat attach(const std::string& text) {
        testing::internal::CaptureStdout();
        t_stat r = tmxr_attach(&mux, &unit, text.c_str());
        last_output = testing::internal::GetCapturedStdout();
        // No device code runs behind this multiplexer to enable reception, so it is done here for
        // each line, whatever the attach returned.
        for (TMLN& lp : lines) lp.receive_enabled = 1;
        // The flag that tells the command loop not to print a message is removed, so tests can
        // compare with the plain status codes.
        return r & ~STATUS_NO_MESSAGE;
    }
    // Connects line n to one end of a socket pair; returns the other.
    int pair(int32_t n, bool telnet) {
        // sv[0] becomes the line's socket and sv[1] the test's end. The returned descriptor still
        // belongs to this object, whose destructor closes it, so a test must not close it itself.
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        // Only the line's end is made nonblocking: the library polls it and must not hang on an
        // empty socket. The test's end stays blocking and is read through read_for, which has its
        // own time limit.
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        TMLN* lp = &lines[static_cast<size_t>(n)];
        lp->mux = &mux;
        lp->telnet_off = !telnet;
        lp->socket = sv[0];
        lp->connected = 1;
        tmxr_init_line_buffers(lp);
        lp->receive_enabled = 1;
        // A Telnet option code is one byte, so 256 entries cover them all; zero means nothing has
        // been negotiated yet, and each test starts from there.
        if (telnet) lp->option_flags.assign(256, 0);
        peers.push_back(sv[1]);
        return sv[1];
    }
    // Everything the device can read now.
    std::vector<int32_t> drain(int32_t n) {
        // One receive poll, then characters until tmxr_getc_ln returns 0 for "nothing now". A
        // received NUL does not end the loop, since its value still carries LINE_CHAR_VALID. With
        // a line speed set, pacing would end it after the first character.
        tmxr_poll_rx(&mux);
        std::vector<int32_t> got;
        for (int32_t c; (c = tmxr_getc_ln(&lines[static_cast<size_t>(n)])) != 0;) got.push_back(c);
        return got;
    }
    DEVICE device{};
    UNIT unit;
    TMXR mux;
    std::vector<TMLN> lines;
    std::vector<int> peers;
    std::string last_output;
};

// Fixture for tests that use the machine's MUX device or change the simulator's global time, rate
// and run state. These globals are shared by the whole process, so what a test changes here has to
// be undone before the next one.
class TmxrTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ips = sim_inst_per_sec_last;
        saved_calb = sim_calb_tmr;
        sim_timer_msec_source = fake_clock;
        sim_switch_word = 0;
        sim_run_flag = 0;
    }
    void TearDown() override {
        // A failed ASSERT leaves a test early with MUX still attached; detaching here keeps its
        // listener and settings out of the next test. It comes before the clock source is taken
        // away.
        if (mux_unit() != nullptr && (mux_unit()->flags & UNIT_ATTACHED)) cmd(detach_unit_cmd, "MUX");
        sim_timer_msec_source = nullptr;
        sim_inst_per_sec_last = saved_ips;
        sim_calb_tmr = saved_calb;
        sim_time = 0;
        sim_run_flag = 0;
    }
    static UNIT* mux_unit() {
        DEVICE* d = sim_lookup_dev("MUX");
        return d != nullptr ? d->units : nullptr;
    }
    // The multiplexer is found through the device's help_context, so a device named MUX has to be
    // present in the test machine.
    static TMXR* mux() { return static_cast<TMXR*>(sim_lookup_dev("MUX")->help_context); }
    // Runs a command handler as the command loop would and keeps its output in out, which each
    // call overwrites, so a test must check out before its next command. Switches are cleared
    // before and after so that none leaks between commands.
    t_stat cmd(t_stat (*command)(int32_t, const char*), const std::string& text, int32_t flag = 0) {
        sim_switch_word = 0;
        testing::internal::CaptureStdout();
        t_stat r = command(flag, text.c_str());
        out = testing::internal::GetCapturedStdout();
        sim_switch_word = 0;
        return r & ~STATUS_NO_MESSAGE;
    }
    t_stat attach(const std::string& text) { return cmd(attach_unit_cmd, "MUX " + text); }
    // Pins the pacing rate: one instruction per microsecond.
    void pin_rate() {
        sim_calb_tmr = -1;
        // At a million instructions per second, a delay in microseconds is the same number in
        // sim_time: the 1041 of 9600 baud means 1041 instructions. The pacing tests use this to
        // write their times directly.
        sim_inst_per_sec_last = 1000000.0;
    }
    std::string out;
    double saved_ips = 0;
    int32_t saved_calb = -1;
};

// ---------------------------------------------------------------------------
// Attach grammar

struct GrammarCase {
    const char* text;  // {P} is a free port, {Q} another
    t_stat status;
    const char* message;
};

TEST_F(TmxrTest, GrammarErrorsGiveTheirMessages) {
    const std::string P = free_port(), Q = free_port();
    const GrammarCase cases[] = {
        {"LOG = x", SCPE_2FARG, "Missing Log Specifier\n"},
        {"LO=", SCPE_2FARG, "Missing Log Specifier\n"},
        {"BUFFERED=0", SCPE_ARG, "Invalid Buffered Specifier: 0\n"},
        {"BUFFERED=1048577", SCPE_ARG, "Invalid Buffered Specifier: 1048577\n"},
        {"BUFFERED=x", SCPE_ARG, "Invalid Buffered Specifier: x\n"},
        {"{P};FOO", SCPE_ARG, "Invalid Specifier: FOO\n"},
        {"LINE=1,DISABLED,CONNECT=localhost:{Q}", SCPE_ARG, "Can't disable line with CONNECT=localhost:{Q}\n"},
        {"LINE=1,DISABLED,{Q},LOOPBACK", SCPE_ARG, "Can't disable line with {Q} LOOPBACK\n"},
        {"DISABLED", SCPE_ARG, "Must specify line to disable\n"},
        {"L", SCPE_2FARG, "Missing Line Specifier\n"},
        {"L=4", SCPE_ARG, "Invalid Line Specifier: 4\n"},
        {"LOOPBACK=3", SCPE_2MARG, "Unexpected Loopback Specifier: 3\n"},
        {"N=1", SCPE_2MARG, "Unexpected Unbuffered Specifier: 1\n"},
        {"NOLOG=1", SCPE_2MARG, "Unexpected NoLog Specifier: 1\n"},
        {"UDP=1", SCPE_2MARG, "Unexpected Datagram Specifier: 1\n"},
        {"S=1", SCPE_2MARG, "Unexpected Stream Specifier: 1\n"},
        {"LINE=1,DI=1", SCPE_2FARG, "Unexpected Disabled Specifier: 1\n"},
        {"SPEED=1234", SCPE_ARG, "Invalid Speed Specifier: 1234\n"},
        {"SPEED=9600*33", SCPE_ARG, "Invalid Speed Specifier: 9600*33\n"},
        {"SPEED=", SCPE_ARG, "Invalid Speed Specifier: \n"},
        {"C=", SCPE_2FARG, "Missing Connect Specifier\n"},
        {"LINE=0,CONNECT=localhost:{Q};FOO", SCPE_ARG, "Unexpected specifier: FOO\n"},
        {"LINE=0,CONNECT=localhost:{Q};", SCPE_ARG, "Unexpected specifier: \n"},
        {"LINE=0,UDP,{P},CONNECT=localhost:{Q};TELNET", SCPE_ARG, "Telnet invalid on Datagram socket\n"},
        {"LINE=0,CONNECT=no.such.host.invalid:23", SCPE_ARG, "Invalid destination: no.such.host.invalid:23\n"},
        {"LOOPBACK", SCPE_ARG, "Ambiguous Loopback setting\n"},
        {"CONNECT=localhost:{Q}", SCPE_ARG, "Ambiguous Destination setting\n"},
        {"LINE=2,UDP,CONNECT=localhost:{Q}", SCPE_ARG, "Missing listen port for Datagram socket\n"},
        {"NO-SUCH:PORT", SCPE_ARG, "Invalid Port Specifier: NO-SUCH:PORT\n"},
        {"MODEM", SCPE_ARG, ""},
    };
    for (const GrammarCase& c : cases) {
        auto fill = [&](std::string s) {
            // The loop ends because the replacement is made of digits and so never brings in a new
            // placeholder. 3 is the length of "{P}".
            for (size_t at; (at = s.find("{P}")) != std::string::npos;) s.replace(at, 3, P);
            for (size_t at; (at = s.find("{Q}")) != std::string::npos;) s.replace(at, 3, Q);
            return s;
        };
        EXPECT_EQ(attach(fill(c.text)), c.status) << c.text;
        EXPECT_EQ(out, fill(c.message)) << c.text;
        EXPECT_FALSE(mux_unit()->flags & UNIT_ATTACHED) << c.text;
        // Nothing should be attached at this point; the detach is there so that settings left by a
        // case that went wrong do not change the result of the following ones.
        cmd(detach_unit_cmd, "MUX");
    }
    // Names that would have to be cut are refused, not cut.
    std::string long_name(640, 'l');
    // 640 characters is one more than the longest log name that LongLogNameIsKeptWhole attaches
    // successfully.
    EXPECT_EQ(attach("LOG=" + long_name), SCPE_ARG);
    EXPECT_EQ(out, "Invalid Log Specifier: " + long_name + "\n");
    EXPECT_EQ(attach("LINE=0,CONNECT=" + long_name), SCPE_ARG);
}

// Texts put together from the grammar's pieces at random: a message or
// success, never a crash, and DETACH always cleans up.
TEST_F(TmxrTest, RandomAttachTextsAreHandled) {
    const std::string P = free_port();
    const std::vector<std::string> pieces = {
        P, P + ";notelnet", P + ";telnet", P + ";x", "LINE=1", "L=3", "LINE=9", "LINE=", "LOG=/dev/null",
        "LOG=", "NOLOG", "BUFFERED", "BUFFERED=100", "BUFFERED=0", "UNBUFFERED", "MODEM", "NOMODEM", "UDP",
        "TCP", "PACKET", "LOOPBACK", "DISABLED", "SPEED=9600", "SPEED=*4", "SPEED=7", "CONNECT=localhost:1",
        "CONNECT=", "CONNECT=[::1]:1;notelnet", "=", "", " ", ";", "[", "]:", "localhost:", "x=y=z",
    };
    // F_GETFD fails on a descriptor that is not open, so this counts the open ones among the first
    // 4096. Equal counts before and after the rounds show that no attach left a socket or log file
    // behind.
    auto open_fds = [] {
        int n = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (fcntl(fd, F_GETFD) != -1) ++n;
        return n;
    };
    const int fds_before = open_fds();
    // The fixed seed gives the same 300 texts on each run, so a failure can be repeated; each
    // check also prints its text.
    uint32_t x = 7;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // Texts have 1 to 6 pieces, so single keywords are tried as well as long combinations.
        int n = 1 + round % 6;
        for (int i = 0; i < n; ++i) {
            x = x * 1664525 + 1013904223;
            // The index comes from the bits above the lowest eight, because the low bits of such a
            // generator repeat after very short periods. Bit 20 then picks the separator.
            text += pieces[(x >> 8) % pieces.size()];
            text += (x >> 20) & 1 ? "," : " ";
        }
        // The status is ignored on purpose, since either a refusal or a success is fine. What
        // counts is that after the detach neither the multiplexer nor a line holds a socket.
        attach(text);
        cmd(detach_unit_cmd, "MUX");
        EXPECT_EQ(mux()->listener, INVALID_SOCKET) << text;
        for (int32_t i = 0; i < mux()->line_count; ++i) {
            EXPECT_EQ(mux()->lines[i].socket, INVALID_SOCKET) << text;
            EXPECT_EQ(mux()->lines[i].listener, INVALID_SOCKET) << text;
            EXPECT_EQ(mux()->lines[i].connecting, INVALID_SOCKET) << text;
        }
    }
    EXPECT_EQ(open_fds(), fds_before);  // no socket or log left open
}

TEST_F(TmxrTest, BusyPortIsRefusedAndEarlierGroupsStay) {
    const std::string P = free_port(), Q = free_port();
    int32_t st = 0;
    // This listener keeps P occupied for the whole test, so that each attach naming P fails at its
    // bind.
    SOCKET other = sim_sock_open_listener(P.c_str(), &st, 0);
    ASSERT_NE(other, INVALID_SOCKET);
    // A first attach that fails opens nothing.
    EXPECT_EQ(attach(Q + ",LINE=1," + P), SCPE_OPENERR);
    // Q's message comes before the error, so the groups are applied from left to right. Q was
    // really opened, and the failure of LINE=1 closed it again, which the two checks below
    // confirm.
    EXPECT_EQ(out, "Listening on port " + Q + "\nSockets: bind error 10048 - Address already in use\n"
                   "Can't open network port: " + P + "\n");
    EXPECT_FALSE(mux_unit()->flags & UNIT_ATTACHED);
    EXPECT_EQ(mux()->listener, INVALID_SOCKET);
    // A re-attach keeps what the groups before the error applied.
    ASSERT_EQ(attach(Q), SCPE_OK);
    EXPECT_EQ(attach(Q + ",LINE=1,DISABLED,LINE=2," + P), SCPE_OPENERR);
    // -1 is the connected value of a disabled line. LINE=1 was applied before LINE=2 failed on the
    // busy port, and it stays disabled although the command returned an error.
    EXPECT_EQ(mux()->lines[1].connected, -1);
    EXPECT_EQ(mux()->port, Q);
    sim_sock_close(other);
}

struct RoundTrip {
    const char* text;
    const char* string;  // the attach string; {P}, {Q}, {D} (a log directory)
};

// A text, the attach string it gives, and the same string again after
// detaching and attaching that string.
TEST_F(TmxrTest, AttachStringsRoundTrip) {
    const std::string P = free_port(), Q = free_port(), R = free_port();
    char dir[] = "/tmp/zar-tmxr-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string D = dir;
    const RoundTrip cases[] = {
        {"{P}", "{P}"},
        {"{P};notelnet", "{P};notelnet"},
        {"{P};N,LO={D}/all,B=100", "{P};notelnet,Log={D}/all,Buffered=100"},
        {"{P},Buffered", "{P},Buffered=32768"},
        {"{P},LINE=2,LOG={D}/two", "{P},Line=2,Log={D}/two"},
        {"{P},LINE=1,{Q};notelnet", "{P},Line=1,{Q};notelnet"},
        {"LINE=3,{R},CONNECT=localhost:{Q}", "Line=3,{R},Connect=localhost:{Q}"},
        {"{P}, LINE=0,DISABLED", "{P},Line=0,Disabled"},
        {"{P},LINE=1,BUFFERED=64", "{P},Line=1,Buffered=64"},
        {"{P},LINE=2,UDP,{R},CONNECT=localhost:{Q}", "{P},Line=2,UDP,{R},Connect=localhost:{Q}"},
        {"{P},LINE=1,PACKET,LINE=2,NOBUFFERED", "{P},Line=1,Packet"},
        {"{P},BUFFERED=200,LINE=2,NOBUFFERED", "{P},Buffered=200,Line=2,UnBuffered"},
    };
    for (const RoundTrip& c : cases) {
        auto fill = [&](std::string s) {
            for (auto [key, value] : {std::pair{"{P}", P}, {"{Q}", Q}, {"{R}", R}, {"{D}", D}})
                for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, 3, value);
            return s;
        };
        ASSERT_EQ(attach(fill(c.text)), SCPE_OK) << c.text << "\n" << out;
        // A copy is taken because the detach below comes before the string is used again for the
        // second attach.
        std::string first = mux_unit()->file_name;
        EXPECT_EQ(first, fill(c.string)) << c.text;
        cmd(detach_unit_cmd, "MUX");
        // The normal form must itself be accepted by the grammar and must reproduce itself
        // exactly, without drifting on each attach.
        ASSERT_EQ(attach(first), SCPE_OK) << first << "\n" << out;
        EXPECT_EQ(mux_unit()->file_name, first);
        cmd(detach_unit_cmd, "MUX");
    }
    std::system(("rm -rf " + D).c_str());
}

TEST_F(TmxrTest, ReattachKeepsTheListenerAndAddsALog) {
    const std::string P = free_port();
    char dir[] = "/tmp/zar-tmxr-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(attach(P), SCPE_OK);
    EXPECT_EQ(out, "Listening on port " + P + "\n");
    SOCKET before = mux()->listener;
    ASSERT_EQ(attach(P + ",LOG=" + dir + "/l"), SCPE_OK) << out;
    // The same socket value shows that the port was kept open while the log was added, rather than
    // closed and opened again.
    EXPECT_EQ(mux()->listener, before);
    EXPECT_EQ(mux_unit()->file_name, P + ",Log=" + dir + "/l");
    EXPECT_EQ(mux()->lines[3].log_name, std::string(dir) + "/l_3");
    cmd(detach_unit_cmd, "MUX");
    EXPECT_EQ(mux()->listener, INVALID_SOCKET);
    std::system((std::string("rm -rf ") + dir).c_str());
}

// A log name of 639 characters is kept whole (a longer one is refused).
TEST_F(TmxrTest, LongLogNameIsKeptWhole) {
    char dir[] = "/tmp/zar-tmxr-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = dir;
    // Builds nested directories, as a single name of this length would exceed the usual 255-byte
    // limit for a path component. The start is 20 characters; adding 201, 201 and 17 gives 221,
    // 422 and 439, and the loop ends at 438 or more. The file name then adds a slash and 199
    // characters, which makes 639.
    while (path.size() < 639 - 201) {
        path += "/" + std::string(std::min<size_t>(200, 639 - 201 - path.size()), 'd');
        mkdir(path.c_str(), 0700);
    }
    path += "/" + std::string(639 - path.size() - 1, 'f');
    ASSERT_EQ(path.size(), 639u);
    const std::string P = free_port();
    ASSERT_EQ(attach(P + ",LINE=2,LOG=" + path), SCPE_OK) << out;
    EXPECT_EQ(mux()->lines[2].log_name, path);
    tmxr_putc_ln(&mux()->lines[2], 'x');  // not connected: dropped, not logged
    cmd(detach_unit_cmd, "MUX");
    struct stat st {};
    // The file exists although nothing was logged, so the attach really opened the full name and
    // not a shortened one.
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    std::system((std::string("rm -rf ") + dir).c_str());
}

// The console's multiplexer line takes the machine's console units.
TEST_F(TmxrTest, ConsoleUnitsBecomeTheLinesUnits) {
    LocalMux m(1);
    UNIT in, out_unit;
    // Only the input unit is given a multiplexer. The call moves the polled mark away from the
    // line's previous unit, but sets it on a new unit only if that unit has a multiplexer, hence
    // the different results for in and out_unit.
    in.mux = &m.mux;
    m.lines[0].input_unit = &m.unit;
    m.unit.dyn_flags |= UNIT_DYN_POLLED;
    tmxr_console_mux = &m.mux;
    tmxr_console_input_unit = &in;
    tmxr_console_output_unit = &out_unit;
    EXPECT_EQ(tmxr_set_console_units(), SCPE_OK);
    EXPECT_EQ(m.lines[0].input_unit, &in);
    EXPECT_EQ(m.lines[0].output_unit, &out_unit);
    EXPECT_FALSE(m.unit.dyn_flags & UNIT_DYN_POLLED);
    EXPECT_TRUE(in.dyn_flags & UNIT_DYN_POLLED);        // it has a multiplexer
    EXPECT_FALSE(out_unit.dyn_flags & UNIT_DYN_POLLED);  // it has none yet
    tmxr_console_mux = nullptr;
    // The console globals point at objects on this test's stack, so they must be cleared before it
    // returns.
    tmxr_console_input_unit = tmxr_console_output_unit = nullptr;
}

// A failing LOG beside a multiplexer-wide CONNECT is an error, what the
// CONNECT leaves unread is named, and the multiplexer is still open.
TEST_F(TmxrTest, LogFailureBesideConnectIsReported) {
    LocalMux m(1);
    const std::string Q = free_port();
    t_stat r = m.attach("LOG=/no/such/dir/log,CONNECT=localhost:" + Q + ",LINE=0,BUFFERED");
    EXPECT_EQ(r, SCPE_OPENERR);
    EXPECT_NE(m.last_output.find("Can't open log file: /no/such/dir/log\n"), std::string::npos) << m.last_output;
    EXPECT_NE(m.last_output.find("Ignored after CONNECT: LINE=0,BUFFERED\n"), std::string::npos) << m.last_output;
    EXPECT_NE(std::find(tmxr_open_devices.begin(), tmxr_open_devices.end(), &m.mux), tmxr_open_devices.end());
    EXPECT_EQ(m.lines[0].destination, "localhost:" + Q);
}

TEST_F(TmxrTest, SpeedModeAndProgrammedSpeeds) {
    LocalMux m(2);
    // From here on the simulated program sets the line speed, so an attach may not fix one.
    // SPEED=9600 is refused, while SPEED=*4, which carries only a factor, is accepted and reaches
    // each line.
    ASSERT_EQ(tmxr_set_speed_mode(&m.mux), SCPE_OK);
    const std::string P = free_port();
    EXPECT_EQ(m.attach(P + ",SPEED=9600"), SCPE_ARG);
    EXPECT_EQ(m.last_output, "TESTM simulator programmatically sets LMX port speed\n");
    EXPECT_EQ(m.attach(P + ",SPEED=*4"), SCPE_OK) << m.last_output;
    EXPECT_EQ(m.lines[1].speed_factor, 4);
    // Once attached the mode is fixed.
    LocalMux n(1);
    ASSERT_EQ(n.attach(free_port()), SCPE_OK);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tmxr_set_speed_mode(&n.mux) & ~STATUS_NO_MESSAGE, SCPE_ALATT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't change speed mode while attached.\n:");
}

TEST_F(TmxrTest, LocateLineAndLineNames) {
    const std::string P = free_port();
    TMLN* lp = nullptr;
    EXPECT_EQ(tmxr_locate_line("MUX:1", &lp, nullptr, nullptr), SCPE_ARG);  // not open
    ASSERT_EQ(attach(P), SCPE_OK);
    SEND_CONTEXT* snd = nullptr;
    // The device name is matched without regard to case, and the line's SEND context comes back
    // along with the line. The next checks turn that context back into the name MUX:3.
    EXPECT_EQ(tmxr_locate_line("mux:3", &lp, &snd, nullptr), SCPE_OK);
    EXPECT_EQ(lp, &mux()->lines[3]);
    EXPECT_STREQ(tmxr_send_expect_line_name(snd, nullptr), "MUX:3");
    EXPECT_EQ(tmxr_locate_line("MUX:4", &lp, nullptr, nullptr), SCPE_ARG);
    EXPECT_EQ(tmxr_locate_line("MUX:", &lp, nullptr, nullptr), SCPE_ARG);
    EXPECT_EQ(tmxr_locate_line("RQ:0", &lp, nullptr, nullptr), SCPE_ARG);
    // The console's context does not belong to a multiplexer line, so its name is empty rather
    // than null.
    EXPECT_STREQ(tmxr_send_expect_line_name(&sim_con_send, nullptr), "");
    t_stat st = SCPE_OK;
    EXPECT_EQ(tmxr_find_line(nullptr, "2", mux(), &st), &mux()->lines[2]);
    EXPECT_EQ(tmxr_find_line(nullptr, "4", mux(), &st), nullptr);
    EXPECT_EQ(st, SCPE_ARG);
    EXPECT_EQ(tmxr_find_line(nullptr, nullptr, mux(), &st), nullptr);
    EXPECT_EQ(st, SCPE_MISVAL);
}

// ---------------------------------------------------------------------------
// Telnet

struct TelnetCase {
    const char* name;
    Bytes setup;                 // sent (and drained) first
    Bytes input;
    // The values drain() should return, with the flag bits included: a break arrives as character
    // 0 with STATUS_BREAK set next to the valid bit.
    std::vector<int32_t> delivered;
    Bytes reply;                 // what the line answers on the wire
};

// Set on each delivered character, so that a received NUL differs from the plain 0 that means no
// character is available.
constexpr int32_t V = LINE_CHAR_VALID;

TEST_F(TmxrTest, TelnetReceiveStates) {
    // In these bytes 255 is IAC, 251 to 254 are WILL, WONT, DO and DONT, and the byte after one of
    // those four is the option. A refusal answers WILL with DONT and DO with WONT, so 255 251 24
    // draws 255 254 24. The same offer repeated draws no second answer, which prevents endless
    // negotiation between two ends.
    const TelnetCase cases[] = {
        {"IAC IAC is one 255", {}, {255, 255}, {V | 255}, {}},
        {"IAC BRK is a NUL with BREAK", {}, {'a', 255, 243, 'b'}, {V | 'a', V | STATUS_BREAK, V | 'b'}, {}},
        {"WILL TERMTYPE refused once", {}, {255, 251, 24, 255, 251, 24, 'x'}, {V | 'x'}, {255, 254, 24}},
        {"DO ECHO accepted silently", {}, {255, 253, 1, 'y'}, {V | 'y'}, {}},
        {"DO NAWS refused", {}, {255, 253, 31}, {}, {255, 252, 31}},
        {"WILL of an unnamed option ignored", {}, {255, 251, 200, 'z'}, {V | 'z'}, {}},
        {"commands are dropped", {}, {255, 241, 'a', 255, 246, 'b'}, {V | 'a', V | 'b'}, {}},
        {"a byte that is no command drops the pair", {}, {255, 'A', 'B'}, {V | 'B'}, {}},
        {"DONT skips its option", {}, {255, 254, 'q', 'r'}, {V | 'r'}, {}},
        {"binary off: CR LF is CR", {255, 252, 0}, {'\r', '\n', 'a'}, {V | '\r', V | 'a'}, {}},
        {"binary off: CR NUL is CR", {255, 252, 0}, {'\r', 0, 'a'}, {V | '\r', V | 'a'}, {}},
        {"binary off: CR x keeps x", {255, 252, 0}, {'\r', 'x'}, {V | '\r', V | 'x'}, {}},
        {"binary off: CR IAC IAC", {255, 252, 0}, {'\r', 255, 255}, {V | '\r', V | 255}, {}},
        {"binary on again keeps CR LF", {255, 252, 0, 255, 251, 0}, {'\r', '\n'}, {V | '\r', V | '\n'}, {}},
    };
    for (const TelnetCase& c : cases) {
        // A new line for each case, because the options already answered and the binary mode are
        // remembered per line and would change the result of the next case.
        LocalMux m(1);
        int peer = m.pair(0, true);
        if (!c.setup.empty()) {
            write_all(peer, c.setup);
            // Replies to the setup bytes are not read away here, so they would appear in front of
            // the case's own reply. The setups used only switch binary mode, which draws no
            // answer.
            m.drain(0);
        }
        write_all(peer, c.input);
        EXPECT_EQ(m.drain(0), c.delivered) << c.name;
        EXPECT_EQ(read_for(peer, 20), c.reply) << c.name;
    }
}

// A command split over two reads is completed by the second.
TEST_F(TmxrTest, TelnetCommandAcrossReads) {
    // The parser's state has to live in the line and not in the poll: IAC, WILL and the option
    // arrive in three separate reads. The 'a' ahead of the unfinished command is delivered at
    // once, and the single refusal goes out when the option byte 24 arrives.
    LocalMux m(1);
    int peer = m.pair(0, true);
    write_all(peer, {'a', 255});
    EXPECT_EQ(m.drain(0), (std::vector<int32_t>{V | 'a'}));
    write_all(peer, {251});
    EXPECT_TRUE(m.drain(0).empty());
    write_all(peer, {24, 'b'});
    EXPECT_EQ(m.drain(0), (std::vector<int32_t>{V | 'b'}));
    EXPECT_EQ(read_for(peer, 20), (Bytes{255, 254, 24}));
}

// Random input never overruns the buffer nor loses the line (run under the
// sanitizers in CI).
TEST_F(TmxrTest, HostileTelnetInputStaysInBounds) {
    LocalMux m(1);
    int peer = m.pair(0, true);
    uint32_t x = 12345;
    for (int round = 0; round < 200; ++round) {
        // Bursts of 1 to 300 bytes, so that commands are cut at many different places between two
        // reads.
        Bytes b(1 + (round * 37) % 300);
        for (uint8_t& v : b) {
            x = x * 1103515245 + 12345;
            // About half of the bytes are 255, so IAC pairs, commands and cut-off commands are far
            // more frequent than in evenly spread random data.
            v = static_cast<uint8_t>((x >> 16) & 1 ? 255 : (x >> 8));
        }
        write_all(peer, b);
        for (int k = 0; k < 4; ++k) m.drain(0);
        read_for(peer, 0);
    }
    EXPECT_EQ(m.lines[0].connected, 1);
    EXPECT_LE(m.lines[0].rx_insert, m.lines[0].rx_size);
}

TEST_F(TmxrTest, OutputDoublesIacOnTelnetOnly) {
    LocalMux m(2);
    int tn = m.pair(0, true);
    int raw = m.pair(1, false);
    EXPECT_EQ(tmxr_putc_ln(&m.lines[0], 255), SCPE_OK);
    EXPECT_EQ(tmxr_putc_ln(&m.lines[1], 255), SCPE_OK);
    EXPECT_EQ(read_for(tn, 50, 2), (Bytes{255, 255}));
    // If the raw line doubled the byte as well, the second 255 would be read too and the
    // comparison would fail, since the 1 does not limit how much is taken.
    EXPECT_EQ(read_for(raw, 50, 1), (Bytes{255}));
}

// ---------------------------------------------------------------------------
// Output rings

TEST_F(TmxrTest, UnbufferedRingStallsWhenFull) {
    LocalMux m(1);
    m.pair(0, false);
    TMLN* lp = &m.lines[0];
    // Closing the line's socket while connected stays 1 gives a line that accepts output but can
    // send none of it, so the ring can only fill up.
    sim_sock_close(lp->socket);  // a line that takes nothing
    lp->socket = INVALID_SOCKET;
    int accepted = 0;
    bool low_water_seen = false;
    while (tmxr_putc_ln(lp, 'x') == SCPE_OK) {
        ++accepted;
        if (!lp->transmit_enabled && !low_water_seen) {
            low_water_seen = true;
            // transmit_enabled goes off while there is still room: with 241 bytes pending, 256 -
            // 241 = 15 are free. It is an early warning to the device, and the bytes after it are
            // still accepted.
            EXPECT_EQ(256 - tmxr_tx_pending_ln(lp), 15);  // low water: 15 bytes free
        }
    }
    // A ring of 256 holds 255 bytes, as one place stays empty to tell a full ring from an empty
    // one.
    EXPECT_EQ(accepted, 255);
    EXPECT_EQ(lp->tx_stalled, 1);
    EXPECT_EQ(tmxr_putc_ln(lp, 'x'), SCPE_STALL);
    // Not connected: the byte is dropped.
    lp->connected = 0;
    // The connection is checked ahead of the room: the ring is still full, but the answer is now
    // SCPE_LOST and not SCPE_STALL. Only this byte counts as dropped; the stalled ones were
    // refused and left to the caller.
    EXPECT_EQ(tmxr_putc_ln(lp, 'y'), SCPE_LOST);
    EXPECT_EQ(lp->tx_dropped, 1);
}

// Text for a line that takes nothing is given up after a while, counted
// as dropped, instead of blocking the prompt forever.
TEST_F(TmxrTest, PutsGivesUpOnASilentLine) {
    // The fake clock moves only when test code adds to fake_ms, so a time limit inside the call
    // could never run out on it.
    sim_timer_msec_source = nullptr;  // real time
    LocalMux m(1);
    m.pair(0, false);
    TMLN* lp = &m.lines[0];
    sim_sock_close(lp->socket);
    lp->socket = INVALID_SOCKET;
    std::string text(1000, 'z');
    auto t0 = std::chrono::steady_clock::now();
    tmxr_line_puts(lp, text.c_str());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 10000);
    // The ring took 255 characters and the other 745 were given up and counted.
    EXPECT_EQ(lp->tx_dropped, 1000 - 255);
}

TEST_F(TmxrTest, BufferedLineKeepsHistoryForTheBanner) {
    const std::string P = free_port();
    ASSERT_EQ(attach(P + ",BUFFERED=64"), SCPE_OK);
    TMLN* lp = &mux()->lines[0];
    std::string text;
    for (int i = 0; i < 100; ++i) text += static_cast<char>('0' + i % 10);
    // On a buffered line a full ring discards its oldest byte to make room, so no call stalls
    // although 100 bytes go into a ring of 64.
    for (char c : text) ASSERT_EQ(tmxr_putc_ln(lp, c), SCPE_OK);  // not connected: still accepted
    int peer = dial(P);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(poll_until(mux()), 0);
    Bytes got = read_for(peer, 300);
    std::string s = text_of(got);
    const std::string banner = "\n\r\nConnected to the TESTM simulator MUX device, line 0\r\n\n";
    size_t at = s.find(banner);
    ASSERT_NE(at, std::string::npos) << s;
    std::string kept = s.substr(at + banner.size());
    EXPECT_LE(kept.size(), 63u);
    EXPECT_FALSE(kept.empty());
    // What follows the banner must be the tail of the text: at most 63 bytes, the newest ones and
    // in order. Bytes kept from the start or out of order would fail here.
    EXPECT_EQ(text.substr(text.size() - kept.size()), kept);
    close(peer);
}

// ---------------------------------------------------------------------------
// Pacing in simulated time

TEST_F(TmxrTest, SpeedTableAndParse) {
    // The value is the time of one character in microseconds, at 10 bits per character and rounded
    // down: 10,000,000 / 9600 = 1041.6 gives 1041, and 115200 gives 86. The factor after the star
    // is checked but not applied here. 0 means a valid text without a speed, and -1 an invalid
    // one.
    EXPECT_EQ(tmxr_parse_speed("9600"), 1041);
    EXPECT_EQ(tmxr_parse_speed("9600*4"), 1041);
    EXPECT_EQ(tmxr_parse_speed("*8"), 0);
    EXPECT_EQ(tmxr_parse_speed("9600-8N1"), 1041);
    EXPECT_EQ(tmxr_parse_speed("1234"), -1);
    EXPECT_EQ(tmxr_parse_speed("9600x"), -1);
    EXPECT_EQ(tmxr_parse_speed("9600*0"), -1);
    EXPECT_EQ(tmxr_parse_speed("115200"), 86);
    TMLN lp;
    EXPECT_EQ(tmxr_set_line_speed(&lp, ""), SCPE_2FARG);
    EXPECT_EQ(tmxr_set_line_speed(&lp, "1234"), SCPE_ARG);
    ASSERT_EQ(tmxr_set_line_speed(&lp, "9600*4"), SCPE_OK);
    // The factor shortens the delay: 1041 / 4 = 260, rounded down. With "*8" below, the speed of
    // 9600 is kept and the new factor replaces the 4, giving 1041 / 8 = 130.
    EXPECT_EQ(lp.rx_delay, 260u);
    EXPECT_EQ(lp.tx_delay, 260u);
    ASSERT_EQ(tmxr_set_line_speed(&lp, "*8"), SCPE_OK);  // only the factor changes
    EXPECT_EQ(lp.rx_speed, 9600u);
    EXPECT_EQ(lp.rx_delay, 130u);
}

TEST_F(TmxrTest, ReceivePacingFollowsSimulatedTime) {
    pin_rate();
    LocalMux m(1);
    int peer = m.pair(0, false);
    TMLN* lp = &m.lines[0];
    ASSERT_EQ(tmxr_set_line_speed(lp, "9600"), SCPE_OK);
    write_all(peer, {'a', 'b', 'c'});
    read_for(peer, 10);
    // The poll moves all three bytes into the line's buffer at once. Pacing acts when they are
    // taken out, so the checks below need no further poll.
    tmxr_poll_rx(&m.mux);
    sim_time = 10000;
    EXPECT_EQ(tmxr_getc_ln(lp), V | 'a');
    EXPECT_EQ(tmxr_getc_ln(lp), 0);  // too soon
    sim_time = 10000 + 1040;
    EXPECT_EQ(tmxr_getc_ln(lp), 0);
    // The count obeys the pacing as well: it stays 0 while 'b' is buffered but not yet due at
    // 11041, so a device that asks first sees the same as one that just reads.
    EXPECT_EQ(tmxr_rx_count_ln(lp), 0);
    sim_time = 10000 + 1041;
    EXPECT_EQ(tmxr_rx_count_ln(lp), 1);
    EXPECT_EQ(tmxr_getc_ln(lp), V | 'b');
    // Four times faster: 260 instructions apart.
    ASSERT_EQ(tmxr_set_line_speed(lp, "9600*4"), SCPE_OK);
    sim_time += 1041;
    // 'c' is taken at 12082, and from then on the shorter delay counts: the next character is due
    // at 12342. So 259 later there is still nothing, and one instruction more delivers 'd'.
    EXPECT_EQ(tmxr_getc_ln(lp), V | 'c');
    write_all(peer, {'d'});
    tmxr_poll_rx(&m.mux);
    sim_time += 259;
    EXPECT_EQ(tmxr_getc_ln(lp), 0);
    sim_time += 1;
    EXPECT_EQ(tmxr_getc_ln(lp), V | 'd');
}

// A polled unit is scheduled no later than its lines' next event.
TEST_F(TmxrTest, PollTimeFollowsLineEvents) {
    pin_rate();
    sim_event_queue_reset();
    LocalMux m(2);
    int peer = m.pair(1, false);
    // Both lines share one unit for input and output, so its poll time has to take account of the
    // events of both lines.
    for (TMLN& lp : m.lines) lp.input_unit = lp.output_unit = &m.unit;
    m.unit.mux = &m.mux;
    m.unit.dyn_flags |= UNIT_DYN_POLLED;
    EXPECT_EQ(tmxr_connection_poll_time(&m.unit, 5000), 5000);  // nothing due
    TMLN* lp = &m.lines[1];
    ASSERT_EQ(tmxr_set_line_speed(lp, "9600"), SCPE_OK);
    write_all(peer, {'a', 'b'});
    read_for(peer, 10);
    tmxr_poll_rx(&m.mux);
    sim_time = 2000;
    ASSERT_EQ(tmxr_getc_ln(lp), V | 'a');
    // 'a' was read at 2000, so 'b' is due at 3041 and the poll is brought forward from 5000 to
    // 1041. The result is the smaller of the two times, which is why a request for 500 stays 500.
    EXPECT_EQ(tmxr_connection_poll_time(&m.unit, 5000), 1041);  // the next character
    EXPECT_EQ(tmxr_connection_poll_time(&m.unit, 500), 500);
    sim_time = 2000 + 1041;
    EXPECT_EQ(tmxr_connection_poll_time(&m.unit, 5000), 0);  // due now
    ASSERT_EQ(tmxr_activate(&m.unit, 5000), SCPE_OK);
    // sim_activate_time reports one more than the remaining delay: a delay of 0 shows as 1 and,
    // below, 5000 as 5001.
    EXPECT_EQ(sim_activate_time(&m.unit), 1);  // due at once (next instruction)
    sim_cancel(&m.unit);
    // Without the polled mark the unit is scheduled exactly as asked, although a character is
    // waiting.
    m.unit.dyn_flags &= ~UNIT_DYN_POLLED;
    ASSERT_EQ(tmxr_activate(&m.unit, 5000), SCPE_OK);
    EXPECT_EQ(sim_activate_time(&m.unit), 5001);
    // The unit lives inside m, so it has to leave the event queue before m is destroyed.
    sim_cancel(&m.unit);
}

// Before the first calibration the rate is 0; pacing still paces.
TEST_F(TmxrTest, PacingBeforeCalibrationIsGuarded) {
    sim_calb_tmr = -1;
    sim_inst_per_sec_last = 0;
    // A rate of 0 would turn each delay into 0 instructions and switch pacing off, so the library
    // has to answer with some positive rate.
    EXPECT_GT(tmxr_inst_per_sec(), 0);
    LocalMux m(1);
    int peer = m.pair(0, false);
    ASSERT_EQ(tmxr_set_line_speed(&m.lines[0], "300"), SCPE_OK);
    write_all(peer, {'a', 'b'});
    tmxr_poll_rx(&m.mux);
    sim_time = 5;
    EXPECT_EQ(tmxr_getc_ln(&m.lines[0]), V | 'a');
    EXPECT_EQ(tmxr_getc_ln(&m.lines[0]), 0);
    EXPECT_GT(m.lines[0].rxnexttime, sim_time);
}

TEST_F(TmxrTest, TransmitPacingWhileRunning) {
    pin_rate();
    LocalMux m(1);
    int peer = m.pair(0, false);
    TMLN* lp = &m.lines[0];
    ASSERT_EQ(tmxr_set_line_speed(lp, "9600"), SCPE_OK);
    // Output is paced in simulated time while the simulator runs; the other output tests leave
    // this flag at 0 and see their bytes go out at once.
    sim_run_flag = 1;
    sim_time = 1000;
    ASSERT_EQ(tmxr_putc_ln(lp, 'a'), SCPE_OK);
    EXPECT_EQ(lp->transmit_enabled, 0);  // one character at a time
    tmxr_poll_tx(&m.mux);
    EXPECT_EQ(read_for(peer, 50, 1), (Bytes{'a'}));
    EXPECT_DOUBLE_EQ(lp->txnexttime, 1000 + 1041);
    // transmit_enabled is 0, but the byte is accepted: the flag is advice to the device, and the
    // ring has room. 'b' waits there until 2041, the time noted when 'a' was sent.
    ASSERT_EQ(tmxr_putc_ln(lp, 'b'), SCPE_OK);
    tmxr_poll_tx(&m.mux);
    EXPECT_TRUE(read_for(peer, 20).empty());  // not before its time
    sim_time = 1000 + 1041;
    tmxr_poll_tx(&m.mux);
    EXPECT_EQ(read_for(peer, 50, 1), (Bytes{'b'}));
    EXPECT_EQ(lp->transmit_enabled, 0);
    sim_time += 1041;
    tmxr_poll_tx(&m.mux);
    // Sending 'b' at 2041 keeps the line busy until 3082. Only a poll at or after that time turns
    // transmit_enabled back on.
    EXPECT_EQ(lp->transmit_enabled, 1);
    sim_run_flag = 0;
}

// ---------------------------------------------------------------------------
// SEND and EXPECT on a line

TEST_F(TmxrTest, SendAndExpectReachALine) {
    const std::string P = free_port();
    ASSERT_EQ(attach(P), SCPE_OK);
    int peer = dial(P);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(poll_until(mux()), 0);
    TMLN* lp = &mux()->lines[0];
    // The peer's byte is already in the line's buffer before SEND is given, so the order checked
    // below comes from priority and not from arrival.
    write_all(peer, {'r'});
    read_for(peer, 50);
    tmxr_poll_rx(mux());
    // Flag 1 sets up the SEND. AFTER=0 and DELAY=0 make both characters available without
    // simulated time having to pass.
    ASSERT_EQ(cmd(send_cmd, "MUX:0 AFTER=0,DELAY=0,\"hi\"", 1), SCPE_OK) << out;
    // SEND input comes first, then what the peer typed.
    EXPECT_EQ(tmxr_getc_ln(lp), V | 'h');
    EXPECT_EQ(tmxr_getc_ln(lp), V | 'i');
    EXPECT_EQ(tmxr_getc_ln(lp), V | 'r');
    ASSERT_EQ(cmd(expect_cmd, "MUX:0 \"ok\"", 1), SCPE_OK) << out;
    tmxr_putc_ln(lp, 'o');
    // 'o' matches only the first half of the rule. The match is complete with 'k', which schedules
    // the expect unit; it is cancelled afterwards so that no event outlives the test.
    EXPECT_FALSE(sim_is_active(&sim_expect_unit));
    tmxr_putc_ln(lp, 'k');
    EXPECT_TRUE(sim_is_active(&sim_expect_unit));
    sim_cancel(&sim_expect_unit);
    cmd(expect_cmd, "MUX:0");
    EXPECT_EQ(cmd(send_cmd, "MUX:7 \"x\"", 1), SCPE_ARG);
    close(peer);
}

// ---------------------------------------------------------------------------
// Packets

TEST_F(TmxrTest, PacketsOnTcpCarryALengthPrefix) {
    LocalMux m(1);
    int peer = m.pair(0, false);
    TMLN* lp = &m.lines[0];
    Bytes pkt(300);
    for (size_t i = 0; i < pkt.size(); ++i) pkt[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(tmxr_put_packet_ln(lp, pkt.data(), pkt.size()), SCPE_OK);
    // One call may send only part of the packet, so sending is repeated until nothing more goes
    // out, ten times at most.
    for (int i = 0; i < 10 && tmxr_send_buffered_data(lp) > 0; ++i) {
    }
    Bytes wire = read_for(peer, 200, 302);
    ASSERT_EQ(wire.size(), 302u);
    // The length comes first, high byte ahead of the low one, and does not count itself: 300 is
    // 0x012C, and 2 + 300 makes 302 bytes on the wire.
    EXPECT_EQ(wire[0], 0x01);
    EXPECT_EQ(wire[1], 0x2C);
    EXPECT_TRUE(std::equal(pkt.begin(), pkt.end(), wire.begin() + 2));
    // And back: two packets in one read, one split over reads.
    Bytes in = {0, 2, 'h', 'i', 0, 3, 'a'};
    // Holds a complete packet of 2 bytes and the start of one of 3, of which only 'a' has arrived.
    write_all(peer, in);
    tmxr_poll_rx(&m.mux);
    const uint8_t* p = nullptr;
    size_t n = 0;
    ASSERT_EQ(tmxr_get_packet_ln(lp, &p, &n), SCPE_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), "hi");
    ASSERT_EQ(tmxr_get_packet_ln(lp, &p, &n), SCPE_OK);
    // An unfinished packet is not an error: the status is SCPE_OK and the null pointer says that
    // there is nothing yet. The part received is kept until 'b' and 'c' complete it.
    EXPECT_EQ(p, nullptr);
    write_all(peer, {'b', 'c'});
    tmxr_poll_rx(&m.mux);
    ASSERT_EQ(tmxr_get_packet_ln(lp, &p, &n), SCPE_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), "abc");
}

TEST_F(TmxrTest, PacketsOnUdpAreOneDatagramEach) {
    LocalMux m(1);
    const std::string P = free_port(), Q = free_port();
    ASSERT_EQ(m.attach("UDP,PACKET," + P + ",CONNECT=127.0.0.1:" + Q), SCPE_OK) << m.last_output;
    // The simulated line's UDP peer.
    SOCKET peer = sim_sock_connect(Q.c_str(), ("127.0.0.1:" + P).c_str(), nullptr, nullptr, SOCK_OPT_DATAGRAM);
    ASSERT_NE(peer, INVALID_SOCKET);
    ASSERT_GE(poll_until(&m.mux), 0);
    TMLN* lp = &m.lines[0];
    m.mux.packet = true;
    Bytes pkt(300, 0x42);
    ASSERT_EQ(tmxr_put_packet_ln(lp, pkt.data(), pkt.size()), SCPE_OK);
    uint8_t buf[2000];
    ssize_t n = -1;
    for (int i = 0; i < 100 && n < 0; ++i) {
        n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // 300 and not 302: the datagram itself marks the end of the packet, so there is no length
    // prefix.
    EXPECT_EQ(n, 300);
    // A datagram longer than the line's buffer is dropped; the next arrives.
    Bytes big(1000, 1), small = {7, 8, 9};
    sim_sock_write(peer, big.data(), big.size());
    sim_sock_write(peer, small.data(), small.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint8_t* p = nullptr;
    size_t len = 0;
    // More than one poll is allowed because the oversized datagram is ahead in the queue and may
    // use one up before the small one is read.
    for (int i = 0; i < 5 && p == nullptr; ++i) {
        tmxr_poll_rx(&m.mux);
        tmxr_get_packet_ln(lp, &p, &len);
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + len), small);
    sim_sock_close(peer);
}

TEST_F(TmxrTest, LoopbackLineReturnsItsOutput) {
    LocalMux m(1);
    ASSERT_EQ(m.attach("LOOPBACK"), SCPE_OK);
    EXPECT_EQ(m.last_output, "Operating in loopback mode\n");
    EXPECT_EQ(m.unit.file_name, "Loopback");
    ASSERT_EQ(poll_until(&m.mux), 0);  // reported connected
    for (char c : std::string("loop")) ASSERT_EQ(tmxr_putc_ln(&m.lines[0], c), SCPE_OK);
    tmxr_poll_tx(&m.mux);
    std::vector<int32_t> got = m.drain(0);
    EXPECT_EQ(got, (std::vector<int32_t>{V | 'l', V | 'o', V | 'o', V | 'p'}));
}

// Loopback lines frame packets as the wire would: a stream line keeps the
// 2-byte length, a datagram line one record per packet.
TEST_F(TmxrTest, LoopbackPacketsStreamAndDatagram) {
    for (bool datagram : {false, true}) {
        LocalMux m(1);
        ASSERT_EQ(m.attach("LOOPBACK"), SCPE_OK);
        ASSERT_EQ(poll_until(&m.mux), 0);
        TMLN* lp = &m.lines[0];
        // Set directly on the line, so that the same loopback is tried with both kinds of framing.
        lp->datagram = datagram;
        Bytes a = {1, 2, 3}, b(100, 9);
        ASSERT_EQ(tmxr_put_packet_ln(lp, a.data(), a.size()), SCPE_OK);
        for (int i = 0; i < 5; ++i) tmxr_poll_tx(&m.mux);
        const uint8_t* p = nullptr;
        size_t n = 0;
        for (int i = 0; i < 5 && p == nullptr; ++i) {
            tmxr_poll_rx(&m.mux);
            tmxr_get_packet_ln(lp, &p, &n);
        }
        ASSERT_NE(p, nullptr) << datagram;
        EXPECT_EQ(Bytes(p, p + n), a) << datagram;
        ASSERT_EQ(tmxr_put_packet_ln(lp, b.data(), b.size()), SCPE_OK);
        for (int i = 0; i < 5; ++i) tmxr_poll_tx(&m.mux);
        // The loop below ends as soon as p is set, so the pointer of the first packet has to be
        // cleared or the second would never be fetched.
        p = nullptr;
        for (int i = 0; i < 5 && p == nullptr; ++i) {
            tmxr_poll_rx(&m.mux);
            tmxr_get_packet_ln(lp, &p, &n);
        }
        ASSERT_NE(p, nullptr) << datagram;
        EXPECT_EQ(Bytes(p, p + n), b) << datagram;
    }
}

// The line's log gets what the simulated system wrote (IAC undoubled, no
// Telnet replies), and a detach tells a Telnet caller it is disconnected.
TEST_F(TmxrTest, LogAndDisconnectBanner) {
    char dir[] = "/tmp/zar-tmxr-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string P = free_port(), log = std::string(dir) + "/line";
    ASSERT_EQ(attach(P + ",LINE=1,LOG=" + log), SCPE_OK) << out;
    int a = dial(P), b = dial(P);
    ASSERT_EQ(poll_until(mux()), 0);
    ASSERT_EQ(poll_until(mux()), 1);
    TMLN* lp = &mux()->lines[1];
    write_all(b, {255, 251, 24});  // draws a DONT, which the log must not see
    read_for(b, 50);
    tmxr_poll_rx(mux());
    // The cast is needed where char is signed: 0xff would otherwise be passed as -1 instead of
    // 255.
    for (char c : std::string("to the log\xff")) tmxr_putc_ln(lp, static_cast<uint8_t>(c));
    // The detach also closes the log, so the whole text is in the file when it is read below.
    cmd(detach_unit_cmd, "MUX");
    std::string got = text_of(read_for(b, 300));
    EXPECT_NE(got.find("to the log\xff\xff"), std::string::npos);
    EXPECT_NE(got.find("\r\nDisconnected from the TESTM simulator\r\n\n"), std::string::npos) << got;
    FILE* f = std::fopen(log.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    // The log has 11 bytes with a single 255, whereas the wire carried that byte doubled; the log
    // is written before the doubling.
    EXPECT_EQ(std::string(buf, n), "to the log\xff");  // no banner either
    close(a);
    close(b);
    std::system((std::string("rm -rf ") + dir).c_str());
}

// ---------------------------------------------------------------------------
// Connection poll

TEST_F(TmxrTest, FifthCallerIsBusyWhateverTheLineOrder) {
    for (bool ordered : {false, true}) {
        const std::string P = free_port();
        ASSERT_EQ(attach(P), SCPE_OK);
        // line_order points at this local array, so it is set back to null before the array goes
        // out of scope.
        int32_t order[] = {3, 0, 1, 2};
        mux()->line_order = ordered ? order : nullptr;
        std::vector<int> peers;
        std::vector<int32_t> lines;
        for (int i = 0; i < 4; ++i) {
            peers.push_back(dial(P));
            // Polling after each dial lets one caller in at a time, so the list shows exactly the
            // order in which lines are given out.
            lines.push_back(poll_until(mux()));
        }
        EXPECT_EQ(lines, ordered ? (std::vector<int32_t>{3, 0, 1, 2}) : (std::vector<int32_t>{0, 1, 2, 3}));
        int fifth = dial(P);
        // The kernel completes the connection before the poll accepts it, so the dial succeeds
        // even though all lines are taken. The refusal arrives as text afterwards.
        ASSERT_GE(fifth, 0);
        EXPECT_EQ(poll_until(mux(), 0, 20), -1);
        EXPECT_EQ(text_of(read_for(fifth, 300)), "All connections busy\r\n");
        close(fifth);
        for (int p : peers) close(p);
        mux()->line_order = nullptr;
        cmd(detach_unit_cmd, "MUX");
    }
}

TEST_F(TmxrTest, RingingCallIsAnsweredByDtrOrTimesOut) {
    LocalMux m(2);
    // Modem control is chosen before the attach. From then on a caller is not connected straight
    // away but rings until the program raises DTR.
    ASSERT_EQ(tmxr_set_modem_control_mode(&m.mux, true), SCPE_OK);
    const std::string P = free_port();
    ASSERT_EQ(m.attach(P), SCPE_OK) << m.last_output;
    // Answered: DTR comes up on a ringing line.
    int caller = dial(P);
    ASSERT_GE(caller, 0);
    EXPECT_EQ(poll_until(&m.mux, -2), -2);
    uint32_t bits = 0;
    // With nothing to set or clear, the call only reports the current bits.
    tmxr_set_get_modem_bits(&m.lines[1], 0, 0, &bits);
    EXPECT_TRUE(bits & MODEM_RNG);
    // One second is within the 3 seconds a call may ring, so the caller is still waiting when DTR
    // comes up.
    fake_ms += 1000;
    EXPECT_EQ(tmxr_set_get_modem_bits(&m.lines[1], MODEM_DTR | MODEM_RTS, 0, &bits), SCPE_OK);
    EXPECT_EQ(m.lines[1].connected, 1);
    EXPECT_EQ(bits & (MODEM_DCD | MODEM_DSR | MODEM_CTS | MODEM_RNG), MODEM_DCD | MODEM_DSR | MODEM_CTS);
    tmxr_set_get_modem_bits(&m.lines[0], 0, 0, &bits);
    EXPECT_FALSE(bits & MODEM_RNG);
    std::string got = text_of(read_for(caller, 300));
    EXPECT_NE(got.find("Connected to the TESTM simulator LMX device, line 1"), std::string::npos) << got;
    // Hang-up: DTR dropped, not connected, no carrier and no ring.
    EXPECT_EQ(tmxr_set_get_modem_bits(&m.lines[1], 0, MODEM_DTR, &bits), SCPE_OK);
    EXPECT_EQ(m.lines[1].connected, 0);
    EXPECT_EQ(bits & (MODEM_DCD | MODEM_RNG | MODEM_CTS), 0u);
    close(caller);
    // Unanswered: after 3 seconds the caller hears so and RNG goes away.
    int second = dial(P);
    ASSERT_GE(second, 0);
    EXPECT_EQ(poll_until(&m.mux, -2), -2);
    // 3.5 seconds exceed the ringing time, so the next poll gives the call up.
    fake_ms += 3500;
    int32_t r = tmxr_poll_conn(&m.mux);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(text_of(read_for(second, 300)), "No answer on any connection\r\n");
    tmxr_set_get_modem_bits(&m.lines[0], 0, 0, &bits);
    EXPECT_FALSE(bits & MODEM_RNG);
    close(second);
}

TEST_F(TmxrTest, ModemBitsAreRecomputedEachCall) {
    LocalMux m(1);
    uint32_t bits = 0;
    // The first mask is what to set and the second what to clear. DCD is a signal coming from the
    // modem, so the program cannot set it, and one bit cannot be in both masks.
    EXPECT_EQ(tmxr_set_get_modem_bits(&m.lines[0], MODEM_DCD, 0, &bits), SCPE_ARG);
    EXPECT_EQ(tmxr_set_get_modem_bits(&m.lines[0], MODEM_DTR, MODEM_DTR, &bits), SCPE_ARG);
    // Without modem control the call always answers "not completed".
    m.pair(0, false);
    EXPECT_EQ(tmxr_set_get_modem_bits(&m.lines[0], MODEM_DTR | MODEM_RTS, 0, &bits), SCPE_INCOMP);
    EXPECT_EQ(bits, MODEM_DTR | MODEM_RTS | MODEM_DCD | MODEM_DSR | MODEM_CTS);
    EXPECT_EQ(tmxr_set_get_modem_bits(&m.lines[0], 0, MODEM_RTS, &bits), SCPE_INCOMP);
    // CTS follows RTS: dropping RTS takes away CTS alone, while DCD and DSR stay because the line
    // is still connected.
    EXPECT_EQ(bits, MODEM_DTR | MODEM_DCD | MODEM_DSR);
    // A loopback line with modem control: DTR decides the connection.
    LocalMux l(1);
    ASSERT_EQ(tmxr_set_modem_control_mode(&l.mux, true), SCPE_OK);
    ASSERT_EQ(l.attach("LOOPBACK"), SCPE_OK);
    EXPECT_EQ(tmxr_set_get_modem_bits(&l.lines[0], MODEM_DTR, 0, &bits), SCPE_OK);
    // No CTS here, since RTS was not raised.
    EXPECT_EQ(bits, MODEM_DTR | MODEM_DCD | MODEM_DSR);
    ASSERT_EQ(poll_until(&l.mux), 0);
    EXPECT_EQ(tmxr_set_get_modem_bits(&l.lines[0], 0, MODEM_DTR, &bits), SCPE_OK);
    EXPECT_EQ(l.lines[0].connected, 0);
    EXPECT_EQ(bits & (MODEM_DCD | MODEM_DSR | MODEM_RNG), 0u);
    // Without DTR the poll must not connect the loopback again.
    EXPECT_LT(poll_until(&l.mux, 0, 3), 0);  // stays down
}

TEST_F(TmxrTest, OutgoingConnectionIsRedialled) {
    LocalMux m(1);
    const std::string Q = free_port();
    int32_t st = 0;
    SOCKET peer_listener = sim_sock_open_listener(Q.c_str(), &st, 0);
    ASSERT_NE(peer_listener, INVALID_SOCKET);
    ASSERT_EQ(m.attach("CONNECT=127.0.0.1:" + Q + ";notelnet"), SCPE_OK) << m.last_output;
    // The peer's listener completes the connection in its queue, so the line can be reported
    // connected before the test has accepted it.
    ASSERT_EQ(poll_until(&m.mux), 0);
    std::string peer_name;
    SOCKET a = INVALID_SOCKET;
    for (int i = 0; i < 100 && a == INVALID_SOCKET; ++i) {
        a = sim_sock_accept(peer_listener, &peer_name, SOCK_OPT_BLOCKING);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(a, INVALID_SOCKET);
    tmxr_putc_ln(&m.lines[0], 'q');
    EXPECT_EQ(read_for(a, 200, 1), (Bytes{'q'}));
    sim_sock_close(a);
    // The line notices the end and dials again.
    for (int i = 0; i < 50 && m.lines[0].connected; ++i) {
        tmxr_poll_rx(&m.mux);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(m.lines[0].connected, 0);
    ASSERT_EQ(poll_until(&m.mux), 0);
    a = INVALID_SOCKET;
    for (int i = 0; i < 100 && a == INVALID_SOCKET; ++i) {
        a = sim_sock_accept(peer_listener, &peer_name, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(a, INVALID_SOCKET);
    sim_sock_close(a);
    sim_sock_close(peer_listener);
}

// A line listener with a destination takes calls from that host only.
TEST_F(TmxrTest, LineListenerChecksTheSource) {
    LocalMux m(2);
    const std::string P = free_port(), Q = free_port();
    ASSERT_EQ(m.attach("LINE=1," + P + ",CONNECT=127.0.0.1:" + Q), SCPE_OK) << m.last_output;
    int stranger = dial(P, "127.0.0.2");
    if (stranger >= 0) {
        poll_until(&m.mux, 0, 5);
        EXPECT_EQ(text_of(read_for(stranger, 300)), "Rejecting connection from unexpected source\r\n");
        EXPECT_EQ(m.lines[1].connected, 0);
        close(stranger);
    }
    int friendly = dial(P);
    ASSERT_GE(friendly, 0);
    // This caller's port is not Q, but it is accepted: only the host is compared with the
    // destination.
    EXPECT_EQ(poll_until(&m.mux), 1);
    close(friendly);
}

// The poll leaves the process-wide random generator alone.
TEST_F(TmxrTest, PollDoesNotReseedRand) {
    LocalMux m(2);
    ASSERT_EQ(m.attach(free_port()), SCPE_OK);
    std::srand(42);
    int expected = std::rand();
    std::srand(42);
    poll_until(&m.mux, 0, 3);
    // The same seed gives the same first number. If the poll had reseeded the generator or drawn
    // from it, the next value would be another one.
    EXPECT_EQ(std::rand(), expected);
}

}  // namespace
