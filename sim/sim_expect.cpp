// EXPECT and SEND: the commands, the matcher fed by console and line
// output, the injection of SEND bytes into console and line input, the
// per-line defaults kept in environment variables, and the console
// shortcuts of SET CONSOLE (HALT, DELAY, RESPONSE).
//
// Regular expressions are PCRE2's, through its POSIX-style calls (compile
// with optional case folding, execute with REG_NOTBOL, error text, free).
#include "scp.h"
#include "sim_absent.h"
#include "sim_tmxr.h"

#include <pcre2posix.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

// Watches output for awaited text and feeds prepared bytes back as input. EXPECT goes through
// select_context and sim_expect_parse to sim_expect_set, which stores a rule and sizes the
// context's match buffer; sim_expect_match then takes the output one byte at a time and, on a
// match, sets the break actions and schedules sim_expect_unit. SEND fills a queue through
// sim_send_queue, and sim_send_next_byte releases its bytes when their time on the send clock has
// come. Options are read from the global sim_switch_word, so callers that need other switches
// change it and restore it around the call.
struct EXPECT_REGEX {
    regex_t compiled;
};

// regfree has to run before the delete, and only on a successfully compiled pattern;
// sim_expect_set therefore takes the pointer away from this deleter when regcomp fails.
void EXPECT_REGEX_FREE::operator()(EXPECT_REGEX* regex) const {
    if (regex == nullptr) return;
    regfree(&regex->compiled);
    delete regex;
}

// line_name recognises the console by the addresses of these two objects, so contexts must be
// passed on by pointer and not copied.
EXPECT_CONTEXT sim_con_expect;
SEND_CONTEXT sim_con_send;

namespace {

constexpr uint32_t SEND_DEFAULT_DELAY = 1000;

// SEND times are kept on a clock that the reset of simulated time at RUN
// and BOOT does not move back: the instructions each reset drops are added
// back, so input queued before a run waits its own AFTER from the run's
// start, not that plus all the time run before.
double send_clock_base = 0;
double send_clock() { return send_clock_base + sim_elapsed_time(); }

bool is_quote(char c) { return c == '"' || c == '\''; }

// A quoted string with its quotes, as typed: the next word, quotes
// respected with backslash escapes.
const char* scan_quoted(const char* p, std::string& out) {
    // The quotes are kept in the result because rules are stored, compared and listed in their
    // quoted form.
    std::vector<char> word(std::strlen(p) + 1);
    const char* rest = sim_scan_glyph(p, word.data(), 0, false, true, '\\');
    out = word.data();
    return rest;
}

// The length test keeps a lone quote from serving as both the opening and the closing one.
bool closed_quote(const std::string& s) { return s.size() >= 2 && is_quote(s[0]) && s.back() == s[0]; }

// An empty optional means that the text is malformed, which callers must tell apart from a valid
// string that decodes to no bytes.
std::optional<std::vector<uint8_t>> decode(const std::string& quoted) {
    std::vector<uint8_t> bytes(quoted.size() + 1);
    size_t length = 0;
    if (sim_decode_quoted(quoted.c_str(), bytes.data(), &length) != SCPE_OK) return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::string quote_bytes(const uint8_t* data, size_t length) {
    // The returned text is heap memory that has to be released with free, so it is copied into a
    // string first.
    char* q = sim_quote_bytes(data, length);
    if (q == nullptr) return "\"\"";
    std::string s = q;
    std::free(q);
    return s;
}

// The name of the console or line that owns a context.
std::string line_name(const SEND_CONTEXT* snd, const EXPECT_CONTEXT* exp) {
    if (snd == &sim_con_send || exp == &sim_con_expect) return "CONSOLE";
    return tmxr_send_expect_line_name(snd, exp);
}

// PREFIX_LINE, or PREFIX_DEV_N for a line named DEV:N.
std::string default_name(const char* prefix, const std::string& line) {
    std::string name = std::string(prefix) + "_" + line;
    std::replace(name.begin(), name.end(), ':', '_');
    return name;
}

// A default counts only when the whole value is a number.
std::optional<uint64_t> read_default(const char* prefix, const std::string& line) {
    const char* v = std::getenv(default_name(prefix, line).c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero, so a variable set to
    // 010 counts as 8. An unset, empty or partly numeric variable yields no default.
    unsigned long long n = std::strtoull(v, &end, 0);
    if (*end != '\0') return std::nullopt;
    return static_cast<uint64_t>(n);
}

uint32_t default_halt_after(const EXPECT_CONTEXT* ctx) {
    auto v = read_default("SIM_EXPECT_HALTAFTER", line_name(nullptr, ctx));
    // The 64-bit value is capped before it is narrowed to 32 bits, where a large number would
    // otherwise wrap to a small delay.
    return v ? static_cast<uint32_t>(std::min<uint64_t>(*v, EXPECT_HALTAFTER_MAX)) : 0;
}

// A decimal number of at most max, the whole text.
bool parse_limited(const char* text, uint64_t max, uint64_t* value) {
    // The caller's value is left alone on failure, and the limit is enforced by the parser itself.
    t_stat r = SCPE_OK;
    t_value v = sim_parse_uint(text, 10, max, &r);
    if (r != SCPE_OK) return false;
    *value = v;
    return true;
}

// The context a command names: a first word DEV:N (a letter first) names a
// line, otherwise the console's context serves the whole text.
t_stat select_context(const char* text, bool report, SEND_CONTEXT** snd, EXPECT_CONTEXT** exp,
                      const char** rest) {
    text = sim_skip_spaces(text);
    std::vector<char> word(std::strlen(text) + 1);
    const char* after = sim_scan_glyph(text, word.data(), ',', true, false, 0);
    // The leading letter matters: a quoted string may contain a colon, but it starts with a quote
    // and so is never looked up as a line name.
    if (std::isalpha(static_cast<unsigned char>(word[0])) && std::strchr(word.data(), ':') != nullptr) {
        SEND_CONTEXT* s = nullptr;
        EXPECT_CONTEXT* e = nullptr;
        t_stat r = tmxr_locate_line(word.data(), nullptr, &s, &e);
        if (r != SCPE_OK) {
            // EXPECT asks for a message naming the line; SEND and the SHOW routines get the bare
            // status.
            if (report) return sim_print_msg(r, "No such active line: %s\n", word.data());
            return r;
        }
        if (snd != nullptr) *snd = s;
        if (exp != nullptr) *exp = e;
        *rest = after;
        return SCPE_OK;
    }
    if (snd != nullptr) *snd = &sim_con_send;
    if (exp != nullptr) *exp = &sim_con_expect;
    *rest = text;
    return SCPE_OK;
}

// Drops the buffer together with the rules. A buffer_size of 0 makes sim_expect_match return at
// once, and references to rules are invalid afterwards.
void free_rules(EXPECT_CONTEXT* ctx) {
    ctx->rules.clear();
    ctx->buffer.clear();
    ctx->buffer.shrink_to_fit();
    ctx->insert_offset = 0;
    ctx->buffer_size = 0;
    ctx->filled = 0;
}

// Group variables set by the last regular-expression match.
int32_t match_groups_set = 0;

void set_match_groups(const std::vector<std::string>& groups) {
    char name[64];
    for (size_t i = 0; i < groups.size(); ++i) {
        std::snprintf(name, sizeof(name), "_EXPECT_MATCH_GROUP_%d", static_cast<int>(i));
        sim_setenv_value(name, groups[i].c_str());
    }
    // Blanks what an earlier match left behind. If one match set groups 0 to 3 and the next has
    // groups 0 and 1, then 2 and 3 become empty.
    for (int32_t i = static_cast<int32_t>(groups.size()); i < match_groups_set; ++i) {
        std::snprintf(name, sizeof(name), "_EXPECT_MATCH_GROUP_%d", i);
        sim_setenv_value(name, "");
    }
    // Kept as a maximum, so that variables beyond the current match go on being blanked after
    // later matches too.
    match_groups_set = std::max(match_groups_set, static_cast<int32_t>(groups.size()));
}

std::string printable(const uint8_t* data, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = data[i];
        if (c >= 0x20 && c < 0x7F) s += static_cast<char>(c);
        else {
            char esc[8];
            // Three octal digits keep the escape a fixed length: a carriage return is shown as
            // \015.
            std::snprintf(esc, sizeof(esc), "\\%03o", c);
            s += esc;
        }
    }
    return s;
}

// "~X" control characters of the console shortcuts.
std::vector<uint8_t> tilde_text(const char* text) {
    std::vector<uint8_t> out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '~') {
            out.push_back(static_cast<uint8_t>(*p));
            continue;
        }
        char c = p[1];
        // A tilde at the very end is dropped. Leaving here also keeps a zero byte away from the
        // strchr below, which would find the terminator and report a hit.
        if (c == '\0') break;
        ++p;
        if (std::isalpha(static_cast<unsigned char>(c))) {
            // Keeping the low five bits gives the control character for either case: M is 0x4D and
            // m is 0x6D, and both become 0x0D. A tilde before a character that no branch handles,
            // such as a digit, drops both.
            out.push_back(static_cast<uint8_t>(c & 0x1F));
        } else if (c == '@') {
            break;  // NUL ends the text
        } else if (std::strchr("[\\]^_", c) != nullptr) {
            out.push_back(static_cast<uint8_t>(c & 0x1F));
        } else if (c == '~') {
            out.push_back('~');
        }
    }
    return out;
}

// A debug line of an EXPECT or a SEND context, when its device debugs the
// context's mask.
template <typename Context>
void debug_line(const Context* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
template <typename Context>
void debug_line(const Context* ctx, const char* fmt, ...) {
    // This test saves the formatting but not the evaluation of the arguments, which is why the
    // matcher checks sim_dbg_enabled itself before it builds printable strings.
    if (!sim_dbg_enabled(ctx->debug_mask, ctx->device)) return;
    va_list args;
    va_start(args, fmt);
    sim_dbg_vprint(ctx->debug_mask, ctx->device, nullptr, fmt, args);
    va_end(args);
}

void show_debug_hint(FILE* st, DEVICE* dptr, uint32_t mask, const char* what) {
    if (dptr == nullptr || (dptr->debug_mask & mask) == 0) return;
    const char* flag = sim_dbg_flag_name(mask, dptr, nullptr);
    // The flag name is added just when the device has a table of debug flags; without one the hint
    // ends at the word DEBUG.
    bool has_table = dptr->debug_flags != nullptr && flag != nullptr;
    sim_print_stream(st, "  %s Debugging via: SET %s DEBUG%s%s\n", what, sim_dev_display_name(dptr),
                     has_table ? "=" : "", has_table ? flag : "");
}

// One rule as SHOW EXPECT lists it.
std::string rule_line(const EXPECT_RULE& r, uint32_t dflt) {
    std::string line = "    EXPECT";
    if (r.switches & SWMASK('P')) line += " -p";
    if (r.switches & SWMASK('C')) line += " -c";
    if (r.switches & SWMASK('R')) line += " -r";
    if (r.switches & SWMASK('I')) line += " -i";
    // Listed only when it differs from the line's current default, so changing the default changes
    // how existing rules are shown.
    if (r.halt_after != dflt) line += " HALTAFTER=" + std::to_string(r.halt_after);
    line += " " + r.match_text;
    if (r.repeat_count > 0) line += " [" + std::to_string(r.repeat_count) + "]";
    if (r.has_actions) line += " " + r.actions;
    return line + "\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// EXPECT rules

t_stat sim_expect_free_all(EXPECT_CONTEXT* ctx) {
    free_rules(ctx);
    return SCPE_OK;
}

t_stat sim_expect_clear(EXPECT_CONTEXT* ctx, const char* match) {
    auto& rules = ctx->rules;
    // Compares the text as typed, quotes included, so 'abc' and "abc" are different rules. All
    // rules with the text are removed, and the buffer goes along with the last one.
    rules.erase(std::remove_if(rules.begin(), rules.end(),
                               [match](const EXPECT_RULE& r) { return r.match_text == match; }),
                rules.end());
    if (rules.empty()) free_rules(ctx);
    return SCPE_OK;
}

t_stat sim_expect_set(EXPECT_CONTEXT* ctx, const char* match, int32_t count, uint32_t after,
                      const char* actions) {
    // The rule is built and checked completely before the context is touched, so a refused rule
    // leaves the existing ones as they were.
    const uint32_t switches = sim_switch_word;
    EXPECT_RULE rule;
    const std::string text = match;
    if (switches & SWMASK('R')) {
        // Only the enclosing quotes are removed. Backslashes reach the regular expression compiler
        // unchanged, unlike those of a plain string, which decode turns into bytes.
        std::string pattern = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
        std::unique_ptr<EXPECT_REGEX, EXPECT_REGEX_FREE> re(new (std::nothrow) EXPECT_REGEX);
        if (!re) return SCPE_MEM;
        int flags = REG_EXTENDED | ((switches & SWMASK('I')) ? REG_ICASE : 0);
        int err = regcomp(&re->compiled, pattern.c_str(), flags);
        if (err != 0) {
            char message[256];
            regerror(err, &re->compiled, message, sizeof(message));
            delete re.release();  // nothing was compiled
            return sim_print_msg(SCPE_ARG, "Regular Expression Error: %s\n", message);
        }
        // The matcher sizes its result array from this count, plus one entry for the whole match.
        rule.sub_expressions = static_cast<int32_t>(re->compiled.re_nsub);
        debug_line(ctx, "Expect Regular Expression: \"%s\" has %d sub expressions\n", pattern.c_str(),
                   rule.sub_expressions);
        rule.regex = std::move(re);
    } else {
        if (switches & SWMASK('I'))
            return sim_print_msg(SCPE_ARG, "Case independed matching is only valid for RegEx expect rules\n");
        auto bytes = decode(text);
        if (!bytes) return sim_print_msg(SCPE_ARG, "Invalid quoted string\n");
        rule.match = std::move(*bytes);
        if (ctx->device != nullptr)
            sim_dbg_dump(ctx->device, nullptr, rule.match.data(), "", static_cast<uint32_t>(rule.match.size()),
                         "Expect Match String", ctx->debug_mask);
    }
    // An identical persistent rule blocks the new one. Identical rules that are not persistent may
    // coexist; the first in the list is tried first.
    for (const EXPECT_RULE& r : ctx->rules) {
        if ((r.switches & SWMASK('P')) && r.match_text == text)
            return sim_print_msg(SCPE_ARG, "Persistent Expect rule with identical match string already exists\n");
    }
    // The test concerns the new rule's own delay: a rule without one may join others, but a rule
    // with one must be the first.
    if (after != 0 && !ctx->rules.empty())
        return sim_print_msg(SCPE_ARG,
                             "Multiple concurrent EXPECT rules aren't valid when a HALTAFTER parameter is non-zero\n");
    rule.halt_after = after;
    rule.match_text = text;
    rule.repeat_count = count;
    rule.switches = switches;
    if (actions != nullptr) {
        const char* a = sim_skip_spaces(sim_unexpanded_text(sim_skip_spaces(actions)));
        // Actions made up of spaces count as none, and a match then simply stops.
        if (*a != '\0') {
            rule.has_actions = true;
            rule.actions = a;
        }
    }
    // Worked out before the rule is moved from. A plain string needs just its own length. A
    // regular expression can match more than its own text, so it gets ten times that length but at
    // least 1024 bytes: a text of 200 characters gives 2000.
    size_t need = (switches & SWMASK('R')) ? std::max<size_t>(10 * text.size(), 1024) : rule.match.size();
    try {
        ctx->rules.push_back(std::move(rule));
        // The buffer is enlarged for the longest need and never shrunk while rules remain.
        if (need > ctx->buffer_size) {
            ctx->buffer.resize(need + 1, 0);
            ctx->buffer_size = need;
        }
    } catch (const std::bad_alloc&) {
        // If enlarging the buffer fails after the rule was added, the rule is taken out again, so
        // that none stays behind that the buffer cannot hold.
        if (!ctx->rules.empty() && ctx->rules.back().match_text == text) ctx->rules.pop_back();
        return SCPE_MEM;
    }
    return SCPE_OK;
}

t_stat sim_expect_parse(EXPECT_CONTEXT* ctx, const char* text) {
    const char* p = sim_skip_spaces(text);
    if (*p == '\0') return SCPE_2FARG;
    // The variable supplies the starting value, and a HALTAFTER= on the command overrides it.
    uint32_t after = default_halt_after(ctx);
    int32_t count = 0;
    if (*p == '[') {
        char* end = nullptr;
        long n = std::strtol(p + 1, &end, 10);
        if (end == p + 1 || *end != ']' || n < 1 || n > INT32_MAX)
            return sim_print_msg(SCPE_ARG, "Invalid Repeat count\n");
        // Stores the matches to let pass before acting: [3] becomes 2, so the third match
        // triggers. Without brackets the count is 0 and the first match does.
        count = static_cast<int32_t>(n - 1);
        p = sim_skip_spaces(end + 1);
    }
    bool halt_given = false;
    std::vector<char> word(std::strlen(p) + 1);
    const char* after_word = sim_scan_glyph(p, word.data(), ',', true, false, 0);
    if (std::strncmp(word.data(), "HALTAFTER=", 10) == 0) {
        uint64_t v = 0;
        if (!parse_limited(word.data() + 10, EXPECT_HALTAFTER_MAX, &v))
            return sim_print_msg(SCPE_ARG, "Invalid Halt After Value\n");
        after = static_cast<uint32_t>(v);
        halt_given = true;
        p = after_word;
    }
    if (*p != '\0' && !is_quote(*p)) return sim_print_msg(SCPE_ARG, "String must be quote delimited\n");
    // HALTAFTER= without a string creates no rule. It becomes the default of this line, kept in
    // the environment, and later rules pick it up.
    if (*p == '\0') {
        if (!halt_given) return SCPE_2FARG;
        sim_setenv_value(default_name("SIM_EXPECT_HALTAFTER", line_name(nullptr, ctx)).c_str(),
                         std::to_string(after).c_str());
        return SCPE_OK;
    }
    std::string match;
    const char* actions = scan_quoted(p, match);
    if (!closed_quote(match)) return sim_print_msg(SCPE_ARG, "String must be quote delimited\n");
    return sim_expect_set(ctx, match.c_str(), count, after, actions);
}

t_stat sim_expect_list_rules(FILE* st, EXPECT_CONTEXT* ctx) {
    const uint32_t dflt = default_halt_after(ctx);
    for (const EXPECT_RULE& r : ctx->rules) sim_print_stream(st, "%s", rule_line(r, dflt).c_str());
    return SCPE_OK;
}

t_stat sim_expect_show(FILE* st, EXPECT_CONTEXT* ctx, const char* match) {
    const uint32_t dflt = default_halt_after(ctx);
    if (ctx->buffer_size > 0) {
        sim_print_stream(st, "  Match Buffer Size: %d\n", static_cast<int>(ctx->buffer_size));
        sim_print_stream(st, "  Buffer Insert Offset: %d\n", static_cast<int>(ctx->insert_offset));
        sim_print_stream(st, "  Buffer Contents: %s\n",
                         quote_bytes(ctx->buffer.data(), ctx->insert_offset).c_str());
        if (dflt != 0) sim_print_stream(st, "  Default HaltAfter: %u instructions\n", dflt);
    }
    show_debug_hint(st, ctx->device, ctx->debug_mask, "Expect");
    sim_print_stream(st, "  Match Rules:\n");
    if (match == nullptr) return sim_expect_list_rules(st, ctx);
    bool any = false;
    for (const EXPECT_RULE& r : ctx->rules) {
        if (r.match_text != match) continue;
        any = true;
        sim_print_stream(st, "%s", rule_line(r, dflt).c_str());
    }
    // With a match text given, finding no such rule is an error, whereas listing all rules of an
    // empty context succeeds.
    if (!any) {
        sim_print_stream(st, "  No Rules match '%s'\n", match);
        return SCPE_ARG;
    }
    return SCPE_OK;
}

t_stat sim_expect_match(EXPECT_CONTEXT* ctx, int32_t c) {
    if (ctx == nullptr || ctx->rules.empty() || ctx->buffer_size == 0) return SCPE_OK;
    uint8_t* buf = ctx->buffer.data();
    const size_t size = ctx->buffer_size;
    // No terminator is written after the byte: in a circular buffer it
    // would overwrite the oldest byte, which a wrapped match still needs.
    buf[ctx->insert_offset++] = static_cast<uint8_t>(c);
    // Counts the valid bytes, up to the full size. Once the buffer has wrapped, insert_offset
    // alone can no longer tell how much history there is.
    if (ctx->filled < size) ++ctx->filled;
    const size_t ins = ctx->insert_offset;

    bool regex_tried = false;
    size_t matched = ctx->rules.size();
    for (size_t i = 0; i < ctx->rules.size(); ++i) {
        EXPECT_RULE& rule = ctx->rules[i];
        if (rule.regex) {
            // Remembered because it decides below what happens when the buffer is full.
            regex_tried = true;
            // A NUL the machine wrote ends what a C string can hold: the
            // subject starts after the last one.
            size_t start = ins;
            while (start > 0 && buf[start - 1] != 0) --start;
            const std::string subject_text(reinterpret_cast<const char*>(buf + start), ins - start);
            const char* subject = subject_text.c_str();
            debug_line(ctx, "Checking String: %s\n", subject);
            debug_line(ctx, "Against RegEx Match Rule: %s\n", rule.match_text.c_str());
            std::vector<regmatch_t> m(static_cast<size_t>(rule.sub_expressions) + 1);
            // REG_NOTBOL is passed because the subject is a window cut from a longer stream, so
            // its first byte is not the beginning of a line and ^ must not match there.
            if (regexec(&rule.regex->compiled, subject, m.size(), m.data(), REG_NOTBOL) != 0) continue;
            std::vector<std::string> groups;
            for (size_t g = 0; g < m.size(); ++g) {
                std::string value;
                // A group that took no part in the match has an offset of -1 and yields an empty
                // string.
                if (m[g].rm_so >= 0 && m[g].rm_eo >= m[g].rm_so)
                    value.assign(subject + m[g].rm_so, static_cast<size_t>(m[g].rm_eo - m[g].rm_so));
                debug_line(ctx, "%s=%s\n", ("_EXPECT_MATCH_GROUP_" + std::to_string(g)).c_str(), value.c_str());
                groups.push_back(value);
            }
            set_match_groups(groups);
            // Rules are tried in list order, and the first that matches ends the search.
            matched = i;
            break;
        }
        const size_t len = rule.match.size();
        // Keeps bytes that were never written, or were left from before the last match, from being
        // compared.
        if (ctx->filled < len) continue;
        const uint8_t* want = rule.match.data();
        if (ins >= len) {
            if (sim_dbg_enabled(ctx->debug_mask, ctx->device)) {
                debug_line(ctx, "Checking String[%d:%d]: %s\n", static_cast<int>(ins - len),
                           static_cast<int>(len), printable(buf + ins - len, len).c_str());
                debug_line(ctx, "Against Match Data: %s\n", printable(want, len).c_str());
            }
            // The comparison covers exactly the latest bytes, so a string matches at the moment
            // its last byte arrives.
            if (std::memcmp(buf + ins - len, want, len) != 0) continue;
        } else {
            // The match wraps around the end of the circular buffer.
            const size_t tail = len - ins;
            // Take a size of 10, a string of 5 bytes and ins at 2: tail is 3, so buf[0..1] is
            // compared with the last 2 bytes wanted and buf[7..9] with the first 3.
            if (sim_dbg_enabled(ctx->debug_mask, ctx->device)) {
                debug_line(ctx, "Checking String[0:%d]: %s\n", static_cast<int>(ins),
                           printable(buf, ins).c_str());
                debug_line(ctx, "Against Match Data: %s\n", printable(want, len).c_str());
            }
            if (std::memcmp(buf, want + tail, ins) != 0) continue;
            if (std::memcmp(buf + size - tail, want, tail) != 0) continue;
        }
        matched = i;
        break;
    }

    // Done before the next call, which writes at insert_offset without a bounds check.
    if (ctx->insert_offset == size) {
        if (regex_tried) {
            // A regular expression needs contiguous text, so the newer half moves to the front
            // instead of wrapping: of 1024 bytes the last 512 are kept, and filled drops to match.
            // Plain strings are compared in two pieces and can simply wrap.
            const size_t keep = size - size / 2;
            std::memmove(buf, buf + size / 2, keep);
            ctx->insert_offset = ctx->filled = keep;
            debug_line(ctx, "Buffer Full - sliding the last %d bytes to start of buffer new insert at: %d\n",
                       static_cast<int>(keep), static_cast<int>(keep));
        } else {
            ctx->insert_offset = 0;
            debug_line(ctx, "Buffer wrapping\n");
        }
    }
    if (matched == ctx->rules.size()) return SCPE_OK;

    EXPECT_RULE& rule = ctx->rules[matched];
    debug_line(ctx, "Matched expect pattern: %s\n", rule.match_text.c_str());
    sim_setenv_value("_EXPECT_MATCH_PATTERN", rule.match_text.c_str());
    // A match that is merely counted does not stop the machine or remove the rule, but it does
    // empty the buffer below, so the next one needs fresh output.
    if (rule.repeat_count > 0) {
        --rule.repeat_count;
        debug_line(ctx, "Waiting for %d more match%s before stopping\n", rule.repeat_count,
                   rule.repeat_count == 1 ? "" : "es");
    } else {
        // Copied now, because the rule may be erased before these are used.
        const uint32_t after = rule.halt_after;
        const uint32_t switches = rule.switches;
        if (rule.has_actions) {
            debug_line(ctx, "Initiating actions: %s\n", rule.actions.c_str());
            // Must come before the rule is removed, since the text passed belongs to it.
            sim_brk_setact(rule.actions.c_str());
        } else {
            debug_line(ctx, "No actions specified, stopping...\n");
            sim_brk_setact(nullptr);
        }
        // -C discards all rules of the context and wins over -P. Without either, the rule works
        // once and is erased, and the buffer goes when it was the last.
        if (switches & SWMASK('C')) {
            free_rules(ctx);
        } else if (!(switches & SWMASK('P'))) {
            ctx->rules.erase(ctx->rules.begin() + static_cast<std::ptrdiff_t>(matched));
            if (ctx->rules.empty()) free_rules(ctx);
        }
        // A delay in microseconds is scheduled as such: converted to
        // instructions it would not fit the event queue's 32-bit delay.
        if (switches & SWMASK('T')) sim_activate_after_d(&sim_expect_unit, static_cast<double>(after));
        else sim_activate(&sim_expect_unit, static_cast<int32_t>(std::min<uint32_t>(after, INT32_MAX)));
    }
    // Output that has already matched is forgotten, so the same bytes cannot complete a second
    // match.
    ctx->insert_offset = 0;
    ctx->filled = 0;
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// SEND input

t_stat sim_send_clear(SEND_CONTEXT* ctx) {
    // Drops the pending bytes by resetting both offsets; the storage and the last delays stay.
    ctx->insert_offset = 0;
    ctx->extract_offset = 0;
    return SCPE_OK;
}

t_stat sim_send_queue(SEND_CONTEXT* ctx, const uint8_t* bytes, size_t count, uint64_t after,
                      uint64_t delay) {
    // Bytes already injected are dropped.
    const size_t pending = ctx->insert_offset - ctx->extract_offset;
    // Moves what is still waiting to the front: with extract_offset 3 and insert_offset 5, two
    // bytes move and the new ones follow at offset 2. The areas may overlap, hence memmove.
    if (ctx->extract_offset > 0) {
        std::memmove(ctx->buffer.data(), ctx->buffer.data() + ctx->extract_offset, pending);
        ctx->extract_offset = 0;
        ctx->insert_offset = pending;
    }
    try {
        // If this fails, the bytes queued earlier are still intact and keep their timing.
        if (ctx->buffer.size() < pending + count) ctx->buffer.resize(pending + count);
    } catch (const std::bad_alloc&) {
        return SCPE_MEM;
    }
    if (count > 0) std::memcpy(ctx->buffer.data() + ctx->insert_offset, bytes, count);
    ctx->insert_offset += count;
    // With -T both times are microseconds: at 2,000,000 instructions per second, 5000 becomes
    // 10000 instructions.
    if (sim_switch_word & SWMASK('T')) {
        // Microseconds to instructions, in 64 bits.
        const double ips = sim_timer_inst_per_sec();
        delay = static_cast<uint64_t>(std::llround(static_cast<double>(delay) * ips / 1000000.0));
        after = static_cast<uint64_t>(std::llround(static_cast<double>(after) * ips / 1000000.0));
    }
    // These times govern the whole queue. Bytes left from an earlier SEND also wait for the new
    // AFTER and then follow at the new DELAY.
    ctx->delay = delay;
    ctx->after = after;
    ctx->next_time = send_clock() + static_cast<double>(after);
    return SCPE_OK;
}

// If 5000 instructions had elapsed and the reset drops them, the base grows by 5000 while the
// elapsed time falls to 0, so the send clock reads the same as before.
void sim_send_time_reset(double dropped) { send_clock_base += dropped; }

bool sim_send_next_byte(SEND_CONTEXT* ctx, t_stat* result) {
    // There are three outcomes: false when nothing is queued, true with a result of 0 when a byte
    // is waiting but not yet due, and true with STATUS_CHAR set when one is delivered.
    if (ctx == nullptr || ctx->extract_offset >= ctx->insert_offset) return false;
    const double now = send_clock();
    if (now < ctx->next_time) {
        debug_line(ctx, "Too soon to inject next byte\n");
        *result = 0;
        return true;
    }
    const uint8_t byte = ctx->buffer[ctx->extract_offset++];
    *result = STATUS_CHAR | byte;
    // The delay counts from this delivery, not from the time the byte was due, so a late poll does
    // not cause a burst.
    ctx->next_time = now + static_cast<double>(ctx->delay);
    // Rewinding an emptied queue lets the next SEND reuse the buffer from its start.
    if (ctx->extract_offset >= ctx->insert_offset) ctx->extract_offset = ctx->insert_offset = 0;
    char shown[8] = "";
    if (byte == ' ' || sim_is_printable(byte)) std::snprintf(shown, sizeof(shown), " '%c'", byte);
    debug_line(ctx, "Byte value: 0x%02X%s injected\n", byte, shown);
    return true;
}

t_stat sim_send_show(FILE* st, SEND_CONTEXT* ctx) {
    const std::string name = line_name(ctx, nullptr);
    sim_print_stream(st, "%s\n", name.c_str());
    const size_t pending = ctx->insert_offset - ctx->extract_offset;
    if (pending > 0) {
        sim_print_stream(st, "  %d bytes of pending input Data:\n    ", static_cast<int>(pending));
        sim_print_stream(st, "%s\n", quote_bytes(ctx->buffer.data() + ctx->extract_offset, pending).c_str());
    } else {
        sim_print_stream(st, "  No Pending Input Data\n");
    }
    const double ips = sim_timer_inst_per_sec();
    const double per_usec = ips / 1000000.0;
    const double now = send_clock();
    // Shown only while the first byte of the queue is still waiting; once it has gone,
    // extract_offset is above 0.
    if (pending > 0 && ctx->extract_offset == 0 && now < ctx->next_time) {
        const double left = ctx->next_time - now;
        // per_usec is the number of instructions in a microsecond. At 2,000,000 per second it is
        // 2, so 5000 instructions are shown as 2500 microseconds. Waits too short to reach one
        // microsecond, or an unknown speed, give instructions alone.
        if (ips > 0 && left > per_usec)
            sim_print_stream(st, "  Minimum of %.0f instructions (%.0f microseconds) before sending first character\n",
                             left, left / per_usec);
        else
            sim_print_stream(st, "  Minimum of %.0f instructions before sending first character\n", left);
    }
    const double delay = static_cast<double>(ctx->delay);
    if (ips > 0 && delay > per_usec)
        sim_print_stream(st, "  Minimum of %.0f instructions (%.0f microseconds) between characters\n", delay,
                         delay / per_usec);
    else
        sim_print_stream(st, "  Minimum of %.0f instructions between characters\n", delay);
    const uint64_t dflt_delay = read_default("SIM_SEND_DELAY", name).value_or(SEND_DEFAULT_DELAY);
    // The same fallback as in send_cmd: without a default of its own, the first byte waits as long
    // as the later ones.
    const uint64_t dflt_after = read_default("SIM_SEND_AFTER", name).value_or(dflt_delay);
    if (dflt_after != 0)
        sim_print_stream(st, "  Default delay before first character input is %" PRIu64 " instructions\n", dflt_after);
    if (dflt_delay != 0)
        sim_print_stream(st, "  Default delay between character input is %" PRIu64 " instructions\n", dflt_delay);
    show_debug_hint(st, ctx->device, ctx->debug_mask, "Send");
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Commands

t_stat expect_cmd(int32_t flag, const char* text) {
    // A nonzero flag adds a rule or a default; zero removes, and then no switches are scanned.
    // Removal without a string clears the whole context.
    if (flag) {
        text = sim_scan_switches(text);
        if (text == nullptr) return SCPE_INVSW;
    }
    EXPECT_CONTEXT* ctx = nullptr;
    const char* rest = nullptr;
    t_stat r = select_context(text, true, nullptr, &ctx, &rest);
    if (r != SCPE_OK) return r;
    if (flag) return sim_expect_parse(ctx, rest);
    rest = sim_skip_spaces(rest);
    if (*rest == '\0') return sim_expect_free_all(ctx);
    if (!is_quote(*rest)) return sim_print_msg(SCPE_ARG, "String must be quote delimited\n");
    std::string match;
    const char* after = scan_quoted(rest, match);
    if (*after != '\0') return SCPE_2MARG;
    return sim_expect_clear(ctx, match.c_str());
}

t_stat send_cmd(int32_t flag, const char* text) {
    if (flag) {
        text = sim_scan_switches(text);
        if (text == nullptr) return SCPE_INVSW;
    }
    SEND_CONTEXT* ctx = nullptr;
    const char* p = nullptr;
    t_stat r = select_context(text, false, &ctx, nullptr, &p);
    if (r != SCPE_OK) return r;
    if (!flag) {
        // Clearing takes nothing beyond an optional line name.
        if (*sim_skip_spaces(p) != '\0') return SCPE_2MARG;
        return sim_send_clear(ctx);
    }
    const std::string name = line_name(ctx, nullptr);
    uint64_t delay = read_default("SIM_SEND_DELAY", name).value_or(SEND_DEFAULT_DELAY);
    uint64_t after = read_default("SIM_SEND_AFTER", name).value_or(delay);
    p = sim_skip_spaces(p);
    if (*p == '\0') return SCPE_2FARG;
    bool delay_given = false, after_given = false;
    std::vector<char> word(std::strlen(p) + 1);
    // DELAY= and AFTER= may come in either order, but must stand before the string; the first
    // quote ends the options.
    while (*p != '\0' && !is_quote(*p)) {
        const char* next = sim_scan_glyph(p, word.data(), ',', true, false, 0);
        if (std::strncmp(word.data(), "DELAY=", 6) == 0) {
            if (!parse_limited(word.data() + 6, SEND_DELAY_MAX, &delay))
                return sim_print_msg(SCPE_ARG, "Invalid Delay Value\n");
            // A DELAY also sets the wait before the first byte unless AFTER was typed earlier, so
            // DELAY=500 alone gives 500 for both. An AFTER that follows overrides it.
            if (!after_given) after = delay;
            delay_given = true;
        } else if (std::strncmp(word.data(), "AFTER=", 6) == 0) {
            if (!parse_limited(word.data() + 6, SEND_DELAY_MAX, &after))
                return sim_print_msg(SCPE_ARG, "Invalid After Value\n");
            after_given = true;
        } else {
            return SCPE_ARG;
        }
        p = next;
    }
    // Without a string nothing is queued. The values typed become the line's defaults, and a
    // default that was not mentioned keeps its setting.
    if (*p == '\0') {
        if (delay_given)
            sim_setenv_value(default_name("SIM_SEND_DELAY", name).c_str(), std::to_string(delay).c_str());
        if (after_given)
            sim_setenv_value(default_name("SIM_SEND_AFTER", name).c_str(), std::to_string(after).c_str());
        return SCPE_OK;
    }
    std::string quoted;
    const char* rest = scan_quoted(p, quoted);
    if (*rest != '\0') return SCPE_2MARG;
    auto bytes = decode(quoted);
    if (!bytes) return sim_print_msg(SCPE_ARG, "Invalid String\n");
    return sim_send_queue(ctx, bytes->data(), bytes->size(), after, delay);
}

t_stat show_expect(FILE* st, DEVICE*, UNIT*, int32_t, const char* text) {
    EXPECT_CONTEXT* ctx = nullptr;
    const char* rest = nullptr;
    t_stat r = select_context(text, false, nullptr, &ctx, &rest);
    if (r != SCPE_OK) return r;
    rest = sim_skip_spaces(rest);
    std::string match;
    if (*rest != '\0') {
        if (!is_quote(*rest)) return SCPE_ARG;
        const char* after = scan_quoted(rest, match);
        if (*after != '\0') return SCPE_2MARG;
    }
    // No string, and therefore an empty match, selects the full listing.
    return sim_expect_show(st, ctx, match.empty() ? nullptr : match.c_str());
}

t_stat show_send(FILE* st, DEVICE*, UNIT*, int32_t, const char* text) {
    SEND_CONTEXT* ctx = nullptr;
    const char* rest = nullptr;
    t_stat r = select_context(text, false, &ctx, nullptr, &rest);
    if (r != SCPE_OK) return r;
    if (*sim_skip_spaces(rest) != '\0') return SCPE_2MARG;
    return sim_send_show(st, ctx);
}

// ---------------------------------------------------------------------------
// Console shortcuts

t_stat sim_set_console_halt(int32_t flag, const char* text) {
    if (!flag) return sim_expect_free_all(&sim_con_expect);
    if (text == nullptr || *text == '\0') return SCPE_2FARG;
    const uint32_t switches = sim_switch_word;
    // The new rule replaces all console rules, including those set by EXPECT.
    sim_expect_free_all(&sim_con_expect);
    std::vector<uint8_t> bytes = tilde_text(text);
    // -A puts a newline in front of the text, and -I leaves out the one that is otherwise added at
    // the end.
    if (switches & SWMASK('A')) bytes.insert(bytes.begin(), '\n');
    if (!(switches & SWMASK('I'))) bytes.push_back('\n');
    // sim_expect_set takes quoted text and decodes it, so the bytes are put into that form first.
    const std::string quoted = quote_bytes(bytes.data(), bytes.size());
    // The rule must be persistent and plain. The switches typed have other meanings here, and -I
    // would make sim_expect_set refuse a string that is no regular expression.
    sim_switch_word = SWMASK('P');
    t_stat r = sim_expect_set(&sim_con_expect, quoted.c_str(), 0, default_halt_after(&sim_con_expect), nullptr);
    sim_switch_word = switches;
    return r;
}

t_stat sim_set_console_delay(int32_t, const char* text) {
    if (text == nullptr || *text == '\0') return SCPE_2FARG;
    t_stat r = SCPE_OK;
    t_value v = sim_parse_uint(text, 10, EXPECT_HALTAFTER_MAX, &r);
    if (r != SCPE_OK) return r;
    // Changes the default that later rules start from; a rule already set keeps its own delay.
    sim_setenv_value(default_name("SIM_EXPECT_HALTAFTER", "CONSOLE").c_str(), std::to_string(v).c_str());
    return SCPE_OK;
}

t_stat sim_set_console_response(int32_t flag, const char* text) {
    if (!flag) return sim_send_clear(&sim_con_send);
    if (text == nullptr || *text == '\0') return SCPE_2FARG;
    std::vector<uint8_t> bytes = tilde_text(text);
    const uint32_t switches = sim_switch_word;
    // With both times at 0 the bytes are due at once, one per request for input. They join
    // whatever is already queued, and the caller's switches are restored afterwards.
    sim_switch_word &= ~SWMASK('T');
    t_stat r = sim_send_queue(&sim_con_send, bytes.data(), bytes.size(), 0, 0);
    sim_switch_word = switches;
    return r;
}
