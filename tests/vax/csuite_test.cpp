// The compiled-C differential suite: every program of tests/vax/progs/csuite
// (built by its build.sh with the VAX cross compiler and, natively, for
// 32-bit x86) runs on the processor, and the text it leaves in its output
// area, and prints on the console terminal, must equal the native build's
// output, committed beside it as NAME.expected. main's result (0) stays in
// R0 at the HALT. tests/e2e/vax/test_csuite_console.py compares what the
// real program prints, with memory management off and on.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "cpu_fixture.h"
#include "vax_sys.h"

using namespace vaxtest;

namespace {

const std::string kDir = std::string(TEST_SOURCE_DIR) + "/vax/progs/csuite/";
constexpr uint32_t LOAD = 0x200;
constexpr uint32_t OUT = 0x100000;  // byte count, then the text
constexpr uint32_t OUT_MAX = 0xFFFC;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> programs() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(kDir))
        if (e.path().extension() == ".expected") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

t_stat limit_service(UNIT*) { return SCPE_STEP; }

class CSuite : public CpuTest, public ::testing::WithParamInterface<std::string> {
protected:
    UNIT limit = UDATA(limit_service, UNIT_IDLE_CAPABLE, 0);  // HALT does not wait for it

    void SetUp() override {
        CpuTest::SetUp();
        sim_simulation_thread = std::this_thread::get_id();
        sim_event_queue_reset();
        ASSERT_EQ(tto_dev.reset(&tto_dev), SCPE_OK);  // the transmitter ready
    }
    void TearDown() override { sim_cancel(&limit); }

    // Loads NAME.bin at 0x200 and runs it, bounded by an instruction count
    // so that a program that goes astray ends the test; what it prints on
    // the console terminal is kept in `console`.
    t_stat run_program(const std::string& name, int32_t max_instructions) {
        std::string image = slurp(kDir + name + ".bin");
        EXPECT_FALSE(image.empty()) << name;
        std::memcpy(vax_cpu.mem + LOAD, image.data(), image.size());
        PC = static_cast<int32_t>(LOAD);
        sim_interval = 0;
        sim_activate(&limit, max_instructions);
        testing::internal::CaptureStdout();
        t_stat r = cpu_execute();
        std::fflush(stdout);
        console = testing::internal::GetCapturedStdout();
        return r;
    }

    std::string console;

    std::string output() {
        uint32_t n = std::min(peek_l(OUT), OUT_MAX);
        return std::string(reinterpret_cast<const char*>(vax_cpu.mem + OUT + 4), n);
    }
};

TEST_P(CSuite, PrintsWhatTheNativeBuildPrints) {
    const std::string& name = GetParam();
    std::string expected = slurp(kDir + name + ".expected");
    ASSERT_FALSE(expected.empty());
    t_stat r = run_program(name, 200000000);
    ASSERT_EQ(r, STOP_HALT) << "PC " << std::hex << PC << " exception " << cpu_last_exception << "\n"
                            << output();
    EXPECT_EQ(R[0], 0);
    EXPECT_EQ(output(), expected);
    EXPECT_EQ(console, expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, CSuite, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

namespace {

// The benchmark behind tools/bench (disabled: not a test): the compiled-C
// workload progs/csuite/cbench for BENCH_C_PASSES passes (default 300);
// prints VAX instruction times (the event clock, which also counts string
// work) per second.
TEST_F(CSuite, DISABLED_Benchmark) {
    const char* env = std::getenv("BENCH_C_PASSES");
    uint32_t passes = env ? static_cast<uint32_t>(std::atoi(env)) : 300;
    poke_l(0x110000, passes);
    double before = sim_elapsed_time();
    auto start = std::chrono::steady_clock::now();
    t_stat r = run_program("cbench", 0x7FFFFFFF);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double instructions = sim_elapsed_time() - before;
    ASSERT_EQ(r, STOP_HALT);
    std::string result = output();
    if (!result.empty() && result.back() == '\n') result.pop_back();
    std::printf("compiled C: %.0f VAX instruction times in %.3f s: %.1f million per second (%s)\n",
                instructions, seconds, instructions / seconds / 1e6, result.c_str());
}

}  // namespace
