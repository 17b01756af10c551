// The tape library: the bytes each framing writes (checked with xxd), reads
// in both directions, the TPC map (a Python-built tape), the movers' edge
// cases (runaway, gaps, bad lengths, position not updated), spacing with
// the logical-end check, formats, capacity, the scan and the self-test.
#include "tape_fixture.h"

#include "sim_setshow.h"

#include <chrono>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tape_test;

namespace tape_test {

UNIT mt_units[2] = {
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_READ_ONLY_OK, 0),
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_READ_ONLY_OK, 0),
};
t_stat mt_attach(UNIT* uptr, const char* text) { return sim_tape_attach(uptr, text, 0x1); }
DEVICE mt_device = {
    .name = "MT", .units = mt_units, .registers = nullptr, .modifiers = nullptr,
    .unit_count = 2, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = nullptr, .boot = nullptr, .attach = mt_attach, .detach = sim_tape_detach,
    .context = nullptr, .flags = DEVICE_TYPE_TAPE, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = sim_tape_attach_help,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

}  // namespace tape_test

namespace {

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// A ZELK record: length, data (padded to even), length.
std::string zelk_record(const std::string& data) {
    std::string s = le32(static_cast<uint32_t>(data.size())) + data;
    if (data.size() & 1) s += '\0';
    return s + le32(static_cast<uint32_t>(data.size()));
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Read {
    t_stat status;
    std::string data;
};

Read read_forward(UNIT* u, uint32_t max = 70000) {
    std::vector<uint8_t> b(max + 1);
    uint32_t length = 0;
    t_stat st = sim_tape_rdrecf(u, b.data(), &length, max);
    return {st, std::string(reinterpret_cast<char*>(b.data()), length)};
}

Read read_reverse(UNIT* u, uint32_t max = 70000) {
    std::vector<uint8_t> b(max + 1);
    uint32_t length = 0;
    t_stat st = sim_tape_rdrecr(u, b.data(), &length, max);
    return {st, std::string(reinterpret_cast<char*>(b.data()), length)};
}

}  // namespace

// One table: "ABC", a tape mark, a 4-byte record and end of medium in each
// writable framing; the file's bytes as xxd shows them, then the same
// objects read forward and backward.
TEST_F(TapeTest, GoldenBytesOfEachWritableFraming) {
    struct Row {
        const char* format;
        t_stat eom_status;
        const char* hex;
        const char* tail;  // what reads after the last record
    } rows[] = {
        {"ZELK", TAPE_ST_OK, "03000000414243000300000000000000040000000102030404000000ffffffff", ""},
        {"E11", TAPE_ST_OK, "030000004142430300000000000000040000000102030404000000ffffffff", ""},
        // The first byte of each record has bit 7 set; the delimiter after
        // the last record is its first byte again, and reads as a record
        // of its own (nothing marks the end of a P7B tape).
        {"P7B", TAPE_ST_INVALID_FORMAT, "c142438f8102030481", "\x01"},
        // Headers {current, previous, flags}; end of medium cuts the file
        // after the last record.
        {"AWS", TAPE_ST_OK, "03000000a000414243000003004000" "04000000a00001020304", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        std::string file = path(std::string("golden.") + row.format);
        ASSERT_EQ(attach_as(0, row.format, file), SCPE_OK);
        uint8_t abc[] = {'A', 'B', 'C', 0x55};  // the byte after the record is not the pad
        uint8_t four[] = {1, 2, 3, 4};
        EXPECT_EQ(sim_tape_wrrecf(mt(0), abc, 3), TAPE_ST_OK);
        EXPECT_EQ(sim_tape_wrtmk(mt(0)), TAPE_ST_OK);
        EXPECT_EQ(sim_tape_wrrecf(mt(0), four, 4), TAPE_ST_OK);
        EXPECT_EQ(sim_tape_wreom(mt(0)), row.eom_status);
        std::fflush(mt(0)->file);
        EXPECT_EQ(hex_of(file), row.hex);

        sim_tape_rewind(mt(0));
        Read r = read_forward(mt(0));
        EXPECT_EQ(r.status, TAPE_ST_OK);
        EXPECT_EQ(r.data, "ABC");
        EXPECT_EQ(read_forward(mt(0)).status, TAPE_ST_TAPE_MARK);
        r = read_forward(mt(0));
        EXPECT_EQ(r.status, TAPE_ST_OK);
        EXPECT_EQ(r.data, std::string("\x01\x02\x03\x04", 4));
        if (*row.tail != '\0') {
            EXPECT_EQ(read_forward(mt(0)).data, row.tail);
            EXPECT_EQ(read_reverse(mt(0)).data, row.tail);
        }
        EXPECT_EQ(read_forward(mt(0)).status, *row.tail ? TAPE_ST_OK : TAPE_ST_EOM);
        if (*row.tail != '\0') {
            EXPECT_EQ(read_reverse(mt(0)).data, row.tail);
        }
        uint64_t end = mt(0)->pos;
        r = read_reverse(mt(0));
        EXPECT_EQ(r.status, TAPE_ST_OK);
        EXPECT_EQ(r.data, std::string("\x01\x02\x03\x04", 4));
        EXPECT_EQ(read_reverse(mt(0)).status, TAPE_ST_TAPE_MARK);
        r = read_reverse(mt(0));
        EXPECT_EQ(r.status, TAPE_ST_OK);
        EXPECT_EQ(r.data, "ABC");
        EXPECT_EQ(read_reverse(mt(0)).status, TAPE_ST_BOT);
        EXPECT_LT(mt(0)->pos, end);
        ASSERT_EQ(sim_tape_detach(mt(0)), SCPE_OK);
    }
}

// A TPC tape built by Python: records of 3 and 6 bytes, two tape marks and
// the end-of-medium word; read forward and back through the record map.
TEST_F(TapeTest, TpcTapeFromPythonReadsBothWays) {
    std::string file = path("t.tpc");
    std::string script =
        "import struct,sys\n"
        "f=open(sys.argv[1],'wb')\n"
        "for d in (b'ABC', b'HELLO!'):\n"
        "    f.write(struct.pack('<H',len(d))+d+(b'\\0' if len(d)%2 else b''))\n"
        "f.write(struct.pack('<HHH',0,0,0xFFFF))\n";
    write_file(path("mk.py"), script);
    ASSERT_EQ(std::system(("python3 '" + path("mk.py") + "' '" + file + "'").c_str()), 0);
    ASSERT_EQ(attach_as(0, "TPC", file), SCPE_OK);
    EXPECT_TRUE(sim_tape_write_protected(mt(0)));
    Read r = read_forward(mt(0));
    EXPECT_EQ(r.status, TAPE_ST_OK);
    EXPECT_EQ(r.data, "ABC");
    r = read_forward(mt(0));
    EXPECT_EQ(r.data, "HELLO!");
    EXPECT_EQ(read_forward(mt(0)).status, TAPE_ST_TAPE_MARK);
    EXPECT_EQ(read_forward(mt(0)).status, TAPE_ST_TAPE_MARK);
    EXPECT_EQ(read_forward(mt(0)).status, TAPE_ST_EOM);
    EXPECT_EQ(read_reverse(mt(0)).status, TAPE_ST_TAPE_MARK);
    EXPECT_EQ(read_reverse(mt(0)).status, TAPE_ST_TAPE_MARK);
    EXPECT_EQ(read_reverse(mt(0)).data, "HELLO!");
    EXPECT_EQ(read_reverse(mt(0)).data, "ABC");
    EXPECT_EQ(read_reverse(mt(0)).status, TAPE_ST_BOT);
    // Writes are refused; end of medium and rewind do not rewind.
    uint8_t x[2] = {1, 2};
    EXPECT_EQ(sim_tape_wrrecf(mt(0), x, 2), TAPE_ST_WRITE_PROTECTED);
    read_forward(mt(0));
    uint64_t at = mt(0)->pos;
    EXPECT_EQ(sim_tape_wreomrw(mt(0)), TAPE_ST_WRITE_PROTECTED);
    EXPECT_EQ(mt(0)->pos, at);
    ASSERT_EQ(sim_tape_detach(mt(0)), SCPE_OK);
    // Detach returns a forced format to ZELK, writable again.
    EXPECT_EQ(sim_tape_format_of(mt(0)), TAPE_FMT_ZELK);
    EXPECT_FALSE(mt(0)->flags & UNIT_READ_ONLY);

    // Without a double tape mark the tape does not attach.
    write_file(path("bad.tpc"), std::string("\x02\x00XY\x00\x00", 6));
    EXPECT_EQ(attach_as(0, "TPC", path("bad.tpc")), SCPE_FMT);
    EXPECT_FALSE(mt(0)->flags & UNIT_ATTACHED);
}

// The movers' edge cases, one row each: an image, a density, and what the
// first forward read answers and where it leaves the tape.
TEST_F(TapeTest, MoverEdgeCases) {
    const std::string gap = le32(0xFFFFFFFE);
    struct Row {
        const char* name;
        std::string image;
        uint32_t density;
        t_stat status;
        std::string data;
        uint64_t pos_after;
        bool pnu;
    } rows[] = {
        {"gaps to the end, no density", zelk_record("AB") + repeat(gap, 100), TAPE_DENS_NONE, TAPE_ST_EOM, "", 410,
         false},
        {"gaps to the end at 200 bpi", zelk_record("AB") + repeat(gap, 100), TAPE_DENS_200, TAPE_ST_RUNAWAY, "", 410,
         false},
        {"15,000 gap words at 200 bpi", repeat(gap, 15000) + zelk_record("AB"), TAPE_DENS_200, TAPE_ST_RUNAWAY, "",
         60000, false},
        {"14,999 gap words at 200 bpi", repeat(gap, 14999) + zelk_record("AB"), TAPE_DENS_200, TAPE_ST_OK, "AB",
         59996 + 10, false},
        {"a half gap", std::string("\xFF\xFF") + gap + zelk_record("AB"), TAPE_DENS_NONE, TAPE_ST_OK, "AB", 16,
         false},
        {"trailing length differs", le32(2) + "AB" + le32(4), TAPE_DENS_NONE, TAPE_ST_INVALID_LENGTH, "", 0, true},
        {"record past the end of the file", le32(1000) + "AB", TAPE_DENS_NONE, TAPE_ST_INVALID_LENGTH, "", 0, true},
        {"huge length word", le32(0x7FFFFFF0) + "ABCD", TAPE_DENS_NONE, TAPE_ST_INVALID_LENGTH, "", 0, true},
        {"error-flagged record", le32(0x80000002) + "AB" + le32(0x80000002), TAPE_DENS_NONE, TAPE_ST_RECORD_ERROR,
         "AB", 10, false},
        {"end-of-medium word", le32(0xFFFFFFFF), TAPE_DENS_NONE, TAPE_ST_EOM, "", 0, true},
        {"empty file", "", TAPE_DENS_NONE, TAPE_ST_EOM, "", 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string file = path("edge.tap");
        write_file(file, row.image);
        ASSERT_EQ(attach_as(0, "ZELK", file), SCPE_OK);
        sim_tape_set_density_index(mt(0), row.density);
        // The gap rows start at the first gap.
        if (row.image.size() > 400 && row.image.substr(0, 4) != gap) {
            ASSERT_EQ(read_forward(mt(0)).status, TAPE_ST_OK);
        }
        Read r = read_forward(mt(0));
        EXPECT_EQ(r.status, row.status) << sim_tape_error_text(r.status);
        EXPECT_EQ(r.data, row.data);
        EXPECT_EQ(mt(0)->pos, row.pos_after);
        EXPECT_EQ((mt(0)->flags & UNIT_TAPE_PNU) != 0, row.pnu);
        sim_tape_set_density_index(mt(0), TAPE_DENS_NONE);
        ASSERT_EQ(sim_tape_detach(mt(0)), SCPE_OK);
    }
}

// A record longer than the caller's buffer is refused without moving the
// tape; a reverse space then has nothing to undo.
TEST_F(TapeTest, ShortBufferLeavesPositionAndSpaceBackDoesNotMove) {
    std::string file = path("s.tap");
    write_file(file, zelk_record("ABCDEF") + le32(0));
    ASSERT_EQ(attach(0, file), SCPE_OK);
    Read r = read_forward(mt(0), 4);
    EXPECT_EQ(r.status, TAPE_ST_INVALID_LENGTH);
    EXPECT_EQ(mt(0)->pos, 0u);
    EXPECT_TRUE(mt(0)->flags & UNIT_TAPE_PNU);
    uint32_t length = 99;
    EXPECT_EQ(sim_tape_sprecr(mt(0), &length), TAPE_ST_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(mt(0)->pos, 0u);
    EXPECT_FALSE(mt(0)->flags & UNIT_TAPE_PNU);
}

// Spacing files forward with the logical-end check over record, mark,
// record, mark, mark; counts of 0 move nothing; position both ways.
TEST_F(TapeTest, SpacingAndLogicalEndOfTape) {
    std::string file = path("leot.tap");
    write_file(file, zelk_record("A1") + le32(0) + zelk_record("B2") + le32(0) + le32(0));
    ASSERT_EQ(attach(0, file), SCPE_OK);
    uint32_t files = 0, records = 0;
    EXPECT_EQ(sim_tape_spfilebyrecf(mt(0), 3, &files, &records, true), TAPE_ST_LEOT);
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(records, 2u);
    EXPECT_EQ(mt(0)->pos, 10u + 4 + 10 + 4);  // between the two final marks
    EXPECT_EQ(sim_tape_sprecsf(mt(0), 0, &records), TAPE_ST_OK);
    EXPECT_EQ(records, 0u);
    EXPECT_EQ(sim_tape_spfilef(mt(0), 0, &files), TAPE_ST_OK);
    EXPECT_EQ(mt(0)->pos, 28u);
    // Back one file: before the mark after the first record.
    EXPECT_EQ(sim_tape_spfiler(mt(0), 1, &files), TAPE_ST_OK);
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(mt(0)->pos, 24u);
    // Records only, from the start: record, mark, record are three objects.
    uint32_t recs, fils, objs;
    EXPECT_EQ(sim_tape_position(mt(0), TAPE_POS_REWIND | TAPE_POS_RECORDS_ONLY, 3, &recs, 0, &fils, &objs),
              TAPE_ST_OK);
    EXPECT_EQ(objs, 3u);
    EXPECT_EQ(mt(0)->pos, 24u);
    // One file, then one record, forward from the start.
    EXPECT_EQ(sim_tape_position(mt(0), TAPE_POS_REWIND, 1, &recs, 1, &fils, &objs), TAPE_ST_OK);
    EXPECT_EQ(fils, 1u);
    EXPECT_EQ(recs, 1u);
    EXPECT_EQ(objs, 3u);
    EXPECT_EQ(mt(0)->pos, 24u);
    // Spacing forward runs into the end of medium.
    uint32_t skipped;
    EXPECT_EQ(sim_tape_sprecsf(mt(0), 5, &skipped), TAPE_ST_TAPE_MARK);
    EXPECT_EQ(sim_tape_sprecsf(mt(0), 5, &skipped), TAPE_ST_TAPE_MARK);
    EXPECT_EQ(sim_tape_sprecsf(mt(0), 5, &skipped), TAPE_ST_EOM);
}

// Writers' refusals: an AWS record longer than its 16-bit length word, a
// gap without density, a write-locked drive, unknown AWS flags.
TEST_F(TapeTest, WritersRefuseWhatTheyCannotFrame) {
    std::string file = path("w.aws");
    ASSERT_EQ(attach_as(0, "AWS", file), SCPE_OK);
    std::vector<uint8_t> big(65536, 0x5A);
    EXPECT_EQ(sim_tape_wrrecf(mt(0), big.data(), 65536), TAPE_ST_INVALID_LENGTH);
    std::fflush(mt(0)->file);
    EXPECT_EQ(read_file(file).size(), 0u);
    EXPECT_EQ(sim_tape_wrrecf(mt(0), big.data(), 65535), TAPE_ST_OK);
    sim_tape_rewind(mt(0));
    EXPECT_EQ(read_forward(mt(0)).data.size(), 65535u);
    ASSERT_EQ(sim_tape_detach(mt(0)), SCPE_OK);

    // Unknown AWS flags: refused, the tape stays in front of the header.
    write_file(path("f.aws"), std::string("\x02\x00\x00\x00\x99\x00" "AB", 8));
    std::string out;
    ASSERT_EQ(attach_as(0, "AWS", path("f.aws"), "", &out), SCPE_OK);
    EXPECT_NE(out.find("Read Tape Record Returned Unexpected Status: invalid record length"), std::string::npos);
    EXPECT_EQ(read_forward(mt(0)).status, TAPE_ST_INVALID_LENGTH);
    EXPECT_EQ(mt(0)->pos, 0u);
    EXPECT_TRUE(mt(0)->flags & UNIT_TAPE_PNU);
    ASSERT_EQ(sim_tape_detach(mt(0)), SCPE_OK);

    // A gap needs a density; a locked drive takes no writes.
    std::string zelk = path("g.tap");
    write_file(zelk, zelk_record("AB"));
    ASSERT_EQ(attach(0, zelk), SCPE_OK);
    EXPECT_EQ(sim_tape_wrgap(mt(0), 10), TAPE_ST_IO_ERROR);
    mt(0)->flags |= UNIT_TAPE_WRITE_LOCK;
    EXPECT_EQ(sim_tape_wrtmk(mt(0)), TAPE_ST_WRITE_PROTECTED);
    mt(0)->flags &= ~UNIT_TAPE_WRITE_LOCK;
    EXPECT_EQ(read_file(zelk), zelk_record("AB"));
    // At 1600 bpi a 0.1 inch gap is 160 bytes of gap words over the record.
    sim_tape_set_density_index(mt(0), TAPE_DENS_1600);
    EXPECT_EQ(sim_tape_wrgap(mt(0), 1), TAPE_ST_OK);
    std::fflush(mt(0)->file);
    EXPECT_EQ(read_file(zelk), repeat(le32(0xFFFFFFFE), 40));
}

TEST_F(TapeTest, FormatCapacityAndTexts) {
    EXPECT_EQ(sim_tape_set_format(mt(0), 0, "TPC", nullptr), SCPE_OK);
    EXPECT_TRUE(mt(0)->flags & UNIT_READ_ONLY);
    // The old format's flags go with it.
    EXPECT_EQ(sim_tape_set_format(mt(0), 0, "ZELK", nullptr), SCPE_OK);
    EXPECT_FALSE(mt(0)->flags & UNIT_READ_ONLY);
    EXPECT_EQ(sim_tape_set_format(mt(0), 0, "zelk", nullptr), SCPE_ARG);
    EXPECT_EQ(sim_tape_set_format(mt(0), 0, nullptr, nullptr), SCPE_ARG);
    std::string out;
    EXPECT_EQ(attach_as(0, "NOPE", path("x.tap"), "", &out), SCPE_ARG);
    EXPECT_NE(out.find("Invalid Tape Format: NOPE"), std::string::npos);

    struct Cap {
        const char* text;
        t_stat status;
        const char* shown;
    } caps[] = {
        {"0", SCPE_OK, "unlimited capacity"}, {"40", SCPE_OK, "capacity=40MB"},
        {"2000000", SCPE_OK, "capacity=2000000MB"}, {"2000001", SCPE_ARG, nullptr}, {"12x", SCPE_ARG, nullptr},
        {"", SCPE_ARG, nullptr},
    };
    for (const Cap& c : caps) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sim_tape_set_capacity(mt(0), 0, c.text, nullptr), c.status);
        if (c.shown == nullptr) continue;
        char* buffer = nullptr;
        size_t size = 0;
        FILE* st = open_memstream(&buffer, &size);
        sim_tape_show_capacity(st, mt(0), 0, nullptr);
        std::fclose(st);
        EXPECT_EQ(std::string(buffer, size), c.shown);
        std::free(buffer);
    }
    mt(0)->capacity = 1500;
    EXPECT_FALSE(sim_tape_eot(mt(0)));
    mt(0)->pos = 1500;
    EXPECT_TRUE(sim_tape_eot(mt(0)));
    mt(0)->pos = 0;
    mt(0)->capacity = 0;

    EXPECT_STREQ(sim_tape_error_text(TAPE_ST_LEOT), "Logical End Of Tape");
    EXPECT_STREQ(sim_tape_error_text(TAPE_ST_RUNAWAY), "tape runaway");
    EXPECT_STREQ(sim_tape_error_text(12), "Error 12");

    // A call on a unit the library did not attach.
    testing::internal::CaptureStdout();
    uint32_t length;
    EXPECT_EQ(sim_tape_sprecf(mt(1), &length), SCPE_IERR);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Bad Attach"), std::string::npos);
}

// The scan's summary (-V) lists the record sizes in order.
TEST_F(TapeTest, ScanSummary) {
    std::string file = path("v.tap");
    write_file(file, zelk_record("ABCD") + zelk_record("XY") + zelk_record("PQRS") + le32(0) + le32(0));
    std::string out;
    ASSERT_EQ(attach(0, file, "V", &out), SCPE_OK);
    EXPECT_NE(out.find("Tape Image '" + file + "' scanned as ZELK format.\n"
                       "contains 10 bytes of tape data (3 records, 2 tapemarks)\n"
                       "Comprising (in record size order):\n"
                       "       1 2 byte records\n"
                       "       2 4 byte records\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(mt(0)->pos, 0u);
}

// The self-test works in a directory of its own: nothing appears where the
// user stands, and a TapeTestFile1 of the user's survives.
TEST_F(TapeTest, SelfTestLeavesTheUsersDirectoryAlone) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    write_file("TapeTestFile1.aws", "mine");
    testing::internal::CaptureStdout();
    t_stat r = sim_tape_test(mt_dev());
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(r, SCPE_OK) << out;
    EXPECT_NE(out.find("Testing MT device sim_tape APIs"), std::string::npos);
    for (const char* f : {"aws", "p7b", "tpc", "e11", "zelk"})
        EXPECT_NE(out.find(std::string("TapeTestFile1.") + f + "' scanned as"), std::string::npos) << f;
    EXPECT_EQ(read_file(path("TapeTestFile1.aws")), "mine");
    EXPECT_EQ(run("ls '" + dir + "'"), "TapeTestFile1.aws\n");
}

// Hercules' tools as outside judges of AWS: a tape hetinit made scans clean
// and reads its VOL1 label; a tape the library wrote maps, in hetmap and
// tapemap, to the files and blocks the library reads back.
TEST_F(TapeTest, AwsAgreesWithHerculesTools) {
    if (run("for t in hetinit hetmap tapemap; do command -v $t; done | wc -l") != "3\n") GTEST_SKIP() << "hercules tools not installed";
    std::string label = path("t.aws");
    run("hetinit -d '" + label + "' VOL001 2>&1");
    std::string out;
    ASSERT_EQ(attach_as(0, "AWS", label, "V", &out), SCPE_OK);
    EXPECT_NE(out.find("contains 160 bytes of tape data (2 records, 1 tapemarks)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("might not be correct"), std::string::npos) << out;
    Read r = read_forward(mt(0));
    EXPECT_EQ(r.status, TAPE_ST_OK);
    EXPECT_EQ(r.data.substr(0, 4), "\xE5\xD6\xD3\xF1");  // "VOL1" in EBCDIC
    ASSERT_EQ(sim_tape_detach(mt(0)), SCPE_OK);

    std::string file = path("w.aws");
    ASSERT_EQ(attach_as(0, "AWS", file), SCPE_OK);
    std::vector<uint8_t> data(65535, 0x41);
    for (uint32_t length : {80u, 512u, 65535u}) ASSERT_EQ(sim_tape_wrrecf(mt(0), data.data(), length), TAPE_ST_OK);
    ASSERT_EQ(sim_tape_wrtmk(mt(0)), TAPE_ST_OK);
    ASSERT_EQ(sim_tape_wrrecf(mt(0), data.data(), 100), TAPE_ST_OK);
    ASSERT_EQ(sim_tape_wrtmk(mt(0)), TAPE_ST_OK);
    ASSERT_EQ(sim_tape_wrtmk(mt(0)), TAPE_ST_OK);
    ASSERT_EQ(sim_tape_detach(mt(0)), SCPE_OK);
    // What the library reads: per file, the blocks and their smallest and
    // largest size, in hetmap's words.
    ASSERT_EQ(attach_as(0, "AWS", file, "V", &out), SCPE_OK);
    EXPECT_NE(out.find("contains 66227 bytes of tape data (4 records, 4 tapemarks)"), std::string::npos) << out;
    std::string ours;
    int file_number = 1;
    uint32_t blocks = 0, low = ~0u, high = 0;
    for (;;) {
        r = read_forward(mt(0));
        if (r.status == TAPE_ST_OK) {
            ++blocks;
            low = std::min<uint32_t>(low, static_cast<uint32_t>(r.data.size()));
            high = std::max<uint32_t>(high, static_cast<uint32_t>(r.data.size()));
            continue;
        }
        if (r.status != TAPE_ST_TAPE_MARK) break;
        if (blocks == 0) low = 0;
        ours += "File " + std::to_string(file_number++) + ": Blocks=" + std::to_string(blocks) +
                ", block size min=" + std::to_string(low) + ", max=" + std::to_string(high) + "\n";
        blocks = 0, low = ~0u, high = 0;
    }
    // The header the library leaves after the last tape mark it writes is a
    // tape mark of its own: both tools see it too.
    EXPECT_EQ(ours, "File 1: Blocks=3, block size min=80, max=65535\nFile 2: Blocks=1, block size min=100, max=100\n"
                    "File 3: Blocks=0, block size min=0, max=0\nFile 4: Blocks=0, block size min=0, max=0\n");
    for (const char* tool : {"hetmap -t", "tapemap"}) {
        SCOPED_TRACE(tool);
        std::string map = run(std::string(tool) + " '" + file + "' 2>&1 | grep '^File '");
        EXPECT_EQ(map, ours);
    }
}

// tools/bench: the attach scan of a 256 MiB ZELK tape of 64 KiB records,
// what it adds to the peak memory and how fast it reads.
TEST_F(TapeTest, DISABLED_BenchmarkScan) {
    std::string file = path("big.tap");
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string record = zelk_record(std::string(65536, 'x'));
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(std::fwrite(record.data(), 1, record.size(), f), record.size());
        std::fwrite("\0\0\0\0\0\0\0\0", 1, 8, f);
        std::fclose(f);
    }
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    std::string out;
    ASSERT_EQ(attach(0, file, "V", &out), SCPE_OK);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    EXPECT_NE(out.find("contains 268435456 bytes of tape data (4096 records, 2 tapemarks)"), std::string::npos) << out;
    double added_mib = (after.ru_maxrss - before.ru_maxrss) / 1024.0;
    std::printf("zar820, ATTACH -V of a 256 MiB ZELK tape of 64 KiB records: %.0f MB/s scanned, %.2f MiB added "
                "to peak memory\n", 268435456 / seconds / 1e6, added_mib);
    EXPECT_LT(added_mib, 2.0);
}
