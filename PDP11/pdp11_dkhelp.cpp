// What HK, RL, RK and RY share (see pdp11_dkhelp.h).
#include "pdp11_dkhelp.h"

#include "vax_sys.h"

#include <string>

// Walks the modifier table up to the row whose mask is 0, so a row with a zero mask ends the list
// even if it has a name. A row is listed under its set name, or as "show" when it has a show name
// alone, and rows lacking a name or help text are left out.
void dk_help_modifiers(FILE* st, DEVICE* dptr) {
    std::fputs("Modifiers:\n\n", st);
    for (const MODIFIER* m = dptr->modifiers; m->mask != 0; ++m) {
        const char* name = m->set_name ? m->set_name : m->show_name;
        if (name == nullptr || m->help == nullptr) continue;
        std::fprintf(st, "  %s %s%-22s %s\n", m->set_name ? "set" : "show", dptr->name,
                     (std::string(" ") + name).c_str(), m->help);
    }
    std::fputs("\n", st);
}

// The table ends at the row without a name. Registers flagged REG_HIDDEN are left out, and a
// missing description prints as empty text.
void dk_help_registers(FILE* st, DEVICE* dptr) {
    std::fputs("Registers:\n\n", st);
    for (const REGISTER* r = dptr->registers; r->name != nullptr; ++r)
        if ((r->flags & REG_HIDDEN) == 0)
            std::fprintf(st, "  %-8s %s\n", r->name, r->description ? r->description : "");
    std::fputs("\n", st);
}

void dk_help_boot(FILE* st, DEVICE* dptr) {
    std::fprintf(st, "The %s controller %s the BOOT command.\n\n", dptr->name,
                 sys_boot_supported(dptr->name) ? "supports" : "does not support");
}

void dk_help_errors(FILE* st) {
    std::fputs("Error handling is as follows:\n\n"
               "    error         STOP_IOE   processed as\n"
               "    not attached  1          report error and stop\n"
               "                  0          disk not ready\n\n"
               "    end of file   x          assume rest of disk is zero\n"
               "    OS I/O error  x          report error and stop\n",
               st);
}

t_stat dk_help_cartridge(FILE* st, DEVICE* dptr, const char* title, const char* options) {
    std::fputs(title, st);
    std::fputs(options, st);
    dk_help_modifiers(st, dptr);
    dk_help_boot(st, dptr);
    dk_help_registers(st, dptr);
    dk_help_errors(st);
    return SCPE_OK;
}

t_stat dk_show_type(FILE* st, UNIT* uptr, uint32_t auto_flag, const char* type) {
    if ((uptr->flags & auto_flag) && !(uptr->flags & UNIT_ATTACHED))
        std::fputs("autosize", st);
    else
        std::fputs(type, st);
    return SCPE_OK;
}

// The flags stay as they are when AUTOSIZE is off or the container reports UINT64_MAX, its mark
// for an unknown size. A container of exactly large_min_bytes counts as large.
bool dk_autosize(UNIT* uptr, uint32_t auto_flag, uint32_t large_flag, uint64_t large_min_bytes) {
    if ((uptr->flags & auto_flag) == 0) return false;
    const uint64_t size = sim_disk_container_size(uptr);
    if (size == UINT64_MAX) return false;
    if (size < large_min_bytes)
        uptr->flags &= ~large_flag;
    else
        uptr->flags |= large_flag;
    return true;
}
