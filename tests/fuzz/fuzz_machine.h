// What every fuzz target needs around the machine: start-up done once, a
// host file holding the input, and the event queue run as in a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "scp.h"
#include "vax_defs.h"
#include "vax_uba.h"
#include "sim_event.h"
#include "sim_print.h"

namespace fuzz {

// Silences the simulator's messages on standard output.
inline void quiet() {
    sim_quiet_flag = 1;
    sim_show_message_flag = 0;
}

// The input as a host file, rewritten for every run.
inline std::string input_file(const uint8_t* data, size_t size, const char* suffix) {
    const std::string path = "/tmp/zar_fuzz_" + std::to_string(::getpid()) + suffix;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

// Memory and the Unibus adapter, once; devices then work as after start-up.
inline void machine_once() {
    static bool done = false;
    if (done) return;
    done = true;
    cpu_reset(&cpu_dev);
    uba_device_reset(&uba_dev);
}

// A bus device enabled and reset, its registers reachable through its
// bus record.
inline BUSINFO* enable(DEVICE& dev) {
    dev.flags &= ~DEVICE_DISABLED;
    dev.reset(&dev);
    return static_cast<BUSINFO*>(dev.context);
}
inline int32_t reg_rd(BUSINFO* dib, int32_t offset) {
    int32_t v = 0;
    dib->rd(&v, static_cast<int32_t>(dib->base) + offset, BUS_READ);
    return v;
}
inline void reg_wr(BUSINFO* dib, int32_t offset, int32_t value) {
    dib->wr(value, static_cast<int32_t>(dib->base) + offset, BUS_WRITE_WORD);
}

// Services the next due units, as the instruction loop would in a run.
inline t_stat next_events() {
    const int32_t saved = sim_run_flag;
    sim_run_flag = 1;
    sim_interval = 0;
    const t_stat r = sim_run_due_events();
    sim_run_flag = saved;
    return r;
}

}  // namespace fuzz
