// EXAMINE, IEXAMINE, DEPOSIT, IDEPOSIT and EVALUATE.
//
// Objects are registers (one, a range of names, or elements of an array) and
// address ranges of a device's unit. Registers go through sim_reg_get and
// sim_reg_put; memory through the device's examine and deposit routines, or,
// for devices without them, through the unit's attached file or its buffer,
// one element of size_table[(data width + 7) / 8] bytes per address step.
// Values are shown and parsed by the machine's symbolic routines, with a
// plain number in the chosen radix as the fallback.
#include "scp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Shows and changes registers and memory from typed commands. examine_deposit_cmd splits its
// object list at commas, and examine_object tries each piece as STATE, then as a register, then as
// an address range. The two range loops fetch a value, apply the search, and print or deposit
// according to the bits of kind. Much of the state travels in globals: sim_switch_word, the parsed
// options, sim_examine_buffer and ex_device must be set before the printing and parsing routines
// run. For memory, a result of 0 or below is a success that also encodes how many address units
// were used.
t_value sim_last_value = 0;

namespace {

constexpr int32_t EX_LINE = 640;  // interactive input line

// Set by examine_object just before it enters a range loop, because the address hooks need a
// device and the register routines have no parameter for one. A register found in another device's
// table puts that device here, not the selected one.
DEVICE* ex_device = nullptr;  // device of the object being examined

// -O, -D, -H, a numeric switch 2..36, else the default.
uint32_t chosen_radix(uint32_t dflt) {
    // The first match wins: -O beats -D, -D beats -H, and a letter beats a numeric switch. With -D
    // and a register of radix 16 the result is 10; a numeric switch of 40 is out of range and
    // leaves the default.
    uint32_t sw = sim_switch_word;
    if (sw & SWMASK('O')) return 8;
    if (sw & SWMASK('D')) return 10;
    if (sw & SWMASK('H')) return 16;
    if (sim_numeric_switch >= 2 && sim_numeric_switch <= 36)
        return static_cast<uint32_t>(sim_numeric_switch);
    return dflt;
}

bool log_copy_wanted(FILE* st) {
    // A second copy is made just for console output. When st is a file, when the log is stdout
    // itself, or while a remote output line is set, the text is printed once.
    return st == stdout && sim_log_stream != nullptr && sim_log_stream != stdout &&
           sim_remote_output_line == nullptr;
}

// Reads one interactive line; false at end of input.
bool read_value_line(char* buffer) {
    // The prompt ends in a tab, not a newline, so it must be flushed before the read blocks. The
    // caller's buffer must hold EX_LINE bytes.
    std::fflush(stdout);
    if (sim_read_command_line(nullptr, buffer, EX_LINE, stdin) == nullptr) return false;
    if (sim_log_stream != nullptr) std::fprintf(sim_log_stream, "%s\n", buffer);
    return true;
}

// The unit's file or buffer, for devices without examine/deposit routines.
t_stat file_access_check(DEVICE*, UNIT* uptr, t_addr addr) {
    // Common gate of file_read and file_write. A buffered unit may lack an open file, so a null
    // file pointer is refused just for unbuffered ones.
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_UNATT;
    if ((uptr->dyn_flags & UNIT_DYN_NO_FILE_IO) ||
        (uptr->file == nullptr && !(uptr->flags & UNIT_BUFFERED)))
        return SCPE_NOFNC;
    if ((uptr->flags & UNIT_FIXED) && addr >= uptr->capacity) return SCPE_NXM;
    return SCPE_OK;
}

t_stat file_read(DEVICE* dptr, UNIT* uptr, t_addr addr, t_value* value) {
    t_stat r = file_access_check(dptr, uptr, addr);
    if (r != SCPE_OK) return r;
    size_t size = sim_buffer_element_size(dptr);
    // Addresses count in steps of addr_incr, storage in elements. With an increment of 2 and
    // 2-byte elements, address 8 is element 4 at byte offset 8. The max keeps an increment of 0
    // from dividing by zero.
    uint64_t index = addr / std::max<uint32_t>(dptr->addr_incr, 1);
    uint64_t v = 0;
    if (uptr->flags & UNIT_BUFFERED) {
        if (uptr->file_buffer == nullptr || index >= uptr->capacity) return SCPE_NXM;
        v = sim_load_element(static_cast<uint8_t*>(uptr->file_buffer) + index * size, size);
    } else {
        if (fseeko(uptr->file, static_cast<off_t>(index * size), SEEK_SET) != 0) {
            std::clearerr(uptr->file);
            return SCPE_IOERR;
        }
        uint8_t element[8] = {};
        if (sim_fread_swapped(element, size, 1, uptr->file) == 1) {
            v = sim_load_element(element, size);
        } else {
            // feof has to be sampled before clearerr wipes it: the flag separates a real I/O error
            // from the end of the file, which is SCPE_EOF for a variable-size unit and a zero
            // value for a fixed-size one.
            bool eof = std::feof(uptr->file) != 0;
            std::clearerr(uptr->file);
            if (!eof) return SCPE_IOERR;
            if (!(uptr->flags & UNIT_FIXED)) return SCPE_EOF;
            v = 0;  // a fixed-size unit reads zeros beyond a short file
        }
    }
    *value = v;
    return SCPE_OK;
}

t_stat file_write(DEVICE* dptr, UNIT* uptr, t_addr addr, t_value value) {
    t_stat r = file_access_check(dptr, uptr, addr);
    if (r != SCPE_OK) return r;
    size_t size = sim_buffer_element_size(dptr);
    uint64_t index = addr / std::max<uint32_t>(dptr->addr_incr, 1);
    uint64_t v = value;
    if (uptr->flags & UNIT_BUFFERED) {
        if (uptr->file_buffer == nullptr || index >= uptr->capacity) return SCPE_NXM;
        sim_store_element(static_cast<uint8_t*>(uptr->file_buffer) + index * size, size, v);
        // high_water is one past the highest element written, and it never moves down here: a
        // write to element 9 raises it to 10, and a later write to element 3 leaves it.
        if (index + 1 > uptr->high_water) uptr->high_water = static_cast<uint32_t>(index + 1);
        return SCPE_OK;
    }
    uint8_t element[8];
    sim_store_element(element, size, v);
    // A failed seek short-circuits the write, so nothing lands at the wrong offset.
    if (fseeko(uptr->file, static_cast<off_t>(index * size), SEEK_SET) != 0 ||
        sim_fwrite_swapped(element, size, 1, uptr->file) != 1) {
        std::clearerr(uptr->file);
        return SCPE_IOERR;
    }
    return SCPE_OK;
}

t_stat write_unit(DEVICE* dptr, UNIT* uptr, t_addr addr, t_value value) {
    // Masking first means that both the device routine and the file path receive a value that fits
    // the data width. With 8 data bits, 0x1FF is stored as 0xFF.
    value &= sim_width_mask(dptr->data_width);
    if (dptr->deposit != nullptr) return dptr->deposit(value, addr, uptr, sim_switch_word);
    return file_write(dptr, uptr, addr, value);
}

void print_fold_line(FILE* st, const REGISTER* rptr, int32_t first, int32_t last) {
    if (first == last)
        std::fprintf(st, "%s[%d]: same as above\n", rptr->name, first);
    else
        std::fprintf(st, "%s[%d]-%s[%d]: same as above\n", rptr->name, first, rptr->name, last);
}

// One object of the list: STATE, registers, or an address range.
t_stat examine_object(FILE* st, int32_t kind, const char* value, const std::string& object,
                      DEVICE* dptr, UNIT* uptr) {
    if (object == "STATE") {
        if (dptr->registers == nullptr || dptr->registers[0].name == nullptr) return SCPE_NXREG;
        REGISTER* last = dptr->registers;
        while (last[1].name != nullptr) ++last;
        // SWITCH_HIDE makes the register loop skip REG_HIDDEN entries. It is added for this one
        // call and taken off again so that the next object of the list still shows a hidden
        // register named explicitly.
        uint32_t saved = sim_switch_word;
        sim_switch_word |= SWITCH_HIDE;
        ex_device = dptr;
        t_stat r = examine_register_range(st, kind, value, dptr->registers, last, 0, -1);
        sim_switch_word = saved;
        return r;
    }

    const char* end = nullptr;
    DEVICE* rdev = dptr;
    REGISTER* first = dptr->registers != nullptr ? sim_lookup_reg(object.c_str(), &end, dptr)
                                                 : nullptr;
    t_stat ambiguity = SCPE_OK;
    // The selected device's own registers take precedence. Other devices are searched only when
    // the command named no device, and rdev then gives the owner, whose table must also supply the
    // end of a register range.
    if (first == nullptr && !sim_opt_device_named)
        first = sim_find_reg_any(object.c_str(), &end, &rdev, &ambiguity);
    if (first != nullptr) {
        REGISTER* last = first;
        // A high of -1 stands for the whole array, so a plain array name covers all its elements.
        int32_t low = 0, high = -1;
        if (*end == '-' || *end == ':') {
            const char* end2 = nullptr;
            last = sim_lookup_reg(end + 1, &end2, rdev);
            if (last == nullptr) return SCPE_NXREG;
            end = end2;
        } else if (*end == '[') {
            if (first->depth < 2) return SCPE_ARG;
            t_addr lo, hi;
            const char* rest = sim_parse_range(nullptr, end + 1, &lo, &hi, 10, first->depth - 1, ']');
            if (rest == nullptr) return SCPE_ARG;
            // Checked before narrowing to int32_t: a larger bound could turn negative, and a
            // negative high would be taken as the whole array.
            if (lo > 0x7FFFFFFF || hi > 0x7FFFFFFF) return SCPE_SUB;
            low = static_cast<int32_t>(lo);
            high = static_cast<int32_t>(hi);
            end = rest;
        }
        if (*end != 0) return SCPE_ARG;
        ex_device = rdev;
        return examine_register_range(st, kind, value, first, last, low, high);
    }

    // An address range, possibly given by an environment variable.
    std::string range = object;
    // An environment variable with the object's name replaces the text, limited to 639 characters.
    // This is tried after the registers, so a register of the same name wins.
    if (const char* env = std::getenv(object.c_str()); env != nullptr)
        range.assign(env, strnlen(env, 639));
    t_addr max = 0;
    uint32_t incr = std::max<uint32_t>(dptr->addr_incr, 1);
    // The test for a zero capacity keeps the unsigned subtraction from wrapping to a huge limit.
    // With a capacity of 4096 and an increment of 4, the limit is 4092.
    if (kind != EX_EXAMINE && uptr->capacity != 0) max = uptr->capacity - incr;
    t_addr low, high;
    const char* rest = sim_parse_range(dptr, range.c_str(), &low, &high, dptr->addr_radix, max, 0);
    // An ambiguous register name is reported only now, because the same text might still have been
    // a valid address.
    if (rest == nullptr) return ambiguity != SCPE_OK ? ambiguity : SCPE_ARG;
    while (sim_is_space(static_cast<unsigned char>(*rest))) ++rest;
    if (*rest != 0) return SCPE_ARG;
    ex_device = dptr;
    return examine_address_range(st, kind, value, low, high);
}

}  // namespace

// ---------------------------------------------------------------------------
// Commands

t_stat examine_deposit_cmd(int32_t kind, const char* text) {
    int32_t flags = SIM_OPT_SEARCH | SIM_OPT_DEVICE;
    if (kind == EX_EXAMINE) flags |= SIM_OPT_FILE;
    t_stat r = SCPE_OK;
    const char* rest = sim_parse_cmd_options(flags, text, &r);
    if (rest == nullptr) return r;
    FILE* ofile = sim_opt_output;
    // The exits below go through finish, so that the file opened by the option parser is closed
    // and sim_opt_output does not keep a dangling pointer.
    auto finish = [&](t_stat status) {
        if (ofile != nullptr) {
            std::fclose(ofile);
            sim_opt_output = nullptr;
        }
        return status;
    };
    if (*rest == 0) return finish(SCPE_2FARG);
    if (sim_opt_unit == nullptr || sim_opt_device == nullptr) return finish(SCPE_NXUN);
    DEVICE* dptr = sim_opt_device;
    UNIT* uptr = sim_opt_unit;

    std::vector<char> word(std::strlen(rest) + 1);
    const char* value = sim_scan_glyph(rest, word.data(), 0, true, false, 0);
    // Plain DEPOSIT needs its value on the command line; the interactive kinds read theirs later,
    // from the console.
    if (kind == EX_DEPOSIT && *value == 0) return finish(SCPE_2FARG);
    FILE* st = ofile != nullptr ? ofile : stdout;

    const char* objects = word.data();
    r = SCPE_OK;
    while (*objects != 0) {
        const char* comma = std::strchr(objects, ',');
        size_t len = comma != nullptr ? static_cast<size_t>(comma - objects) : std::strlen(objects);
        std::string object(objects, len);
        objects = comma != nullptr ? comma + 1 : objects + len;
        r = examine_object(st, kind, value, object, dptr, uptr);
        if (r != SCPE_OK) break;
        if (log_copy_wanted(st)) {
            if (object == "STATE" || (kind & EX_SHOW)) {
                // The log copy is made by examining the object again as plain EXAMINE. After
                // IEXAMINE the log therefore shows the values as changed, and nothing is asked for
                // or deposited twice.
                uint32_t saved = sim_switch_word;
                examine_object(sim_log_stream, EX_EXAMINE, value, object, dptr, uptr);
                sim_switch_word = saved;
            }
        }
    }
    return finish(r);
}

t_stat evaluate_cmd(int32_t, const char* text) {
    const char* rest = sim_scan_switches(text);
    if (rest == nullptr) return SCPE_INVSW;
    DEVICE* dptr = sim_default_device;
    if (dptr == nullptr || dptr->units == nullptr) return SCPE_NXDEV;
    uint32_t radix = chosen_radix(dptr->data_radix);
    std::fill(sim_examine_buffer, sim_examine_buffer + machine_examine_max, 0);
    while (sim_is_space(static_cast<unsigned char>(*rest))) ++rest;
    if (*rest == 0) return SCPE_2FARG;
    UNIT* uptr = &dptr->units[0];
    uint32_t incr = std::max<uint32_t>(dptr->addr_incr, 1);
    t_stat r = vax_parse_symbolic(rest, 0, uptr, sim_examine_buffer, sim_switch_word);
    // A positive result means the text is not in symbolic form, so it is tried as a number. The
    // parser's other results are 0 or below, minus the extra units it filled.
    if (r > 0) {
        t_stat pr;
        t_value v = sim_parse_uint(rest, radix, sim_width_mask(dptr->data_width), &pr);
        if (pr != SCPE_OK)
            return sim_print_msg(pr, "%s\nCan't be parsed as an instruction or data\n", rest);
        sim_examine_buffer[0] = v;
        // One datum spans a whole address increment: with an increment of 4 the result is -3, and
        // the next step turns that back into 4 units.
        r = static_cast<t_stat>(1 - incr);
    }
    int32_t units = 1 - r;
    for (int32_t offset = 0; offset < units;) {
        int32_t used = 0;
        // Both streams print from the same offset before it advances. A null second entry means
        // that no log copy is wanted.
        FILE* streams[2] = {stdout, log_copy_wanted(stdout) ? sim_log_stream : nullptr};
        for (FILE* st : streams) {
            if (st == nullptr) continue;
            std::fprintf(st, "%d:\t", offset);
            t_stat pr = vax_print_symbolic(st, sim_examine_buffer + offset,
                                           static_cast<t_addr>(offset), uptr, sim_switch_word);
            if (pr > 0) {
                sim_print_value(st, radix, sim_examine_buffer[offset], dptr->data_width,
                                FMT_ZERO_FILL);
                used = static_cast<int32_t>(incr);
            } else {
                used = 1 - pr;
            }
            std::fprintf(st, "\n");
        }
        // If five units were parsed and the first item printed returned -2, it used 3 units and
        // printing resumes at offset 3. The minimum of 1 guarantees that the loop ends.
        offset += std::max(used, 1);
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Registers

t_stat examine_register_range(FILE* st, int32_t kind, const char* value_text, REGISTER* first,
                              REGISTER* last, int32_t low, int32_t high) {
    // Both pointers must lie in one register table, where their order is table order; a range
    // typed backwards is refused.
    if (first > last) return SCPE_ARG;
    // The switches are put back from this copy around each element, so that a change made while
    // one is printed or parsed cannot affect the next.
    uint32_t saved = sim_switch_word;
    for (REGISTER* rptr = first; rptr <= last; ++rptr) {
        if ((saved & SWITCH_HIDE) && (rptr->flags & REG_HIDDEN)) continue;
        int32_t depth = rptr->depth < 2 ? 1 : static_cast<int32_t>(rptr->depth);
        int32_t top = high < 0 ? depth - 1 : high;
        // EXAMINE folds runs of array elements equal to the one printed
        // before them into one "same as above" line.
        bool folding = kind == EX_EXAMINE && rptr->depth >= 2;
        bool printed = false;
        t_value previous = 0;
        int32_t skip_first = -1, skip_last = -1;
        // Ends a pending run. For the values 7, 7, 7, 9 it prints one fold line for elements 1 to
        // 2 before the 9. For 7, 7, 9 the run is a single element, which is printed in full, as a
        // fold line would save nothing.
        auto flush_run = [&](bool at_end) {
            if (skip_first < 0) return;
            if (skip_first == skip_last && (!at_end || top == skip_first))
                sim_print_reg_value(st, kind, previous, rptr, static_cast<uint32_t>(skip_first));
            else
                print_fold_line(st, rptr, skip_first, skip_last);
            sim_switch_word = saved;
            skip_first = -1;
        };
        t_stat status = SCPE_OK;
        for (int32_t idx = low; idx <= top && status == SCPE_OK; ++idx) {
            // Tested before the register is read. Elements ahead of the bad index have been
            // handled by then, and a pending run is still printed after the loop.
            if (idx >= depth) {
                status = SCPE_SUB;
                break;
            }
            t_value v = sim_reg_get(rptr, static_cast<uint32_t>(idx));
            // sim_search_test is handed just the search specification, so the value must be in
            // sim_examine_buffer first.
            sim_examine_buffer[0] = v;
            sim_switch_word = saved;
            if (sim_opt_search_given && !sim_search_test(sim_opt_search)) {
                // Elements left out by the search end a run: a "same as
                // above" line never spans them.
                if (folding) flush_run(false);
                printed = false;
                continue;
            }
            if (kind == EX_EXAMINE) {
                if (folding && printed && idx != low && v == previous) {
                    if (skip_first < 0) skip_first = idx;
                    skip_last = idx;
                    continue;
                }
                // Must come before previous is overwritten, since a run of one element is printed
                // from it.
                flush_run(false);
                status = sim_print_reg_value(st, kind, v, rptr, static_cast<uint32_t>(idx));
                previous = v;
                printed = true;
            } else {
                // IEXAMINE shows name and value here, IDEPOSIT the name alone. Both stay on the
                // line, where the reply is then typed.
                if (kind & EX_INTERACTIVE) {
                    status = sim_print_reg_value(st, kind, v, rptr, static_cast<uint32_t>(idx));
                    sim_switch_word = saved;
                }
                if (status == SCPE_OK)
                    status = sim_reg_deposit_text(kind, value_text, rptr, static_cast<uint32_t>(idx));
            }
            sim_switch_word = saved;
        }
        flush_run(true);
        if (status != SCPE_OK) return status;
    }
    return SCPE_OK;
}

t_stat sim_print_reg_value(FILE* st, int32_t kind, t_value value, const REGISTER* rptr,
                           uint32_t index) {
    if (rptr->depth >= 2)
        std::fprintf(st, "%s[%u]:\t", rptr->name, index);
    else
        std::fprintf(st, "%s:\t", rptr->name);
    if (kind & EX_SHOW) {
        uint32_t radix = chosen_radix(rptr->radix);
        uint32_t user_bits = rptr->flags & REG_USER_BITS;
        bool done = false;
        // The address hook comes first, then the symbolic printer, then a plain number. The
        // symbolic call has no memory address to pass, so that argument carries the radix and the
        // user bits, and SWITCH_REGISTER marks the call as one for a register.
        if ((rptr->flags & REG_ADDRESS) && sim_address_printer_hook != nullptr) {
            sim_address_printer_hook(st, ex_device, value);
            done = true;
        } else if ((rptr->flags & REG_SYMBOLIC) || user_bits != 0) {
            t_value values[1] = {value};
            if (vax_print_symbolic(st, values, radix | user_bits, nullptr,
                                   sim_switch_word | SWITCH_REGISTER) <= 0)
                done = true;
        }
        if (!done) {
            t_stat r = sim_print_value(st, radix, value, rptr->width, rptr->flags & REG_FORMAT_MASK);
            if (r != SCPE_OK) return r;
            if (rptr->bit_fields != nullptr) {
                std::fprintf(st, "\t");
                sim_print_bit_fields(st, rptr->bit_fields, value, value);
            }
        }
        sim_last_value = value;
    }
    std::fprintf(st, (kind & EX_INTERACTIVE) ? "\t" : "\n");
    return SCPE_OK;
}

t_stat sim_reg_deposit_text(int32_t kind, const char* text, const REGISTER* rptr,
                            uint32_t index) {
    if (rptr->flags & REG_READ_ONLY) return SCPE_RO;
    char line[EX_LINE];
    if (kind & EX_INTERACTIVE) {
        // End of input gives a positive code without a message, which stops the range loop and the
        // object list. An empty line is different: it keeps the register as it is and goes on to
        // the next.
        if (!read_value_line(line)) return 1 | STATUS_NO_MESSAGE;
        if (line[0] == 0) return SCPE_OK;
        text = line;
    }
    uint32_t radix = chosen_radix(rptr->radix);
    t_value mask = sim_width_mask(rptr->width);
    uint32_t user_bits = rptr->flags & REG_USER_BITS;
    t_value v = 0;
    t_stat r = SCPE_OK;
    if ((rptr->flags & REG_ADDRESS) && sim_address_parser_hook != nullptr) {
        const char* end = text;
        v = sim_address_parser_hook(ex_device, text, &end);
        while (sim_is_space(static_cast<unsigned char>(*end))) ++end;
        // The hook must consume the whole text, and a value wider than the register is refused,
        // whereas a symbolic result is cut to the width.
        if (end == text || *end != 0 || v > mask) return SCPE_ARG;
    } else {
        bool parsed = false;
        if ((rptr->flags & REG_SYMBOLIC) || user_bits != 0) {
            std::vector<t_value> values(static_cast<size_t>(std::max(machine_examine_max, 1)));
            if (vax_parse_symbolic(text, radix | user_bits, nullptr, values.data(),
                                   sim_switch_word | SWITCH_REGISTER) <= 0) {
                v = values[0] & mask;
                parsed = true;
            }
        }
        if (!parsed) {
            v = sim_parse_uint(text, radix, mask, &r);
            if (r != SCPE_OK) return SCPE_ARG;
        }
    }
    // Tested after masking, so a symbolic value whose low bits are all zero is refused as well.
    if ((rptr->flags & REG_NONZERO) && v == 0) return SCPE_ARG;
    sim_reg_put(rptr, index, v);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Memory

t_stat examine_address_range(FILE* st, int32_t kind, const char* value_text, t_addr low,
                             t_addr high) {
    DEVICE* dptr = sim_opt_device;
    UNIT* uptr = sim_opt_unit;
    if (uptr->flags & UNIT_DISABLED) return SCPE_UDIS;
    t_addr amask = sim_width_mask(dptr->addr_width);
    if (low > amask || high > amask || high < low) return SCPE_ARG;
    t_addr incr = std::max<uint32_t>(dptr->addr_incr, 1);
    for (t_addr addr = low; addr <= high;) {
        // The address is read even for a deposit. The search needs its contents, and an address
        // that cannot be read stops the command before anything is written to it.
        t_stat r = sim_mem_get(dptr, uptr, addr);
        if (r != SCPE_OK) return r;
        t_addr next;
        if (sim_opt_search_given && !sim_search_test(sim_opt_search_symbolic)) {
            next = addr + incr;
        } else {
            if (kind == EX_EXAMINE) {
                r = sim_print_addr_value(st, kind, addr, dptr, uptr);
            } else {
                // Plain DEPOSIT prints nothing, so it starts from the result of a single step;
                // sim_mem_deposit then replaces it with the length really stored.
                r = kind == EX_DEPOSIT ? static_cast<t_stat>(1 - incr)
                                       : sim_print_addr_value(st, kind, addr, dptr, uptr);
                if (r <= 0) r = sim_mem_deposit(kind, value_text, addr, dptr, uptr, r);
            }
            if (r > 0) return r;
            // A result of 0 moves one address on and -3 moves four. The cast through int64_t
            // extends the sign before the unsigned subtraction.
            next = addr + 1 - static_cast<t_addr>(static_cast<int64_t>(r));
        }
        if (next <= addr) break;  // wrapped at the top of the address space
        addr = next;
    }
    return SCPE_OK;
}

void sim_print_address(FILE* st, DEVICE* dptr, t_addr addr) {
    if (sim_address_printer_hook != nullptr)
        sim_address_printer_hook(st, dptr, addr);
    else
        sim_print_value(st, dptr->addr_radix, addr, dptr->addr_width, FMT_NO_FILL);
}

t_stat sim_print_addr_value(FILE* st, int32_t kind, t_addr addr, DEVICE* dptr, UNIT* uptr) {
    t_stat incr = static_cast<t_stat>(std::max<uint32_t>(dptr->addr_incr, 1));
    sim_print_address(st, dptr, addr);
    std::fprintf(st, ":\t");
    if (kind == EX_IDEPOSIT) return 1 - incr;
    uint32_t radix = chosen_radix(dptr->data_radix);
    t_stat r = vax_print_symbolic(st, sim_examine_buffer, addr, uptr, sim_switch_word);
    if (r > 0) {
        r = sim_print_value(st, radix, sim_examine_buffer[0], dptr->data_width, FMT_ZERO_FILL);
        if (r != SCPE_OK) return r;
        r = 1 - incr;
    }
    std::fprintf(st, (kind & EX_INTERACTIVE) ? "\t" : "\n");
    return r;
}

t_stat sim_mem_get(DEVICE* dptr, UNIT* uptr, t_addr addr) {
    int32_t count = std::max(machine_examine_max, 1);
    // Several elements are read because an instruction can span more than one. Those that could
    // not be read stay zero.
    std::fill(sim_examine_buffer, sim_examine_buffer + count, 0);
    t_addr incr = std::max<uint32_t>(dptr->addr_incr, 1);
    t_value mask = sim_width_mask(dptr->data_width);
    for (int32_t i = 0; i < count; ++i) {
        t_addr a = addr + static_cast<t_addr>(i) * incr;
        t_stat r;
        if (dptr->examine != nullptr)
            r = dptr->examine(&sim_examine_buffer[i], a, uptr, sim_switch_word);
        else
            r = file_read(dptr, uptr, a, &sim_examine_buffer[i]);
        // Failure at the first element is an error. A later one merely ends the look-ahead, so the
        // last addresses of memory can still be shown.
        if (r != SCPE_OK) return i == 0 ? r : SCPE_OK;
        sim_examine_buffer[i] &= mask;
        sim_last_value = sim_examine_buffer[i];
    }
    return SCPE_OK;
}

t_stat sim_mem_deposit(int32_t kind, const char* text, t_addr addr, DEVICE* dptr, UNIT* uptr,
                       t_stat display_result) {
    char line[EX_LINE];
    if (kind & EX_INTERACTIVE) {
        if (!read_value_line(line)) return 1 | STATUS_NO_MESSAGE;
        // Enter skips what was displayed: after an instruction shown with -2, the range loop
        // continues 3 addresses further on.
        if (line[0] == 0) return display_result;
        text = line;
    }
    if (uptr->flags & UNIT_READ_ONLY) return SCPE_RO;
    t_addr incr = std::max<uint32_t>(dptr->addr_incr, 1);
    std::vector<t_value> values(static_cast<size_t>(std::max(machine_examine_max, 1)));
    t_stat r = vax_parse_symbolic(text, addr, uptr, values.data(), sim_switch_word);
    if (r > 0) {
        t_stat pr;
        values[0] = sim_parse_uint(text, chosen_radix(dptr->data_radix),
                                   sim_width_mask(dptr->data_width), &pr);
        if (pr != SCPE_OK) return SCPE_ARG;
        r = static_cast<t_stat>(1 - incr);
    }
    // Converts the result to elements. With an increment of 2, a result of -3 means 4 address
    // units, and (2 + 3) / 2 gives 2 elements. A failed write returns at once, leaving the earlier
    // elements stored.
    t_addr units = (incr - static_cast<t_addr>(static_cast<int64_t>(r))) / incr;
    for (t_addr j = 0; j < units && j < values.size(); ++j) {
        t_stat w = write_unit(dptr, uptr, addr + j * incr, values[j]);
        if (w != SCPE_OK) return w;
    }
    return r;
}
