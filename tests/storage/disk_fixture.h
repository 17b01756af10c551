// What the disk library tests share: a temporary directory, the test
// machine's DK units (0: 512-byte sectors, autosizing; 1: 256-byte sectors,
// 40-sector tracks; 2, 3: 512-byte sectors, fixed size), attach with
// switches and captured output, and a stand-in for host devices.
#pragma once

#include "scp.h"
#include "sim_disk.h"
#include "sim_os_disk.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace disk_test {

// The pointer starts as null, so a lookup that finds no unit and leaves it alone yields null. The
// fixture's own uses don't check for that: they rely on DK0 to DK3 existing.
inline UNIT* dk(int n) {
    UNIT* u = nullptr;
    std::string name = "DK" + std::to_string(n);
    sim_lookup_unit(name.c_str(), &u);
    return u;
}

inline DEVICE* dk_dev() { return sim_lookup_dev("DK"); }

using storage_test::read_file;
using storage_test::write_file;

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Reads four bytes, lowest first: 78 56 34 12 (hex) gives 0x12345678. Each char goes through
// uint8_t so that a byte of 0x80 or more isn't sign-extended over the others, and the top byte is
// widened to uint32_t so its shift can't reach an int's sign bit. The index is unchecked, so at +
// 3 must lie inside the string.
inline uint32_t le32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8) |
           (static_cast<uint8_t>(s[at + 2]) << 16) | (uint32_t(static_cast<uint8_t>(s[at + 3])) << 24);
}

// A host whose file descriptors can pretend to be block devices: a real
// file behind each, with the sector size, removable-media, CD-ROM and
// media-present facts the test sets. It records the transfers it sees.
class FakeDeviceHost : public SIM_OS_DISK_HOST {
public:
    struct Facts {
        uint32_t sector_size = 512;
        bool removable = false;
        bool cdrom = false;
        bool media_present = true;
        bool refuse_write_open = false;  // EACCES for read/write opens
        bool read_only_device = false;   // opens for writing, reports read-only
    };
    // Keyed by the exact name passed to open or stat. A file not listed here keeps its real type,
    // and ioctl on it fails with ENOTTY.
    std::map<std::string, Facts> devices;  // file name -> facts
    std::map<int, std::string> open_fds;
    // Offset and requested length, reads and writes mixed in call order. Entries are made before
    // the transfer, so failed and short ones are listed too.
    std::vector<std::pair<off_t, size_t>> transfers;
    static constexpr unsigned FAKE_MAJOR = 250;
    bool fail_writes = false;
    int ejects = 0;
    int opens_with_dsync = 0;

    // Goes from descriptor to name to facts, and gives null if either step finds nothing. The
    // lookup is repeated on each call, so a test can change a device's facts while it is open.
    const Facts* facts(int fd) {
        auto it = open_fds.find(fd);
        if (it == open_fds.end()) return nullptr;
        auto d = devices.find(it->second);
        return d == devices.end() ? nullptr : &d->second;
    }
    int open(const char* name, int flags, mode_t mode) override {
        auto d = devices.find(name);
        // Only opens that ask for write access are refused; a read-only open of the same name
        // still goes through.
        if (d != devices.end() && d->second.refuse_write_open && (flags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        // Counted before the real open, so a failed open counts as well. The flag is then
        // stripped, and the backing file is opened without it.
        if (flags & O_DSYNC) ++opens_with_dsync;
        int fd = ::open(name, flags & ~O_DSYNC, mode);
        if (fd >= 0) open_fds[fd] = name;
        return fd;
    }
    int close(int fd) override {
        // The system reuses descriptor numbers, so a stale entry could lend this device's facts to
        // an unrelated file.
        open_fds.erase(fd);
        return ::close(fd);
    }
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
        transfers.emplace_back(offset, count);
        return ::pread(fd, buffer, count, offset);
    }
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
        transfers.emplace_back(offset, count);
        if (fail_writes) {
            errno = EIO;
            return -1;
        }
        return ::pwrite(fd, buffer, count, offset);
    }
    int stat(const char* name, struct stat* st) override {
        int r = ::stat(name, st);
        // Swaps only the file type bits; permissions and size remain those of the backing file.
        if (r == 0 && devices.count(name)) st->st_mode = (st->st_mode & ~S_IFMT) | S_IFBLK;
        return r;
    }
    int fstat(int fd, struct stat* st) override {
        int r = ::fstat(fd, st);
        if (r == 0 && facts(fd) != nullptr) {
            st->st_mode = (st->st_mode & ~S_IFMT) | S_IFBLK;
            // The descriptor serves as the minor number, which lets read_sys_file find its way
            // back from a device number to the facts.
            st->st_rdev = makedev(FAKE_MAJOR, static_cast<unsigned>(fd));
        }
        return r;
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        const Facts* f = facts(fd);
        if (f == nullptr) {
            errno = ENOTTY;
            return -1;
        }
        struct stat st;
        ::fstat(fd, &st);
        switch (request) {
        // Missing media shows up as a size of 0 from a successful call, not as an error.
        case BLKGETSIZE64: *static_cast<uint64_t*>(argument) = f->media_present ? st.st_size : 0; return 0;
        case BLKSSZGET: *static_cast<int*>(argument) = static_cast<int>(f->sector_size); return 0;
        case BLKROGET: *static_cast<int*>(argument) = f->read_only_device; return 0;
        case CDROM_GET_CAPABILITY:
            if (f->cdrom) return 0;
            errno = ENOTTY;
            return -1;
        case CDROM_DRIVE_STATUS:
            // Leaving the switch here, as for an unknown request, ends in ENOTTY.
            if (!f->cdrom) break;
            return f->media_present ? CDS_DISC_OK : CDS_NO_DISC;
        case CDROMEJECT:
            if (!f->removable && !f->cdrom) break;
            ++ejects;
            return 0;
        default: break;
        }
        errno = ENOTTY;
        return -1;
    }
    bool read_sys_file(const std::string& path, std::string* text) override {
        // "/sys/dev/block/MAJOR:FD/removable" of a device of this host.
        unsigned major_number = 0, fd = 0;
        char tail[64] = {};
        // For descriptor 7, "/sys/dev/block/250:7/removable" yields 250, 7 and "removable". The
        // width of 63 leaves room in tail for the terminator. On any mismatch the result is false
        // and the caller's text is untouched.
        if (std::sscanf(path.c_str(), "/sys/dev/block/%u:%u/%63s", &major_number, &fd, tail) != 3 ||
            major_number != FAKE_MAJOR || std::string(tail) != "removable")
            return false;
        const Facts* f = facts(static_cast<int>(fd));
        if (f == nullptr) return false;
        *text = f->removable ? "1" : "0";
        return true;
    }
};

class DiskTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        make_dir("disk");
        sim_switch_word = 0;
        sim_quiet_flag = 0;
        sim_async_io_enabled = 0;
        for (int i = 0; i < 4; ++i) dk(i)->flags &= ~(DISK_FMT_MASK | UNIT_READ_ONLY);
        saved_capacity_[0] = dk(0)->capacity;
        saved_capacity_[1] = dk(1)->capacity;
        saved_capacity_[2] = dk(2)->capacity;
        saved_capacity_[3] = dk(3)->capacity;
    }
    void TearDown() override {
        sim_switch_word = 0;
        for (int i = 0; i < 4; ++i) {
            // Detaching comes first, while the unit still has the format flags and capacity the
            // test left; both are reset afterwards so the next test starts clean.
            if (dk(i)->flags & UNIT_ATTACHED) sim_disk_detach(dk(i));
            dk(i)->flags &= ~(DISK_FMT_MASK | UNIT_READ_ONLY);
            dk(i)->capacity = saved_capacity_[i];
            sim_cancel(dk(i));
        }
        sim_async_io_enabled = 0;
        // Done after the loop, so the detaches above still run under the host the test set.
        sim_os_disk_set_host(nullptr);
        remove_dir();
    }
    // Attaches DKn with the switches (letters), capturing what it prints.
    t_stat attach(int n, const std::string& text, const char* switches = "", std::string* out = nullptr) {
        return attach_unit(dk_dev(), dk(n), text, switches, out);
    }
    std::string format_of(int n) {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* st = open_memstream(&buffer, &size);
        sim_disk_show_format(st, dk(n), 0, nullptr);
        // The stream must be closed before buffer and size are read, since open_memstream only
        // brings them up to date on a flush or close. The buffer is then ours to free.
        std::fclose(st);
        std::string text(buffer, size);
        std::free(buffer);
        return text;
    }

private:
    uint64_t saved_capacity_[4] = {};
};

}  // namespace disk_test
