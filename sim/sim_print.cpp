// Status texts and the print routines. Every user-visible message goes
// through here so that the console, the log and the debug stream see the
// same text, with CR LF line ends while the machine runs.
#include "scp.h"
#include "sim_absent.h"
#include "sim_tmxr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

FILE* sim_log_stream = nullptr;
FILE* sim_debug_stream = nullptr;
int32_t sim_run_flag = 0;
TMLN* sim_remote_output_line = nullptr;
SIM_CAPTURE_BUFFER* sim_capture_buffer = nullptr;
int32_t sim_show_message_flag = 1;
int32_t sim_verify_flag = 0;

const SIM_STATUS_ENTRY sim_status_table[SCPE_MAX_ERR - STATUS_BASE + 1] = {
    {"NXM", "Address space exceeded"},
    {"UNATT", "Unit not attached"},
    {"IOERR", "I/O error"},
    {"CSUM", "Checksum error"},
    {"FMT", "Format error"},
    {"NOATT", "Unit not attachable"},
    {"OPENERR", "File open error"},
    {"MEM", "Memory exhausted"},
    {"ARG", "Invalid argument"},
    {"STEP", "Step expired"},
    {"UNK", "Unknown command"},
    {"RO", "Read only argument"},
    {"INCOMP", "Command not completed"},
    {"STOP", "Simulation stopped"},
    {"EXIT", "Goodbye"},
    {"TTIERR", "Console input I/O error"},
    {"TTOERR", "Console output I/O error"},
    {"EOF", "End of file"},
    {"REL", "Relocation error"},
    {"NOPARAM", "No settable parameters"},
    {"ALATT", "Unit already attached"},
    {"TIMER", "Hardware timer error"},
    {"SIGERR", "Signal handler setup error"},
    {"TTYERR", "Console terminal setup error"},
    {"SUB", "Subscript out of range"},
    {"NOFNC", "Command not allowed"},
    {"UDIS", "Unit disabled"},
    {"NORO", "Read only operation not allowed"},
    {"INVSW", "Invalid switch"},
    {"MISVAL", "Missing value"},
    {"2FARG", "Too few arguments"},
    {"2MARG", "Too many arguments"},
    {"NXDEV", "Non-existent device"},
    {"NXUN", "Non-existent unit"},
    {"NXREG", "Non-existent register"},
    {"NXPAR", "Non-existent parameter"},
    {"NEST", "Nested DO command limit exceeded"},
    {"IERR", "Internal error"},
    {"MTRLNT", "Invalid magtape record length"},
    {"LOST", "Console Telnet connection lost"},
    {"TTMO", "Console Telnet connection timed out"},
    {"STALL", "Console Telnet output stall"},
    {"AFAIL", "Assertion failed"},
    {"INVREM", "Invalid remote console command"},
    {"EXPECT", "Expect matched"},
    {"AMBREG", "Ambiguous register name"},
    {"REMOTE", "remote console command"},
    {"INVEXPR", "invalid expression"},
};

const char* sim_status_text(t_stat status) {
    static char unknown[40];
    t_stat code = status_code(status);
    if (code == SCPE_OK) return "No Error";
    if (code >= STATUS_BASE && code <= SCPE_MAX_ERR) return sim_status_table[code - STATUS_BASE].message;
    std::snprintf(unknown, sizeof(unknown), "Error %d", code);
    return unknown;
}

t_stat sim_parse_status(const char* text, t_stat* status) {
    char word[2560];
    sim_scan_glyph(text, word, 0, true, false, 0);
    const char* name = word;
    if (std::strncmp(name, "SCPE_", 5) == 0) name += 5;
    t_stat code = -1;
    for (t_stat i = 0; i <= SCPE_MAX_ERR - STATUS_BASE; ++i) {
        if (std::strcmp(name, sim_status_table[i].name) == 0) {
            code = STATUS_BASE + i;
            break;
        }
    }
    if (code < 0 && std::strcmp(name, "OK") == 0) {
        *status = SCPE_OK;
        return SCPE_OK;
    }
    if (code < 0) {
        // A number with its base taken from the prefix; 0 and trailing junk
        // both count as "no status".
        char* end = nullptr;
        unsigned long long value = std::strtoull(word, &end, 0);
        if (end == word || *end != '\0') value = 0;
        code = value > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<t_stat>(value);
        *status = code;
        if (code == 0) return SCPE_ARG;
    }
    *status = code;
    return code > SCPE_MAX_ERR ? SCPE_ARG : SCPE_OK;
}

// 2048 bytes first, growing until the text fits.
bool sim_format_text(std::string& out, const char* fmt, va_list args) {
    try {
        out.resize(2048);
        for (;;) {
            va_list copy;
            va_copy(copy, args);
            int n = std::vsnprintf(out.data(), out.size(), fmt, copy);
            va_end(copy);
            if (n < 0) {
                out.clear();
                return true;
            }
            if (static_cast<size_t>(n) < out.size()) {
                out.resize(static_cast<size_t>(n));
                return true;
            }
            out.resize(std::max(out.size() * 2, static_cast<size_t>(n) + 2));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

namespace {

// LF that is not preceded by CR, and not the first character of the text,
// becomes CR LF.
std::string add_cr(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && i > 0 && text[i - 1] != '\r') out += '\r';
        out += text[i];
    }
    return out;
}

// Writes a formatted text to a stream, honouring the capture buffer, the
// debug writer and the remote console line.
int32_t write_text(FILE* st, const std::string& text) {
    if (sim_capture_buffer != nullptr && (!sim_capture_buffer->console_only || st == stdout)) {
        SIM_CAPTURE_BUFFER* cb = sim_capture_buffer;
        size_t take = text.size();
        if (cb->limit != 0 && cb->length + take > cb->limit) {
            take = cb->limit > cb->length ? cb->limit - cb->length : 0;
            cb->dropped += text.size() - take;
        }
        size_t need = cb->length + take + 1;
        if (need > cb->size) {
            size_t grow = need + 2 * std::max<size_t>(512, 2048);
            char* data = static_cast<char*>(std::realloc(cb->data, grow));
            if (data == nullptr) return -1;
            cb->data = data;
            cb->size = grow;
        }
        std::memcpy(cb->data + cb->length, text.data(), take);
        cb->length += take;
        cb->data[cb->length] = '\0';
        return 0;
    }
    if (st != nullptr && st == sim_debug_stream) {
        sim_debug_write(text.data(), text.size(), 0);
        return 0;
    }
    if (st == stdout && sim_remote_output_line != nullptr) {
        std::string line;
        for (char c : text) {
            if (c == '\n') line += '\r';
            line += c;
        }
        tmxr_line_puts(sim_remote_output_line, line.c_str());
        return 0;
    }
    if (st == nullptr) return -1;
    size_t n = std::fwrite(text.data(), 1, text.size(), st);
    if (n != text.size()) return -1;
    return static_cast<int32_t>(n);
}

// Console copy of a message: CR LF line ends while the machine runs.
void write_console(const std::string& text) {
    if (sim_run_flag && sim_remote_output_line == nullptr) {
        write_text(stdout, add_cr(text));
    } else {
        write_text(stdout, text);
    }
}

void write_log_and_debug(const std::string& text, bool to_log) {
    if (to_log && sim_remote_output_line == nullptr && sim_log_stream != nullptr &&
        sim_log_stream != stdout) {
        std::fwrite(text.data(), 1, text.size(), sim_log_stream);
    }
    if (sim_debug_stream != nullptr && sim_debug_stream != stdout &&
        sim_debug_stream != sim_log_stream) {
        sim_debug_write(text.data(), text.size(), 0);
    }
}

}  // namespace

int32_t sim_vprint_stream(FILE* st, const char* fmt, va_list args) {
    std::string text;
    if (!sim_format_text(text, fmt, args)) return -1;
    return write_text(st, text);
}

int32_t sim_print_stream(FILE* st, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int32_t r = sim_vprint_stream(st, fmt, args);
    va_end(args);
    return r;
}

void sim_vprint_all(const char* fmt, va_list args) {
    std::string text;
    if (!sim_format_text(text, fmt, args)) return;
    write_console(text);
    write_log_and_debug(text, true);
}

void sim_print_all(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    sim_vprint_all(fmt, args);
    va_end(args);
}

t_stat sim_print_msg(t_stat status, const char* fmt, ...) {
    bool suppressed = !sim_show_message_flag || (status & STATUS_NO_MESSAGE) != 0;
    if (status == SCPE_OK && (sim_quiet_flag || (sim_switch_word & SWMASK('Q')))) return SCPE_OK;
    std::string text;
    va_list args;
    va_start(args, fmt);
    bool ok = sim_format_text(text, fmt, args);
    va_end(args);
    if (!ok) return SCPE_MEM;

    std::string position, command;
    if (sim_do_position(position, command)) {
        if (!sim_verify_flag && !suppressed && !sim_cmd_echoed) {
            sim_print_all("%s> %s\n", position.c_str(), command.c_str());
            sim_cmd_echoed = 1;
        } else if (sim_debug_stream != nullptr) {
            std::string line = position + "> " + command + "\n";
            sim_debug_write(line.data(), line.size(), 0);
        }
    }
    if (!suppressed) write_console(text);
    write_log_and_debug(text, !suppressed);
    return status == SCPE_OK ? SCPE_OK : (status | STATUS_NO_MESSAGE);
}

void sim_print_errno(const char* text) {
    int saved = errno;
    std::fprintf(stderr, "%s: %s\n", text, std::strerror(saved));
    sim_print_all("%s: %s\n", text, std::strerror(saved));
}
