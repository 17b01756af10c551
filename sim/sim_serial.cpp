// Host serial ports on termios. See sim_serial.h for what a port is here.
#include "sim_serial.h"

#include "scp.h"
#include "sim_absent.h"
#include "sim_tmxr.h"
#include "sim_print.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <string_view>
#include <vector>

// The kernel's termios with arbitrary speeds (TCGETS2/TCSETS2 name it);
// glibc's termios.h does not declare it and the kernel header clashes with
// glibc's, so its layout is repeated here.
struct termios2 {
    // The TCGETS2 and TCSETS2 ioctls copy this structure byte for byte, so the order and size of
    // the fields must stay exactly as the kernel has them.
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    // Nineteen control characters is the kernel's count; glibc's own struct termios has a longer
    // array, so the two structures can't stand in for each other.
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};

#ifndef BOTHER
#define BOTHER 0010000
#endif
#ifndef CIBAUD
// The input speed field is the output speed field moved up 16 bits, which is why the input side is
// set with BOTHER << 16 further down.
#define CIBAUD 002003600000
#endif
#ifndef CMSPAR
// Turns the parity bit into a constant: together with PARODD it is a mark, without PARODD a space.
#define CMSPAR 010000000000
#endif

namespace {

// Longest device name that sim_serial_open_port accepts, in characters.
constexpr size_t SERIAL_MAX_NAME = 255;
constexpr size_t SERIAL_MAX_CONFIG = 63;
// Ceiling on the rows of the host port list, open ports included.
constexpr size_t SERIAL_MAX_HOST_PORTS = 64;

// One entry for each port opened through sim_serial_open_port, with its line, resolved name and
// last accepted configuration. It refuses a second open of a device and feeds SHOW SERIAL.
// Removing an entry doesn't close the port.
std::vector<SERIAL_PORT_ENTRY> serial_open_ports;

struct HostPort {
    std::string name;
    std::string description;
};

// Takes the error number as an argument because errno may be overwritten by later calls; callers
// that also test it save it first.
void serial_host_error(const char* operation, int error) {
    sim_print_all("Serial: %s fails with error %d\n", operation, error);
}

// A file that is missing or can't be read gives an empty string, the same as an empty first line,
// and both callers treat that as "nothing known".
std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (in) std::getline(in, text);
    return text;
}

// A UART the 8250 driver registered without finding hardware reports type 0.
bool sysfs_port_present(const std::string& dir) {
    std::string type = read_first_line(dir + "/type");
    // Ports of other drivers may have no type file at all, so an empty answer counts as present
    // and only an explicit 0 hides the port.
    return type.empty() || type != "0";
}

// A USB adapter names itself in a "product" file of its device or a parent.
std::string sysfs_port_description(const std::string& dir) {
    std::string device = dir + "/device";
    // Looks in the device directory and then in three parents. "device" is a symbolic link, so
    // each "/.." climbs from the link's target and not from the tty directory.
    for (int up = 0; up < 4; ++up) {
        std::string product = read_first_line(device + "/product");
        if (!product.empty()) return product;
        device += "/..";
    }
    return "";
}

// Host ports from sysfs, then the open ports it does not show (with their
// configuration as description), sorted by name: row N is serN.
std::vector<HostPort> serial_host_ports() {
    // Built anew on every call, so a row number holds only until a port appears, disappears or is
    // opened outside the sysfs list.
    std::vector<HostPort> ports;
    if (DIR* dir = opendir("/sys/class/tty")) {
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            names.emplace_back(entry->d_name);
        }
        closedir(dir);
        // readdir returns names in no useful order; sorting before the loop makes the ceiling keep
        // the first names alphabetically rather than a random selection.
        std::sort(names.begin(), names.end());
        for (const std::string& tty : names) {
            if (ports.size() >= SERIAL_MAX_HOST_PORTS) break;
            std::string path = "/sys/class/tty/" + tty;
            struct stat st;
            // Virtual consoles and other ttys without a hardware driver have no such link and are
            // left out.
            if (stat((path + "/device/driver").c_str(), &st) != 0) continue;
            if (!sysfs_port_present(path)) continue;
            ports.push_back({"/dev/" + tty, sysfs_port_description(path)});
        }
    }
    for (const SERIAL_PORT_ENTRY& open : serial_open_ports) {
        if (ports.size() >= SERIAL_MAX_HOST_PORTS) break;
        // An open port that sysfs already gave must not get a second row, which would shift the
        // serN numbers after it.
        bool listed = std::any_of(ports.begin(), ports.end(),
                                  [&](const HostPort& p) { return p.name == open.name; });
        if (!listed) ports.push_back({open.name, open.config});
    }
    // The order is plain text order, so /dev/ttyS10 comes before /dev/ttyS2, and serN follows that
    // and not the number in the device name.
    std::sort(ports.begin(), ports.end(), [](const HostPort& a, const HostPort& b) { return a.name < b.name; });
    return ports;
}

// The casts to unsigned char are needed because toupper is undefined for negative values, which a
// plain char above 127 can be.
bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "ser" and one or two digits.
bool generic_port_index(const std::string& name, int32_t* index) {
    // With the length limited to 4 or 5 the index runs from 0 to 99: "ser7" gives 7 and "ser12"
    // gives 12, while "ser123" is treated as an ordinary name. The index is written only on
    // success.
    if (name.size() < 4 || name.size() > 5 || !same_ignoring_case(name.substr(0, 3), "ser")) return false;
    int32_t value = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
        value = value * 10 + (name[i] - '0');
    }
    *index = value;
    return true;
}

// The pointer leads into the vector, so it must not be kept across an open or close, which may
// move or remove entries. A port that isn't in the list gives nullptr.
SERIAL_PORT_ENTRY* find_open_entry(const SERIAL_PORT* port) {
    for (SERIAL_PORT_ENTRY& entry : serial_open_ports)
        if (entry.port == port) return &entry;
    return nullptr;
}

// Returns B0 for a speed without a constant of its own, and sim_serial_config_port takes that as
// the sign to use termios2. Speed 0 can't be confused with it because that function refuses 0
// beforehand.
speed_t standard_speed_code(uint32_t speed) {
    static const struct {
        uint32_t bps;
        speed_t code;
    } table[] = {
        {50, B50},       {75, B75},       {110, B110},       {134, B134},       {150, B150},
        {200, B200},     {300, B300},     {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& row : table)
        if (row.bps == speed) return row.code;
    return B0;
}

// Opens the named host device as a raw exclusive terminal; nullptr (after a
// message for unexpected host errors) when it cannot be had.
SERIAL_PORT* serial_host_open(const std::string& name, const struct stat& st) {
    // O_NONBLOCK keeps the open from waiting for carrier, O_NOCTTY keeps the port from becoming
    // the simulator's controlling terminal, and O_CLOEXEC keeps it out of programs the simulator
    // starts.
    int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        // A device that is absent, forbidden or in use is an ordinary outcome that the caller
        // reports as an open failure; only other errors get a message here.
        if (error != ENOENT && error != EACCES && error != EPERM && error != EBUSY && error != ENXIO &&
            error != ENODEV)
            serial_host_error("open", error);
        return nullptr;
    }
    // The caller has checked only for a character device, and things like /dev/null pass that
    // test, so this one finds the real terminals.
    if (!isatty(fd)) {
        close(fd);
        return nullptr;
    }
    // Makes later opens of the device by ordinary processes fail with EBUSY. Each exit after this
    // point has to undo it with TIOCNXCL before closing.
    if (ioctl(fd, TIOCEXCL) != 0) {
        serial_host_error("TIOCEXCL", errno);
        close(fd);
        return nullptr;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        serial_host_error("tcgetattr", errno);
        ioctl(fd, TIOCNXCL);
        close(fd);
        return nullptr;
    }
    // Raw bytes both ways, reads that return at once, no flow control, the
    // modem lines left as they are on close; a BREAK and a data byte \377
    // arrive escaped (PARMRK) so that reads can mark where the BREAK was.
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | INPCK | ISTRIP | IXON | IXOFF | IXANY);
    // Has to come after cfmakeraw, which clears PARMRK. IGNBRK and BRKINT must be off as well, or
    // a BREAK would be dropped or turned into a signal instead of arriving as \377 \0 \0.
    tio.c_iflag |= PARMRK;
    tio.c_cflag &= ~(HUPCL | CRTSCTS);
    // CREAD turns the receiver on; CLOCAL makes the driver ignore carrier, so a cable without DCD
    // still works.
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        serial_host_error("tcsetattr", errno);
        ioctl(fd, TIOCNXCL);
        close(fd);
        return nullptr;
    }
    int lines = 0;
    auto* port = new SERIAL_PORT;
    port->fd = fd;
    // The device number identifies the hardware whatever path was used, which lets
    // sim_serial_open_port notice a second open through a symbolic link.
    port->device = st.st_rdev;
    // The query is only a probe: a terminal without modem lines fails it, and
    // sim_serial_modem_bits then reports fixed signals instead of errors.
    port->has_modem_status = ioctl(fd, TIOCMGET, &lines) == 0;
    return port;
}

// Frees the port as well, so the pointer is dead afterwards. The entry in serial_open_ports has to
// be gone by then, as sim_serial_close_port arranges.
void serial_host_close(SERIAL_PORT* port) {
    if (port->fd >= 0) {
        ioctl(port->fd, TIOCNXCL);
        close(port->fd);
    }
    delete port;
}

}  // namespace

// ---------------------------------------------------------------------------
// Host port list lookups.

bool sim_serial_port_by_index(int32_t index, std::string* name) {
    std::vector<HostPort> ports = serial_host_ports();
    if (index < 0 || static_cast<size_t>(index) >= ports.size()) return false;
    *name = ports[index].name;
    return true;
}

// Matches the whole text with its case. When two adapters share a description, the first by device
// name is taken.
bool sim_serial_port_by_description(const std::string& description, std::string* name) {
    if (description.empty()) return false;
    for (const HostPort& port : serial_host_ports())
        if (port.description == description) {
            *name = port.name;
            return true;
        }
    return false;
}

// Gives back the name as the host spells it, since device paths are case sensitive and the typed
// text may not open.
bool sim_serial_port_by_name(const std::string& typed, std::string* name) {
    for (const HostPort& port : serial_host_ports())
        if (same_ignoring_case(port.name, typed)) {
            *name = port.name;
            return true;
        }
    return false;
}

std::string sim_serial_port_description(const std::string& name) {
    for (const HostPort& port : serial_host_ports())
        if (port.name == name) return port.description;
    return "";
}

// ---------------------------------------------------------------------------
// Opening and closing.

SERIAL_PORT* sim_serial_open_port(const char* text, TMLN* lp, t_stat* status) {
    *status = SCPE_OK;
    std::string_view rest(text ? text : "");
    // The name ends at the first blank or semicolon. "ser0;9600-8N1" splits at 4 into "ser0" and
    // ";9600-8N1"; one semicolon, with blanks on either side, is then skipped to leave "9600-8N1".
    size_t end = rest.find_first_of(" ;");
    std::string name(rest.substr(0, end));
    std::string config;
    if (end != std::string_view::npos) {
        rest.remove_prefix(end);
        size_t start = rest.find_first_not_of(' ');
        if (start != std::string_view::npos && rest[start] == ';') ++start;
        // When only blanks are left, start is npos, and min turns that into "remove everything",
        // so the default configuration applies.
        rest.remove_prefix(std::min(start, rest.size()));
        start = rest.find_first_not_of(' ');
        if (start != std::string_view::npos) config = std::string(rest.substr(start));
    }
    if (config.empty()) config = SERIAL_DEFAULT_CONFIG;
    *status = SCPE_OPENERR;
    if (name.empty() || name.size() > SERIAL_MAX_NAME) return nullptr;

    int32_t index;
    std::string resolved;
    // A serN name must match a row, and no other reading is tried if it doesn't. Other names are
    // tried as a description, then as a device name, and if neither matches they stay as typed for
    // stat to judge.
    if (generic_port_index(name, &index)) {
        if (!sim_serial_port_by_index(index, &resolved)) return nullptr;
        name = resolved;
    } else if (sim_serial_port_by_description(name, &resolved) || sim_serial_port_by_name(name, &resolved)) {
        name = resolved;
    }

    // Only terminals are ports; a network destination or a file never gets
    // opened here.
    struct stat st;
    // stat follows symbolic links, so st_rdev is the number of the device itself, and the
    // comparison below catches an alias of a port that is already open.
    if (stat(name.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return nullptr;
    for (const SERIAL_PORT_ENTRY& entry : serial_open_ports)
        if (entry.name == name || entry.port->device == st.st_rdev) return nullptr;

    SERIAL_PORT* port = serial_host_open(name, st);
    if (port == nullptr) return nullptr;
    // The entry must exist before sim_serial_set_config runs, because that function stores the
    // accepted configuration in it.
    serial_open_ports.push_back({port, lp, name, ""});
    t_stat r = sim_serial_set_config(port, config.c_str());
    if (r == SCPE_OK && lp != nullptr) r = tmxr_set_config_line(lp, config.c_str());
    if (r != SCPE_OK) {
        // Closing also removes the entry just added, so a refused configuration leaves neither a
        // list row nor an open descriptor.
        sim_serial_close_port(port);
        *status = r;
        return nullptr;
    }
    *status = SCPE_OK;
    return port;
}

// Drops only the list entry; the descriptor stays open and the port stays allocated. A port that
// isn't listed is ignored.
void sim_serial_forget_port(SERIAL_PORT* port) {
    auto it = std::find_if(serial_open_ports.begin(), serial_open_ports.end(),
                           [port](const SERIAL_PORT_ENTRY& entry) { return entry.port == port; });
    if (it != serial_open_ports.end()) serial_open_ports.erase(it);
}

void sim_serial_close_port(SERIAL_PORT* port) {
    if (port == nullptr) return;
    sim_serial_forget_port(port);
    serial_host_close(port);
}

// ---------------------------------------------------------------------------
// Configuration.

namespace {

// Takes the leading digits off the text. On failure neither the text nor the value is changed.
bool read_decimal(std::string_view& text, uint32_t* value) {
    size_t digits = 0;
    uint64_t result = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        result = result * 10 + (text[digits] - '0');
        // Checked after each digit, so the 64-bit sum can't wrap: 4294967295 is accepted and
        // 4294967296 refused.
        if (result > UINT32_MAX) return false;
        ++digits;
    }
    if (digits == 0) return false;
    *value = static_cast<uint32_t>(result);
    text.remove_prefix(digits);
    return true;
}

}  // namespace

// Reads speed, one separator, size, optional parity letter and stop count. "9600-8N1" gives 9600,
// 8, 'N' and 1. Null or empty text means the default, and the port isn't touched until the whole
// text has parsed.
t_stat sim_serial_set_config(SERIAL_PORT* port, const char* config) {
    std::string_view text(config ? config : "");
    if (text.empty()) text = SERIAL_DEFAULT_CONFIG;
    if (text.size() > SERIAL_MAX_CONFIG) return SCPE_ARG;
    // Copied now because the parsing below eats the view from the front.
    std::string stored(text);
    uint32_t speed, size, stop;
    if (!read_decimal(text, &speed) || text.empty()) return SCPE_ARG;
    text.remove_prefix(1);  // the separator, whatever it is
    // Sizes are one digit, so a digit after it is the stop count of a
    // configuration without a parity letter ("9600-81").
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return SCPE_ARG;
    size = text[0] - '0';
    text.remove_prefix(1);
    char parity = 'N';
    if (!text.empty() && !std::isdigit(static_cast<unsigned char>(text[0]))) {
        // The letter isn't checked here; sim_serial_config_port refuses one it doesn't know.
        parity = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        text.remove_prefix(1);
    }
    if (!read_decimal(text, &stop)) return SCPE_ARG;
    if (text.substr(0, 2) == ".5") {
        // Only 1.5 is a valid fraction, so "9600-5N1.5" becomes SERIAL_STOP_1_5 and "9600-5N2.5"
        // is refused.
        if (stop != 1) return SCPE_ARG;
        stop = SERIAL_STOP_1_5;
        text.remove_prefix(2);
    }
    // Trailing blanks are allowed, anything else is an error.
    if (text.find_first_not_of(' ') != std::string_view::npos) return SCPE_ARG;
    t_stat r = sim_serial_config_port(port, speed, size, parity, stop);
    if (r != SCPE_OK) return r;
    // Stored only after the host accepted the settings, so SHOW SERIAL keeps showing the previous
    // configuration after a refused change.
    if (SERIAL_PORT_ENTRY* entry = find_open_entry(port)) entry->config = stored;
    return SCPE_OK;
}

t_stat sim_serial_config_port(SERIAL_PORT* port, uint32_t speed, uint32_t size, char parity, uint32_t stop) {
    struct termios tio;
    // Starting from the current settings keeps the raw mode, PARMRK and CLOCAL set at open; only
    // framing and speed are replaced.
    if (tcgetattr(port->fd, &tio) != 0) {
        serial_host_error("tcgetattr", errno);
        return SCPE_IOERR;
    }
    // Speed 0 would hang the line up rather than set a speed.
    if (speed == 0) return SCPE_ARG;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Also guards the table index below: size 5 uses entry 0 and size 8 entry 3.
    if (size < 5 || size > 8) return SCPE_ARG;
    tcflag_t parity_bits;
    switch (parity) {
    case 'N': parity_bits = 0; break;
    case 'E': parity_bits = PARENB; break;
    case 'O': parity_bits = PARENB | PARODD; break;
    case 'M': parity_bits = PARENB | PARODD | CMSPAR; break;
    case 'S': parity_bits = PARENB | CMSPAR; break;
    default: return SCPE_ARG;
    }
    // termios has one or two stop bits; a UART sends one and a half for
    // five-bit characters when asked for two, and a receiver expecting one
    // and a half takes two.
    tcflag_t stop_bits;
    if (stop == 1) stop_bits = 0;
    else if (stop == 2 || stop == SERIAL_STOP_1_5) stop_bits = CSTOPB;
    else return SCPE_ARG;

    // The old framing bits must be cleared first, since or-ing alone would mix them, for example
    // leaving PARODD behind when going from odd to even parity.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= sizes[size - 5] | parity_bits | stop_bits;
    speed_t code = standard_speed_code(speed);
    if (code != B0) {
        cfsetispeed(&tio, code);
        cfsetospeed(&tio, code);
    }
    if (tcsetattr(port->fd, TCSANOW, &tio) != 0) {
        int error = errno;
        // The driver refusing the combination is the user's argument error and not a host failure,
        // so it gets no message.
        if (error == EINVAL) return SCPE_ARG;
        serial_host_error("tcsetattr", error);
        return SCPE_IOERR;
    }
    // For a speed such as 31250 the call above has set the framing at the old speed, and this step
    // then sets the number itself. Reading the settings back first carries that framing over.
    if (code == B0) {
        struct termios2 tio2;
        if (ioctl(port->fd, TCGETS2, &tio2) != 0) {
            serial_host_error("TCGETS2", errno);
            return SCPE_IOERR;
        }
        // The speed code bits have to be cleared before BOTHER goes in; with BOTHER the kernel
        // takes the speed from c_ispeed and c_ospeed.
        tio2.c_cflag &= ~(CBAUD | CIBAUD);
        tio2.c_cflag |= BOTHER | (BOTHER << 16);
        tio2.c_ispeed = speed;
        tio2.c_ospeed = speed;
        if (ioctl(port->fd, TCSETS2, &tio2) != 0) {
            int error = errno;
            if (error == EINVAL) return SCPE_ARG;
            serial_host_error("TCSETS2", error);
            return SCPE_IOERR;
        }
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Modem signals, reading and writing.

t_stat sim_serial_modem_bits(SERIAL_PORT* port, int32_t set, int32_t clear, int32_t* incoming) {
    // Only DTR and RTS can be driven from this end, and asking to raise and drop the same signal
    // at once is refused before anything changes.
    if ((clear & ~(MODEM_DTR | MODEM_RTS)) != 0 || (set & clear) != 0) return SCPE_ARG;
    // Without modem lines the requested changes are skipped and still count as successful.
    if (port->has_modem_status) {
        struct {
            bool wanted;
            unsigned long request;
            int line;
            const char* operation;
        } steps[] = {
            {(set & MODEM_DTR) != 0, TIOCMBIS, TIOCM_DTR, "TIOCMBIS"},
            {(clear & MODEM_DTR) != 0, TIOCMBIC, TIOCM_DTR, "TIOCMBIC"},
            {(set & MODEM_RTS) != 0, TIOCMBIS, TIOCM_RTS, "TIOCMBIS"},
            {(clear & MODEM_RTS) != 0, TIOCMBIC, TIOCM_RTS, "TIOCMBIC"},
        };
        for (const auto& step : steps) {
            if (!step.wanted) continue;
            // The ioctl takes a pointer to the mask, and the table entry is const, so it gets a
            // copy.
            int line = step.line;
            if (ioctl(port->fd, step.request, &line) != 0) {
                serial_host_error(step.operation, errno);
                return SCPE_IOERR;
            }
        }
    }
    if (incoming != nullptr) {
        // Carrier, data set ready and clear to send are reported as on, so a port without modem
        // lines looks connected; ring is never reported for it.
        if (!port->has_modem_status) {
            *incoming = MODEM_DCD | MODEM_DSR | MODEM_CTS;
            return SCPE_OK;
        }
        int lines = 0;
        if (ioctl(port->fd, TIOCMGET, &lines) != 0) {
            serial_host_error("TIOCMGET", errno);
            return SCPE_IOERR;
        }
        *incoming = ((lines & TIOCM_CD) ? MODEM_DCD : 0) | ((lines & TIOCM_RI) ? MODEM_RNG : 0) |
                    ((lines & TIOCM_CTS) ? MODEM_CTS : 0) | ((lines & TIOCM_DSR) ? MODEM_DSR : 0);
    }
    return SCPE_OK;
}

// Undoes the PARMRK escapes. \377 \0 \0 \101 becomes \0 \101 with brk[0] set, and \377 \377
// becomes one \377. The output is never longer than the input, so out and brk need n places. brk
// is only ever set to 1, so the caller must clear it first.
int32_t sim_serial_unmark(SERIAL_PORT* port, const uint8_t* in, int32_t n, char* out, char* brk) {
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint8_t byte = in[i];
        // The state lives in the port and not in a local variable because an escape may be split
        // between two reads: 1 means \377 was seen, 2 means \377 \0.
        switch (port->mark_state) {
        case 0:
            if (byte == 0xFF) {
                port->mark_state = 1;
                continue;
            }
            break;
        case 1:
            port->mark_state = 0;
            if (byte == 0x00) {
                port->mark_state = 2;
                continue;
            }
            break;  // \377 \377 is a data \377; anything else stands for itself
        default:
            // \377 \0 \0 is a BREAK; \377 \0 c a byte received with an error.
            port->mark_state = 0;
            // count is the place where the \0 below is stored, so the mark and its byte share an
            // index.
            if (byte == 0x00) brk[count] = 1;
            break;
        }
        out[count++] = static_cast<char>(byte);
    }
    return count;
}

// Returns the number of characters stored, 0 when nothing is waiting and -1 on a host error. It
// can also return 0 after reading bytes, if they were only the start of an escape.
int32_t sim_serial_read(SERIAL_PORT* port, char* buf, int32_t count, char* brk) {
    if (count <= 0) return 0;
    std::memset(brk, 0, count);
    std::vector<uint8_t> raw(count);
    ssize_t got = read(port->fd, raw.data(), count);
    if (got < 0) {
        // On a nonblocking descriptor these mean "nothing yet" or "interrupted", so the caller may
        // simply poll again.
        if (errno == EAGAIN || errno == EINTR) return 0;
        serial_host_error("read", errno);
        return -1;
    }
    return sim_serial_unmark(port, raw.data(), static_cast<int32_t>(got), buf, brk);
}

// May accept fewer bytes than offered when the output queue is nearly full; the caller has to send
// the rest again from the returned count. 0 means try later, -1 a host error.
int32_t sim_serial_write(SERIAL_PORT* port, const char* buf, int32_t count) {
    if (count <= 0) return 0;
    ssize_t done = write(port->fd, buf, count);
    if (done < 0) {
        if (errno == EAGAIN || errno == EINTR) return 0;
        serial_host_error("write", errno);
        return -1;
    }
    return static_cast<int32_t>(done);
}

// ---------------------------------------------------------------------------
// SHOW SERIAL.

t_stat sim_serial_list_ports(FILE* st) {
    std::vector<HostPort> ports = serial_host_ports();
    sim_print_stream(st, "Serial devices:\n");
    if (ports.empty()) {
        sim_print_stream(st, "  no serial devices are available.\n");
        sim_print_stream(st, "You may need to run with privilege or set device permissions\n");
        sim_print_stream(st, "to access local serial ports\n");
    } else {
        int width = 0;
        // The longest name sets the column width, so the descriptions line up.
        for (const HostPort& port : ports) width = std::max(width, static_cast<int>(port.name.size()));
        for (size_t i = 0; i < ports.size(); ++i) {
            bool described = !ports[i].description.empty();
            // The row number printed is the N that serN accepts, since both come from the same
            // sorted list.
            sim_print_stream(st, " ser%d\t%-*s%s%s%s\n", static_cast<int>(i), width, ports[i].name.c_str(),
                             described ? " (" : "", ports[i].description.c_str(), described ? ")" : "");
        }
    }
    if (!serial_open_ports.empty()) {
        sim_print_stream(st, "Open Serial Devices:\n");
        for (const SERIAL_PORT_ENTRY& entry : serial_open_ports) {
            std::string description = sim_serial_port_description(entry.name);
            bool described = !description.empty();
            std::string device, destination;
            int32_t line = 0;
            // The strings stay empty for a port without a line, and an empty device name selects
            // the shorter form below.
            if (entry.line != nullptr) tmxr_serial_line_info(entry.line, &device, &line, &destination);
            if (entry.line != nullptr && !device.empty()) {
                sim_print_stream(st, " %s\tLn%02d %s%s%s%s\tConfig: %s\n", device.c_str(), static_cast<int>(line),
                                 destination.c_str(), described ? " {" : "", description.c_str(),
                                 described ? ")" : "", entry.config.c_str());
            } else {
                // A port opened without a line (a self test) shows its name.
                sim_print_stream(st, " \t%s%s%s%s\tConfig: %s\n", entry.name.c_str(), described ? " {" : "",
                                 description.c_str(), described ? ")" : "", entry.config.c_str());
            }
        }
    }
    return SCPE_OK;
}

t_stat sim_show_serial(FILE* st, DEVICE*, UNIT*, int32_t, const char* cptr) {
    // SHOW SERIAL takes no argument, so any further text is an error.
    if (cptr != nullptr && *cptr != '\0') return SCPE_2MARG;
    return sim_serial_list_ports(st);
}
