// SAVE and RESTORE on the test machine: round trips, files of the older
// format versions built here from their layout, and files that must be
// refused with the machine left as it was.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// Searches only the machine's own list, which ends with a null pointer, so a device added with
// sim_add_internal_dev is not found here.
DEVICE* find_machine_device(const char* name) {
    for (int i = 0; machine_device_list[i]; ++i)
        if (std::strcmp(machine_device_list[i]->name, name) == 0) return machine_device_list[i];
    return nullptr;
}

// Returns null for an unknown name or a device without registers; the list ends at the entry
// without a name. Callers pass the result straight on, so the names they use must exist.
REGISTER* find_register(DEVICE* dptr, const char* name) {
    for (REGISTER* r = dptr->registers; r && r->name; ++r)
        if (std::strcmp(r->name, name) == 0) return r;
    return nullptr;
}

// A save file written field by field from the format's layout, in any
// version: the tests build the files of older versions and damaged ones.
class Layout {
public:
    // Text fields end with a newline. An empty string gives a line with nothing in it, which the
    // format uses to end the registers of a device and the list of devices.
    Layout& line(const std::string& s) {
        bytes_ += s;
        bytes_ += '\n';
        return *this;
    }
    // The numbers are copied as they lie in memory, so the files built here have the byte order of
    // the host.
    Layout& u32(uint32_t v) { return raw(&v, 4); }
    Layout& i32(int32_t v) { return raw(&v, 4); }
    Layout& u64(uint64_t v) { return raw(&v, 8); }
    Layout& f64(double v) { return raw(&v, 8); }
    Layout& raw(const void* p, size_t n) {
        bytes_.append(static_cast<const char*>(p), n);
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// mkstemp reserves a unique name, and the tag makes it a new path, which does not exist until the
// caller writes it.
std::string temp_path(const char* tag) {
    char buffer[] = "/tmp/zar-save-XXXXXX";
    int fd = mkstemp(buffer);
    EXPECT_GE(fd, 0);
    close(fd);
    return std::string(buffer) + "-" + tag;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Result {
    t_stat status;
    std::string out;
};

// Runs RESTORE on the bytes through a temporary file and returns the bare status with the printed
// text. The switch word is a global, so it is set just before the restore and cleared after it,
// and the -Q or -D of one restore does not reach the next.
Result restore_bytes(const std::string& bytes, uint32_t switches = 0) {
    FILE* f = tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    sim_switch_word = switches;
    testing::internal::CaptureStdout();
    t_stat r = sim_restore_state(f);
    std::string out = testing::internal::GetCapturedStdout();
    std::fclose(f);
    sim_switch_word = 0;
    return {status_code(r), out};
}

// Returns what SAVE wrote even when it failed, so a test can examine both; status gets the value
// as it came, without status_code.
std::string save_bytes(t_stat* status = nullptr) {
    FILE* f = tmpfile();
    sim_switch_word = 0;
    t_stat r = sim_save_state(f);
    if (status) *status = r;
    std::string bytes;
    std::rewind(f);
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// The machine state the tests compare: memory, registers, schedule, device
// and unit words.
struct Snapshot {
    std::vector<uint8_t> memory;
    t_value pc, r0, r1, count;
    int32_t tt_time;
    uint32_t rq_flags, rq3_flags;
    int32_t rq3_word1;
    std::string rq_name;
    // The defaulted comparison covers each member, so a new field is compared as soon as
    // snapshot() fills it.
    bool operator==(const Snapshot&) const = default;
};

extern DEVICE mem_dev;  // a resizable memory some tests add (below)

class SaveTest : public ::testing::Test {
protected:
    // The tests share one simulated machine, so memory is zeroed and the TT unit taken off the
    // queue. The test of compact saving counts on the zeroed memory.
    void SetUp() override {
        cpu_ = find_machine_device("CPU");
        rq_ = find_machine_device("RQ");
        tt_ = find_machine_device("TT");
        ASSERT_TRUE(cpu_ && rq_ && tt_);
        sim_switch_word = 0;
        for (t_addr a = 0; a < cpu_->units->capacity; ++a) cpu_->deposit(0, a, cpu_->units, 0);
        sim_cancel(tt_->units);
    }
    // Undoes what a test left behind, also after a failed assertion. Attached units are detached
    // before their flags are cleared, and free accepts the null logical name of a test that set
    // none.
    void TearDown() override {
        sim_cancel(tt_->units);
        for (uint32_t i = 0; i < rq_->unit_count; ++i) {
            UNIT* u = rq_->units + i;
            if (u->flags & UNIT_ATTACHED) sim_detach_file(u);
            u->dev_word1 = 0;
            u->flags &= ~UNIT_DEVICE_BITS;
        }
        std::free(const_cast<char*>(rq_->logical_name));
        rq_->logical_name = nullptr;
        rq_->flags &= ~DEVICE_MACHINE_BITS;
        std::erase(sim_internal_devices, &mem_dev);  // its state would be in the next save
        sim_switch_word = 0;
    }

    // A recognisable machine: a memory pattern with zero runs, registers,
    // a scheduled unit, device and unit words.
    void make_state(uint32_t seed) {
        // Each third byte of the first 4 KB gets a value and the two between stay as they are, so
        // data and zeros alternate. With seed 3, address 3 holds 3 * 3 + 1 = 10.
        for (t_addr a = 0; a < 4096; a += 3) cpu_->deposit((a * seed + 1) & 0xFF, a, cpu_->units, 0);
        cpu_->deposit(0xA5, 0xFFFF, cpu_->units, 0);
        sim_reg_put(find_register(cpu_, "PC"), 0, 0x1234 + seed);
        sim_reg_put(find_register(cpu_, "R0"), 0, 0xDEADBEEF - seed);
        sim_reg_put(find_register(cpu_, "R1"), 0, seed);
        sim_reg_put(find_register(tt_, "COUNT"), 0, 40 + seed);
        sim_cancel(tt_->units);
        sim_activate(tt_->units, 100 + static_cast<int32_t>(seed));
        std::free(const_cast<char*>(rq_->logical_name));
        // The name is allocated, as it is released with free both here and in TearDown. Odd and
        // even seeds give different names, so two states meant to differ in the name need seeds of
        // different parity.
        rq_->logical_name = strdup(seed % 2 ? "DISKA" : "DISKB");
        // The device bits begin at bit 16 and the unit bits at bit 20, so a small seed fits in
        // both. Only these bits are replaced; the other flags are kept.
        rq_->flags = (rq_->flags & ~DEVICE_MACHINE_BITS) | (seed << 16);
        rq_->units[3].flags = (rq_->units[3].flags & ~UNIT_DEVICE_BITS) | (seed << 20);
        rq_->units[3].dev_word1 = static_cast<int32_t>(seed * 7);
    }

    // Memory is read through the device's own examine routine. tt_time is 0 for an idle unit and
    // otherwise one more than the instructions still to go, so idle and due now can be told apart.
    Snapshot snapshot() {
        Snapshot s;
        for (t_addr a = 0; a < cpu_->units->capacity; ++a) {
            t_value v = 0;
            cpu_->examine(&v, a, cpu_->units, 0);
            s.memory.push_back(static_cast<uint8_t>(v));
        }
        s.pc = sim_reg_get(find_register(cpu_, "PC"), 0);
        s.r0 = sim_reg_get(find_register(cpu_, "R0"), 0);
        s.r1 = sim_reg_get(find_register(cpu_, "R1"), 0);
        s.count = sim_reg_get(find_register(tt_, "COUNT"), 0);
        s.tt_time = sim_activate_time(tt_->units);
        s.rq_flags = rq_->flags;
        s.rq3_flags = rq_->units[3].flags;
        s.rq3_word1 = rq_->units[3].dev_word1;
        s.rq_name = rq_->logical_name ? rq_->logical_name : "";
        return s;
    }

    DEVICE* cpu_ = nullptr;
    DEVICE* rq_ = nullptr;
    DEVICE* tt_ = nullptr;
};

TEST_F(SaveTest, RoundTripGivesBackTheMachine) {
    make_state(3);
    Snapshot before = snapshot();
    EXPECT_EQ(before.tt_time, 104);  // due in 103 instructions
    std::string bytes = save_bytes();

    make_state(8);
    ASSERT_NE(snapshot(), before);
    Result r = restore_bytes(bytes);
    EXPECT_EQ(r.status, SCPE_OK) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SaveTest, IdleUnitStaysIdle) {
    sim_cancel(tt_->units);
    std::string bytes = save_bytes();
    // The unit is made active after the save, so the restore has to cancel it, not just leave an
    // idle unit alone.
    sim_activate(tt_->units, 5);
    EXPECT_EQ(restore_bytes(bytes).status, SCPE_OK);
    EXPECT_EQ(sim_activate_time(tt_->units), 0);
    EXPECT_FALSE(sim_is_active(tt_->units));
}

TEST_F(SaveTest, ZeroMemoryIsStoredCompactly) {
    std::string bytes = save_bytes();
    // 64 KB of zeros: 64 blocks of one count word each, plus the rest.
    EXPECT_LT(bytes.size(), 2048u);
    EXPECT_EQ(bytes.rfind("V4.0\nTESTM\n64b data\n64b addresses\n", 0), 0u);
}

TEST_F(SaveTest, MicrosecondsStillToWaitAreWaitedOnce) {
    sim_activate(tt_->units, 50);
    tt_->units->usecs_remaining = 2000;
    int32_t saved_time = sim_activate_time(tt_->units);
    std::string bytes = save_bytes();
    sim_cancel(tt_->units);
    ASSERT_EQ(restore_bytes(bytes).status, SCPE_OK);
    EXPECT_EQ(sim_activate_time(tt_->units), saved_time);
    // The microseconds are part of the restored instruction count by now; kept here as well, they
    // would be waited a second time.
    EXPECT_EQ(tt_->units->usecs_remaining, 0);
}

// Every prefix of a save file is refused, and the machine stays as it was.
TEST_F(SaveTest, TruncatedFilesAreRefusedAtEveryLength) {
    make_state(5);
    std::string bytes = save_bytes();
    // The live state differs from the saved one, so a restore that changed something before it met
    // the end of the file would show.
    make_state(6);
    Snapshot live = snapshot();
    // The full length is left out, as that file is valid. ASSERT stops at the first bad length,
    // which keeps one fault from being reported thousands of times.
    for (size_t n = 0; n < bytes.size(); ++n) {
        Result r = restore_bytes(bytes.substr(0, n));
        ASSERT_NE(r.status, SCPE_OK) << "length " << n;
        ASSERT_EQ(snapshot(), live) << "length " << n;
    }
}

// A V4.0 header for the test machine.
Layout v40_header(const std::string& version = "V4.0", const std::string& machine = "TESTM",
                  const std::string& data = "64b data", const std::string& addresses = "64b addresses") {
    Layout l;
    // The four lines that identify the file are parameters, so that a case can spoil one and leave
    // the rest right.
    l.line(version).line(machine).line(data).line(addresses);
    l.line("Threaded Ethernet Packet transports:PCAP:NAT:UDP").line("1000").u32(1000);
    l.line("git commit id: " + std::string(sim_revision_id).substr(0, 8));
    return l;
}

// A V4.0 unit record up to its file name.
Layout& v40_unit(Layout& l, int32_t number, int32_t time, uint32_t flags, const std::string& file,
                 uint64_t capacity = 0) {
    // The word after the number and the time is dev_word1, and the flags follow three words later.
    // The function adds to the caller's Layout and returns it, so the memory size and its blocks
    // can follow in the same chain.
    l.i32(number).i32(time).u32(0).u32(0).u32(0).u32(0).u32(flags);
    l.u32(0).u32(0).u32(0).u64(capacity).line("0").u64(0).line(file);
    return l;
}

TEST_F(SaveTest, DamagedAndForeignFilesAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        t_stat status;
        const char* message;
    };
    auto rq_section = [](Layout l) {
        l.line("RQ").line("").u32(0);
        return l;
    };
    std::vector<Case> cases;
    cases.push_back({"version", v40_header("V9.9").bytes(), SCPE_INCOMP, "Invalid file version: V9.9\n"});
    cases.push_back({"machine", v40_header("V4.0", "PDP11").bytes(), SCPE_INCOMP,
                     "Wrong system type: PDP11\n"});
    cases.push_back({"data size", v40_header("V4.0", "TESTM", "32b data").bytes(), SCPE_INCOMP,
                     "Incompatible integer size, save file = 32b data\n"});
    cases.push_back({"address size", v40_header("V4.0", "TESTM", "64b data", "32b addresses").bytes(),
                     SCPE_INCOMP, "Incompatible address size, save file = 32b addresses\n"});
    {
        Layout l = v40_header();
        l.line("NOSUCH");
        cases.push_back({"device", l.bytes(), SCPE_INCOMP, "Invalid device name: NOSUCH\n"});
    }
    {
        Layout l = rq_section(v40_header());
        v40_unit(l, 9, 0, 0, "").u64(0);
        cases.push_back({"unit", l.bytes(), SCPE_INCOMP, "Invalid unit number: RQ9\n"});
    }
    {
        Layout l = rq_section(v40_header());
        // A block count below zero stands for that many zero bytes. The contents would be well
        // formed for a memory, but RQ1 is a disk unit, so the size of 512 is refused.
        v40_unit(l, 1, 0, 0, "").u64(512).i32(-512);
        cases.push_back({"memory of a disk", l.bytes(), SCPE_INCOMP, "Can't restore memory: RQ1\n"});
    }
    {
        Layout l = v40_header();
        l.line("CPU").line("").u32(0);
        // Half of the CPU's 65536 bytes: the CPU cannot be resized, so it refuses a file of
        // another size.
        v40_unit(l, 0, 0, UNIT_FIXED, "", 32768).u64(32768).i32(-1024);
        cases.push_back({"memory size", l.bytes(), SCPE_INCOMP, "Can't change memory size: CPU0\n"});
    }
    {
        Layout l = v40_header();
        l.line("CPU").line("").u32(0);
        // A block of no bytes would leave the same 65536 still to read, so a count of 0 is an
        // error.
        v40_unit(l, 0, 0, UNIT_FIXED, "", 65536).u64(65536).i32(0);
        cases.push_back({"empty block", l.bytes(), SCPE_IOERR, ""});
    }
    {
        Layout l = v40_header();
        l.line("CPU").line("").u32(0);
        // A block covers at most 1024 bytes, so 2048 is refused even though that many bytes are
        // still to come.
        v40_unit(l, 0, 0, UNIT_FIXED, "", 65536).u64(65536).i32(-2048);
        cases.push_back({"oversized block", l.bytes(), SCPE_IOERR,
                         "Invalid memory block in save file: CPU0\n"});
    }
    {
        Layout l = rq_section(v40_header());
        l.i32(-1).line("X").u32(0xFFFFFFFF).u64(1);  // a depth the file cannot hold
        cases.push_back({"register depth", l.bytes(), SCPE_IOERR, ""});
    }
    {
        Layout l = v40_header();
        l.raw("\x01\x02garbage without a line end", 27);
        cases.push_back({"garbage", l.bytes(), SCPE_IOERR, ""});
    }
    cases.push_back({"empty", "", SCPE_IOERR, ""});

    make_state(2);
    std::free(const_cast<char*>(rq_->logical_name));  // messages name the device RQ
    rq_->logical_name = nullptr;
    Snapshot live = snapshot();
    for (const Case& c : cases) {
        Result r = restore_bytes(c.bytes);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.message) << c.what;
        EXPECT_EQ(snapshot(), live) << c.what;
    }
}

// Older versions: the same content in each layout.
std::string old_version_file(const std::string& version) {
    // V3.2 is the case where neither flag is set: like V3.0 it has no size lines, but like V3.5 it
    // holds the time as text.
    bool v30 = version == "V3.0";
    bool v35 = version == "V3.5";
    Layout l;
    l.line(version).line("TESTM");
    if (v35) l.line("64b data").line("64b addresses").line("features");
    if (v30)
        l.f64(777);
    else
        l.line("777");
    l.u32(777);
    l.line("CPU").line("").u32(0);
    l.i32(0).i32(0).u32(0).u32(0).u32(0).u32(0).u32(UNIT_FIXED);
    if (v35) l.u64(65536);
    l.line("").u64(65536);
    uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
    // Four literal bytes and 1020 zeros make the first block of 1024; the 63 blocks of zeros after
    // it bring the total to 64 * 1024 = 65536, the size given above.
    l.i32(4).raw(data, 4).i32(-1020);
    for (int i = 1; i < 64; ++i) l.i32(-1024);
    l.i32(-1);
    l.line("PC").u32(1).u64(0x0102);
    l.line("R0").u32(1).u64(0xCAFE);
    l.line("");
    // RQ: device bit 16 and unit bit 20, in the old layout 4 places lower.
    uint32_t dev_bit = v30 ? (1u << 12) : (1u << 16);
    uint32_t unit_bit = v30 ? (1u << 16) : (1u << 20);
    l.line("RQ").line("OLDNAME").u32(dev_bit);
    l.i32(3).i32(0).u32(9).u32(0).u32(0).u32(0).u32(UNIT_ATTACHABLE | unit_bit);
    if (v35) l.u64(0);
    l.line("").u64(0);
    l.i32(-1).line("");
    l.line("");
    return l.bytes();
}

TEST_F(SaveTest, OlderVersionsAreRead) {
    for (const char* version : {"V3.5", "V3.2", "V3.0"}) {
        make_state(1);
        EXPECT_STREQ(sim_unit_display_name(rq_->units + 3), "DISKA3");  // now cached
        Result r = restore_bytes(old_version_file(version));
        ASSERT_EQ(r.status, SCPE_OK) << version << r.out;
        EXPECT_EQ(r.out, std::string("warning - attempting to restore a saved simulator image in ") +
                             version + " image format.\n"
                             "restore with the -Q switch to suppress warning messages\n");
        t_value v = 0;
        cpu_->examine(&v, 2, cpu_->units, 0);
        EXPECT_EQ(v, 0x33u) << version;
        cpu_->examine(&v, 4095, cpu_->units, 0);
        EXPECT_EQ(v, 0u) << version;  // the pattern of make_state is gone
        EXPECT_EQ(sim_reg_get(find_register(cpu_, "PC"), 0), 0x0102u) << version;
        EXPECT_EQ(sim_reg_get(find_register(cpu_, "R0"), 0), 0xCAFEu) << version;
        EXPECT_EQ(sim_elapsed_time(), 777) << version;
        EXPECT_STREQ(rq_->logical_name, "OLDNAME") << version;
        // DISKA3 was fetched before the restore, so this also needs the stored name to be dropped
        // when the logical name changes.
        EXPECT_STREQ(sim_unit_display_name(rq_->units + 3), "OLDNAME3") << version;
        // Bit 16 for each version: a V3.0 file holds it at bit 12, and the restore moves it up
        // four places.
        EXPECT_EQ(rq_->flags & DEVICE_MACHINE_BITS, 1u << 16) << version;
        EXPECT_EQ(rq_->units[3].flags & UNIT_DEVICE_BITS, 1u << 20) << version;
        EXPECT_EQ(rq_->units[3].dev_word1, 9) << version;
        // -Q keeps it quiet.
        EXPECT_EQ(restore_bytes(old_version_file(version), SWMASK('Q')).out, "") << version;
    }
}

TEST_F(SaveTest, RegisterRecordsThatDoNotFit) {
    Layout l = v40_header();
    l.line("CPU").line("").u32(0).i32(-1);
    l.line("R0").u32(3).u64(0x55).u64(0x66).u64(0x77);  // deeper than the register
    l.line("XX").u32(2).u64(1).u64(2);                  // unknown register
    l.line("PC").u32(1).u64(0x10000);                   // too wide for 16 bits
    l.line("R1").u32(1).u64(0x99);                      // read after all of the above
    l.line("").line("");
    sim_reg_put(find_register(cpu_, "PC"), 0, 0x42);
    Result r = restore_bytes(l.bytes());
    EXPECT_EQ(r.status, SCPE_OK);
    EXPECT_EQ(r.out,
              "Register depth mismatch: CPU R0, file = 3, sim = 1\n"
              "Invalid register name: CPU XX\n"
              "Invalid register value: CPU PC\n");
    // The first of the three values goes into R0; the other two still have to be read past, or the
    // records after them would be misread.
    EXPECT_EQ(sim_reg_get(find_register(cpu_, "R0"), 0), 0x55u);
    // 0x10000 needs 17 bits, so the value is not stored and the PC keeps the 0x42 set before the
    // restore.
    EXPECT_EQ(sim_reg_get(find_register(cpu_, "PC"), 0), 0x42u);
    EXPECT_EQ(sim_reg_get(find_register(cpu_, "R1"), 0), 0x99u);
}

TEST_F(SaveTest, SaveToAFullDiskIsAnError) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    sim_switch_word = 0;
    // Writes to /dev/full fail for lack of space, but with a buffered stream that may show only at
    // the flush, so SAVE has to notice a failure there too.
    EXPECT_EQ(status_code(save_state_cmd(0, "/dev/full")), SCPE_IOERR);
}

TEST_F(SaveTest, CommandStatuses) {
    struct Case {
        t_stat (*cmd)(int32_t, const char*);
        const char* text;
        t_stat status;
    } cases[] = {
        {save_state_cmd, "", SCPE_2FARG},
        {save_state_cmd, "-!", SCPE_INVSW},
        {save_state_cmd, "/nonexistent-dir/x.sav", SCPE_OPENERR},
        {restore_state_cmd, "", SCPE_2FARG},
        {restore_state_cmd, "/nonexistent-dir/x.sav", SCPE_OPENERR},
    };
    for (const Case& c : cases) {
        sim_switch_word = 0;
        EXPECT_EQ(status_code(c.cmd(0, c.text)), c.status) << c.text;
    }
    std::string path = temp_path("cmd.sav");
    make_state(4);
    Snapshot before = snapshot();
    sim_switch_word = 0;
    EXPECT_EQ(status_code(save_state_cmd(0, (path + "  ").c_str())), SCPE_OK);
    make_state(9);
    sim_switch_word = 0;
    EXPECT_EQ(status_code(restore_state_cmd(0, path.c_str())), SCPE_OK);
    EXPECT_EQ(snapshot(), before);
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Attachments

class SaveAttachTest : public SaveTest {
protected:
    // The base SetUp comes first, as it finds rq_. In TearDown the base also runs first, so the
    // disk file is detached before it is removed.
    void SetUp() override {
        SaveTest::SetUp();
        disk_ = temp_path("disk.img");
        write_file(disk_, std::string(512, 'd'));
        sim_switch_word = 0;
        ASSERT_EQ(sim_attach_unit(rq_, rq_->units + 1, disk_.c_str()), SCPE_OK);
        rq_->units[1].pos = 77;
    }
    void TearDown() override {
        SaveTest::TearDown();
        std::remove(disk_.c_str());
    }
    std::string disk_;
};

TEST_F(SaveAttachTest, AttachmentsComeBack) {
    std::string bytes = save_bytes();
    // Detached before the restore, so the attachment must come from the save file: the disk is
    // attached again and its position put back to 77.
    sim_detach_file(rq_->units + 1);
    Result r = restore_bytes(bytes);
    EXPECT_EQ(r.status, SCPE_OK) << r.out;
    EXPECT_TRUE(rq_->units[1].flags & UNIT_ATTACHED);
    EXPECT_EQ(rq_->units[1].file_name, disk_);
    EXPECT_EQ(rq_->units[1].pos, 77u);
}

TEST_F(SaveAttachTest, NewerAttachFileIsRefusedUnlessForced) {
    std::string bytes = save_bytes();
    FILE* f = tmpfile();  // the save file is new: its time is now
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // The check compares file times, so the save file has to be written out before the disk file
    // gets a time 60 seconds later.
    std::fflush(f);
    struct timeval later[2];
    gettimeofday(&later[0], nullptr);
    later[0].tv_sec += 60;
    later[1] = later[0];
    ASSERT_EQ(utimes(disk_.c_str(), later), 0);
    sim_activate(tt_->units, 9);
    Snapshot live = snapshot();

    std::rewind(f);
    sim_switch_word = 0;
    testing::internal::CaptureStdout();
    t_stat r = status_code(sim_restore_state(f));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, SCPE_INCOMP);
    // The save file and the disk file get their times from separate clock readings, so 59 to 61
    // seconds are accepted for the 60 set above.
    EXPECT_TRUE(std::regex_match(out, std::regex("Error Attaching RQ to " + disk_ +
                                                 " - the restore state is (59|60|61) seconds older "
                                                 "than the attach file\n"
                                                 "restore with the -F switch to override this "
                                                 "sanity check\n")))
        << out;
    EXPECT_EQ(snapshot(), live);
    // The snapshot does not cover attachments, so the flag is checked by itself.
    EXPECT_TRUE(rq_->units[1].flags & UNIT_ATTACHED);

    std::rewind(f);
    sim_switch_word = SWMASK('F');
    EXPECT_EQ(status_code(sim_restore_state(f)), SCPE_OK);
    EXPECT_EQ(rq_->units[1].file_name, disk_);
    std::fclose(f);
}

TEST_F(SaveAttachTest, KeepAttachmentsWithD) {
    std::string bytes = save_bytes();
    std::string other = temp_path("other.img");
    write_file(other, "x");
    sim_detach_file(rq_->units + 1);
    sim_switch_word = 0;
    ASSERT_EQ(sim_attach_unit(rq_, rq_->units + 2, other.c_str()), SCPE_OK);
    // With -D the live attachments count and those in the file do not: RQ2 stays attached, and
    // RQ1, recorded as attached, is not attached again. Each gets a warning.
    Result r = restore_bytes(bytes, SWMASK('D'));
    EXPECT_EQ(r.status, SCPE_OK);
    EXPECT_EQ(r.out, "warning - leaving RQ2 attached to '" + other + "'\n" +
                         "warning - RQ1 was attached to '" + disk_ + "', now unattached\n" +
                         "restore with the -Q switch to suppress warning messages\n");
    EXPECT_TRUE(rq_->units[2].flags & UNIT_ATTACHED);
    EXPECT_FALSE(rq_->units[1].flags & UNIT_ATTACHED);
    std::remove(other.c_str());
}

// A buffered unit's data reaches its file at SAVE; when the file cannot be
// opened again the unit ends up detached, never attached without a stream.
TEST_F(SaveTest, BufferedUnitsAreWrittenBack) {
    for (bool remove_file : {false, true}) {
        std::string path = temp_path("buffered.img");
        write_file(path, std::string(8, '\0'));
        UNIT* u = rq_->units + 4;
        u->file = std::fopen(path.c_str(), "rb+");
        u->file_name = path;
        // The buffer is set up by hand with contents that differ from the zeros in the file, so
        // ABCDEFGH in the file can only have come from the write-back.
        u->file_buffer = std::calloc(8, 1);
        std::memcpy(u->file_buffer, "ABCDEFGH", 8);
        u->high_water = 8;
        u->flags |= UNIT_ATTACHED | UNIT_BUFFERED | UNIT_ALLOC_BUFFER;
        // Removing an open file takes away its name only: the old stream goes on working, but
        // opening the path again finds nothing.
        if (remove_file) std::remove(path.c_str());
        t_stat status = SCPE_OK;
        testing::internal::CaptureStdout();
        std::string bytes = save_bytes(&status);
        std::string out = testing::internal::GetCapturedStdout();
        if (!remove_file) {
            EXPECT_EQ(status, SCPE_OK) << out;
            EXPECT_EQ(read_file(path), "ABCDEFGH");
            EXPECT_TRUE(u->flags & UNIT_ATTACHED);
            ASSERT_NE(u->file, nullptr);
            EXPECT_EQ(std::fseek(u->file, 0, SEEK_END), 0);
            EXPECT_NE(bytes.find(path + "\n"), std::string::npos);
            sim_detach_file(u);
        } else {
            EXPECT_EQ(status, SCPE_IOERR);
            EXPECT_NE(out.find("RQ4: can't reopen " + path), std::string::npos) << out;
            EXPECT_FALSE(u->flags & (UNIT_ATTACHED | UNIT_BUFFERED));
            EXPECT_TRUE(u->file_name.empty());
            EXPECT_EQ(bytes.find(path), std::string::npos);  // saved as not attached
        }
        u->flags &= ~UNIT_ALLOC_BUFFER;
        std::remove(path.c_str());
    }
}

// The write-back at SAVE covers every element that holds data, also on a
// device whose address step is larger than one.
TEST_F(SaveTest, BufferedWriteBackCoversEveryElement) {
    DEVICE* rqb = find_machine_device("RQB");
    ASSERT_NE(rqb, nullptr);
    ASSERT_EQ(rqb->addr_incr, 2u);
    std::string path = temp_path("words.img");
    write_file(path, "");
    UNIT* u = rqb->units;
    sim_switch_word = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(sim_attach_unit(rqb, u, path.c_str()), SCPE_OK);
    EXPECT_EQ(examine_deposit_cmd(EX_DEPOSIT, "RQB 6 1234"), SCPE_OK);
    // Address 6 with a step of 2 is element 3, so elements 0 to 3 count as holding data. At two
    // bytes each, the write-back has to cover 8 bytes.
    EXPECT_EQ(u->high_water, 4u);
    t_stat status = SCPE_OK;
    save_bytes(&status);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, SCPE_OK) << out;
    // The length 8 is given because the text begins with NUL bytes, which would otherwise end it.
    // 0x1234 is stored low byte first.
    EXPECT_EQ(read_file(path), std::string("\0\0\0\0\0\0\x34\x12", 8));
    sim_switch_word = 0;
    testing::internal::CaptureStdout();
    sim_detach_file(u);
    testing::internal::GetCapturedStdout();
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// A memory whose size RESTORE may change: sizes of whole 4 KB pages only.

uint8_t mem_data[65536];
// The capacity is the size in force and bounds mem_ex and mem_dep; mem_data has room for 65536
// bytes, the largest size mem_size accepts.
UNIT mem_unit = UDATA(nullptr, UNIT_FIXED, 16384);

t_stat mem_ex(t_value* v, t_addr a, UNIT*, uint32_t) {
    if (a >= mem_unit.capacity) return SCPE_NXM;
    *v = mem_data[a];
    return SCPE_OK;
}
t_stat mem_dep(t_value v, t_addr a, UNIT*, uint32_t) {
    if (a >= mem_unit.capacity) return SCPE_NXM;
    mem_data[a] = static_cast<uint8_t>(v);
    return SCPE_OK;
}
// Like a processor's memory, it asks before it drops data.
t_stat mem_size(UNIT* u, int32_t value, const char*, void*) {
    // 8192 is two pages of 4096 and passes; 5000 is not a multiple and is refused with the
    // capacity unchanged.
    if (value <= 0 || value > 65536 || value % 4096) return SCPE_ARG;
    const uint64_t size = static_cast<uint64_t>(value);
    // Looks from the new size up to the old one, so growing skips the loop. The first byte that is
    // not zero brings a single question. A no returns SCPE_OK with the old capacity, so a caller
    // has to look at the capacity and not only at the status.
    for (uint64_t a = size; a < u->capacity; ++a) {
        if (mem_data[a] == 0) continue;
        if (!sim_ask_yes_no("Really truncate memory [N]?")) return SCPE_OK;
        break;
    }
    u->capacity = size;
    return SCPE_OK;
}

// A ring of four entries with its position register after it, as devices
// keep their history queues.
uint32_t mem_ring[4];
int32_t mem_ring_pos;
// RING is circular around mem_ring_pos and stands before RINGP, so a restore in this order reads
// the ring while the position still has its old value.
REGISTER mem_regs[] = {
    REGISTER{"RING", mem_ring, 16, 32, 0, 4, "ring", nullptr, &mem_ring_pos, 0, REG_CIRCULAR},
    DRDATA("RINGP", &mem_ring_pos, 2, "ring position"),
    REG_END,
};

DEVICE mem_dev = {
    .name = "MEM", .units = &mem_unit, .registers = mem_regs, .modifiers = nullptr,
    .unit_count = 1, .addr_radix = 16, .addr_width = 16, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = mem_ex, .deposit = mem_dep,
    .reset = nullptr, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_MEM_RESIZABLE, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = mem_size, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

// A save file of MEM alone: its memory size, the unit record's capacity
// (the memory size unless given), and the first byte of the contents.
std::string mem_file(uint64_t size, uint8_t first, uint64_t capacity = 0) {
    Layout l = v40_header();
    l.line("MEM").line("").u32(DEVICE_MEM_RESIZABLE);
    v40_unit(l, 0, 0, UNIT_FIXED, "", capacity ? capacity : size).u64(size);
    // One literal byte leaves size - 1 bytes, written as zero runs of at most 1024. For 8192 that
    // is 8191 = 7 * 1024 + 1023, eight runs.
    l.i32(1).raw(&first, 1);
    uint64_t left = size - 1;
    for (uint32_t n; left; left -= n) {
        n = static_cast<uint32_t>(left < 1024 ? left : 1024);
        l.i32(-static_cast<int32_t>(n));
    }
    l.i32(-1).line("").line("");
    return l.bytes();
}

TEST_F(SaveTest, MemorySizeChangesOnlyToASizeTheDeviceAccepts) {
    sim_add_internal_dev(&mem_dev);
    mem_unit.capacity = 16384;
    mem_data[0] = 0x11;
    Result r = restore_bytes(mem_file(8192, 0x77));
    EXPECT_EQ(r.status, SCPE_OK) << r.out;
    EXPECT_EQ(r.out, "Memory size changed: MEM0 = 8192B\n");
    EXPECT_EQ(mem_unit.capacity, 8192u);
    EXPECT_EQ(mem_data[0], 0x77);

    make_state(3);
    Snapshot live = snapshot();
    r = restore_bytes(mem_file(5000, 0x55));
    EXPECT_EQ(r.status, SCPE_INCOMP);
    EXPECT_EQ(r.out, "Can't change memory size: MEM0\n");
    EXPECT_EQ(mem_unit.capacity, 8192u);
    // The snapshot does not include MEM, so its size and contents are checked separately: a
    // refused file must leave both as the first restore set them.
    EXPECT_EQ(mem_data[0], 0x77);
    EXPECT_EQ(snapshot(), live);
}

TEST_F(SaveTest, ShrinkingMemoryDoesNotAsk) {
    // The saved contents replace the whole memory: the data beyond the
    // saved size goes without a question, even with nobody to answer it.
    sim_add_internal_dev(&mem_dev);
    mem_unit.capacity = 16384;
    // A byte that is not zero between 8192 and 16384 is what makes mem_size ask about the
    // truncation.
    mem_data[12000] = 0x42;
    const int saved_stdin = dup(STDIN_FILENO);
    const int empty = open("/dev/null", O_RDONLY);
    ASSERT_GE(empty, 0);
    // With /dev/null as standard input, a question would meet the end of input instead of waiting
    // for an answer. The real descriptor is put back before the checks on the result, so their
    // outcome cannot leave later tests without it.
    dup2(empty, STDIN_FILENO);
    Result r = restore_bytes(mem_file(8192, 0x66));
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    close(empty);
    EXPECT_EQ(r.status, SCPE_OK) << r.out;
    EXPECT_EQ(r.out, "Memory size changed: MEM0 = 8192B\n");
    EXPECT_EQ(mem_unit.capacity, 8192u);
    EXPECT_EQ(mem_data[0], 0x66);
    // mem_data outlives the test, and TearDown does not clear it.
    mem_data[12000] = 0;
}

TEST_F(SaveTest, MemoryUnitCapacityFollowsItsMemory) {
    // A unit record whose capacity disagrees with the memory that follows
    // it: the capacity is the memory's size, set by the device's routine,
    // never taken from the record.
    sim_add_internal_dev(&mem_dev);
    const struct {
        const char* what;
        uint64_t memory, capacity, expected;
    } cases[] = {
        {"same size, record claims more", 16384, 65536, 16384},
        {"same size, record claims less", 16384, 4096, 16384},
        {"new size, record claims more", 8192, 65536, 8192},
        {"new size, record claims a size the device refuses", 8192, 5000, 8192},
    };
    for (const auto& c : cases) {
        // Back to 16384 for each row, as the third row leaves 8192 and the fourth is meant to
        // change the size too.
        mem_unit.capacity = 16384;
        Result r = restore_bytes(mem_file(c.memory, 0x33, c.capacity));
        EXPECT_EQ(r.status, SCPE_OK) << c.what << ": " << r.out;
        EXPECT_EQ(mem_unit.capacity, c.expected) << c.what;
        EXPECT_EQ(mem_data[0], 0x33) << c.what;
    }
}

TEST_F(SaveTest, CircularRegistersComeBackUnrotated) {
    sim_add_internal_dev(&mem_dev);
    mem_unit.capacity = 16384;
    const uint32_t ring[4] = {10, 11, 12, 13};
    std::memcpy(mem_ring, ring, sizeof(ring));
    mem_ring_pos = 3;
    std::string bytes = save_bytes();
    std::memset(mem_ring, 0, sizeof(mem_ring));
    // 0 instead of the saved 3, so that a restore which placed the entries by the live position
    // would give a shifted ring.
    mem_ring_pos = 0;
    Result r = restore_bytes(bytes);
    ASSERT_EQ(r.status, SCPE_OK) << r.out;
    EXPECT_EQ(mem_ring_pos, 3);
    EXPECT_EQ(std::memcmp(mem_ring, ring, sizeof(ring)), 0)
        << mem_ring[0] << " " << mem_ring[1] << " " << mem_ring[2] << " " << mem_ring[3];
}

}  // namespace
