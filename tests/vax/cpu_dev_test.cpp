// The CPU device: memory size, reset, examine and deposit, history, model.
#include <cstdio>

#include "cpu_fixture.h"
#include "vax_sys.h"

using namespace vaxtest;

namespace {

// Walks the live modifier table and returns the first entry whose set or show name matches
// exactly, so callers work on the device's own entry, not a copy. An entry with mask 0 ends the
// table. Either name may be null and is tested before strcmp. An unknown name gives nullptr.
MODIFIER* modifier(const char* name) {
    for (MODIFIER* m = cpu_dev.modifiers; m->mask != 0; m++)
        if ((m->set_name && std::strcmp(m->set_name, name) == 0) ||
            (m->show_name && std::strcmp(m->show_name, name) == 0))
            return m;
    return nullptr;
}

// The name must be one the table holds, because the entry found is used at once.
std::string show(const char* name, const char* arg) {
    MODIFIER* m = modifier(name);
    // The show routine writes to a FILE, so a temporary file collects its text; the rewind is
    // needed before reading it back.
    FILE* f = std::tmpfile();
    m->show_action(f, &cpu_unit, m->value, arg);
    std::rewind(f);
    std::string out;
    // c is an int so that EOF stays distinct from a 0xFF byte.
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
    return out;
}

// Only whole megabytes from 1 MB to 512 MB: memory is allocated in bytes of
// the capacity, so no address checked against it can pass the array.
TEST(CpuMemory, SizeValidation) {
    // The cases sit around the limits: 0xFFFFF is one byte short of 1 MB, 0x180000 is 1.5 MB, and
    // 0x20100000 is 1 MB over the top. 0x3000000 is 48 MB, which shows that a size need not be a
    // power of two.
    struct { t_addr size; bool ok; } cases[] = {
        {0, false}, {1, false}, {0xFFFFF, false}, {0x100000, true}, {0x180000, false},
        {0x400000, true}, {0x3000000, true}, {0x20000000, true}, {0x20100000, false},
        {0x40000000, false},
    };
    for (auto& c : cases) EXPECT_EQ(cpu_memory_size_valid(c.size), c.ok) << std::hex << c.size;
}

TEST_F(CpuTest, SetMemorySize) {
    ASSERT_EQ(cpu_set_memory_size(&cpu_unit, 0x400000, nullptr, nullptr), SCPE_OK);
    // Markers in the last byte of the 4 MB and in a low byte show whether a later resize keeps the
    // contents.
    vax_cpu.mem[0x3FFFFF] = 0x77;
    vax_cpu.mem[0x100] = 0x55;
    // 0x123456 is above 1 MB but not a whole number of megabytes. A refused size must leave the
    // current one in force.
    EXPECT_EQ(cpu_set_memory_size(&cpu_unit, 0x123456, nullptr, nullptr), SCPE_ARG);
    EXPECT_EQ(cpu_set_memory_size(&cpu_unit, 0, nullptr, nullptr), SCPE_ARG);
    EXPECT_EQ(vax_cpu.mem_size, 0x400000u);
    // growing keeps the contents
    ASSERT_EQ(cpu_set_memory_size(&cpu_unit, 0x800000, nullptr, nullptr), SCPE_OK);
    EXPECT_EQ(cpu_unit.capacity, 0x800000u);
    EXPECT_EQ(vax_cpu.mem[0x3FFFFF], 0x77);
    t_value v;
    // 0x7FFFFF is the last byte of the 8 MB and 0x800000 the first address beyond it.
    EXPECT_EQ(cpu_dev.examine(&v, 0x7FFFFF, &cpu_unit, 0), SCPE_OK);
    EXPECT_EQ(cpu_dev.examine(&v, 0x800000, &cpu_unit, 0), SCPE_NXM);
    // shrinking over zeros asks nothing
    ASSERT_EQ(cpu_set_memory_size(&cpu_unit, 0x400000, nullptr, nullptr), SCPE_OK);
    EXPECT_EQ(vax_cpu.mem_size, 0x400000u);
    EXPECT_EQ(vax_cpu.mem[0x100], 0x55);
}

// RESTORE sets the memory's size only through the size routine: a save file
// whose CPU unit record claims another capacity than the memory it holds
// leaves the capacity at the memory actually there.
TEST_F(CpuTest, RestoreTakesTheCapacityFromTheMemory) {
    ASSERT_EQ(cpu_set_memory_size(&cpu_unit, 0x400000, nullptr, nullptr), SCPE_OK);
    FILE* f = std::tmpfile();
    sim_switch_word = 0;
    ASSERT_EQ(sim_save_state(f), SCPE_OK);
    std::rewind(f);
    std::string bytes;
    for (int c; (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
    // Device name, empty logical name, flags, then unit 0: number, time,
    // four words, flags, dynamic flags, delay, data word, capacity.
    const size_t record = bytes.find("\nCPU\n\n");
    ASSERT_NE(record, std::string::npos);
    // Skips the 6 characters matched, 4 bytes of device flags and 40 bytes of unit fields to reach
    // the capacity.
    const size_t at = record + 6 + 4 + 40;
    uint64_t capacity = 0;
    std::memcpy(&capacity, bytes.data() + at, 8);
    // Proves the offset before anything is patched: if the record layout changes, the test stops
    // here instead of overwriting another field.
    ASSERT_EQ(capacity, 0x400000u);
    // One claim is larger than the real 4 MB, one smaller and one zero. They are 64-bit because
    // the field takes 8 bytes.
    for (uint64_t claimed : {uint64_t{0x20000000}, uint64_t{0x1000}, uint64_t{0}}) {
        std::memcpy(bytes.data() + at, &claimed, 8);
        std::rewind(f);
        // The patched image has the same length as the saved one, so it overwrites the file
        // completely. The rewind after it is also what permits reading after writing on the same
        // stream.
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::rewind(f);
        testing::internal::CaptureStdout();
        t_stat r = sim_restore_state(f);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, SCPE_OK) << std::hex << claimed << ": " << out;
        EXPECT_EQ(cpu_unit.capacity, 0x400000u) << std::hex << claimed;
        EXPECT_EQ(vax_cpu.mem_size, 0x400000u) << std::hex << claimed;
    }
    std::fclose(f);
    sim_switch_word = 0;
}

TEST_F(CpuTest, ResetState) {
    // Every register is first given a value that differs from its reset value, so the checks below
    // can't pass by accident.
    PSL = 0;
    ASTLVL = 0;
    SISR = 6;
    HLTPIN = 1;
    mapen = 1;
    ASSERT_EQ(cpu_reset(&cpu_dev), SCPE_OK);
    // IPL 31 (0x001F0000) plus the interrupt stack bit (0x04000000).
    EXPECT_EQ(PSL, 0x041F0000);
    EXPECT_EQ(ASTLVL, 4);
    EXPECT_EQ(SISR, 0);
    EXPECT_EQ(HLTPIN, 0);
    EXPECT_EQ(mapen, 0);
    EXPECT_EQ(sim_brk_allowed_types, SWMASK('E'));
    EXPECT_NE(sim_next_call_hook, nullptr);
}

TEST_F(CpuTest, ExamineDeposit) {
    t_value v = 0;
    EXPECT_EQ(cpu_dev.deposit(0xAB, 0x1234, &cpu_unit, 0), SCPE_OK);
    EXPECT_EQ(cpu_dev.examine(&v, 0x1234, &cpu_unit, 0), SCPE_OK);
    EXPECT_EQ(v, 0xABu);
    // Only the low 30 bits count: 0xC0001234 & 0x3FFFFFFF is 0x1234, the byte deposited above.
    EXPECT_EQ(cpu_dev.examine(&v, 0xC0001234, &cpu_unit, 0), SCPE_OK) << "physical addresses are 30 bits";
    EXPECT_EQ(v, 0xABu);
    EXPECT_EQ(cpu_dev.examine(&v, 0x1234, &cpu_unit, SWMASK('V')), SCPE_OK) << "mapping off";
    EXPECT_EQ(v, 0xABu);
    EXPECT_EQ(cpu_dev.examine(nullptr, 0x1234, &cpu_unit, 0), SCPE_ARG);
    // The size itself is the first address past the end of memory.
    EXPECT_EQ(cpu_dev.examine(&v, vax_cpu.mem_size, &cpu_unit, 0), SCPE_NXM);
    EXPECT_EQ(cpu_dev.deposit(1, vax_cpu.mem_size, &cpu_unit, 0), SCPE_NXM);
    EXPECT_EQ(cpu_dev.examine(&v, 0x20000000, &cpu_unit, 0), SCPE_NXM) << "I/O space is not reachable";
}

TEST_F(CpuTest, HistoryRecordsInstructions) {
    MODIFIER* h = modifier("HISTORY");
    ASSERT_NE(h, nullptr);
    // 63 and 250001 are refused while 64 is accepted.
    EXPECT_EQ(h->set_action(&cpu_unit, 0, "63", nullptr), SCPE_ARG);
    EXPECT_EQ(h->set_action(&cpu_unit, 0, "250001", nullptr), SCPE_ARG);
    ASSERT_EQ(h->set_action(&cpu_unit, 0, "64", nullptr), SCPE_OK);
    R[1] = 5;
    t_stat r = run({0xC1, 0x51, 0x02, 0x50, 0xDD, 0x50, 0x00});  // ADDL3 R1, #2, R0 ; PUSHL R0 ; HALT
    EXPECT_EQ(r, STOP_HALT);
    std::string out = show("HISTORY", "5");
    // header, then the three records: ADDL3 with its operands and result
    EXPECT_EQ(out.rfind("PC       PSL       IR\n\n", 0), 0u) << out;
    EXPECT_NE(out.find("00001000 001F0000| "), std::string::npos) << out;
    // The operands 5 and 2, then R0 as it was before the instruction; the sum 7 is looked for
    // separately.
    EXPECT_NE(out.find(" 00000005 00000002 00000000 ->"), std::string::npos) << out;
    EXPECT_NE(out.find(" 00000007"), std::string::npos) << out;
    EXPECT_NE(out.find("00001004 001F0000| "), std::string::npos) << out;
    EXPECT_NE(out.find(" SP: 00000007"), std::string::npos) << out;
    EXPECT_NE(out.find("00001006 001F0000| "), std::string::npos) << out;
    int records = 0;
    // "| " follows the PSL once in each record and isn't in the header, so counting it counts
    // records: 5 were asked for, 3 instructions ran.
    for (size_t p = 0; (p = out.find("| ", p)) != std::string::npos; p++) records++;
    EXPECT_EQ(records, 3) << "empty records are skipped";
    EXPECT_EQ(show("HISTORY", "0"), "");
    // Length 0 turns the history off, after which showing it is refused; no output file is passed
    // for that reason.
    ASSERT_EQ(h->set_action(&cpu_unit, 0, "0", nullptr), SCPE_OK);
    EXPECT_EQ(h->show_action(nullptr, &cpu_unit, 0, nullptr), SCPE_NOFNC);
}

TEST_F(CpuTest, ModelAndDescription) {
    MODIFIER* m = modifier("MODEL");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(show("MODEL", nullptr), "model=8200");
    EXPECT_EQ(m->set_action(&cpu_unit, 0, "8250", nullptr), SCPE_OK);
    EXPECT_EQ(show("MODEL", nullptr), "model=8250");
    EXPECT_EQ(m->set_action(&cpu_unit, 0, "8300", nullptr), SCPE_ARG);
    // The model outlives this test, so the 8200 expected at the start is put back.
    EXPECT_EQ(m->set_action(&cpu_unit, 0, "8200", nullptr), SCPE_OK);
    EXPECT_STREQ(cpu_dev.description(&cpu_dev), "VAX CPU with 4MB-512MB of memory");
}

TEST_F(CpuTest, BootWithoutImageSaysSo) {
    size_t built_in = cpu_boot_image_size;
    cpu_boot_image_size = 0;  // a build without a boot program
    testing::internal::CaptureStdout();
    t_stat r = cpu_boot(0, &cpu_dev);
    std::string out = testing::internal::GetCapturedStdout();
    // The size is a global, restored before the checks so that later tests see the real image.
    cpu_boot_image_size = built_in;
    EXPECT_EQ(status_code(r), SCPE_NOFNC);
    EXPECT_NE(out.find("No boot program image"), std::string::npos);
}

}  // namespace
