// Expression evaluator.
#pragma once

#include "sim_defs.h"

// Evaluates a C-style expression over 64-bit signed integers, registers and
// environment variables. With parens_required the text must begin with "("
// and the expression ends at its matching ")". Returns the position after the
// expression; the status is SCPE_OK, SCPE_ARG with STATUS_NO_MESSAGE after a
// reported error, or SCPE_INVEXPR; on an error the value is 0.
const char* sim_eval_expression(const char* text, t_svalue* value, bool parens_required,
                                t_stat* status);
