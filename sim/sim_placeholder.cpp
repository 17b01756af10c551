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

// Substitution: only command-file arguments (%0-%9) and "%%".
void sim_expand_cmd_line(char* line, int32_t size, const char* const* args) {
    std::string out;
    for (const char* p = line; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else if (p[0] == '%' && p[1] >= '0' && p[1] <= '9') {
            int n = p[1] - '0';
            bool present = true;
            for (int i = 0; i <= n; ++i) present = present && args[i] != nullptr;
            if (present) out += args[n];
            ++p;
        } else {
            out += *p;
        }
    }
    sim_str_copy(line, out.c_str(), static_cast<size_t>(size - 1));
}

// Variables: the host environment only, as written, then upper-cased.
char* sim_lookup_variable(const char* name, char* buffer, size_t size) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        value = std::getenv(upper.c_str());
    }
    if (value == nullptr) return nullptr;
    sim_str_copy(buffer, value, size);
    return buffer;
}

// Terminal multiplexer: no multiplexer exists yet, so no line can be named.
t_stat tmxr_locate_line(const char*, TMLN**, SEND_CONTEXT**, EXPECT_CONTEXT**) { return SCPE_ARG; }
void tmxr_line_puts(TMLN*, const char*) {}
int32_t tmxr_send_buffered_data(TMLN*) { return 0; }

// Library self tests
t_stat sim_tape_test(DEVICE*) { return SCPE_OK; }
t_stat eth_run_api_tests(DEVICE*) { return SCPE_OK; }

// Variable substitution: the unexpanded form of a position in the last
// expanded line. Until the expansion keeps its offsets, every position maps
// to itself (the documented answer for positions outside that line).
const char* sim_unexpanded_text(const char* position) { return position; }
