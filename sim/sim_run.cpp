// Run control: RUN, GO, STEP, NEXT, CONTINUE and BOOT, the stop message, the
// interrupt signal and the periodic flush of attached files.
#include "scp.h"
#include "sim_interim.h"

void sim_flush_all_files() {
    if (sim_log_stream != nullptr) std::fflush(sim_log_stream);
    sim_debug_flush();
    for (int i = 1; machine_device_list[i] != nullptr; ++i) {
        DEVICE* dptr = machine_device_list[i];
        for (uint32_t j = 0; j < dptr->unit_count; ++j) {
            UNIT* uptr = &dptr->units[j];
            if (!(uptr->flags & UNIT_ATTACHED)) continue;
            if (uptr->flush_hook != nullptr) {
                if (!(sim_run_flag && sim_async_io_enabled)) uptr->flush_hook(uptr);
            } else if (!(uptr->flags & (UNIT_BUFFERED | UNIT_READ_ONLY)) && uptr->file != nullptr) {
                std::fflush(uptr->file);
            }
        }
    }
}
