// Booting the VAX 8200: the BOOT command with its device table and boot
// registers, the CPU boot routine, the console-halt reboot, the BOOT part of
// HELP CPU, and the machine's loader behind LOAD.
//
// BOOT <device>[/R5:flags] sets R0-R5 for the boot program (device code,
// the adapter's node, the device's CSR, the unit, the flags), then resets
// and starts the processor at the boot program loaded at 0x200. The text of
// the last successful BOOT is kept so that a console halt can boot again.
#include "vax_defs.h"

#include "scp.h"
#include "vax_sys.h"

#include "pdp11_mscp.h"
#include "pdp11_rq.h"

namespace {

constexpr size_t BOOT_TEXT_MAX = 639;
constexpr uint32_t BOOT_START = 0x200;
constexpr int32_t BOOT_CODE_MSCP = 0x11;
constexpr int32_t BOOT_CODE_TMSCP = 35;  // TK50-class TMSCP tape

struct BOOT_ROW {
    const char* name;
    int32_t code;     // R0
    int32_t r2_bits;  // ORed into R2
};

const BOOT_ROW sys_boot_table[] = {
    {"HK", 1, 0},
    {"RL", 2, 0},
    {"RQ", 0x11, 0x1000000},
    {"RQB", 0x11, 0x1000000},
    {"RQC", 0x11, 0x1000000},
    {"RQD", 0x11, 0x1000000},
    {"TQ", BOOT_CODE_TMSCP, 0},
    // The console floppy has no bus record, so BOOT CS is refused before
    // the table is searched.
    {"CS", 0x40, 0},
    {"", 0, 0},
};

}  // namespace

std::string sys_boot_text;

bool sys_boot_supported(const char* device_name) {
    for (const BOOT_ROW* row = sys_boot_table; row->name[0] != '\0'; ++row)
        if (std::strcmp(row->name, device_name) == 0) return true;
    return false;
}

CMDTAB sys_machine_cmds[] = {
    {"BOOT", sys_boot_cmd, 5,
     "bo{ot} <device>{/R5:flg} boot device\n"
     "                         type HELP CPU to see bootable devices\n",
     nullptr, run_stop_message},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

t_stat sys_boot_parse(const char* text) {
    if (text == nullptr || *text == '\0') return SCPE_2FARG;
    std::string word(std::strlen(text) + 1, '\0');
    const char* rest = sim_scan_glyph(text, word.data(), 0, true, false, 0);
    word.resize(std::strlen(word.c_str()));
    std::string switches;
    size_t slash = word.find('/');
    if (slash != std::string::npos) {
        word.resize(slash);
        switches = std::strchr(text, '/');
    } else {
        switches = rest;
    }
    UNIT* uptr = nullptr;
    DEVICE* dptr = sim_lookup_unit(word.c_str(), &uptr);
    if (dptr == nullptr || uptr == nullptr || dptr->context == nullptr) return SCPE_ARG;
    uint32_t r5 = 0;
    if (!switches.empty()) {
        std::string head = switches.substr(0, 4);
        if (head != "/R5:" && head != "/R5=" && head != "/r5:" && head != "/r5=") return SCPE_ARG;
        t_stat r;
        r5 = static_cast<uint32_t>(sim_parse_uint(switches.c_str() + 4, 16, 0xFFFFFFFF, &r));
        if (r != SCPE_OK) return r;
    }
    const BOOT_ROW* row = sys_boot_table;
    while (row->name[0] != '\0' && std::strcmp(row->name, dptr->name) != 0) ++row;
    if (row->name[0] == '\0') return SCPE_NOFNC;
    const BUSINFO* dib = static_cast<const BUSINFO*>(dptr->context);
    R[0] = row->code;
    R[1] = SYS_UBA_NODE;
    R[2] = static_cast<int32_t>(dib->base & 0x3FFFF) | row->r2_bits;
    // MSCP and TMSCP address their drives by plug number, not by unit index.
    int32_t plug = row->code == BOOT_CODE_MSCP ? rq_drive_plug(uptr)
                   : row->code == BOOT_CODE_TMSCP ? tq_drive_plug(uptr) : -1;
    R[3] = plug >= 0 ? plug : static_cast<int32_t>(uptr - dptr->units);
    R[4] = 0;
    R[5] = static_cast<int32_t>(r5);
    return SCPE_OK;
}

t_stat sys_boot_cmd(int32_t flag, const char* text) {
    t_stat r = sys_boot_parse(text);  // refuses an empty text too
    if (r == SCPE_OK) {
        sys_boot_text.assign(text, std::min(std::strlen(text), BOOT_TEXT_MAX));
        return run_cmd(flag, "CPU");
    }
    if (r < STATUS_BASE) return r;
    sim_print_all("%s\n", sim_status_text(r));
    return r | STATUS_NO_MESSAGE;
}

t_stat cpu_boot(int32_t, DEVICE*) {
    t_stat r = cpu_load_boot_image();
    if (r != SCPE_OK) return r;
    PC = static_cast<int32_t>(BOOT_START);
    SP = static_cast<int32_t>(BOOT_START);
    return SCPE_OK;
}

// Console halt: boot again with the last BOOT command's text.
int32_t sys_halt_reboot(int32_t cc) {
    if (sys_boot_text.empty() || sys_boot_parse(sys_boot_text.c_str()) != SCPE_OK ||
        sim_reset_all_devs() != SCPE_OK || cpu_boot(0, &cpu_dev) != SCPE_OK)
        cpu_abort(STOP_BOOT);
    sim_print_all("Rebooting...\n");
    cpu_set_access();
    cpu_eval_trpirq();
    return cc;
}

void sys_boot_help(FILE* st) {
    std::fprintf(st, "Initial memory size is %uMB.\n\n", static_cast<unsigned>(cpu_unit.capacity >> 20));
    std::fputs("The simulator is booted with the BOOT command:\n\n"
               "   sim> BO{OT} <device>{/R5:flags}\n\n"
               "where <device> is one of:\n\n"
               "   HKn        to boot from hkn\n"
               "   RLn        to boot from rln\n"
               "   RQn        to boot from rqn\n"
               "   RQBn       to boot from rqbn\n"
               "   RQCn       to boot from rqcn\n"
               "   RQDn       to boot from rqdn\n"
               "   TQn        to boot from tqn\n"
               "   CS         to boot from console RL\n\n",
               st);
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
        } else if (st != nullptr) {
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
