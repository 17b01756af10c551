// The lists a Unibus device's help routine ends with: its SET and SHOW
// modifiers with their help texts and its registers with their
// descriptions (hidden registers left out).
#pragma once

#include <cstdio>
#include <string>

#include "sim_defs.h"

inline void pdp11_help_lists(FILE* st, const DEVICE* dptr) {
    bool first = true;
    for (const MODIFIER* m = dptr->modifiers; m != nullptr && m->mask != 0; ++m) {
        const char* name = m->set_name ? m->set_name : m->show_name;
        if (name == nullptr || m->help == nullptr) continue;
        if (first) std::fprintf(st, "\n%s device SET and SHOW commands:\n\n", dptr->name);
        first = false;
        std::fprintf(st, "  %s %s %-28s %s\n", m->set_name ? "set" : "show", dptr->name, name, m->help);
    }
    first = true;
    for (const REGISTER* r = dptr->registers; r != nullptr && r->name != nullptr; ++r) {
        if (r->flags & REG_HIDDEN) continue;
        if (first) std::fprintf(st, "\nThe %s device implements these registers:\n\n", dptr->name);
        first = false;
        std::string name = r->name;
        if (r->depth > 1) name += "[0:" + std::to_string(r->depth - 1) + "]";
        std::fprintf(st, "  %-16s %4u  %s\n", name.c_str(), r->width, r->description ? r->description : "");
    }
}
