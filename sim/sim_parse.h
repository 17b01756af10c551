// Value parsing and formatting: word scanner, numbers in any radix, ranges, search specifiers, quoted strings, value and interval formatting.
#pragma once

#include "sim_defs.h"

// Text scanning and comparison
const char* sim_scan_glyph(const char* text, char* word, char terminator, bool upper_case,
                           bool quote, char escape);
char* sim_trim_right(char* text);
bool sim_is_printable(int c);
bool sim_is_space(int c);
// The text from its first character that is not a blank.
inline const char* sim_skip_spaces(const char* text) {
    while (sim_is_space(*text)) ++text;
    return text;
}
int sim_strncmp_nocase(const char* a, const char* b, size_t n);
int sim_strcmp_nocase(const char* a, const char* b);
// True when a nonempty word is the start of the name, in any case: how every
// command, SET and SHOW name may be abbreviated. False for a NULL name.
bool sim_abbreviates(const char* word, const char* name);
size_t sim_str_append(char* dest, const char* src, size_t size);
size_t sim_str_copy(char* dest, const char* src, size_t size);
int32_t sim_ask_yes_no(const char* question);

// Numbers
// The largest value of a field of width bits (all bits from 64 on).
inline t_value sim_width_mask(uint32_t width) {
    return width >= 64 ? ~t_value{0} : (t_value{1} << width) - 1;
}
t_value sim_text_to_value(const char* text, const char** end, uint32_t radix);
t_svalue sim_text_to_signed(const char* text, const char** end);
t_value sim_parse_uint(const char* text, uint32_t radix, t_value max, t_stat* status);
const char* sim_parse_range(DEVICE* dptr, const char* text, t_addr* low, t_addr* high,
                            uint32_t radix, t_addr max, char terminator);

// Search specifiers
struct SEARCH_CRITERIA {
    int32_t logical;     // 0 OR, 1 AND, 2 XOR
    int32_t relation;    // 0 "=", 1 "!", 2 ">", 3 "<", 4 "==", 5 "!=", 6 ">=", 7 "<="
    int32_t count;       // units compared
    t_value* mask;       // machine_examine_max values
    t_value* compare;    // machine_examine_max values
};
SEARCH_CRITERIA* sim_parse_search(const char* text, uint32_t radix, SEARCH_CRITERIA* criteria);
SEARCH_CRITERIA* sim_parse_search_symbolic(const char* text, uint32_t radix,
                                           SEARCH_CRITERIA* criteria);
int32_t sim_search_test(const SEARCH_CRITERIA* criteria);

// Quoted strings
t_stat sim_decode_quoted(const char* text, uint8_t* buffer, size_t* length);
char* sim_quote_bytes(const uint8_t* bytes, size_t length);

// Formatting
t_stat sim_format_value(char* buffer, uint32_t radix, t_value value, uint32_t width,
                        uint32_t format);
t_stat sim_print_value(FILE* st, uint32_t radix, t_value value, uint32_t width,
                       uint32_t format);
t_stat sim_print_size_all(t_value value);
const char* sim_format_interval(double seconds);
const char* sim_format_count(double value);
