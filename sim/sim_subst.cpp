// Variable and argument substitution: the line expander, variable lookup
// with its built-in variables and modifiers, and the map back from an
// expanded line to the text as typed.
#include "scp.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// One snapshot of the wall clock per expansion, so that every date and time
// variable of a line tells the same moment.
struct TimeSnapshot {
    time_t seconds = 0;
    long nanos = 0;
    bool taken = false;
};
TimeSnapshot time_snapshot;

void take_time_snapshot() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_snapshot.seconds = now.tv_sec;
    time_snapshot.nanos = now.tv_nsec;
    time_snapshot.taken = true;
}

// Where the characters of an expanded line came from. A record is kept per
// line buffer: an expansion inside a command (the expression evaluator
// expands quoted operands in a buffer of its own) must not take away the
// text that the command is still reading.
struct UnexpandedRecord {
    const char* buffer = nullptr;  // the line buffer that was expanded
    size_t size = 0;               // its size
    std::string text;              // the line before expansion
    std::vector<size_t> offsets;   // per expanded character, then the end
};
constexpr size_t UNEXPANDED_RECORDS = 8;
std::list<UnexpandedRecord> unexpanded_records;  // most recent first

// Names defined with SET ENVIRONMENT: the only command aliases.
std::set<std::string> user_variables;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::string format_time(const char* format, const struct tm& t) {
    char buf[256];
    size_t n = std::strftime(buf, sizeof(buf), format, &t);
    return std::string(buf, n);
}

std::string decimal(long long v) { return std::to_string(v); }

std::string zero_padded(int v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%0*d", width, v);
    return buf;
}

// ISO 8601 week number and week-numbering year from the day of the year
// (0-based), the weekday (0 = Sunday), the day of the month and the year.
void iso_week(int yday, int wday, int mday, int year, int* week, int* week_year) {
    int i = wday == 0 ? 7 : wday;
    int w = (yday - i + 11) / 7;
    int wy = year;
    if (w == 0) {
        yday += 365 + ((year - 1) % 4 == 0 ? 1 : 0);
        w = (yday - i + 11) / 7;
        wy = year - 1;
    } else if (w == 53 && (31 - mday + wday) < 4) {
        w = 1;
        wy = year + 1;
    }
    *week = w;
    *week_year = wy;
}

// A year before 2000 with the same calendar as this one.
int calendar_year_19xx(int year) {
    static const int common[7] = {89, 90, 91, 97, 98, 99, 94};  // by January 1, Sunday first
    static const int leap[7] = {84, 96, 80, 92, 76, 88, 72};
    struct tm jan1{};
    jan1.tm_year = year - 1900;
    jan1.tm_mon = 0;
    jan1.tm_mday = 1;
    jan1.tm_hour = 12;
    jan1.tm_isdst = -1;
    std::mktime(&jan1);
    int wday = jan1.tm_wday < 0 || jan1.tm_wday > 6 ? 0 : jan1.tm_wday;
    return is_leap(year) ? leap[wday] : common[wday];
}

std::optional<std::string> builtin_variable(const std::string& name) {
    if (!time_snapshot.taken) take_time_snapshot();
    struct tm t{};
    localtime_r(&time_snapshot.seconds, &t);
    const int year = t.tm_year + 1900;
    char buf[128];
    if (name == "DATE") {
        std::snprintf(buf, sizeof(buf), "%4d-%02d-%02d", year, t.tm_mon + 1, t.tm_mday);
        return std::string(buf);
    }
    if (name == "TIME") {
        std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
        return std::string(buf);
    }
    if (name == "DATETIME") {
        std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d", year, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        return std::string(buf);
    }
    if (name == "LDATE") return format_time("%x", t);
    if (name == "LTIME") {
        const char* am = nl_langinfo(AM_STR);
        return format_time(am != nullptr && *am != '\0' ? "%I:%M:%S %p" : "%H:%M:%S", t);
    }
    if (name == "CTIME") {
        char text[64] = {};
        if (ctime_r(&time_snapshot.seconds, text) == nullptr) return std::string();
        std::string s = text;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    if (name == "UTIME") return decimal(static_cast<long long>(time_snapshot.seconds));
    if (name == "DATE_YYYY") return format_time("%Y", t);
    if (name == "DATE_YY") return format_time("%y", t);
    if (name == "DATE_YC") return decimal(year / 100);
    if (name == "DATE_19XX_YY") return decimal(calendar_year_19xx(year));
    if (name == "DATE_19XX_YYYY") return decimal(1900 + calendar_year_19xx(year));
    if (name == "DATE_MM") return format_time("%m", t);
    if (name == "DATE_MMM") return format_time("%b", t);
    if (name == "DATE_MONTH") return format_time("%B", t);
    if (name == "DATE_DD") return format_time("%d", t);
    if (name == "DATE_D") return decimal(t.tm_wday == 0 ? 7 : t.tm_wday);
    if (name == "DATE_WW" || name == "DATE_WYYYY") {
        int week = 0, week_year = 0;
        iso_week(t.tm_yday, t.tm_wday, t.tm_mday, year, &week, &week_year);
        return name == "DATE_WW" ? zero_padded(week, 2) : zero_padded(week_year, 4);
    }
    if (name == "DATE_JJJ") return format_time("%j", t);
    if (name == "TIME_HH") return format_time("%H", t);
    if (name == "TIME_MM") return format_time("%M", t);
    if (name == "TIME_SS") return format_time("%S", t);
    if (name == "TIME_MSEC") return zero_padded(static_cast<int>(time_snapshot.nanos / 1000000), 3);
    if (name == "STATUS") {
        std::snprintf(buf, sizeof(buf), "%08X", static_cast<unsigned>(sim_last_status));
        return std::string(buf);
    }
    if (name == "TSTATUS") return std::string(sim_status_text(sim_last_status));
    if (name == "SIM_VERIFY" || name == "SIM_VERBOSE") return std::string(sim_verify_flag ? "-V" : "");
    if (name == "SIM_QUIET") return std::string(sim_quiet_flag ? "-Q" : "");
    if (name == "SIM_MESSAGE") return std::string(sim_show_message_flag ? "" : "-Q");
    return std::nullopt;
}

// ":~offset,length": a substring.
std::string substring(const std::string& value, const std::string& spec) {
    const long length_of_value = static_cast<long>(value.size());
    const char* p = spec.c_str();
    char* end = nullptr;
    long offset = std::strtol(p, &end, 10);
    if (end == p) return value;
    long length = length_of_value;
    bool has_length = false;
    if (*end == ',') {
        const char* q = end + 1;
        char* end2 = nullptr;
        long l = std::strtol(q, &end2, 10);
        if (end2 != q) {
            length = l;
            has_length = true;
        }
    }
    if (offset < 0) offset = std::max(0L, length_of_value + offset);
    else offset = std::min(offset, length_of_value);
    if (!has_length) length = length_of_value - offset;
    else if (length < 0) length = std::max(0L, length_of_value + length);
    if (offset + length > length_of_value) length = length_of_value - offset;
    return value.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
}

// ":old=new": every occurrence replaced; "*old" also drops what comes
// before the first one.
std::string replace_all(const std::string& value, const std::string& spec) {
    size_t eq = spec.find('=');
    if (eq == std::string::npos) return value;
    std::string old = spec.substr(0, eq);
    const std::string repl = spec.substr(eq + 1);
    bool star = !old.empty() && old[0] == '*';
    if (star) old.erase(0, 1);
    if (old.empty()) return value;
    std::string result;
    size_t from = 0;
    bool first = true;
    for (;;) {
        size_t at = value.find(old, from);
        if (at == std::string::npos) break;
        if (!(first && star)) result.append(value, from, at - from);
        result += repl;
        from = at + old.size();
        first = false;
    }
    result.append(value, from, std::string::npos);
    return result;
}

std::string apply_modifier(const std::string& value, const std::string& modifier) {
    if (!modifier.empty() && modifier[0] == '~') return substring(value, modifier.substr(1));
    return replace_all(value, modifier);
}

// "%*": arguments 1-9 up to the first absent one, quoted when they hold a
// blank, as long as they fit in 640 characters.
std::string all_arguments(const char* const* args) {
    std::string out;
    if (args == nullptr) return out;
    for (int i = 1; i <= 9 && args[i] != nullptr; ++i) {
        std::string arg = args[i];
        if (arg.find(' ') != std::string::npos) {
            const char* q = arg.find('"') != std::string::npos ? "'" : "\"";
            arg = q + arg + q;
        }
        std::string piece = (out.empty() ? "" : " ") + arg;
        if (out.size() + piece.size() > 640) break;
        out += piece;
    }
    return out;
}

bool argument_present(const char* const* args, int n) {
    if (args == nullptr) return false;
    for (int i = 0; i <= n; ++i)
        if (args[i] == nullptr) return false;
    return true;
}

std::optional<std::string> path_parts(const std::string& value, const std::string& letters) {
    char* parts = sim_path_components(value.c_str(), letters.c_str());
    if (parts == nullptr) return std::nullopt;
    std::string result = parts;
    std::free(parts);
    return result;
}

// The line is one quoted string and nothing else: its decoded text, leading
// blanks removed.
std::optional<std::string> decoded_quoted_line(const std::string& text) {
    std::vector<char> word(text.size() + 1);
    const char* rest = sim_scan_glyph(text.c_str(), word.data(), 0, false, true, '\\');
    size_t n = std::strlen(word.data());
    if (n < 2 || (word[0] != '"' && word[0] != '\'') || word[n - 1] != word[0] || *rest != '\0')
        return std::nullopt;
    std::vector<uint8_t> decoded(n + 1);
    size_t length = 0;
    if (sim_decode_quoted(word.data(), decoded.data(), &length) != SCPE_OK) return std::nullopt;
    std::string result(reinterpret_cast<const char*>(decoded.data()), length);
    result.resize(std::strlen(result.c_str()));
    size_t b = 0;
    while (b < result.size() && sim_is_space(result[b])) ++b;
    return result.substr(b);
}

}  // namespace

void sim_note_user_variable(const char* name, bool defined) {
    if (name == nullptr || *name == '\0') return;
    if (defined) user_variables.insert(upper(name));
    else user_variables.erase(upper(name));
}

char* sim_lookup_variable(const char* name, char* buffer, size_t size) {
    if (name == nullptr || buffer == nullptr || size == 0) return nullptr;
    std::string var = name;
    std::optional<std::string> modifier;
    size_t colon = var.find(':');
    if (colon != std::string::npos) {
        modifier = var.substr(colon + 1);
        var.resize(colon);
    }
    std::optional<std::string> value;
    if (!var.empty()) {
        if (const char* v = std::getenv(var.c_str())) {
            value = v;
        } else {
            std::string up = upper(var);
            if (up != var) {
                if (const char* u = std::getenv(up.c_str())) value = u;
            }
        }
    }
    if (!value) value = builtin_variable(var);
    if (!value) return nullptr;
    if (modifier) value = apply_modifier(*value, *modifier);
    sim_str_copy(buffer, value->c_str(), size);
    return buffer;
}

void sim_expand_cmd_line(char* line, int32_t size, const char* const* args) {
    if (line == nullptr || size < 1) return;
    take_time_snapshot();
    const size_t limit = size >= 2 ? static_cast<size_t>(size) - 2 : 0;
    std::string src(line, strnlen(line, static_cast<size_t>(size)));

    // Leading white space stays; a line that is one quoted string runs as
    // its decoded text.
    size_t pos = 0;
    while (pos < src.size() && sim_is_space(src[pos])) ++pos;
    if (pos < src.size() && (src[pos] == '"' || src[pos] == '\'')) {
        if (auto decoded = decoded_quoted_line(src.substr(pos))) src = src.substr(0, pos) + *decoded;
    }

    std::string out;
    std::vector<size_t> offsets;
    auto emit = [&](char c, size_t from) {
        if (out.size() >= limit) return;
        out += c;
        offsets.push_back(from);
    };
    // A substituted value maps to just after its token, except its first
    // character, which maps to the token itself: a rest of the line that
    // begins with a substitution keeps the reference instead of losing it.
    auto emit_text = [&](const std::string& text, size_t token, size_t from) {
        for (size_t k = 0; k < text.size(); ++k) emit(text[k], k == 0 ? token : from);
    };

    const size_t n = src.size();
    for (size_t i = 0; i < pos; ++i) emit(src[i], i);
    size_t i = pos;
    if (i < n && src[i] != '%') {
        // The first word: a command alias when SET ENVIRONMENT defined it.
        size_t end = i;
        while (end < n && !sim_is_space(src[end])) ++end;
        std::string word = upper(src.substr(i, end - i));
        const char* alias = user_variables.count(word) ? std::getenv(word.c_str()) : nullptr;
        if (alias != nullptr) {
            emit_text(alias, end, end);
        } else {
            for (size_t k = i; k < end; ++k) emit(src[k], k);
        }
        i = end;
    }
    while (i < n) {
        if (src[i] != '%') {
            emit(src[i], i);
            ++i;
            continue;
        }
        const size_t start = i;
        if (i + 1 < n && src[i + 1] == '%') {
            emit('%', start);
            i += 2;
            continue;
        }
        ++i;
        bool path = false;
        std::string letters;
        if (i < n && src[i] == '~') {
            path = true;
            ++i;
            while (i < n && letters.size() < 31 && std::strchr("fpnx", src[i]) != nullptr && src[i] != '\0')
                letters += src[i++];
        }
        std::optional<std::string> value;
        if (i < n && src[i] >= '0' && src[i] <= '9') {
            int k = src[i] - '0';
            ++i;
            if (argument_present(args, k)) value = args[k];
        } else if (i < n && src[i] == '*') {
            ++i;
            value = all_arguments(args);
        } else {
            size_t name_start = i;
            while (i < n && !sim_is_space(src[i]) && src[i] != '%') ++i;
            std::string name = src.substr(name_start, i - name_start);
            if (i < n && src[i] == '%') ++i;
            std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1));
            if (sim_lookup_variable(name.c_str(), buf.data(), buf.size()) != nullptr) value = buf.data();
        }
        if (value && path) value = path_parts(*value, letters);
        if (value) emit_text(*value, start, i);
    }

    std::memcpy(line, out.data(), out.size());
    line[out.size()] = '\0';
    // The end of the expanded line maps to the end of the typed one, so the
    // "rest" of a line that ends there is empty in both forms.
    offsets.push_back(n);

    for (auto it = unexpanded_records.begin(); it != unexpanded_records.end(); ++it) {
        if (it->buffer == line) {
            unexpanded_records.erase(it);
            break;
        }
    }
    UnexpandedRecord record;
    record.buffer = line;
    record.size = static_cast<size_t>(size);
    record.text = std::move(src);
    record.offsets = std::move(offsets);
    unexpanded_records.push_front(std::move(record));
    if (unexpanded_records.size() > UNEXPANDED_RECORDS) unexpanded_records.pop_back();
}

const char* sim_unexpanded_text(const char* position) {
    for (const UnexpandedRecord& r : unexpanded_records) {
        if (position > r.buffer && position < r.buffer + r.size) {
            size_t index = static_cast<size_t>(position - r.buffer);
            if (index >= r.offsets.size()) return position;
            return r.text.c_str() + r.offsets[index];
        }
    }
    return position;
}
