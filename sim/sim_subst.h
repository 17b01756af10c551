// Variable and argument substitution of command lines.
//
// Every command line is expanded before it is looked up: "%0".."%9" and
// "%*" give command-file arguments, "%name%" a variable (the host
// environment, then the built-in date, time and status variables), "%~fpnx"
// path parts of a value, and a first word that names a variable defined with
// SET ENVIRONMENT is replaced by its value (a command alias). The expansion
// remembers where each character came from, so commands that keep text for
// later (IF actions, breakpoint actions, SET ENVIRONMENT -A) can take the
// rest of their line as it was typed.
#pragma once

#include "sim_defs.h"

#include <cstddef>

// Expands a command line in place (at most size - 2 characters): command-file
// arguments args[0..9] (NULL: absent), variables and the first-word alias.
void sim_expand_cmd_line(char* line, int32_t size, const char* const* args);
// The value of a variable of a %name% token (an optional modifier after the
// first ":"), copied to buffer; NULL when the variable is undefined.
char* sim_lookup_variable(const char* name, char* buffer, size_t size);

// Given a position inside the most recently expanded line, the same position
// in the line as it was before expansion; any other position unchanged.
const char* sim_unexpanded_text(const char* position);

// SET ENVIRONMENT defines (or, with defined false, removes) a variable: only
// such names act as command aliases, never variables the simulator inherited
// from the shell (PWD, HOME...) or set for itself.
void sim_note_user_variable(const char* name, bool defined);
