// Remote console: control of the simulator over Telnet while it runs.
//
// The internal device REM-CON is a terminal multiplexer with 2 + 2n units
// once SET REMOTE CONNECTIONS=n (or TELNET=) gives it n lines: unit 0 polls
// for connections every second, unit 1 reads and runs commands, then one
// repeat unit and one sample unit per line. A connection starts in
// single-command mode (each command runs between instructions while the
// machine keeps running); the WRU character pauses the machine and gives
// the line a prompt until CONTINUE or its read timeout. In master mode the
// first line replaces the local console until it says EXIT.
//
// Access: the listener binds the loopback address unless an interface is
// named; a listener elsewhere needs a password (SET REMOTE PASSWORDFILE= or
// the environment variable ZAR820_REMOTE_PASSWORD) or an ALLOW= list of
// peer addresses. Commands from a non-master line that write host files or
// plant aliases are refused unless the local console gave SET REMOTE WRITE.
//
//   sim_remote.cpp      device, SET/SHOW REMOTE, access, connection poll,
//                       per-line output queues
//   sim_remote_cmd.cpp  the command unit: modes, editing, command tables,
//                       STEP/CONTINUE/EXECUTE/REPEAT/COLLECT/SAMPLEOUT/HELP,
//                       the pending command run in command context
#pragma once

#include "sim_defs.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct TMLN;

extern DEVICE sim_rem_con_dev;

// SET REMOTE MASTER is in force.
extern bool sim_rem_master_mode;

t_stat sim_set_remote(int32_t arg, const char* text);
t_stat sim_show_remote(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t arg, const char* text);

// Runs the command the command unit checked and queued (status SCPE_REMOTE
// from the instruction loop), in command context.
t_stat sim_rem_con_run_pending_cmd();

// The master-mode steps of the console check before a run: waits (polling
// for connections) until the master line is connected, counting the
// seconds spent in *tries, and refuses a master whose console is the host
// window. SCPE_OK outside master mode.
t_stat sim_rem_check_master_console(int32_t* tries, bool console_on_line);

// False while a command from a remote line other than the master runs and
// the local console has not given SET REMOTE WRITE: host files must not be
// opened for writing then. A refusal is remembered and reported as
// "Invalid remote console command".
bool sim_rem_file_write_allowed();
void sim_rem_note_write_refused();

// Pieces with no state of their own, for the command unit and its tests.
namespace sim_rem {

constexpr int32_t MAX_LINES = 40;
constexpr size_t COMMAND_MAX = 2559;                     // longest command line
constexpr int32_t COLLECT_MAX_SAMPLES = 1000000;      // samples per bit
constexpr size_t COLLECT_MAX_RING_BYTES = 32u << 20;  // sample rings per line
constexpr size_t OUTPUT_QUEUE_MAX = 4u << 20;         // queued output per line
constexpr size_t CAPTURE_MAX = 1u << 20;              // output of one command
constexpr uint32_t STALL_DROP_MS = 30000;             // a line taking nothing is dropped

// Line editor of one line: feeds one received character.
enum class EditResult { none, echo, erase_char, erase_line, complete, too_long, end_session };
struct LineEditor {
    std::string buffer;
    bool discarding = false;  // after an over-long line, until its end
    bool any_input() const { return !buffer.empty(); }
    EditResult feed(uint8_t c);
};

// REPEAT EVERY n USECS command | REPEAT STOP {ALL}.
struct RepeatSpec {
    bool stop = false;
    bool all = false;
    int32_t usecs = 0;
    std::string command;
};
t_stat parse_repeat(const char* text, RepeatSpec* spec, std::string* message);

// COLLECT n SAMPLES EVERY m CYCLES {DITHER p PERCENT} reg{,reg...} |
// COLLECT STOP {ALL}.
struct CollectSpec {
    bool stop = false;
    bool all = false;
    int32_t samples = 0;
    int32_t cycles = 0;
    int32_t dither = 0;
    std::string registers;
};
t_stat parse_collect(const char* text, CollectSpec* spec, std::string* message);

// The delay d with p percent of dither from a random value.
int32_t dither_delay(int32_t delay, int32_t percent, uint32_t random);
void seed_dither(uint32_t seed);
uint32_t next_dither_random();

// Comparison whose time does not depend on where the texts differ.
bool equal_constant_time(std::string_view a, std::string_view b);
// True when the peer ("host:port" or "[host]:port") has an address of the
// list (addresses separated by ";").
bool peer_allowed(const std::string& allow_list, const std::string& peer);
// True when every address the host text resolves to is a loopback address.
bool host_is_loopback(const std::string& host);
// The WRU character as the banner writes it.
std::string wru_text(int32_t wru);

}  // namespace sim_rem
