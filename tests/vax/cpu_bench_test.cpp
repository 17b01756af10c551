// The benchmarks behind tools/bench (disabled: not tests). Run the loop mix
// of progs/bench.s for BENCH_PASSES passes (default 3000000) and print the
// VAX instructions per second: with memory management off, and with it on
// (P0 space mapped page for page onto the same frames through a process
// page table in system space, so every reference goes through the
// translation buffer).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cpu_fixture.h"

using namespace vaxtest;

namespace {

void run_bench(const char* label) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/progs/bench.bin", std::ios::binary);
    std::vector<uint8_t> prog(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(prog.empty());
    const char* env = std::getenv("BENCH_PASSES");
    int32_t passes = env ? std::atoi(env) : 3000000;
    poke(0x200, prog);
    PC = 0x200;
    R[11] = passes;
    auto start = std::chrono::steady_clock::now();
    t_stat r = cpu_execute();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r, STOP_HALT);
    EXPECT_EQ(R[11], 0);
    double instructions = 32.0 * passes + 3;
    std::printf("%s: %.0f VAX instructions in %.3f s: %.1f million VAX instructions per second\n", label,
                instructions, seconds, instructions / seconds / 1e6);
}

TEST_F(CpuTest, DISABLED_Benchmark) { run_bench("memory management off"); }

TEST_F(CpuTest, DISABLED_BenchmarkMapped) {
    constexpr uint32_t spt = 0x20000, p0t = 0x21000, pages = 0x80;
    for (uint32_t i = 0; i < 0x110; i++) poke_l(spt + 4 * i, 0x90000000u | i);   // valid, kernel write
    for (uint32_t i = 0; i < pages; i++) poke_l(p0t + 4 * i, 0xA0000000u | i);  // valid, all write
    SBR = spt;
    SLR = 0x110;
    P0BR = static_cast<int32_t>(0x80000000u + p0t);
    P0LR = pages;
    P1LR = 0x200000;
    tlb_invalidate_all();
    mapen = 1;
    run_bench("memory management on");
}

}  // namespace
