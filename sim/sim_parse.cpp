// Value parsing and formatting: the word scanner, numbers in any radix,
// ranges, search specifiers, quoted strings and the value, interval and count
// formatters that the whole command language shares.
#include "scp.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Value of a digit or letter in radixes up to 36, or 99 for anything else.
int digit_value(int c) {
    // Explicit ASCII ranges keep the result independent of the locale. The 99 for other characters
    // exceeds the largest radix, so a caller's single test of digit against radix refuses them
    // too.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 99;
}

bool is_alnum_ascii(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Folds only a to z, whatever the locale; bytes from 128 up come back unchanged.
int fold_upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// Digits of a value in a radix (at least one), upper-case letters above 9.
std::string radix_digits(t_value value, uint32_t radix) {
    // 64 binary digits are the longest case. The digits come out lowest first and are then read
    // backwards, and the do loop makes 0 give "0" rather than an empty text. The radix must be at
    // least 2, or the division would not shrink the value.
    char digits[65];
    int n = 0;
    do {
        int d = static_cast<int>(value % radix);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        value /= radix;
    } while (value != 0);
    std::string s;
    while (n > 0) s += digits[--n];
    return s;
}

// A comma before every group of three digits counted from the right.
std::string group_digits(const std::string& digits) {
    std::string s;
    size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        // A comma goes in wherever a multiple of three digits is left. For 12345, three digits
        // remain at i = 2, which gives 12,345; the test on i keeps a comma from leading a text
        // such as 123.
        if (i > 0 && (n - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text scanning and comparison

bool sim_is_printable(int c) { return c >= 0 && c < 128 && std::isprint(c); }

// The range check comes first because std::isspace is defined only for unsigned char values and
// EOF. It also means that bytes from 128 up do not count as spaces.
bool sim_is_space(int c) { return c >= 0 && c < 128 && std::isspace(c); }

// Copies the next word of text into word and returns the start of what follows, past spaces and at
// most one terminator. No size is passed, so word must hold strlen(text) + 1 characters. It must
// not overlap text, because its closing NUL is written before the terminator is looked for.
const char* sim_scan_glyph(const char* text, char* word, char terminator, bool upper_case,
                           bool quote, char escape) {
    char* out = word;
    if (text == nullptr) {
        *out = '\0';
        return nullptr;
    }
    while (sim_is_space(static_cast<unsigned char>(*text))) ++text;
    // Holds the quote character that is open, or 0. While it is set, spaces and the terminator are
    // ordinary characters, and an unclosed quote takes the rest of the text.
    char open_quote = 0;
    while (*text != '\0') {
        char c = *text;
        if (open_quote != 0) {
            // The escape character stays in the word together with the character after it, so a
            // later decoder still sees the pair. Taking both here keeps an escaped quote from
            // closing the string.
            if (escape != 0 && c == escape && text[1] != '\0') {
                *out++ = c;
                ++text;
                c = *text;
            } else if (c == open_quote) {
                *out++ = static_cast<char>(upper_case ? fold_upper(c) : c);
                ++text;
                break;  // the word ends right after its closing quote
            }
        } else {
            if (sim_is_space(static_cast<unsigned char>(c)) || (terminator != 0 && c == terminator))
                break;
            // A quote may also open in the middle of a word: a"b c" is one word.
            if (quote && (c == '"' || c == '\'')) open_quote = c;
        }
        *out++ = static_cast<char>(upper_case ? fold_upper(static_cast<unsigned char>(c)) : c);
        ++text;
    }
    *out = '\0';
    // The terminator is skipped only directly after the word. With a comma as terminator, "A,B"
    // returns "B", but "A ,B" stops at the space and returns ",B".
    if (terminator != 0 && *text == terminator) ++text;
    while (sim_is_space(static_cast<unsigned char>(*text))) ++text;
    return text;
}

// Trims in place by writing NULs over trailing spaces, so the text must be writable. A NULL comes
// back as NULL.
char* sim_trim_right(char* text) {
    if (text == nullptr) return text;
    size_t n = std::strlen(text);
    while (n > 0 && sim_is_space(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
    return text;
}

int sim_strncmp_nocase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int ca = fold_upper(static_cast<unsigned char>(a[i]));
        int cb = fold_upper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        // Both characters are equal here, so a NUL means that both strings have ended; going on
        // would read past them.
        if (ca == 0) break;
    }
    return 0;
}

int sim_strcmp_nocase(const char* a, const char* b) {
    for (size_t i = 0;; ++i) {
        int ca = fold_upper(static_cast<unsigned char>(a[i]));
        int cb = fold_upper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

bool sim_abbreviates(const char* word, const char* name) {
    // An empty word is refused here, since it would otherwise compare equal to the start of any
    // name.
    if (name == nullptr || word == nullptr || *word == '\0') return false;
    size_t n = std::strlen(word);
    // The length test keeps a word longer than the name from matching: "SHO" abbreviates "SHOW",
    // but "SHOWS" does not.
    return n <= std::strlen(name) && sim_strncmp_nocase(word, name, n) == 0;
}

// Appends within a buffer of size bytes and returns the length that the full result would need, so
// a return of size or more tells the caller that text was cut. With "abc" in dest, "defg" in src
// and a size of 6, dest becomes "abcde" and 7 is returned.
size_t sim_str_append(char* dest, const char* src, size_t size) {
    size_t dlen = strnlen(dest, size);
    size_t slen = std::strlen(src);
    if (size == 0) return dlen + slen;
    // No NUL was found within size, so there is no room to append; the last byte is overwritten to
    // leave a terminated string.
    if (dlen >= size) {
        dest[size - 1] = '\0';
        return dlen + slen;
    }
    size_t room = size - 1 - dlen;
    size_t n = slen < room ? slen : room;
    std::memcpy(dest + dlen, src, n);
    dest[dlen + n] = '\0';
    return dlen + slen;
}

// Returns the full length of src, so a return of size or more means that the copy was cut. A size
// of 0 writes nothing, which also keeps size - 1 from wrapping around.
size_t sim_str_copy(char* dest, const char* src, size_t size) {
    size_t slen = std::strlen(src);
    if (size == 0) return slen;
    size_t n = slen < size - 1 ? slen : size - 1;
    std::memcpy(dest, src, n);
    dest[n] = '\0';
    return slen;
}

int32_t sim_ask_yes_no(const char* question) {
    // The Y switch is tested first, so it wins over N and also answers yes while a remote output
    // line is set.
    if (sim_switch_word & SWMASK('Y')) return 1;
    // With a remote output line set the answer is no without a prompt, so the call does not wait
    // on stdin.
    if ((sim_switch_word & SWMASK('N')) || sim_remote_output_line != nullptr) return 0;
    char answer[640];
    std::fputs(question, stdout);
    std::fflush(stdout);
    if (std::fgets(answer, sizeof(answer), stdin) == nullptr) {
        // End of file or an error counts as no. Clearing the stream's state lets a later read from
        // stdin try again.
        std::clearerr(stdin);
        return 0;
    }
    return (answer[0] == 'Y' || answer[0] == 'y') ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Numbers

t_value sim_text_to_value(const char* text, const char** end, uint32_t radix) {
    // On failure *end stays equal to text. That is how callers tell a missing or bad number from a
    // real 0, so it is moved only once the number is complete.
    if (end != nullptr) *end = text;
    if (text == nullptr || radix == 1 || radix > 36) return 0;
    const char* p = text;
    while (sim_is_space(static_cast<unsigned char>(*p))) ++p;
    // A prefix is accepted only when the radix is open or already matches it. In radix 16, "0b1"
    // is therefore the hexadecimal number B1, while in radix 0 it is binary 1.
    if ((radix == 0 || radix == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        radix = 16;
        p += 2;
    } else if ((radix == 0 || radix == 2) && p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        radix = 2;
        p += 2;
    } else if (radix == 0) {
        // The leading 0 is not skipped, so that "0" alone still has a digit and gives 0.
        radix = (p[0] == '0') ? 8 : 10;
    }
    t_value value = 0;
    const char* start = p;
    while (is_alnum_ascii(static_cast<unsigned char>(*p))) {
        bool letter = !(*p >= '0' && *p <= '9');
        // Up to radix 10 a letter ends the number, so "12K" gives 12 with *end at the K. Above
        // radix 10 a letter is a digit, and one that is too large fails the whole number, as G
        // does in radix 16.
        if (letter && radix <= 10) break;
        uint32_t d = static_cast<uint32_t>(digit_value(static_cast<unsigned char>(*p)));
        if (d >= radix) return 0;
        value = value * radix + d;
        ++p;
    }
    // No digit was read, as with an empty text or "0x" alone; *end still points at text.
    if (p == start) return 0;
    if (end != nullptr) *end = p;
    return value;
}

t_svalue sim_text_to_signed(const char* text, const char** end) {
    if (end != nullptr) *end = text;
    if (text == nullptr) return 0;
    const char* p = text;
    while (sim_is_space(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    // The sign is taken here because sim_text_to_value does not accept one.
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    uint32_t radix = 10;
    // Only the radix is chosen here; p stays on the prefix, which sim_text_to_value skips itself.
    // "-0x10" thus gives -16 and "-010" gives -8.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        radix = 16;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        radix = 2;
    } else if (p[0] == '0') {
        radix = 8;
    }
    const char* digits_end;
    t_value value = sim_text_to_value(p, &digits_end, radix);
    if (digits_end == p) return 0;
    if (end != nullptr) *end = digits_end;
    // The value is negated as a t_value, before the cast, so that the most negative number needs
    // no positive signed counterpart.
    return static_cast<t_svalue>(negative ? (0 - value) : value);
}

// Accepts a number only if it fills the whole text, apart from spaces around it, and does not
// exceed max. The parsed value is returned even with SCPE_ARG, so callers have to look at the
// status; a NULL status is allowed.
t_value sim_parse_uint(const char* text, uint32_t radix, t_value max, t_stat* status) {
    const char* end;
    t_value value = sim_text_to_value(text, &end, radix);
    t_stat r = SCPE_OK;
    if (text == nullptr || end == text || value > max) {
        r = SCPE_ARG;
    } else {
        while (sim_is_space(static_cast<unsigned char>(*end))) ++end;
        if (*end != '\0') r = SCPE_ARG;
    }
    if (status != nullptr) *status = r;
    return value;
}

namespace {

// Kept between calls: after the range 100-1FF, a "." in the next one means 1FF.
t_addr range_high_end;  // high end of the previous range: the meaning of "."

// A number of a range: through the machine's address parser when it is set
// and a device is given.
t_addr range_number(DEVICE* dptr, const char* text, const char** end, uint32_t radix) {
    if (sim_address_parser_hook != nullptr && dptr != nullptr)
        return sim_address_parser_hook(dptr, text, end);
    return sim_text_to_value(text, end, radix);
}

}  // namespace

// Reads one range and returns the text after it, or NULL when it is malformed. The forms are ALL,
// a single address, low-high or low:high, and low/length. *low and *high may already have been
// written when NULL is returned, so they count only on success.
const char* sim_parse_range(DEVICE* dptr, const char* text, t_addr* low, t_addr* high,
                            uint32_t radix, t_addr max, char terminator) {
    if (text == nullptr) return nullptr;
    const char* p = text;
    while (sim_is_space(static_cast<unsigned char>(*p))) ++p;
    // Makes "." and "$" symbols only when they stand alone; with anything else after them they go
    // to the number parser.
    auto ends_symbol = [terminator](char c) {
        return c == '\0' || c == '-' || c == '/' || c == ':' || sim_is_space(static_cast<unsigned char>(c)) ||
               (terminator != 0 && c == terminator);
    };
    // ALL is recognised only when the caller gives a max. The character after it must not be a
    // letter or digit, so a longer word that starts with ALL is not taken for it.
    if (max != 0 && sim_strncmp_nocase(p, "ALL", 3) == 0 &&
        !is_alnum_ascii(static_cast<unsigned char>(p[3]))) {
        *low = 0;
        *high = max;
        p += 3;
    } else {
        if (p[0] == '.' && ends_symbol(p[1])) {
            *low = range_high_end;
            ++p;
        } else if (p[0] == '$' && ends_symbol(p[1])) {
            *low = sim_last_value;
            ++p;
        } else {
            const char* end;
            *low = range_number(dptr, p, &end, radix);
            if (end == p) return nullptr;
            p = end;
        }
        if (*p == '-' || *p == ':') {
            const char* start = p + 1;
            const char* end;
            *high = range_number(dptr, start, &end, radix);
            // A range has to run upwards; equal ends are allowed and give a single address.
            if (end == start || *high < *low) return nullptr;
            p = end;
        } else if (*p == '/') {
            const char* start = p + 1;
            const char* end;
            // A length is a count and not an address, so it bypasses the machine's address parser.
            // In radix 16, 100/10 covers 100 to 10F.
            t_value length = sim_text_to_value(start, &end, radix);
            // A length of 0 is refused because low + 0 - 1 would put the end below the start.
            if (end == start || length == 0) return nullptr;
            *high = *low + length - 1;
            p = end;
        } else {
            *high = *low;
        }
    }
    range_high_end = *high;
    while (sim_is_space(static_cast<unsigned char>(*p))) ++p;
    if (terminator != 0) {
        // When the caller names a terminator it is required, so a range that ends without it
        // fails.
        if (*p != terminator) return nullptr;
        ++p;
        while (sim_is_space(static_cast<unsigned char>(*p))) ++p;
    }
    return p;
}

// ---------------------------------------------------------------------------
// Search specifiers

namespace {

// Sets a test that any value passes: OR with a zero mask changes nothing, and relation 6 is >=,
// here against 0. Both arrays, where present, need machine_examine_max entries.
void search_neutral(SEARCH_CRITERIA* criteria) {
    criteria->logical = 0;
    criteria->relation = 6;
    criteria->count = 1;
    for (int32_t i = 0; i < machine_examine_max; ++i) {
        if (criteria->mask != nullptr) criteria->mask[i] = 0;
        if (criteria->compare != nullptr) criteria->compare[i] = 0;
    }
}

// The shared grammar of both parsers; the value parser stores the values of
// one part at the given array and returns the units it used, or 0 on failure.
template <typename ValueParser>
SEARCH_CRITERIA* parse_search_parts(const char* text, SEARCH_CRITERIA* criteria,
                                    ValueParser parse_value, bool symbolic) {
    if (text == nullptr || criteria == nullptr || criteria->mask == nullptr ||
        criteria->compare == nullptr)
        return nullptr;
    search_neutral(criteria);
    int32_t compare_units = 0;
    int32_t mask_units = 0;
    const char* p = text;
    while (sim_is_space(static_cast<unsigned char>(*p))) ++p;
    // The loop guard also keeps NUL away from strchr, which would find it at the end of either
    // operator list.
    while (*p != '\0') {
        static const char logicals[] = "|&^";
        static const char relations[] = "=!><";
        const char* op;
        if ((op = std::strchr(logicals, *p)) != nullptr) {
            // The position in the list is the code: 0 for OR, 1 for AND and 2 for XOR.
            // sim_search_test relies on this order.
            int32_t code = static_cast<int32_t>(op - logicals);
            int32_t units = parse_value(p + 1, &p, criteria->mask);
            if (units == 0) return nullptr;
            criteria->logical = code;
            mask_units = units;
        } else if ((op = std::strchr(relations, *p)) != nullptr) {
            int32_t code = static_cast<int32_t>(op - relations);
            ++p;
            // A second "=" adds 4 to the code: ">" is 2 and ">=" is 6, "<" is 3 and "<=" is 7. "="
            // and "==" give 0 and 4, which both test for equality.
            if (*p == '=') {
                code += 4;
                ++p;
            }
            // The start is passed by value and p receives the rest, so a parser has to set the
            // rest whenever it returns a unit count above 0.
            int32_t units = parse_value(p, &p, criteria->compare);
            if (units == 0) return nullptr;
            criteria->relation = code;
            compare_units = units;
        } else {
            return nullptr;
        }
        while (sim_is_space(static_cast<unsigned char>(*p))) ++p;
    }
    criteria->count = 1;
    if (symbolic) {
        // The comparison decides how many units are tested; the mask's count serves only when no
        // comparison was given.
        int32_t units = compare_units != 0 ? compare_units : mask_units;
        if (units > 0) criteria->count = units;
    }
    return criteria;
}

// A value part as a number in the radix: one unit, or 0 when none is there.
int32_t parse_number_part(const char* start, const char** rest, t_value* values, uint32_t radix) {
    const char* end;
    t_value v = sim_text_to_value(start, &end, radix);
    if (end == start) return 0;
    values[0] = v;
    *rest = end;
    return 1;
}

}  // namespace

// Takes plain numbers, one unit per part. In radix 16, "&FF=12" keeps the low byte and asks
// whether it is 12, so 3412 matches.
SEARCH_CRITERIA* sim_parse_search(const char* text, uint32_t radix, SEARCH_CRITERIA* criteria) {
    auto numeric = [radix](const char* start, const char** rest, t_value* values) -> int32_t {
        return parse_number_part(start, rest, values, radix);
    };
    return parse_search_parts(text, criteria, numeric, false);
}

SEARCH_CRITERIA* sim_parse_search_symbolic(const char* text, uint32_t radix,
                                           SEARCH_CRITERIA* criteria) {
    auto symbolic = [radix](const char* start, const char** rest, t_value* values) -> int32_t {
        // The word can be as long as the remaining text, and sim_scan_glyph checks no size, so
        // room is made for all of it and a NUL.
        std::string word(std::strlen(start) + 1, '\0');
        const char* after = sim_scan_glyph(start, word.data(), 0, true, false, 0);
        if (word[0] != '\0') {
            UNIT* uptr = sim_default_device != nullptr ? sim_default_device->units : nullptr;
            // Parsed into a scratch array, so values keeps its contents if the symbolic parse
            // fails. It has at least one element even when machine_examine_max is not positive.
            std::vector<t_value> parsed(static_cast<size_t>(machine_examine_max > 0 ? machine_examine_max : 1), 0);
            t_stat r = vax_parse_symbolic(word.c_str(), 0, uptr, parsed.data(), sim_switch_word);
            if (r <= 0) {
                // A result of 0 or below is a success that carries the number of extra units: 0
                // means one unit and -3 means four.
                int32_t units = 1 - r;
                if (units > machine_examine_max) units = machine_examine_max;
                for (int32_t i = 0; i < units; ++i) values[i] = parsed[static_cast<size_t>(i)];
                *rest = after;
                return units;
            }
        }
        // A word that the symbolic parser refuses is tried as a plain number. That reads only the
        // digits, so *rest may then lie inside the word.
        return parse_number_part(start, rest, values, radix);
    };
    return parse_search_parts(text, criteria, symbolic, true);
}

int32_t sim_search_test(const SEARCH_CRITERIA* criteria) {
    // Without criteria or an examine buffer there is nothing to test, and the location counts as a
    // match.
    if (criteria == nullptr || sim_examine_buffer == nullptr) return 1;
    int32_t count = criteria->count;
    if (count < 1) count = 1;
    if (count > machine_examine_max) count = machine_examine_max;
    // The units form one number with the last unit most significant (a
    // longword read as four bytes): the highest unit that differs decides
    // the order, so 5 > 0 and 5 != 0 hold for a longword as for a byte.
    int order = 0;
    for (int32_t i = count - 1; i >= 0 && order == 0; --i) {
        t_value v = sim_examine_buffer[i];
        t_value m = criteria->mask[i];
        switch (criteria->logical) {
        case 1: v &= m; break;
        case 2: v ^= m; break;
        // Also the neutral case: with a zero mask the OR leaves the value as it is.
        default: v |= m; break;
        }
        t_value c = criteria->compare[i];
        order = v < c ? -1 : (v > c ? 1 : 0);
    }
    switch (criteria->relation) {
    case 1:
    case 5: return order != 0;  // "!" and "!=": inequality
    case 2: return order > 0;
    case 3: return order < 0;
    case 6: return order >= 0;
    case 7: return order <= 0;
    // Codes 0 and 4, "=" and "==", end up here.
    default: return order == 0;
    }
}

// ---------------------------------------------------------------------------
// Quoted strings

t_stat sim_decode_quoted(const char* text, uint8_t* buffer, size_t* length) {
    // The outputs are cleared before any check, so that a failure leaves length 0 and an empty
    // buffer.
    if (length != nullptr) *length = 0;
    if (buffer != nullptr) buffer[0] = 0;
    if (text == nullptr || buffer == nullptr) return SCPE_ARG;
    size_t n = std::strlen(text);
    char q = text[0];
    // The text must be just the quoted string, with the same quote character at both ends and
    // nothing around it.
    if (n < 2 || (q != '"' && q != '\'') || text[n - 1] != q) return SCPE_ARG;
    const char* p = text + 1;
    const char* end = text + n - 1;
    // Each output byte uses up at least one character between the quotes, so a buffer of
    // strlen(text) - 1 bytes holds the result and its NUL.
    size_t out = 0;
    while (p < end) {
        char c = *p++;
        // The enclosing quote may appear inside only when escaped; the other kind of quote needs
        // no backslash.
        if (c == q) {
            buffer[0] = 0;
            return SCPE_ARG;
        }
        if (c != '\\') {
            buffer[out++] = static_cast<uint8_t>(c);
            continue;
        }
        if (p >= end) {  // the backslash escapes the closing quote: no closing quote
            buffer[0] = 0;
            return SCPE_ARG;
        }
        c = *p++;
        switch (c) {
        case '"': case '\'': case '\\': case '?': buffer[out++] = static_cast<uint8_t>(c); break;
        case 'b': buffer[out++] = '\b'; break;
        case 'e': buffer[out++] = 27; break;
        case 'f': buffer[out++] = '\f'; break;
        case 'n': buffer[out++] = '\n'; break;
        case 'r': buffer[out++] = '\r'; break;
        case 't': buffer[out++] = '\t'; break;
        case 'v': buffer[out++] = '\v'; break;
        case 'x': {
            int v = 0, digits = 0;
            // Takes one or two hexadecimal digits: \x41 gives 65, and a third digit is ordinary
            // text.
            while (digits < 2 && p < end && std::isxdigit(static_cast<unsigned char>(*p))) {
                v = v * 16 + digit_value(static_cast<unsigned char>(*p++));
                ++digits;
            }
            if (digits == 0) {
                buffer[0] = 0;
                return SCPE_ARG;
            }
            buffer[out++] = static_cast<uint8_t>(v);
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                int v = c - '0', digits = 1;
                // Takes up to three octal digits, the first of which is already in v: \101 gives
                // 65. The cast keeps the low 8 bits.
                while (digits < 3 && p < end && *p >= '0' && *p <= '7') {
                    v = v * 8 + (*p++ - '0');
                    ++digits;
                }
                buffer[out++] = static_cast<uint8_t>(v);
                break;
            }
            buffer[0] = 0;
            return SCPE_ARG;
        }
    }
    // An escape such as \0 can put a zero byte inside the result, so the length and not this NUL
    // marks its true end.
    buffer[out] = 0;
    if (length != nullptr) *length = out;
    return SCPE_OK;
}

// Writes bytes as a quoted string that sim_decode_quoted can read back. The text comes from malloc
// and belongs to the caller, who releases it with free; NULL means that memory ran out.
char* sim_quote_bytes(const uint8_t* bytes, size_t length) {
    // The worst case is four characters for each byte, a backslash and three octal digits, plus
    // two quotes and the NUL.
    char* text = static_cast<char*>(std::malloc(4 * length + 3));
    if (text == nullptr) return nullptr;
    bool has_double = false, has_single = false;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '"') has_double = true;
        if (bytes[i] == '\'') has_single = true;
    }
    // Single quotes are used only when they save escapes, that is when the bytes hold double
    // quotes and no single ones.
    char q = (has_double && !has_single) ? '\'' : '"';
    char* out = text;
    *out++ = q;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = bytes[i];
        switch (c) {
        case '\b': *out++ = '\\'; *out++ = 'b'; continue;
        case '\t': *out++ = '\\'; *out++ = 't'; continue;
        case '\n': *out++ = '\\'; *out++ = 'n'; continue;
        case '\v': *out++ = '\\'; *out++ = 'v'; continue;
        case '\f': *out++ = '\\'; *out++ = 'f'; continue;
        case '\r': *out++ = '\\'; *out++ = 'r'; continue;
        case '\\': *out++ = '\\'; *out++ = '\\'; continue;
        default: break;
        }
        // Any other unprintable byte becomes exactly three octal digits, so a digit that follows
        // is not read as part of the escape: byte 7 and then "1" gives \0071.
        if (c == static_cast<uint8_t>(q)) {
            *out++ = '\\';
            *out++ = q;
        } else if (sim_is_printable(c)) {
            *out++ = static_cast<char>(c);
        } else {
            *out++ = '\\';
            *out++ = static_cast<char>('0' + ((c >> 6) & 7));
            *out++ = static_cast<char>('0' + ((c >> 3) & 7));
            *out++ = static_cast<char>('0' + (c & 7));
        }
    }
    *out++ = q;
    *out = '\0';
    return text;
}

// ---------------------------------------------------------------------------
// Formatting

namespace {

constexpr size_t FORMAT_FIELD = 86;  // widest text: 64 binary digits, 21 commas and a sign

bool comma_format(uint32_t format) { return format == FMT_COMMAS || format == FMT_SIGNED_COMMAS; }

// The text of a value in a format; width as the formats read it.
std::string format_value_text(uint32_t radix, t_value value, uint32_t width, uint32_t format) {
    // A radix out of range falls back to 10, which also keeps radix_digits from dividing by 0 or
    // 1.
    if (radix < 2 || radix > 36) radix = 10;
    bool negative = false;
    if ((format == FMT_SIGNED || format == FMT_SIGNED_COMMAS) && static_cast<t_svalue>(value) < 0) {
        negative = true;
        value = 0 - value;
    }
    std::string digits = radix_digits(value, radix);
    switch (format) {
    case FMT_ZERO_FILL:
    case FMT_SPACE_FILL: {
        // For the fill formats the field is as long as the width's mask written in the radix. A
        // mask of FFFF gives 4 digits in radix 16 and 6 in radix 8. A longer value is not cut.
        size_t field = radix_digits(sim_width_mask(width), radix).size();
        if (digits.size() < field)
            digits.insert(0, field - digits.size(), format == FMT_ZERO_FILL ? '0' : ' ');
        return digits;
    }
    case FMT_COMMAS:
    case FMT_SIGNED_COMMAS: {
        std::string grouped = (negative ? "-" : "") + group_digits(digits);
        if (width == 0) return grouped;
        if (width <= FORMAT_FIELD) {
            // A text wider than its field shows asterisks: never a wrong number.
            if (grouped.size() > width) return std::string(width, '*');
            return std::string(width - grouped.size(), ' ') + grouped;
        }
        // In a field wider than FORMAT_FIELD the text is right-aligned within the first 86
        // columns, and the rest of the width follows as spaces.
        std::string s = std::string(FORMAT_FIELD - grouped.size(), ' ') + grouped;
        s.append(width - FORMAT_FIELD, ' ');
        return s;
    }
    default:
        return (negative ? "-" : "") + digits;
    }
}

}  // namespace

// With a NULL buffer only the length of the text is returned, without its NUL, so a caller can
// measure first. Otherwise the result is a status.
t_stat sim_format_value(char* buffer, uint32_t radix, t_value value, uint32_t width,
                        uint32_t format) {
    std::string text = format_value_text(radix, value, width, format);
    if (buffer == nullptr) return static_cast<t_stat>(text.size());
    // Comma formats with a width have already been fitted to it. For the others, width limits the
    // number of characters, and a longer text leaves an empty buffer and SCPE_IOERR rather than
    // part of a number.
    if (!(comma_format(format) && width != 0) && text.size() > width) {
        buffer[0] = '\0';
        return SCPE_IOERR;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return SCPE_OK;
}

t_stat sim_print_value(FILE* st, uint32_t radix, t_value value, uint32_t width,
                       uint32_t format) {
    if (st == nullptr) return sim_format_value(nullptr, radix, value, width, format);
    char buffer[FORMAT_FIELD + 1];
    // Limiting the width to FORMAT_FIELD keeps padded text inside the local buffer.
    sim_format_value(buffer, radix, value, width > FORMAT_FIELD ? FORMAT_FIELD : width, format);
    if (sim_print_stream(st, "%s", buffer) < 0) return SCPE_IOERR;
    return SCPE_OK;
}

t_stat sim_print_size_all(t_value value) {
    char text[FORMAT_FIELD + 1];
    // 17 columns hold 13 digits and their 4 commas; a larger value shows as asterisks.
    sim_format_value(text, 10, value, 17, FMT_COMMAS);
    t_stat r = SCPE_OK;
    if (sim_print_stream(stdout, "%s", text) < 0) r = SCPE_IOERR;
    // A log that is stdout itself is skipped so the text does not appear twice. The log also gets
    // nothing while a remote output line is set. A failed write does not stop the others, but it
    // makes the result SCPE_IOERR.
    if (sim_log_stream != nullptr && sim_log_stream != stdout && sim_remote_output_line == nullptr &&
        sim_print_stream(sim_log_stream, "%s", text) < 0)
        r = SCPE_IOERR;
    if (sim_debug_stream != nullptr && sim_debug_stream != stdout &&
        sim_print_stream(sim_debug_stream, "%s", text) < 0)
        r = SCPE_IOERR;
    return r;
}

// Formats a time in its largest non-zero unit. The result lives in a static string, so the next
// call overwrites it and a caller has to copy what it wants to keep. Zero and NaN give an empty
// text.
const char* sim_format_interval(double seconds) {
    static std::string text;
    text.clear();
    if (seconds == 0 || std::isnan(seconds)) return text.c_str();
    const char* sign = "";
    if (seconds < 0) {
        sign = "-";
        seconds = -seconds;
    }
    double whole = std::floor(seconds);
    // The fraction is rounded to whole microseconds before it is split, so msec and usec come from
    // the same rounded number.
    double usecs_total = std::round((seconds - whole) * 1e6);
    double msec = std::floor(usecs_total / 1000.0);
    double usec = usecs_total - msec * 1000.0;
    // For 0.9999996 the fraction rounds to 1000000 microseconds, or 1000 msec; carrying it over
    // gives "1 second".
    if (msec >= 1000.0) {  // rounding reached a whole second
        msec -= 1000.0;
        whole += 1.0;
    }
    double days = std::floor(whole / 86400.0);
    double rest = whole - days * 86400.0;
    double hours = std::floor(rest / 3600.0);
    rest -= hours * 3600.0;
    double minutes = std::floor(rest / 60.0);
    double secs = rest - minutes * 60.0;

    char frac[64] = "";
    if (msec != 0 || usec != 0) {
        // Both parts are padded to three digits, and the trailing zeros are then dropped: 1.5
        // seconds gives ".500000" and then ".5".
        std::snprintf(frac, sizeof(frac), ".%03.0f%03.0f", msec, usec);
        size_t n = std::strlen(frac);
        while (n > 1 && frac[n - 1] == '0') frac[--n] = '\0';
        if (n == 1) frac[0] = '\0';
    }
    char buf[256];
    if (days != 0) {
        // For exactly one day the "s" of "hours" is added here, because the text then starts with
        // "1 " and gets none at the end: 90061 gives "1 day 01:01:01 hours".
        std::snprintf(buf, sizeof(buf), "%s%.0f day%s %02.0f:%02.0f:%02.0f%s hour%s", sign, days,
                      days == 1 ? "" : "s", hours, minutes, secs, frac, days == 1 ? "s" : "");
    } else if (hours != 0) {
        std::snprintf(buf, sizeof(buf), "%s%.0f:%02.0f:%02.0f%s hour", sign, hours, minutes, secs, frac);
    } else if (minutes != 0) {
        std::snprintf(buf, sizeof(buf), "%s%.0f:%02.0f%s minute", sign, minutes, secs, frac);
    } else if (secs != 0) {
        std::snprintf(buf, sizeof(buf), "%s%.0f%s second", sign, secs, frac);
    } else if (msec != 0 && usec != 0) {
        // The microseconds become decimals of a millisecond: 0.0015 gives msec 1 and usec 500,
        // which reads "1.5 msecs".
        char micro[8];
        std::snprintf(micro, sizeof(micro), "%03.0f", usec);
        size_t n = std::strlen(micro);
        while (n > 0 && micro[n - 1] == '0') micro[--n] = '\0';
        std::snprintf(buf, sizeof(buf), "%s%.0f.%s msec", sign, msec, micro);
    } else if (msec != 0) {
        std::snprintf(buf, sizeof(buf), "%s%.0f msec", sign, msec);
    } else {
        std::snprintf(buf, sizeof(buf), "%s%.0f usec", sign, usec);
    }
    text = buf;
    // The plural is decided by the text itself: "1 second" stays as it is, while "1.5 second" and
    // "1:30 minute" gain an "s".
    if (text.compare(0, 2, "1 ") != 0) text += 's';
    return text.c_str();
}

// Rounds to a whole number and groups its digits. The result is static and lasts until the next
// call.
const char* sim_format_count(double value) {
    static std::string text;
    // The largest finite double has 309 digits before its decimal point, so it fits with a sign.
    char buf[400];
    std::snprintf(buf, sizeof(buf), "%.0f", value);
    // Group each run of digits in threes from its right end, so that a sign
    // never takes a comma: 1234567 gives 1,234,567 and -1234 gives -1,234.
    text.clear();
    const char* p = buf;
    while (*p != '\0') {
        if (*p >= '0' && *p <= '9') {
            const char* start = p;
            while (*p >= '0' && *p <= '9') ++p;
            text += group_digits(std::string(start, p));
        } else {
            // Anything that is not a digit is copied as it stands: the minus sign, or the letters
            // printed for an infinity or NaN.
            text += *p++;
        }
    }
    return text.c_str();
}
