// Interim stand-ins (weak, so the real definitions replace them when their
// components land). Microsecond delays use one fixed rate here until the
// calibrated clocks exist.
#include "scp.h"
#include "sim_interim.h"

#include <climits>
#include <cmath>

namespace {
constexpr double INTERIM_INST_PER_SEC = 1000000.0;
}

#define INTERIM __attribute__((weak))

INTERIM t_stat sim_timer_activate(UNIT* uptr, int32_t interval) {
    return sim_activate_queue(uptr, interval);
}

INTERIM t_stat sim_timer_activate_after(UNIT* uptr, double usec_delay) {
    uptr->usecs_remaining = 0;
    double inst = std::floor(usec_delay * INTERIM_INST_PER_SEC / 1000000.0);
    if (usec_delay != 0 && inst < 1) inst = 1;
    if (inst > INT32_MAX) inst = INT32_MAX;
    return sim_activate_queue(uptr, static_cast<int32_t>(inst));
}

INTERIM bool sim_timer_is_active(UNIT*) { return false; }
INTERIM t_stat sim_timer_cancel(UNIT*) { return SCPE_OK; }
INTERIM int32_t sim_timer_activate_time(UNIT*) { return -1; }
INTERIM double sim_timer_activate_time_usecs(UNIT*) { return -1; }
INTERIM double sim_timer_inst_per_sec() { return INTERIM_INST_PER_SEC; }
INTERIM void sim_start_timer_services() {}
INTERIM void sim_stop_timer_services() {}
INTERIM void sim_timer_idle_wake(UNIT*, int32_t) {}
INTERIM void sim_throt_sched() {}
INTERIM t_stat sim_ttrun() { return SCPE_OK; }
INTERIM t_stat sim_ttcmd() { return SCPE_OK; }
INTERIM t_stat sim_check_console(int32_t) { return SCPE_OK; }

// Message output and device lookups, until the command loop's components
// land: plain forms, enough for the queue and the debug writer.
INTERIM FILE* sim_log_stream = nullptr;
INTERIM FILE* sim_debug_stream = nullptr;
INTERIM int32_t sim_run_flag = 0;
INTERIM int32_t sim_show_message_flag = 1;
INTERIM int32_t sim_verify_flag = 0;
INTERIM int32_t sim_quiet_flag = 0;
INTERIM uint32_t sim_switch_word = 0;
INTERIM volatile std::sig_atomic_t sim_stop_request = 0;
INTERIM DEVICE* sim_default_device = nullptr;
INTERIM t_value (*sim_pc_getter_hook)() = nullptr;

INTERIM const char* sim_status_text(t_stat status) {
    static char text[40];
    std::snprintf(text, sizeof(text), "Error %d", status_code(status));
    return text;
}

INTERIM int32_t sim_vprint_stream(FILE* st, const char* fmt, va_list args) {
    if (st == sim_debug_stream && st != nullptr) {
        char text[4096];
        int n = std::vsnprintf(text, sizeof(text), fmt, args);
        if (n > 0) sim_debug_write(text, std::min<size_t>(n, sizeof(text) - 1), 0);
        return 0;
    }
    return std::vfprintf(st, fmt, args);
}

INTERIM int32_t sim_print_stream(FILE* st, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int32_t r = sim_vprint_stream(st, fmt, args);
    va_end(args);
    return r;
}

INTERIM void sim_print_all(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stdout, fmt, args);
    va_end(args);
}

INTERIM t_stat sim_print_msg(t_stat status, const char* fmt, ...) {
    if (status == SCPE_OK && sim_quiet_flag) return SCPE_OK;
    if (sim_show_message_flag && !(status & STATUS_NO_MESSAGE)) {
        va_list args;
        va_start(args, fmt);
        std::vfprintf(stdout, fmt, args);
        va_end(args);
    }
    return status == SCPE_OK ? SCPE_OK : (status | STATUS_NO_MESSAGE);
}

INTERIM DEVICE* sim_dev_of_unit(UNIT* uptr) {
    if (uptr->device != nullptr) return uptr->device;
    for (int i = 0; machine_device_list[i] != nullptr; ++i) {
        DEVICE* d = machine_device_list[i];
        if (uptr >= d->units && uptr < d->units + d->unit_count) return uptr->device = d;
    }
    return nullptr;
}

INTERIM const char* sim_dev_display_name(const DEVICE* dptr) {
    if (dptr == nullptr) return "";
    return dptr->logical_name != nullptr ? dptr->logical_name : dptr->name;
}

INTERIM const char* sim_unit_display_name(UNIT* uptr) {
    if (!uptr->display_name.empty()) return uptr->display_name.c_str();
    DEVICE* d = sim_dev_of_unit(uptr);
    if (d == nullptr) return "";
    uptr->display_name = sim_dev_display_name(d);
    if (d->unit_count > 1) uptr->display_name += std::to_string(uptr - d->units);
    return uptr->display_name.c_str();
}

INTERIM t_value sim_reg_get(const REGISTER* rptr, uint32_t) {
    uint32_t word = *static_cast<uint32_t*>(rptr->storage);
    t_value mask = rptr->width >= 64 ? ~t_value(0) : ((t_value(1) << rptr->width) - 1);
    return (word >> rptr->bit_offset) & mask;
}

namespace {
t_value interim_examine_buffer[64];
}
INTERIM TMLN* sim_remote_output_line = nullptr;
INTERIM t_value* sim_examine_buffer = interim_examine_buffer;
INTERIM t_value sim_last_value = 0;
INTERIM t_addr (*sim_address_parser_hook)(DEVICE*, const char*, const char**) = nullptr;
