// EXPECT and SEND.
//
// EXPECT rules watch the characters the machine writes to the console (or
// to one multiplexer line): when a rule's text or regular expression has
// been seen, the rule queues its actions and stops the simulation after its
// halt-after delay. SEND queues bytes that the console keyboard poll (or the
// line's input routine) delivers as if typed, after a delay before the
// first byte and between bytes.
//
// Each console or line owns one EXPECT_CONTEXT and one SEND_CONTEXT. Its
// output routine calls sim_expect_match for every character written; its
// input routine calls sim_send_next_byte before it reads real input. The
// console's pair is sim_con_expect and sim_con_send.
#pragma once

#include "sim_defs.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct EXPECT_REGEX;  // a compiled regular expression
struct EXPECT_REGEX_FREE {
    void operator()(EXPECT_REGEX* regex) const;
};

struct EXPECT_RULE {
    std::vector<uint8_t> match;      // decoded match string (literal rules)
    std::string match_text;          // the string as typed, quotes included
    int32_t repeat_count = 0;        // matches still to let pass before firing
    uint32_t halt_after = 0;         // instructions (microseconds with -T)
    uint32_t switches = 0;           // -P -C -R -I -T of the EXPECT command
    std::unique_ptr<EXPECT_REGEX, EXPECT_REGEX_FREE> regex;  // -R rules
    int32_t sub_expressions = 0;     // parenthesised groups of the expression
    bool has_actions = false;
    std::string actions;             // stored unexpanded
};

struct EXPECT_CONTEXT {
    DEVICE* device = nullptr;        // owner, for debug output
    uint32_t debug_mask = 0;         // its debug bit for expect activity
    std::vector<EXPECT_RULE> rules;  // in definition order
    std::vector<uint8_t> buffer;     // match buffer: size + 1 bytes
    size_t insert_offset = 0;
    size_t buffer_size = 0;          // usable bytes
    size_t filled = 0;               // valid bytes, at most buffer_size
};

struct SEND_CONTEXT {
    uint64_t delay = 0;              // instructions between injected bytes
    DEVICE* device = nullptr;
    uint32_t debug_mask = 0;
    uint64_t after = 0;              // instructions before the first byte
    double next_time = 0;            // no byte before this time of the SEND clock
    std::vector<uint8_t> buffer;     // pending bytes: extract to insert
    size_t insert_offset = 0;
    size_t extract_offset = 0;
};

// The console's contexts (their device is the console device).
extern EXPECT_CONTEXT sim_con_expect;
extern SEND_CONTEXT sim_con_send;

// Limits: halt-after (EXPECT HALTAFTER= and SET CONSOLE DELAY=) and SEND
// delays.
constexpr uint32_t EXPECT_HALTAFTER_MAX = 2147483647;
constexpr uint32_t SEND_DELAY_MAX = 10000000;

// Commands: EXPECT and SEND with argument 1, NOEXPECT and NOSEND with 0.
t_stat expect_cmd(int32_t flag, const char* text);
t_stat send_cmd(int32_t flag, const char* text);
// SHOW EXPECT {dev:line} {"string"} and SHOW SEND {dev:line}.
t_stat show_expect(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* text);
t_stat show_send(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* text);

// EXPECT rules. The switches of the command are in sim_switch_word.
t_stat sim_expect_parse(EXPECT_CONTEXT* ctx, const char* text);
t_stat sim_expect_set(EXPECT_CONTEXT* ctx, const char* match, int32_t count, uint32_t after,
                      const char* actions);
t_stat sim_expect_clear(EXPECT_CONTEXT* ctx, const char* match);  // rules with this text
t_stat sim_expect_free_all(EXPECT_CONTEXT* ctx);
t_stat sim_expect_show(FILE* st, EXPECT_CONTEXT* ctx, const char* match);  // NULL: all
t_stat sim_expect_list_rules(FILE* st, EXPECT_CONTEXT* ctx);
// One character written by the context's owner.
t_stat sim_expect_match(EXPECT_CONTEXT* ctx, int32_t c);

// SEND input.
t_stat sim_send_queue(SEND_CONTEXT* ctx, const uint8_t* bytes, size_t count, uint64_t after,
                      uint64_t delay);
// True while input is pending: result 0 while it is too soon, else
// STATUS_CHAR with the byte. False when nothing is pending.
bool sim_send_next_byte(SEND_CONTEXT* ctx, t_stat* result);
t_stat sim_send_clear(SEND_CONTEXT* ctx);
// Simulated time is about to restart at 0, dropping this many instructions:
// pending SEND input keeps the wait it has left.
void sim_send_time_reset(double dropped);
t_stat sim_send_show(FILE* st, SEND_CONTEXT* ctx);

// Console shortcuts of SET CONSOLE: HALT=text (flag 1) and NOHALT (0),
// DELAY=n, RESPONSE=text (1) and NORESPONSE (0).
t_stat sim_set_console_halt(int32_t flag, const char* text);
t_stat sim_set_console_delay(int32_t flag, const char* text);
t_stat sim_set_console_response(int32_t flag, const char* text);
