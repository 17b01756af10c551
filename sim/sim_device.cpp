// The device model as the commands see it: switches, lookups of devices,
// units and registers by name, the option scanner of EXAMINE-like commands,
// and element access to register storage.
#include "scp.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

DEVICE* sim_opt_device = nullptr;
UNIT* sim_opt_unit = nullptr;
bool sim_opt_device_named = false;
FILE* sim_opt_output = nullptr;
SEARCH_CRITERIA* sim_opt_search = nullptr;
SEARCH_CRITERIA* sim_opt_search_symbolic = nullptr;
bool sim_opt_search_given = false;

// ---------------------------------------------------------------------------
// Switches

int32_t sim_parse_switch(const char* text, uint32_t* mask, int32_t* number) {
    *mask = 0;
    if (*text != '-') return 1;
    ++text;
    if (std::isdigit(static_cast<unsigned char>(*text))) {
        if (number == nullptr) return 0;
        int64_t value = 0;
        while (std::isdigit(static_cast<unsigned char>(*text))) {
            value = value * 10 + (*text++ - '0');
            if (value > INT32_MAX) return 0;
        }
        if (*text != '\0' && !sim_is_space(*text)) return 0;
        *number = static_cast<int32_t>(value);
        return 2;
    }
    uint32_t bits = 0;
    for (; *text != '\0' && !sim_is_space(*text); ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c >= 128 || !std::isalpha(c)) return 0;
        bits |= SWMASK(static_cast<char>(c));
    }
    *mask = bits;
    return 1;
}

namespace {

// Applies one switch word (upper case): a number to sim_numeric_switch,
// letters to sim_switch_word. False when it is not a valid switch.
bool apply_switch(const char* word) {
    uint32_t mask = 0;
    int32_t number = 0;
    int32_t kind = sim_parse_switch(word, &mask, &number);
    if (kind == 0) return false;
    if (kind == 2) sim_numeric_switch = number;
    else sim_switch_word |= mask;
    return true;
}

}  // namespace

const char* sim_scan_switches(const char* text) {
    while (sim_is_space(*text)) ++text;
    while (*text == '-') {
        std::string word;
        while (*text != '\0' && !sim_is_space(*text)) {
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
            ++text;
        }
        if (!apply_switch(word.c_str())) return nullptr;
        while (sim_is_space(*text)) ++text;
    }
    return text;
}

char* sim_switch_text(char* buffer, uint32_t switches) {
    char* p = buffer;
    if (switches & ((1u << 26) - 1)) {
        *p++ = '-';
        for (int i = 0; i < 26; ++i) {
            if (switches & (1u << i)) *p++ = static_cast<char>('A' + i);
        }
    }
    *p = '\0';
    return buffer;
}

// ---------------------------------------------------------------------------
// Lookups

namespace {

// Every device the framework knows: the machine's first, then its own.
template <typename F>
DEVICE* find_device(F match) {
    for (DEVICE** d = machine_device_list; *d != nullptr; ++d) {
        if (match(*d)) return *d;
    }
    for (DEVICE* d : sim_internal_devices) {
        if (d != nullptr && match(d)) return d;
    }
    return nullptr;
}

bool is_reg_name_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 128 && std::isalnum(u)) || c == '*' || c == '.' || c == '_';
}

}  // namespace

DEVICE* sim_lookup_dev(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    return find_device([name](DEVICE* d) {
        return std::strcmp(d->name, name) == 0 ||
               (d->logical_name != nullptr && std::strcmp(d->logical_name, name) == 0);
    });
}

DEVICE* sim_lookup_unit(const char* text, UNIT** unit) {
    *unit = nullptr;
    if (text == nullptr || *text == '\0') return nullptr;
    if (DEVICE* d = sim_lookup_dev(text)) {
        if (d->flags & DEVICE_DISABLED) return nullptr;
        *unit = d->unit_count > 0 ? &d->units[0] : nullptr;
        return d;
    }
    for (DEVICE** dp = machine_device_list; *dp != nullptr; ++dp) {
        DEVICE* d = *dp;
        if (d->units == nullptr || d->unit_count == 0) continue;
        // The unit number after the device's name or its logical name.
        auto number_after = [text](const char* name) -> const char* {
            if (name == nullptr) return nullptr;
            size_t n = std::strlen(name);
            bool match = std::strncmp(text, name, n) == 0 && std::isdigit(static_cast<unsigned char>(text[n]));
            return match ? text + n : nullptr;
        };
        const char* rest = number_after(d->name);
        if (rest == nullptr) rest = number_after(d->logical_name);
        if (rest == nullptr) continue;
        if (d->flags & DEVICE_DISABLED) return nullptr;
        uint64_t number = 0;
        const char* p = rest;
        while (std::isdigit(static_cast<unsigned char>(*p)) && number < d->unit_count) {
            number = number * 10 + static_cast<uint64_t>(*p++ - '0');
        }
        while (sim_is_space(*p)) ++p;
        if (*p == '\0' && number < d->unit_count) *unit = &d->units[number];
        return d;
    }
    return nullptr;
}

DEVICE* sim_dev_of_unit(UNIT* uptr) {
    if (uptr == nullptr) return nullptr;
    if (uptr->device != nullptr) return uptr->device;
    DEVICE* found = find_device([uptr](DEVICE* d) {
        return d->units != nullptr && uptr >= d->units && uptr < d->units + d->unit_count;
    });
    uptr->device = found;
    return found;
}

const char* sim_dev_display_name(const DEVICE* dptr) {
    if (dptr == nullptr) return "";
    return dptr->logical_name != nullptr ? dptr->logical_name : dptr->name;
}

const char* sim_unit_display_name(UNIT* uptr) {
    if (uptr == nullptr) return "";
    if (!uptr->display_name.empty()) return uptr->display_name.c_str();
    DEVICE* d = sim_dev_of_unit(uptr);
    if (d == nullptr) return "";
    if (d->unit_count == 1) {
        uptr->display_name = sim_dev_display_name(d);
    } else {
        uptr->display_name = std::string(sim_dev_display_name(d)) +
                             std::to_string(static_cast<long>(uptr - d->units));
    }
    return uptr->display_name.c_str();
}

void sim_set_unit_display_name(UNIT* uptr, const char* text) {
    if (uptr != nullptr) uptr->display_name = text != nullptr ? text : "";
}

REGISTER* sim_lookup_reg(const char* text, const char** end, DEVICE* dptr) {
    if (dptr == nullptr || dptr->registers == nullptr || text == nullptr || *text == '\0')
        return nullptr;
    size_t n = 1;
    while (is_reg_name_char(text[n])) ++n;
    for (REGISTER* r = dptr->registers; r->name != nullptr; ++r) {
        if (std::strlen(r->name) == n && std::strncmp(r->name, text, n) == 0) {
            if (end != nullptr) *end = text + n;
            return r;
        }
    }
    return nullptr;
}

REGISTER* sim_find_reg_any(const char* text, const char** end, DEVICE** dptr, t_stat* status) {
    if (status != nullptr) *status = SCPE_OK;
    std::vector<DEVICE*> devices;
    for (DEVICE** d = machine_device_list; *d != nullptr; ++d) devices.push_back(*d);
    for (DEVICE* d : sim_internal_devices) {
        if (d != nullptr) devices.push_back(d);
    }
    REGISTER* found = nullptr;
    const char* found_end = nullptr;
    DEVICE* found_dev = nullptr;
    std::vector<DEVICE*> also;
    for (DEVICE* d : devices) {
        if ((d->flags & DEVICE_DISABLED) || d->registers == nullptr) continue;
        const char* e = nullptr;
        REGISTER* r = sim_lookup_reg(text, &e, d);
        if (r == nullptr) continue;
        if (found == nullptr) {
            found = r;
            found_end = e;
            found_dev = d;
            continue;
        }
        if (status == nullptr) return nullptr;
        also.push_back(d);
    }
    if (!also.empty()) {
        *status = SCPE_AMBREG | STATUS_NO_MESSAGE;
        if (sim_show_message_flag) {
            std::string name(text, static_cast<size_t>(found_end - text));
            std::string msg = "Ambiguous register.  " + name + " appears in devices " +
                              found_dev->name + " and " + also[0]->name;
            for (size_t i = 1; i < also.size(); ++i) msg += std::string(" and ") + also[i]->name;
            sim_print_all("%s\n", msg.c_str());
        }
        return nullptr;
    }
    if (found != nullptr) {
        if (end != nullptr) *end = found_end;
        if (dptr != nullptr) *dptr = found_dev;
    }
    return found;
}

const char* sim_has_ext(const char* file_name, const char* ext) {
    const char* dot = std::strrchr(file_name, '.');
    if (dot == nullptr) return nullptr;
    if (*ext == '.') ++ext;
    return sim_strcmp_nocase(dot + 1, ext) == 0 ? dot : nullptr;
}

// ---------------------------------------------------------------------------
// Option scanner

void sim_reset_search_criteria() {
    int32_t n = machine_examine_max < 1 ? 1 : machine_examine_max;
    for (SEARCH_CRITERIA** slot : {&sim_opt_search, &sim_opt_search_symbolic}) {
        SEARCH_CRITERIA* c = *slot;
        if (c == nullptr) {
            c = new SEARCH_CRITERIA;
            c->mask = new t_value[n];
            c->compare = new t_value[n];
            *slot = c;
        }
        c->logical = 0;
        c->relation = 6;
        c->count = 1;
        for (int32_t i = 0; i < n; ++i) c->mask[i] = c->compare[i] = 0;
    }
    sim_opt_search_given = false;
}

const char* sim_parse_cmd_options(int32_t flags, const char* text, t_stat* status) {
    sim_switch_word = 0;
    sim_numeric_switch = 0;
    if (sim_opt_output != nullptr) {
        std::fclose(sim_opt_output);
        sim_opt_output = nullptr;
    }
    sim_reset_search_criteria();
    sim_opt_device = sim_default_device;
    sim_opt_unit = sim_default_device != nullptr && sim_default_device->unit_count > 0
                       ? &sim_default_device->units[0]
                       : nullptr;
    sim_opt_device_named = false;
    *status = SCPE_OK;

    std::vector<char> word(std::strlen(text) + 1);
    for (;;) {
        while (sim_is_space(*text)) ++text;
        if (*text == '\0') return text;
        const char* next = sim_scan_glyph(text, word.data(), 0, false, false, 0);
        char* w = word.data();
        if ((flags & SIM_OPT_FILE) && w[0] == '@') {
            if (sim_opt_output != nullptr) {
                std::fclose(sim_opt_output);
                sim_opt_output = nullptr;
                *status = SCPE_ARG;
                return nullptr;
            }
            sim_opt_output = sim_fopen(w + 1, "a");
            if (sim_opt_output == nullptr) {
                *status = SCPE_OPENERR;
                return nullptr;
            }
        } else if (w[0] == '-') {
            for (char* p = w; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
            if (!apply_switch(w)) {
                *status = SCPE_INVSW;
                return nullptr;
            }
        } else if ((flags & SIM_OPT_SEARCH) && std::strchr("=!><|&^", w[0]) != nullptr) {
            uint32_t radix = sim_opt_device != nullptr ? sim_opt_device->data_radix : 16;
            if (sim_switch_word & SWMASK('O')) radix = 8;
            else if (sim_switch_word & SWMASK('D')) radix = 10;
            else if (sim_switch_word & SWMASK('H')) radix = 16;
            bool numeric = sim_parse_search(w, radix, sim_opt_search) != nullptr;
            bool symbolic = sim_parse_search_symbolic(w, radix, sim_opt_search_symbolic) != nullptr;
            if (!numeric && !symbolic) return text;
            sim_opt_search_given = true;
        } else if ((flags & SIM_OPT_DEVICE) && !sim_opt_device_named) {
            for (char* p = w; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
            UNIT* u = nullptr;
            DEVICE* d = sim_lookup_unit(w, &u);
            if (d == nullptr) return text;
            sim_opt_device = d;
            sim_opt_unit = u;
            sim_opt_device_named = true;
        } else {
            return text;
        }
        text = next;
    }
}

// ---------------------------------------------------------------------------
// Register element access

namespace {

uint32_t storage_size(const REGISTER* r) {
    uint32_t bytes = (r->width + r->bit_offset + 7) / 8;
    return size_table[bytes > 8 ? 8 : bytes];
}

// Address and size in bytes of element index.
uint8_t* element_address(const REGISTER* r, uint32_t index, uint32_t* size) {
    uint32_t s = storage_size(r);
    uint8_t* base = static_cast<uint8_t*>(r->storage);
    if (r->depth < 2) {
        *size = (r->flags & REG_NATURAL) ? s : (s > 4 ? 8 : 4);
        return base;
    }
    if (r->flags & REG_CIRCULAR) {
        uint32_t q = r->queue_index != nullptr ? static_cast<uint32_t>(*r->queue_index) : 0;
        index += q;
        if (index >= r->depth) index -= r->depth;
    }
    if (r->flags & REG_UNIT_ARRAY) {
        *size = s > 4 ? 8 : 4;
        return base + static_cast<size_t>(index) * sizeof(UNIT);
    }
    if (r->flags & REG_STRUCT_ARRAY) {
        *size = s > 4 ? 8 : 4;
        return base + static_cast<size_t>(index) * r->element_size;
    }
    *size = s;
    return base + static_cast<size_t>(index) * s;
}

}  // namespace

t_value sim_reg_get(const REGISTER* rptr, uint32_t index) {
    uint32_t size = 0;
    const uint8_t* p = element_address(rptr, index, &size);
    uint64_t word = sim_load_element(p, size);
    uint32_t shift = rptr->bit_offset;
    return (shift >= 64 ? 0 : (word >> shift)) & sim_width_mask(rptr->width);
}

void sim_reg_put(const REGISTER* rptr, uint32_t index, t_value value) {
    if (rptr == machine_pc_register) sim_brk_reset_times();
    uint32_t size = 0;
    uint8_t* p = element_address(rptr, index, &size);
    uint32_t shift = rptr->bit_offset;
    if (shift >= 64) return;
    uint64_t mask = sim_width_mask(rptr->width) << shift;
    uint64_t word = sim_load_element(p, size);
    word = (word & ~mask) | ((value << shift) & mask);
    sim_store_element(p, size, word);
}
