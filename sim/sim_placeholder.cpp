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

// Run control
t_value sim_last_value = 0;

// Reset and detach
t_stat sim_reset_all_devs() {
    for (DEVICE** d = machine_device_list; *d != nullptr; ++d) {
        if ((*d)->reset != nullptr) {
            t_stat r = (*d)->reset(*d);
            if (r != SCPE_OK) return r;
        }
    }
    return SCPE_OK;
}
t_stat sim_detach_file(UNIT* uptr) {
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_OK;
    if (uptr->file != nullptr) std::fclose(uptr->file);
    uptr->file = nullptr;
    uptr->file_name.clear();
    uptr->flags &= ~UNIT_ATTACHED;
    return SCPE_OK;
}

// Breakpoints and pending actions: one pending list per command-file level.
namespace {
std::string pending[SIM_DO_MAX_LEVEL + 1];
}
t_stat sim_brk_table_init() {
    sim_brk_clract();
    return SCPE_OK;
}
void sim_brk_reset_times() {}
void sim_brk_setact(const char* text) {
    std::string& p = pending[sim_do_level];
    if (text == nullptr) {
        p.clear();
        return;
    }
    p = p.empty() ? std::string(text) : std::string(text) + "; " + p;
}
char* sim_brk_getact(char* buffer, int32_t size) {
    std::string& p = pending[sim_do_level];
    size_t i = 0;
    while (i < p.size() && sim_is_space(static_cast<unsigned char>(p[i]))) ++i;
    if (i == p.size()) {
        p.clear();
        return nullptr;
    }
    char quote = 0;
    size_t j = i;
    for (; j < p.size(); ++j) {
        char c = p[j];
        if (quote) {
            if (c == '\\' && j + 1 < p.size() && p[j + 1] == quote) ++j;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            break;
        }
    }
    std::string cmd = p.substr(i, j - i);
    p = j < p.size() ? p.substr(j + 1) : std::string();
    while (!cmd.empty() && sim_is_space(static_cast<unsigned char>(cmd.back()))) cmd.pop_back();
    sim_str_copy(buffer, cmd.c_str(), static_cast<size_t>(size));
    return buffer;
}
void sim_brk_clract() { pending[sim_do_level].clear(); }

// Timers and the host console
t_stat sim_timer_init() { return SCPE_OK; }
t_stat sim_ttinit() { return SCPE_OK; }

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
