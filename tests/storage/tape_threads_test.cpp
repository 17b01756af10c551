// The tape library's queued operations on the I/O worker: one script of
// writes, marks, positioning and reads answers the same and leaves the same
// bytes with SET ASYNCH and NOASYNCH; DETACH and NOASYNCH while an operation
// is in flight deliver it once. Runs under ThreadSanitizer in CI.
#include "tape_fixture.h"

#include "sim_setshow.h"

#include <array>
#include <chrono>
#include <functional>
#include <thread>

using namespace tape_test;

namespace {

int delivered;
t_stat last_status;

void completed(UNIT*, t_stat status) {
    ++delivered;
    last_status = status;
}

// Waits (bounded) for the queued operation's completion.
bool wait_delivery(int expected) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (delivered < expected) {
        sim_async_drain();
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

struct Step {
    std::string what;
    t_stat status;
    uint32_t a, b, c;
};

// The script: what each step answered, and the counts it returned.
std::vector<Step> run_script(UNIT* u) {
    std::vector<Step> steps;
    std::vector<uint8_t> record(65535);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7);
    int expected = delivered;
    // The counts are read once the completion has come.
    auto done = [&](const std::string& what, t_stat immediate,
                    const std::function<std::array<uint32_t, 3>()>& counts = nullptr) {
        ++expected;
        EXPECT_TRUE(wait_delivery(expected)) << what;
        EXPECT_EQ(immediate, sim_async_io_enabled ? TAPE_ST_OK : last_status) << what;
        std::array<uint32_t, 3> n{};
        if (counts) n = counts();
        steps.push_back({what, last_status, n[0], n[1], n[2]});
    };
    for (uint32_t length : {80u, 512u, 65535u}) {
        t_stat r = sim_tape_wrrecf_async(u, record.data(), length, completed);
        done("write " + std::to_string(length), r);
    }
    done("mark", sim_tape_wrtmk_async(u, completed));
    done("write 100", sim_tape_wrrecf_async(u, record.data(), 100, completed));
    done("mark", sim_tape_wrtmk_async(u, completed));
    done("mark", sim_tape_wrtmk_async(u, completed));
    uint32_t recs = 0, files = 0, objs = 0;
    t_stat r = sim_tape_position_async(u, TAPE_POS_REWIND, 1, &recs, 1, &files, &objs, completed);
    done("position", r, [&] { return std::array<uint32_t, 3>{recs, files, objs}; });
    r = sim_tape_position_async(u, TAPE_POS_REWIND | TAPE_POS_RECORDS_ONLY, 2, &recs, 0, &files, &objs, completed);
    done("records", r, [&] { return std::array<uint32_t, 3>{recs, files, objs}; });
    std::vector<uint8_t> in(65536);
    uint32_t length = 0;
    r = sim_tape_rdrecf_async(u, in.data(), &length, 65536, completed);
    auto same = [&] {
        return std::array<uint32_t, 3>{length, std::equal(in.begin(), in.begin() + length, record.begin()), 0};
    };
    done("read forward", r, same);
    r = sim_tape_rdrecr_async(u, in.data(), &length, 65536, completed);
    done("read reverse", r, same);
    r = sim_tape_rdrecr_async(u, in.data(), &length, 100, completed);
    done("read reverse short", r, [&] { return std::array<uint32_t, 3>{length, 0, 0}; });
    done("end of medium and rewind", sim_tape_wreomrw_async(u, completed),
         [&] { return std::array<uint32_t, 3>{static_cast<uint32_t>(u->pos), 0, 0}; });
    return steps;
}

}  // namespace

TEST_F(TapeTest, QueuedScriptThreadsSameWithAndWithoutAsynch) {
    sim_quiet_flag = 1;
    std::vector<Step> results[2];
    std::string bytes[2];
    for (int async = 0; async < 2; ++async) {
        set_asynch_cmd(async, "");
        std::string file = path("s" + std::to_string(async) + ".aws");
        ASSERT_EQ(attach_as(0, "AWS", file), SCPE_OK);
        EXPECT_EQ(sim_tape_context(mt(0))->worker.running(), async == 1);
        results[async] = run_script(mt(0));
        ASSERT_EQ(sim_tape_detach(mt(0)), SCPE_OK);
        bytes[async] = read_file(file);
    }
    set_asynch_cmd(0, "");
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i) {
        SCOPED_TRACE(results[0][i].what);
        EXPECT_EQ(results[0][i].status, results[1][i].status);
        EXPECT_EQ(results[0][i].a, results[1][i].a);
        EXPECT_EQ(results[0][i].b, results[1][i].b);
        EXPECT_EQ(results[0][i].c, results[1][i].c);
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    // What the script found: one file then one record is three objects;
    // the second record read both ways; a short buffer refused.
    EXPECT_EQ(results[0][7].status, TAPE_ST_OK);
    EXPECT_EQ(results[0][7].c, 5u);
    EXPECT_EQ(results[0][9].a, 65535u);
    EXPECT_EQ(results[0][9].b, 1u);
    EXPECT_EQ(results[0][10].a, 65535u);
    EXPECT_EQ(results[0][11].status, TAPE_ST_INVALID_LENGTH);
}

// DETACH, NOASYNCH and a unit reset while an operation is in flight: the
// operation finishes, its completion comes exactly once, and what it wrote
// is in the file.
TEST_F(TapeTest, InFlightOperationThreadsDeliveredOnce) {
    sim_quiet_flag = 1;
    std::vector<uint8_t> record(65535, 0xA5);
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        set_asynch_cmd(1, "");
        std::string file = path("f" + std::to_string(way) + ".tap");
        ASSERT_EQ(attach(0, file), SCPE_OK);
        int before = delivered;
        ASSERT_EQ(sim_tape_wrrecf_async(mt(0), record.data(), 65535, completed), TAPE_ST_OK);
        switch (way) {
        case 0: ASSERT_EQ(sim_tape_detach(mt(0)), SCPE_OK); break;
        case 1:
            // NOASYNCH runs the flush hook of the machine's units; MT is not
            // one of them.
            set_asynch_cmd(0, "");
            mt(0)->flush_hook(mt(0));
            break;
        default: sim_tape_reset(mt(0)); break;
        }
        sim_async_drain();
        EXPECT_EQ(delivered, before + 1);
        EXPECT_EQ(last_status, TAPE_ST_OK);
        if (mt(0)->flags & UNIT_ATTACHED) {
            ASSERT_EQ(sim_tape_detach(mt(0)), SCPE_OK);
        }
        sim_async_drain();
        EXPECT_EQ(delivered, before + 1);
        EXPECT_EQ(read_file(file).size(), 4 + 65535u + 1 + 4);  // the odd record is padded
        sim_cancel(mt(0));
    }
    set_asynch_cmd(0, "");
}

// The library's lines around the worker: its start and end, the queued call,
// the completion's dispatch, and the unit hooks sim_is_active and sim_cancel
// reach.
TEST_F(TapeTest, QueuedDebugLinesThreads) {
    std::string log = path("lib.log");
    ASSERT_EQ(sim_debug_open(log.c_str(), 0, 0), SCPE_OK);
    mt_dev()->debug_mask = 0x1;
    sim_async_io_enabled = 1;
    ASSERT_EQ(attach(1, path("dbg.tap")), SCPE_OK);
    int before = delivered;
    ASSERT_EQ(sim_tape_wrtmk_async(mt(1), completed), TAPE_ST_OK);
    EXPECT_TRUE(wait_delivery(before + 1));
    sim_is_active(mt(1));
    sim_cancel(mt(1));
    ASSERT_EQ(sim_tape_detach(mt(1)), SCPE_OK);
    mt_dev()->debug_mask = 0;
    sim_debug_close();
    std::string text = read_file(log);
    char dispatch[96];
    std::snprintf(dispatch, sizeof(dispatch), "_tape_completion_dispatch(unit=1, top=0, callback=%p)\r",
                  reinterpret_cast<void*>(completed));
    for (const char* line : {"_tape_io(unit=1) starting\r", "sim_tape AIO_CALL(op=4, unit=1)\r",
                             static_cast<const char*>(dispatch), "_tape_is_active(unit=1, top=0)\r",
                             "_tape_cancel(unit=1, top=0)\r", "_tape_io(unit=1) exiting\r"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}
