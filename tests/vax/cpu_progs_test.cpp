// Assembled VAX programs (tests/vax/progs, rebuilt by build.sh) run on the
// processor; their results are checked in registers and memory.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "cpu_fixture.h"

using namespace vaxtest;

namespace {

std::vector<uint8_t> image(const char* name) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/progs/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(CpuTest, IntegerWorkout) {
    std::vector<uint8_t> prog = image("intmix.bin");
    ASSERT_FALSE(prog.empty());
    poke(0x200, prog);
    PC = 0x200;
    t_stat r = cpu_execute();
    ASSERT_EQ(r, STOP_HALT) << "PC " << std::hex << PC;
    EXPECT_EQ(peek_l(0x4000), 338350u);   // sum of squares
    EXPECT_EQ(peek_l(0x4004), 832040u);   // fib(30)
    EXPECT_EQ(R[7], 832040);
    EXPECT_EQ(peek_l(0x4008), 21u);       // gcd(1071, 462)
    EXPECT_EQ(R[8], 21);
    EXPECT_EQ(peek_l(0x400C), 1111u);     // CASE dispatch
    EXPECT_EQ(R[9], 1111);
    int32_t sorted[8] = {5, -3, 12, 0, -40, 7, 7, 100};
    std::sort(std::begin(sorted), std::end(sorted));
    for (int i = 0; i < 8; i++) EXPECT_EQ(static_cast<int32_t>(peek_l(0x4010 + 4 * i)), sorted[i]) << i;
    const char* hello = "Hello, VAX world";
    for (int i = 0; i < 16; i++) EXPECT_EQ(vax_cpu.mem[0x404F - i], static_cast<uint8_t>(hello[i])) << i;
    EXPECT_EQ(peek_l(0x4030), 0xFFFFFFFEu);  // ADWC carry into the high longword
    EXPECT_EQ(peek_l(0x4034), 4u);
    EXPECT_EQ(peek_l(0x4038), 0x34567801u);  // EMUL
    EXPECT_EQ(peek_l(0x403C), 0x12u);
    EXPECT_EQ(static_cast<uint32_t>(R[10]), 0xF0F0F0FFu);
    EXPECT_EQ(R[11], 20);  // bits set in R10
    EXPECT_EQ(SP, 0x200);  // every call returned
}

// The benchmark's loop runs its count of passes and leaves its counters.
TEST_F(CpuTest, BenchmarkLoop) {
    std::vector<uint8_t> prog = image("bench.bin");
    ASSERT_FALSE(prog.empty());
    poke(0x200, prog);
    PC = 0x200;
    R[11] = 1000;
    t_stat r = cpu_execute();
    ASSERT_EQ(r, STOP_HALT) << "PC " << std::hex << PC;
    EXPECT_EQ(R[9], 1000);  // INCL R9 once per pass
    EXPECT_EQ(R[11], 0);
    EXPECT_EQ(SP, 0x200);
}

}  // namespace
