// VHD containers (see sim_vhd.h for the layout and the calls).
//
// Every field read from a file is checked before it sizes anything: the
// BAT, the dynamic header, the locators and every allocated block must lie
// inside the file, so a damaged file is refused at open (EINVAL) and never
// causes a large allocation. Parents must be regular files (a FIFO named by
// a locator is never waited on); a chain deeper than 16 or one that comes
// back to a file already in it is refused.
//
// A block is allocated complete before anything points at it: its bitmap,
// its data (zeros, or the parent's sectors on a differencing disk) and the
// new sectors are written where the footer was, then the footer moves
// behind it, then the BAT sector holding its entry is written. A crash in
// between leaves at worst an unused block.
#include "sim_vhd.h"

#include "scp.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t VHD_FIXED = 2, VHD_DYNAMIC = 3, VHD_DIFFERENCING = 4;
constexpr uint32_t DEFAULT_BLOCK = 2097152;
constexpr uint32_t MAX_BLOCK = 1u << 28;  // bitmap 64 KB
constexpr uint32_t UNUSED = 0xFFFFFFFF;
constexpr time_t EPOCH_2000 = 946684800;
constexpr int MAX_CHAIN = 16;
constexpr size_t CHUNK = 1048576;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v >> 32));
    put32(p + 4, static_cast<uint32_t>(v));
}

uint32_t checksum(const uint8_t* data, size_t size, size_t field) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        if (i < field || i >= field + 4) sum += data[i];
    return ~sum;
}
void seal_footer(uint8_t* footer) { put32(footer + 64, checksum(footer, 512, 64)); }
void seal_dynamic(uint8_t* dynamic) { put32(dynamic + 36, checksum(dynamic, 1024, 36)); }

// Footer and dynamic-header fields.
uint32_t disk_type(const uint8_t* f) { return be32(f + 60); }
uint64_t current_size(const uint8_t* f) { return be64(f + 48); }
uint64_t data_offset(const uint8_t* f) { return be64(f + 16); }
uint64_t table_offset(const uint8_t* d) { return be64(d + 16); }
uint32_t table_entries(const uint8_t* d) { return be32(d + 28); }
uint32_t block_size(const uint8_t* d) { return be32(d + 32); }
uint32_t bitmap_bytes(uint32_t block) { return ((block / 512 + 7) / 8 + 511) / 512 * 512; }

uint32_t seconds_since_2000(time_t t) { return static_cast<uint32_t>(t - EPOCH_2000); }

bool quiet() { return sim_quiet_flag != 0; }

// Opens a regular file without ever waiting on it (a FIFO or a device
// named by a locator would block or stream forever).
FILE* open_regular(const char* name, const char* mode, struct stat* st = nullptr) {
    bool write = std::strchr(mode, '+') != nullptr;
    int fd = ::open(name, (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat s;
    if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        int err = S_ISDIR(s.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, write ? "rb+" : "rb");
    if (f == nullptr) {
        int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    if (st != nullptr) *st = s;
    return f;
}

bool read_at(FILE* f, uint64_t offset, void* buffer, size_t size) {
    if (size == 0) return true;
    if (offset > static_cast<uint64_t>(INT64_MAX) || fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    if (std::fread(buffer, 1, size, f) == size) return true;
    // A file cut short sets no error of its own: report it as one, not
    // whatever errno an earlier call left.
    if (!std::ferror(f)) errno = EIO;
    return false;
}
bool write_at(FILE* f, uint64_t offset, const void* buffer, size_t size) {
    if (size == 0) return true;
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fwrite(buffer, 1, size, f) == size;
}

// UTF-8 <-> UTF-16 for the locators and the parent's unicode name.
std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        int extra = 0;
        if (c >= 0xF0) cp = c & 0x07, extra = 3;
        else if (c >= 0xE0) cp = c & 0x0F, extra = 2;
        else if (c >= 0xC0) cp = c & 0x1F, extra = 1;
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}
std::string utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The directory part of a host name, up to and including its last '/'
// (or '\').
std::string directory_of(const std::string& name) {
    size_t at = name.find_last_of("/\\");
    return at == std::string::npos ? std::string() : name.substr(0, at + 1);
}

}  // namespace

struct VHD_DISK {
    VHD_HEADERS h;
    FILE* file = nullptr;
    std::string name;
    VHD_DISK* parent = nullptr;
    char drive_type[17] = {};
    uint64_t footer_pos = 0;      // where the footer is now (the end of the data)
    uint32_t bitmap_size = 0;     // bytes of each block's bitmap
    std::vector<uint8_t> full;    // per block: its bitmap is known all ones
};

// ---------------------------------------------------------------------------
// Headers

namespace {

// The footer, dynamic header and BAT of an open file, checked against the
// file's size.
int read_checked(FILE* f, uint64_t file_size, VHD_HEADERS* h, bool want_bat) {
    if (file_size < 512 || !read_at(f, file_size - 512, h->footer, 512)) return EINVAL;
    if (std::memcmp(h->footer, "conectix", 8) != 0 || be32(h->footer + 64) != checksum(h->footer, 512, 64))
        return EINVAL;
    uint32_t type = disk_type(h->footer);
    uint64_t size = current_size(h->footer);
    if (type == VHD_FIXED) {
        if (size > file_size - 512) return EINVAL;
        return 0;
    }
    if (type != VHD_DYNAMIC && type != VHD_DIFFERENCING) return EINVAL;
    // The copy at the front is what tells a dynamic disk from a fixed disk
    // whose data happens to end in a footer.
    uint8_t copy[512];
    if (file_size < 2048 || !read_at(f, 0, copy, 512) || std::memcmp(copy, h->footer, 512) != 0) return EINVAL;
    uint64_t end = file_size - 512;
    uint64_t dyn = data_offset(h->footer);
    if (dyn < 512 || dyn > end || end - dyn < 1024 || !read_at(f, dyn, h->dynamic, 1024)) return EINVAL;
    if (std::memcmp(h->dynamic, "cxsparse", 8) != 0 || be32(h->dynamic + 36) != checksum(h->dynamic, 1024, 36))
        return EINVAL;
    uint32_t block = block_size(h->dynamic);
    uint64_t entries = table_entries(h->dynamic);
    uint64_t table = table_offset(h->dynamic);
    if (block < 512 || block % 512 != 0 || block > MAX_BLOCK) return EINVAL;
    if ((size + block - 1) / block > entries) return EINVAL;
    if (table < 512 || table > end || (end - table) / 4 < entries) return EINVAL;
    if (!want_bat) return 0;
    std::vector<uint8_t> raw(entries * 4);
    if (!read_at(f, table, raw.data(), raw.size())) return EINVAL;
    h->bat.resize(entries);
    for (uint64_t i = 0; i < entries; ++i) {
        uint32_t e = be32(&raw[i * 4]);
        h->bat[i] = e;
        if (e == UNUSED) continue;
        if (uint64_t{i} * block >= size) continue;  // beyond the disk: never read
        uint64_t data = std::min<uint64_t>(block, size - i * block);
        if (e == 0 || uint64_t{e} * 512 > end || end - uint64_t{e} * 512 < bitmap_bytes(block) + data) {
            h->bat.clear();
            return EINVAL;
        }
    }
    return 0;
}

std::string locator_text(FILE* f, uint64_t file_size, const uint8_t* loc, bool* bad) {
    uint32_t space = be32(loc + 4), length = be32(loc + 8);
    uint64_t offset = be64(loc + 16);
    if (length == 0) length = space;
    length &= ~1u;
    if (length > 4096 || offset > file_size || file_size - offset < length) {
        *bad = true;
        return {};
    }
    std::vector<uint8_t> raw(length);
    if (!read_at(f, offset, raw.data(), length)) {
        *bad = true;
        return {};
    }
    std::u16string text;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(raw[i] | (raw[i + 1] << 8));
        if (unit == 0) break;
        text += unit;
    }
    return utf8(text);
}

// The parent of a differencing disk, through its locators.
int find_parent(FILE* f, const char* name, VHD_HEADERS* h) {
    const uint8_t* d = h->dynamic;
    for (int i = 0; i < 8; ++i) {
        const uint8_t* loc = d + 576 + 24 * i;
        if (loc[0] == 0) continue;
        bool absolute = std::memcmp(loc, "W2ku", 4) == 0, relative = std::memcmp(loc, "W2ru", 4) == 0;
        if (!absolute && !relative) continue;
        bool bad = false;
        std::string text = locator_text(f, h->file_size, loc, &bad);
        if (bad) return EINVAL;
        if (text.empty()) continue;
        std::string candidate = vhd_vhd_to_host_path(relative ? directory_of(name) + text : text);
        struct stat st;
        if (stat(candidate.c_str(), &st) != 0) continue;  // moved: try the next locator
        VHD_HEADERS p;
        if (!S_ISREG(st.st_mode) || vhd_read_headers(candidate.c_str(), &p, false, false) != 0) {
            sim_print_all("Parent VHD '%s' corrupt for Differencing VHD: %s\n", candidate.c_str(), name);
            return EBADF;
        }
        if (std::memcmp(p.footer + 68, d + 40, 16) != 0) {
            sim_print_all("Error Invalid Parent VHD '%s' for Differencing VHD: %s\n", candidate.c_str(), name);
            return EINVAL;
        }
        uint32_t stamp = be32(d + 56);
        if (stamp != p.mtime && stamp != p.mtime + 3600 && !(sim_switch_word & SWMASK('O'))) {
            sim_print_all("Error Parent VHD '%s' has been modified since Differencing VHD: %s was created\n",
                          candidate.c_str(), name);
            return EINVAL;
        }
        h->parent = candidate;
        return 0;
    }
    sim_print_all("Missing Parent VHD for Differencing VHD: %s\n", name);
    return EBADF;
}

}  // namespace

int vhd_read_headers(const char* name, VHD_HEADERS* h, bool want_bat, bool want_parent) {
    *h = VHD_HEADERS{};
    struct stat st;
    FILE* f = open_regular(name, "rb", &st);
    if (f == nullptr) return errno;
    h->file_size = static_cast<uint64_t>(st.st_size);
    h->mtime = seconds_since_2000(st.st_mtime);
    int err = read_checked(f, h->file_size, h, want_bat);
    if (err == 0 && want_parent && disk_type(h->footer) == VHD_DIFFERENCING) err = find_parent(f, name, h);
    std::fclose(f);
    if (err != 0) h->bat.clear();
    return err;
}

// ---------------------------------------------------------------------------
// Open and close

namespace {

struct CHAIN {
    std::vector<std::pair<dev_t, ino_t>> files;
};

VHD_DISK* open_chain(const char* name, const char* mode, CHAIN* chain) {
    auto vhd = std::make_unique<VHD_DISK>();
    int err = vhd_read_headers(name, &vhd->h, true, true);
    if (err != 0) {
        errno = err;
        return nullptr;
    }
    if (vhd->h.footer[84] != 0) {
        errno = EAGAIN;
        return nullptr;
    }
    struct stat st;
    vhd->file = open_regular(name, mode, &st);
    if (vhd->file == nullptr) return nullptr;
    for (const auto& id : chain->files)
        if (id.first == st.st_dev && id.second == st.st_ino) {
            sim_print_all("Differencing VHD chain comes back to: %s\n", name);
            vhd_close(vhd.release());
            errno = ELOOP;
            return nullptr;
        }
    if (chain->files.size() >= MAX_CHAIN) {
        sim_print_all("Differencing VHD chain deeper than %d at: %s\n", MAX_CHAIN, name);
        vhd_close(vhd.release());
        errno = ELOOP;
        return nullptr;
    }
    chain->files.emplace_back(st.st_dev, st.st_ino);
    vhd->name = name;
    vhd->footer_pos = vhd->h.file_size - 512;
    std::memcpy(vhd->drive_type, vhd->h.footer + 96, 16);
    if (disk_type(vhd->h.footer) != VHD_FIXED) {
        vhd->bitmap_size = bitmap_bytes(block_size(vhd->h.dynamic));
        vhd->full.assign(vhd->h.bat.size(), 0);
    }
    if (disk_type(vhd->h.footer) == VHD_DIFFERENCING) {
        vhd->parent = open_chain(vhd->h.parent.c_str(), "rb", chain);
        if (vhd->parent == nullptr) {
            int e = errno;
            vhd_close(vhd.release());
            errno = e;
            return nullptr;
        }
        VHD_HEADERS& p = vhd->parent->h;
        uint8_t* d = vhd->h.dynamic;
        // The header check lets a stamp one hour ahead pass (a time-zone
        // shift); opening wants the parent exactly as it was, or -O.
        bool same = std::memcmp(p.footer + 68, d + 40, 16) == 0 && be32(d + 56) == p.mtime;
        if (!same) {
            if (!(sim_switch_word & SWMASK('O'))) {
                vhd_close(vhd.release());
                errno = EBADF;
                return nullptr;
            }
            if ((sim_switch_word & SWMASK('U')) && std::strchr(mode, '+') != nullptr) {
                std::memcpy(d + 40, p.footer + 68, 16);
                put32(d + 56, p.mtime);
                seal_dynamic(d);
                if (!write_at(vhd->file, data_offset(vhd->h.footer), d, 1024) || std::fflush(vhd->file) != 0) {
                    int e = errno;
                    vhd_close(vhd.release());
                    errno = e ? e : EIO;
                    return nullptr;
                }
            }
        }
    }
    return vhd.release();
}

}  // namespace

VHD_DISK* vhd_open(const char* name, const char* mode) {
    CHAIN chain;
    return open_chain(name, mode, &chain);
}

void vhd_close(VHD_DISK* vhd) {
    if (vhd == nullptr) return;
    vhd_close(vhd->parent);
    if (vhd->file != nullptr) {
        std::fflush(vhd->file);
        std::fclose(vhd->file);
    }
    delete vhd;
}

uint64_t vhd_size(VHD_DISK* vhd) { return vhd == nullptr ? ~uint64_t{0} : current_size(vhd->h.footer); }
FILE* vhd_stream(VHD_DISK* vhd) { return vhd == nullptr ? nullptr : vhd->file; }

const char* vhd_drive_type(VHD_DISK* vhd) { return vhd == nullptr ? "" : vhd->drive_type; }

t_stat vhd_set_drive_type(VHD_DISK* vhd, const char* type) {
    if (vhd == nullptr) {
        errno = EBADF;
        return SCPE_IOERR;
    }
    uint8_t* f = vhd->h.footer;
    std::memset(f + 96, 0, 16);
    std::memcpy(f + 96, type, strnlen(type, 16));
    seal_footer(f);
    std::memcpy(vhd->drive_type, f + 96, 16);
    errno = 0;
    bool ok;
    if (disk_type(f) == VHD_FIXED)
        ok = write_at(vhd->file, current_size(f), f, 512);
    else
        ok = write_at(vhd->file, 0, f, 512) && write_at(vhd->file, vhd->footer_pos, f, 512);
    ok = ok && std::fflush(vhd->file) == 0;
    return ok || errno == 0 ? SCPE_OK : SCPE_IOERR;
}

// ---------------------------------------------------------------------------
// Sector transfers, in 512-byte sectors

namespace {

bool bit_set(const uint8_t* bitmap, uint32_t sector) { return (bitmap[sector / 8] >> (7 - sector % 8)) & 1; }

// A block whose bitmap has every sector's bit set is full: its sectors are
// read without the bitmap from then on.
void note_if_full(VHD_DISK* vhd, uint64_t block, const uint8_t* bitmap) {
    uint32_t per_block = block_size(vhd->h.dynamic) / 512;
    bool all = true;
    for (uint32_t s = 0; s < per_block && all; ++s) all = bit_set(bitmap, s);
    if (all) vhd->full[block] = 1;
}

// What a transfer of 512-byte sectors does first: ERANGE past the disk's
// end, and on a fixed disk the whole run through io (read_at or write_at).
// SCPE_OK with *done short of sectors leaves the blocks to the caller.
template <typename Buffer, typename Io>
t_stat start512(VHD_DISK* vhd, Buffer* buffer, uint64_t lba, uint32_t sectors, uint32_t* done, Io io) {
    *done = 0;
    if ((lba + sectors) * 512 > current_size(vhd->h.footer)) {
        errno = ERANGE;
        return SCPE_IOERR;
    }
    if (disk_type(vhd->h.footer) == VHD_FIXED) {
        if (!io(vhd->file, lba * 512, buffer, size_t{sectors} * 512)) return SCPE_IOERR;
        *done = sectors;
    }
    return SCPE_OK;
}

t_stat read512(VHD_DISK* vhd, uint8_t* buffer, uint64_t lba, uint32_t sectors, uint32_t* done);

// Sectors of a block whose bitmap may have clear bits: those set from the
// block, the others from the parent (or zeros).
t_stat read_partial(VHD_DISK* vhd, uint64_t block, uint32_t entry, uint32_t offset, uint64_t lba,
                    uint32_t count, uint8_t* buffer) {
    std::vector<uint8_t> bitmap(vhd->bitmap_size);
    if (!read_at(vhd->file, uint64_t{entry} * 512, bitmap.data(), bitmap.size())) return SCPE_IOERR;
    note_if_full(vhd, block, bitmap.data());
    for (uint32_t s = 0; s < count;) {
        bool mine = bit_set(bitmap.data(), offset + s);
        uint32_t run = 1;
        while (s + run < count && bit_set(bitmap.data(), offset + s + run) == mine) ++run;
        uint8_t* at = buffer + size_t{s} * 512;
        if (mine) {
            if (!read_at(vhd->file, (uint64_t{entry} + vhd->bitmap_size / 512 + offset + s) * 512, at,
                         size_t{run} * 512))
                return SCPE_IOERR;
        } else if (vhd->parent != nullptr) {
            uint32_t got = 0;
            t_stat r = read512(vhd->parent, at, lba + s, run, &got);
            if (r != SCPE_OK) return r;
        } else {
            std::memset(at, 0, size_t{run} * 512);
        }
        s += run;
    }
    return SCPE_OK;
}

t_stat read512(VHD_DISK* vhd, uint8_t* buffer, uint64_t lba, uint32_t sectors, uint32_t* done) {
    t_stat r = start512(vhd, buffer, lba, sectors, done, read_at);
    if (r != SCPE_OK || *done == sectors) return r;
    uint32_t per_block = block_size(vhd->h.dynamic) / 512;
    while (*done < sectors) {
        uint64_t block = lba / per_block;
        uint32_t offset = static_cast<uint32_t>(lba % per_block);
        uint32_t count = std::min(sectors - *done, per_block - offset);
        uint8_t* at = buffer + size_t{*done} * 512;
        uint32_t entry = block < vhd->h.bat.size() ? vhd->h.bat[block] : UNUSED;
        if (entry == UNUSED) {
            if (vhd->parent != nullptr) {
                uint32_t got = 0;
                t_stat r = read512(vhd->parent, at, lba, count, &got);
                if (r != SCPE_OK) return r;
            } else {
                std::memset(at, 0, size_t{count} * 512);
            }
        } else if (vhd->full[block]) {
            if (!read_at(vhd->file, (uint64_t{entry} + vhd->bitmap_size / 512 + offset) * 512, at,
                         size_t{count} * 512))
                return SCPE_IOERR;
        } else {
            t_stat r = read_partial(vhd, block, entry, offset, lba, count, at);
            if (r != SCPE_OK) return r;
        }
        *done += count;
        lba += count;
    }
    return SCPE_OK;
}

bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Writes the BAT sector that holds the block's entry.
bool write_bat_entry(VHD_DISK* vhd, uint64_t block) {
    uint64_t first = block / 128 * 128;
    uint64_t count = std::min<uint64_t>(128, vhd->h.bat.size() - first);
    uint8_t sector[512] = {};
    for (uint64_t i = 0; i < count; ++i) put32(sector + 4 * i, vhd->h.bat[first + i]);
    return write_at(vhd->file, table_offset(vhd->h.dynamic) + first * 4, sector, count * 4);
}

// Allocates the block, complete with its bitmap, its data and the sectors
// being written (data: count sectors at offset within the block).
t_stat allocate(VHD_DISK* vhd, uint64_t block, uint32_t offset, uint32_t count, const uint8_t* data) {
    uint32_t block_bytes = block_size(vhd->h.dynamic);
    uint32_t per_block = block_bytes / 512;
    uint64_t bitmap_at = (vhd->footer_pos + vhd->bitmap_size + 4095) / 4096 * 4096 - vhd->bitmap_size;
    uint64_t data_at = bitmap_at + vhd->bitmap_size;
    if (bitmap_at / 512 >= UNUSED) {
        errno = EFBIG;
        return SCPE_IOERR;
    }
    // Whatever lies between the old footer and the bitmap is cleared, so
    // no stale footer stays inside the file.
    std::vector<uint8_t> chunk(std::max<size_t>(vhd->bitmap_size + (bitmap_at - vhd->footer_pos), 512));
    std::fill(chunk.begin(), chunk.end(), 0);
    std::fill(chunk.begin() + static_cast<ptrdiff_t>(bitmap_at - vhd->footer_pos),
              chunk.begin() + static_cast<ptrdiff_t>(bitmap_at - vhd->footer_pos + vhd->bitmap_size), 0xFF);
    if (!write_at(vhd->file, vhd->footer_pos, chunk.data(), bitmap_at - vhd->footer_pos + vhd->bitmap_size))
        return SCPE_IOERR;
    uint64_t first_lba = block * per_block;
    uint64_t disk_sectors = current_size(vhd->h.footer) / 512;
    chunk.assign(CHUNK, 0);
    for (uint32_t s = 0; s < per_block; s += CHUNK / 512) {
        uint32_t n = std::min<uint32_t>(CHUNK / 512, per_block - s);
        std::fill(chunk.begin(), chunk.end(), 0);
        if (vhd->parent != nullptr && first_lba + s < disk_sectors) {
            uint32_t from_parent = static_cast<uint32_t>(std::min<uint64_t>(n, disk_sectors - first_lba - s));
            uint32_t got = 0;
            if (read512(vhd->parent, chunk.data(), first_lba + s, from_parent, &got) != SCPE_OK) return SCPE_IOERR;
        }
        uint32_t lo = std::max(s, offset), hi = std::min(s + n, offset + count);
        if (lo < hi)
            std::memcpy(&chunk[size_t{lo - s} * 512], data + size_t{lo - offset} * 512, size_t{hi - lo} * 512);
        if (!write_at(vhd->file, data_at + uint64_t{s} * 512, chunk.data(), size_t{n} * 512)) return SCPE_IOERR;
    }
    uint64_t footer_at = data_at + block_bytes;
    if (!write_at(vhd->file, footer_at, vhd->h.footer, 512) || std::fflush(vhd->file) != 0) return SCPE_IOERR;
    vhd->footer_pos = footer_at;
    vhd->h.bat[block] = static_cast<uint32_t>(bitmap_at / 512);
    vhd->full[block] = 1;
    if (!write_bat_entry(vhd, block)) return SCPE_IOERR;
    return SCPE_OK;
}

// After data went into a block whose bitmap may have clear bits: set them.
t_stat mark_written(VHD_DISK* vhd, uint64_t block, uint32_t entry, uint32_t offset, uint32_t count) {
    std::vector<uint8_t> bitmap(vhd->bitmap_size);
    if (!read_at(vhd->file, uint64_t{entry} * 512, bitmap.data(), bitmap.size())) return SCPE_IOERR;
    bool changed = false;
    for (uint32_t s = offset; s < offset + count; ++s)
        if (!bit_set(bitmap.data(), s)) {
            bitmap[s / 8] = static_cast<uint8_t>(bitmap[s / 8] | (0x80 >> (s % 8)));
            changed = true;
        }
    if (changed && !write_at(vhd->file, uint64_t{entry} * 512, bitmap.data(), bitmap.size())) return SCPE_IOERR;
    note_if_full(vhd, block, bitmap.data());
    return SCPE_OK;
}

t_stat write512(VHD_DISK* vhd, const uint8_t* buffer, uint64_t lba, uint32_t sectors, uint32_t* done) {
    t_stat r = start512(vhd, buffer, lba, sectors, done, write_at);
    if (r != SCPE_OK || *done == sectors) return r;
    uint32_t per_block = block_size(vhd->h.dynamic) / 512;
    while (*done < sectors) {
        uint64_t block = lba / per_block;
        uint32_t offset = static_cast<uint32_t>(lba % per_block);
        uint32_t count = std::min(sectors - *done, per_block - offset);
        const uint8_t* at = buffer + size_t{*done} * 512;
        if (block >= vhd->h.bat.size()) return SCPE_EOF;
        uint32_t entry = vhd->h.bat[block];
        if (entry == UNUSED) {
            // A zero sector needs no block on a disk without a parent.
            if (vhd->parent == nullptr && all_zero(at, 512)) {
                ++*done;
                ++lba;
                continue;
            }
            t_stat r = allocate(vhd, block, offset, count, at);
            if (r != SCPE_OK) return r;
        } else {
            if (!write_at(vhd->file, (uint64_t{entry} + vhd->bitmap_size / 512 + offset) * 512, at,
                          size_t{count} * 512))
                return SCPE_IOERR;
            if (!vhd->full[block]) {
                t_stat r = mark_written(vhd, block, entry, offset, count);
                if (r != SCPE_OK) return r;
            }
        }
        *done += count;
        lba += count;
    }
    return SCPE_OK;
}

// A transfer in the unit's sectors, moved as 512-byte ones by move (read512
// or write512): the run must be whole 512-byte sectors.
template <typename Buffer, typename Move>
t_stat transfer_sectors(VHD_DISK* vhd, Buffer* buffer, uint32_t sectors, uint32_t* sectors_done,
                        uint32_t sector_size, uint32_t lba, Move move) {
    if (sectors_done != nullptr) *sectors_done = 0;
    if (vhd == nullptr) {
        errno = EBADF;
        return SCPE_IOERR;
    }
    uint64_t start = uint64_t{lba} * sector_size, bytes = uint64_t{sectors} * sector_size;
    if (sector_size == 0 || start % 512 != 0 || bytes % 512 != 0 || bytes / 512 > UINT32_MAX) {
        errno = EINVAL;
        return SCPE_IOERR;
    }
    uint32_t done = 0;
    t_stat r = move(vhd, buffer, start / 512, static_cast<uint32_t>(bytes / 512), &done);
    if (sectors_done != nullptr) *sectors_done = static_cast<uint32_t>(uint64_t{done} * 512 / sector_size);
    return r;
}

}  // namespace

t_stat vhd_read_sectors(VHD_DISK* vhd, uint8_t* buffer, uint32_t sectors, uint32_t* sectors_done,
                        uint32_t sector_size, uint32_t lba) {
    return transfer_sectors(vhd, buffer, sectors, sectors_done, sector_size, lba, read512);
}

t_stat vhd_write_sectors(VHD_DISK* vhd, const uint8_t* buffer, uint32_t sectors, uint32_t* sectors_done,
                         uint32_t sector_size, uint32_t lba) {
    return transfer_sectors(vhd, buffer, sectors, sectors_done, sector_size, lba, write512);
}

// ---------------------------------------------------------------------------
// Creation

uint32_t vhd_chs_geometry(uint64_t total) {
    total = std::min<uint64_t>(total, 65535ull * 16 * 255);
    uint64_t spt, heads, cth;
    if (total >= 65535ull * 16 * 63) {
        spt = 255;
        heads = 16;
        cth = total / spt;
    } else {
        spt = 17;
        cth = total / spt;
        heads = std::max<uint64_t>((cth + 1023) / 1024, 4);
        if (cth >= heads * 1024 || heads > 16) {
            spt = 31;
            heads = 16;
            cth = total / spt;
        }
        if (cth >= heads * 1024) {
            spt = 63;
            heads = 16;
            cth = total / spt;
        }
    }
    uint64_t cylinders = cth / heads;
    return static_cast<uint32_t>((cylinders << 16) | (heads << 8) | spt);
}

void vhd_new_uuid(uint8_t uuid[16]) {
    size_t got = 0;
    while (got < 16) {
        ssize_t n = getrandom(uuid + got, 16 - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < 16) {
        // No random source: the time and a generator seeded with it.
        uint32_t now = static_cast<uint32_t>(std::time(nullptr));
        put32(uuid, now);
        uint32_t state = now ^ static_cast<uint32_t>(getpid());
        for (int i = 4; i < 16; ++i) {
            state = state * 1103515245u + 12345u;
            uuid[i] = static_cast<uint8_t>(state >> 16);
        }
    }
    uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
}

namespace {

void build_footer(uint8_t* f, uint64_t bytes, uint32_t type) {
    std::memset(f, 0, 512);
    std::memcpy(f, "conectix", 8);
    put32(f + 8, 2);
    put32(f + 12, 0x00010000);
    put64(f + 16, type == VHD_FIXED ? ~uint64_t{0} : 512);
    put32(f + 24, seconds_since_2000(std::time(nullptr)));
    std::memcpy(f + 28, "zelk", 4);
    put32(f + 32, 0x00040000);
    std::memcpy(f + 36, "Wi2k", 4);
    put64(f + 40, bytes);
    put64(f + 48, bytes);
    put32(f + 56, vhd_chs_geometry(bytes / 512));
    put32(f + 60, type);
    vhd_new_uuid(f + 68);
    seal_footer(f);
}

void build_dynamic(uint8_t* d, uint64_t bytes, uint32_t block, uint64_t table) {
    std::memset(d, 0, 1024);
    std::memcpy(d, "cxsparse", 8);
    put64(d + 8, ~uint64_t{0});
    put64(d + 16, table);
    put32(d + 24, 0x00010000);
    put32(d + 28, static_cast<uint32_t>((bytes + block - 1) / block));
    put32(d + 32, block);
    seal_dynamic(d);
}

// A new file that must not exist yet.
FILE* create_new(const char* name) {
    int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb+");
    if (f == nullptr) ::close(fd);
    return f;
}

// Writes footer copy, dynamic header, BAT (all unused) and footer.
bool write_dynamic_layout(FILE* f, const uint8_t* footer, const uint8_t* dynamic) {
    uint64_t table = table_offset(dynamic);
    uint64_t table_bytes = (uint64_t{table_entries(dynamic)} * 4 + 511) / 512 * 512;
    if (!write_at(f, 0, footer, 512) || !write_at(f, 512, dynamic, 1024)) return false;
    std::vector<uint8_t> ones(std::min<uint64_t>(table_bytes, CHUNK), 0xFF);
    for (uint64_t at = 0; at < table_bytes; at += ones.size())
        if (!write_at(f, table + at, ones.data(), std::min<uint64_t>(ones.size(), table_bytes - at))) return false;
    return write_at(f, table + table_bytes, footer, 512);
}

bool size_refused(uint64_t sectors) {
    if (sectors < 0xFF000000ull) return false;
    return !(sectors < 0xFF800000ull && ((sectors * 512) & 0xFFFFFFFFull) == 0);
}

}  // namespace

VHD_DISK* vhd_create(const char* name, uint64_t sectors, uint32_t block, bool fixed) {
    if (block == 0) block = DEFAULT_BLOCK;
    if (size_refused(sectors)) {
        errno = EFBIG;
        return nullptr;
    }
    if (block % 512 != 0 || block > MAX_BLOCK) {
        errno = EINVAL;
        return nullptr;
    }
    FILE* f = create_new(name);
    if (f == nullptr) return nullptr;
    uint64_t bytes = sectors * 512;
    uint8_t footer[512], dynamic[1024];
    build_footer(footer, bytes, fixed ? VHD_FIXED : VHD_DYNAMIC);
    bool ok;
    if (fixed) {
        ok = write_at(f, bytes, footer, 512);
    } else {
        build_dynamic(dynamic, bytes, block, 1536);
        ok = write_dynamic_layout(f, footer, dynamic);
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        int err = errno ? errno : EIO;
        std::remove(name);
        errno = err;
        return nullptr;
    }
    VHD_DISK* vhd = vhd_open(name, "rb+");
    if (vhd == nullptr) {
        int err = errno;
        std::remove(name);
        errno = err;
    }
    return vhd;
}

VHD_DISK* vhd_create_dynamic(const char* name, uint64_t bytes) {
    return vhd_create(name, bytes / 512, 0, (sim_switch_word & SWMASK('X')) != 0);
}

// ---------------------------------------------------------------------------
// Paths

std::string vhd_full_path(const char* name) {
    std::string path = name;
    if (path.empty() || path[0] != '/') {
        std::vector<char> cwd(PATH_MAX + 1);
        if (getcwd(cwd.data(), cwd.size()) != nullptr) path = std::string(cwd.data()) + "/" + path;
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string vhd_host_to_vhd_path(const std::string& path) {
    std::string in = path.substr(0, 510);
    if (in.size() >= 2 && in[1] == ':') in[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(in[0])));
    std::replace(in.begin(), in.end(), '/', '\\');
    // Components: "." dropped, empty ones (doubled '\') dropped, ".." takes
    // the one before it.
    std::vector<std::string> parts;
    bool rooted = !in.empty() && in[0] == '\\';
    size_t start = 0;
    while (start <= in.size()) {
        size_t end = in.find('\\', start);
        if (end == std::string::npos) end = in.size();
        std::string part = in.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return {};
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = rooted ? "\\" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
    return out;
}

std::string vhd_vhd_to_host_path(const std::string& path) {
    std::string out = path.substr(0, 511);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// ---------------------------------------------------------------------------
// Differencing disks

namespace {

std::vector<std::string> split_backslash(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The parent's path relative to the child's directory, or empty when the
// two share no directory.
std::string relative_path(const std::string& child, const std::string& parent) {
    std::vector<std::string> c = split_backslash(child), p = split_backslash(parent);
    size_t common = 0;
    while (common + 1 < c.size() && common + 1 < p.size() && c[common] == p[common]) ++common;
    if (common == 0) return {};
    std::string out;
    size_t up = c.size() - 1 - common;
    if (up == 0) out = ".\\";
    for (size_t i = 0; i < up; ++i) out += "..\\";
    for (size_t i = common; i < p.size(); ++i) out += p[i] + (i + 1 < p.size() ? "\\" : "");
    return out;
}

void put_utf16(uint8_t* at, const std::u16string& text, bool big_endian) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t hi = static_cast<uint8_t>(text[i] >> 8), lo = static_cast<uint8_t>(text[i]);
        at[2 * i] = big_endian ? hi : lo;
        at[2 * i + 1] = big_endian ? lo : hi;
    }
}

void put_locator(uint8_t* dynamic, int index, const char* code, uint32_t length, uint64_t offset) {
    uint8_t* loc = dynamic + 576 + 24 * index;
    std::memcpy(loc, code, 4);
    put32(loc + 4, 512);
    put32(loc + 8, length);
    put64(loc + 16, offset);
}

}  // namespace

VHD_DISK* vhd_create_differencing(const char* name, const char* parent_name) {
    VHD_HEADERS parent;
    int err = vhd_read_headers(parent_name, &parent, false, false);
    if (err != 0) {
        errno = err;
        return nullptr;
    }
    std::string parent_path = vhd_host_to_vhd_path(vhd_full_path(parent_name));
    std::string child_path = vhd_host_to_vhd_path(vhd_full_path(name));
    std::u16string absolute = utf16(parent_path);
    std::u16string relative = utf16(relative_path(child_path, parent_path));
    if (parent_path.empty() || absolute.size() > 256 || relative.size() > 256) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    uint64_t bytes = current_size(parent.footer);
    uint32_t block = disk_type(parent.footer) == VHD_FIXED ? DEFAULT_BLOCK : block_size(parent.dynamic);
    if (size_refused(bytes / 512)) {
        errno = EFBIG;
        return nullptr;
    }
    FILE* f = create_new(name);
    if (f == nullptr) return nullptr;
    uint8_t footer[512], dynamic[1024];
    build_footer(footer, bytes, VHD_DIFFERENCING);
    std::memcpy(footer + 96, parent.footer + 96, 16);
    seal_footer(footer);
    build_dynamic(dynamic, bytes, block, 4096);
    std::memcpy(dynamic + 40, parent.footer + 68, 16);
    put32(dynamic + 56, parent.mtime);
    put_utf16(dynamic + 64, absolute, true);
    put_locator(dynamic, 0, "W2ku", static_cast<uint32_t>(2 * absolute.size()), 1536);
    if (!relative.empty()) put_locator(dynamic, 1, "W2ru", static_cast<uint32_t>(2 * relative.size()), 2048);
    seal_dynamic(dynamic);
    uint8_t locators[1024] = {};
    put_utf16(locators, absolute, false);
    put_utf16(locators + 512, relative, false);
    bool ok = write_dynamic_layout(f, footer, dynamic) && write_at(f, 1536, locators, sizeof(locators));
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        err = errno ? errno : EIO;
        std::remove(name);
        errno = err;
        return nullptr;
    }
    VHD_DISK* vhd = vhd_open(name, "rb+");
    if (vhd == nullptr) {
        err = errno;
        std::remove(name);
        errno = err;
    }
    return vhd;
}

VHD_DISK* vhd_merge(const char* name, std::string* parent_name) {
    VHD_HEADERS h;
    int err = vhd_read_headers(name, &h, true, true);
    if (err == 0 && disk_type(h.footer) != VHD_DIFFERENCING) err = EINVAL;
    if (err == 0 && h.footer[84] != 0) err = EAGAIN;
    if (err != 0) {
        errno = err;
        return nullptr;
    }
    VHD_DISK* parent = vhd_open(h.parent.c_str(), "rb+");
    if (parent == nullptr) return nullptr;
    FILE* child = open_regular(name, "rb");
    if (child == nullptr) {
        err = errno;
        vhd_close(parent);
        errno = err;
        return nullptr;
    }
    if (!quiet()) sim_print_all("Merging %s\ninto %s\n", name, h.parent.c_str());
    uint32_t block = block_size(h.dynamic);
    uint32_t per_block = block / 512;
    uint32_t bitmap_size = bitmap_bytes(block);
    uint64_t disk_sectors = current_size(h.footer) / 512;
    uint64_t allocated = 0, merged = 0;
    for (uint32_t e : h.bat) allocated += e != UNUSED;
    std::vector<uint8_t> bitmap(bitmap_size), data(CHUNK);
    t_stat r = SCPE_OK;
    for (uint64_t b = 0; b < h.bat.size() && r == SCPE_OK; ++b) {
        uint32_t entry = h.bat[b];
        if (entry == UNUSED) continue;
        uint64_t first = b * per_block;
        uint32_t sectors = first >= disk_sectors ? 0 : static_cast<uint32_t>(std::min<uint64_t>(per_block, disk_sectors - first));
        if (!read_at(child, uint64_t{entry} * 512, bitmap.data(), bitmap_size)) r = SCPE_IOERR;
        // Only the sectors the child holds (bits set) go to the parent.
        for (uint32_t s = 0; s < sectors && r == SCPE_OK;) {
            if (!bit_set(bitmap.data(), s)) {
                ++s;
                continue;
            }
            uint32_t run = 1;
            while (s + run < sectors && run < CHUNK / 512 && bit_set(bitmap.data(), s + run)) ++run;
            uint32_t done = 0;
            if (!read_at(child, (uint64_t{entry} + bitmap_size / 512 + s) * 512, data.data(), size_t{run} * 512))
                r = SCPE_IOERR;
            else
                r = write512(parent, data.data(), first + s, run, &done);
            s += run;
        }
        ++merged;
        if (!quiet())
            sim_print_all("Merged %dMB.  %d%% complete.\r", static_cast<int>(merged * block / 1000000),
                          static_cast<int>(merged * 100 / allocated));
    }
    std::fclose(child);
    if (r != SCPE_OK || std::fflush(vhd_stream(parent)) != 0) {
        err = errno ? errno : EIO;
        vhd_close(parent);
        errno = err;
        return nullptr;
    }
    if (!quiet()) sim_print_all("Merged %dMB.  100%% complete.\n", static_cast<int>(merged * block / 1000000));
    std::remove(name);
    if (parent_name != nullptr) *parent_name = h.parent;
    return parent;
}
