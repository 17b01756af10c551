// State of the remote console shared by its two source files.
#pragma once

#include "sim_remote.h"
#include "sim_tmxr.h"

#include <string>
#include <vector>

namespace sim_rem {

// Debug flags of REM-CON.
constexpr uint32_t DBG_TRC = TMXR_DBG_TRC;
constexpr uint32_t DBG_XMT = TMXR_DBG_XMT;
constexpr uint32_t DBG_RCV = TMXR_DBG_RCV;
constexpr uint32_t DBG_CON = TMXR_DBG_CON;
constexpr uint32_t DBG_CMD = 0x20;
constexpr uint32_t DBG_MODE = 0x4;
constexpr uint32_t DBG_REP = 0x8;
constexpr uint32_t DBG_SAM = 0x10;

// A sampled register: per bit a moving sum over the last N samples and its
// ring of N one-bit samples.
struct SampledRegister {
    REGISTER* reg = nullptr;
    uint32_t index = 0;
    bool element = false;   // written with its subscript
    bool indirect = false;  // the value is an address whose memory is sampled
    DEVICE* dptr = nullptr;
    UNIT* uptr = nullptr;
    uint32_t bits = 0;
    std::vector<int32_t> sums;
    std::vector<uint8_t> ring;  // bits x N
};

// How a connection has got so far with the access check.
enum class Access { open, password, denied };

struct Line {
    int32_t number = 0;
    TMLN* lp = nullptr;
    UNIT* repeat_unit = nullptr;
    UNIT* sample_unit = nullptr;
    bool was_connected = false;
    Access access = Access::open;
    std::string password_input;
    LineEditor editor;
    bool typing = false;       // a single command is being typed
    bool single_mode = true;
    bool prompted = false;     // the prompt of the command being typed is written
    bool in_command_mode = false;  // the machine is paused for this line
    int32_t read_timeout = 0;
    uint32_t last_input_ms = 0;
    std::string actions;       // pending actions (EXECUTE, REPEAT)
    size_t action_pos = 0;
    bool has_actions = false;
    int32_t repeat_interval = 0;
    bool repeat_pending = false;
    std::string repeat_action;
    int32_t sample_interval = 0;
    int32_t sample_dither = 0;
    int32_t samples = 0;       // N
    int32_t sample_pos = 0;    // next ring slot
    std::vector<SampledRegister> regs;
    std::string out;           // output not yet taken by the line
    size_t out_pos = 0;
    uint32_t out_stall_since = 0;  // host ms; 0: the line is taking output
    uint64_t out_dropped = 0;
    int32_t step_count = 0;    // STEP in progress
};

struct State {
    TMXR mux;
    std::vector<TMLN> tmlns;
    std::vector<UNIT> units;
    std::vector<Line> lines;
    int32_t connections = 0;
    int32_t default_timeout = 0;
    int32_t buffer_size = 0;
    int32_t active_line = -1;       // line whose command runs in command context
    std::string queued_command;     // as typed
    std::string checked_command;    // the expansion that was checked, and is run
    t_stat pending_status = SCPE_OK;
    bool pending_done = false;
    bool master_announced = false;
    bool master_in_command = false;
    bool master_loop = false;       // SET REMOTE MASTER is running its loop
    bool write_allowed = false;     // SET REMOTE WRITE from the local console
    bool write_refused = false;
    bool refuse_writes = false;     // a non-master remote command is running
    std::string password;           // empty: none
    std::string password_file;
    std::string allow;
    std::string port;               // as given to TELNET=
};

extern State rem;

bool listening();
// Output for a line: queued (capped) and sent from the polls.
void line_write(Line& l, const std::string& text);
void line_printf(Line& l, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Sends what the line can take now; drops a line that has taken nothing for
// STALL_DROP_MS. False when the line was dropped.
bool pump_output(Line& l);
void pump_all_output();
bool output_pending(const Line& l);
void close_line(Line& l);
void stop_repeat(Line& l);
void stop_collect(Line& l);
void reset_line_state(Line& l);
// The access check and the banner of a new connection.
void start_session(Line& l);
// Feeds input to a line still in its access check; true while it is.
bool access_pending(Line& l);
t_stat poll_connections();
// Reads what has come on every line; received data is not traced while a
// line is taking a password.
void poll_input();
void schedule_sample(Line& l, int32_t delay);
void update_samples(bool running);
void print_samples(FILE* st, const Line& l);
void print_sample_setup(FILE* st, const Line& l);
t_stat cmd_svc(UNIT* uptr);
t_stat repeat_svc(UNIT* uptr);
t_stat sample_svc(UNIT* uptr);
Line* executing_line();

}  // namespace sim_rem
