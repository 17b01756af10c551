// Shared log streams and the log and debug commands.
//
// Every holder of a log destination (console log, debug output, later the
// multiplexer line logs) holds the stream and, for a file, a counted
// record. Holders that name the same file share one record, so their
// buffered output reaches the file through one stdio buffer and cannot
// interleave mid-line.
#include "sim_log.h"

#include "scp.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <new>
#include <vector>

// Pairs with sim_log_stream. It is null while logging is off, and also while the log goes to
// stdout or stderr, which are not counted; to learn whether logging is on, test the stream.
SHARED_LOG_FILE* sim_log_record = nullptr;
SHARED_LOG_FILE* sim_debug_record = nullptr;

namespace {

constexpr size_t LOG_NAME_MAX = 639;
constexpr size_t LOG_BUFFER_SIZE = 65536;
constexpr size_t CBUFSIZE = 2560;  // a command line and its words

// Holds a pointer to each file record from its open until its last release, so that a later open
// of the same path can find and share it.
std::list<SHARED_LOG_FILE*> open_records;

bool quiet() { return sim_quiet_flag || (sim_switch_word & SWMASK('Q')) != 0; }

std::string resolved_path(const char* name) {
    char buffer[PATH_MAX];
    // realpath fails for a file that does not exist yet; the empty result then means that there is
    // no path to match against the open records.
    if (realpath(name, buffer) != nullptr) return buffer;
    return std::string();
}

// The host's date text, ending in a newline.
std::string date_text() {
    time_t now = time(nullptr);
    char text[64];
    if (ctime_r(&now, text) == nullptr) return "\n";
    return text;
}

// Splits text into its one word; SCPE_2FARG without one, SCPE_2MARG with more.
t_stat one_word(const char* text, char* word) {
    if (text == nullptr || *sim_skip_spaces(text) == '\0') return SCPE_2FARG;
    const char* rest = sim_scan_glyph(text, word, 0, false, true, 0);
    if (rest != nullptr && *sim_skip_spaces(rest) != '\0') return SCPE_2MARG;
    size_t n = std::strlen(word);
    // Quotes come off as a matching pair: "a b" with its quotes has length 5, so 3 characters move
    // down and the terminator goes to index 3.
    if (n >= 2 && (word[0] == '"' || word[0] == '\'') && word[n - 1] == word[0]) {
        std::memmove(word, word + 1, n - 2);
        word[n - 2] = '\0';
    }
    return SCPE_OK;
}

// Stream and record are copied together and the count rises by one, so the new holder must release
// the record through sim_close_shared_logfile. The standard streams come without a record and need
// no release.
void share(FILE* from_stream, SHARED_LOG_FILE* from_record, FILE** stream, SHARED_LOG_FILE** record) {
    *stream = from_stream;
    *record = from_record;
    if (from_record != nullptr) ++from_record->refcount;
}

void debug_switch_lines(uint32_t switches) {
    auto has = [&](char c) { return (switches & SWMASK(c)) != 0; };
    const char* relative = has('R') ? " relative to the start of debugging" : "";
    if (has('P')) sim_print_all("   Debug messages contain current PC value\n");
    if (has('T')) sim_print_all("   Debug messages display time of day as hh:mm:ss.msec%s\n", relative);
    if (has('A')) sim_print_all("   Debug messages display time of day as seconds.msec%s\n", relative);
    if (has('F')) sim_print_all("   Debug messages will not be filtered to summarize duplicate lines\n");
    if (has('E'))
        sim_print_all("   Debug messages containing blob data in EBCDIC will display in readable form\n");
}

}  // namespace

t_stat sim_open_shared_logfile(const char* text, bool binary, uint32_t switches, FILE** stream,
                               SHARED_LOG_FILE** record) {
    if (text == nullptr || *sim_skip_spaces(text) == '\0') return SCPE_2FARG;
    char word[CBUFSIZE];
    t_stat r = one_word(text, word);
    if (r != SCPE_OK) return r;
    // The caller's old record is released here, so on entry *record must be null or a reference
    // the caller holds. A bad argument returns before this point and leaves it alone; a failure
    // after it leaves both outputs null.
    sim_close_shared_logfile(*record);
    *record = nullptr;
    *stream = nullptr;
    char upper[CBUFSIZE];
    size_t n = std::strlen(word);
    for (size_t i = 0; i <= n; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])));
    if (std::strcmp(upper, "LOG") == 0) {
        if (sim_log_stream == nullptr) return SCPE_ARG;
        share(sim_log_stream, sim_log_record, stream, record);
        return SCPE_OK;
    }
    if (std::strcmp(upper, "DEBUG") == 0) {
        if (sim_debug_stream == nullptr) return SCPE_ARG;
        share(sim_debug_stream, sim_debug_record, stream, record);
        return SCPE_OK;
    }
    if (std::strcmp(upper, "STDOUT") == 0) {
        *stream = stdout;
        return SCPE_OK;
    }
    if (std::strcmp(upper, "STDERR") == 0) {
        *stream = stderr;
        return SCPE_OK;
    }
    if (n > LOG_NAME_MAX) return SCPE_ARG;
    // A file another holder already writes is shared, not opened twice:
    // two stdio buffers on one file would interleave their output.
    std::string path = resolved_path(word);
    if (!path.empty()) {
        // Relative names and symbolic links to one file meet here, since the paths are resolved.
        // No mode is applied to a shared file, so -N does not truncate what the other holder has
        // written.
        for (SHARED_LOG_FILE* rec : open_records) {
            if (rec->path == path) {
                share(rec->stream, rec, stream, record);
                return SCPE_OK;
            }
        }
    }
    SHARED_LOG_FILE* rec = new (std::nothrow) SHARED_LOG_FILE;
    if (rec == nullptr) return SCPE_MEM;
    const char* mode = (switches & SWMASK('N')) ? (binary ? "w+b" : "w+") : (binary ? "a+b" : "a+");
    rec->stream = sim_fopen(word, mode);
    if (rec->stream == nullptr) {
        delete rec;
        return SCPE_OPENERR;
    }
    // The buffer must be set before the first operation on the stream. With full buffering a line
    // can wait in memory, which is why the SET commands below flush after their opening lines.
    std::setvbuf(rec->stream, nullptr, _IOFBF, LOG_BUFFER_SIZE);
    rec->name = word;
    // Resolved again because the file exists now: the lookup above gets nothing for a new file,
    // and the next open of it has to match this path.
    rec->path = resolved_path(word);
    if (rec->path.empty()) rec->path = word;
    rec->refcount = 1;
    open_records.push_back(rec);
    *stream = rec->stream;
    *record = rec;
    return SCPE_OK;
}

void sim_close_shared_logfile(SHARED_LOG_FILE* record) {
    if (record == nullptr) return;
    // With log and debug output on one file the count is 2. The first release brings it to 1 and
    // flushes; the second brings it to 0, closes the stream and frees the record. A holder must
    // not use its pointer after the call.
    if (--record->refcount > 0) {
        std::fflush(record->stream);
        return;
    }
    std::fclose(record->stream);
    open_records.remove(record);
    delete record;
}

std::string sim_logfile_name(FILE* stream, const SHARED_LOG_FILE* record) {
    if (stream == nullptr) return std::string();
    // The standard streams are tested first since they have no record. A file shows the name given
    // at its first open, not its resolved path.
    if (stream == stdout) return "STDOUT";
    if (stream == stderr) return "STDERR";
    if (record != nullptr) return record->name;
    return std::string();
}

// ---------------------------------------------------------------------------
// SET LOG, SET NOLOG, SHOW LOG

t_stat sim_set_logon(int32_t, const char* text) {
    char word[CBUFSIZE];
    // Checks the argument ahead of time, so that a missing or extra word is refused while the
    // current log is still open. Once sim_set_logoff has run, a failed open leaves logging off.
    t_stat r = one_word(text, word);
    if (r != SCPE_OK) return r;
    sim_set_logoff(0, nullptr);
    FILE* stream = nullptr;
    SHARED_LOG_FILE* record = nullptr;
    r = sim_open_shared_logfile(text, false, sim_switch_word, &stream, &record);
    if (r != SCPE_OK) return r;
    sim_log_stream = stream;
    sim_log_record = record;
    std::string name = sim_logfile_name(stream, record);
    if (!quiet()) std::printf("Logging to file \"%s\"\n", name.c_str());
    // The console line was printed above, so stdout is skipped to avoid doubling it. -Q silences
    // the console line but not the lines written to the log.
    if (stream != stdout) std::fprintf(stream, "Logging to file \"%s\"\n", name.c_str());
    std::fprintf(stream, "Logging to file \"%s\" at %s", name.c_str(), date_text().c_str());
    std::fflush(stream);
    return SCPE_OK;
}

t_stat sim_set_logoff(int32_t, const char* text) {
    if (text != nullptr && *sim_skip_spaces(text) != '\0') return SCPE_2MARG;
    // Not an error, which lets sim_set_logon call this without knowing whether a log is open.
    if (sim_log_stream == nullptr) return SCPE_OK;
    if (!quiet()) std::printf("Log file closed\n");
    if (sim_log_stream != stdout) std::fputs("Log file closed\n", sim_log_stream);
    // Needed when the log is stdout or stderr: the record is null then, and the release below does
    // nothing.
    std::fflush(sim_log_stream);
    SHARED_LOG_FILE* record = sim_log_record;
    // The globals are cleared before the release, so nothing can reach the stream through them
    // once the last release has closed it.
    sim_log_stream = nullptr;
    sim_log_record = nullptr;
    sim_close_shared_logfile(record);
    return SCPE_OK;
}

t_stat sim_show_log(FILE* st, DEVICE*, UNIT*, int32_t, const char* text) {
    if (text != nullptr && *sim_skip_spaces(text) != '\0') return SCPE_2MARG;
    if (sim_log_stream == nullptr)
        sim_print_stream(st, "Logging disabled\n");
    else
        sim_print_stream(st, "Logging enabled to \"%s\"\n",
                         sim_logfile_name(sim_log_stream, sim_log_record).c_str());
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// SET DEBUG, SET NODEBUG, SHOW DEBUG

t_stat sim_set_debon(int32_t, const char* text) {
    if (text == nullptr || *sim_skip_spaces(text) == '\0') return SCPE_2FARG;
    uint32_t switches = sim_switch_word;
    size_t ring_bytes = 0;
    uint32_t ring_mb = 0;
    char word[CBUFSIZE];
    if (switches & SWMASK('B')) {
        text = sim_scan_glyph(text, word, 0, false, false, 0);
        char* end = nullptr;
        unsigned long mb = std::strtoul(word, &end, 10);
        // Accepts 1 to 1024. The sign is tested in the text because strtoul takes a minus and
        // wraps the result: with a 64-bit unsigned long, -18446744073709551615 would come out as
        // 1.
        if (word[0] == '\0' || *end != '\0' || word[0] == '-' || mb == 0 || mb > 1024) {
            ring_mb = mb > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(mb);
            return sim_print_msg(SCPE_ARG, "Invalid debug memory buffersize %u MB\n", ring_mb);
        }
        ring_mb = static_cast<uint32_t>(mb);
        ring_bytes = static_cast<size_t>(ring_mb) * 1048576u;
        if (text == nullptr || *sim_skip_spaces(text) == '\0') return SCPE_2FARG;
    }
    t_stat r = one_word(text, word);
    if (r != SCPE_OK) return r;
    // SET DEBUG DEBUG keeps the current stream: hold it across the close.
    FILE* stream = nullptr;
    SHARED_LOG_FILE* record = nullptr;
    bool shares_debug = sim_strcmp_nocase(word, "DEBUG") == 0;
    if (shares_debug) {
        if (sim_debug_stream == nullptr) return SCPE_ARG;
        share(sim_debug_stream, sim_debug_record, &stream, &record);
    }
    // Up to here an error leaves debug output as it was; from here on an error leaves it off.
    sim_set_deboff(0, nullptr);
    // The ring is had before the new stream is opened: a size the host
    // cannot give leaves debug output off with nothing open.
    std::vector<char> ring;
    if ((switches & SWMASK('B')) && !sim_debug_ring_alloc(ring, ring_bytes)) {
        // Gives back the reference held for SET DEBUG DEBUG; in the other cases record is still
        // null and the call does nothing.
        sim_close_shared_logfile(record);
        return SCPE_MEM;
    }
    if (!shares_debug) {
        r = sim_open_shared_logfile(word, false, switches, &stream, &record);
        if (r != SCPE_OK) return r;
    }
    uint32_t kept = switches & SIM_DEBUG_KEPT_SWITCHES;
    // R modifies a time display and shows nothing by itself, so R alone becomes R with T, while R
    // with A stays as it is.
    if ((kept & SWMASK('R')) && !(kept & (SWMASK('T') | SWMASK('A')))) kept |= SWMASK('T');
    std::string name = sim_logfile_name(stream, record);
    if (!quiet()) {
        sim_print_all("Debug output to \"%s\"\n", name.c_str());
        debug_switch_lines(kept);
        if (kept & SWMASK('B'))
            sim_print_all("   Debug messages will be written to a %u MB circular memory buffer\n", ring_mb);
        std::fprintf(stream, "Debug output to \"%s\" at %s", name.c_str(), date_text().c_str());
        show_version(stream, nullptr, nullptr, 1, nullptr);
        std::fflush(stream);
    }
    // The ring is handed over by move and is empty without -B. The record has to be stored along
    // with the stream, or sim_set_deboff could not release it.
    sim_debug_use_stream(stream, std::string(), kept, std::move(ring));
    sim_debug_record = record;
    return SCPE_OK;
}

t_stat sim_set_deboff(int32_t, const char* text) {
    if (text != nullptr && *sim_skip_spaces(text) != '\0') return SCPE_2MARG;
    if (sim_debug_stream == nullptr) return SCPE_OK;
    // Debug output lets go of the stream before the record is released, since the last release
    // closes the file.
    sim_debug_close();
    SHARED_LOG_FILE* record = sim_debug_record;
    sim_debug_record = nullptr;
    sim_close_shared_logfile(record);
    if (!quiet()) sim_print_all("Debug output disabled\n");
    return SCPE_OK;
}

t_stat sim_show_debug(FILE* st, DEVICE*, UNIT*, int32_t, const char* text) {
    if (text != nullptr && *sim_skip_spaces(text) != '\0') return SCPE_2MARG;
    if (sim_debug_stream == nullptr) {
        sim_print_stream(st, "Debug output disabled\n");
        return SCPE_OK;
    }
    sim_print_stream(st, "Debug output enabled to \"%s\"\n",
                     sim_logfile_name(sim_debug_stream, sim_debug_record).c_str());
    uint32_t s = sim_debug_switches;
    const char* relative = (s & SWMASK('R')) ? " relative to the start of debugging" : "";
    if (s & SWMASK('P')) sim_print_stream(st, "   Debug messages contain current PC value\n");
    if (s & SWMASK('T'))
        sim_print_stream(st, "   Debug messages display time of day as hh:mm:ss.msec%s\n", relative);
    if (s & SWMASK('A'))
        sim_print_stream(st, "   Debug messages display time of day as seconds.msec%s\n", relative);
    if (s & SWMASK('F'))
        sim_print_stream(st, "   Debug messages are not being filtered to summarize duplicate lines\n");
    if (s & SWMASK('E'))
        sim_print_stream(st, "   Debug messages containing blob data in EBCDIC will display in readable form\n");
    auto list = [&](DEVICE* dptr) {
        if (dptr->flags & DEVICE_DISABLED) return;
        // A device is passed over when it has neither the DEVICE_DEBUG flag nor a table of debug
        // flags; having either one is enough to go on to the masks of the device and its units.
        if (!(dptr->flags & DEVICE_DEBUG) && dptr->debug_flags == nullptr) return;
        bool any = dptr->debug_mask != 0;
        for (uint32_t i = 0; i < dptr->unit_count && !any; ++i) any = dptr->units[i].debug_mask != 0;
        if (!any) return;
        sim_print_stream(st, "Device: %-6s ", dptr->name);
        show_dev_debug(st, dptr, nullptr, 0, nullptr);
    };
    for (DEVICE** d = machine_device_list; *d != nullptr; ++d) list(*d);
    for (DEVICE* d : sim_internal_devices) list(d);
    return SCPE_OK;
}
