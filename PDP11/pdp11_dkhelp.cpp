// Help text pieces shared by HK, RL, RK and RY (see pdp11_dkhelp.h).
#include "pdp11_dkhelp.h"

#include "vax_sys.h"

#include <string>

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
