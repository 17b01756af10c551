// VHD containers: the published values (BAT size, CHS geometry, checksums,
// UUID bits), the allocation layout, damaged files, parent chains and the
// parent checks, through the VHD calls and through ATTACH on the DK units.
#include "disk_fixture.h"
#include "sim_vhd.h"

#include <cstring>
#include <sys/stat.h>
#include <utime.h>

using namespace disk_test;

namespace {

// Each byte goes through uint8_t before it is widened: where char is signed, 0xFF would otherwise
// become 0xFFFFFFFF and spill into the higher bytes. The caller must make sure that at + 3 is
// still inside the string.
uint32_t be32(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}
void put_be32(std::string& s, size_t at, uint32_t v) {
    // The shift runs 24, 16, 8, 0, so the high byte lands first: 0x00000102 is stored as 00 00 01
    // 02, the order be32 reads back.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// The checksum is the ones' complement of the byte sum over size bytes at from. The four bytes at
// field, counted from from, are left out, so the result is the same whether the old checksum is
// still in place or not.
uint32_t sum_without(const std::string& s, size_t from, size_t size, size_t field) {
    uint32_t sum = 0;
    for (size_t i = from; i < from + size; ++i)
        if (i < from + field || i >= from + field + 4) sum += uint8_t(s[i]);
    return ~sum;
}
// Recomputes the checksums of a dynamic file's footers and header.
void reseal(std::string& s) {
    // The order matters. The trailing footer is summed first and then copied over the front one,
    // so both copies agree, and the header at 512 is summed last. A footer edit must therefore be
    // made in the trailing copy; one made only at the front is overwritten here.
    size_t end = s.size() - 512;
    put_be32(s, end + 64, sum_without(s, end, 512, 64));
    s.replace(0, 512, s.substr(end, 512));
    put_be32(s, 512 + 36, sum_without(s, 512, 1024, 36));
}

class VhdTest : public DiskTest {
protected:
    std::string make(const char* name, uint64_t sectors, bool fixed = false) {
        VHD_DISK* v = vhd_create(path(name).c_str(), sectors, 0, fixed);
        // EXPECT rather than ASSERT, because the fatal form needs a function returning void. The
        // path is returned even when creation failed.
        EXPECT_NE(v, nullptr) << std::strerror(errno);
        vhd_close(v);
        return path(name);
    }
    // Writes one sector of the byte to LBN lba through the VHD calls.
    void put(const std::string& file, uint32_t lba, char byte) {
        VHD_DISK* v = vhd_open(file.c_str(), "rb+");
        // A fatal failure here leaves only put; the calling test goes on.
        ASSERT_NE(v, nullptr) << std::strerror(errno);
        std::string data(512, byte);
        uint32_t done = 0;
        EXPECT_EQ(vhd_write_sectors(v, reinterpret_cast<const uint8_t*>(data.data()), 1, &done, 512, lba), SCPE_OK);
        vhd_close(v);
    }
    std::string get(const std::string& file, uint32_t lba) {
        VHD_DISK* v = vhd_open(file.c_str(), "rb");
        EXPECT_NE(v, nullptr) << std::strerror(errno);
        // The empty string cannot equal the 512-byte strings the tests compare with, so a failed
        // open also fails the caller's check.
        if (v == nullptr) return {};
        // Filled with '?' so that a read which reports success without touching the buffer is not
        // taken for a sector of zeros.
        std::string data(512, '?');
        uint32_t done = 0;
        EXPECT_EQ(vhd_read_sectors(v, reinterpret_cast<uint8_t*>(&data[0]), 1, &done, 512, lba), SCPE_OK);
        vhd_close(v);
        return data;
    }
    void set_mtime(const std::string& file, time_t t) {
        struct utimbuf times = {t, t};
        ASSERT_EQ(utime(file.c_str(), &times), 0);
    }
};

TEST_F(VhdTest, PublishedLayoutValues) {
    // 1,000,000 sectors in 2 MB blocks: 245 entries, a 1024-byte table.
    std::string file = read_file(make("m.vhd", 1000000));
    // An empty dynamic disk is the front footer copy (512) and the header (1024), together 1536,
    // then the table and the trailing footer: 3072 bytes here.
    ASSERT_EQ(file.size(), 1536u + 1024 + 512);
    // A 2 MB block holds 4096 sectors, and 1,000,000 / 4096 = 244.1 rounds up to 245. Their 980
    // bytes of entries are padded to 1024.
    EXPECT_EQ(be32(file, 512 + 28), 245u);
    EXPECT_EQ(be32(file, 512 + 32), 2097152u);
    // 0xFF marks a block with no storage yet. The 11 padding slots after the 245 entries carry it
    // too.
    EXPECT_EQ(file.substr(1536, 1024), std::string(1024, '\xFF'));
    EXPECT_EQ(file.substr(0, 512), file.substr(file.size() - 512));
    EXPECT_EQ(file.substr(28, 4), "zelk");
    // CHS by the published algorithm.
    const struct {
        uint64_t sectors;
        uint32_t cylinders, heads, spt;
    } chs[] = {
        {2048, 30, 4, 17},           {1000000, 992, 16, 63},   {4194304, 4161, 16, 63},
        {65535ull * 16 * 63, 16191, 16, 255}, {~uint64_t{0} >> 20, 65535, 16, 255}, {17 * 4 * 1024 - 1, 1023, 4, 17},
    };
    for (const auto& c : chs) {
        SCOPED_TRACE(c.sectors);
        // The geometry is packed into one word, so 30/4/17 is 0x001E0411. It rounds down and may
        // cover less than the disk: 2048 sectors give 30 * 4 * 17 = 2040, and 1,000,000 give
        // 999,936.
        EXPECT_EQ(vhd_chs_geometry(c.sectors), (c.cylinders << 16) | (c.heads << 8) | c.spt);
    }
    // The size limits: below 0xFF000000 sectors, or below 0xFF800000 with
    // the low 32 bits of the byte size zero.
    errno = 0;
    EXPECT_EQ(vhd_create(path("big.vhd").c_str(), 0xFF000000ull + 1, 0, false), nullptr);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_FALSE(exists(path("big.vhd")));
    // 0xFF800000 sectors are 0x1FF00000000 bytes. The low 32 bits are zero, but the count has
    // reached the upper limit, so it is still refused.
    VHD_DISK* big = vhd_create(path("big.vhd").c_str(), 0xFF000000ull + 0x800000, 0, false);
    EXPECT_EQ(big, nullptr);
    // 0xFF000000 sectors are 0x1FE00000000 bytes, with the low 32 bits zero, so the second rule
    // admits it. One sector more, as tried above, leaves 512 in the low bits and fails.
    VHD_DISK* edge = vhd_create(path("edge.vhd").c_str(), 0xFF000000ull, 0, false);
    ASSERT_NE(edge, nullptr) << std::strerror(errno);
    EXPECT_EQ(vhd_size(edge), 0xFF000000ull * 512);
    vhd_close(edge);
    // An existing file is left alone.
    write_file(path("x.vhd"), "keep");
    EXPECT_EQ(vhd_create(path("x.vhd").c_str(), 100, 0, false), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(path("x.vhd")), "keep");
}

TEST_F(VhdTest, UuidsAreVersion4AndDistinctWithinOneSecond) {
    std::string a = read_file(make("a.vhd", 100)), b = read_file(make("b.vhd", 100));
    std::string ua = a.substr(68, 16), ub = b.substr(68, 16);
    // The two files are made back to back, so a time in whole seconds could not tell their ids
    // apart.
    EXPECT_NE(ua, ub);
    for (const std::string& u : {ua, ub}) {
        // The version is the high half of byte 6 and the variant the top two bits of byte 8,
        // binary 10. Bytes 0x4A and 0x9C, for example, would give 4 and 2.
        EXPECT_EQ(uint8_t(u[6]) >> 4, 4);
        EXPECT_EQ(uint8_t(u[8]) >> 6, 2);
    }
}

TEST_F(VhdTest, DamagedFilesAreRefused) {
    std::string good = read_file(make("g.vhd", 8192));
    put(path("g.vhd"), 5, 'x');
    // Read again after the write, so that good has block 0 allocated. The two BAT cases replace
    // that real entry.
    good = read_file(path("g.vhd"));
    size_t end = good.size() - 512;
    const struct {
        const char* what;
        size_t at;       // byte to change (from the start; end-relative when >= 1<<30)
        uint32_t value;  // the 32-bit big-endian value written there
        bool reseal;
    } cases[] = {
        {"footer checksum off by one", end + 64, be32(good, end + 64) + 1, false},
        {"front copy differs", 40, 1, false},
        {"disk type 5", end + 60, 5, true},
        {"header checksum", 512 + 36, be32(good, 512 + 36) + 1, false},
        {"block size not 512-byte sectors", 512 + 32, 1000, true},
        {"block size 2 GB", 512 + 32, 0x80000000, true},
        {"table too short for the size", 512 + 28, 1, true},
        {"table past the end", 512 + 28, 0x40000000, true},
        {"table offset past the end", 512 + 20, 0x7FFFFFF0, true},
        {"BAT entry past the end", 1536, 0x00FFFFFF, false},
        {"BAT entry zero", 1536, 0, false},
        {"dynamic header outside", end + 20, 0x7FFFFFF0, true},
        {"current size beyond a fixed file", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        // An offset of 0 selects the fixed-disk case, which needs a file of its own. Its footer
        // claims 65 sectors where 64 are stored, and is summed again so that the size check, not
        // the checksum, has to refuse it.
        if (c.at == 0) {
            bad = read_file(make("fixed.vhd", 64, true));
            size_t e = bad.size() - 512;
            put_be32(bad, e + 52, 65 * 512);
            put_be32(bad, e + 64, sum_without(bad, e, 512, 64));
        } else {
            put_be32(bad, c.at, c.value);
            // Resealed cases get valid checksums and matching footers, so the refusal must come
            // from the changed field. The BAT lies outside both summed ranges, so its cases need
            // no reseal.
            if (c.reseal) {
                if (c.at >= end) bad.replace(0, 512, bad.substr(end, 512));
                size_t e = bad.size() - 512;
                put_be32(bad, e + 64, sum_without(bad, e, 512, 64));
                bad.replace(0, 512, bad.substr(e, 512));
                // Only a change before the trailing footer can have touched the header, whose
                // checksum is renewed here.
                if (c.at < end) reseal(bad);
            }
        }
        write_file(path("bad.vhd"), bad);
        // Cleared on each pass, or the EINVAL left by the previous case could satisfy the check
        // below.
        errno = 0;
        VHD_DISK* v = vhd_open(path("bad.vhd").c_str(), "rb");
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(errno, EINVAL);
        vhd_close(v);
    }
    // A saved state: try again later.
    std::string saved = good;
    // Setting the byte in the trailing footer is enough, since reseal copies that footer to the
    // front.
    saved[end + 84] = 1;
    reseal(saved);
    write_file(path("saved.vhd"), saved);
    EXPECT_EQ(vhd_open(path("saved.vhd").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(VhdTest, AllocationKeepsTheHeadersAndSkipsZeroSectors) {
    std::string before = read_file(make("d.vhd", 20000));
    VHD_DISK* v = vhd_open(path("d.vhd").c_str(), "rb+");
    ASSERT_NE(v, nullptr);
    // Zero sectors need no block; the one non-zero sector among them does.
    std::string data(4 * 512, '\0');
    uint32_t done = 0;
    EXPECT_EQ(vhd_write_sectors(v, reinterpret_cast<const uint8_t*>(data.data()), 4, &done, 512, 0), SCPE_OK);
    EXPECT_EQ(done, 4u);
    // The file is read through its path while the disk is still open, so data left in the stdio
    // buffer would be missed and the comparison would pass wrongly.
    std::fflush(vhd_stream(v));
    EXPECT_EQ(read_file(path("d.vhd")), before);
    // The write starts at LBA 4096, the first sector of block 1, and only its fourth sector, 4099,
    // is non-zero. Table entry 1 must change while entry 0 stays unallocated.
    data[3 * 512 + 7] = 1;
    EXPECT_EQ(vhd_write_sectors(v, reinterpret_cast<const uint8_t*>(data.data()), 4, &done, 512, 4096), SCPE_OK);
    vhd_close(v);
    std::string after = read_file(path("d.vhd"));
    // Header and table intact, the block at the first 4096-byte boundary
    // after the old footer, its bitmap all ones just before it.
    EXPECT_EQ(after.substr(0, 1536), before.substr(0, 1536));
    uint32_t entry = be32(after, 1536 + 4);
    EXPECT_EQ(be32(after, 1536), 0xFFFFFFFFu);
    // The entry counts 512-byte sectors and points at the bitmap, not the data: 7 * 512 = 3584,
    // with the data following at 4096.
    EXPECT_EQ(uint64_t{entry} * 512, 4096u - 512);
    EXPECT_EQ(after.substr(4096 - 512, 512), std::string(512, '\xFF'));
    EXPECT_EQ(after.size(), 4096u + 2097152 + 512);
    EXPECT_EQ(after.substr(after.size() - 512), before.substr(before.size() - 512));
    EXPECT_EQ(after[4096 + 3 * 512 + 7], 1);
    // The old footer position was cleared.
    EXPECT_EQ(after.substr(2048, 4096 - 512 - 2048), std::string(4096 - 512 - 2048, '\0'));
    // Writing outside the disk.
    v = vhd_open(path("d.vhd").c_str(), "rb");
    errno = 0;
    // The last valid sector is 19999. The start is in range but the second sector is not, so the
    // check has to cover start plus count.
    EXPECT_EQ(vhd_read_sectors(v, reinterpret_cast<uint8_t*>(&data[0]), 2, &done, 512, 19999), SCPE_IOERR);
    EXPECT_EQ(errno, ERANGE);
    vhd_close(v);
    EXPECT_EQ(vhd_read_sectors(nullptr, reinterpret_cast<uint8_t*>(&data[0]), 1, &done, 512, 0), SCPE_IOERR);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(VhdTest, DifferencingParentChecks) {
    std::string parent = make("p.vhd", 8192);
    put(parent, 1, 'p');
    // Set after the write to the parent, which would move the time, and before the child is
    // created, which records it.
    set_mtime(parent, 1700000000);
    std::string child = path("c.vhd");
    VHD_DISK* v = vhd_create_differencing(child.c_str(), parent.c_str());
    ASSERT_NE(v, nullptr) << std::strerror(errno);
    vhd_close(v);
    put(child, 2, 'c');
    // Sectors 1 and 2 share a 2 MB block. Once the child holds sector 2, sector 1 must still come
    // from the parent, so the choice is made for each sector and not for the whole block.
    EXPECT_EQ(get(child, 1), std::string(512, 'p'));
    EXPECT_EQ(get(child, 2), std::string(512, 'c'));
    EXPECT_EQ(get(parent, 2), std::string(512, '\0'));
    // The parent touched: refused with the message, -O opens it.
    const struct {
        // The child recorded 1700000000. A parent one hour older passes the header check without a
        // message and the open then fails with EBADF; one five seconds newer is refused by the
        // header check with EINVAL.
        time_t mtime;
        bool header_message;  // the header check refuses it
    } cases[] = {{1700000000 - 3600, false}, {1700000000 + 5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mtime);
        set_mtime(parent, c.mtime);
        testing::internal::CaptureStdout();
        sim_switch_word = 0;
        errno = 0;
        EXPECT_EQ(vhd_open(child.c_str(), "rb"), nullptr);
        // Saved at once, because fetching the captured output does file work that may change
        // errno.
        int err = errno;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, c.header_message ? EINVAL : EBADF);
        EXPECT_EQ(out.find("has been modified since") != std::string::npos, c.header_message) << out;
        sim_switch_word = SWMASK('O');
        v = vhd_open(child.c_str(), "rb");
        EXPECT_NE(v, nullptr);
        vhd_close(v);
    }
    // -O -U writable records the parent as it is now.
    sim_switch_word = SWMASK('O') | SWMASK('U');
    v = vhd_open(child.c_str(), "rb+");
    ASSERT_NE(v, nullptr);
    vhd_close(v);
    sim_switch_word = 0;
    // The parent still has the time set by the last case, five seconds past the first stamp.
    // Opening with no switches succeeds only because the previous open stored the new time in the
    // child.
    v = vhd_open(child.c_str(), "rb");
    EXPECT_NE(v, nullptr);
    vhd_close(v);
    // Another disk in the parent's place: a different identity, refused
    // even with -O.
    std::rename(parent.c_str(), path("p.old").c_str());
    // The old parent had to be renamed first, since vhd_create refuses an existing file. The new
    // disk has the same name and size but its own UUID.
    make("p.vhd", 8192);
    testing::internal::CaptureStdout();
    sim_switch_word = SWMASK('O');
    EXPECT_EQ(vhd_open(child.c_str(), "rb"), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error Invalid Parent VHD '" + parent + "' for Differencing VHD: " + child), std::string::npos)
        << out;
    // No parent at all; a FIFO in the parent's place never hangs.
    std::remove(parent.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(vhd_open(child.c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EBADF);
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open of the
    // parent would hang the test.
    ASSERT_EQ(mkfifo(parent.c_str(), 0600), 0);
    EXPECT_EQ(vhd_open(child.c_str(), "rb"), nullptr);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Missing Parent VHD for Differencing VHD: " + child), std::string::npos) << out;
    EXPECT_NE(out.find("Parent VHD '" + parent + "' corrupt for Differencing VHD"), std::string::npos) << out;
    sim_switch_word = 0;
}

// A stamp exactly one hour ahead of the parent passes the header check
// silently, so the child can be merged, though it cannot be opened.
TEST_F(VhdTest, OneHourAheadMergesButDoesNotOpen) {
    std::string parent = make("p.vhd", 4096);
    set_mtime(parent, 1700000000);
    std::string child = path("c.vhd");
    vhd_close(vhd_create_differencing(child.c_str(), parent.c_str()));
    // Written while the stamps still agree: put opens the child without -O, which would fail once
    // the parent's time has moved.
    put(child, 3, 'm');
    set_mtime(parent, 1700000000 - 3600);
    sim_switch_word = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vhd_open(child.c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EBADF);
    std::string merged_into;
    VHD_DISK* p = vhd_merge(child.c_str(), &merged_into);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(p, nullptr) << out;
    // The merge hands back an open disk, the parent, which is closed before get opens it again by
    // path.
    vhd_close(p);
    EXPECT_EQ(merged_into, parent);
    EXPECT_EQ(out.find("modified"), std::string::npos) << out;
    EXPECT_FALSE(exists(child));
    EXPECT_EQ(get(parent, 3), std::string(512, 'm'));
}

TEST_F(VhdTest, ChainsDeeperThanSixteenAreRefused) {
    std::string prev = make("l0.vhd", 64);
    for (int i = 1; i <= 17; ++i) {
        std::string next = path("l" + std::to_string(i) + ".vhd");
        testing::internal::CaptureStdout();
        VHD_DISK* v = vhd_create_differencing(next.c_str(), prev.c_str());
        // The files l0 to l15 make a chain of sixteen, so i = 15 is the last success and i = 16
        // would add a seventeenth. The loop ends there by break.
        if (i < 16) {
            ASSERT_NE(v, nullptr) << i << std::strerror(errno);
        }
        vhd_close(v);
        std::string out = testing::internal::GetCapturedStdout();
        if (i == 16) {
            EXPECT_EQ(v, nullptr);
            EXPECT_NE(out.find("deeper than 16"), std::string::npos) << out;
            break;
        }
        prev = next;
    }
    // A child that is its own parent: its parent id made its own id.
    std::string self = path("l1.vhd");
    std::string s = read_file(self);
    // The parent id sits at offset 40 of the header and the disk's own id at offset 68 of the
    // footer. With l0.vhd turned into a link to l1.vhd, the identity check finds a match and only
    // the loop check is left to refuse.
    s.replace(512 + 40, 16, s.substr(68, 16));
    reseal(s);
    std::string p0 = path("l0.vhd");
    std::remove(p0.c_str());
    ASSERT_EQ(symlink(self.c_str(), p0.c_str()), 0);
    write_file(self, s);
    // -O keeps the parent's changed modification time from being the reason for the refusal.
    sim_switch_word = SWMASK('O');
    testing::internal::CaptureStdout();
    errno = 0;
    EXPECT_EQ(vhd_open(self.c_str(), "rb"), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(errno, ELOOP);
    EXPECT_NE(out.find("chain comes back"), std::string::npos) << out;
    sim_switch_word = 0;
}

TEST_F(VhdTest, PathConversions) {
    const struct {
        const char* host;
        const char* vhd;
    } cases[] = {
        {"/a/b/c.vhd", "\\a\\b\\c.vhd"},   {"/a/./b//c.vhd", "\\a\\b\\c.vhd"},
        {"/a/x/../b/c.vhd", "\\a\\b\\c.vhd"}, {"/../c.vhd", ""},
        {"c:/d/e", "C:\\d\\e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // Single dots and doubled slashes drop out, a double dot removes the component before it,
        // and a drive letter is put in upper case.
        EXPECT_EQ(vhd_host_to_vhd_path(c.host), c.vhd);
    }
    EXPECT_EQ(vhd_vhd_to_host_path("\\a\\b"), "/a/b");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Both sides go through the same call, so the test holds even if the temporary directory is
    // reached through a link.
    EXPECT_EQ(vhd_full_path("x.vhd"), vhd_full_path((dir + "/x.vhd").c_str()));
    // The working directory belongs to the whole process, so it must not stay inside this test's
    // directory.
    ASSERT_EQ(chdir("/"), 0);
}

// ATTACH switches on the DK units.
TEST_F(VhdTest, AttachSwitchesOnTheUnits) {
    std::string src(1024 * 1024, '\0');
    // A step of 509 puts a mark in every 512-byte sector, three bytes earlier each time until it
    // wraps, so misplaced sectors show up. Sector 1000 has its mark at 1006 * 509 = 512054, byte
    // 54, with value 1006 mod 256 = 238.
    for (size_t i = 0; i < src.size(); i += 509) src[i] = static_cast<char>(i / 509);
    write_file(path("src.img"), src);
    std::string out;
    // -C with -V, then the copy is attached as a VHD recording the type.
    // DK0 autosizes to the source.
    ASSERT_EQ(attach(0, path("c.vhd") + " " + path("src.img"), "CV", &out), SCPE_OK) << out;
    EXPECT_NE(out.find("DK0: Copied 1MB. Done.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DK0: Verified 1MB. Done.\n"), std::string::npos) << out;
    EXPECT_EQ(format_of(0), "VHD format");
    ASSERT_EQ(sim_disk_detach(dk(0)), SCPE_OK);
    std::string copy = read_file(path("c.vhd"));
    // The explicit length 5 keeps the terminating zero in the comparison; without it the string
    // would end at DK20.
    EXPECT_EQ(copy.substr(copy.size() - 512 + 96, 5), std::string("DK20\0", 5));
    EXPECT_EQ(get(path("c.vhd"), 1000), src.substr(1000 * 512, 512));
    // Missing operands; a source that is not there.
    EXPECT_EQ(attach(0, path("only.vhd"), "C", &out), SCPE_2FARG);
    EXPECT_EQ(attach(0, path("only.vhd"), "D", &out), SCPE_2FARG);
    EXPECT_NE(attach(0, path("n.vhd") + " " + path("none.img"), "C", &out), SCPE_OK);
    EXPECT_NE(out.find("Can't open source VHD: " + path("none.img")), std::string::npos) << out;
    EXPECT_FALSE(exists(path("n.vhd")));
    EXPECT_EQ(attach(0, path("d.vhd") + " " + path("none.vhd"), "D", &out), SCPE_ARG);
    EXPECT_NE(out.find("Unable to create differencing VHD: No such file or directory"), std::string::npos) << out;
    // -D then -M: the parent has the child's writes, the child is gone.
    ASSERT_EQ(attach(0, path("d.vhd") + " " + path("c.vhd"), "D", &out), SCPE_OK) << out;
    std::string sector(512, 'M');
    uint32_t done = 0;
    ASSERT_EQ(sim_disk_wrsect(dk(0), 7, reinterpret_cast<const uint8_t*>(sector.data()), &done, 1), SCPE_OK);
    ASSERT_EQ(sim_disk_detach(dk(0)), SCPE_OK);
    // The write went to the child alone, so the parent still has the source's sector 7 until the
    // merge.
    EXPECT_EQ(get(path("c.vhd"), 7), src.substr(7 * 512, 512));
    EXPECT_EQ(attach(0, path("c.vhd"), "M", &out), SCPE_ARG);  // not a differencing disk
    ASSERT_EQ(attach(0, path("d.vhd"), "M", &out), SCPE_OK) << out;
    EXPECT_NE(out.find("Merging " + path("d.vhd") + "\ninto " + path("c.vhd") + "\n"), std::string::npos) << out;
    // After the merge the unit is attached to the parent, so it has to be detached before the file
    // is read.
    EXPECT_EQ(dk(0)->file_name, path("c.vhd"));
    ASSERT_EQ(sim_disk_detach(dk(0)), SCPE_OK);
    EXPECT_FALSE(exists(path("d.vhd")));
    EXPECT_EQ(get(path("c.vhd"), 7), sector);
    // The child never wrote sector 8, so the merge must leave the parent's data there.
    EXPECT_EQ(get(path("c.vhd"), 8), src.substr(8 * 512, 512));
}

}  // namespace
