// Symbolic display and input of the VAX: the parts shared between the VAX
// instruction code (vax_sym.cpp) and the PDP-11 compatibility-mode code
// (vax_sym_pdp11.cpp). The entry points vax_print_symbolic and
// vax_parse_symbolic are declared in sim_defs.h.
#pragma once

#include "sim_defs.h"

#include <string>

// PDP-11 instruction or RADIX50 word (switch R) into text. Result 1 - bytes
// used, or SCPE_ARG when the words cannot be shown in that form.
t_stat pdp11_print_instruction(std::string& out, const t_value* values, t_addr addr,
                               uint32_t sw);
// PDP-11 instruction text into bytes (little-endian words). Result
// 1 - bytes produced, or SCPE_ARG; nothing is stored on failure.
t_stat pdp11_parse_instruction(const char* text, t_addr addr, t_value* values, uint32_t sw);

// VAX instruction bytes into text, and text into bytes; same conventions.
t_stat vax_print_instruction(std::string& out, const t_value* values, int32_t available,
                             t_addr addr);
t_stat vax_parse_instruction(const char* text, t_addr addr, t_value* values,
                             int32_t available);

// Appends printf-style text (up to 63 characters: a number, a register, an
// operand) to an instruction being shown.
void sym_append(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// RADIX50 characters, codes 0-39.
inline constexpr char pdp11_radix50_chars[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$._0123456789";
