// The instruction prefetch: a longword of the instruction stream is read
// when a fetch first needs one of its bytes, and not before. A write to
// the longword that holds the next instruction is missed when that longword
// was already read for the current one, and seen when it was not; the page
// after an instruction is translated only when an instruction starts there
// or reaches into it.
#include "mapped.h"
#include "pdp11_io.h"
#include "vax_uba.h"

using namespace vaxtest;

namespace {

struct StaleCase {
    const char* name;
    std::vector<uint8_t> code;
    int32_t r0;  // INCL R0 ran (1), or the DECL written over it (-1)
};

// R1 = CODE. MOVB #^XD7, d(R1) turns the INCL R0 that follows it into
// DECL R0; NOPs in front move where the MOVB ends.
const StaleCase stale_cases[] = {
    // MOVB at CODE+1 ends at CODE+5: its last byte brought in the longword
    // CODE+4, which holds the INCL at CODE+6.
    {"next instruction already read", {0x01, 0x90, 0x8F, 0xD7, 0xA1, 0x06, 0xD6, 0x50, 0x00}, 1},
    // MOVB at CODE+3 ends at CODE+7: the INCL at CODE+8 is in a longword
    // not yet read.
    {"next instruction not yet read",
     {0x01, 0x01, 0x01, 0x90, 0x8F, 0xD7, 0xA1, 0x08, 0xD6, 0x50, 0x00},
     -1},
    // A taken branch drops what was read: BRB .+2 between them.
    {"branch between", {0x90, 0x8F, 0xD7, 0xA1, 0x07, 0x11, 0x00, 0xD6, 0x50, 0x00}, -1},
    // The same write made by a string instruction: MOVC3 #1,(R2),d(R1),
    // R2 pointing at a ^XD7 byte (MOVC3 leaves R0 zero).
    {"string write, next instruction already read", {0x01, 0x28, 0x01, 0x62, 0xA1, 0x06, 0xD6, 0x50, 0x00}, 1},
    {"string write, next instruction not yet read",
     {0x01, 0x01, 0x01, 0x28, 0x01, 0x62, 0xA1, 0x08, 0xD6, 0x50, 0x00},
     -1},
};

class StaleCases : public CpuTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleCases, WriteToTheInstructionStream) {
    const StaleCase& c = GetParam();
    R[1] = static_cast<int32_t>(CODE);
    R[2] = static_cast<int32_t>(CODE + 0x80);
    vax_cpu.mem[CODE + 0x80] = 0xD7;
    t_stat r = run(c.code);
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(R[0], c.r0);
    EXPECT_EQ(PC, static_cast<int32_t>(CODE + c.code.size()));
    EXPECT_EQ(vax_cpu.mem[CODE + c.code.size() - 3], 0xD7) << "memory changed either way";
}

INSTANTIATE_TEST_SUITE_P(Table, StaleCases, ::testing::ValuesIn(stale_cases), case_name);

// The same through Unibus DMA, from an event that runs before the second
// instruction: NOPs first, then INCL R0 at CODE + at, which the DMA turns
// into DECL R0 by writing its opcode byte.
struct DmaStaleCase {
    const char* name;
    uint32_t at;  // where the INCL starts
    int32_t r0;
};

const DmaStaleCase dma_stale_cases[] = {
    // After the NOP at CODE, the longword CODE was read: CODE + 3 is stale.
    {"in the longword already read", 3, 1},
    // CODE + 4 lies in a longword not read yet: the DMA's byte runs.
    {"in a longword not yet read", 4, -1},
};

uint8_t dma_opcode = 0xD7;
uint32_t dma_at = 0;
t_stat dma_svc(UNIT*) {
    EXPECT_EQ(uba_dma_wr_bytes(CODE + dma_at, 1, &dma_opcode), 0);
    return SCPE_OK;
}
UNIT dma_unit = UDATA(dma_svc, 0, 0);

class DmaStaleCases : public CpuTest, public ::testing::WithParamInterface<DmaStaleCase> {};

TEST_P(DmaStaleCases, DmaIntoTheInstructionStream) {
    const DmaStaleCase& c = GetParam();
    uint32_t saved_map = uba_map[CODE >> 9];
    uba_map[CODE >> 9] = 0x80000000u | (CODE >> 9);  // Unibus page = physical page
    std::vector<uint8_t> code(c.at, 0x01);
    code.insert(code.end(), {0xD6, 0x50, 0x00});
    dma_at = c.at;
    sim_event_queue_reset();
    sim_activate(&dma_unit, 1);
    t_stat r = run(code);
    uba_map[CODE >> 9] = saved_map;
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(R[0], c.r0);
    EXPECT_EQ(vax_cpu.mem[CODE + c.at], 0xD7) << "memory changed either way";
}

INSTANTIATE_TEST_SUITE_P(Table, DmaStaleCases, ::testing::ValuesIn(dma_stale_cases), case_name);

class PrefetchPageTest : public MappedTest {
protected:
    static constexpr uint32_t NEXT_PAGE = CODE + 0x200;

    // Runs code that ends at or crosses into the page after CODE's, which
    // is invalid.
    t_stat run_at_page_end(const std::vector<uint8_t>& code, uint32_t start) {
        poke(start, code);
        set_valid(SYS | NEXT_PAGE, false);
        PC = static_cast<int32_t>(SYS | start);
        SP = static_cast<int32_t>(SYS | STACK);
        return cpu_execute();
    }
};

// MOVL #1, R0 in the last three bytes of the page runs; the fault comes
// with the next instruction, at the start of the invalid page.
TEST_F(PrefetchPageTest, InstructionEndingAtThePageEnd) {
    t_stat r = run_at_page_end({0xD0, 0x01, 0x50}, NEXT_PAGE - 3);
    expect_fault(r, TNV);
    EXPECT_EQ(R[0], 1);
    EXPECT_EQ(frame(1), SYS | NEXT_PAGE) << "faulting address";
    EXPECT_EQ(frame(2), SYS | NEXT_PAGE) << "PC of the frame";
}

// MOVL #^X12345678, R0 reaching three bytes into the invalid page faults
// before it has any effect, with the PC of the instruction.
TEST_F(PrefetchPageTest, InstructionCrossingIntoAnInvalidPage) {
    R[0] = 7;
    t_stat r = run_at_page_end({0xD0, 0x8F, 0x78, 0x56, 0x34, 0x12, 0x50}, NEXT_PAGE - 4);
    expect_fault(r, TNV);
    EXPECT_EQ(R[0], 7);
    EXPECT_EQ(frame(1), SYS | NEXT_PAGE) << "faulting address";
    EXPECT_EQ(frame(2), SYS | (NEXT_PAGE - 4)) << "PC of the frame";
}

// A taken branch empties the queue; the next opcode's longword is read at
// once when the page is known, else the long way. The target here is the
// last byte of a longword and the instruction there, MOVL #^X12345678, R0,
// runs on into the next page, whose translation is made as the fetch gets
// there (none is in the translation buffer when the run starts).
TEST_F(PrefetchPageTest, BranchToTheLastByteOfALongwordBeforeAPage) {
    const uint32_t target = NEXT_PAGE - 1;
    poke(target, {0xD0, 0x8F, 0x78, 0x56, 0x34, 0x12, 0x50, 0x00});
    // JMP @#target
    t_stat r = run_mapped({0x17, 0x9F, static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8), 0x00,
                           0x80},
                          SYS | STACK);
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(R[0], 0x12345678);
    EXPECT_EQ(PC, static_cast<int32_t>(SYS | (target + 8)));
}

// The same without memory management.
TEST_F(CpuTest, BranchToTheLastByteOfALongword) {
    poke(CODE + 0x23, {0xD0, 0x8F, 0x78, 0x56, 0x34, 0x12, 0x50, 0x00});
    t_stat r = run({0x11, 0x21});  // BRB CODE+0x23
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(R[0], 0x12345678);
    EXPECT_EQ(PC, static_cast<int32_t>(CODE + 0x2B));
}

// A translation-buffer entry that maps the target page but not for the
// current mode: the instruction fetch in user mode takes the
// access-control violation, as a fetch through a missing entry would.
TEST_F(PrefetchPageTest, BranchTargetTheModeCannotRead) {
    constexpr uint32_t page = 0x6000;
    constexpr uint32_t kernel_write = 2u << 27;  // protection KW: kernel reads and writes
    poke(page, {0x01, 0x00});
    poke_l(pte_address(page), PTE_VALID | kernel_write | (page >> 9));
    tlb_invalidate_all();
    int32_t status;
    ASSERT_GE(probe_virtual(SYS | page, 1, &status), 0) << "the kernel's entry";
    ASSERT_TRUE(tlb_entry_valid(SYS | page));
    PC = static_cast<int32_t>(SYS | page);
    SP = static_cast<int32_t>(SYS | STACK);
    PSL = 0x03C00000;  // user mode, previous user
    t_stat r = cpu_execute();
    expect_fault(r, 0x20);
    EXPECT_EQ(frame(0), 0u) << "reason: a read";
    EXPECT_EQ(frame(1), SYS | page) << "faulting address";
    EXPECT_EQ(frame(2), SYS | page) << "PC of the frame";
}

}  // namespace
