// What the tape library's two files share (not for controllers).
#pragma once

#include "sim_tape.h"

namespace tape_impl {

struct TAPE_FORMAT {
    const char* name;     // NULL: an unused row
    uint32_t unit_flags;  // flags the format adds to the unit
    uint64_t bot_limit;   // at or below this position the tape is at BOT
    uint64_t word_size;   // bytes of a length word
};
extern const TAPE_FORMAT tape_formats[8];

uint64_t file_size(UNIT* uptr);
bool str_on(UNIT* uptr);
// The movers and writers of the framings (see sim_tape_framing.cpp).
t_stat rd_lntf(UNIT* uptr, uint32_t* bc);
t_stat rd_lntr(UNIT* uptr, uint32_t* bc);
t_stat wr_lnt(UNIT* uptr, uint32_t value);
t_stat aws_wr_record(UNIT* uptr, const uint8_t* buffer, uint32_t length);
t_stat write_record(UNIT* uptr, uint8_t* buffer, uint32_t word);
t_stat write_tape_mark(UNIT* uptr);
t_stat write_eom(UNIT* uptr);

// "Position not updated" as the current operation sees it. On the I/O
// thread it lives in the tape context, because the simulation thread reads
// and writes the unit's flags meanwhile; the completion copies it into the
// flags on the simulation thread.
bool tape_on_worker();
void tape_set_on_worker(bool on);
inline bool tape_pnu(const UNIT* uptr) {
    return tape_on_worker() ? sim_tape_context(uptr)->worker_pnu : (uptr->flags & UNIT_TAPE_PNU) != 0;
}
inline void tape_put_pnu(UNIT* uptr, bool on) {
    if (tape_on_worker())
        sim_tape_context(uptr)->worker_pnu = on;
    else if (on)
        uptr->flags |= UNIT_TAPE_PNU;
    else
        uptr->flags &= ~UNIT_TAPE_PNU;
}

}  // namespace tape_impl

// Prints the host error and clears the stream's error indicator.
t_stat sim_tape_io_error(UNIT* uptr);
