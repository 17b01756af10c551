// Value parsing and formatting helpers: the word scanner, numbers, ranges,
// search specifiers, quoted strings and the formatters.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Numbers

struct ValueCase {
    const char* text;
    uint32_t radix;
    t_value value;
    int consumed;  // characters taken; -1: the conversion fails (end at the start)
};

TEST(TextToValue, Table) {
    const ValueCase cases[] = {
        {"0x1F", 0, 31, 4},
        {"0X1f", 16, 31, 4},
        {"1F", 16, 31, 2},
        {"019", 0, 0, -1},            // 9 is not an octal digit
        {"017", 0, 15, 3},
        {"12G", 16, 0, -1},           // G is not a hexadecimal digit
        {"12G", 10, 12, 2},           // a letter ends a decimal number
        {"0b101", 0, 5, 5},
        {"0b101", 2, 5, 5},
        {"0b101", 16, 0xB101, 5},     // no binary prefix in radix 16
        {"  42 rest", 10, 42, 4},     // leading white space is skipped
        {"Zz", 36, 35 * 36 + 35, 2},
        {"18446744073709551616", 10, 0, 20},  // modulo 2^64, no overflow check
        {"", 10, 0, -1},
        {"x", 10, 0, -1},
        {"0x", 0, 0, -1},             // a prefix with no digit
        {"12", 1, 0, -1},             // bad radixes
        {"12", 37, 0, -1},
        {"777", 8, 511, 3},
        {"8", 8, 0, -1},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        t_value v = sim_text_to_value(c.text, &end, c.radix);
        EXPECT_EQ(v, c.value) << c.text << " radix " << c.radix;
        if (c.consumed < 0)
            EXPECT_EQ(end, c.text) << c.text;
        else
            EXPECT_EQ(end - c.text, c.consumed) << c.text;
    }
}

TEST(TextToSigned, Table) {
    const struct {
        const char* text;
        t_svalue value;
        int consumed;
    } cases[] = {
        {"-10", -10, 3},  {"+0x10", 16, 5}, {"-0b11", -3, 5}, {"010", 8, 3},
        {" -7x", -7, 3},  {"-", 0, -1},     {"-09", 0, -1},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(sim_text_to_signed(c.text, &end), c.value) << c.text;
        if (c.consumed < 0)
            EXPECT_EQ(end, c.text) << c.text;
        else
            EXPECT_EQ(end - c.text, c.consumed) << c.text;
    }
}

TEST(ParseUint, StatusTable) {
    const struct {
        const char* text;
        uint32_t radix;
        t_value max;
        t_stat status;
        t_value value;
    } cases[] = {
        {"100", 10, 1000, SCPE_OK, 100},
        {"100  ", 10, 1000, SCPE_OK, 100},
        {"1001", 10, 1000, SCPE_ARG, 1001},
        {"12x", 10, 1000, SCPE_ARG, 12},
        {"", 10, 1000, SCPE_ARG, 0},
        {"-5", 10, 1000, SCPE_ARG, 0},
        {"ff", 16, 255, SCPE_OK, 255},
    };
    for (const auto& c : cases) {
        t_stat r = -1;
        t_value v = sim_parse_uint(c.text, c.radix, c.max, &r);
        EXPECT_EQ(r, c.status) << c.text;
        if (r == SCPE_OK) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// ---------------------------------------------------------------------------
// Ranges

TEST(ParseRange, Table) {
    const struct {
        const char* text;
        uint32_t radix;
        t_addr max;
        bool ok;
        t_addr low, high;
    } cases[] = {
        {"100/10", 8, 0, true, 0100, 0107},  // length in the radix too
        {"10-5", 10, 0, false, 0, 0},        // high below low
        {"ALL", 10, 1023, true, 0, 1023},
        {"all", 10, 1023, true, 0, 1023},
        {"ALL", 10, 0, false, 0, 0},         // ALL needs a maximum
        {"5:9", 10, 0, true, 5, 9},
        {"7", 10, 0, true, 7, 7},
        {"1F-2F", 16, 0, true, 0x1F, 0x2F},
        {"4/0", 10, 0, false, 0, 0},         // zero length
        {"4-", 10, 0, false, 0, 0},          // missing second number
        {"4-x", 10, 0, false, 0, 0},
        {"zz", 10, 0, false, 0, 0},
        {"", 10, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        t_addr lo = 99, hi = 99;
        const char* rest = sim_parse_range(nullptr, c.text, &lo, &hi, c.radix, c.max, 0);
        EXPECT_EQ(rest != nullptr, c.ok) << c.text;
        if (c.ok && rest != nullptr) {
            EXPECT_EQ(lo, c.low) << c.text;
            EXPECT_EQ(hi, c.high) << c.text;
            EXPECT_EQ(*rest, '\0') << c.text;
        }
    }
}

TEST(ParseRange, DotIsThePreviousHighEnd) {
    t_addr lo, hi;
    ASSERT_NE(sim_parse_range(nullptr, "200-300", &lo, &hi, 10, 0, 0), nullptr);
    ASSERT_NE(sim_parse_range(nullptr, ".", &lo, &hi, 10, 0, 0), nullptr);
    EXPECT_EQ(lo, 300u);
    EXPECT_EQ(hi, 300u);
    ASSERT_NE(sim_parse_range(nullptr, ".-310", &lo, &hi, 10, 0, 0), nullptr);
    EXPECT_EQ(lo, 300u);
    EXPECT_EQ(hi, 310u);
    ASSERT_NE(sim_parse_range(nullptr, "./2", &lo, &hi, 10, 0, 0), nullptr);
    EXPECT_EQ(lo, 310u);
    EXPECT_EQ(hi, 311u);
}

TEST(ParseRange, DollarIsTheLastExaminedValue) {
    t_addr lo, hi;
    sim_last_value = 0x1234;
    ASSERT_NE(sim_parse_range(nullptr, "$", &lo, &hi, 16, 0, 0), nullptr);
    EXPECT_EQ(lo, 0x1234u);
    EXPECT_EQ(hi, 0x1234u);
    sim_last_value = 0;
}

TEST(ParseRange, Terminator) {
    t_addr lo, hi;
    const char* rest = sim_parse_range(nullptr, "1-2,3", &lo, &hi, 10, 0, ',');
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "3");
    EXPECT_EQ(sim_parse_range(nullptr, "1-2", &lo, &hi, 10, 0, ','), nullptr);
    rest = sim_parse_range(nullptr, "1-2 rest", &lo, &hi, 10, 0, 0);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "rest");
}

// ---------------------------------------------------------------------------
// Search specifiers

struct Criteria {
    std::vector<t_value> mask, compare;
    SEARCH_CRITERIA c{};
    Criteria()
        : mask(static_cast<size_t>(machine_examine_max), 7),
          compare(static_cast<size_t>(machine_examine_max), 7) {
        c.mask = mask.data();
        c.compare = compare.data();
    }
};

TEST(ParseSearch, Table) {
    const struct {
        const char* text;
        bool ok;
        int32_t logical, relation;
        t_value mask, compare;
    } cases[] = {
        {"", true, 0, 6, 0, 0},           // neutral criteria
        {"=10", true, 0, 0, 0, 0x10},
        {"==10", true, 0, 4, 0, 0x10},
        {"!10", true, 0, 1, 0, 0x10},
        {"!=10", true, 0, 5, 0, 0x10},
        {">F", true, 0, 2, 0, 0xF},
        {">=F", true, 0, 6, 0, 0xF},
        {"<=F", true, 0, 7, 0, 0xF},
        {"&FF<10", true, 1, 3, 0xFF, 0x10},
        {"^1 =2", true, 2, 0, 1, 2},
        {"|1|2", true, 0, 6, 2, 0},       // the last part of each kind wins
        {"=1=2", true, 0, 0, 0, 2},
        {"=", false, 0, 0, 0, 0},
        {"&", false, 0, 0, 0, 0},
        {"~5", false, 0, 0, 0, 0},
        {"=G", false, 0, 0, 0, 0},
    };
    for (const auto& t : cases) {
        Criteria cr;
        SEARCH_CRITERIA* r = sim_parse_search(t.text, 16, &cr.c);
        EXPECT_EQ(r != nullptr, t.ok) << t.text;
        if (!t.ok || r == nullptr) continue;
        EXPECT_EQ(cr.c.logical, t.logical) << t.text;
        EXPECT_EQ(cr.c.relation, t.relation) << t.text;
        EXPECT_EQ(cr.c.count, 1) << t.text;
        EXPECT_EQ(cr.mask[0], t.mask) << t.text;
        EXPECT_EQ(cr.compare[0], t.compare) << t.text;
    }
}

TEST(SearchTest, RelationsOnExaminedValue) {
    const struct {
        const char* spec;
        t_value examined;
        int32_t pass;
    } cases[] = {
        {"", 0x1234, 1},        {"=1234", 0x1234, 1},  {"=1234", 0x1235, 0},
        {"==5", 5, 1},          {"!5", 5, 0},          {"!=5", 6, 1},
        {">5", 6, 1},           {">5", 5, 0},          {"<5", 4, 1},
        {"<5", 5, 0},           {">=5", 5, 1},         {"<=5", 6, 0},
        {"&F0=30", 0x1234, 1},  {"&F=4", 0x1234, 1},   {"|F=123F", 0x1230, 1},
        {"^FF=CB", 0x34, 1},    {">7FFFFFFFFFFFFFFF", 0x8000000000000000u, 1},  // unsigned
    };
    ASSERT_NE(sim_examine_buffer, nullptr);
    for (const auto& t : cases) {
        Criteria cr;
        ASSERT_NE(sim_parse_search(t.spec, 16, &cr.c), nullptr) << t.spec;
        sim_examine_buffer[0] = t.examined;
        EXPECT_EQ(sim_search_test(&cr.c), t.pass) << t.spec << " on " << t.examined;
    }
    sim_examine_buffer[0] = 0;
}

// A value of several units (a longword examined as four bytes, lowest byte
// first) compares as one number: the highest unit that differs decides.
TEST(SearchTest, UnitsCompareAsOneNumber) {
    const struct {
        int32_t relation;
        t_value examined[4], compare[4];
        int32_t pass;
    } cases[] = {
        {5, {5, 0, 0, 0}, {0, 0, 0, 0}, 1},  // != 0 on 5
        {5, {5, 0, 0, 0}, {5, 0, 0, 0}, 0},
        {1, {0, 0, 0, 1}, {0, 0, 0, 0}, 1},  // "!" too, a difference in the top byte
        {4, {5, 0, 0, 0}, {5, 0, 0, 0}, 1},  // == 5
        {4, {5, 0, 0, 1}, {5, 0, 0, 0}, 0},
        {2, {5, 0, 0, 0}, {0, 0, 0, 0}, 1},  // > 0 on 5
        {2, {0, 1, 0, 0}, {0xFF, 0, 0, 0}, 1},  // 0x100 > 0xFF: lower bytes do not decide
        {3, {0, 1, 0, 0}, {0xFF, 0, 0, 0}, 0},
        {3, {0xFF, 0, 0, 0}, {0, 1, 0, 0}, 1},  // 0xFF < 0x100
        {6, {5, 0, 0, 0}, {5, 0, 0, 0}, 1},  // >= on equal values
        {7, {6, 0, 0, 0}, {5, 0, 0, 0}, 0},  // <= on a larger value
    };
    ASSERT_NE(sim_examine_buffer, nullptr);
    ASSERT_GE(machine_examine_max, 4);
    for (const auto& t : cases) {
        Criteria cr;
        ASSERT_NE(sim_parse_search("", 16, &cr.c), nullptr);
        cr.c.relation = t.relation;
        cr.c.count = 4;
        for (int i = 0; i < 4; ++i) {
            cr.compare[static_cast<size_t>(i)] = t.compare[i];
            sim_examine_buffer[i] = t.examined[i];
        }
        EXPECT_EQ(sim_search_test(&cr.c), t.pass)
            << "relation " << t.relation << " on " << t.examined[3] << t.examined[2] << t.examined[1]
            << t.examined[0];
    }
    for (int i = 0; i < 4; ++i) sim_examine_buffer[i] = 0;
}

TEST(ParseSearchSymbolic, FallsBackToNumbers) {
    // The test machine parses nothing symbolically: the numeric form is used.
    Criteria cr;
    ASSERT_NE(sim_parse_search_symbolic("=1f", 16, &cr.c), nullptr);
    EXPECT_EQ(cr.c.relation, 0);
    EXPECT_EQ(cr.compare[0], 0x1Fu);
    EXPECT_EQ(cr.c.count, 1);
    EXPECT_EQ(sim_parse_search_symbolic("=?", 16, &cr.c), nullptr);
}

// ---------------------------------------------------------------------------
// Text scanning and comparison

TEST(ScanGlyph, Table) {
    const struct {
        const char* text;
        char terminator;
        bool upper, quote;
        char escape;
        const char* word;
        const char* rest;
    } cases[] = {
        {"'a b',c", ',', false, true, 0, "'a b'", "c"},
        {"abc def", 0, false, false, 0, "abc", "def"},
        {"  abc   def ", 0, true, false, 0, "ABC", "def "},
        {"a,b", ',', false, false, 0, "a", "b"},
        {"a , b", ',', false, false, 0, "a", ", b"},  // white space ends the word first
        {"\"x y\"z", 0, false, true, 0, "\"x y\"", "z"},  // the word ends after the quote
        {"\"a\\\" b\" c", 0, false, true, '\\', "\"a\\\" b\"", "c"},
        {"'a b' c", 0, false, false, 0, "'a", "b' c"},  // no quoting without the flag
        {"'lower' x", 0, true, true, 0, "'LOWER'", "x"},
        {"ab\"c d", 0, false, true, 0, "ab\"c d", ""},  // unclosed quote runs to the end
        {"", 0, false, false, 0, "", ""},
    };
    for (const auto& c : cases) {
        std::string word(std::strlen(c.text) + 1, '\0');
        const char* rest = sim_scan_glyph(c.text, word.data(), c.terminator, c.upper, c.quote,
                                          c.escape);
        EXPECT_STREQ(word.c_str(), c.word) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
    }
}

TEST(Compare, NoCase) {
    EXPECT_EQ(sim_strncmp_nocase("abc", "ABD", 2), 0);
    EXPECT_EQ(sim_strncmp_nocase("abc", "ABD", 3), -1);
    EXPECT_EQ(sim_strncmp_nocase("ABD", "abc", 3), 1);
    EXPECT_EQ(sim_strncmp_nocase("ab", "ab", 10), 0);  // stops after the end of a
    EXPECT_EQ(sim_strncmp_nocase("ab", "abc", 10), -1);
    EXPECT_EQ(sim_strncmp_nocase("\xe9", "a", 1), 1);  // unsigned bytes
    EXPECT_EQ(sim_strcmp_nocase("Hello", "hELLO"), 0);
    EXPECT_EQ(sim_strcmp_nocase("a", "b"), -1);
    EXPECT_EQ(sim_strcmp_nocase("ab", "a"), 1);
}

TEST(StrCopyAppend, BoundedAndTerminated) {
    char buf[8];
    EXPECT_EQ(sim_str_copy(buf, "abcdefghij", sizeof(buf)), 10u);
    EXPECT_STREQ(buf, "abcdefg");
    std::strcpy(buf, "x");
    EXPECT_EQ(sim_str_copy(buf, "abc", 0), 3u);
    EXPECT_STREQ(buf, "x");  // size 0 copies nothing
    std::strcpy(buf, "abc");
    EXPECT_EQ(sim_str_append(buf, "defgh", sizeof(buf)), 8u);
    EXPECT_STREQ(buf, "abcdefg");
    std::strcpy(buf, "ab");
    EXPECT_EQ(sim_str_append(buf, "cd", sizeof(buf)), 4u);
    EXPECT_STREQ(buf, "abcd");
    char text[] = "word \t \n";
    EXPECT_STREQ(sim_trim_right(text), "word");
}

TEST(CharacterClasses, OnlyAsciiCounts) {
    EXPECT_TRUE(sim_is_printable('A'));
    EXPECT_TRUE(sim_is_printable(' '));
    EXPECT_FALSE(sim_is_printable('\n'));
    EXPECT_FALSE(sim_is_printable(0xE9));
    EXPECT_FALSE(sim_is_printable(-23));
    EXPECT_TRUE(sim_is_space('\t'));
    EXPECT_FALSE(sim_is_space(0xA0));
}

TEST(AskYesNo, SwitchesAnswer) {
    uint32_t saved = sim_switch_word;
    sim_switch_word = SWMASK('Y');
    EXPECT_EQ(sim_ask_yes_no("Sure? "), 1);
    sim_switch_word = SWMASK('N');
    EXPECT_EQ(sim_ask_yes_no("Sure? "), 0);
    sim_switch_word = saved;
}

// ---------------------------------------------------------------------------
// Quoted strings

std::string decoded(const char* text, t_stat* status) {
    std::vector<uint8_t> buf(std::strlen(text) + 1, 0xAA);
    size_t length = 99;
    *status = sim_decode_quoted(text, buf.data(), &length);
    if (*status != SCPE_OK) return {};
    EXPECT_EQ(buf[length], 0) << "terminated: " << text;
    return std::string(reinterpret_cast<const char*>(buf.data()), length);
}

TEST(DecodeQuoted, Table) {
    const struct {
        const char* text;
        t_stat status;
        std::string bytes;
    } cases[] = {
        {"\"A\\x41\"", SCPE_OK, "AA"},
        {"'abc'", SCPE_OK, "abc"},
        {"\"\"", SCPE_OK, ""},
        {"\"\\\"\\'\\\\\\?\"", SCPE_OK, "\"'\\?"},
        {"\"\\b\\e\\f\\n\\r\\t\\v\"", SCPE_OK, std::string("\b\x1b\f\n\r\t\v")},
        {"\"\\101\\0\\7\\1234\"", SCPE_OK, std::string("A\0\7S4", 5)},
        {"\"\\x4a\\xA\\x4A1\"", SCPE_OK, "J\nJ1"},
        {"'a\"b'", SCPE_OK, "a\"b"},          // the other quote is ordinary
        {"\"a\"b\"", SCPE_ARG, ""},           // unescaped quote inside
        {"\"abc'", SCPE_ARG, ""},             // mismatched quotes
        {"abc", SCPE_ARG, ""},
        {"\"", SCPE_ARG, ""},                 // too short
        {"\"\\q\"", SCPE_ARG, ""},            // unknown escape
        {"\"\\xg\"", SCPE_ARG, ""},           // \x without a digit
        {"\"abc\\\"", SCPE_ARG, ""},          // the closing quote is escaped
        {"", SCPE_ARG, ""},
    };
    for (const auto& c : cases) {
        t_stat r;
        std::string got = decoded(c.text, &r);
        EXPECT_EQ(r, c.status) << c.text;
        if (r == SCPE_OK) {
            EXPECT_EQ(got, c.bytes) << c.text;
        }
    }
}

TEST(QuoteBytes, TableAndRoundTrip) {
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"a\"b", "'a\"b'"},
        {"a'b", "\"a'b\""},
        {"a'\"b", "\"a'\\\"b\""},
        {"\b\t\n\v\f\r\\", "\"\\b\\t\\n\\v\\f\\r\\\\\""},
        {std::string("\0\x1b\xff", 3), "\"\\000\\033\\377\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        char* text = sim_quote_bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        EXPECT_LE(std::strlen(text), 4 * c.bytes.size() + 2);
        t_stat r;
        EXPECT_EQ(decoded(text, &r), c.bytes) << text;
        EXPECT_EQ(r, SCPE_OK);
        std::free(text);
    }
}

// ---------------------------------------------------------------------------
// Formatting

TEST(FormatValue, Table) {
    const struct {
        uint32_t radix;
        t_value value;
        uint32_t width;
        uint32_t format;
        const char* text;
    } cases[] = {
        {8, 255, 16, FMT_ZERO_FILL, "000377"},        // six octal digits for 16 bits
        {8, 255, 16, FMT_SPACE_FILL, "   377"},
        {16, 0xAB, 32, FMT_ZERO_FILL, "000000AB"},
        {8, 1, 32, FMT_ZERO_FILL, "00000000001"},     // 11 octal digits for 32 bits
        {16, 0, 0, FMT_ZERO_FILL, ""},                // width 0 fits no digit: refused below
        {10, 1234567, 9, FMT_COMMAS, "1,234,567"},
        {10, 1234567, 12, FMT_COMMAS, "   1,234,567"},
        {10, 123, 5, FMT_COMMAS, "  123"},
        {10, 1234567, 5, FMT_COMMAS, "*****"},        // too wide for its field
        {10, static_cast<t_value>(-1234), 8, FMT_SIGNED_COMMAS, "  -1,234"},
        {10, static_cast<t_value>(-5), 64, FMT_SIGNED, "-5"},
        {16, static_cast<t_value>(-1), 64, FMT_NO_FILL, "FFFFFFFFFFFFFFFF"},
        {36, 35, 8, FMT_NO_FILL, "Z"},
        {2, 5, 8, 4, "101"},                          // 4 and 5 behave like no fill
        {10, 0x8000000000000000u, 64, FMT_SIGNED, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        std::vector<char> buf(c.width + 100, 'x');
        t_stat r = sim_format_value(buf.data(), c.radix, c.value, c.width, c.format);
        if (c.text[0] == '\0') {
            EXPECT_EQ(r, SCPE_IOERR);
            EXPECT_STREQ(buf.data(), "");
            continue;
        }
        EXPECT_EQ(r, SCPE_OK) << c.text;
        EXPECT_STREQ(buf.data(), c.text);
    }
}

TEST(FormatValue, CommaWidthBeyondTheField) {
    // Right-aligned in 86 characters, then blanks up to the width.
    char buf[100];
    EXPECT_EQ(sim_format_value(buf, 10, 12, 90, FMT_COMMAS), SCPE_OK);
    EXPECT_EQ(std::string(buf), std::string(84, ' ') + "12" + std::string(4, ' '));
}

TEST(FormatValue, LengthAndRefusal) {
    EXPECT_EQ(sim_format_value(nullptr, 10, 1234567, 0, FMT_COMMAS), 9);
    EXPECT_EQ(sim_format_value(nullptr, 10, 1234567, 20, FMT_COMMAS), 20);
    EXPECT_EQ(sim_format_value(nullptr, 8, 255, 16, FMT_ZERO_FILL), 6);
    EXPECT_EQ(sim_format_value(nullptr, 10, 255, 1, FMT_NO_FILL), 3);
    char buf[100] = "junk";
    // A text longer than the width is refused with an empty text.
    EXPECT_EQ(sim_format_value(buf, 10, 255, 2, FMT_NO_FILL), SCPE_IOERR);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(sim_format_value(buf, 10, 255, 1, FMT_ZERO_FILL), SCPE_IOERR);
    EXPECT_EQ(sim_format_value(buf, 10, 255, 3, FMT_NO_FILL), SCPE_OK);
    EXPECT_STREQ(buf, "255");
}

TEST(PrintValue, WritesTheFormattedText) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sim_print_value(f, 16, 0x1F, 16, FMT_ZERO_FILL), SCPE_OK);
    EXPECT_EQ(sim_print_value(f, 10, 1234567, 200, FMT_COMMAS), SCPE_OK);  // capped at 86
    EXPECT_EQ(sim_print_value(nullptr, 10, 1234567, 0, FMT_COMMAS), 9);
    std::rewind(f);
    char buf[200] = {};
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "001F" + std::string(77, ' ') + "1,234,567");
}

TEST(FormatInterval, Table) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, ""},
        {90, "1:30 minutes"},
        {1, "1 second"},
        {2, "2 seconds"},
        {1.25, "1.25 seconds"},
        {0.0015, "1.5 msecs"},
        {0.001, "1 msec"},
        {0.002, "2 msecs"},
        {0.000001, "1 usec"},
        {0.000250, "250 usecs"},
        {0.012345, "12.345 msecs"},
        {1.5 * 86400, "1 day 12:00:00 hours"},
        {2 * 86400 + 61, "2 days 00:01:01 hours"},
        {3600, "1:00:00 hours"},
        {3661.5, "1:01:01.5 hours"},
        {-90, "-1:30 minutes"},
        {59.9999996, "1:00 minutes"},  // microseconds round up into the next second
    };
    for (const auto& c : cases) EXPECT_STREQ(sim_format_interval(c.seconds), c.text) << c.seconds;
}

TEST(FormatCount, Table) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1234567, "1,234,567"}, {0, "0"},           {999, "999"},
        {1000, "1,000"},        {123456, "123,456"}, {-1234567, "-1,234,567"},
        {12.6, "13"},           {1e15, "1,000,000,000,000,000"},
    };
    for (const auto& c : cases) EXPECT_STREQ(sim_format_count(c.value), c.text) << c.value;
}

}  // namespace
