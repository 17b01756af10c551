// IF, ELSE and ASSERT.
//
// One command routine serves all three (argument 0 IF, 1 ASSERT, 2 ELSE).
// A condition compares a register or memory location with a search
// specifier, two strings (numbers, or the contents of two files with
// -F), tests that a file exists, or evaluates a parenthesised expression.
// IF queues its actions when the condition holds; ELSE, on the very next
// command line of the same level, when it did not; ASSERT fails the command
// with SCPE_AFAIL.
#pragma once

#include "sim_defs.h"

constexpr int32_t IF_CMD_IF = 0;
constexpr int32_t IF_CMD_ASSERT = 1;
constexpr int32_t IF_CMD_ELSE = 2;

t_stat if_cmd(int32_t flag, const char* text);

// Compares two operands as IF does: with -F in sim_switch_word the files
// they name, else as numbers when both are, else as texts. -1, 0 or 1.
int32_t sim_compare_operands(const char* operand1, const char* operand2);
