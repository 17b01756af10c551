// Host serial ports against real pseudo-terminal pairs made by socat, with
// stty as the judge of what the port was set to: configurations, refusals,
// serN names, data both ways, modem status of a pty, BREAK marks, SHOW SERIAL.
#include "sim_serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Numbers the pairs made in this process. Together with the process id it makes each link name
// unique, so several tests, or the traced child run of this same program, can work in /tmp at
// once.
std::atomic<int> pair_counter{0};

// Two linked ptys: the port under test at a, its peer at b.
class SocatPair : public ::testing::Test {
protected:
    // Forks a socat child and waits until both link names exist. The poll also watches the child:
    // an early exit skips the test, while a child that lives on without making the pair fails it
    // after ten seconds.
    void SetUp() override {
        int n = pair_counter++;
        std::string base = "/tmp/zar_serial_" + std::to_string(getpid()) + "_" + std::to_string(n);
        a = base + "_A";
        b = base + "_B";
        // A link left under the same name would satisfy the stat loop below before socat had made
        // its own, so both are removed first.
        unlink(a.c_str());
        unlink(b.c_str());
        std::string left = "pty,raw,echo=0,link=" + a;
        std::string right = "pty,raw,echo=0,link=" + b;
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            dup2(null, 1);
            execlp("socat", "socat", "-d", "-d", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
            // Reached only when execlp fails. _exit ends the forked copy without running the test
            // program's exit handlers or flushing its copied stdio buffers.
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        struct stat st;
        while (stat(a.c_str(), &st) != 0 || stat(b.c_str(), &st) != 0) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // The child has been reaped here, so pid must not stay positive or TearDown would
                // signal and wait for a process that is gone.
                pid = -1;
                GTEST_SKIP() << "socat is not available";
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "socat made no pty pair";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Also runs after a failed assertion or a skip, so it copes with a partly built fixture:
    // opened may be empty, and peer and pid may still be -1.
    void TearDown() override {
        for (SERIAL_PORT* port : opened) sim_serial_close_port(port);
        if (peer >= 0) close(peer);
        // The test for a positive pid matters because kill with -1 would signal every process the
        // user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Reaps the child so that no zombie stays behind for the rest of the test run.
            waitpid(pid, nullptr, 0);
        }
        unlink(a.c_str());
        unlink(b.c_str());
    }

    // Opens a port and records it for TearDown, so a test that stops at an assertion still gives
    // the port back. A refused open returns null and records nothing.
    SERIAL_PORT* open_port(const std::string& text, t_stat* status) {
        SERIAL_PORT* port = sim_serial_open_port(text.c_str(), nullptr, status);
        if (port != nullptr) opened.push_back(port);
        return port;
    }
    void close_port(SERIAL_PORT* port) {
        // The port leaves the list before it is closed, otherwise TearDown would close it a second
        // time.
        std::erase(opened, port);
        sim_serial_close_port(port);
    }

    // The words stty prints for the port's settings.
    std::vector<std::string> stty_words(const std::string& path) {
        // Error output is merged in, so when stty fails its message ends up among the words and
        // shows as a missing flag or speed.
        std::string command = "stty -F " + path + " -a 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string text;
        char chunk[512];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
        pclose(pipe);
        for (char& c : text)
            if (c == ';' || c == '\n') c = ' ';
        // With separators turned to blanks, "speed 19200 baud; rows 0;" splits into speed, 19200,
        // baud, rows, 0. The speed is therefore the word after "speed", and a flag is one whole
        // word.
        std::istringstream words(text);
        std::vector<std::string> result;
        for (std::string w; words >> w;) result.push_back(w);
        return result;
    }

    int open_peer() {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK makes a
        // read with nothing waiting return at once, which the timed loop in BytesBothWaysUnchanged
        // depends on.
        peer = open(b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return peer;
    }

    // Reads from the port until want bytes came or two seconds passed.
    std::string read_port(SERIAL_PORT* port, size_t want, std::string* marks = nullptr) {
        std::string data;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (data.size() < want && std::chrono::steady_clock::now() < deadline) {
            // The two buffers run in parallel: brk[i] is the mark for buf[i], so one count serves
            // both appends.
            char buf[64], brk[64];
            int32_t n = sim_serial_read(port, buf, sizeof buf, brk);
            if (n < 0) break;
            data.append(buf, n);
            if (marks) marks->append(brk, n);
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return data;
    }

    std::string a, b;
    pid_t pid = -1;
    int peer = -1;
    // Ports that TearDown still has to close; open_port adds to it and close_port takes away.
    std::vector<SERIAL_PORT*> opened;
};

// Compares whole words. A substring search would find "parodd" inside "-parodd" and so take a
// cleared flag for a set one.
bool has_word(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The configurations of the table below: what stty reads back from the
// port, and what the host was asked for (a pty keeps speed, odd/stick parity
// and stop bits, but its driver always reports cs8 without parity, so the
// character size and parity enable are judged by strace of the request).
const struct ConfigCase {
    // The text after the semicolon. An empty one opens the port by name alone and shows the
    // defaults, 9600 with eight bits, no parity and one stop bit.
    const char* config;
    const char* speed;
    // Only flags that a row names are checked, here and in the two lists below. Mark parity is
    // PARENB, PARODD and CMSPAR together, and space parity is the same without PARODD. One and a
    // half stop bits are asked for as CSTOPB, just like two.
    std::vector<const char*> stty;
    std::vector<const char*> requested;  // in TCSETS's c_cflag, as strace prints it
    std::vector<const char*> absent;
} config_cases[] = {
    {"19200-7E1", "19200", {"-parodd", "-cmspar", "-cstopb", "-hupcl"}, {"B19200", "CS7", "PARENB"}, {"PARODD", "CSTOPB", "HUPCL", "CMSPAR"}},
    {"", "9600", {"-parodd", "-cstopb", "-hupcl"}, {"B9600", "CS8"}, {"PARENB", "CSTOPB", "HUPCL"}},
    {"2400-5o2", "2400", {"parodd", "-cmspar", "cstopb"}, {"B2400", "CS5", "PARENB", "PARODD", "CSTOPB"}, {"CMSPAR"}},
    {"4800-6M1", "4800", {"parodd", "cmspar", "-cstopb"}, {"B4800", "CS6", "PARENB", "PARODD", "CMSPAR"}, {"CSTOPB"}},
    {"38400-8S2", "38400", {"-parodd", "cmspar", "cstopb"}, {"B38400", "CS8", "PARENB", "CMSPAR", "CSTOPB"}, {"PARODD"}},
    {"9600-81", "9600", {"-parodd", "-cstopb"}, {"B9600", "CS8"}, {"PARENB", "CSTOPB"}},
    {"115200-8N1.5", "115200", {"cstopb"}, {"B115200", "CS8", "CSTOPB"}, {"PARENB"}},
    {"300/7N2", "300", {"cstopb"}, {"B300", "CS7", "CSTOPB"}, {"PARENB"}},
};

// Opens, inspects and closes the same port for each row, so every row also shows that the port can
// be opened again after the one before.
TEST_F(SocatPair, ConfigurationsAsSttySeesThem) {
    for (const auto& c : config_cases) {
        SCOPED_TRACE(c.config);
        t_stat status;
        std::string text = a + (*c.config ? std::string(";") + c.config : "");
        SERIAL_PORT* port = open_port(text, &status);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(status, SCPE_OK);
        std::vector<std::string> words = stty_words(a);
        auto speed = std::find(words.begin(), words.end(), "speed");
        // Both assertions guard the dereference below: the word must be there and must have a
        // successor.
        ASSERT_NE(speed, words.end());
        ASSERT_NE(speed + 1, words.end());
        EXPECT_EQ(*(speed + 1), c.speed);
        for (const char* flag : c.stty) EXPECT_TRUE(has_word(words, flag)) << flag;
        // Raw: no echo, no line editing, no signals, no translations.
        for (const char* flag : {"-echo", "-icanon", "-isig", "-icrnl", "-opost", "-ixon", "-crtscts", "clocal"})
            EXPECT_TRUE(has_word(words, flag)) << flag;
        close_port(port);
    }
}

// Run as a child under strace: opens the port named in the environment with
// each configuration of the table, and leaves.
TEST_F(SocatPair, TheHostIsAskedForTheFrame) {
    // The same test body plays two parts, and this variable tells them apart. In the traced child
    // SetUp has made another pair under the child's own process id, but the loop opens the
    // parent's port, whose path the variable holds.
    if (const char* path = std::getenv("ZAR_SERIAL_STRACE_PORT")) {
        // The loop variable has to be a reference, since the marker's number is its address minus
        // the start of the table.
        for (const auto& c : config_cases) {
            t_stat status;
            std::string text = std::string(path) + (*c.config ? std::string(";") + c.config : "");
            SERIAL_PORT* port = sim_serial_open_port(text.c_str(), nullptr, &status);
            ASSERT_NE(port, nullptr);
            // A marker between the cases in the trace.
            access(("/zar-serial-case/" + std::to_string(&c - config_cases)).c_str(), F_OK);
            sim_serial_close_port(port);
        }
        // The child must leave here, or it would go on to start strace on itself again.
        return;
    }
    if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not available";
    std::string log = a + "_strace";
    // The /proc path carries this process's number because "self" would mean the process that
    // looks it up, not the test program. Without -f strace follows only the test process, so
    // socat's calls stay out of the log. Leak detection is switched off because LeakSanitizer does
    // not work under ptrace.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 ZAR_SERIAL_STRACE_PORT=" + a + " strace -qq -o " + log +
                          " -e trace=ioctl,access -e signal=none -v /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=SocatPair.TheHostIsAskedForTheFrame >/dev/null 2>&1";
    // strace passes on the exit status of the program it ran, so a failed assertion in the child
    // arrives here as a nonzero result.
    ASSERT_EQ(system(command.c_str()), 0);
    FILE* f = std::fopen(log.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The last c_cflag set before each case's marker.
    std::vector<std::string> frames;
    // Overwritten by every TCSETS line, so when a port is set up in several steps the final
    // request is the one that counts.
    std::string last;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        std::string text(line);
        // From "c_cflag=B19200|CS7|PARENB, c_lflag=..." the code skips the eight characters of the
        // label and stops at the comma, which leaves "B19200|CS7|PARENB".
        size_t at = text.find("c_cflag=");
        if (text.find("TCSETS") != std::string::npos && at != std::string::npos)
            last = text.substr(at + 8, text.find(',', at) - at - 8);
        if (text.find("/zar-serial-case/") != std::string::npos) frames.push_back(last);
    }
    std::fclose(f);
    unlink(log.c_str());
    // One frame was stored per marker, in table order. The counts must agree before frames[i] may
    // be compared with config_cases[i].
    ASSERT_EQ(frames.size(), std::size(config_cases));
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(std::string(config_cases[i].config) + ": " + frames[i]);
        std::vector<std::string> flags;
        std::istringstream split(frames[i]);
        for (std::string flag; std::getline(split, flag, '|');) flags.push_back(flag);
        for (const char* flag : config_cases[i].requested) EXPECT_TRUE(has_word(flags, flag)) << flag;
        for (const char* flag : config_cases[i].absent) EXPECT_FALSE(has_word(flags, flag)) << flag;
    }
}

TEST_F(SocatPair, BadConfigurationsAreRefusedAndLeaveThePortClosed) {
    // In order: too many data bits, an unknown parity letter, too few data bits, two bad stop
    // counts, no speed, no stop bits, a speed alone, speed zero, a trailing character, and a speed
    // too large for 32 bits.
    for (const char* config : {"9600-9N1", "9600-8X1", "9600-4N1", "9600-8N3", "9600-8N2.5", "-8N1", "9600-8N",
                               "9600", "0-8N1", "9600-8N1x", "99999999999-8N1"}) {
        SCOPED_TRACE(config);
        t_stat status;
        EXPECT_EQ(open_port(a + ";" + config, &status), nullptr);
        EXPECT_EQ(status, SCPE_ARG);
    }
    t_stat status;
    // Opening the same port now proves that the refusals kept nothing: a port still held would be
    // refused as already open.
    SERIAL_PORT* port = open_port(a, &status);
    ASSERT_NE(port, nullptr);
    // An open port survives refused settings. Both the text form and the separate values are
    // turned down, after which a valid configuration still takes effect.
    EXPECT_EQ(sim_serial_set_config(port, "9600-8X1"), SCPE_ARG);
    EXPECT_EQ(sim_serial_config_port(port, 9600, 9, 'N', 1), SCPE_ARG);
    EXPECT_EQ(sim_serial_config_port(port, 9600, 8, 'N', 3), SCPE_ARG);
    EXPECT_EQ(sim_serial_set_config(port, "1200-7E1"), SCPE_OK);
    EXPECT_TRUE(has_word(stty_words(a), "1200"));
}

TEST_F(SocatPair, SpeedsWithoutAStandardCodeGoThroughTermios2) {
    t_stat status;
    SERIAL_PORT* port = open_port(a + ";12345-8N1", &status);
    ASSERT_NE(port, nullptr);
    // The layout has to match the kernel's termios2 exactly: four 4-byte flags, 1 line byte, 19
    // control characters and two 4-byte speeds, 44 bytes in all. _IOR builds the size into the
    // request number, so a changed member would make it a different request.
    struct {
        tcflag_t iflag, oflag, cflag, lflag;
        cc_t line, cc[19];
        speed_t ispeed, ospeed;
    } tio2;
    int fd = open(a.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, _IOR('T', 0x2A, tio2), &tio2), 0);
    close(fd);
    // The speeds come back as plain numbers here, not as B constants, so 12345 can be compared
    // directly.
    EXPECT_EQ(tio2.ospeed, 12345u);
    EXPECT_EQ(tio2.ispeed, 12345u);
}

TEST_F(SocatPair, RefusedPorts) {
    t_stat status;
    SERIAL_PORT* port = open_port(a + ";19200-7E1", &status);
    ASSERT_NE(port, nullptr);

    // Exclusive on the host as well as in this program's list.
    int fd = open(a.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    // The exclusive flag belongs to the terminal and not to one descriptor, so a second descriptor
    // can query it. Linux lets such a second open through only with CAP_SYS_ADMIN and otherwise
    // answers EBUSY.
    ASSERT_GE(fd, 0);
    int exclusive = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    close(fd);
    EXPECT_EQ(exclusive, 1);

    char target[256];
    // The name in a is a symbolic link made by socat, and its target is the pty's real device
    // path. readlink adds no terminator, hence the byte kept free and the assignment below.
    ssize_t len = readlink(a.c_str(), target, sizeof target - 1);
    ASSERT_GT(len, 0);
    target[len] = '\0';

    std::string plain = a + "_plain";
    FILE* f = std::fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    // All of these are failures to open and give SCPE_OPENERR, unlike a bad configuration text,
    // which gives SCPE_ARG. The first two entries need the port opened above to stay open during
    // the loop.
    const std::string refused[] = {
        a,                   // open already
        std::string(target), // the same port by its other name
        plain,               // a plain file
        "/dev/null",         // a character device that is no terminal
        "ser99",
        a + "_missing",
        "localhost:23",
        "",
        std::string(300, 'x'),
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(open_port(text, &status), nullptr);
        EXPECT_EQ(status, SCPE_OPENERR);
    }
    unlink(plain.c_str());
    // The file was never turned into anything else.
    struct stat st;
    EXPECT_NE(stat(plain.c_str(), &st), 0);

    // Closed, the port opens again.
    close_port(port);
    EXPECT_NE(open_port(a, &status), nullptr);
}

TEST_F(SocatPair, GenericNamesFollowTheSortedList) {
    t_stat status;
    SERIAL_PORT* port = open_port(a + ";19200-7E1", &status);
    ASSERT_NE(port, nullptr);
    // The position depends on which other ports the host has, so it is looked up by walking the
    // list until the index runs out.
    int32_t index = -1;
    std::string name;
    for (int32_t i = 0; sim_serial_port_by_index(i, &name); ++i)
        if (name == a) index = i;
    ASSERT_GE(index, 0);
    // A port the host list lacks is described by its configuration.
    EXPECT_EQ(sim_serial_port_description(a), "19200-7E1");
    EXPECT_TRUE(sim_serial_port_by_description("19200-7E1", &name));
    EXPECT_EQ(name, a);
    std::string upper = a;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The lookup ignores case but hands back the name as it is really spelled, which matters
    // because host paths are case sensitive.
    EXPECT_TRUE(sim_serial_port_by_name(upper, &name));
    EXPECT_EQ(name, a);
    // serN, SERN and the upper-cased name all reach the open port.
    for (const std::string& text : {"ser" + std::to_string(index), "SER" + std::to_string(index), upper}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(open_port(text, &status), nullptr);
        EXPECT_EQ(status, SCPE_OPENERR);
    }
}

TEST_F(SocatPair, BytesBothWaysUnchanged) {
    t_stat status;
    SERIAL_PORT* port = open_port(a, &status);
    ASSERT_NE(port, nullptr);
    ASSERT_GE(open_peer(), 0);

    // The length is given because the text holds zero bytes. 0xFF and 0x00 are the bytes from
    // which BREAK escapes are built, so the mix shows that ordinary data is not mistaken for an
    // escape. The literal is split before B, which would otherwise be read as another hex digit.
    std::string sent("A\xff\x00\xff\xff" "B\x00\x00\xff", 9);
    ASSERT_EQ(write(peer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::string marks;
    EXPECT_EQ(read_port(port, sent.size(), &marks), sent);
    EXPECT_EQ(marks, std::string(sent.size(), '\0'));  // data, not BREAKs

    // Eight bytes: five letters, 0xFF, carriage return and line feed. They show that output
    // neither expands line ends nor doubles 0xFF.
    std::string out("hello\xff\r\n", 8);
    EXPECT_EQ(sim_serial_write(port, out.data(), static_cast<int32_t>(out.size())), 8);
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < out.size() && std::chrono::steady_clock::now() < deadline) {
        char buf[64];
        ssize_t n = read(peer, buf, sizeof buf);
        if (n > 0) got.append(buf, n);
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, out);

    char buf[8], brk[8];
    EXPECT_EQ(sim_serial_read(port, buf, sizeof buf, brk), 0);  // nothing waiting: no wait
}

TEST_F(SocatPair, APtyHasNoModemLinesAndPresentsThemUp) {
    t_stat status;
    SERIAL_PORT* port = open_port(a, &status);
    ASSERT_NE(port, nullptr);
    int32_t incoming = -1;
    // The incoming lines are reported as up although a pty has none, so a caller that waits for
    // carrier can go on.
    EXPECT_EQ(sim_serial_modem_bits(port, MODEM_DTR | MODEM_RTS, 0, &incoming), SCPE_OK);
    EXPECT_EQ(incoming, MODEM_DCD | MODEM_DSR | MODEM_CTS);
    EXPECT_EQ(sim_serial_modem_bits(port, 0, MODEM_DTR | MODEM_RTS, nullptr), SCPE_OK);
    // The same line in both masks contradicts itself and is refused. An incoming line is refused
    // in the third argument but ignored in the second, as the two calls below show. The last
    // argument may be null.
    EXPECT_EQ(sim_serial_modem_bits(port, MODEM_DTR, MODEM_DTR, nullptr), SCPE_ARG);
    EXPECT_EQ(sim_serial_modem_bits(port, 0, MODEM_DCD, nullptr), SCPE_ARG);
    EXPECT_EQ(sim_serial_modem_bits(port, MODEM_DCD, 0, nullptr), SCPE_OK);  // read-only bits ignored
}

// Collects the report through a temporary file, which vanishes when closed. The check inside is an
// EXPECT because the ASSERT macros need a function that returns void.
std::string show_serial() {
    FILE* f = std::tmpfile();
    EXPECT_EQ(sim_show_serial(f, nullptr, nullptr, 0, ""), SCPE_OK);
    std::rewind(f);
    std::string text;
    char chunk[512];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    std::fclose(f);
    return text;
}

TEST_F(SocatPair, ShowSerialListsHostAndOpenPorts) {
    std::string before = show_serial();
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(before.rfind("Serial devices:\n", 0), 0u);
    EXPECT_EQ(before.find("Open Serial Devices:"), std::string::npos);

    t_stat status;
    SERIAL_PORT* port = open_port(a + ";19200-7E1", &status);
    ASSERT_NE(port, nullptr);
    std::string text = show_serial();
    int32_t index = -1;
    std::string name;
    for (int32_t i = 0; sim_serial_port_by_index(i, &name); ++i)
        if (name == a) index = i;
    ASSERT_GE(index, 0);
    EXPECT_NE(text.find(" ser" + std::to_string(index) + "\t" + a), std::string::npos) << text;
    EXPECT_NE(text.find(a + " (19200-7E1)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Open Serial Devices:\n \t" + a + " {19200-7E1)\tConfig: 19200-7E1\n"), std::string::npos)
        << text;
    FILE* f = std::tmpfile();
    EXPECT_EQ(sim_show_serial(f, nullptr, nullptr, 0, "extra"), SCPE_2MARG);
    std::fclose(f);

    close_port(port);
    // After the close the report must equal the first one exactly, so no trace of the port may
    // stay in either list.
    EXPECT_EQ(show_serial(), before);
}

// Feeds raw bytes straight to the decoder, so no terminal is needed. FF FF stands for one FF, FF
// 00 00 for a BREAK, and FF 00 x for a byte x received with an error. For example 41 FF 00 00 42
// gives 41 00 42 with marks 0 1 0.
TEST(SerialMarks, BreaksAreMarkedAndEscapesUndone) {
    const struct {
        std::string in;
        std::string out;
        std::string marks;
    } cases[] = {
        {"A", "A", std::string(1, 0)},
        {std::string("\x41\xff\x00\x00\x42", 5), std::string("\x41\x00\x42", 3), std::string("\0\1\0", 3)},
        {std::string("\xff\xff", 2), "\xff", std::string(1, 0)},
        {std::string("\xff\x00\x5a", 3), "Z", std::string(1, 0)},  // received with an error
        {std::string("\x00\xff\x00\x00", 4), std::string(2, 0), std::string("\0\1", 2)},
        {std::string("\xff\x00\x00\xff\x00\x00", 6), std::string(2, 0), std::string("\1\1", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        // A new port for each row, because the decoder keeps a half-read escape in it from one
        // call to the next.
        SERIAL_PORT port;
        char out[16], brk[16] = {};
        int32_t n = sim_serial_unmark(&port, reinterpret_cast<const uint8_t*>(c.in.data()),
                                      static_cast<int32_t>(c.in.size()), out, brk);
        EXPECT_EQ(std::string(out, n), c.out);
        EXPECT_EQ(std::string(brk, n), c.marks);
    }
    // An escape split over two reads.
    SERIAL_PORT port;
    char out[4], brk[4] = {};
    // The first call delivers 41 and holds back the FF. The second completes FF 00 00 and writes
    // one zero byte with mark 1 at the start of the buffers, over the first call's result.
    const uint8_t first[] = {0x41, 0xFF}, second[] = {0x00, 0x00};
    EXPECT_EQ(sim_serial_unmark(&port, first, 2, out, brk), 1);
    EXPECT_EQ(sim_serial_unmark(&port, second, 2, out, brk), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(brk[0], 1);
}

}  // namespace
