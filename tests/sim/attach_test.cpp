// Generic attach and detach of host files, whole-file buffers, debug-flag
// merges, and the RESET, ATTACH, DETACH and ASSIGN commands, on the test
// machine's RQ (plain units), RQB (16-bit words: unit 0 buffered and
// read-only capable, unit 1 sequential, unit 2 read-only capable) and TT.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lookup's result is ignored and u starts as null, so a name that yields no unit is seen by
// the caller as a null pointer. OpenModes checks for that, while the other tests use the unit
// directly.
UNIT* unit(const char* name) {
    UNIT* u = nullptr;
    sim_lookup_unit(name, &u);
    return u;
}

// A file that can't be opened gives an empty string, the same as an empty file, so tests that care
// about the difference call exists() as well.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so the
// data is in the file before a test attaches it. Existing contents are replaced.
void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class AttachTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/zar-attach-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        // Both variables are global and outlive a test. A switch left set would change how the
        // next attach opens its file, and a quiet flag could hide the messages the tests compare.
        sim_switch_word = 0;
        sim_quiet_flag = 0;
    }
    void TearDown() override {
        sim_switch_word = 0;
        // Units belong to the machine, not to the fixture, so an attachment left by one test would
        // still be there in the next. The device list ends with a null pointer.
        for (DEVICE** d = machine_device_list; *d != nullptr; ++d)
            for (uint32_t i = 0; i < (*d)->unit_count; ++i)
                if ((*d)->units[i].flags & UNIT_ATTACHED) {
                    (*d)->units[i].flags |= UNIT_READ_ONLY;  // no write-back
                    // The read-only mark lets a buffered unit go without writing its buffer.
                    // FailedWriteBackIsAnErrorAndKeepsTheData ends with RQB0 still attached to
                    // /dev/full, where another write-back would fail again and keep the unit
                    // attached.
                    sim_detach_file(&(*d)->units[i]);
                }
        // This comes after the detach loop so that the files are closed before their directory
        // goes.
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const char* name) { return dir + "/" + name; }
    // Attaches with the given switches, capturing the messages.
    t_stat attach(UNIT* u, const std::string& name, uint32_t switches, std::string* out = nullptr) {
        // sim_attach_file takes its switches from this global and not from an argument. It is
        // cleared again below so that a later detach or command doesn't see the switches of this
        // attach.
        sim_switch_word = switches;
        testing::internal::CaptureStdout();
        t_stat r = sim_attach_file(u, name.c_str());
        std::fflush(stdout);
        std::string text = testing::internal::GetCapturedStdout();
        if (out != nullptr) *out = text;
        sim_switch_word = 0;
        return status_code(r);
    }
};

TEST_F(AttachTest, OpenModes) {
    const struct {
        const char* name;
        const char* unit;
        const char* file;       // relative to the test directory
        const char* contents;   // existing contents, or NULL for no file
        uint32_t switches;
        t_stat status;
        const char* message;
        const char* after;      // contents afterwards, or NULL for no file
        bool read_only;
    } cases[] = {
        {"existing", "RQ0", "a.img", "data", 0, SCPE_OK, "", "data", false},
        {"missing is created", "RQ0", "a.img", nullptr, 0, SCPE_OK, "RQ: creating new file\n", "", false},
        {"missing with -E", "RQ0", "a.img", nullptr, SWMASK('E'), SCPE_OPENERR, "", nullptr, false},
        {"-N truncates", "RQ0", "a.img", "data", SWMASK('N'), SCPE_OK, "RQ: creating new file\n", "", false},
        {"-R not allowed", "RQ0", "a.img", "data", SWMASK('R'), SCPE_NORO, "", "data", false},
        {"-R allowed", "RQB2", "a.img", "data", SWMASK('R'), SCPE_OK, "RQB: unit is read only\n", "data", true},
        {"-R missing", "RQB2", "a.img", nullptr, SWMASK('R'), SCPE_OPENERR, "", nullptr, false},
        {"missing directory", "RQ0", "no/such/a.img", nullptr, 0, SCPE_OPENERR, "", nullptr, false},
        {"missing directory -N", "RQ0", "no/a.img", nullptr, SWMASK('N'), SCPE_OPENERR, "", nullptr, false},
        {"a directory", "RQ0", ".", nullptr, 0, SCPE_OPENERR, "", nullptr, false},
        {"not attachable", "TT", "a.img", "data", 0, SCPE_NOATT, "", "data", false},
    };
    for (const auto& c : cases) {
        // Names the table row in failure messages, since the checks below are the same source
        // lines for every row.
        SCOPED_TRACE(c.name);
        std::string file = path(c.file);
        // Rows share a.img. Without the removal, "missing is created" would find the file left by
        // "existing" and print no message.
        std::remove(path("a.img").c_str());
        if (c.contents != nullptr) write_file(file, c.contents);
        UNIT* u = unit(c.unit);
        ASSERT_NE(u, nullptr);
        std::string out;
        EXPECT_EQ(attach(u, file, c.switches, &out), c.status);
        EXPECT_EQ(out, c.message);
        // Flag, name and stream have to agree: after success all three are set, and after a
        // refusal the name is empty and the stream null, so a failed open leaves no half-attached
        // unit.
        bool attached = c.status == SCPE_OK;
        EXPECT_EQ((u->flags & UNIT_ATTACHED) != 0, attached);
        EXPECT_EQ(u->file_name, attached ? file : "");
        EXPECT_EQ(u->file != nullptr, attached);
        EXPECT_EQ((u->flags & UNIT_READ_ONLY) != 0, c.read_only);
        // The "." row names the test directory itself, which exists although its row has NULL for
        // the contents afterwards, so the file checks don't apply to it.
        if (std::strcmp(c.file, ".") != 0) {
            if (c.after == nullptr)
                EXPECT_FALSE(exists(file));
            else
                EXPECT_EQ(read_file(file), c.after);
        }
        // The unit has to be free again for the next row, because most rows reuse RQ0.
        if (attached) {
            EXPECT_EQ(sim_detach_file(u), SCPE_OK);
        }
        EXPECT_EQ(u->flags & (UNIT_ATTACHED | UNIT_READ_ONLY), 0u) << "read-only ends at detach";
    }
}

// A component of 700 characters is also beyond the 255 bytes that Linux file systems usually
// accept, so opening it would fail anyway. Expecting SCPE_ARG and not SCPE_OPENERR shows that the
// name is refused before an open is tried.
TEST_F(AttachTest, OverlongNameIsRefusedNotCut) {
    std::string name = dir + "/" + std::string(700, 'x');
    EXPECT_EQ(attach(unit("RQ0"), name, 0), SCPE_ARG);
    EXPECT_EQ(unit("RQ0")->flags & UNIT_ATTACHED, 0u);
}

TEST_F(AttachTest, AppendPositionsSequentialUnitsAtTheEnd) {
    const struct {
        const char* unit;
        bool existing;
        uint64_t pos;
    } cases[] = {
        {"RQB1", true, 11},   // sequential: at the end
        {"RQB1", false, 0},   // created: nothing to append to
        {"RQ0", true, 0},     // not sequential
    };
    for (const auto& c : cases) {
        // Without this, the second RQB1 row would find the file the first one extended, and would
        // start at 12 instead of 0.
        std::remove(path("log.txt").c_str());
        if (c.existing) write_file(path("log.txt"), "hello world");
        UNIT* u = unit(c.unit);
        ASSERT_EQ(attach(u, path("log.txt"), SWMASK('A')), SCPE_OK);
        EXPECT_EQ(u->pos, c.pos) << c.unit;
        // Position 11 is the length of "hello world", so the added byte becomes the twelfth. The
        // file is read after the detach because the byte may sit in the stdio buffer until the
        // stream is closed.
        if (c.pos) {
            std::fputs("!", u->file);
            EXPECT_EQ(sim_detach_file(u), SCPE_OK);
            EXPECT_EQ(read_file(path("log.txt")), "hello world!");
        } else {
            EXPECT_EQ(sim_detach_file(u), SCPE_OK);
        }
    }
}

TEST_F(AttachTest, WholeFileBufferCountsElementsAndIsWrittenBack) {
    // RQB0 holds 64 bytes in 32 elements of 2 bytes.
    write_file(path("b.img"), "0123456789");
    UNIT* u = unit("RQB0");
    std::string out;
    ASSERT_EQ(attach(u, path("b.img"), 0, &out), SCPE_OK);
    EXPECT_EQ(out, "RQB: buffering file in memory\n");
    EXPECT_TRUE(u->flags & UNIT_BUFFERED);
    // Ten bytes were read into 2-byte elements, 10 / 2 = 5. The high-water mark also bounds the
    // write-back: the file ends up with 10 bytes again, not the 64 of the whole buffer.
    EXPECT_EQ(u->high_water, 5u) << "elements, not bytes";
    auto* words = static_cast<uint16_t*>(u->file_buffer);
    // The low byte comes first in the file, so element 4 covers bytes 8 and 9 and turns "89" into
    // "Zz".
    words[4] = 'Z' | ('z' << 8);  // the last element read
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim_detach_file(u), SCPE_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RQB: writing buffer to file\n");
    EXPECT_EQ(read_file(path("b.img")), "01234567Zz");
    EXPECT_EQ(u->file_buffer, nullptr);
    EXPECT_EQ(u->flags & (UNIT_BUFFERED | UNIT_ATTACHED), 0u);

    // A longer file fills the buffer; a read-only one is never written.
    write_file(path("c.img"), std::string(100, 'q'));
    ASSERT_EQ(attach(u, path("c.img"), SWMASK('R')), SCPE_OK);
    // The 100-byte file is larger than the unit, so reading stops at 64 bytes, which is 32
    // elements.
    EXPECT_EQ(u->high_water, 32u);
    // Changes the buffer in memory, so that a write-back would show as an X at the start of the
    // file.
    static_cast<uint8_t*>(u->file_buffer)[0] = 'X';
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim_detach_file(u), SCPE_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_file(path("c.img")), std::string(100, 'q'));
}

TEST_F(AttachTest, FailedWriteBackIsAnErrorAndKeepsTheData) {
    UNIT* u = unit("RQB0");
    // This Linux device supplies zeros without end, so the buffer fills to its 32 elements, and
    // each write fails for lack of space.
    ASSERT_EQ(attach(u, "/dev/full", 0), SCPE_OK);  // reads as zeros, writes fail
    ASSERT_EQ(u->high_water, 32u);
    // A nonzero mark tells the kept buffer from one read again from the device, which would hold
    // zero here.
    static_cast<uint8_t*>(u->file_buffer)[0] = 0x55;
    testing::internal::CaptureStdout();
    EXPECT_EQ(status_code(sim_detach_file(u)), SCPE_IOERR);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("RQB: I/O error - No space left on device\n"), std::string::npos) << out;
    EXPECT_TRUE(u->flags & UNIT_ATTACHED);
    EXPECT_TRUE(u->flags & UNIT_BUFFERED);
    ASSERT_NE(u->file_buffer, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(u->file_buffer)[0], 0x55);
    EXPECT_EQ(u->file_name, "/dev/full");
}

// The three refusals are distinct: no unit at all, a unit that can't be attached, and an
// attachable unit with nothing attached.
TEST_F(AttachTest, DetachRules) {
    EXPECT_EQ(sim_detach_file(nullptr), SCPE_IERR);
    EXPECT_EQ(sim_detach_file(unit("TT")), SCPE_NOATT);
    EXPECT_EQ(sim_detach_file(unit("RQ3")), SCPE_UNATT);
    // With this switch, detaching a unit that has no file counts as success instead of SCPE_UNATT.
    sim_switch_word = SWITCH_INTERNAL;
    EXPECT_EQ(sim_detach_file(unit("RQ3")), SCPE_OK);
    sim_switch_word = 0;
}

TEST_F(AttachTest, AttachCommandReplacesOrRefuses) {
    write_file(path("one.img"), "1");
    write_file(path("two.img"), "2");
    std::string cmd1 = "rq4 " + path("one.img");
    std::string cmd2 = "rq4 " + path("two.img");
    EXPECT_EQ(attach_unit_cmd(0, cmd1.c_str()), SCPE_OK);
    // RQ4 already holds one.img here. The command lets go of the old file and attaches the new
    // one, unless the device carries DEVICE_NO_REATTACH, as tested next.
    EXPECT_EQ(attach_unit_cmd(0, cmd2.c_str()), SCPE_OK);
    EXPECT_EQ(unit("RQ4")->file_name, path("two.img"));
    DEVICE* rq = sim_lookup_dev("RQ");
    rq->flags |= DEVICE_NO_REATTACH;
    EXPECT_EQ(attach_unit_cmd(0, cmd1.c_str()), SCPE_ALATT);
    rq->flags &= ~DEVICE_NO_REATTACH;
    // The refused attach must not have detached the old file first, so two.img is still in place.
    EXPECT_EQ(unit("RQ4")->file_name, path("two.img"));
    unit("RQ5")->flags |= UNIT_DISABLED;
    std::string cmd3 = "rq5 " + path("one.img");
    EXPECT_EQ(attach_unit_cmd(0, cmd3.c_str()), SCPE_UDIS);
    unit("RQ5")->flags &= ~UNIT_DISABLED;
    // Blanks after the name are dropped. If they were kept, the name would denote another file,
    // which a plain attach would create, and the comparison below would fail.
    std::string trailing = "rq5 " + path("one.img") + "   ";
    EXPECT_EQ(attach_unit_cmd(0, trailing.c_str()), SCPE_OK);
    EXPECT_EQ(unit("RQ5")->file_name, path("one.img"));
    // Releases RQ4 and RQ5 in one command, and units without a file don't turn the result into an
    // error.
    EXPECT_EQ(detach_unit_cmd(0, "all"), SCPE_OK);
    EXPECT_EQ(unit("RQ4")->flags & UNIT_ATTACHED, 0u);
    EXPECT_EQ(unit("RQ5")->flags & UNIT_ATTACHED, 0u);
}

TEST_F(AttachTest, AssignNamesDeviceAndUnits) {
    EXPECT_EQ(assign_name_cmd(0, "rq disk0"), SCPE_OK);
    EXPECT_EQ(sim_lookup_dev("DISK0"), sim_lookup_dev("RQ"));
    UNIT* u = nullptr;
    // The assigned name stands in for the device name, and the unit number follows it: DISK0 plus
    // 1 is RQ1.
    EXPECT_EQ(sim_lookup_unit("DISK01", &u), sim_lookup_dev("RQ"));
    EXPECT_EQ(u, unit("RQ1"));
    EXPECT_STREQ(sim_unit_display_name(u), "DISK01");
    // A name that already finds a device is refused, whether it is a device's own name, as RQ
    // here, or an assigned one, as DISK0 in the next line.
    EXPECT_EQ(assign_name_cmd(0, "rqb rq"), SCPE_ARG);
    EXPECT_EQ(assign_name_cmd(0, "rqb disk0"), SCPE_ARG);
    EXPECT_EQ(deassign_name_cmd(0, "rq"), SCPE_OK);
    EXPECT_EQ(sim_lookup_dev("DISK0"), nullptr);
    EXPECT_STREQ(sim_unit_display_name(u), "RQ1");
}

TEST_F(AttachTest, MergeDebugFlags) {
    // XMIT here and XMT in the library table share mask 0x200000, so the merge keeps the device's
    // row and takes over just RCV.
    DEBTAB own[] = {{"A", 0x1, "a"}, {"XMIT", 0x200000, "mine"}, {nullptr, 0, nullptr}};
    DEBTAB lib[] = {{"XMT", 0x200000, "lib"}, {"RCV", 0x400000, "lib"}, {nullptr, 0, nullptr}};
    // The test works on a copy, so the table and flags of the real TT stay as they are.
    DEVICE d = *sim_lookup_dev("TT");
    d.flags = 0;
    d.debug_flags = nullptr;
    sim_merge_debug_flags(&d, lib);
    EXPECT_EQ(d.debug_flags, lib) << "no table: the library's";
    EXPECT_TRUE(d.flags & DEVICE_DEBUG);
    d.debug_flags = own;
    sim_merge_debug_flags(&d, lib);
    std::vector<std::string> names;
    for (DEBTAB* t = d.debug_flags; t->name != nullptr; ++t) names.push_back(t->name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "XMIT", "RCV"})) << "rows compare by mask";
    DEBTAB* merged = d.debug_flags;
    sim_merge_debug_flags(&d, lib);
    // The same pointer shows that no new table is built when each library mask is already present.
    EXPECT_EQ(d.debug_flags, merged) << "a second merge adds nothing";
}

TEST_F(AttachTest, ResetCommand) {
    // Set beforehand so that the check after the command proves the reset cleared it.
    sim_run_reset_warned = 1;
    EXPECT_EQ(reset_devices_cmd(0, ""), SCPE_OK);
    EXPECT_EQ(sim_run_reset_warned, 0);
    EXPECT_EQ(reset_devices_cmd(0, "all"), SCPE_OK);
    EXPECT_EQ(reset_devices_cmd(0, "rq"), SCPE_OK);
    EXPECT_EQ(reset_devices_cmd(0, "xyz"), SCPE_NXDEV);
    EXPECT_EQ(reset_devices_cmd(0, "rq rqb"), SCPE_2MARG);
    EXPECT_EQ(reset_devices_cmd(0, "-@ rq"), SCPE_INVSW);
}

}  // namespace
