// The disk container library on the test machine's DK units: attach and
// its formats, sector transfers in every format, widening where the host's
// sectors are larger, removable media, the bad-block table, the sector
// address pattern, the recognisers on hostile blocks, drive types named by
// a container, and queued transfers.
#include "disk_fixture.h"

#include <cstring>
#include <random>

using namespace disk_test;

namespace {

std::vector<uint8_t> sector_of(uint8_t fill, size_t size = 512) { return std::vector<uint8_t>(size, fill); }

// Stores v low byte first, the order that sum16() reads and le32() is used to check. Both bytes
// must already lie inside the string, because operator[] does not extend it. put32() stores the
// low half first: put32(s, 0, 0x32957) leaves 57 29 03 00.
void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, static_cast<uint16_t>(v));
    put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}
// Adds little-endian 16-bit words, letting the total wrap at 65536. The count is in words, not
// bytes: 29 words from offset 0 cover bytes 0 to 57. The casts to uint8_t matter where char is
// signed, since a byte of 0x80 or more would otherwise be sign-extended and spoil the sum.
uint16_t sum16(const std::string& s, size_t at, size_t words) {
    uint16_t sum = 0;
    for (size_t i = 0; i < words; ++i)
        sum = static_cast<uint16_t>(sum + (static_cast<uint8_t>(s[at + 2 * i]) | (static_cast<uint8_t>(s[at + 2 * i + 1]) << 8)));
    return sum;
}

}  // namespace

// Creation picks ZELK, while the later attach of the same file, again with no format given,
// detects RAW. The container itself therefore carries no mark of the format it was created with.
TEST_F(DiskTest, NewContainerIsSparseZelkAndComesBackRaw) {
    std::string out;
    ASSERT_EQ(attach(2, path("new.dsk"), "", &out), SCPE_OK);
    EXPECT_EQ(out, "DK2: creating new file\n");
    EXPECT_EQ(format_of(2), "ZELK format");
    struct stat st;
    ASSERT_EQ(stat(path("new.dsk").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 512 * 1024);
    // st_blocks counts 512-byte units here, so a fully written 512 KB file would take about 1024.
    // The limit of 64 leaves room for file system overhead while still telling the two apart.
    EXPECT_LT(st.st_blocks, 64) << "the new container is written, not sparse";
    // Filled with 0xAA so that the zeros compared below must come from the read and not from the
    // buffer's earlier contents. Sector 1023 is the last of the 1024.
    auto buffer = sector_of(0xAA);
    uint32_t done = 0;
    EXPECT_EQ(sim_disk_rdsect(dk(2), 1023, buffer.data(), &done, 1), SCPE_OK);
    EXPECT_EQ(buffer, sector_of(0));
    ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
    EXPECT_EQ(format_of(2), "AUTO format");
    ASSERT_EQ(attach(2, path("new.dsk"), "", &out), SCPE_OK);
    EXPECT_EQ(out, "");
    EXPECT_EQ(format_of(2), "RAW format");
}

TEST_F(DiskTest, ReadsHandBackZerosForWhatTheContainerLacks) {
    // 700 bytes: sector 0 whole, sector 1 partly there.
    for (const char* format : {"ZELK", "RAW"}) {
        SCOPED_TRACE(format);
        write_file(path("short.dsk"), std::string(700, '\x55'));
        ASSERT_EQ(attach(2, std::string(format) + " " + path("short.dsk"), "F"), SCPE_OK);
        auto buffer = sector_of(0xAA, 1024);
        uint32_t done = 0;
        EXPECT_EQ(sim_disk_rdsect(dk(2), 0, buffer.data(), &done, 2), SCPE_OK);
        // Sector 1 holds bytes 512 to 699 of the file, so 188 bytes of 0x55 are followed by 324
        // zeros that the read has to supply.
        for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(buffer[i], i < 700 ? 0x55 : 0) << "byte " << i;
        // A read past the end of the file: nothing stale in the buffer.
        std::fill(buffer.begin(), buffer.end(), 0xAA);
        // Sector 100 starts at byte 51200, far beyond the 700 bytes stored but still inside the
        // unit. The status is SCPE_OK: a short container is not a read error.
        EXPECT_EQ(sim_disk_rdsect(dk(2), 100, buffer.data(), &done, 2), SCPE_OK);
        EXPECT_EQ(buffer, sector_of(0, 1024));
        // The unit's sector count: one sector reads zeros and counts; two
        // go to the container.
        std::fill(buffer.begin(), buffer.end(), 0xAA);
        EXPECT_EQ(sim_disk_rdsect(dk(2), 1024, buffer.data(), &done, 1), SCPE_OK);
        EXPECT_EQ(done, 1u);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), sector_of(0));
        EXPECT_EQ(sim_disk_rdsect(dk(2), 1024, buffer.data(), &done, 2), SCPE_OK);
        EXPECT_EQ(done, 0u);
        // LBN and count beyond 32 bits of sectors.
        std::vector<uint8_t> big(64 * 512, 0xAA);
        // 0xFFFFFFF0 + 64 is 0x100000030, which in 32 bits wraps to 0x30, or 48. A range check on
        // the wrapped sum would take the request for one inside the 1024-sector unit.
        EXPECT_EQ(sim_disk_rdsect(dk(2), 0xFFFFFFF0u, big.data(), &done, 64), SCPE_OK);
        EXPECT_EQ(big, std::vector<uint8_t>(64 * 512, 0));
        ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
    }
}

TEST_F(DiskTest, OpenFailuresNeitherCreateNorDestroy) {
    // A directory: opening it for writing fails with an error that is not
    // "no such file", so nothing is created in its place.
    mkdir(path("adir").c_str(), 0755);
    EXPECT_EQ(attach(2, path("adir"), ""), SCPE_OPENERR);
    struct stat st;
    ASSERT_EQ(stat(path("adir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(dk(2)->flags & UNIT_ATTACHED);
    EXPECT_EQ(format_of(2), "AUTO format");
    // Nor is a directory attached for reading.
    EXPECT_EQ(attach(2, path("adir"), "R"), SCPE_OPENERR);
    EXPECT_EQ(attach(2, "RAW " + path("adir"), "FR"), SCPE_OPENERR);
    EXPECT_FALSE(dk(2)->flags & UNIT_ATTACHED);
    // -E: a missing container stays missing.
    EXPECT_EQ(attach(2, path("missing.dsk"), "E"), SCPE_OPENERR);
    EXPECT_FALSE(exists(path("missing.dsk")));
    // A missing directory.
    EXPECT_EQ(attach(2, path("nodir/x.dsk"), ""), SCPE_OPENERR);
    // An existing container whose attach fails after the open (its file
    // system is larger than the fixed-size unit) is left as it was.
    std::string image(64 * 512, '\0');
    put32(image, 31 * 512 + 440, 0x32957);
    put32(image, 31 * 512 + 444, 1);
    put32(image, 31 * 512 + 448, 4096);  // partition a: 4096 sectors at 0
    write_file(path("big.dsk"), image);
    std::string out;
    EXPECT_EQ(attach(2, path("big.dsk"), "", &out), SCPE_OPENERR);
    EXPECT_NE(out.find("is larger than simulated device"), std::string::npos) << out;
    // Comparing the whole contents catches a container that was deleted, truncated or extended on
    // the error path.
    EXPECT_EQ(read_file(path("big.dsk")), image);
    // A container this attach created is removed again when a later step
    // fails (here the -I pattern cannot be written).
    FakeDeviceHost host;
    // Must be set before the attach: the container is created first and the pattern is written
    // afterwards, so the refusal arrives when there is already a new file to remove.
    host.fail_writes = true;
    sim_os_disk_set_host(&host);
    EXPECT_EQ(attach(2, "RAW " + path("new.dsk"), "FI", &out), SCPE_OPENERR);
    EXPECT_NE(out.find("DK2: creating new file\n"), std::string::npos) << out;
    EXPECT_FALSE(exists(path("new.dsk")));
    EXPECT_FALSE(dk(2)->flags & UNIT_ATTACHED);
}

// Three different reasons for falling back to reading give the same result: the open for writing
// is refused, the medium is a CD-ROM, or the device reports itself read-only. The attach succeeds
// in each case, with a message and UNIT_READ_ONLY set.
TEST_F(DiskTest, ReadOnlyFallbackWhenTheHostRefusesWriting) {
    FakeDeviceHost host;
    sim_os_disk_set_host(&host);
    write_file(path("locked.dsk"), std::string(512 * 1024, '\0'));
    write_file(path("cd.iso"), std::string(512 * 1024, '\0'));
    host.devices[path("locked.dsk")].refuse_write_open = true;
    write_file(path("ro.dev"), std::string(512 * 1024, '\0'));
    host.devices[path("cd.iso")].cdrom = true;
    host.devices[path("ro.dev")].read_only_device = true;
    for (const char* name : {"locked.dsk", "cd.iso", "ro.dev"}) {
        SCOPED_TRACE(name);
        std::string out;
        ASSERT_EQ(attach(2, std::string("RAW ") + path(name), "F", &out), SCPE_OK);
        EXPECT_EQ(out, "DK2: unit is read only\n");
        EXPECT_TRUE(dk(2)->flags & UNIT_READ_ONLY);
        ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
        // The flag belongs to the attachment. If it outlived the detach, the next container on
        // this unit would be read-only as well.
        EXPECT_FALSE(dk(2)->flags & UNIT_READ_ONLY);
    }
    // Devices are opened for writing with O_DSYNC; files are not.
    host.opens_with_dsync = 0;
    // The entry for locked.dsk stays in host.devices, so the host still treats it as a device;
    // just the refusal is lifted. plain.dsk has no entry and is an ordinary file, which makes the
    // expected count 1 for the two attaches.
    host.devices[path("locked.dsk")].refuse_write_open = false;
    for (const char* name : {"locked.dsk", "plain.dsk"}) {
        write_file(path(name), std::string(512 * 1024, '\0'));
        ASSERT_EQ(attach(2, path(name)), SCPE_OK);
        ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
    }
    EXPECT_EQ(host.opens_with_dsync, 1);
}

TEST_F(DiskTest, FormatSwitch) {
    write_file(path("old.dsk"), std::string(512 * 1024, '\0'));
    // Each text is passed with the F switch, so its first word is taken as the format. The word is
    // matched without regard to case, AUTO is refused as an override, and a format with no file
    // name after it gives SCPE_2FARG.
    const struct {
        const char* text;  // after the switches
        t_stat status;
        const char* printed;
        const char* format_after;  // with the unit attached, or after the failure
    } cases[] = {
        {"ZELK old.dsk", SCPE_OK, "", "ZELK format"},
        {"zelk old.dsk", SCPE_OK, "", "ZELK format"},
        {"RAW old.dsk", SCPE_OK, "", "RAW format"},
        {"AUTO old.dsk", SCPE_ARG, "Invalid Override Disk Format: AUTO\n", "AUTO format"},
        {"BOGUS old.dsk", SCPE_ARG, "Invalid Override Disk Format: BOGUS\n", "AUTO format"},
        {"ZELK", SCPE_2FARG, "", "AUTO format"},
        {"VHD new.vhd", SCPE_OK, "DK2: creating new file\n", "VHD format"},
        {"VHD old.dsk", SCPE_OPENERR, "DK2: Can't open VHD container 'old.dsk': Invalid argument\n",
         "AUTO format"},
    };
    // The table uses bare file names, and one expected message quotes 'old.dsk' without a
    // directory, so the attaches have to run from inside the test directory.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        EXPECT_EQ(attach(2, c.text, "F", &out), c.status);
        EXPECT_EQ(out, c.printed);
        EXPECT_EQ(format_of(2), c.format_after);
        if (dk(2)->flags & UNIT_ATTACHED) {
            ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
        }
        // Holds on both paths: after a detach, and after an attach that was refused. An override
        // given with F lasts for one attachment at most.
        EXPECT_EQ(format_of(2), "AUTO format");
    }
    EXPECT_TRUE(exists(path("new.vhd")));
    EXPECT_EQ(read_file(path("old.dsk")), std::string(512 * 1024, '\0'));
    // The working directory belongs to the whole process, so it is moved out of the test directory
    // before other tests run.
    ASSERT_EQ(chdir("/"), 0);
}

// A format chosen with sim_disk_set_format() stays on the unit, unlike one that is detected or
// given with F, which falls back to AUTO at detach. It also takes the place of detection, and it
// cannot be changed while a container is attached.
TEST_F(DiskTest, SetFormatSurvivesDetach) {
    write_file(path("old.dsk"), std::string(512 * 1024, '\0'));
    testing::internal::CaptureStdout();
    EXPECT_EQ(status_code(sim_disk_set_format(dk(2), 0, "FOO", nullptr)), SCPE_ARG);
    // Names are case-sensitive here, although the F switch of ATTACH accepts "zelk".
    EXPECT_EQ(status_code(sim_disk_set_format(dk(2), 0, "zelk", nullptr)), SCPE_ARG);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown disk format: FOO\nUnknown disk format: zelk\n");
    EXPECT_EQ(sim_disk_set_format(dk(2), 0, nullptr, nullptr), SCPE_ARG);
    EXPECT_EQ(sim_disk_set_format(nullptr, 0, "ZELK", nullptr), SCPE_IERR);
    ASSERT_EQ(sim_disk_set_format(dk(2), 0, "ZELK", nullptr), SCPE_OK);
    ASSERT_EQ(attach(2, path("old.dsk")), SCPE_OK);
    EXPECT_EQ(format_of(2), "ZELK format");  // not detected as RAW
    EXPECT_EQ(sim_disk_set_format(dk(2), 0, "RAW", nullptr), SCPE_ALATT);
    ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
    EXPECT_EQ(format_of(2), "ZELK format");
}

// Builds a minimal fixed-disk footer behind 64 KB of data. The type is in the low byte of a
// big-endian field, hence index 63, and all fields not set here stay zero, including the disk
// size.
TEST_F(DiskTest, FileWithVhdFooterIsNotAttachedRaw) {
    std::string image(64 * 1024, '\x11');
    std::string footer(512, '\0');
    std::memcpy(&footer[0], "conectix", 8);
    footer[63] = 2;  // fixed disk
    // The checksum is the ones' complement of the sum of all footer bytes, taken while its own
    // field at 64 to 67 is still zero. The eight letters add up to 861 and the type adds 2, giving
    // 863 or 0x35F; the complement 0xFFFFFCA0 is stored high byte first as FF FF FC A0.
    uint32_t sum = 0;
    for (unsigned char c : footer) sum += c;
    sum = ~sum;
    for (int i = 0; i < 4; ++i) footer[64 + i] = static_cast<char>(sum >> (24 - 8 * i));
    write_file(path("disk.vhd"), image + footer);
    // A fixed VHD of size 0 (the footer says so): attached as a VHD, not
    // as the 64 KB of data before its footer.
    std::string out;
    EXPECT_EQ(attach(2, path("disk.vhd"), "", &out), SCPE_OK);
    EXPECT_EQ(format_of(2), "VHD format");
    ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
    EXPECT_EQ(read_file(path("disk.vhd")), image + footer);
    EXPECT_EQ(format_of(2), "AUTO format");
    // A damaged footer (checksum off by one) is just data: RAW.
    footer[67] = static_cast<char>(footer[67] + 1);
    write_file(path("other.img"), image + footer);
    ASSERT_EQ(attach(2, path("other.img")), SCPE_OK);
    EXPECT_EQ(format_of(2), "RAW format");
}

// Random transfers through a unit whose container has larger physical
// sectors give the same container and the same reads as a plain image.
TEST_F(DiskTest, WidenedTransfersMatchAPlainImage) {
    // Two ways to get larger host sectors: unit 2 gets 4096 bytes from the fake host, while unit 1
    // has 256-byte sectors on an ordinary file that RAW handles in units of 512.
    const struct {
        int unit;
        uint32_t sector;       // the unit's
        uint32_t host_sector;  // the container's
    } cases[] = {{2, 512, 4096}, {1, 256, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host_sector);
        // Capacity counts 16-bit words, so twice its value is the size in bytes.
        uint64_t bytes = dk(c.unit)->capacity * 2;
        // Seeded from the case, so a failure can be repeated. The generator for the operations
        // restarts from 42 for each format, which puts ZELK and RAW through the same sequence of
        // transfers and data.
        std::mt19937 rng(c.host_sector);
        std::string initial(bytes, '\0');
        for (auto& ch : initial) ch = static_cast<char>(rng());
        FakeDeviceHost host;
        for (const char* format : {"ZELK", "RAW"}) {
            SCOPED_TRACE(format);
            std::string file = path(std::string(format) + ".img");
            write_file(file, initial);
            host.devices.clear();
            if (c.host_sector == 4096) {
                host.devices[file].sector_size = 4096;
                sim_os_disk_set_host(&host);
            }
            ASSERT_EQ(attach(c.unit, std::string(format) + " " + file, "F"), SCPE_OK);
            // Just RAW takes on the host's sector size; ZELK keeps working in the unit's own
            // sectors. ZELK therefore serves as the run without widening.
            EXPECT_EQ(sim_disk_context(dk(c.unit))->host_sector_size,
                      std::string(format) == "RAW" ? c.host_sector : c.sector);
            std::string model = initial;
            std::mt19937 ops(42);
            uint32_t total = static_cast<uint32_t>(bytes / c.sector);
            for (int i = 0; i < 300; ++i) {
                // With eight unit sectors in a 4096-byte host sector, 1 to 19 sectors give
                // transfers inside one host sector as well as across several. Writing 4 sectors at
                // LBA 5 covers bytes 2560 to 4607: parts of two host sectors whose remaining bytes
                // must survive.
                uint32_t count = 1 + ops() % 19;
                // Keeps lba + count within the unit, so the special handling of reads beyond the
                // end does not come into play and each transfer must report its full count.
                uint32_t lba = ops() % (total - count);
                std::vector<uint8_t> buffer(size_t{count} * c.sector);
                uint32_t done = 0;
                if (ops() % 2) {
                    for (auto& b : buffer) b = static_cast<uint8_t>(ops());
                    ASSERT_EQ(sim_disk_wrsect(dk(c.unit), lba, buffer.data(), &done, count), SCPE_OK);
                    std::memcpy(&model[size_t{lba} * c.sector], buffer.data(), buffer.size());
                } else {
                    ASSERT_EQ(sim_disk_rdsect(dk(c.unit), lba, buffer.data(), &done, count), SCPE_OK);
                    ASSERT_EQ(std::memcmp(buffer.data(), &model[size_t{lba} * c.sector], buffer.size()), 0)
                        << "read " << lba << "+" << count;
                }
                EXPECT_EQ(done, count);
            }
            ASSERT_EQ(sim_disk_detach(dk(c.unit)), SCPE_OK);
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both images, hundreds of
            // kilobytes each, on a mismatch.
            EXPECT_TRUE(read_file(file) == model) << "container differs from the model";
            if (std::string(format) == "RAW" && c.host_sector == 4096) {
                // Without this check the loop below would pass on an empty list, proving nothing
                // about alignment.
                ASSERT_FALSE(host.transfers.empty());
                for (auto [offset, length] : host.transfers)
                    ASSERT_TRUE(offset % 4096 == 0 && length % 4096 == 0) << offset << " " << length;
            }
            // The library must let go of the fake host before it is destroyed at the end of this
            // case. It also leaves the second case running on the real host.
            sim_os_disk_set_host(nullptr);
        }
    }
}

// Follows a medium through removal, return and eject. sim_disk_isavailable() is more than a query:
// it marks the medium as gone when it is missing and attaches the unit again once it is back.
TEST_F(DiskTest, RemovableMediaGoesAndReturns) {
    FakeDeviceHost host;
    sim_os_disk_set_host(&host);
    write_file(path("usb.img"), std::string(512 * 1024, '\0'));
    write_file(path("disc.iso"), std::string(512 * 1024, '\0'));
    host.devices[path("usb.img")].removable = true;
    host.devices[path("disc.iso")].cdrom = true;
    for (const char* name : {"usb.img", "disc.iso"}) {
        SCOPED_TRACE(name);
        std::string file = path(name);
        ASSERT_EQ(attach(2, file), SCPE_OK);
        EXPECT_EQ(format_of(2), "RAW format");
        EXPECT_TRUE(sim_disk_context(dk(2))->media_removable);
        EXPECT_EQ(sim_disk_context(dk(2))->media_is_cdrom, std::string(name) == "disc.iso");
        EXPECT_TRUE(sim_disk_isavailable(dk(2)));
        host.devices[file].media_present = false;
        EXPECT_FALSE(sim_disk_isavailable(dk(2)));
        EXPECT_TRUE(sim_disk_context(dk(2))->media_gone);
        host.devices[file].media_present = true;
        EXPECT_TRUE(sim_disk_isavailable(dk(2)));  // attached again
        // The context is fetched anew instead of being kept in a variable, since attaching again
        // may replace it and leave an old pointer dangling.
        ASSERT_NE(sim_disk_context(dk(2)), nullptr);
        EXPECT_FALSE(sim_disk_context(dk(2))->media_gone);
        EXPECT_EQ(dk(2)->file_name, file);
        // The host is shared by both media, so its eject counter keeps running; the difference is
        // what counts. Unloading ejects the medium but leaves the unit attached.
        int ejects = host.ejects;
        EXPECT_EQ(sim_disk_unload_media(dk(2)), SCPE_OK);
        EXPECT_EQ(host.ejects, ejects + 1);
        EXPECT_TRUE(dk(2)->flags & UNIT_ATTACHED);
        ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
        EXPECT_EQ(format_of(2), "AUTO format");
    }
    // A plain image unloads by detaching.
    ASSERT_EQ(attach(2, "ZELK " + path("usb.img"), "F"), SCPE_OK);
    EXPECT_EQ(sim_disk_unload_media(dk(2)), SCPE_OK);
    EXPECT_FALSE(dk(2)->flags & UNIT_ATTACHED);
    EXPECT_EQ(sim_disk_unload_media(dk(2)), SCPE_NOFNC);
}

// The arguments after the unit are sectors per track and words per sector. Unit 1 has 2560 sectors
// of 256 bytes, 655360 bytes in all, so 40 and 128 describe it.
TEST_F(DiskTest, BadBlockTableArgumentsAndAnswers) {
    EXPECT_EQ(sim_disk_write_bad_block_table(dk(1), 40, 128), SCPE_UNATT);
    // -N: the question is answered no; nothing is written.
    ASSERT_EQ(attach(1, path("no.dsk"), "N"), SCPE_OK);
    EXPECT_EQ(read_file(path("no.dsk")), std::string(655360, '\0'));
    EXPECT_EQ(sim_disk_write_bad_block_table(dk(1), 1, 128), SCPE_ARG);
    EXPECT_EQ(sim_disk_write_bad_block_table(dk(1), 40, 15), SCPE_ARG);
    ASSERT_EQ(sim_disk_detach(dk(1)), SCPE_OK);
    ASSERT_EQ(attach(1, path("no.dsk"), "R"), SCPE_OK);
    EXPECT_EQ(sim_disk_write_bad_block_table(dk(1), 40, 128), SCPE_RO);
    ASSERT_EQ(sim_disk_detach(dk(1)), SCPE_OK);
    // -Y: the first ten sectors of the last track hold the table.
    ASSERT_EQ(attach(1, path("yes.dsk"), "Y"), SCPE_OK);
    ASSERT_EQ(sim_disk_detach(dk(1)), SCPE_OK);
    std::string image = read_file(path("yes.dsk"));
    ASSERT_EQ(image.size(), 655360u);
    // The last of the 40-sector tracks starts at sector 2520, byte 645120. Everything before it
    // must still be zero.
    size_t last_track = (2560 - 40) * 256;
    EXPECT_EQ(image.substr(0, last_track), std::string(last_track, '\0'));
    std::string table = image.substr(last_track, 256);
    // The ten sectors are identical copies of one table, so the first can be checked for all. The
    // other 30 sectors of the track stay zero.
    for (int s = 1; s < 10; ++s) EXPECT_EQ(image.substr(last_track + s * 256, 256), table);
    EXPECT_EQ(image.substr(last_track + 10 * 256), std::string(30 * 256, '\0'));
    // Words are little-endian, so byte 3 is the high half of word 1. Beyond this bit the first
    // four bytes are left unchecked; words 2 and 3 must be zero, and all from word 4 on must be
    // ones.
    EXPECT_EQ(static_cast<uint8_t>(table[3]) & 0x80, 0);  // bit 15 of word 1 clear
    EXPECT_EQ(table.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(table.substr(8), std::string(248, '\xFF'));
}

TEST_F(DiskTest, SectorAddressPatternAndVerification) {
    std::string out;
    ASSERT_EQ(attach(2, path("pattern.dsk"), "I", &out), SCPE_OK);
    // Progress lines end in a carriage return so that the next one overwrites them; the final line
    // ends in a newline. The container is half a megabyte, which is shown as 0MB.
    EXPECT_NE(out.find("DK2: Initialized To Sector Address 0MB.  100% complete.\r"), std::string::npos) << out;
    EXPECT_NE(out.find("DK2: Initialized To Sector Address 0MB.  100% complete.\n"), std::string::npos) << out;
    ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
    std::string image = read_file(path("pattern.dsk"));
    ASSERT_EQ(image.size(), 512u * 1024);
    // Each 32-bit word holds the number of its own sector, so the 128 words of sector 2, bytes
    // 1024 to 1535, all read 2.
    for (size_t i = 0; i < image.size(); i += 4) ASSERT_EQ(le32(image, i), i / 512) << "offset " << i;
    // A spoiled sector is reported; the others are not.
    image[7 * 512 + 100] ^= 1;
    write_file(path("pattern.dsk"), image);
    ASSERT_EQ(attach(2, path("pattern.dsk"), "K", &out), SCPE_OK);
    EXPECT_NE(out.find("\nDK2: Verification Error on lbn 7(0x7) of 1024(0x400).\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Verification Error on lbn 6"), std::string::npos);
    EXPECT_NE(out.find("DK2: Verified containing Sector Address 0MB.  100% complete.\n"), std::string::npos);
    // Set even though sector 7 did not match: the flag says that the check was made, not that it
    // found no errors.
    EXPECT_TRUE(dk(2)->dyn_flags & UNIT_DYN_VERIFIED);
    // Later writes are checked, and still written.
    auto data = sector_of(0x5A);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim_disk_wrsect(dk(2), 3, data.data(), nullptr, 1), SCPE_OK);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nDK2: Write Address Verification Error on lbn 3(0x3) of 1024(0x400).\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("DK2 Found lbn: 00000003 len: 00000200\n0000 5A 5A"), std::string::npos) << out;
    // With debug output open, the dump goes there.
    std::string log = path("debug.log");
    ASSERT_EQ(sim_debug_open(log.c_str(), 0, 0), SCPE_OK);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim_disk_wrsect(dk(2), 4, data.data(), nullptr, 1), SCPE_OK);
    out = testing::internal::GetCapturedStdout();
    // Closed before the log is read, so that output still held in a buffer reaches the file.
    sim_debug_close();
    EXPECT_NE(out.find("Verification Error on lbn 4(0x4)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Found lbn"), std::string::npos) << out;
    EXPECT_NE(read_file(log).find("DK2 Found lbn: 00000004 len: 00000200\n0000 5A 5A"), std::string::npos);
    ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
    EXPECT_FALSE(dk(2)->dyn_flags & UNIT_DYN_VERIFIED);
    EXPECT_EQ(read_file(path("pattern.dsk")).substr(3 * 512, 512), std::string(512, '\x5A'));
    // Quiet: no progress.
    sim_quiet_flag = 1;
    ASSERT_EQ(attach(3, path("quiet.dsk"), "I", &out), SCPE_OK);
    EXPECT_EQ(out, "");
}

TEST_F(DiskTest, RecognisersIgnoreHostileBlocks) {
    // An ODS-2 home block that passes every check, followed by headers whose
    // pointers lead anywhere.
    auto home_block = [] {
        std::string h(512, '\0');
        put32(h, 0, 1);
        put32(h, 4, 2);
        put32(h, 8, 3);
        h[12] = 1;
        h[13] = 2;
        put16(h, 14, 1);
        put16(h, 16, 2);
        put16(h, 18, 3);
        put16(h, 22, 4);
        put32(h, 24, 10);   // index bitmap LBN
        put32(h, 28, 100);  // maximum files
        put16(h, 32, 1);    // bitmap size: header at block 12
        put16(h, 34, 9);
        // The order of the two sums matters. The first covers bytes 0 to 57, and the second covers
        // bytes 0 to 509 including the first one's result. Setting a field after its sum would
        // make the block fail the check, and the pointers under test would not be followed.
        put16(h, 58, sum16(h, 0, 29));
        put16(h, 510, sum16(h, 0, 255));
        return h;
    };
    const struct {
        const char* what;
        uint8_t map_word;  // header byte 1
        // The top two bits of w0 select the pointer format: 0x4000 is format 1, 0x8000 format 2
        // and 0xC000 format 3. The words after it hold the count and the block address in the
        // layout of that format.
        uint16_t w0, w1, w2;
        uint32_t w32;      // format 3's LBN
        size_t image_blocks;
    } cases[] = {
        {"map past the header", 255, 0, 0, 0, 0, 64},
        {"map at the header's end", 252, 0xC000, 0, 0, 0, 64},
        {"format 3 pointer far away", 20, 0xC000, 0, 0, 0xFFFFFFF0u, 64},
        {"format 2 pointer past 32 bits of blocks", 20, 0x8000, 0xFFFF, 0xFFFF, 0, 64},
        {"truncated container", 20, 0x4000, 13, 0, 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image(c.image_blocks * 512, '\0');
        image.replace(512, 512, home_block());
        // A 12-block image ends with block 11, so the header that the home block points to in
        // block 12 does not exist and the read of it runs off the container.
        if (c.image_blocks > 12) {
            std::string header(512, '\0');
            header[1] = static_cast<char>(c.map_word);
            // Header byte 1 counts words, so a value of 20 puts the map at byte 40. The pointer
            // needs 8 bytes and must end before the checksum at 510: 40 + 8 fits, while 255 gives
            // 510 + 8, which would leave the string. A map without that room gets no pointer
            // words.
            size_t map = size_t{c.map_word} * 2;
            if (map + 8 <= 510) {
                put16(header, map, c.w0);
                put16(header, map + 2, c.w1);
                put16(header, map + 4, c.w2);
                // Format 3 keeps a 32-bit block number where format 2 has its third word, so this
                // store replaces w2 and the word after it.
                if (c.w32) put32(header, map + 4, c.w32);
            }
            // Summed last, over the finished header. With a wrong checksum the header could be
            // turned down before its map is looked at.
            put16(header, 510, sum16(header, 0, 255));
            image.replace(12 * 512, 512, header);
        }
        write_file(path("fs.dsk"), image);
        ASSERT_EQ(attach(0, path("fs.dsk")), SCPE_OK);
        // All ones is the answer for an unknown size. Both the general search and the ODS-2
        // recogniser must give it.
        EXPECT_EQ(sim_disk_fs_size(dk(0), true), ~uint64_t{0});
        EXPECT_EQ(sim_disk_ods2_size(dk(0), true), ~uint64_t{0});
        ASSERT_EQ(sim_disk_detach(dk(0)), SCPE_OK);
    }
}

TEST_F(DiskTest, DriveTypeNamedByAContainerIsLookedUpExactly) {
    write_file(path("x.dsk"), std::string(4096, '\0'));
    ASSERT_EQ(attach(3, path("x.dsk")), SCPE_OK);
    uint64_t capacity = dk(3)->capacity;
    // Static because member functions of a local class cannot use the automatic variables of the
    // enclosing function.
    static t_stat last_value;
    struct SetCount {
        static t_stat set(UNIT*, int32_t value, const char*, void*) {
            last_value = value;
            return SCPE_OK;
        }
    };
    // The entry with a null name ends the table. The lookup hands the matching entry's value to
    // its set function, which records it here in place of changing the unit.
    const DISK_DRIVE_TYPE types[] = {
        {"RA81", SetCount::set, 81, nullptr},
        {"RA82", SetCount::set, 82, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    // A 16-character field with no NUL, followed by more text.
    const char sixteen[] = "RA81RA81RA81RA81tail";
    const struct {
        const char* name;
        t_stat value;  // 0: ignored with a warning
    } cases[] = {
        {"RA82", 82}, {"RA81", 81}, {"RA81,LOCKED", 0}, {"LOCKED", 0}, {"ra81", 0}, {sixteen, 0}, {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that a value left by the previous one cannot pass for a new
        // call.
        last_value = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(sim_disk_set_drive_type_by_name(dk(3), types, c.name), SCPE_OK);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(last_value, c.value);
        if (c.value == 0) {
            EXPECT_NE(out.find("unknown drive type"), std::string::npos) << out;
            EXPECT_EQ(out.find("tail"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
    EXPECT_EQ(dk(3)->capacity, capacity);
}

TEST_F(DiskTest, ZeroCapacityAndNoDeviceRefused) {
    // A unit declared on its own is part of no device, and that gives SCPE_NOATT. The calls
    // further down show how the entry points answer for a disabled unit, an unattached unit and a
    // null pointer.
    UNIT loose = UDATA(nullptr, UNIT_ATTACHABLE, 100);
    EXPECT_EQ(sim_disk_attach(&loose, path("x").c_str(), 512, 2, true, 0, nullptr, 0, 0), SCPE_NOATT);
    dk(3)->flags |= UNIT_DISABLED;
    EXPECT_EQ(sim_disk_attach(dk(3), path("x").c_str(), 512, 2, true, 0, nullptr, 0, 0), SCPE_UDIS);
    dk(3)->flags &= ~UNIT_DISABLED;
    EXPECT_EQ(sim_disk_detach(dk(3)), SCPE_UNATT);
    EXPECT_EQ(sim_disk_detach(nullptr), SCPE_IERR);
    EXPECT_EQ(sim_disk_container_size(dk(3)), ~uint64_t{0});
    uint8_t buffer[512];
    EXPECT_EQ(sim_disk_rdsect(dk(3), 0, buffer, nullptr, 1), SCPE_UNATT);
    EXPECT_EQ(sim_disk_clr_async(dk(3)), SCPE_UNATT);
}

// ---------------------------------------------------------------------------
// Queued transfers

namespace {

// Kept at namespace scope because the completion callback receives just the unit and a status,
// with no pointer for the test's own data.
int completions;
t_stat last_status;
void count_completion(UNIT*, t_stat status) {
    ++completions;
    last_status = status;
}

// Waits until the unit's worker has finished its operation.
void wait_idle(UNIT* uptr) {
    for (int i = 0; i < 5000 && sim_disk_context(uptr)->worker.pending_op() != 0; ++i) usleep(1000);
}

}  // namespace

TEST_F(DiskTest, QueuedTransfersCompleteOnTheSimulationThread) {
    completions = 0;
    // Set before the attach, which starts the worker thread when it finds the option on.
    sim_async_io_enabled = 1;
    ASSERT_EQ(attach(2, path("async.dsk")), SCPE_OK);
    ASSERT_TRUE(sim_disk_context(dk(2))->worker.running());
    auto data = sector_of(0x42, 4 * 512);
    uint32_t done = 0;
    EXPECT_EQ(sim_disk_wrsect_async(dk(2), 8, data.data(), &done, 4, count_completion), SCPE_OK);
    // Without the wait, a completion count of 0 could simply mean that the transfer was still
    // running. Once the worker is idle it shows that finishing the transfer does not run the
    // callback.
    wait_idle(dk(2));
    EXPECT_EQ(completions, 0);  // only the drain runs it
    sim_async_drain();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(last_status, SCPE_OK);
    EXPECT_EQ(done, 4u);
    EXPECT_TRUE(sim_is_active(dk(2)));  // activated by the worker
    sim_cancel(dk(2));
    // A cancelled transfer still happens, but its completion never comes.
    auto back = sector_of(0, 4 * 512);
    EXPECT_EQ(sim_disk_rdsect_async(dk(2), 8, back.data(), &done, 4, count_completion), SCPE_OK);
    sim_cancel(dk(2));
    // Compared directly after the cancel with no wait in between: sim_cancel() returns after the
    // worker has finished with the buffer, so the caller may then reuse or free it.
    EXPECT_EQ(back, data);
    sim_async_drain();
    EXPECT_FALSE(sim_is_active(dk(2)));
    EXPECT_EQ(completions, 1);
    // The next request after a cancel is accepted.
    EXPECT_EQ(sim_disk_rdsect_async(dk(2), 0, back.data(), &done, 1, count_completion), SCPE_OK);
    // Detach with it maybe in flight: it completes exactly once.
    ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
    // No drain is called here. Detach itself waits for the worker and delivers the completion,
    // raising the count from 1 to 2.
    EXPECT_EQ(completions, 2);
    sim_cancel(dk(2));
    // Without SET ASYNCH the completion runs before the call returns.
    sim_async_io_enabled = 0;
    ASSERT_EQ(attach(2, path("async.dsk")), SCPE_OK);
    EXPECT_FALSE(sim_disk_context(dk(2))->worker.running());
    EXPECT_EQ(sim_disk_rdsect_async(dk(2), 8, back.data(), &done, 1, count_completion), SCPE_OK);
    EXPECT_EQ(completions, 3);
    // SET ASYNCH reaches an attached unit through its flush hook.
    sim_async_io_enabled = 1;
    // The hook brings the worker in line with sim_async_io_enabled in both directions: it starts
    // the thread when the option is on and stops it when it is off.
    dk(2)->flush_hook(dk(2));
    EXPECT_TRUE(sim_disk_context(dk(2))->worker.running());
    sim_async_io_enabled = 0;
    dk(2)->flush_hook(dk(2));
    EXPECT_FALSE(sim_disk_context(dk(2))->worker.running());
}

TEST_F(DiskTest, ErrorsDebugHelpAndSizes) {
    // The container's size, or the file system's when that is larger.
    write_file(path("c.dsk"), std::string(1536 * 1024, '\0'));
    ASSERT_EQ(attach(0, path("c.dsk")), SCPE_OK);
    EXPECT_EQ(sim_disk_container_size(dk(0)), 1536u * 1024);
    // 1536 KB is 1572864 bytes, or 786432 words of 16 bits, which is 1536 * 512.
    EXPECT_EQ(dk(0)->capacity, 1536u * 512);  // words: the unit grew to its container
    EXPECT_EQ(sim_disk_reset(dk(0)), SCPE_OK);
    // A host error is reported with the unit's name and the host's text.
    errno = ENOSPC;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim_disk_report_error(dk(0), "DK I/O error"), SCPE_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DK0 DK I/O error: No space left on device\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DK I/O error: No space left on device\n");
    EXPECT_EQ(sim_disk_clear_error(dk(0)), SCPE_OK);
    // A sector dump goes to the debug output when the reason is enabled.
    std::string log = path("debug.log");
    ASSERT_EQ(sim_debug_open(log.c_str(), 0, 0), SCPE_OK);
    auto data = sector_of(0x61);
    // The three calls use different sector numbers so that the log shows which came through: 5 is
    // held back by the mask, 6 is dumped with its data, and 7 is logged with the data argument
    // false.
    sim_disk_dbg_sector(dk(0), data.data(), 5, 512, "Shown", true, 0x1);  // DK's debug is off
    dk_dev()->debug_mask = 0x1;
    sim_disk_dbg_sector(dk(0), data.data(), 6, 512, "Shown", true, 0x1);
    sim_disk_dbg_sector(dk(0), data.data(), 7, 512, "Bare", false, 0x1);
    dk_dev()->debug_mask = 0;
    sim_debug_close();
    std::string text = read_file(log);
    EXPECT_EQ(text.find("lbn: 00000005"), std::string::npos) << text;
    EXPECT_NE(text.find("DK0 Shown lbn: 00000006 len: 00000200"), std::string::npos) << text;
    EXPECT_NE(text.find(" 61 61 61"), std::string::npos) << text;
    EXPECT_NE(text.find("DK0 Bare lbn: 00000007 len: 00000200"), std::string::npos) << text;
    ASSERT_EQ(sim_disk_detach(dk(0)), SCPE_OK);
    // The ATTACH help.
    char* buffer = nullptr;
    size_t size = 0;
    FILE* st = open_memstream(&buffer, &size);
    sim_disk_attach_help(st, dk_dev(), dk(0), 0, nullptr);
    // open_memstream() sets buffer and size reliably only after a flush or close, so the stream is
    // closed before the text is copied. The memory comes from malloc and has to be freed by the
    // caller.
    std::fclose(st);
    std::string help(buffer, size);
    std::free(buffer);
    for (const char* line : {"DK Disk Attach Help\n\n",
                             "    ZELK   A disk is an unstructured binary file of the size appropriate\n",
                             "  sim> ATTACH {switches} DK0 diskfile\n", "  sim> ATTACH {switches} DK3 diskfile\n",
                             "\nDK attach command switches\n", "    -Y ", "    -N ",
                             "  sim> set rq2 format=zelk\n"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

TEST_F(DiskTest, FailedWriteLeavesLaterReadsWorking) {
    std::string image(512 * 1024, '\x33');
    write_file(path("ro.dsk"), image);
    std::string out;
    ASSERT_EQ(attach(2, "ZELK " + path("ro.dsk"), "FR", &out), SCPE_OK);
    EXPECT_EQ(out, "DK2: unit is read only\n");
    auto data = sector_of(0x44);
    // Starts at a value that no outcome here would produce, so the 0 below proves that the refused
    // write sets the count itself.
    uint32_t done = 7;
    EXPECT_EQ(sim_disk_wrsect(dk(2), 2, data.data(), &done, 1), SCPE_IOERR);
    EXPECT_EQ(done, 0u);
    // Reads the same sector straight after the refused write. An error state left on the file
    // would break this read, and the 0x33 shows that none of the 0x44 data reached the container.
    EXPECT_EQ(sim_disk_rdsect(dk(2), 2, data.data(), &done, 1), SCPE_OK);
    EXPECT_EQ(data, sector_of(0x33));
    ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
    EXPECT_EQ(read_file(path("ro.dsk")), image);
}

// Runs one unit through a ZELK attachment with a worker and then a RAW one without, so that the
// log collects lines from the queued path, the direct path and the host-level sector routines.
TEST_F(DiskTest, DebugLinesOfTheLibrary) {
    std::string log = path("lib.log");
    // Opened, with the mask set, before the first attach, because the attach and the start of the
    // worker are among the lines looked for.
    ASSERT_EQ(sim_debug_open(log.c_str(), 0, 0), SCPE_OK);
    dk_dev()->debug_mask = 0x1;
    sim_async_io_enabled = 1;
    ASSERT_EQ(attach(2, path("dbg.dsk")), SCPE_OK);
    auto data = sector_of(0x10, 1024);
    uint32_t done = 0;
    sim_disk_wrsect(dk(2), 3, data.data(), &done, 1);
    sim_disk_rdsect_async(dk(2), 0x10, data.data(), &done, 2, count_completion);
    sim_cancel(dk(2));
    sim_disk_isavailable(dk(2));
    sim_disk_reset(dk(2));
    ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
    sim_async_io_enabled = 0;
    ASSERT_EQ(attach(2, "RAW " + path("dbg.dsk"), "F"), SCPE_OK);
    sim_disk_rdsect(dk(2), 5, data.data(), &done, 1);
    ASSERT_EQ(sim_disk_detach(dk(2)), SCPE_OK);
    dk_dev()->debug_mask = 0;
    sim_debug_close();
    std::string text = read_file(log);
    // Lines end in CR LF in the debug output; the cancel may find the
    // transfer finished or not.
    for (const char* line : {"sim_disk_attach(unit=2,filename='", "sim_disk_set_async(unit=2)\r",
                             "+> DK LIB: _disk_io(unit=2) starting\r", "sim_disk_wrsect(unit=2, lba=0x3, sects=1)\r",
                             "sim_disk AIO_CALL(op=1, unit=2, lba=0x10, sects=2)\r",
                             "+> DK LIB: sim_disk_rdsect(unit=2, lba=0x10, sects=2)\r", "_disk_cancel(unit=2, dop=",
                             "sim_disk_isavailable(unit=2)=true\r", "sim_disk_reset(unit=2)\r",
                             "sim_disk_clr_async(unit=2)\r", "+> DK LIB: _disk_io(unit=2) exiting\r",
                             "sim_disk_detach(unit=2,filename='", "sim_os_disk_rdsect(unit=2, lba=0x5, sects=1)\r"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}
