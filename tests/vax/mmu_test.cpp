// Memory management: translation through the page tables of the three
// spaces, the faults and their parameters, the probe statuses, the modify
// bit, unaligned accesses across pages, the invalidations and the TLB device.
#include <fstream>
#include <iterator>

#include "mm_fixture.h"
#include "vax_sys.h"

using namespace vaxtest;

namespace {

// The fill, faulting and in status mode, against each check in its order:
// length, the process PTE's own page, protection, then validity.
struct FillCase {
    const char* name;
    uint32_t va;
    int32_t acc;
    std::function<void()> arrange;  // changes to the fixture's tables
    int32_t abort;                  // 0: translates to pa
    int32_t p1;
    int32_t status;
    uint32_t pa;
};

const FillCase fill_cases[] = {
    {"system page", 0x80000C10, RD_K, [] {}, 0, 0, 7, 0xC10},
    {"P0 page", 0x1234, WR_U, [] {}, 0, 0, 7, 0x1234},
    {"P1 page", 0x7FFFFE08, RD_U, [] {}, 0, 0, 7, 0x3FE08},
    {"system length read", 0x80000000 + 0x110 * 512, RD_K, [] {}, ABORT_ACV, 1, 1, 0},
    {"system length write", 0x80000000 + 0x110 * 512, WR_K, [] {}, ABORT_ACV, 5, 1, 0},
    {"P0 length", 0x80 * 512, RD_U, [] {}, ABORT_ACV, 1, 1, 0},
    {"P1 below its length read", 0x7FFFFE00 - 0x100 * 512, RD_U, [] {}, ABORT_ACV, 1, 1, 0},
    {"P1 below its length write", 0x7FFFFE00 - 0x100 * 512, WR_U, [] {}, ABORT_ACV, 5, 1, 0},
    {"reserved region", 0xC0000000, RD_K, [] {}, ABORT_ACV, 1, 1, 0},
    {"user read of kernel page", 0x80000400, RD_U, [] {}, ABORT_ACV, 0, 0, 0},
    {"user write of read-only page", 0x600, WR_U, [] { poke_l(P0T + 12, pte(UR, 3)); }, ABORT_ACV, 4, 0, 0},
    {"kernel write of ERKW page", 0x600, WR_K, [] { poke_l(P0T + 12, pte(ERKW, 3)); }, 0, 0, 7, 0x600},
    {"no access, invalid too", 0x600, RD_K, [] { poke_l(P0T + 12, pte(NA, 3, false)); }, ABORT_ACV, 0, 0, 0},
    {"invalid page read", 0x600, RD_U, [] { poke_l(P0T + 12, pte(UW, 3, false)); }, ABORT_TNV, 0, 4, 0},
    {"invalid page write", 0x600, WR_U, [] { poke_l(P0T + 12, pte(UW, 3, false)); }, ABORT_TNV, 4, 4, 0},
    {"P0 table page invalid", 0x600, RD_U, [] { poke_l(SPT + 4 * 0x108, pte(KW, 0x108, false)); },
     ABORT_TNV, 2, 6, 0},
    {"P0 table page invalid, write", 0x600, WR_U,
     [] { poke_l(SPT + 4 * 0x108, pte(KW, 0x108, false)); }, ABORT_TNV, 6, 6, 0},
    {"P0 table beyond the system length", 0x600, RD_U, [] { SLR = 0x100; mm_set_derived(); },
     ABORT_ACV, 3, 3, 0},
    {"P0 table beyond the system length, write", 0x600, WR_U, [] { SLR = 0x100; mm_set_derived(); },
     ABORT_ACV, 7, 3, 0},
    {"table page protection is not checked", 0x600, RD_U,
     [] { poke_l(SPT + 4 * 0x108, pte(NA, 0x108)); }, 0, 0, 7, 0x600},
    {"P0 table in P0 space", 0x600, RD_U, [] { P0BR = 0x1000; mm_set_derived(); }, STOP_PPTE, 0, -1, 0},
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class FillCases : public MmuTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillCases, Faulting) {
    const FillCase& c = GetParam();
    c.arrange();
    cpu_fault_p1 = cpu_fault_p2 = -1;
    uint32_t pa = 0;
    int32_t code = guarded([&] { pa = cpu_translate(c.va, c.acc); });
    EXPECT_EQ(code, c.abort);
    if (c.abort == 0) {
        EXPECT_EQ(pa, c.pa);
    } else if (c.abort < 0) {
        EXPECT_EQ(cpu_fault_p1, c.p1);
        EXPECT_EQ(static_cast<uint32_t>(cpu_fault_p2), c.va);
    }
}

TEST_P(FillCases, ProbeStatus) {
    const FillCase& c = GetParam();
    if (c.status < 0) GTEST_SKIP() << "stops the run";
    c.arrange();
    int32_t st = -1;
    int32_t pa = probe_virtual(c.va, c.acc, &st);
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(pa, c.status == 7 ? static_cast<int32_t>(c.pa) : -1);
}

INSTANTIATE_TEST_SUITE_P(Table, FillCases, ::testing::ValuesIn(fill_cases), case_name);

// The entries the fill installs: frame, access bits and the write mark; the
// process PTE's own page goes into the system half.
TEST_F(MmuTest, EntriesInstalled) {
    ASSERT_EQ(guarded([] { cpu_translate(0x7FFFFE08, RD_U); }), 0);
    const TLBENT& e = tlb_proc[(0x7FFFFE08u >> 9) & 0xFFF];
    EXPECT_EQ(e.tag, (0x7FFFFE08u >> 9) & 0x3FFFFF);
    EXPECT_EQ(e.pte, (0x1FFu << 9) | 0xFFu);
    uint32_t pte_va = 0x80000000u + P1T + 4 * 0xFF;
    const TLBENT& s = tlb_sys[(pte_va >> 9) & 0xFFF];
    EXPECT_EQ(s.tag, (pte_va >> 9) & 0x3FFFFF);
    EXPECT_EQ(s.pte, (((pte_va - 0x80000000u) >> 9) << 9) | 0x11u);
    ASSERT_EQ(guarded([] { cpu_translate(0x80000400, WR_K); }), 0);
    EXPECT_EQ(tlb_sys[2].pte, (2u << 9) | 0x11u | 0x100u);
}

// A write through an entry filled for a read refills it and sets PTE<M> in
// memory once; later writes hit.
TEST_F(MmuTest, ModifyBitSetOnce) {
    uint32_t va = 5 * 512 + 8;
    EXPECT_EQ(guarded([&] { read_virtual(va, 4, RD_K); }), 0);
    EXPECT_EQ(peek_l(p0_pte(5)) & PTE_M, 0u) << "a read leaves M alone";
    EXPECT_EQ(tlb_proc[5].pte & 0x100, 0u);
    EXPECT_EQ(guarded([&] { write_virtual(va, 0x1234, 4, WR_K); }), 0);
    EXPECT_EQ(peek_l(p0_pte(5)), pte(UW, 5) | PTE_M);
    EXPECT_EQ(tlb_proc[5].pte & 0x100, 0x100u);
    poke_l(p0_pte(5), pte(UW, 5));  // software clears M without invalidating
    EXPECT_EQ(guarded([&] { write_virtual(va + 4, 0x5678, 4, WR_K); }), 0);
    EXPECT_EQ(peek_l(p0_pte(5)) & PTE_M, 0u) << "the write hit the marked entry";
    EXPECT_EQ(peek_l(5 * 512 + 8), 0x1234u);
    EXPECT_EQ(peek_l(5 * 512 + 12), 0x5678u);
}

// Unaligned accesses that cross into a page that faults: the second page's
// fill uses va + length, and nothing is written to the first page.
TEST_F(MmuTest, CrossPageFaults) {
    poke_l(p0_pte(7), pte(UW, 7, false));
    cpu_fault_p2 = 0;
    EXPECT_EQ(guarded([] { read_virtual(6 * 512 + 0x1FE, 4, RD_K); }), ABORT_TNV);
    EXPECT_EQ(static_cast<uint32_t>(cpu_fault_p2), 6 * 512 + 0x1FE + 4u);
    EXPECT_EQ(cpu_fault_p1, 0);

    poke_l(p0_pte(7), pte(UR, 7));
    poke_l(6 * 512 + 0x1FC, 0x11223344);
    EXPECT_EQ(guarded([] { write_virtual(6 * 512 + 0x1FF, static_cast<int32_t>(0xAABBCCDD), 4, WR_U); }),
              ABORT_ACV);
    EXPECT_EQ(cpu_fault_p1, 4);
    EXPECT_EQ(peek_l(6 * 512 + 0x1FC), 0x11223344u) << "first page unchanged";

    // both pages writable: the pieces land on the two frames
    poke_l(p0_pte(7), pte(UW, 0x40));
    EXPECT_EQ(guarded([] { write_virtual(6 * 512 + 0x1FF, static_cast<int32_t>(0xAABBCCDD), 4, WR_U); }), 0);
    EXPECT_EQ(vax_cpu.mem[6 * 512 + 0x1FF], 0xDD);
    EXPECT_EQ(peek_l(0x40 * 512) & 0xFFFFFF, 0xAABBCCu);
    int32_t v = 0;
    EXPECT_EQ(guarded([&] { v = read_virtual(6 * 512 + 0x1FF, 4, RD_U); }), 0);
    EXPECT_EQ(static_cast<uint32_t>(v), 0xAABBCCDDu);
}

// Stale entries stay until invalidated: TBIS drops one, TBIA and MAPEN all,
// the process base registers only the process half.
TEST_F(MmuTest, Invalidation) {
    auto fill = [this] {
        ASSERT_EQ(guarded([] { cpu_translate(0x600, RD_K); cpu_translate(0x80000600, RD_K); }), 0);
    };
    fill();
    EXPECT_TRUE(tlb_entry_valid(0x600));
    EXPECT_TRUE(tlb_entry_valid(0x80000600));
    EXPECT_FALSE(tlb_entry_valid(0x800));
    poke_l(p0_pte(3), pte(UW, 0x50));
    int32_t st;
    EXPECT_EQ(probe_virtual(0x600, RD_K, &st), 0x600) << "the old translation until invalidated";
    tlb_invalidate_one(0x7FF);  // same page
    EXPECT_FALSE(tlb_entry_valid(0x600));
    EXPECT_TRUE(tlb_entry_valid(0x80000600));
    EXPECT_EQ(probe_virtual(0x600, RD_K, &st), 0x50 * 512);

    tlb_invalidate_proc();
    EXPECT_FALSE(tlb_entry_valid(0x600));
    EXPECT_TRUE(tlb_entry_valid(0x80000600));
    fill();
    tlb_invalidate_all();
    EXPECT_FALSE(tlb_entry_valid(0x600));
    EXPECT_FALSE(tlb_entry_valid(0x80000600));
}

// The probe's hit does not need the write mark; memory management off is
// the identity on 30 bits.
TEST_F(MmuTest, ProbeHitsAndMappingOff) {
    ASSERT_EQ(guarded([] { cpu_translate(0x600, RD_U); }), 0);
    poke_l(p0_pte(3), pte(UW, 3, false));  // the entry still says valid
    int32_t st;
    EXPECT_EQ(probe_virtual(0x604, WR_U, &st), 0x604);
    EXPECT_EQ(st, 7);
    EXPECT_EQ(peek_l(p0_pte(3)) & PTE_M, 0u) << "a hit walks nothing";
    mapen = 0;
    EXPECT_EQ(probe_virtual(0xC0001234, WR_U, &st), 0x1234);
    EXPECT_EQ(st, 7);
}

// The console's probe reports what would stop or abort a run.
TEST_F(MmuTest, ConsoleProbeNeverStops) {
    P0BR = 0x1000;
    mm_set_derived();
    int32_t st = -1;
    EXPECT_EQ(probe_virtual_console(0x600, RD_K, &st), -1);
    EXPECT_EQ(st, 5);
    t_value v;
    EXPECT_EQ(cpu_dev.examine(&v, 0x600, &cpu_unit, SWMASK('V')), SCPE_NXM);
    // and the recovery point of a guarded caller survives it
    EXPECT_EQ(guarded([] {
                  int32_t s;
                  probe_virtual_console(0x600, RD_K, &s);
                  cpu_abort(ABORT_RESOP);
              }),
              ABORT_RESOP);
}

// EXAMINE and DEPOSIT -V go through the translation in the mode the
// switches name.
TEST_F(MmuTest, VirtualExamineAndDeposit) {
    poke_l(p0_pte(9), pte(UW, 0x60));
    EXPECT_EQ(cpu_dev.deposit(0xA5, 9 * 512 + 3, &cpu_unit, SWMASK('V')), SCPE_OK);
    EXPECT_EQ(vax_cpu.mem[0x60 * 512 + 3], 0xA5);
    t_value v = 0;
    EXPECT_EQ(cpu_dev.examine(&v, 9 * 512 + 3, &cpu_unit, SWMASK('V')), SCPE_OK);
    EXPECT_EQ(v, 0xA5u);
    EXPECT_EQ(cpu_dev.examine(&v, 0x80000400, &cpu_unit, SWMASK('V') | SWMASK('K')), SCPE_OK);
    EXPECT_EQ(cpu_dev.examine(&v, 0x80000400, &cpu_unit, SWMASK('V') | SWMASK('U')), SCPE_NXM);
    poke_l(p0_pte(10), pte(UW, 10, false));
    EXPECT_EQ(cpu_dev.examine(&v, 10 * 512, &cpu_unit, SWMASK('V')), SCPE_NXM) << "invalid page";
    EXPECT_EQ(cpu_dev.examine(&v, 10 * 512, &cpu_unit, 0), SCPE_OK) << "physical";
}

std::string show_virtual(const char* arg, uint32_t switches) {
    MODIFIER* m = cpu_dev.modifiers;
    while (m->mask != 0 && !(m->show_name && std::strcmp(m->show_name, "VIRTUAL") == 0)) m++;
    uint32_t saved = sim_switch_word;
    sim_switch_word = switches;
    FILE* f = std::tmpfile();
    m->show_action(f, &cpu_unit, m->value, arg);
    sim_switch_word = saved;
    std::rewind(f);
    std::string out;
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
    return out;
}

TEST_F(MmuTest, ShowVirtual) {
    poke_l(p0_pte(4), pte(UW, 4, false));
    struct { const char* arg; uint32_t sw; const char* out; } cases[] = {
        {"1234", 0, "Virtual 1234 = physical 1234\n"},
        {"7FFFFE08", 0, "Virtual 7FFFFE08 = physical 3FE08\n"},
        {"10000", 0, "Virtual 10000: Length violation\n"},
        {"800", 0, "Virtual 800: Translation not valid\n"},
        {"80000400", SWMASK('U'), "Virtual 80000400: Access control violation\n"},
        {"80000400", SWMASK('K'), "Virtual 80000400 = physical 400\n"},
    };
    for (auto& c : cases) EXPECT_EQ(show_virtual(c.arg, c.sw), c.out) << c.arg;
    poke_l(SPT + 4 * 0x108, pte(KW, 0x108, false));
    tlb_invalidate_all();
    EXPECT_EQ(show_virtual("600", 0), "Virtual 600: Process PTE translation not valid\n");
    SLR = 0x100;
    tlb_invalidate_all();
    EXPECT_EQ(show_virtual("600", 0), "Virtual 600: Process PTE length violation\n");
    P0BR = 0x1000;
    EXPECT_EQ(show_virtual("600", 0), "Virtual 600: Page table not readable\n");
}

// The TLB device: entry a / 2 of unit 0 (process) or 1 (system), tag at even
// addresses, pte at odd; reset empties both halves.
TEST_F(MmuTest, TlbDevice) {
    UNIT* proc = &tlb_dev.units[0];
    UNIT* sys = &tlb_dev.units[1];
    t_value v = 0;
    EXPECT_EQ(tlb_dev.examine(&v, 8192, proc, 0), SCPE_NXM);
    EXPECT_EQ(tlb_dev.deposit(1, 8192, sys, 0), SCPE_NXM);
    EXPECT_EQ(tlb_dev.examine(&v, 8191, sys, 0), SCPE_OK);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(tlb_dev.deposit(0x1234, 1, proc, 0), SCPE_OK);
    EXPECT_EQ(tlb_proc[0].pte, 0x1234u);
    EXPECT_EQ(tlb_proc[0].tag, 0xFFFFFFFFu);
    EXPECT_EQ(tlb_dev.deposit(0x400000, 2 * 5, sys, 0), SCPE_OK);
    EXPECT_EQ(tlb_sys[5].tag, 0x400000u);
    ASSERT_EQ(guarded([] { cpu_translate(0x80000C00, RD_K); }), 0);
    EXPECT_EQ(tlb_dev.examine(&v, 2 * 6, sys, 0), SCPE_OK);
    EXPECT_EQ(v, 6u) << "bits 9-30: the half already says bit 31";
    EXPECT_EQ(tlb_dev.examine(&v, 2 * 6 + 1, sys, 0), SCPE_OK);
    EXPECT_EQ(v, (6u << 9) | 0x11u);
    // a deposited entry translates
    tlb_proc[0x20] = {0x20, (0x77u << 9) | 0xFF};
    int32_t st;
    EXPECT_EQ(probe_virtual(0x20 * 512 + 4, RD_U, &st), 0x77 * 512 + 4);
    EXPECT_EQ(tlb_dev.reset(&tlb_dev), SCPE_OK);
    EXPECT_EQ(tlb_proc[0].pte, 0xFFFFFFFFu);
    EXPECT_EQ(tlb_sys[6].tag, 0xFFFFFFFFu);
    EXPECT_STREQ(tlb_dev.description(&tlb_dev), "translation buffer");
    EXPECT_EQ(tlb_dev.unit_count, 2u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Compiled C with memory management on: progs/mmstart.s (at 0x30000) maps
// the low memory page for page and enables memory management, then enters
// the floating-point C program at 0x200. Its results equal those of the
// same image run unmapped, word for word, and so does what it prints on
// the console terminal.

namespace {

std::vector<uint8_t> prog_image(const std::string& name) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/progs/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The results block of an fpcalc build (fpcalc.sym: "v name address").
std::vector<uint32_t> fpcalc_results(const std::string& v) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/progs/fpcalc.sym");
    uint32_t count_at = 0, results_at = 0;
    std::string build, name, addr;
    while (in >> build >> name >> addr) {
        if (build != v) continue;
        if (name == "fp_count") count_at = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
        if (name == "fp_results") results_at = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
    }
    std::vector<uint32_t> r;
    uint32_t n = peek_l(count_at);
    for (uint32_t i = 0; i < 2 * n && i < 128; i++) r.push_back(peek_l(results_at + 4 * i));
    return r;
}

// Runs from PC to a stop with the console transmitter ready; what the
// program printed on the console is left in *console.
t_stat run_printing(std::string* console) {
    EXPECT_EQ(tto_dev.reset(&tto_dev), SCPE_OK);
    testing::internal::CaptureStdout();
    t_stat r = cpu_execute();
    std::fflush(stdout);
    *console = testing::internal::GetCapturedStdout();
    return r;
}

TEST_F(CpuTest, CompiledCWithMemoryManagementOn) {
    auto start = prog_image("mmstart.bin");
    ASSERT_FALSE(start.empty());
    for (const char* v : {"d", "g"}) {
        auto image = prog_image(std::string("fpcalc_") + v + ".bin");
        ASSERT_FALSE(image.empty());
        SetUp();
        poke(0x200, image);
        PC = 0x200;
        std::string plain_console, mapped_console;
        ASSERT_EQ(run_printing(&plain_console), STOP_HALT) << v;
        std::vector<uint32_t> plain = fpcalc_results(v);
        ASSERT_GT(plain.size(), 40u) << v;
        ASSERT_FALSE(plain_console.empty()) << v;

        SetUp();
        tlb_invalidate_all();
        poke(0x200, image);
        poke(0x30000, start);
        PC = 0x30000;
        ASSERT_EQ(run_printing(&mapped_console), STOP_HALT) << v << " PC " << std::hex << PC;
        EXPECT_EQ(mapen, 1) << v;
        EXPECT_EQ(cpu_last_exception, -1) << v;
        EXPECT_EQ(fpcalc_results(v), plain) << v;
        EXPECT_EQ(mapped_console, plain_console) << v;
        EXPECT_TRUE(tlb_entry_valid(0x200)) << v << ": ran through the translation buffer";
    }
}

}  // namespace
