// Variable and argument substitution of command lines.
#pragma once

#include "sim_defs.h"

// Expands a command line in place (at most size - 2 characters): command-file
// arguments args[0..9] (NULL: absent), variables and the first-word alias.
void sim_expand_cmd_line(char* line, int32_t size, const char* const* args);
// The value of a variable of a %name% token (an optional modifier after the
// first ":"), copied to buffer; NULL when the variable is undefined.
char* sim_lookup_variable(const char* name, char* buffer, size_t size);

// Given a position inside the most recently expanded line, the same position
// in the line as it was before expansion; any other position unchanged.
const char* sim_unexpanded_text(const char* position);
