// PDP-11 compatibility mode: programs assembled by pdp11-aout-as
// (progs/cmode/cases.s, labels in cases.sym) entered by REI with PSL
// 0x83C00000 plus the condition codes, each case ending at a BPT (fault 1)
// or faulting on its own. The halting handler leaves the frame on the
// kernel stack: fault code, PC and PSL. Expected registers (all 32 bits)
// and condition codes follow the PDP-11 processor handbook's rules.
//
// Memory: the kernel runs in system space; P0 pages 0-127 (the 64 KB a
// compatibility-mode program sees) map to physical 0x40000 up, writable in
// every mode, so a PDP-11 program cannot touch the SCB, stacks or tables.
#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "mm_fixture.h"

using namespace vaxtest;

namespace {

constexpr uint32_t SYS = 0x80000000u;
constexpr uint32_t P0_FRAME = 0x200;         // physical page of PDP-11 address 0
constexpr uint32_t P0_BASE = P0_FRAME << 9;  // 0x40000
constexpr int32_t CM_PSL = static_cast<int32_t>(0x83C00000u);
constexpr uint32_t USP0 = 0xF000;            // the PDP-11 stack
constexpr int32_t SCB_CMODE = 0x30;
constexpr int32_t N = CC_N, Z = CC_Z, V = CC_V, C = CC_C;

std::map<std::string, uint32_t> load_symbols() {
    std::map<std::string, uint32_t> syms;
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/progs/cmode/cases.sym");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string addr, kind, name;
        if (ls >> addr >> kind >> name) syms[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
    }
    return syms;
}

std::vector<uint8_t> load_image() {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/progs/cmode/cases.bin", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a case leaves behind.
struct Outcome {
    t_stat status;
    int32_t vector;        // SCB offset taken
    uint32_t code;         // compatibility-mode fault code (vector 0x30)
    uint32_t pc;           // PC in the frame
    uint32_t psl;          // PSL in the frame
    std::array<uint32_t, 7> r;  // R0-R5 and the PDP-11 SP (USP)
};

class CmodeTest : public MmuTest {
public:
    void SetUp() override {
        MmuTest::SetUp();
        ASSERT_GE(vax_cpu.mem_size, P0_BASE + 0x10000);
        for (uint32_t i = 0; i < 0x80; i++) poke_l(p0_pte(i), pte(UW, P0_FRAME + i));
        for (uint32_t v = 0; v < 0x200; v += 4) poke_l(SCB + v, SYS | HANDLER);
        cpu_stack[STK_KSP] = static_cast<int32_t>(SYS | KSTACK);
        cpu_stack[STK_IS] = static_cast<int32_t>(SYS | ISTACK);
        vax_cpu.mem[CODE] = 0x02;  // REI
        tlb_invalidate_all();
        static const std::map<std::string, uint32_t> symbols = load_symbols();
        static const std::vector<uint8_t> image = load_image();
        syms = &symbols;
        ASSERT_FALSE(image.empty());
        ASSERT_TRUE(symbols.count("mov_imm"));
        std::memcpy(vax_cpu.mem + P0_BASE + 0xA000, image.data(), image.size());
    }

    uint32_t sym(const char* name) const {
        auto it = syms->find(name);
        EXPECT_NE(it, syms->end()) << name;
        return it == syms->end() ? 0 : it->second;
    }
    // PDP-11 memory.
    uint16_t word(uint32_t addr) const {
        uint16_t w;
        std::memcpy(&w, vax_cpu.mem + P0_BASE + (addr & 0xFFFF), 2);
        return w;
    }
    void set_word(uint32_t addr, uint16_t w) { std::memcpy(vax_cpu.mem + P0_BASE + (addr & 0xFFFF), &w, 2); }

    // Enters compatibility mode at pc by REI with the registers and codes
    // given (r[6] is the PDP-11 SP, VAX R6) and runs until the handler
    // halts. REI keeps only bits 0-15 of R0-R6; registers with more set
    // are entered as a console user would, depositing the PSL.
    Outcome enter(uint32_t pc, const std::array<uint32_t, 7>& r, int32_t cc) {
        bool wide = false;
        for (int i = 0; i < 7; i++) {
            R[i] = static_cast<int32_t>(r[i]);
            wide = wide || r[i] > 0xFFFF;
        }
        cpu_last_exception = -1;
        if (wide) {
            PSL = CM_PSL | cc;
            PC = static_cast<int32_t>(pc);
            SP = 0;  // the user stack pointer: not a PDP-11 register
            return finish(cpu_execute());
        }
        poke_l(KSTACK - 8, pc);
        poke_l(KSTACK - 4, static_cast<uint32_t>(CM_PSL | cc));
        SP = static_cast<int32_t>(SYS | (KSTACK - 8));
        PSL = PSL_KERNEL_IPL31;
        return resume();
    }
    // Runs on from the kernel's REI (after a test has handled the halt).
    Outcome resume() {
        PC = static_cast<int32_t>(SYS | CODE);
        return finish(cpu_execute());
    }
    Outcome finish(t_stat status) {
        Outcome o{};
        o.status = status;
        o.vector = cpu_last_exception;
        const uint32_t sp = static_cast<uint32_t>(SP) & 0x3FFFFFFF;
        const int params = o.vector == SCB_CMODE ? 1 : (o.vector == 0x20 || o.vector == 0x24) ? 2 : 0;
        o.code = params == 1 ? peek_l(sp) : 0;
        o.pc = peek_l(sp + 4 * params);
        o.psl = peek_l(sp + 4 * params + 4);
        for (int i = 0; i < 7; i++) o.r[i] = static_cast<uint32_t>(R[i]);
        return o;
    }
    // The kernel handler "returns": drop its parameters and REI.
    void drop_params(int n) { SP += 4 * n; }

    const std::map<std::string, uint32_t>* syms = nullptr;
};

// A case: label, registers in (R6 = SP), codes in, registers out, codes out.
struct Case {
    const char* label;
    std::array<uint32_t, 7> in;
    int32_t cc_in;
    std::array<uint32_t, 7> out;
    int32_t cc_out;
};

// Runs cases that end at their BPT.
void run_cases(CmodeTest* t, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        t->SetUp();
        Outcome o = t->enter(t->sym(c.label), c.in, c.cc_in);
        ASSERT_EQ(o.status, STOP_HALT);
        ASSERT_EQ(o.vector, SCB_CMODE);
        EXPECT_EQ(o.code, 1u) << "ended at its BPT";
        for (int i = 0; i < 7; i++) EXPECT_EQ(o.r[i], c.out[i]) << "R" << i;
        EXPECT_EQ(o.psl & CC_MASK, static_cast<uint32_t>(c.cc_out));
        EXPECT_EQ(o.psl & ~CC_MASK, static_cast<uint32_t>(CM_PSL)) << "still compatibility mode, user, IPL 0";
    }
}

constexpr uint32_t S = USP0;

TEST_F(CmodeTest, RegisterMapping) {
    // Word results replace the whole VAX register; byte results only bits 0-7;
    // MOVB to a register sign-extends to a word.
    run_cases(this, {
        {"mov_imm", {0x12340000, 0, 0, 0, 0, 0, S}, C, {1, 0, 0, 0, 0, 0, S}, C},
        {"movb_neg", {0x12340000, 0, 0, 0, 0, 0, S}, 0, {0xFFFF, 0, 0, 0, 0, 0, S}, N},
        {"bisb_reg", {0x12340000, 0, 0, 0, 0, 0, S}, 0, {0x12340001, 0, 0, 0, 0, 0, S}, 0},
        {"clrb_reg", {0, 0xABCD1234, 0, 0, 0, 0, S}, N | V | C, {0, 0xABCD1200, 0, 0, 0, 0, S}, Z},
        {"swab_reg", {0, 0xABCD1234, 0, 0, 0, 0, S}, N | Z | V | C, {0, 0x3412, 0, 0, 0, 0, S}, 0},
        {"movb_rr", {0x0080, 0x12345678, 0, 0, 0, 0, S}, 0, {0x0080, 0xFF80, 0, 0, 0, 0, S}, N},
    });
    SetUp();
    Outcome o = enter(sym("movb_mem"), {0, 0, 0, 0, 0, 0, S}, 0);
    EXPECT_EQ(o.code, 1u);
    EXPECT_EQ(word(sym("w1")), 0x0085) << "a byte write keeps the other byte";
    EXPECT_EQ(o.psl & CC_MASK, static_cast<uint32_t>(N));
}

TEST_F(CmodeTest, DoubleOperandWord) {
    // src R0, dst R1. CMP: src - dst; SUB: dst - src; C is the borrow.
    run_cases(this, {
        {"mov_rr", {0x8000, 0x5555, 0, 0, 0, 0, S}, C, {0x8000, 0x8000, 0, 0, 0, 0, S}, N | C},
        {"cmp_rr", {1, 2, 0, 0, 0, 0, S}, 0, {1, 2, 0, 0, 0, 0, S}, N | C},
        {"cmp_rr", {0x8000, 1, 0, 0, 0, 0, S}, 0, {0x8000, 1, 0, 0, 0, 0, S}, V},
        {"cmp_rr", {0x1234, 0x1234, 0, 0, 0, 0, S}, N | C, {0x1234, 0x1234, 0, 0, 0, 0, S}, Z},
        {"bit_rr", {0x00F0, 0x0F0F, 0, 0, 0, 0, S}, C, {0x00F0, 0x0F0F, 0, 0, 0, 0, S}, Z | C},
        {"bic_rr", {0x00F0, 0x12340FFF, 0, 0, 0, 0, S}, V, {0x00F0, 0x0F0F, 0, 0, 0, 0, S}, 0},
        {"bis_rr", {0x8000, 1, 0, 0, 0, 0, S}, 0, {0x8000, 0x8001, 0, 0, 0, 0, S}, N},
        {"add_rr", {0x7FFF, 1, 0, 0, 0, 0, S}, 0, {0x7FFF, 0x8000, 0, 0, 0, 0, S}, N | V},
        {"add_rr", {0xFFFF, 1, 0, 0, 0, 0, S}, 0, {0xFFFF, 0, 0, 0, 0, 0, S}, Z | C},
        {"add_rr", {0x8000, 0x8000, 0, 0, 0, 0, S}, 0, {0x8000, 0, 0, 0, 0, 0, S}, Z | V | C},
        {"sub_rr", {1, 0, 0, 0, 0, 0, S}, 0, {1, 0xFFFF, 0, 0, 0, 0, S}, N | C},
        {"sub_rr", {1, 0x8000, 0, 0, 0, 0, S}, 0, {1, 0x7FFF, 0, 0, 0, 0, S}, V},
        {"sub_rr", {0xFFFF, 0x7FFF, 0, 0, 0, 0, S}, 0, {0xFFFF, 0x8000, 0, 0, 0, 0, S}, N | V | C},
    });
}

TEST_F(CmodeTest, DoubleOperandByte) {
    run_cases(this, {
        {"cmpb_rr", {0x0080, 0x0001, 0, 0, 0, 0, S}, 0, {0x0080, 0x0001, 0, 0, 0, 0, S}, V},
        {"cmpb_rr", {0x0001, 0x00FF, 0, 0, 0, 0, S}, 0, {0x0001, 0x00FF, 0, 0, 0, 0, S}, C},
        {"bitb_rr", {0x0101, 0x00FE, 0, 0, 0, 0, S}, 0, {0x0101, 0x00FE, 0, 0, 0, 0, S}, Z},
        {"bicb_rr", {0x000F, 0x1234FFFF, 0, 0, 0, 0, S}, 0, {0x000F, 0x1234FFF0, 0, 0, 0, 0, S}, N},
        {"bisb_rr", {0x0080, 0x12340001, 0, 0, 0, 0, S}, C, {0x0080, 0x12340081, 0, 0, 0, 0, S}, N | C},
    });
}

TEST_F(CmodeTest, SingleOperandWord) {
    run_cases(this, {
        {"clr_r", {0, 0x12345678, 0, 0, 0, 0, S}, N | V | C, {0, 0, 0, 0, 0, 0, S}, Z},
        {"com_r", {0, 0x00FF, 0, 0, 0, 0, S}, 0, {0, 0xFF00, 0, 0, 0, 0, S}, N | C},
        {"inc_r", {0, 0x7FFF, 0, 0, 0, 0, S}, C, {0, 0x8000, 0, 0, 0, 0, S}, N | V | C},
        {"dec_r", {0, 0x8000, 0, 0, 0, 0, S}, 0, {0, 0x7FFF, 0, 0, 0, 0, S}, V},
        {"dec_r", {0, 1, 0, 0, 0, 0, S}, 0, {0, 0, 0, 0, 0, 0, S}, Z},
        {"neg_r", {0, 0x8000, 0, 0, 0, 0, S}, 0, {0, 0x8000, 0, 0, 0, 0, S}, N | V | C},
        {"neg_r", {0, 0, 0, 0, 0, 0, S}, C, {0, 0, 0, 0, 0, 0, S}, Z},
        {"neg_r", {0, 1, 0, 0, 0, 0, S}, 0, {0, 0xFFFF, 0, 0, 0, 0, S}, N | C},
        {"adc_r", {0, 0x7FFF, 0, 0, 0, 0, S}, C, {0, 0x8000, 0, 0, 0, 0, S}, N | V},
        {"adc_r", {0, 0xFFFF, 0, 0, 0, 0, S}, C, {0, 0, 0, 0, 0, 0, S}, Z | C},
        {"adc_r", {0, 5, 0, 0, 0, 0, S}, 0, {0, 5, 0, 0, 0, 0, S}, 0},
        {"sbc_r", {0, 0, 0, 0, 0, 0, S}, C, {0, 0xFFFF, 0, 0, 0, 0, S}, N | C},
        {"sbc_r", {0, 0x8000, 0, 0, 0, 0, S}, C, {0, 0x7FFF, 0, 0, 0, 0, S}, V},
        // The handbook: V set if the destination was 100000, whatever C was.
        {"sbc_r", {0, 0x8000, 0, 0, 0, 0, S}, 0, {0, 0x8000, 0, 0, 0, 0, S}, N | V},
        {"tst_r", {0, 0x8000, 0, 0, 0, 0, S}, N | Z | V | C, {0, 0x8000, 0, 0, 0, 0, S}, N},
        {"ror_r", {0, 1, 0, 0, 0, 0, S}, 0, {0, 0, 0, 0, 0, 0, S}, Z | V | C},
        {"ror_r", {0, 2, 0, 0, 0, 0, S}, C, {0, 0x8001, 0, 0, 0, 0, S}, N | V},
        {"rol_r", {0, 0x8000, 0, 0, 0, 0, S}, 0, {0, 0, 0, 0, 0, 0, S}, Z | V | C},
        {"asr_r", {0, 0x8001, 0, 0, 0, 0, S}, 0, {0, 0xC000, 0, 0, 0, 0, S}, N | C},
        {"asl_r", {0, 0x4000, 0, 0, 0, 0, S}, 0, {0, 0x8000, 0, 0, 0, 0, S}, N | V},
        {"sxt_r", {0, 0x1234, 0, 0, 0, 0, S}, N | Z | V | C, {0, 0xFFFF, 0, 0, 0, 0, S}, N | C},
        {"sxt_r", {0, 0x1234, 0, 0, 0, 0, S}, V | C, {0, 0, 0, 0, 0, 0, S}, Z | C},
    });
}

TEST_F(CmodeTest, SingleOperandByte) {
    run_cases(this, {
        {"comb_r", {0, 0x12340F0F, 0, 0, 0, 0, S}, 0, {0, 0x12340FF0, 0, 0, 0, 0, S}, N | C},
        {"incb_r", {0, 0x7F, 0, 0, 0, 0, S}, 0, {0, 0x80, 0, 0, 0, 0, S}, N | V},
        {"decb_r", {0, 0x180, 0, 0, 0, 0, S}, 0, {0, 0x17F, 0, 0, 0, 0, S}, V},
        {"negb_r", {0, 0x80, 0, 0, 0, 0, S}, 0, {0, 0x80, 0, 0, 0, 0, S}, N | V | C},
        {"adcb_r", {0, 0xFF, 0, 0, 0, 0, S}, C, {0, 0, 0, 0, 0, 0, S}, Z | C},
        {"sbcb_r", {0, 0x100, 0, 0, 0, 0, S}, C, {0, 0x1FF, 0, 0, 0, 0, S}, N | C},
        {"tstb_r", {0, 0x100, 0, 0, 0, 0, S}, V | C, {0, 0x100, 0, 0, 0, 0, S}, Z},
        {"rorb_r", {0, 0x101, 0, 0, 0, 0, S}, 0, {0, 0x100, 0, 0, 0, 0, S}, Z | V | C},
        {"rolb_r", {0, 0x80, 0, 0, 0, 0, S}, C, {0, 0x01, 0, 0, 0, 0, S}, V | C},
        {"asrb_r", {0, 0x81, 0, 0, 0, 0, S}, 0, {0, 0xC0, 0, 0, 0, 0, S}, N | C},
        {"aslb_r", {0, 0x40, 0, 0, 0, 0, S}, 0, {0, 0x80, 0, 0, 0, 0, S}, N | V},
    });
}

TEST_F(CmodeTest, AddressingModes) {
    const uint32_t tab = sym("tab"), w1 = sym("w1"), w2 = sym("w2"), w3 = sym("w3");
    run_cases(this, {
        {"m_autoinc", {tab, 0, 0, 0, 0, 0, S}, 0, {tab + 4, 0, 0x1111, 0x2222, 0, 0, S}, 0},
        {"m_autoinc_b", {tab, 0, 0, 0, 0, 0, S}, 0, {tab + 2, 0, 0x11, 0x11, 0, 0, S}, 0},
        {"m_sp_byte", {0, 0, 0, 0, 0, 0, tab}, 0, {0, 0, 0x11, 0, 0, 0, tab + 2}, 0},  // SP steps by 2
        {"m_autodec", {tab + 4, 0, 0, 0, 0, 0, S}, 0, {tab + 2, 0, 0x2222, 0, 0, 0, S}, 0},
        {"m_autodec_b", {tab + 2, 0, 0, 0, 0, 0, S}, 0, {tab + 1, 0, 0x11, 0, 0, 0, S}, 0},
        {"m_incdef", {tab + 4, 0, 0, 0, 0, 0, S}, 0, {tab + 6, 0, w2, 0, 0, 0, S}, N},
        {"m_decdef", {tab + 8, 0, 0, 0, 0, 0, S}, N, {tab + 6, 0, 0, 0, 0, 0, S}, Z},
        {"m_index", {tab, 0, 0, 0, 0, 0, S}, 0, {tab, 0, 0x2222, 0, 0, 0, S}, 0},
        {"m_inddef", {tab + 2, 0, 0, 0, 0, 0, S}, 0, {tab + 2, 0, w2, 0, 0, 0, S}, N},
        {"m_rel", {0, 0, 0, 0, 0, 0, S}, 0, {0, 0, 0xBEEF, 0, 0, 0, S}, N},
        {"m_reldef", {0, 0, 0, 0, 0, 0, S}, 0, {0, 0, 0xBEEF, 0, 0, 0, S}, N},
        {"m_abs", {0, 0, 0, 0, 0, 0, S}, 0, {0, 0, 0xBEEF, 0, 0, 0, S}, N},
        // Addresses are 16 bits: the high half of a VAX register is not
        // part of the address, and a step carries into it as a VAX add.
        {"m_wrap", {0x12340000 | tab, 0, 0, 0, 0, 0, S}, 0, {(0x12340000 | tab) + 2, 0, 0x1111, 0, 0, 0, S}, 0},
    });
    SetUp();
    set_word(0xFFFE, 0xABCD);
    Outcome w = enter(sym("m_wrap"), {0xFFFE, 0, 0, 0, 0, 0, S}, 0);
    EXPECT_EQ(w.r[0], 0x10000u) << "the step carries as a VAX add; the PDP-11 sees 0";
    EXPECT_EQ(w.r[2], 0xABCDu);
    SetUp();
    Outcome o = enter(sym("m_store"), {tab + 6, w1, 0, 0, 0, 0, S}, 0);
    EXPECT_EQ(o.code, 1u);
    EXPECT_EQ(o.r[0], tab + 8);
    EXPECT_EQ(o.r[1], w1 + 2);
    EXPECT_EQ(word(w1), 0x1234);
    EXPECT_EQ(word(w3), 0x5678);
    SetUp();
    o = enter(sym("m_modify"), {0, w2, 0, 0, 0, 0, S}, 0);
    EXPECT_EQ(word(w2), 0xBF00);
    EXPECT_EQ(o.psl & CC_MASK, static_cast<uint32_t>(N));
}

TEST_F(CmodeTest, StackMoves) {
    const uint32_t w2 = sym("w2"), w3 = sym("w3");
    run_cases(this, {
        {"mfpi_r", {0x1234, 0, 0, 0, 0, 0, S}, C, {0x1234, 0, 0, 0, 0, 0, S - 2}, C},
        {"mfpd_m", {0, w2, 0, 0, 0, 0, S}, 0, {0, w2, 0, 0, 0, 0, S - 2}, N},
    });
    EXPECT_EQ(word(S - 2), 0xBEEF);
    SetUp();
    set_word(S - 2, 0x4321);
    Outcome o = enter(sym("mtpi_m"), {0, w3, 0, 0, 0, 0, S - 2}, 0);
    EXPECT_EQ(o.r[6], S);
    EXPECT_EQ(word(w3), 0x4321);
    SetUp();
    set_word(S - 2, 0x8000);
    o = enter(sym("mtpd_r"), {0, 0, 0x12345678, 0, 0, 0, S - 2}, 0);
    EXPECT_EQ(o.r[2], 0x8000u);
    EXPECT_EQ(o.r[6], S);
    EXPECT_EQ(o.psl & CC_MASK, static_cast<uint32_t>(N));
}

TEST_F(CmodeTest, ExtendedInstructionSet) {
    run_cases(this, {
        // MUL: an even register receives the high half, R+1 the low; C when
        // the product needs more than 16 bits.
        {"mul_even", {300, 0, 200, 0, 0, 0, S}, 0, {300, 0, 0, 0xEA60, 0, 0, S}, C},
        {"mul_even", {0xFFFF, 0, 5, 0, 0, 0, S}, 0, {0xFFFF, 0, 0xFFFF, 0xFFFB, 0, 0, S}, N},
        {"mul_odd", {3, 0, 0x77, 0x4000, 0, 0, S}, 0, {3, 0, 0x77, 0xC000, 0, 0, S}, C},
        {"div_ok", {10, 0, 1, 0, 0, 0, S}, 0, {10, 0, 0x1999, 6, 0, 0, S}, 0},
        {"div_ok", {2, 0, 0xFFFF, 0xFFF9, 0, 0, S}, 0, {2, 0, 0xFFFD, 0xFFFF, 0, 0, S}, N},
        // Divisor 0: V and C, quotient out of range: V; both leave the pair.
        {"f_div0", {0, 0, 0x1234, 0x5678, 0, 0, S}, 0, {0, 0, 0x1234, 0x5678, 0, 0, S}, V | C},
        {"f_div_ovf", {0xFFFF, 0, 0x8000, 0, 0, 0, S}, 0, {0xFFFF, 0, 0x8000, 0, 0, 0, S}, V},
        {"f_div_ovf", {1, 0, 1, 0, 0, 0, S}, 0, {1, 0, 1, 0, 0, 0, S}, V},
        // ASH and ASHC: 6-bit signed counts; V when the sign changed; C the
        // last bit out.
        {"ash_r", {3, 0, 1, 0, 0, 0, S}, 0, {3, 0, 8, 0, 0, 0, S}, 0},
        {"ash_r", {0x43, 0, 1, 0, 0, 0, S}, 0, {0x43, 0, 8, 0, 0, 0, S}, 0},
        {"ash_r", {1, 0, 0x4000, 0, 0, 0, S}, 0, {1, 0, 0x8000, 0, 0, 0, S}, N | V},
        {"ash_r", {0x3F, 0, 0x8001, 0, 0, 0, S}, 0, {0x3F, 0, 0xC000, 0, 0, 0, S}, N | C},
        {"ashc_r", {4, 0, 0, 0x1234, 0, 0, S}, 0, {4, 0, 1, 0x2340, 0, 0, S}, 0},
        {"ashc_r", {0x3C, 0, 0x1234, 0x5678, 0, 0, S}, 0, {0x3C, 0, 0x0123, 0x4567, 0, 0, S}, C},
        {"xor_r", {0xFF00, 0x0FF0, 0, 0, 0, 0, S}, C, {0xFF00, 0xF0F0, 0, 0, 0, 0, S}, N | C},
        {"sob_loop", {3, 0, 0, 0, 0, 0, S}, 0, {0, 3, 0, 0, 0, 0, S}, 0},
    });
}

TEST_F(CmodeTest, BranchesFollowTheHandbooksConditions) {
    const struct {
        const char* label;
        bool (*taken)(bool n, bool z, bool v, bool c);
    } branches[] = {
        {"b_br", [](bool, bool, bool, bool) { return true; }},
        {"b_bne", [](bool, bool z, bool, bool) { return !z; }},
        {"b_beq", [](bool, bool z, bool, bool) { return z; }},
        {"b_bge", [](bool n, bool, bool v, bool) { return n == v; }},
        {"b_blt", [](bool n, bool, bool v, bool) { return n != v; }},
        {"b_bgt", [](bool n, bool z, bool v, bool) { return !z && n == v; }},
        {"b_ble", [](bool n, bool z, bool v, bool) { return z || n != v; }},
        {"b_bpl", [](bool n, bool, bool, bool) { return !n; }},
        {"b_bmi", [](bool n, bool, bool, bool) { return n; }},
        {"b_bhi", [](bool, bool z, bool, bool c) { return !c && !z; }},
        {"b_blos", [](bool, bool z, bool, bool c) { return c || z; }},
        {"b_bvc", [](bool, bool, bool v, bool) { return !v; }},
        {"b_bvs", [](bool, bool, bool v, bool) { return v; }},
        {"b_bcc", [](bool, bool, bool, bool c) { return !c; }},
        {"b_bcs", [](bool, bool, bool, bool c) { return c; }},
    };
    for (const auto& b : branches) {
        for (int32_t cc = 0; cc < 16; cc++) {
            SCOPED_TRACE(testing::Message() << b.label << " cc " << cc);
            SetUp();
            Outcome o = enter(sym(b.label), {0, 0, 0, 0, 0, 0, S}, cc);
            ASSERT_EQ(o.code, 1u);
            const bool taken = b.taken(cc & N, cc & Z, cc & V, cc & C);
            EXPECT_EQ(o.r[2], taken ? 0u : 1u);
            if (taken) {
                EXPECT_EQ(o.psl & CC_MASK, static_cast<uint32_t>(cc));
            }
        }
    }
}

TEST_F(CmodeTest, ConditionCodeOperators) {
    run_cases(this, {
        {"ccc_all", {0, 0, 0, 0, 0, 0, S}, N | Z | V | C, {0, 0, 0, 0, 0, 0, S}, 0},
        {"scc_all", {0, 0, 0, 0, 0, 0, S}, 0, {0, 0, 0, 0, 0, 0, S}, N | Z | V | C},
        {"sen_sec", {0, 0, 0, 0, 0, 0, S}, 0, {0, 0, 0, 0, 0, 0, S}, N | C},
        {"clz_clv", {0, 0, 0, 0, 0, 0, S}, N | Z | V | C, {0, 0, 0, 0, 0, 0, S}, N | C},
    });
}

TEST_F(CmodeTest, JumpsSubroutinesAndReturns) {
    const uint32_t target = sym("jmp_target");
    run_cases(this, {
        {"jmp_ind", {target, 0, 0, 0, 0, 0, S}, 0, {target, 0, 7, 0, 0, 0, S}, 0},
        {"jsr_r5", {0, 0, 0, 0, 0, 0x1234, S}, 0, {0, 0, 0x4321, 0, 0, 0x1234, S}, 0},
        // RTI and RTT take the PSW's condition codes.
        {"rti_cc", {0, 0, 0, 0, 0, 0, S}, 0, {0, 0, 0, 0, 0, 0, S}, N | Z | V | C},
        {"rtt_cc", {0, 0, 0, 0, 0, 0, S}, 0, {0, 0, 0, 0, 0, 0, S}, Z | C},
    });
    SetUp();
    Outcome o = enter(sym("jsr_pc"), {0, 0, 0, 0, 0, 0, S}, 0);
    EXPECT_EQ(o.r[2], 9u);
    EXPECT_EQ(o.r[6], S);
    EXPECT_EQ(word(S - 2), sym("jsr_pc") + 4) << "the return address was pushed";
}

TEST_F(CmodeTest, RtiWithTheTraceBitTraps) {
    Outcome o = enter(sym("rti_t"), {0, 0, 0, 0, 0, 0, S}, 0);
    ASSERT_EQ(o.status, STOP_HALT);
    EXPECT_EQ(o.vector, 0x28) << "trace fault after the next instruction";
    EXPECT_EQ(o.r[1], 1u);
    EXPECT_EQ(o.pc, sym("rti_t1") + 2);
    EXPECT_TRUE(o.psl & PSL_T);
    EXPECT_TRUE(o.psl & static_cast<uint32_t>(PSL_CM));
}

TEST_F(CmodeTest, FaultCodes) {
    const uint32_t tab = sym("tab"), target = sym("jmp_target");
    const struct {
        const char* label;
        uint32_t code;
        std::array<uint32_t, 7> in;
        uint32_t pc;  // 0: the label
    } cases[] = {
        {"f_halt", 0, {}, 0},     {"f_wait", 0, {}, 0},    {"f_reset", 0, {}, 0},
        {"f_mark", 0, {}, 0},     {"f_spl", 0, {}, 0},     {"f_mtps", 0, {}, 0},
        {"f_mfps", 0, {}, 0},     {"f_fp", 0, {}, 0},      {"f_fis", 0, {}, 0},
        {"f_cis", 0, {}, 0},      {"f_unused", 0, {}, 0},  {"f_unused2", 0, {}, 0},
        {"f_unused3", 0, {}, 0},  {"f_bpt", 1, {}, 0},     {"f_iot", 2, {}, 0},
        {"f_emt", 3, {}, 0},      {"f_emt0", 3, {}, 0},    {"f_trap", 4, {}, 0},
        {"f_trap377", 4, {}, 0},  {"f_jmp_r", 5, {}, 0},   {"f_jsr_r", 5, {}, 0},
        // Odd addresses; the autoincrement and autodecrement are undone.
        {"f_odd_word", 6, {tab + 1, 0, 0, 0, 0, 0, 0}, 0},
        {"f_odd_dst", 6, {tab + 3, 0x55, 0, 0, 0, 0, 0}, 0},
        {"f_odd_pc", 6, {target + 1, 0, 0, 0, 0, 0, 0}, target + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        std::array<uint32_t, 7> in = c.in;
        in[6] = S;
        Outcome o = enter(sym(c.label), in, N | C);
        ASSERT_EQ(o.status, STOP_HALT);
        ASSERT_EQ(o.vector, SCB_CMODE);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.pc, c.pc ? c.pc : sym(c.label));
        EXPECT_EQ(o.psl, static_cast<uint32_t>(CM_PSL | N | C)) << "codes as before the instruction";
        for (int i = 0; i < 7; i++) EXPECT_EQ(o.r[i], in[i]) << "R" << i;
    }
}

TEST_F(CmodeTest, AccessViolationIsReturnedFrom) {
    // MOV (R0)+, (R1)+ with R1 in a page the user may not write: the ACV
    // leaves both registers as they were; after the handler makes the page
    // writable and REIs, the instruction runs once.
    const uint32_t tab = sym("tab");
    const uint32_t page = 0xE000;
    poke_l(p0_pte(page >> 9), pte(KW, P0_FRAME + (page >> 9)));
    tlb_invalidate_all();
    Outcome o = enter(sym("acv_move"), {tab, page, 0, 0, 0, 0, S}, 0);
    ASSERT_EQ(o.status, STOP_HALT);
    ASSERT_EQ(o.vector, 0x20);
    EXPECT_EQ(o.pc, sym("acv_move"));
    EXPECT_EQ(o.r[0], tab);
    EXPECT_EQ(o.r[1], page);
    EXPECT_EQ(peek_l(static_cast<uint32_t>(SP) & 0x3FFFFFFF), 4u) << "a write, no length violation";
    EXPECT_EQ(peek_l((static_cast<uint32_t>(SP) & 0x3FFFFFFF) + 4), page) << "the faulting address";
    poke_l(p0_pte(page >> 9), pte(UW, P0_FRAME + (page >> 9)));
    tlb_invalidate_all();
    drop_params(2);
    o = resume();
    ASSERT_EQ(o.vector, SCB_CMODE);
    EXPECT_EQ(o.code, 1u);
    EXPECT_EQ(o.r[0], tab + 2);
    EXPECT_EQ(o.r[1], page + 2);
    EXPECT_EQ(word(page), 0x1111);
}

TEST_F(CmodeTest, InterruptIsReturnedFrom) {
    // A software interrupt at IPL 3 requested before entry is taken at the
    // first instruction boundary in compatibility mode; REI goes back.
    SISR = 1 << 3;
    Outcome o = enter(sym("mov_imm"), {0, 0, 0, 0, 0, 0, S}, 0);
    ASSERT_EQ(o.status, STOP_HALT);
    ASSERT_EQ(o.vector, 0x8C);
    EXPECT_EQ(o.pc, sym("mov_imm"));
    EXPECT_EQ(o.psl, static_cast<uint32_t>(CM_PSL));
    SISR = 0;
    o = resume();
    EXPECT_EQ(o.vector, SCB_CMODE);
    EXPECT_EQ(o.code, 1u);
    EXPECT_EQ(o.r[0], 1u);
}

TEST_F(CmodeTest, BranchToItselfIdles) {
    // BR . calls the idle routine each time; an idle-capable event that
    // stops the run ends it (compatibility mode runs only at IPL 0).
    static int stops = 0;
    static UNIT stop_unit = UDATA([](UNIT*) -> t_stat { ++stops; return SCPE_STOP; }, UNIT_IDLE_CAPABLE, 0);
    sim_activate(&stop_unit, 5000);
    const double before = sim_elapsed_time();
    Outcome o = enter(sym("idle_br"), {0, 0, 0, 0, 0, 0, S}, 0);
    EXPECT_EQ(o.status, SCPE_STOP);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(PC, static_cast<int32_t>(sym("idle_br")));
    // Each pass counts the branch and the idle call.
    EXPECT_NEAR(sim_elapsed_time() - before, 5000, 10);
}

TEST_F(CmodeTest, BreakpointStopsBeforeTheInstruction) {
    ASSERT_EQ(sim_brk_add(SWMASK('E'), 0, sym("mul_even"), nullptr), SCPE_OK);
    Outcome o = enter(sym("mul_even"), {3, 0, 4, 0, 0, 0, S}, 0);
    sim_brk_remove(SWMASK('E'), sym("mul_even"));
    EXPECT_EQ(o.status, STOP_IBKPT);
    EXPECT_EQ(PC, static_cast<int32_t>(sym("mul_even")));
    EXPECT_EQ(R[3], 0) << "not executed";
    EXPECT_TRUE(PSL & PSL_CM);
}

TEST_F(CmodeTest, EveryWordCompletesOrFaults) {
    // Each of the 65,536 instruction words, at 0x1000 with BPT words
    // everywhere else and the registers pointing at even addresses, either
    // completes (reaching a BPT, or looping until the limit event stops it)
    // or faults with a code 0-6; nothing else, and never a crash.
    static UNIT limit = UDATA([](UNIT*) -> t_stat { return SCPE_STOP; }, UNIT_IDLE_CAPABLE, 0);
    std::vector<uint8_t> pristine(0x10000);
    for (size_t a = 0; a < pristine.size(); a += 2) {
        pristine[a] = 0x03;  // BPT
        pristine[a + 1] = 0;
    }
    int faults[7] = {};
    int looped = 0;
    for (uint32_t w = 0; w < 0x10000; w++) {
        std::memcpy(vax_cpu.mem + P0_BASE, pristine.data(), pristine.size());
        set_word(0x1000, static_cast<uint16_t>(w));
        sim_cancel(&limit);
        sim_activate(&limit, 200);
        Outcome o = enter(0x1000, {0x2000, 0x2100, 0x2200, 0x2300, 0x2400, 0x2500, 0x8000}, 0);
        if (o.status == SCPE_STOP) {
            ++looped;
            continue;
        }
        ASSERT_EQ(o.status, STOP_HALT) << std::oct << w;
        ASSERT_EQ(o.vector, SCB_CMODE) << std::oct << w;
        ASSERT_LE(o.code, 6u) << std::oct << w;
        ++faults[o.code];
    }
    sim_cancel(&limit);
    for (int code = 0; code <= 6; code++) EXPECT_GT(faults[code], 0) << "code " << code;
    EXPECT_GT(looped, 0);
}

}  // namespace
