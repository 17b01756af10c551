// SAVE and RESTORE: the whole machine state in one file.
//
// A save file mixes text lines (ended by LF) and little-endian binary
// words: a header naming the format version and the machine, then one
// section per device (flags, logical name, every unit's scheduling state,
// words, flags and attachment, memory contents for memory units, and every
// register), and an empty line at the end. Version "V4.0" is written; V3.5,
// V3.2 and V3.0 files are read too.
//
// RESTORE reads and checks the whole file into a staging copy before it
// touches the machine, so that a truncated, corrupted or foreign file is
// refused with the machine as it was. The attachments are made last.
#include "scp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Longest line SaveReader accepts; a file name on the command line must be one shorter.
constexpr size_t CBUFSIZE = 2560;
// The writer fills blocks up to this size and the reader refuses larger ones, so lowering it would
// shut out files written with the present value.
constexpr uint32_t BLOCK_ELEMENTS = 1024;  // elements per memory block
constexpr double ATTACH_AGE_LIMIT = 30;     // seconds an attach file may be newer

// Written into the header by SAVE and compared by RESTORE, so changing the name makes existing
// save files foreign.
const char* save_image_name() { return sim_save_image_name ? sim_save_image_name : machine_name; }

// Decides whether a unit's contents go into the file. RESTORE applies the same test before it
// accepts memory, and again to keep the file from setting such a unit's capacity directly.
bool is_memory_unit(const DEVICE* dptr, const UNIT* uptr) {
    return (uptr->flags & UNIT_FIXED) && !(uptr->flags & UNIT_ATTACHABLE) && dptr->examine;
}

// Never 0, because the memory loops advance by it and read_memory divides by it.
uint32_t address_step(const DEVICE* dptr) { return dptr->addr_incr ? dptr->addr_incr : 1; }

// A scalar register may have depth 0 or 1; both are saved as one value.
uint32_t register_depth(const REGISTER* rptr) { return rptr->depth < 2 ? 1 : rptr->depth; }

// Older files keep flag bits 12-27 four places lower.
uint32_t convert_v30_flags(uint32_t flags) {
    // Bits 0-11 and bit 31 stay, the rest move up: 0x80001005 becomes 0x80010005.
    return (flags & 0x80000FFFu) | ((flags & 0x0FFFF000u) << 4);
}

// ---------------------------------------------------------------------------
// Writing

class SaveWriter {
public:
    // Borrows the stream and does not close it. The writes return nothing; sim_save_state finds a
    // failure afterwards from the stream's error state.
    explicit SaveWriter(FILE* f) : f_(f) {}
    void line(const char* text) {
        std::fputs(text, f_);
        std::fputc('\n', f_);
    }
    void line(const std::string& text) { line(text.c_str()); }
    void u32(uint32_t v) { sim_fwrite_swapped(&v, sizeof(v), 1, f_); }
    void i32(int32_t v) { sim_fwrite_swapped(&v, sizeof(v), 1, f_); }
    void u64(uint64_t v) { sim_fwrite_swapped(&v, sizeof(v), 1, f_); }
    void elements(const void* data, size_t size, size_t count) {
        sim_fwrite_swapped(data, size, count, f_);
    }

private:
    FILE* f_;
};

// Rounds to a whole number, so 1234.6 is saved as "1235"; parse_number reads it back.
std::string format_double(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.0f", v);
    return buffer;
}

// A buffered unit's data goes back to its file before the save, so the file
// and the saved state agree; the file is then closed and opened again. A
// unit whose file cannot be opened again is left detached and reported.
t_stat save_flush_buffered_unit(DEVICE* dptr, UNIT* uptr) {
    // Nothing to do for units that are unbuffered, read-only, never written (high water 0) or
    // without an open file.
    if (!(uptr->flags & UNIT_BUFFERED) || (uptr->flags & UNIT_READ_ONLY) ||
        uptr->high_water == 0 || uptr->file_buffer == nullptr || uptr->file == nullptr)
        return SCPE_OK;
    t_stat r = SCPE_OK;
    // A failed write-back does not end the routine: the file is still closed and opened again, and
    // the first error is what the caller gets.
    if (!sim_write_back_buffer(dptr, uptr)) {
        sim_print_all("%s: I/O error - %s\n", sim_dev_display_name(dptr), std::strerror(errno));
        r = SCPE_IOERR;
    }
    if (std::fclose(uptr->file) != 0 && r == SCPE_OK) {
        sim_print_all("%s: I/O error - %s\n", sim_dev_display_name(dptr), std::strerror(errno));
        r = SCPE_IOERR;
    }
    // Mode "rb+" opens the existing file for update without truncating it, so the data just
    // written stays.
    uptr->file = sim_fopen(uptr->file_name.c_str(), "rb+");
    if (uptr->file == nullptr) {
        sim_print_all("%s: can't reopen %s (%s), unit detached\n", sim_unit_display_name(uptr),
                      uptr->file_name.c_str(), std::strerror(errno));
        // Only a buffer allocated for the attachment is freed; other buffers do not belong to it.
        if (uptr->flags & UNIT_ALLOC_BUFFER) {
            std::free(uptr->file_buffer);
            uptr->file_buffer = nullptr;
        }
        uptr->flags &= ~(UNIT_ATTACHED | UNIT_BUFFERED);
        if (uptr->flags & UNIT_READ_ONLY_OK) uptr->flags &= ~UNIT_READ_ONLY;
        uptr->file_name.clear();
        return SCPE_IOERR;
    }
    return r;
}

// Writes the capacity, then blocks that each start with a signed element count. With capacity 2500
// and step 1 the counts are 1024, 1024 and 452; a block of zeros is written as its negated count,
// such as -1024, with no data behind it.
t_stat save_memory(SaveWriter& w, DEVICE* dptr, UNIT* uptr) {
    size_t size = sim_buffer_element_size(dptr);
    uint32_t step = address_step(dptr);
    std::vector<uint8_t> block(static_cast<size_t>(BLOCK_ELEMENTS) * size);
    w.u64(uptr->capacity);
    for (t_addr addr = 0; addr < uptr->capacity;) {
        uint32_t n = 0;
        bool all_zero = true;
        // n counts elements while addr counts addresses: with a step of 4 a full block covers 4096
        // addresses.
        for (; n < BLOCK_ELEMENTS && addr < uptr->capacity; ++n, addr += step) {
            t_value value = 0;
            t_stat r = dptr->examine(&value, addr, uptr, SWITCH_INTERNAL);
            // A failed examine ends the whole save, since the blocks already written cannot make
            // up the promised capacity.
            if (r != SCPE_OK) return r;
            if (value) all_zero = false;
            sim_store_element(block.data() + static_cast<size_t>(n) * size, size, value);
        }
        if (all_zero) {
            w.i32(-static_cast<int32_t>(n));
        } else {
            w.i32(static_cast<int32_t>(n));
            w.elements(block.data(), size, n);
        }
    }
    return SCPE_OK;
}

// The order of these writes is the file format: read_device and read_unit take the fields in the
// same sequence, with no tags between them, so a change here needs the same change there and a new
// version.
t_stat save_device(SaveWriter& w, DEVICE* dptr, t_stat* unit_failure) {
    w.line(dptr->name);
    w.line(dptr->logical_name ? dptr->logical_name : "");
    w.u32(dptr->flags);
    for (uint32_t i = 0; i < dptr->unit_count; ++i) {
        UNIT* uptr = dptr->units + i;
        w.i32(static_cast<int32_t>(i));
        // 0 stands for a unit that is not scheduled; RESTORE schedules any other value one lower.
        w.i32(sim_activate_time(uptr));
        w.u32(static_cast<uint32_t>(uptr->dev_word1));
        w.u32(static_cast<uint32_t>(uptr->dev_word2));
        w.u32(static_cast<uint32_t>(uptr->dev_word3));
        w.u32(static_cast<uint32_t>(uptr->dev_word4));
        w.u32(uptr->flags);
        w.u32(uptr->dyn_flags);
        w.u32(static_cast<uint32_t>(uptr->delay));
        w.u32(static_cast<uint32_t>(uptr->data_word));
        w.u64(uptr->capacity);
        w.line(format_double(uptr->usecs_remaining));
        w.u64(uptr->pos);
        if (uptr->flags & UNIT_ATTACHED) {
            t_stat r = save_flush_buffered_unit(dptr, uptr);
            // The failure is only noted, so the file still becomes complete; sim_save_state
            // returns it at the end.
            if (r != SCPE_OK) *unit_failure = r;
        }
        // Tested again because the flush above may have detached the unit; an empty name then
        // tells RESTORE to attach nothing.
        w.line((uptr->flags & UNIT_ATTACHED) ? uptr->file_name : std::string());
        if (is_memory_unit(dptr, uptr) && uptr->capacity) {
            t_stat r = save_memory(w, dptr, uptr);
            if (r != SCPE_OK) return r;
        } else {
            // A memory size of 0 tells the reader that no blocks follow.
            w.u64(0);
        }
    }
    // Ends the list of units, as it cannot be a unit number; the empty line further down ends the
    // registers.
    w.i32(-1);
    for (REGISTER* rptr = dptr->registers; rptr && rptr->name; ++rptr) {
        uint32_t depth = register_depth(rptr);
        w.line(rptr->name);
        w.u32(depth);
        for (uint32_t j = 0; j < depth; ++j) w.u64(sim_reg_get(rptr, j));
    }
    w.line("");
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Reading

class SaveReader {
public:
    // Borrows the stream. Each read returns false when the data runs out, which the callers turn
    // into SCPE_IOERR.
    explicit SaveReader(FILE* f) : f_(f) {}
    // A line without its LF; false at the end of the file, for a line cut
    // short by it, or for one too long to be a line of a save file.
    bool line(std::string& text) {
        text.clear();
        for (;;) {
            int c = std::fgetc(f_);
            if (c == EOF) return false;
            if (c == '\n') break;
            if (text.size() >= CBUFSIZE) return false;
            text.push_back(static_cast<char>(c));
        }
        // Also accepts lines that end in CR LF. An empty line succeeds with empty text, so callers
        // can tell an end marker from the end of the file.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return true;
    }
    bool u32(uint32_t& v) { return sim_fread_swapped(&v, sizeof(v), 1, f_) == 1; }
    bool i32(int32_t& v) { return sim_fread_swapped(&v, sizeof(v), 1, f_) == 1; }
    bool u64(uint64_t& v) { return sim_fread_swapped(&v, sizeof(v), 1, f_) == 1; }
    bool f64(double& v) { return sim_fread_swapped(&v, sizeof(v), 1, f_) == 1; }
    bool elements(void* data, size_t size, size_t count) {
        return sim_fread_swapped(data, size, count, f_) == count;
    }

private:
    FILE* f_;
};

// The whole line must be a number: "12" passes, "12x" and an empty line do not.
bool parse_number(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == 0;
}

// V4.0 has every field. V3.5 lacks the dynamic flags, delay, data word, remaining microseconds,
// position and commit id; V3.2 also lacks the size lines and unit capacity; V3.0 further has a
// binary time and the older flag layout.
enum class Version { V40, V35, V32, V30 };

// The place is an index and not a pointer, because the unit's data vector moves as it grows.
struct StagedBlock {
    int32_t count;      // elements; negative: that many zero elements
    size_t data_index;  // first byte of its elements in the unit's data
};

// One unit as read from the file. uptr points to the machine's own unit, which is not changed
// while staging. Fields an older version lacks keep their zeros, and apply_device does not copy
// them.
struct StagedUnit {
    UNIT* uptr = nullptr;
    int32_t number = 0;
    int32_t time = 0;
    uint32_t words[4] = {};
    uint32_t flags = 0;
    uint32_t dyn_flags = 0;
    uint32_t delay = 0;
    uint32_t data_word = 0;
    uint64_t capacity = 0;
    double usecs_remaining = 0;
    uint64_t pos = 0;
    std::string file;
    uint64_t memory_size = 0;
    std::vector<StagedBlock> blocks;
    std::vector<uint8_t> data;
};

// Kept by name and looked up only when applied, so a register the machine does not have is
// reported and skipped instead of making the file invalid.
struct StagedRegister {
    std::string name;
    uint32_t depth = 0;
    std::vector<t_value> values;
};

struct StagedDevice {
    DEVICE* dptr = nullptr;
    std::string logical_name;
    uint32_t flags = 0;
    std::vector<StagedUnit> units;
    std::vector<StagedRegister> registers;
};

// The whole file in memory. Nothing in it is applied until the last section has been read and the
// attach ages are checked.
struct StagedState {
    Version version = Version::V40;
    double time = 0;
    uint32_t cycles = 0;
    std::vector<StagedDevice> devices;
};

// A device by its exact name, among the machine's and the internal devices.
DEVICE* find_device(const std::string& name) {
    for (int i = 0; machine_device_list[i]; ++i)
        if (name == machine_device_list[i]->name) return machine_device_list[i];
    // Entries of the internal list may be null and are passed over.
    for (DEVICE* dptr : sim_internal_devices)
        if (dptr && name == dptr->name) return dptr;
    return nullptr;
}

struct RestoreOptions {
    bool keep_attached = false;   // -D
    bool skip_age_check = false;  // -F
    bool no_warnings = false;     // -Q
    bool warned = false;          // a warning was printed
};

t_stat read_memory(SaveReader& in, DEVICE* dptr, StagedUnit& su) {
    size_t size = sim_buffer_element_size(dptr);
    uint64_t step = address_step(dptr);
    // Rounded up to match the writer's loop: size 10 with step 4 holds 3 elements, at addresses 0,
    // 4 and 8.
    uint64_t elements_left = (su.memory_size + step - 1) / step;
    uint64_t addr = 0;
    while (addr < su.memory_size) {
        int32_t count = 0;
        // A count of 0 would make no progress, so it is taken as damage.
        if (!in.i32(count) || count == 0) return SCPE_IOERR;
        // Widened before it is negated, since the lowest int32_t value has no positive counterpart
        // in 32 bits.
        uint64_t n = count < 0 ? -static_cast<int64_t>(count) : count;
        // Together these limits bound the allocation for one block and keep the sum of all blocks
        // within the unit's memory, which apply_memory relies on.
        if (n > BLOCK_ELEMENTS || n > elements_left) {
            sim_print_all("Invalid memory block in save file: %s%d\n", sim_dev_display_name(dptr),
                          su.number);
            return SCPE_IOERR;
        }
        StagedBlock block{count, su.data.size()};
        if (count > 0) {
            su.data.resize(su.data.size() + n * size);
            if (!in.elements(su.data.data() + block.data_index, size, n)) return SCPE_IOERR;
        }
        su.blocks.push_back(block);
        elements_left -= n;
        addr += n * step;
    }
    return SCPE_OK;
}

t_stat read_unit(SaveReader& in, Version version, StagedDevice& sd, int32_t number) {
    DEVICE* dptr = sd.dptr;
    // Checked before the number is used to form a pointer into the device's units.
    if (number < 0 || static_cast<uint32_t>(number) >= dptr->unit_count) {
        sim_print_all("Invalid unit number: %s%d\n", sim_dev_display_name(dptr), number);
        return SCPE_INCOMP;
    }
    StagedUnit su;
    su.uptr = dptr->units + number;
    su.number = number;
    std::string text;
    bool ok = in.i32(su.time);
    for (uint32_t& w : su.words) ok = ok && in.u32(w);
    ok = ok && in.u32(su.flags);
    if (!ok) return SCPE_IOERR;
    // Converted here once, so the code that applies the flags sees a single layout.
    if (version == Version::V30) su.flags = convert_v30_flags(su.flags);
    if (version == Version::V40) {
        ok = in.u32(su.dyn_flags) && in.u32(su.delay) && in.u32(su.data_word);
        if (!ok) return SCPE_IOERR;
    }
    if (version == Version::V40 || version == Version::V35) {
        if (!in.u64(su.capacity)) return SCPE_IOERR;
    }
    if (version == Version::V40) {
        if (!in.line(text) || !parse_number(text, su.usecs_remaining)) return SCPE_IOERR;
        if (!in.u64(su.pos)) return SCPE_IOERR;
    }
    if (!in.line(su.file)) return SCPE_IOERR;
    if (!in.u64(su.memory_size)) return SCPE_IOERR;
    if (su.memory_size) {
        UNIT* uptr = su.uptr;
        if (!is_memory_unit(dptr, uptr) || dptr->deposit == nullptr) {
            sim_print_all("Can't restore memory: %s%d\n", sim_dev_display_name(dptr), number);
            return SCPE_INCOMP;
        }
        // Another size is accepted only if the device can change its memory. It must also fit an
        // int32_t, the type its size routine takes: 0x80000000 is refused.
        if (su.memory_size != uptr->capacity &&
            (!(dptr->flags & DEVICE_MEM_RESIZABLE) || dptr->set_mem_size == nullptr ||
             su.memory_size > static_cast<uint64_t>(INT32_MAX))) {
            sim_print_all("Can't change memory size: %s%d\n", sim_dev_display_name(dptr), number);
            return SCPE_INCOMP;
        }
        t_stat r = read_memory(in, dptr, su);
        if (r != SCPE_OK) return r;
    }
    sd.units.push_back(std::move(su));
    return SCPE_OK;
}

t_stat read_device(SaveReader& in, Version version, const std::string& name, StagedState& state) {
    StagedDevice sd;
    sd.dptr = find_device(name);
    if (sd.dptr == nullptr) {
        sim_print_all("Invalid device name: %s\n", name.c_str());
        return SCPE_INCOMP;
    }
    if (!in.line(sd.logical_name) || !in.u32(sd.flags)) return SCPE_IOERR;
    if (version == Version::V30) sd.flags = convert_v30_flags(sd.flags);
    for (;;) {
        int32_t number = 0;
        if (!in.i32(number)) return SCPE_IOERR;
        // The end mark is tested before read_unit, which would refuse -1 as an invalid unit
        // number.
        if (number == -1) break;
        t_stat r = read_unit(in, version, sd, number);
        if (r != SCPE_OK) return r;
    }
    for (;;) {
        StagedRegister sr;
        if (!in.line(sr.name)) return SCPE_IOERR;
        // The empty line that SAVE puts after the last register.
        if (sr.name.empty()) break;
        if (!in.u32(sr.depth)) return SCPE_IOERR;
        // Grown as values arrive, so a corrupt depth cannot claim memory the
        // file does not hold.
        for (uint32_t j = 0; j < sr.depth; ++j) {
            uint64_t v = 0;
            if (!in.u64(v)) return SCPE_IOERR;
            sr.values.push_back(v);
        }
        sd.registers.push_back(std::move(sr));
    }
    state.devices.push_back(std::move(sd));
    return SCPE_OK;
}

t_stat read_header(SaveReader& in, StagedState& state, RestoreOptions& opt) {
    std::string text;
    if (!in.line(text)) return SCPE_IOERR;
    // The version read here decides which later fields exist, so it must match exactly before
    // anything else is read.
    if (text == "V4.0")
        state.version = Version::V40;
    else if (text == "V3.5")
        state.version = Version::V35;
    else if (text == "V3.2")
        state.version = Version::V32;
    else if (text == "V3.0")
        state.version = Version::V30;
    else {
        sim_print_all("Invalid file version: %s\n", text.c_str());
        return SCPE_INCOMP;
    }
    if (state.version != Version::V40 && !sim_quiet_flag && !opt.no_warnings) {
        sim_print_all("warning - attempting to restore a saved simulator image in %s image format.\n",
                      text.c_str());
        opt.warned = true;
    }
    if (!in.line(text)) return SCPE_IOERR;
    if (text != save_image_name()) {
        sim_print_all("Wrong system type: %s\n", text.c_str());
        return SCPE_INCOMP;
    }
    if (state.version == Version::V40 || state.version == Version::V35) {
        if (!in.line(text)) return SCPE_IOERR;
        if (text != "64b data") {
            sim_print_all("Incompatible integer size, save file = %s\n", text.c_str());
            return SCPE_INCOMP;
        }
        if (!in.line(text)) return SCPE_IOERR;
        if (text != "64b addresses") {
            sim_print_all("Incompatible address size, save file = %s\n", text.c_str());
            return SCPE_INCOMP;
        }
        // Read all the same, or the next read would take this line for the time.
        if (!in.line(text)) return SCPE_IOERR;  // features: not compared
    }
    if (state.version == Version::V30) {
        if (!in.f64(state.time)) return SCPE_IOERR;
    } else {
        if (!in.line(text) || !parse_number(text, state.time)) return SCPE_IOERR;
    }
    if (!in.u32(state.cycles)) return SCPE_IOERR;
    if (state.version == Version::V40) {
        if (!in.line(text)) return SCPE_IOERR;
        // Built as sim_save_state builds it, with the first 8 characters of the id. A difference
        // brings only a warning, since the version line has already settled the format.
        std::string running = "git commit id: " + std::string(sim_revision_id).substr(0, 8);
        if (text != running && !sim_quiet_flag && !opt.no_warnings) {
            // The prefix "git commit id: " is 15 characters long; a line without it is shown as it
            // stands.
            std::string saved = text.rfind("git commit id: ", 0) == 0 ? text.substr(15) : text;
            sim_print_all("warning - different simulator git versions.\nSaved commit id: %8.8s, "
                          "Running commit id: %8.8s\n",
                          saved.c_str(), sim_revision_id);
            opt.warned = true;
        }
    }
    return SCPE_OK;
}

bool file_mtime(const std::string& name, double& mtime) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return false;
    // Nanoseconds are added as a fraction, so ages can be compared as plain seconds.
    mtime = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
    return true;
}

// An attachment put off until every device has its state. With -D the entries are not attached but
// compared with what the units hold now.
struct PendingAttach {
    DEVICE* dptr;
    UNIT* uptr;
    std::string file;
    uint32_t switches;
    uint64_t pos;
};

// Shared by the age check and apply_device, so the files checked are the ones that will be
// attached.
bool will_reattach(const DEVICE* dptr, const StagedUnit& su) {
    return !su.file.empty() && ((su.uptr->flags & UNIT_ATTACHABLE) || dptr->attach);
}

// Every attach file must be no newer than the save file (unless -F): the
// state on disk would not match the state in memory. Checked before any
// change, so a refusal leaves the machine as it was.
t_stat check_attach_ages(const StagedState& state, double save_mtime, bool have_save_mtime) {
    if (!have_save_mtime) return SCPE_OK;
    for (const StagedDevice& sd : state.devices) {
        for (const StagedUnit& su : sd.units) {
            if (!will_reattach(sd.dptr, su)) continue;
            double mtime = 0;
            // A file that cannot be examined is passed over here; whether it can be attached shows
            // later.
            if (!file_mtime(su.file, mtime)) continue;
            // With a save file from second 1000, an attach file from second 1030 is still accepted
            // and one from 1031 is refused.
            if (mtime - save_mtime > ATTACH_AGE_LIMIT) {
                sim_print_all("Error Attaching %s to %s - the restore state is %d seconds older "
                              "than the attach file\n",
                              sim_dev_display_name(sd.dptr), su.file.c_str(),
                              static_cast<int>(mtime - save_mtime));
                sim_print_all("restore with the -F switch to override this sanity check\n");
                return SCPE_INCOMP;
            }
        }
    }
    return SCPE_OK;
}

// Memory sizes change first: the device's routine may refuse the size, and
// then nothing else has been touched yet. Its question before dropping data
// is answered yes (-Y): the memory becomes the saved size whatever the
// answer, and the saved contents replace the whole of it anyway.
t_stat apply_memory_sizes(const StagedState& state) {
    struct Resized {
        DEVICE* dptr;
        UNIT* uptr;
        uint64_t old_size;
    };
    std::vector<Resized> done;
    for (const StagedDevice& sd : state.devices) {
        for (const StagedUnit& su : sd.units) {
            UNIT* uptr = su.uptr;
            if (su.memory_size == 0 || su.memory_size == uptr->capacity) continue;
            uint64_t old_size = uptr->capacity;
            sim_switch_word = SWITCH_INTERNAL | SWMASK('Y');
            t_stat r = sd.dptr->set_mem_size(uptr, static_cast<int32_t>(su.memory_size), nullptr,
                                             nullptr);
            // An OK status is not enough: the routine must also have reached the exact size,
            // because apply_memory fills that many addresses.
            if (r != SCPE_OK || uptr->capacity != su.memory_size) {
                // Undoes the sizes already changed, the last one first, before the restore is
                // refused.
                for (auto it = done.rbegin(); it != done.rend(); ++it)
                    it->dptr->set_mem_size(it->uptr, static_cast<int32_t>(it->old_size), nullptr,
                                           nullptr);
                sim_print_all("Can't change memory size: %s%d\n", sim_dev_display_name(sd.dptr),
                              su.number);
                return SCPE_INCOMP;
            }
            done.push_back({sd.dptr, uptr, old_size});
            sim_print_all("Memory size changed: %s%d = %s\n", sim_dev_display_name(sd.dptr),
                          su.number, sim_format_capacity(sd.dptr, uptr));
        }
    }
    return SCPE_OK;
}

t_stat apply_memory(const StagedDevice& sd, const StagedUnit& su) {
    DEVICE* dptr = sd.dptr;
    size_t size = sim_buffer_element_size(dptr);
    uint32_t step = address_step(dptr);
    t_addr addr = 0;
    for (const StagedBlock& block : su.blocks) {
        // read_memory has limited the count to 1024 either way, so the negation cannot overflow.
        uint32_t n = block.count < 0 ? static_cast<uint32_t>(-block.count)
                                     : static_cast<uint32_t>(block.count);
        for (uint32_t j = 0; j < n; ++j, addr += step) {
            t_value value = 0;
            // A zero block has no data, but its zeros are still deposited, since the memory may
            // hold other values.
            if (block.count > 0)
                value = sim_load_element(su.data.data() + block.data_index + static_cast<size_t>(j) * size,
                                         size);
            t_stat r = dptr->deposit(value, addr, su.uptr, SWITCH_INTERNAL);
            if (r != SCPE_OK) return r;
        }
    }
    return SCPE_OK;
}

// Circular arrays go last: their elements are put through the array's
// position register, which must hold its saved value first, or the restored
// ring would come back rotated.
void apply_registers(const StagedDevice& sd) {
    DEVICE* dptr = sd.dptr;
    auto find = [dptr](const std::string& name) -> REGISTER* {
        for (REGISTER* rptr = dptr->registers; rptr && rptr->name; ++rptr)
            if (name == rptr->name) return rptr;
        return nullptr;
    };
    // The first pass takes plain registers, the position registers among them, and the second the
    // circular arrays. An unknown name is met in both passes but reported only in the first.
    for (bool circular_pass : {false, true}) {
        for (const StagedRegister& sr : sd.registers) {
            REGISTER* rptr = find(sr.name);
            if (rptr == nullptr) {
                if (!circular_pass)
                    sim_print_all("Invalid register name: %s %s\n", sim_dev_display_name(dptr),
                                  sr.name.c_str());
                continue;
            }
            bool circular = (rptr->flags & REG_CIRCULAR) && rptr->depth > 1;
            if (circular != circular_pass) continue;
            uint32_t depth = register_depth(rptr);
            if (sr.depth != depth)
                sim_print_all("Register depth mismatch: %s %s, file = %d, sim = %d\n",
                              sim_dev_display_name(dptr), sr.name.c_str(),
                              static_cast<int>(sr.depth), static_cast<int>(depth));
            t_value mask = sim_width_mask(rptr->width);
            // Only what both sides have is copied: with 8 values in the file and a depth of 4
            // here, the first four are used.
            for (uint32_t j = 0; j < sr.depth && j < depth; ++j) {
                // A value wider than the register is reported and left out, and the other elements
                // still go in: 256 does not fit 8 bits, whose mask is 255.
                if (sr.values[j] > mask) {
                    sim_print_all("Invalid register value: %s %s\n", sim_dev_display_name(dptr),
                                  sr.name.c_str());
                    continue;
                }
                sim_reg_put(rptr, j, sr.values[j]);
            }
        }
    }
}

// Puts one device's staged state into the machine; the units to attach
// again are collected for the end.
t_stat apply_device(const StagedState& state, const StagedDevice& sd, const RestoreOptions& opt,
                    std::vector<PendingAttach>& pending) {
    DEVICE* dptr = sd.dptr;
    // The logical name is heap memory owned by the device, so the old one is freed and the new one
    // duplicated; the staged string goes away after the restore.
    std::free(const_cast<char*>(dptr->logical_name));
    dptr->logical_name = sd.logical_name.empty() ? nullptr : strdup(sd.logical_name.c_str());
    // They may contain the old logical name, so they have to be built anew.
    for (uint32_t i = 0; i < dptr->unit_count; ++i) dptr->units[i].display_name.clear();  // cached names
    // Only the bits in the mask come from the file; the others describe the running device and
    // stay.
    dptr->flags = (dptr->flags & ~DEVICE_RESTORE_MASK) | (sd.flags & DEVICE_RESTORE_MASK);
    for (const StagedUnit& su : sd.units) {
        UNIT* uptr = su.uptr;
        sim_switch_word = SWITCH_INTERNAL;
        // Removes any event from before the restore, so the unit ends up with the saved schedule
        // alone.
        sim_cancel(uptr);
        // The saved time is one more than the delay: 101 schedules the unit 100 ahead, 1 makes it
        // due at once, and 0 leaves it idle.
        if (su.time > 0) sim_activate(uptr, su.time - 1);
        uptr->dev_word1 = static_cast<int32_t>(su.words[0]);
        uptr->dev_word2 = static_cast<int32_t>(su.words[1]);
        uptr->dev_word3 = static_cast<int32_t>(su.words[2]);
        uptr->dev_word4 = static_cast<int32_t>(su.words[3]);
        uptr->flags = (uptr->flags & ~UNIT_RESTORE_MASK) | (su.flags & UNIT_RESTORE_MASK);
        if (state.version == Version::V40) {
            uptr->dyn_flags = su.dyn_flags;
            uptr->delay = static_cast<int32_t>(su.delay);
            uptr->data_word = static_cast<int32_t>(su.data_word);
            // The saved time already holds the microseconds still to wait
            // (converted to instructions), so a scheduled unit must not wait
            // for them a second time.
            uptr->usecs_remaining = su.time > 0 ? 0 : su.usecs_remaining;
            uptr->pos = su.pos;
        }
        // A memory unit's capacity is the size of its memory: it changes only
        // through the device's size routine (above), which checks the size
        // and allocates for it, never straight from the file.
        if ((state.version == Version::V40 || state.version == Version::V35) &&
            !is_memory_unit(dptr, uptr))
            uptr->capacity = su.capacity;
        if ((uptr->flags & UNIT_ATTACHED) && !opt.keep_attached) {
            // Copied so that the message can still name the file after the detach.
            std::string name = uptr->file_name;
            t_stat r = sim_detach_unit(dptr, uptr);
            if (r != SCPE_OK) {
                sim_print_all("Error detaching %s from %s: %s\n", sim_unit_display_name(uptr),
                              name.c_str(), sim_status_text(r));
                return SCPE_INCOMP;
            }
        }
        if (will_reattach(dptr, su)) {
            // The file shows that the unit was in use, so it is enabled before it is attached
            // again.
            uptr->flags &= ~UNIT_DISABLED;
            // A unit saved as read-only is attached with -R, so the restore does not open its file
            // for writing.
            uint32_t switches = SWITCH_INTERNAL | ((su.flags & UNIT_READ_ONLY) ? SWMASK('R') : 0);
            pending.push_back({dptr, uptr, su.file, switches, uptr->pos});
        }
        if (su.memory_size) {
            t_stat r = apply_memory(sd, su);
            if (r != SCPE_OK) return r;
        }
    }
    apply_registers(sd);
    return SCPE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// The state to and from a stream

t_stat sim_save_state(FILE* stream) {
    // The header lines below are read by position in read_header and have to keep their order.
    SaveWriter w(stream);
    w.line("V4.0");
    w.line(save_image_name());
    w.line("64b data");
    w.line("64b addresses");
    w.line("Threaded Ethernet Packet transports:PCAP:NAT:UDP");
    w.line(format_double(sim_elapsed_time()));
    w.u32(sim_elapsed_cycles());
    w.line("git commit id: " + std::string(sim_revision_id).substr(0, 8));

    // A unit whose buffered data could not be flushed does not stop the save. The status is
    // returned only if the stream itself is good.
    t_stat unit_failure = SCPE_OK;
    std::vector<DEVICE*> devices;
    // The machine's devices come first, then the internal ones; find_device searches both lists.
    for (int i = 0; machine_device_list[i]; ++i) devices.push_back(machine_device_list[i]);
    for (DEVICE* dptr : sim_internal_devices)
        if (dptr) devices.push_back(dptr);
    for (DEVICE* dptr : devices) {
        if (dptr->flags & DEVICE_NO_SAVE) continue;
        t_stat r = save_device(w, dptr, &unit_failure);
        if (r != SCPE_OK) return r;
    }
    // Stands where the next device name would be and so ends the file. A file without it is
    // refused as cut short.
    w.line("");
    // The single check for all the writes above: the flush pushes out buffered data, and ferror
    // remembers any earlier failure.
    if (std::fflush(stream) != 0 || std::ferror(stream)) return SCPE_IOERR;
    return unit_failure;
}

t_stat sim_restore_state(FILE* stream) {
    RestoreOptions opt;
    opt.keep_attached = (sim_switch_word & SWMASK('D')) != 0;
    opt.skip_age_check = (sim_switch_word & SWMASK('F')) != 0;
    opt.no_warnings = (sim_switch_word & SWMASK('Q')) != 0;
    // The three options are taken out here, so they do not reach the device routines as switches
    // of their own.
    sim_switch_word &= ~(SWMASK('D') | SWMASK('F') | SWMASK('Q'));
    uint32_t saved_switches = sim_switch_word;

    struct stat info {};
    // If fstat fails, info stays zeroed and the age check is skipped, since a time of 0 would make
    // every attach file look newer.
    bool have_save_mtime = fstat(fileno(stream), &info) == 0;
    double save_mtime = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;

    // Read and check everything first.
    SaveReader in(stream);
    StagedState state;
    t_stat r = read_header(in, state, opt);
    for (std::string name; r == SCPE_OK;) {
        if (!in.line(name)) {
            r = SCPE_IOERR;
            break;
        }
        if (name.empty()) break;
        r = read_device(in, state.version, name, state);
    }
    // With -D no file is attached, so their ages do not matter.
    if (r == SCPE_OK && !opt.keep_attached && !opt.skip_age_check)
        r = check_attach_ages(state, save_mtime, have_save_mtime);
    if (r == SCPE_OK) r = apply_memory_sizes(state);
    if (r != SCPE_OK) {
        sim_switch_word = saved_switches;
        if (opt.warned) sim_print_all("restore with the -Q switch to suppress warning messages\n");
        return r;
    }

    // Then change the machine.
    sim_elapsed_time();
    sim_time = state.time;
    sim_cycles = state.cycles;
    if (!opt.keep_attached) {
        // The device routines below take their switches from this shared word, so it is set anew
        // before each group of calls and put back at the end.
        sim_switch_word = SWITCH_INTERNAL;
        sim_detach_all(0, 0);
    } else {
        for (int i = 0; machine_device_list[i]; ++i) {
            DEVICE* dptr = machine_device_list[i];
            for (uint32_t j = 0; j < dptr->unit_count; ++j) {
                UNIT* uptr = dptr->units + j;
                if ((uptr->flags & UNIT_ATTACHED) && !opt.no_warnings) {
                    sim_print_all("warning - leaving %s attached to '%s'\n",
                                  sim_unit_display_name(uptr), uptr->file_name.c_str());
                    opt.warned = true;
                }
            }
        }
    }
    std::vector<PendingAttach> pending;
    for (const StagedDevice& sd : state.devices) {
        // Nothing is rolled back from here on: the first error ends the loop, and devices already
        // applied keep their restored state.
        r = apply_device(state, sd, opt, pending);
        if (r != SCPE_OK) break;
    }
    if (r == SCPE_OK && !opt.keep_attached) {
        for (const PendingAttach& p : pending) {
            // Each attachment has its own switches, with -R for read-only units.
            sim_switch_word = p.switches;
            t_stat ar = sim_attach_unit(p.dptr, p.uptr, p.file.c_str());
            if (ar != SCPE_OK) {
                sim_print_all("Error Attaching %s to %s\n", sim_dev_display_name(p.dptr),
                              p.file.c_str());
                r = ar;
                break;
            }
            // Set after the attach, so the recorded position replaces whatever position the attach
            // leaves.
            p.uptr->pos = p.pos;
        }
    } else if (r == SCPE_OK) {
        for (const PendingAttach& p : pending) {
            UNIT* uptr = p.uptr;
            bool attached = (uptr->flags & UNIT_ATTACHED) != 0;
            // The same file is still attached, so there is nothing to report.
            if (attached && uptr->file_name == p.file) continue;
            if (opt.no_warnings) continue;
            if (attached)
                sim_print_all("warning - %s was attached to '%s', now attached to '%s'\n",
                              sim_unit_display_name(uptr), p.file.c_str(), uptr->file_name.c_str());
            else
                sim_print_all("warning - %s was attached to '%s', now unattached\n",
                              sim_unit_display_name(uptr), p.file.c_str());
            opt.warned = true;
        }
    }
    sim_switch_word = saved_switches;
    if (opt.warned) sim_print_all("restore with the -Q switch to suppress warning messages\n");
    return r;
}

// ---------------------------------------------------------------------------
// The commands

namespace {

// The file name of SAVE and RESTORE: the rest of the line.
t_stat scan_file_name(const char* cptr, std::string& name) {
    cptr = sim_scan_switches(cptr);
    if (cptr == nullptr) return SCPE_INVSW;
    name = cptr;
    // Only trailing blanks are dropped, so a name may contain spaces: "my disk.sav  " becomes "my
    // disk.sav".
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n'))
        name.pop_back();
    if (name.empty()) return SCPE_2FARG;
    if (name.size() > CBUFSIZE - 1) return SCPE_ARG;
    return SCPE_OK;
}

}  // namespace

t_stat save_state_cmd(int32_t, const char* cptr) {
    std::string name;
    t_stat r = scan_file_name(cptr, name);
    if (r != SCPE_OK) return r;
    // Mode "wb" empties an existing file at once, before any state is written.
    FILE* f = sim_fopen(name.c_str(), "wb");
    if (f == nullptr) return SCPE_OPENERR;
    r = sim_save_state(f);
    // A full disk may show only when the last buffer is written.
    if (std::fclose(f) != 0 && r == SCPE_OK) r = SCPE_IOERR;
    return r;
}

t_stat restore_state_cmd(int32_t, const char* cptr) {
    std::string name;
    t_stat r = scan_file_name(cptr, name);
    if (r != SCPE_OK) return r;
    FILE* f = sim_fopen(name.c_str(), "rb");
    if (f == nullptr) return SCPE_OPENERR;
    // The whole restore works on this open stream, which remains the command's to close, whatever
    // the result.
    r = sim_restore_state(f);
    std::fclose(f);
    return r;
}
