// The benchmark behind tools/bench (disabled: not a test). Runs the loop mix
// of progs/bench.s for BENCH_PASSES passes (default 3000000) and prints the
// VAX instructions per second.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cpu_fixture.h"

using namespace vaxtest;

namespace {

TEST_F(CpuTest, DISABLED_Benchmark) {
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
    double instructions = 32.0 * passes + 3;
    std::printf("%.0f VAX instructions in %.3f s: %.1f million VAX instructions per second\n",
                instructions, seconds, instructions / seconds / 1e6);
}

}  // namespace
