// RESET, ATTACH, DETACH, ASSIGN, DEASSIGN, LOAD and DUMP, and the generic
// attach and detach of a host file to a unit.
//
// The generic attach opens an existing file for reading and writing,
// creates it only when it does not exist, falls back to reading when the
// host refuses writing and the unit allows read-only use, and can read the
// whole file into a buffer that detach writes back. A failed write-back
// keeps the unit attached with its buffer, so no data is lost.
#include "scp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// Equal to SIM_CMD_LINE_SIZE, so a word cut from one command line fits with its terminator. The
// scan calls below do not pass this size, so the two values must stay in step.
constexpr size_t WORD_SIZE = 2560;
// Longest name the generic attach accepts: 639 characters pass, 640 give SCPE_ARG.
constexpr size_t FILE_NAME_MAX = 639;

// Debug flags of the multiplexer and tape libraries, merged into their
// devices at a power-up reset.
DEBTAB mux_library_flags[] = {
    {"XMT", 0x200000, "Transmit Data"},
    {"RCV", 0x400000, "Received Data"},
    {"RET", 0x800000, "Returned Received Data"},
    {"MODEM", 0x1000000, "Modem Signals"},
    {"CONNECT", 0x2000000, "Connection Activities"},
    {"ASYNC", 0x4000000, "Asynchronous Activities"},
    {"TRACE", 0x8000000, "trace routine calls"},
    {"XMTPKT", 0x10000000, "Transmit Packet Data"},
    {"RCVPKT", 0x20000000, "Received Packet Data"},
    {"EXPECT", 0x40000000, "Expect Activities"},
    {"SEND", 0x80000000, "Send Activities"},
    {nullptr, 0, nullptr},
};

// Some masks here also occur in the multiplexer table with another meaning, for example
// 0x10000000. That does not clash, because a device has one type and so receives at most one of
// the two tables.
DEBTAB tape_library_flags[] = {
    {"TRACE", 0x10000000, "API Trace"},
    {"DATA", 0x20000000, "Tape Data"},
    {"POS", 0x40000000, "Positioning Activities"},
    {"STR", 0x80000000, "Tape Structure"},
    {nullptr, 0, nullptr},
};

// Merged tables live as long as the program (devices point at them).
std::deque<std::vector<DEBTAB>> merged_tables;

// Library flags are merged before the device's own reset routine runs, and only when the caller
// asks for it and the P switch is set. A device without a reset routine counts as reset
// successfully.
t_stat reset_device(DEVICE* dptr, bool merge) {
    if (merge && (sim_switch_word & SWMASK('P'))) {
        // The type is a field of several values, not a set of independent bits, so it is masked
        // out and compared as a whole.
        uint32_t type = dptr->flags & DEVICE_TYPE_MASK;
        if (type == DEVICE_TYPE_MUX) sim_merge_debug_flags(dptr, mux_library_flags);
        if (type == DEVICE_TYPE_TAPE) sim_merge_debug_flags(dptr, tape_library_flags);
    }
    return dptr->reset != nullptr ? dptr->reset(dptr) : SCPE_OK;
}

// Drops the attach state after a failed attach.
t_stat attach_failed(UNIT* uptr, t_stat status) {
    // Unit flags are left alone here, so a caller that has already set UNIT_READ_ONLY must clear
    // it before coming here.
    if (uptr->file != nullptr) std::fclose(uptr->file);
    uptr->file = nullptr;
    uptr->file_name.clear();
    return status;
}

bool refused_by_host(int err) { return err == EROFS || err == EACCES || err == EPERM; }

}  // namespace

// Writes high_water elements from the start of the file, not the full capacity. The flush brings
// out errors that stdio would otherwise hold back until the close, while the caller can still keep
// the unit attached.
bool sim_write_back_buffer(DEVICE* dptr, UNIT* uptr) {
    size_t size = sim_buffer_element_size(dptr);
    std::rewind(uptr->file);
    size_t n = uptr->high_water;
    if (sim_fwrite_swapped(uptr->file_buffer, size, n, uptr->file) != n) return false;
    return std::fflush(uptr->file) == 0;
}

// Rounds the data width up to whole bytes and uses that as the table index, capped at 8. A 12-bit
// device gives (12 + 7) / 8 = 2, a 36-bit device gives 5. Attach and write-back both rely on this
// size, so they must use the same function.
size_t sim_buffer_element_size(const DEVICE* dptr) {
    uint32_t bytes = (dptr->data_width + 7) / 8;
    return size_table[bytes > 8 ? 8 : bytes];
}

// ---------------------------------------------------------------------------
// RESET

t_stat reset_devices_cmd(int32_t, const char* text) {
    sim_run_reset_warned = 0;
    const char* cptr = sim_scan_switches(text);
    if (cptr == nullptr) return SCPE_INVSW;
    char word[WORD_SIZE];
    const char* rest = sim_scan_glyph(cptr, word, 0, true, false, 0);
    if (word[0] == '\0' || std::strcmp(word, "ALL") == 0) return sim_reset_all_devs();
    if (*rest != '\0') return SCPE_2MARG;
    DEVICE* dptr = sim_lookup_dev(word);
    if (dptr == nullptr) return SCPE_NXDEV;
    // The P switch merges no library flags for a single device; only the reset of all devices
    // passes true.
    return reset_device(dptr, false);
}

// Machine devices are reset first, in list order, then the internal ones. The first failure ends
// the walk, so later devices keep the state they had.
t_stat sim_reset_all_devs() {
    for (int i = 0; machine_device_list[i] != nullptr; ++i) {
        t_stat r = reset_device(machine_device_list[i], true);
        if (r != SCPE_OK) return r;
    }
    for (DEVICE* dptr : sim_internal_devices) {
        if (dptr == nullptr) continue;
        t_stat r = reset_device(dptr, false);
        if (r != SCPE_OK) return r;
    }
    return SCPE_OK;
}

// Safe to repeat: once the masks are present, another power-up reset adds nothing.
void sim_merge_debug_flags(DEVICE* dptr, const DEBTAB* table) {
    dptr->flags |= DEVICE_DEBUG;
    if (dptr->debug_flags == nullptr) {
        // A device without flags of its own shares the library table directly, with no copy. The
        // cast only fits the field's type; this function never writes through the pointer.
        dptr->debug_flags = const_cast<DEBTAB*>(table);
        return;
    }
    auto has_mask = [&](uint32_t mask) {
        for (DEBTAB* d = dptr->debug_flags; d->name != nullptr; ++d)
            if (d->mask == mask) return true;
        return false;
    };
    std::vector<DEBTAB> merged;
    for (DEBTAB* d = dptr->debug_flags; d->name != nullptr; ++d) merged.push_back(*d);
    // Entries are matched by mask, not by name, and the device's own entry wins. A tape device
    // that already uses 0x10000000 keeps its name for that bit and gains just the other three tape
    // flags. If the count does not grow, the old table stays in place and no new one is stored.
    size_t own = merged.size();
    for (const DEBTAB* t = table; t->name != nullptr; ++t)
        if (!has_mask(t->mask)) merged.push_back(*t);
    if (merged.size() == own) return;
    merged.push_back({nullptr, 0, nullptr});
    // Appending to a deque does not move the vectors already in it, so table pointers handed to
    // other devices stay valid.
    merged_tables.push_back(std::move(merged));
    dptr->debug_flags = merged_tables.back().data();
}

// ---------------------------------------------------------------------------
// ATTACH and DETACH

t_stat attach_unit_cmd(int32_t, const char* text) {
    const char* cptr = sim_scan_switches(text);
    if (cptr == nullptr) return SCPE_INVSW;
    char name[WORD_SIZE];
    cptr = sim_scan_glyph(cptr, name, 0, true, false, 0);
    // Switches may stand before or after the unit name; what remains after both scans is the file
    // name.
    cptr = sim_scan_switches(cptr);
    if (cptr == nullptr) return SCPE_INVSW;
    if (name[0] == '\0' || *cptr == '\0') return SCPE_2FARG;
    UNIT* uptr = nullptr;
    DEVICE* dptr = sim_lookup_unit(name, &uptr);
    if (dptr == nullptr) return SCPE_NXDEV;
    if (uptr == nullptr) return SCPE_NXUN;
    // Attaching to an attached unit detaches the old file first, unless the device forbids it or
    // the unit handles reattachment itself. If the detach fails, for instance on write-back, the
    // new file is not opened.
    if ((uptr->flags & UNIT_ATTACHED) && !(uptr->dyn_flags & UNIT_DYN_REATTACH)) {
        if (dptr->flags & DEVICE_NO_REATTACH) return SCPE_ALATT;
        t_stat r = sim_detach_unit(dptr, uptr);
        if (r != SCPE_OK) return r;
    }
    // Only trailing white space is removed, so a name with inner spaces reaches the attach routine
    // whole.
    std::string rest(cptr);
    while (!rest.empty() && sim_is_space(rest.back())) rest.pop_back();
    return sim_attach_unit(dptr, uptr, rest.c_str());
}

// A device's own attach routine replaces the generic one entirely; the disabled check applies to
// both.
t_stat sim_attach_unit(DEVICE* dptr, UNIT* uptr, const char* text) {
    if (uptr->flags & UNIT_DISABLED) return SCPE_UDIS;
    if (dptr->attach != nullptr) return dptr->attach(uptr, text);
    return sim_attach_file(uptr, text);
}

t_stat sim_detach_unit(DEVICE* dptr, UNIT* uptr) {
    return dptr->detach != nullptr ? dptr->detach(uptr) : sim_detach_file(uptr);
}

// UNIT_ATTACHED is set only after the file is open and any buffer is filled, so each failure on
// the way leaves the unit unattached. R takes precedence over N, and E matters only when neither
// applies.
t_stat sim_attach_file(UNIT* uptr, const char* name) {
    DEVICE* dptr = sim_dev_of_unit(uptr);
    if (!(uptr->flags & UNIT_ATTACHABLE) || dptr == nullptr) return SCPE_NOATT;
    // A longer name would have to be cut, and a cut name is another file.
    if (std::strlen(name) > FILE_NAME_MAX) return SCPE_ARG;
    uptr->file_name = name;
    const char* display = sim_dev_display_name(dptr);
    uint32_t sw = sim_switch_word;
    // Remembered before the flags change, so a later failure can tell a unit that was read-only
    // all along from one this attach made read-only.
    bool was_read_only = (uptr->flags & UNIT_READ_ONLY) != 0;
    bool existing_rw = false;
    if ((sw & SWMASK('R')) || was_read_only) {
        if (!(uptr->flags & UNIT_READ_ONLY_OK) && !was_read_only) return attach_failed(uptr, SCPE_NORO);
        uptr->file = sim_fopen(name, "rb");
        if (uptr->file == nullptr) return attach_failed(uptr, SCPE_OPENERR);
        if (!was_read_only) sim_print_msg(SCPE_OK, "%s: unit is read only\n", display);
        uptr->flags |= UNIT_READ_ONLY;
    } else if (sw & SWMASK('N')) {
        // This mode empties an existing file, which is what N asks for.
        uptr->file = sim_fopen(name, "wb+");
        if (uptr->file == nullptr) return attach_failed(uptr, SCPE_OPENERR);
        sim_print_msg(SCPE_OK, "%s: creating new file\n", display);
    } else {
        // This mode never creates a file, so a missing one shows up as ENOENT below. Errno is
        // tested directly after the open, before another call can change it.
        uptr->file = sim_fopen(name, "rb+");
        if (uptr->file != nullptr) {
            existing_rw = true;
        } else if (refused_by_host(errno)) {
            if (!(uptr->flags & UNIT_READ_ONLY_OK)) return attach_failed(uptr, SCPE_NORO);
            uptr->file = sim_fopen(name, "rb");
            if (uptr->file == nullptr) return attach_failed(uptr, SCPE_OPENERR);
            uptr->flags |= UNIT_READ_ONLY;
            sim_print_msg(SCPE_OK, "%s: unit is read only\n", display);
        } else if (errno == ENOENT) {
            if (sw & SWMASK('E')) return attach_failed(uptr, SCPE_OPENERR);
            // Exclusive create: a file that appeared meanwhile is never
            // truncated.
            uptr->file = sim_fopen(name, "wb+x");
            if (uptr->file == nullptr) return attach_failed(uptr, SCPE_OPENERR);
            sim_print_msg(SCPE_OK, "%s: creating new file\n", display);
        } else {
            return attach_failed(uptr, SCPE_OPENERR);
        }
    }
    if (uptr->flags & UNIT_LOAD_BUFFER) {
        size_t size = sim_buffer_element_size(dptr);
        // Capacity is counted in addresses, the buffer in elements: a capacity of 4096 with an
        // increment of 2 needs 2048. An increment of 0 is taken as 1.
        size_t n = static_cast<size_t>(uptr->capacity / (dptr->addr_incr ? dptr->addr_incr : 1));
        // At least one element is requested, since calloc of zero may return null and would look
        // like a lack of memory. Without UNIT_ALLOC_BUFFER the unit must bring its own buffer.
        if (uptr->flags & UNIT_ALLOC_BUFFER) uptr->file_buffer = std::calloc(n ? n : 1, size);
        if (uptr->file_buffer == nullptr) {
            if (!was_read_only && (uptr->flags & UNIT_READ_ONLY_OK)) uptr->flags &= ~UNIT_READ_ONLY;
            return attach_failed(uptr, SCPE_MEM);
        }
        sim_print_msg(SCPE_OK, "%s: buffering file in memory\n", display);
        // Holds the number of elements actually read: a file of 100 elements gives 100 even if the
        // buffer has room for 2048. Detach uses this count to decide how much to write back.
        uptr->high_water = static_cast<uint32_t>(sim_fread_swapped(uptr->file_buffer, size, n, uptr->file));
        uptr->flags |= UNIT_BUFFERED;
    }
    uptr->flags |= UNIT_ATTACHED;
    uptr->pos = 0;
    // A starts at the end of the file, so new data is appended. It takes effect only for
    // sequential units on a file that already existed and was opened for writing; a 512-byte file
    // gives position 512.
    if ((sw & SWMASK('A')) && existing_rw && (uptr->flags & UNIT_SEQUENTIAL) &&
        !(uptr->flags & UNIT_ALLOC_BUFFER)) {
        if (fseeko(uptr->file, 0, SEEK_END) == 0) {
            off_t end = ftello(uptr->file);
            uptr->pos = end > 0 ? static_cast<uint64_t>(end) : 0;
        }
    }
    return SCPE_OK;
}

t_stat detach_unit_cmd(int32_t, const char* text) {
    const char* cptr = sim_scan_switches(text);
    if (cptr == nullptr) return SCPE_INVSW;
    char name[WORD_SIZE];
    const char* rest = sim_scan_glyph(cptr, name, 0, true, false, 0);
    if (name[0] == '\0') return SCPE_2FARG;
    if (*rest != '\0') return SCPE_2MARG;
    if (std::strcmp(name, "ALL") == 0) return sim_detach_all(0, 0);
    UNIT* uptr = nullptr;
    DEVICE* dptr = sim_lookup_unit(name, &uptr);
    if (dptr == nullptr) return SCPE_NXDEV;
    if (uptr == nullptr) return SCPE_NXUN;
    return sim_detach_unit(dptr, uptr);
}

// Starts at the given index of the machine's device list, 0 or 1. A normal call stops at the first
// failure; at shutdown errors are passed over so that the remaining units still get detached.
t_stat sim_detach_all(int32_t first, int32_t shutdown) {
    if (first > 1) return SCPE_IERR;
    if (shutdown) sim_switch_word |= SWITCH_SHUTDOWN;
    for (int i = first; machine_device_list[i] != nullptr; ++i) {
        DEVICE* dptr = machine_device_list[i];
        for (uint32_t j = 0; dptr->units != nullptr && j < dptr->unit_count; ++j) {
            UNIT* uptr = &dptr->units[j];
            bool attached = (uptr->flags & UNIT_ATTACHED) != 0;
            // At shutdown, units that cannot be attached still reach their device's detach
            // routine, which can then release what it holds.
            bool hook = shutdown && dptr->detach != nullptr && !(uptr->flags & UNIT_ATTACHABLE);
            if (!attached && !hook) continue;
            t_stat r = sim_detach_unit(dptr, uptr);
            if (r != SCPE_OK && !shutdown) return r;
        }
    }
    return SCPE_OK;
}

t_stat sim_detach_file(UNIT* uptr) {
    if (uptr == nullptr) return SCPE_IERR;
    if (!(uptr->flags & UNIT_ATTACHABLE)) return SCPE_NOATT;
    // Internal callers may detach without checking first; a user's command gets an error instead.
    if (!(uptr->flags & UNIT_ATTACHED)) return (sim_switch_word & SWITCH_INTERNAL) ? SCPE_OK : SCPE_UNATT;
    DEVICE* dptr = sim_dev_of_unit(uptr);
    if (dptr == nullptr) return SCPE_OK;
    const char* display = sim_dev_display_name(dptr);
    if ((uptr->flags & UNIT_BUFFERED) && uptr->file_buffer != nullptr) {
        // An empty or read-only buffer has nothing to save, so the file is left untouched.
        if (uptr->high_water != 0 && !(uptr->flags & UNIT_READ_ONLY)) {
            sim_print_msg(SCPE_OK, "%s: writing buffer to file\n", display);
            if (!sim_write_back_buffer(dptr, uptr)) {
                // The unit stays attached with its buffer: the data is still
                // there to write again or save elsewhere.
                sim_print_all("%s: I/O error - %s\n", display, std::strerror(errno));
                return SCPE_IOERR;
            }
        }
        // Only a buffer that attach allocated is freed; one supplied by the unit stays with it.
        if (uptr->flags & UNIT_ALLOC_BUFFER) {
            std::free(uptr->file_buffer);
            uptr->file_buffer = nullptr;
        }
        uptr->flags &= ~UNIT_BUFFERED;
    }
    uptr->flags &= ~UNIT_ATTACHED;
    if (uptr->flags & UNIT_READ_ONLY_OK) uptr->flags &= ~UNIT_READ_ONLY;
    uptr->file_name.clear();
    // The unit is fully detached before the close, so a failing close returns an error but leaves
    // no stale file pointer behind.
    FILE* file = uptr->file;
    uptr->file = nullptr;
    if (file != nullptr && std::fclose(file) != 0) return SCPE_IOERR;
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// ASSIGN and DEASSIGN

namespace {

// The device owns its logical name as a malloc'd string, so it must be null or come from the heap.
// Passing null removes the name.
void set_logical_name(DEVICE* dptr, const char* name) {
    std::free(const_cast<char*>(dptr->logical_name));
    dptr->logical_name = name != nullptr ? strdup(name) : nullptr;
    // Cached unit display names carry the old name.
    for (uint32_t i = 0; i < dptr->unit_count; ++i) dptr->units[i].display_name.clear();
}

}  // namespace

t_stat assign_name_cmd(int32_t, const char* text) {
    const char* cptr = sim_scan_switches(text);
    if (cptr == nullptr) return SCPE_INVSW;
    char device[WORD_SIZE], name[WORD_SIZE], extra[WORD_SIZE];
    cptr = sim_scan_glyph(cptr, device, 0, true, false, 0);
    cptr = sim_scan_switches(cptr);
    if (cptr == nullptr) return SCPE_INVSW;
    cptr = sim_scan_glyph(cptr, name, 0, true, false, 0);
    if (device[0] == '\0' || name[0] == '\0') return SCPE_2FARG;
    DEVICE* dptr = sim_lookup_dev(device);
    if (dptr == nullptr) return SCPE_NXDEV;
    sim_scan_glyph(cptr, extra, 0, true, false, 0);
    if (extra[0] != '\0') return SCPE_2MARG;
    // The new name must not already lead to a device, or later lookups would be ambiguous.
    if (sim_lookup_dev(name) != nullptr) return SCPE_ARG;
    set_logical_name(dptr, name);
    // The old name is already gone if the copy fails, so the device is then left without one.
    return dptr->logical_name != nullptr ? SCPE_OK : SCPE_MEM;
}

t_stat deassign_name_cmd(int32_t, const char* text) {
    const char* cptr = sim_scan_switches(text);
    if (cptr == nullptr) return SCPE_INVSW;
    char device[WORD_SIZE];
    const char* rest = sim_scan_glyph(cptr, device, 0, true, false, 0);
    if (device[0] == '\0') return SCPE_2FARG;
    if (*rest != '\0') return SCPE_2MARG;
    DEVICE* dptr = sim_lookup_dev(device);
    if (dptr == nullptr) return SCPE_NXDEV;
    set_logical_name(dptr, nullptr);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// LOAD and DUMP

t_stat load_dump_cmd(int32_t dump, const char* text) {
    const char* cptr = sim_scan_switches(text);
    if (cptr == nullptr) return SCPE_INVSW;
    char name[WORD_SIZE];
    cptr = sim_scan_glyph(cptr, name, 0, false, false, 0);
    if (name[0] == '\0') return SCPE_2FARG;
    // Switches after the name are checked before the file is opened, so a
    // mistyped DUMP does not empty its file.
    cptr = sim_scan_switches(cptr);
    if (cptr == nullptr) return SCPE_INVSW;
    FILE* st = nullptr;
    // With a built-in image no file is opened and the loader receives a null stream, though the
    // command still requires a name.
    if (sim_load_image_ptr == nullptr) {
        st = sim_fopen(name, dump ? "wb" : "rb");
        if (st == nullptr) return SCPE_OPENERR;
    }
    t_stat r = sys_load_image(st, cptr, 0, dump);
    // Buffered output may fail only at the close, so for DUMP that counts as an I/O error, unless
    // the loader has already reported one. For LOAD the result of the close is ignored.
    if (st != nullptr && std::fclose(st) != 0 && r == SCPE_OK && dump) r = SCPE_IOERR;
    return r;
}
