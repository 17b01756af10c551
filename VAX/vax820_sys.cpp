// The VAX 8200 system board: the machine's identity and its device list, the
// processor model selector, the CPU boot routine and the loader behind LOAD.
//
// Only what exists so far is here: the device list holds the devices built
// up to now, in the board's order.
#include "vax_defs.h"

#include "scp.h"
#include "vax_sys.h"

const char* machine_name = "ZAR820";
DEVICE* machine_device_list[] = {&cpu_dev, &tlb_dev, nullptr};
int32_t machine_examine_max = 60;

namespace {

void sys_machine_init() { sim_save_image_name = "ZAR820"; }

}  // namespace

void (*machine_init_hook)() = sys_machine_init;

int32_t sys_model;  // 0 = 8200, 1 = 8250

t_stat sys_set_model(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr) return SCPE_ARG;
    if (std::strcmp(text, "8200") == 0) sys_model = 0;
    else if (std::strcmp(text, "8250") == 0) sys_model = 1;
    else return SCPE_ARG;
    return SCPE_OK;
}

t_stat cpu_boot(int32_t, DEVICE*) {
    t_stat r = cpu_load_boot_image();
    if (r != SCPE_OK) return r;
    PC = 0x200;
    SP = 0x200;
    return SCPE_OK;
}

// LOAD (flag 0): bytes of the file, or of the in-memory image while it is
// set, into physical memory from the origin (switch O: the argument, hex).
// DUMP (flag 1) is not offered.
t_stat sys_load_image(FILE* st, const char* text, int32_t flag, int32_t) {
    if (flag != 0) {
        if (!sim_quiet_flag) sim_print_all("Command Not Implemented\n");
        return SCPE_NOFNC;
    }
    t_addr origin = 0;
    if (sim_switch_word & SWMASK('O')) {
        t_stat r;
        origin = sim_parse_uint(text ? text : "", 16, 0xFFFFFFFF, &r);
        if (r != SCPE_OK) return SCPE_ARG;
    }
    const uint8_t* image = sim_load_image_ptr;
    size_t remaining = sim_load_image_count;
    for (;;) {
        int c;
        if (image != nullptr && remaining > 0) {
            c = *image++;
            remaining--;
        } else if (image == nullptr && st != nullptr) {
            c = std::fgetc(st);
            if (c == EOF) return SCPE_OK;
        } else {
            return SCPE_OK;
        }
        if (origin >= vax_cpu.mem_size) return SCPE_NXM;
        write_phys_byte(static_cast<uint32_t>(origin), c);
        origin++;
    }
}
