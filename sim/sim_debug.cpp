// Debug output: the line prefix, line assembly, the folding writer that
// turns runs of identical lines into one "same as above" line, the raw
// writer with its memory ring, bit-field printing and hex dumps.
//
// Debug calls come from the simulation thread and from I/O threads. The
// folding state, the line-in-progress flag and the ring are guarded by the
// asynchronous-queue lock (recursive, so a debug line printed by code that
// already holds it is fine); the prefix is built per thread.
#include "scp.h"

#include <cstring>
#include <new>
#include <string_view>

uint32_t sim_debug_switches = 0;
struct timespec sim_debug_start = {0, 0};
std::string sim_debug_file_name;
SIM_DEBUG_RING sim_debug_ring;

namespace {

// Folding state and the line-in-progress flag (guarded by sim_async_lock).
std::string pending;     // text not yet split into lines
std::string held;        // the held line, with its LF
size_t held_text = 0;    // position after ")> " in the held line
int32_t repeat_count = 0;
std::string kept_prefix;  // prefix of the latest repeat of the held line
bool line_in_progress = false;

constexpr std::string_view PREFIX_END = ")> ";

bool debug_switch(char c) { return (sim_debug_switches & SWMASK(c)) != 0; }

std::string vformat(const char* fmt, va_list args) {
    std::string out;
    sim_format_text(out, fmt, args);
    return out;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

uint32_t effective_mask(DEVICE* dptr, UNIT* uptr) {
    uint32_t m = dptr != nullptr ? dptr->debug_mask : 0;
    if (uptr != nullptr) m |= uptr->debug_mask;
    return m;
}

// Writes the held line and, when it repeated, its "same as above" line.
void release_held() {
    if (held.empty()) return;
    sim_debug_raw_write(held.data(), held.size());
    if (repeat_count > 1) {
        std::string line = kept_prefix + format("same as above (%d time%s)\r\n", repeat_count - 1,
                                                repeat_count - 1 == 1 ? "" : "s");
        sim_debug_raw_write(line.data(), line.size());
    }
    held.clear();
    repeat_count = 0;
}

void fold_line(const std::string& line) {
    size_t mark = line.compare(0, 4, "DBG(") == 0 ? line.find(PREFIX_END) : std::string::npos;
    if (mark == std::string::npos) {
        release_held();
        sim_debug_raw_write(line.data(), line.size());
        return;
    }
    size_t text = mark + PREFIX_END.size();
    if (held.empty()) {
        held = line;
        held_text = text;
        repeat_count = 1;
        return;
    }
    if (std::string_view(line).substr(text) == std::string_view(held).substr(held_text)) {
        ++repeat_count;
        kept_prefix.assign(line, 0, std::min<size_t>(text, 255));
        return;
    }
    release_held();
    held = line;
    held_text = text;
    repeat_count = 1;
}

// Appends the assembled pieces of a text to out: each LF-terminated piece
// after a prefix (unless a line is in progress) and ending in CR LF.
void assemble(std::string& out, const std::string& text, const char* prefix) {
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) break;
        if (lf > start || lf == 0) {
            if (!line_in_progress) out += prefix;
            out.append(text, start, lf - start);
            out += "\r\n";
            line_in_progress = false;
        }
        start = lf + 1;
    }
    if (start < text.size()) {
        if (!line_in_progress) out += prefix;
        out.append(text, start, std::string::npos);
        line_in_progress = true;
    }
}

std::string bit_fields_text(const BITFIELD* fields, t_value before, t_value after) {
    std::string out;
    if (fields == nullptr) return out;
    size_t count = 0;
    while (fields[count].name != nullptr) ++count;
    std::vector<uint32_t> offsets(count);
    uint32_t running = 0;
    for (size_t i = 0; i < count; ++i) {
        offsets[i] = fields[i].offset < 0 ? running : static_cast<uint32_t>(fields[i].offset);
        running += fields[i].width;
    }
    for (size_t i = count; i-- > 0;) {
        const BITFIELD& f = fields[i];
        if (f.name[0] == '\0') continue;
        t_value mask = sim_width_mask(f.width);
        t_value v = offsets[i] >= 64 ? 0 : (after >> offsets[i]) & mask;
        t_value o = offsets[i] >= 64 ? 0 : (before >> offsets[i]) & mask;
        if (f.width == 1 && f.value_names == nullptr) {
            char c = v == o ? static_cast<char>('0' + v) : (v ? '^' : '_');
            out += format("%s%c ", f.name, c);
            continue;
        }
        const char* change = v > o ? "^" : (v < o ? "_" : "");
        if (f.value_names != nullptr) {
            out += format("%s=%s%s ", f.name, change, f.value_names[v]);
        } else if (f.format != nullptr) {
            out += format("%s=%s", f.name, change);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            out += format(f.format, static_cast<unsigned>(v));
#pragma GCC diagnostic pop
            out += " ";
        } else {
            out += format("%s=%s0x%X ", f.name, change, static_cast<unsigned>(v));
        }
    }
    return out;
}

// EBCDIC to ASCII, for the dump's EBCDIC column.
constexpr uint8_t ebcdic_to_ascii[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x5B, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
    0x26, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0x5D, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xC3, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
    0xCA, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD1, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
    0x5C, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

constexpr const char* RAD50_CHARS = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$._0123456789";

char printable(uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.'; }

std::string dump_line(const uint8_t* data, size_t offset, size_t n) {
    std::string hex;
    for (size_t i = 0; i < n; ++i) hex += format(" %02X", data[offset + i]);
    bool ebcdic = debug_switch('E');
    bool rad50 = debug_switch('D');
    std::string ascii = ebcdic || rad50 ? "ASCII:" : "";
    for (size_t i = 0; i < n; ++i) ascii += printable(data[offset + i]);
    std::string ebcdic_col;
    if (ebcdic) {
        ebcdic_col = " EBCDIC:";
        for (size_t i = 0; i < n; ++i) ebcdic_col += printable(ebcdic_to_ascii[data[offset + i]]);
    }
    std::string rad50_col;
    if (rad50) {
        rad50_col = " RAD50:";
        for (size_t i = 0; i + 1 < n; i += 2) {
            uint32_t w = data[offset + i] | (uint32_t(data[offset + i + 1]) << 8);
            if (w >= 64000) {
                rad50_col += "|||";
            } else {
                rad50_col += RAD50_CHARS[w / 1600];
                rad50_col += RAD50_CHARS[(w / 40) % 40];
                rad50_col += RAD50_CHARS[w % 40];
            }
        }
    }
    return format("%04X%-48s %s%s%s\n", static_cast<unsigned>(offset), hex.c_str(), ascii.c_str(),
                  ebcdic_col.c_str(), rad50_col.c_str());
}

void dump_print(uint32_t mask, DEVICE* dptr, UNIT* uptr, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void dump_print(uint32_t mask, DEVICE* dptr, UNIT* uptr, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    sim_dbg_vprint(mask, dptr, uptr, fmt, args);
    va_end(args);
}

}  // namespace

const char* sim_dbg_flag_name(uint32_t mask, DEVICE* dptr, UNIT* uptr) {
    if (dptr == nullptr || dptr->debug_flags == nullptr) return "DEBTAB_ISNULL";
    uint32_t m = mask & effective_mask(dptr, uptr);
    const char* some = nullptr;
    for (int i = 0; i < 32 && dptr->debug_flags[i].name != nullptr; ++i) {
        const DEBTAB& row = dptr->debug_flags[i];
        if (row.mask == m) return row.name;
        if (row.mask & m) some = row.name;
    }
    return some != nullptr ? some : "DEBTAB_NOMATCH";
}

const char* sim_dbg_prefix(uint32_t mask, DEVICE* dptr, UNIT* uptr) {
    thread_local std::string buffer;
    std::string time_text;
    if (debug_switch('A') || debug_switch('R') || debug_switch('T')) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (debug_switch('R')) {
            now.tv_sec -= sim_debug_start.tv_sec;
            now.tv_nsec -= sim_debug_start.tv_nsec;
            if (now.tv_nsec < 0) {
                now.tv_nsec += 1000000000;
                --now.tv_sec;
            }
        }
        int msec = static_cast<int>(now.tv_nsec / 1000000);
        if (debug_switch('A')) {
            time_text = format("%lld.%03d ", static_cast<long long>(now.tv_sec), msec);
        } else if (debug_switch('T')) {
            struct tm local;
            time_t secs = now.tv_sec;
            localtime_r(&secs, &local);
            time_text = format("%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec, msec);
        }
    }
    std::string pc_text;
    if (debug_switch('P') && machine_pc_register != nullptr) {
        t_value pc = sim_pc_getter_hook != nullptr ? sim_pc_getter_hook()
                                                   : sim_reg_get(machine_pc_register, 0);
        char value[80];
        sim_format_value(value, machine_pc_register->radix, pc, machine_pc_register->width,
                         machine_pc_register->flags & REG_FORMAT_MASK);
        pc_text = format("-%s:", machine_pc_register->name) + value;
    }
    buffer = format("DBG(%s%s%.0f%s)%s> %s %s: ", time_text.c_str(), "", sim_elapsed_time(),
                    pc_text.c_str(), sim_on_simulation_thread() ? "" : "+",
                    dptr != nullptr ? dptr->name : "", sim_dbg_flag_name(mask, dptr, uptr));
    return buffer.c_str();
}

void sim_dbg_vprint(uint32_t mask, DEVICE* dptr, UNIT* uptr, const char* fmt, va_list args) {
    if (sim_debug_stream == nullptr || (mask & effective_mask(dptr, uptr)) == 0) return;
    // The text goes straight to the debug writer, never through the console
    // printer, so a remote-console output line cannot capture it.
    std::string text = vformat(fmt, args);
    std::string prefix = sim_dbg_prefix(mask, dptr, uptr);
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    std::string out;
    assemble(out, text, prefix.c_str());
    sim_debug_write(out.data(), out.size(), 0);
}

void sim_dbg_dev(uint32_t mask, DEVICE* dptr, const char* fmt, ...) {
    if (sim_debug_stream == nullptr || dptr == nullptr || (mask & dptr->debug_mask) == 0) return;
    va_list args;
    va_start(args, fmt);
    sim_dbg_vprint(mask, dptr, nullptr, fmt, args);
    va_end(args);
}

void sim_dbg_unit(uint32_t mask, UNIT* uptr, const char* fmt, ...) {
    if (sim_debug_stream == nullptr || uptr == nullptr) return;
    DEVICE* dptr = uptr->device != nullptr ? uptr->device : sim_dev_of_unit(uptr);
    if ((mask & effective_mask(dptr, uptr)) == 0) return;
    va_list args;
    va_start(args, fmt);
    sim_dbg_vprint(mask, dptr, uptr, fmt, args);
    va_end(args);
}

void sim_print_bit_fields(FILE* st, const BITFIELD* fields, t_value before, t_value after) {
    std::string text = bit_fields_text(fields, before, after);
    sim_print_stream(st, "%s", text.c_str());
}

int32_t sim_dbg_bit_fields(uint32_t mask, DEVICE* dptr, const char* header,
                           const BITFIELD* fields, uint32_t before, uint32_t after,
                           int32_t end_line) {
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    if (sim_debug_stream == nullptr || dptr == nullptr || (mask & dptr->debug_mask) == 0)
        return line_in_progress ? 1 : 0;
    std::string out;
    if (!line_in_progress) out += sim_dbg_prefix(mask, dptr, nullptr);
    if (header != nullptr) out += format("%s: ", header);
    out += bit_fields_text(fields, before, after);
    if (end_line) out += "\r\n";
    line_in_progress = !end_line;
    sim_debug_write(out.data(), out.size(), 0);
    return line_in_progress ? 1 : 0;
}

void sim_dbg_dump(DEVICE* dptr, UNIT* uptr, const uint8_t* data, const char* text,
                  uint32_t length, const char* label, uint32_t mask) {
    if (sim_debug_stream == nullptr) return;
    if (dptr == nullptr && uptr != nullptr) dptr = sim_dev_of_unit(uptr);
    if ((mask & effective_mask(dptr, uptr)) == 0) return;
    auto line = [&](const std::string& text) { dump_print(mask, dptr, uptr, "%s", text.c_str()); };
    const char* name = uptr != nullptr ? sim_unit_display_name(uptr) : sim_dev_display_name(dptr);
    line(format("%s %s %slen: %08X\n", name, label != nullptr ? label : "",
                text != nullptr ? text : "", length));
    if (data == nullptr || length == 0) return;
    size_t same_start = 0;
    bool in_run = false;
    for (size_t offset = 0; offset < length; offset += 16) {
        size_t n = std::min<size_t>(16, length - offset);
        bool same = offset > 0 && n == 16 && std::memcmp(data + offset, data + offset - 16, 16) == 0;
        if (same) {
            if (!in_run) same_start = offset;
            in_run = true;
            continue;
        }
        if (in_run) {
            line(format("%04X thru %04X same as above\n", static_cast<unsigned>(same_start),
                        static_cast<unsigned>(offset - 1)));
            in_run = false;
        }
        line(dump_line(data, offset, n));
    }
    if (in_run)
        line(format("%04X thru %04X same as above\n", static_cast<unsigned>(same_start),
                    length - 1));
}

void sim_debug_write(const char* text, size_t length, int32_t flush) {
    if (debug_switch('F')) {
        sim_debug_raw_write(text, length);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    pending.append(text, length);
    size_t start = 0;
    for (;;) {
        size_t lf = pending.find('\n', start);
        if (lf == std::string::npos) break;
        fold_line(pending.substr(start, lf + 1 - start));
        start = lf + 1;
    }
    if (flush && start < pending.size()) {
        fold_line(pending.substr(start));
        start = pending.size();
    }
    pending.erase(0, start);
    if (flush) release_held();
}

void sim_debug_raw_write(const char* data, size_t length) {
    FILE* st = sim_debug_stream;
    if (st == nullptr || length == 0) return;
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    SIM_DEBUG_RING& ring = sim_debug_ring;
    if (ring.data.empty()) {
        std::fwrite(data, 1, length, st);
        return;
    }
    if (st == stdout && !sim_run_flag) std::fwrite(data, 1, length, stdout);
    size_t size = ring.data.size();
    while (length > 0) {
        size_t n = std::min(length, size - ring.pos);
        std::memcpy(ring.data.data() + ring.pos, data, n);
        data += n;
        length -= n;
        ring.pos = (ring.pos + n) % size;
        ring.count = std::min(size, ring.count + n);
    }
}

void sim_debug_flush() {
    FILE* st = sim_debug_stream;
    if (st == nullptr) return;
    sim_debug_write("", 0, 1);
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    if (!sim_debug_ring.data.empty()) return;
    // Only a file of our own is reopened (in append mode, so nothing is
    // lost); the console streams and a shared log are flushed in place.
    if (st == stdout || st == stderr || st == sim_log_stream || sim_debug_file_name.empty()) {
        std::fflush(st);
        return;
    }
    FILE* reopened = std::freopen(sim_debug_file_name.c_str(), "a", st);
    if (reopened == nullptr) {
        sim_debug_stream = nullptr;
        sim_debug_file_name.clear();
        return;
    }
    sim_debug_stream = reopened;
}

bool (*sim_debug_ring_alloc_hook)(size_t bytes) = nullptr;

bool sim_debug_ring_alloc(std::vector<char>& ring, size_t bytes) {
    ring.clear();
    if (sim_debug_ring_alloc_hook != nullptr && !sim_debug_ring_alloc_hook(bytes)) return false;
    try {
        ring.assign(bytes, '\0');
    } catch (const std::bad_alloc&) {
        ring = std::vector<char>();
        return false;
    }
    return true;
}

void sim_debug_use_stream(FILE* st, const std::string& own_file, uint32_t switches,
                          std::vector<char> ring) {
    sim_debug_close();
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    sim_debug_switches = switches & SIM_DEBUG_KEPT_SWITCHES & ~SWMASK('N');
    if (sim_debug_switches & SWMASK('R')) {
        // Relative times print as a time of day: keep the start shifted by
        // the local offset so that the local time of the difference is the
        // time elapsed.
        clock_gettime(CLOCK_REALTIME, &sim_debug_start);
        struct tm local;
        time_t secs = sim_debug_start.tv_sec;
        localtime_r(&secs, &local);
        sim_debug_start.tv_sec += local.tm_gmtoff;
    }
    sim_debug_file_name = own_file;
    sim_debug_ring = SIM_DEBUG_RING();
    if (sim_debug_switches & SWMASK('B')) sim_debug_ring.data = std::move(ring);
    line_in_progress = false;
    sim_debug_stream = st;
}

t_stat sim_debug_open(const char* destination, uint32_t switches, size_t ring_bytes) {
    sim_debug_close();
    std::vector<char> ring;
    if ((switches & SWMASK('B')) && !sim_debug_ring_alloc(ring, ring_bytes)) return SCPE_MEM;
    FILE* st = nullptr;
    std::string name;
    if (std::strcmp(destination, "STDOUT") == 0) {
        st = stdout;
    } else if (std::strcmp(destination, "STDERR") == 0) {
        st = stderr;
    } else {
        st = sim_fopen(destination, (switches & SWMASK('N')) ? "w+" : "a+");
        if (st == nullptr) return SCPE_OPENERR;
        name = destination;
    }
    sim_debug_use_stream(st, name, switches, std::move(ring));
    return SCPE_OK;
}

void sim_debug_close() {
    FILE* st = sim_debug_stream;
    if (st == nullptr) return;
    sim_debug_write("", 0, 1);
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    SIM_DEBUG_RING& ring = sim_debug_ring;
    if (!ring.data.empty()) {
        static const char header[] = "Circular Buffer Contents follow here:\n\n";
        std::fwrite(header, 1, sizeof(header) - 1, st);
        size_t start = ring.count == ring.data.size() ? ring.pos : 0;
        size_t first = std::min(ring.count, ring.data.size() - start);
        std::fwrite(ring.data.data() + start, 1, first, st);
        std::fwrite(ring.data.data(), 1, ring.count - first, st);
    }
    if (!sim_debug_file_name.empty())
        std::fclose(st);
    else
        std::fflush(st);
    sim_debug_ring = SIM_DEBUG_RING();
    sim_debug_file_name.clear();
    sim_debug_switches = 0;
    pending.clear();
    held.clear();
    repeat_count = 0;
    line_in_progress = false;
    sim_debug_stream = nullptr;
}
