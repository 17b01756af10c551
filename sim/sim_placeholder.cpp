// Stand-ins for routines whose components are not built yet, so that the
// program links and the control program runs. Each one leaves this file when
// its real definition lands; the file goes when it is empty.
#include "scp.h"
#include "sim_placeholder.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// Terminal multiplexer: no multiplexer exists yet, so no line can be named.
t_stat tmxr_locate_line(const char*, TMLN**, SEND_CONTEXT**, EXPECT_CONTEXT**) { return SCPE_ARG; }
void tmxr_line_puts(TMLN*, const char*) {}
int32_t tmxr_send_buffered_data(TMLN*) { return 0; }
const char* tmxr_send_expect_line_name(const SEND_CONTEXT*, const EXPECT_CONTEXT*) { return ""; }

// Library self tests
t_stat sim_tape_test(DEVICE*) { return SCPE_OK; }
t_stat eth_run_api_tests(DEVICE*) { return SCPE_OK; }
