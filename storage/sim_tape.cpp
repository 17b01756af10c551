// The tape library's operations, attach and detach, the attach-time scan,
// the queued variants on the I/O worker, and the self-test (see
// sim_tape.h).
#include "sim_tape_impl.h"

#include "scp.h"
#include "sim_attach.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tape_impl;

namespace {
// Set while the I/O thread performs a queued operation.
thread_local bool on_worker = false;
}  // namespace

// The flag behind this is thread_local, so the simulation thread keeps reading false even while
// the I/O thread is in the middle of an operation.
bool tape_impl::tape_on_worker() { return on_worker; }
void tape_impl::tape_set_on_worker(bool on) { on_worker = on; }

namespace {

// A ZELK or E11 length word splits into 31 bits of byte count and one top bit that flags a record
// error: 0x80000050 is an 80-byte record with the error bit set.
constexpr uint32_t MTR_MAXLEN = 0x7FFFFFFF;
constexpr uint32_t MTR_ERF = 0x80000000;
// Passed as max to read_record, so a longer record comes back as TAPE_ST_INVALID_LENGTH and ends
// the scan instead of making its buffers grow without bound.
constexpr uint32_t SCAN_MAX = 16777215;  // the scan's largest record

int unit_number(UNIT* uptr) { return sim_io_unit_number(uptr); }

#define TAPE_TRACE(uptr, ctx, ...) SIM_IO_DEBUG(uptr, ctx, __VA_ARGS__)

// A call on a unit without a context.
t_stat bad_attach() {
    sim_print_all("Bad Attach\n");
    return SCPE_IERR;
}

// Spaces over up to count records one at a time with space_one (forward or
// reverse), stopping at the first status other than OK.
t_stat space_records(UNIT* uptr, uint32_t count, uint32_t* skipped, t_stat (*space_one)(UNIT*, uint32_t*)) {
    *skipped = 0;
    // Only steps that return OK are counted. A tape mark ends the loop uncounted, so callers that
    // care must add it themselves, as sim_tape_position does. A count of 0 returns OK without
    // touching the tape.
    while (*skipped < count) {
        uint32_t length;
        t_stat st = space_one(uptr, &length);
        if (st != TAPE_ST_OK) return st;
        ++*skipped;
    }
    return TAPE_ST_OK;
}

void dump_record(UNIT* uptr, const uint8_t* data, uint32_t length, const char* label) {
    if (!str_on(uptr)) return;
    DEVICE* dptr = sim_dev_of_unit(uptr);
    // Either mask is enough to turn on the record bytes; with neither, null goes to the dump in
    // place of the data while the length is still passed.
    bool detail = ((dptr->debug_mask | uptr->debug_mask) & TAPE_DBG_DATA) != 0;
    sim_dbg_dump(dptr, uptr, detail ? data : nullptr, "", length, label, TAPE_DBG_STR);
}

// Reads a record found by a mover into buffer (grown to fit when grow is
// given, up to max).
t_stat read_record(UNIT* uptr, bool reverse, uint8_t* buffer, uint32_t* length, uint32_t max,
                   std::vector<uint8_t>* grow) {
    *length = 0;
    // Kept so that a failed read can put the tape back where the call found it.
    uint64_t before = uptr->pos;
    uint32_t word = 0;
    t_stat st = reverse ? rd_lntr(uptr, &word) : rd_lntf(uptr, &word);
    if (st != TAPE_ST_OK) return st;
    // In the other formats the whole word is the count; masking is right just for the two whose
    // top bit is the error flag.
    uint32_t count = sim_tape_format_of(uptr) == TAPE_FMT_ZELK || sim_tape_format_of(uptr) == TAPE_FMT_E11
                         ? word & MTR_MAXLEN
                         : word;
    // A record that does not fit is refused whole, not truncated. Going forward the tape returns
    // to the front of the record, so a caller with a larger buffer can read it again; in reverse
    // the position stays where rd_lntr left it.
    if (count > max) {
        tape_put_pnu(uptr, true);
        if (!reverse) uptr->pos = before;
        return TAPE_ST_INVALID_LENGTH;
    }
    if (grow != nullptr) {
        // The vector grows but does not shrink, so one buffer serves a whole scan. The data
        // pointer must be taken after the resize, which may move the storage.
        if (grow->size() < count) grow->resize(count);
        buffer = grow->data();
    }
    // There is no seek here: the read relies on rd_lntf or rd_lntr having left the stream at the
    // first data byte, in both directions.
    size_t got = count == 0 ? 0 : std::fread(buffer, 1, count, uptr->file);
    // A host error is told apart from a plain end of file. It restores the position and sets
    // "position not updated"; a short read at the end of the file goes on below.
    if (std::ferror(uptr->file)) {
        uptr->pos = before;
        tape_put_pnu(uptr, true);
        return sim_tape_io_error(uptr);
    }
    std::clearerr(uptr->file);
    // A record cut off by the end of the file keeps its stated length: with a count of 80 and 50
    // bytes read, bytes 50 to 79 become zero and the length returned is 80.
    if (got < count) std::memset(buffer + got, 0, count - got);
    // P7B marks the first character of a record with the 0x80 bit. That is framing, not data, so
    // it is stripped before the caller sees it.
    if (sim_tape_format_of(uptr) == TAPE_FMT_P7B && count > 0) buffer[0] &= 0x7F;
    *length = count;
    dump_record(uptr, buffer, count, reverse ? "Record Read Reverse" : "Record Read");
    // The buffer and length are already filled in when TAPE_ST_RECORD_ERROR is returned, so the
    // caller gets the data of a flagged record too. The comparison relies on the order of the
    // TAPE_FMT values.
    return (word & MTR_ERF) && sim_tape_format_of(uptr) <= TAPE_FMT_E11 ? TAPE_ST_RECORD_ERROR : TAPE_ST_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

t_stat sim_tape_rdrecf(UNIT* uptr, uint8_t* buffer, uint32_t* length, uint32_t max) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_rdrecf(unit=%d, buf=%p, max=%d)\n", unit_number(uptr), buffer, max);
    return read_record(uptr, false, buffer, length, max, nullptr);
}

// The bytes land in the buffer in the same order as for a forward read, which is what lets
// sim_tape_validate compare the two with memcmp.
t_stat sim_tape_rdrecr(UNIT* uptr, uint8_t* buffer, uint32_t* length, uint32_t max) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_rdrecr(unit=%d, buf=%p, max=%d)\n", unit_number(uptr), buffer, max);
    return read_record(uptr, true, buffer, length, max, nullptr);
}

t_stat sim_tape_wrrecf(UNIT* uptr, uint8_t* buffer, uint32_t length) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_wrrecf(unit=%d, buf=%p, bc=%d)\n", unit_number(uptr), buffer,
               static_cast<int>(length));
    // The length may carry the record error bit. The masked count is used for the dumps and the
    // zero test, while write_record gets the full word: 0x80000050 dumps 80 bytes and still passes
    // the flag on.
    uint32_t count = length & MTR_MAXLEN;
    dump_record(uptr, buffer, count, "Record Write");
    // Cleared before the checks, so even a write refused as unattached or write protected ends the
    // "position not updated" state.
    tape_put_pnu(uptr, false);
    if (!(uptr->flags & UNIT_ATTACHED)) return TAPE_ST_UNATTACHED;
    if (sim_tape_write_protected(uptr)) return TAPE_ST_WRITE_PROTECTED;
    // An empty record writes nothing and succeeds. It must not reach the file, since a zero length
    // word is a tape mark in framings such as ZELK and E11.
    if (count == 0) return TAPE_ST_OK;
    t_stat st = write_record(uptr, buffer, length);
    if (st == TAPE_ST_OK) dump_record(uptr, buffer, count, "Record Written");
    return st;
}

t_stat sim_tape_wrtmk(UNIT* uptr) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_wrtmk(unit=%d)\n", unit_number(uptr));
    tape_put_pnu(uptr, false);
    if (!(uptr->flags & UNIT_ATTACHED)) return TAPE_ST_UNATTACHED;
    if (sim_tape_write_protected(uptr)) return TAPE_ST_WRITE_PROTECTED;
    return write_tape_mark(uptr);
}

t_stat sim_tape_wreom(UNIT* uptr) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_wreom(unit=%d)\n", unit_number(uptr));
    tape_put_pnu(uptr, false);
    if (!(uptr->flags & UNIT_ATTACHED)) return TAPE_ST_UNATTACHED;
    return write_eom(uptr);
}

t_stat sim_tape_wreomrw(UNIT* uptr) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_wreomrw(unit=%d)\n", unit_number(uptr));
    t_stat st = sim_tape_wreom(uptr);
    // The rewind is made only after the end of medium was written; on failure the tape stays put
    // and the write's status is returned.
    if (st == TAPE_ST_OK) st = sim_tape_rewind(uptr);
    return st;
}

t_stat sim_tape_wrgap(UNIT* uptr, uint32_t gaplen) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_wrgap(unit=%d, gaplen=%u)\n", unit_number(uptr), gaplen);
    // Indexed by the unit's density code. Codes whose entry is 0 have no density to turn a length
    // into bytes, so the call fails with TAPE_ST_IO_ERROR.
    static const uint32_t bpi[8] = {0, 200, 556, 800, 1600, 6250, 0, 0};
    uint32_t density = bpi[(uptr->dyn_flags & UNIT_DYN_DENSITY) >> TAPE_DENSITY_SHIFT];
    if (density == 0) return TAPE_ST_IO_ERROR;
    // The gap length is in tenths of an inch: 30 at 1600 bpi gives 30 * 1600 / 10 = 4800 bytes.
    // The product is taken in 64 bits because a gap length of 1000000 at 6250 bpi passes 32 bits
    // before the division.
    return sim_tape_erase_gap(uptr, static_cast<uint32_t>(uint64_t{gaplen} * density / 10));
}

// ---------------------------------------------------------------------------
// Spacing

t_stat sim_tape_sprecf(UNIT* uptr, uint32_t* length) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_sprecf(unit=%d)\n", unit_number(uptr));
    // Spacing looks at the length word alone and reads no data. The error bit is masked out of the
    // length and, unlike in read_record, is not turned into TAPE_ST_RECORD_ERROR.
    t_stat st = rd_lntf(uptr, length);
    if (sim_tape_format_of(uptr) <= TAPE_FMT_E11) *length &= MTR_MAXLEN;
    return st;
}

t_stat sim_tape_sprecsf(UNIT* uptr, uint32_t count, uint32_t* skipped) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_sprecsf(unit=%d, count=%d)\n", unit_number(uptr), static_cast<int>(count));
    return space_records(uptr, count, skipped, sim_tape_sprecf);
}

t_stat sim_tape_sprecr(UNIT* uptr, uint32_t* length) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_sprecr(unit=%d)\n", unit_number(uptr));
    if (tape_pnu(uptr)) {
        // The last operation did not move the tape: this one has nothing
        // to undo.
        tape_put_pnu(uptr, false);
        *length = 0;
        // space_records counts this OK as a record. With the flag set, spacing back 3 records
        // therefore uses the first step to clear the flag and moves the tape over two.
        return TAPE_ST_OK;
    }
    t_stat st = rd_lntr(uptr, length);
    if (sim_tape_format_of(uptr) <= TAPE_FMT_E11) *length &= MTR_MAXLEN;
    return st;
}

namespace {

// Takes the context from callers that have already looked it up, so sim_tape_spfilebyrecr can call
// it in a loop without repeating that check.
t_stat sprecsr(UNIT* uptr, TAPE_CONTEXT* ctx, uint32_t count, uint32_t* skipped) {
    TAPE_TRACE(uptr, ctx, "sim_tape_sprecsr(unit=%d, count=%d)\n", unit_number(uptr), static_cast<int>(count));
    return space_records(uptr, count, skipped, sim_tape_sprecr);
}

}  // namespace

t_stat sim_tape_sprecsr(UNIT* uptr, uint32_t count, uint32_t* skipped) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    return sprecsr(uptr, ctx, count, skipped);
}

t_stat sim_tape_spfilebyrecf(UNIT* uptr, uint32_t count, uint32_t* files, uint32_t* records, bool check_leot) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_spfilebyrecf(unit=%d, count=%d, check_leot=%d)\n", unit_number(uptr),
               static_cast<int>(count), check_leot ? 1 : 0);
    bool last_mark = false;
    if (check_leot) {
        // Whether the object just behind the tape is a tape mark.
        uint32_t length;
        // Seeds last_mark for a pair of marks split between two calls: if the tape stands just
        // after the first mark of a pair, the next mark gives TAPE_ST_LEOT with 0 files. The step
        // back is undone by a step forward; any other status means there is nothing to undo.
        t_stat st = sim_tape_sprecr(uptr, &length);
        if (st == TAPE_ST_OK || st == TAPE_ST_TAPE_MARK) {
            last_mark = st == TAPE_ST_TAPE_MARK;
            sim_tape_sprecf(uptr, &length);
        }
    }
    *files = *records = 0;
    if (count == 0) return TAPE_ST_OK;
    for (;;) {
        uint32_t passed = 0;
        // The huge count means "until something stops it". OK therefore means that a full batch
        // went by without a mark, and the loop carries on; a tape mark ends one file, and any
        // other status ends the call with the totals so far.
        t_stat st = sim_tape_sprecsf(uptr, 0x1FFFFFF, &passed);
        *records += passed;
        // Records in between break the pair, so two marks around a file are not taken for the
        // logical end of the tape.
        if (passed > 0) last_mark = false;
        if (st == TAPE_ST_OK) continue;
        if (st != TAPE_ST_TAPE_MARK) return st;
        ++*files;
        // Tested before the count, so the end of the tape wins. On a tape of two records and two
        // marks with count 2, the first mark makes files 1, the second makes it 2; the tape then
        // backs over the second mark, files returns to 1 and the status is TAPE_ST_LEOT, with the
        // tape between the marks.
        if (check_leot && last_mark) {
            uint32_t back;
            sim_tape_sprecr(uptr, &back);
            --*files;
            return TAPE_ST_LEOT;
        }
        last_mark = true;
        if (*files == count) return TAPE_ST_OK;
    }
}

t_stat sim_tape_spfilef(UNIT* uptr, uint32_t count, uint32_t* files) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_spfilef(unit=%d, count=%d)\n", unit_number(uptr), static_cast<int>(count));
    // Needed as a place for the record total, which this call drops. Without the logical end
    // check, each mark of a pair counts as a file.
    uint32_t records;
    return sim_tape_spfilebyrecf(uptr, count, files, &records, false);
}

t_stat sim_tape_spfilebyrecr(UNIT* uptr, uint32_t count, uint32_t* files, uint32_t* records) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_spfilebyrecr(unit=%d, count=%d)\n", unit_number(uptr), static_cast<int>(count));
    *files = *records = 0;
    if (count == 0) return TAPE_ST_OK;
    for (;;) {
        uint32_t passed = 0;
        // Reverse spacing returns TAPE_ST_TAPE_MARK once per mark met, so the loop ends just on
        // the near-the-start side of the last mark counted. Any status besides OK and a mark ends
        // the call early with partial totals.
        t_stat st = sprecsr(uptr, ctx, 0x1FFFFFF, &passed);
        *records += passed;
        if (st == TAPE_ST_OK) continue;
        if (st != TAPE_ST_TAPE_MARK) return st;
        if (++*files == count) return TAPE_ST_OK;
    }
}

t_stat sim_tape_spfiler(UNIT* uptr, uint32_t count, uint32_t* files) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_spfiler(unit=%d, count=%d)\n", unit_number(uptr), static_cast<int>(count));
    uint32_t records;
    return sim_tape_spfilebyrecr(uptr, count, files, &records);
}

t_stat sim_tape_rewind(UNIT* uptr) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    // A unit that is not attached may be rewound and needs no context; its position and flag are
    // simply cleared. The context is required only when a tape is attached.
    if (uptr->flags & UNIT_ATTACHED) {
        if (ctx == nullptr) return bad_attach();
        TAPE_TRACE(uptr, ctx, "sim_tape_rewind(unit=%d)\n", unit_number(uptr));
    }
    uptr->pos = 0;
    tape_put_pnu(uptr, false);
    return TAPE_ST_OK;
}

t_stat sim_tape_position(UNIT* uptr, uint32_t flags, uint32_t records, uint32_t* records_skipped, uint32_t files,
                         uint32_t* files_skipped, uint32_t* objects_skipped) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    TAPE_TRACE(uptr, ctx, "sim_tape_position(unit=%d, flags=0x%X, recs=%d, files=%d)\n", unit_number(uptr), flags,
               static_cast<int>(records), static_cast<int>(files));
    *records_skipped = *files_skipped = *objects_skipped = 0;
    bool reverse = (flags & TAPE_POS_REVERSE) != 0;
    // The rewind comes first, so the counts that follow are measured from the start of the tape
    // when both are asked for.
    if (flags & TAPE_POS_REWIND) sim_tape_rewind(uptr);
    // In this mode records and tape marks count alike as objects and the files argument is not
    // used. The separate record and file totals stay 0.
    if (flags & TAPE_POS_RECORDS_ONLY) {
        while (*objects_skipped < records) {
            uint32_t length;
            t_stat st = reverse ? sim_tape_sprecr(uptr, &length) : sim_tape_sprecf(uptr, &length);
            if (st != TAPE_ST_OK && st != TAPE_ST_TAPE_MARK) return st;
            ++*objects_skipped;
        }
        return TAPE_ST_OK;
    }
    uint32_t file_records = 0;
    t_stat st;
    if (reverse)
        st = sim_tape_spfilebyrecr(uptr, files, files_skipped, &file_records);
    else
        st = sim_tape_spfilebyrecf(uptr, files, files_skipped, &file_records, (flags & TAPE_POS_CHECK_LEOT) != 0);
    if (st != TAPE_ST_OK) return st;
    st = reverse ? sim_tape_sprecsr(uptr, records, records_skipped) : sim_tape_sprecsf(uptr, records, records_skipped);
    // The mark that stopped the record spacing has been crossed and so counts as a file. Take
    // files 1 and records 5, with 3 records before the first mark and 2 before the next: files
    // skipped is 2, records skipped is 2, and objects are 2 + 2 + 3 = 7. The caller gets
    // TAPE_ST_TAPE_MARK.
    if (st == TAPE_ST_TAPE_MARK) ++*files_skipped;
    *objects_skipped = *records_skipped + *files_skipped + file_records;
    return st;
}

// ---------------------------------------------------------------------------
// The worker

namespace {

// Runs the plain call behind a queued operation with arguments taken from the context. The slots
// have no fixed meaning, so each case must read them exactly as the fill step of its queued
// variant stored them.
t_stat tape_io_run(UNIT* uptr, int32_t op) {
    TAPE_CONTEXT* c = sim_tape_context(uptr);
    switch (op) {
    case TOP_RDRECF: return sim_tape_rdrecf(uptr, c->io_buffer, c->io_out1, c->io_max);
    case TOP_RDRECR: return sim_tape_rdrecr(uptr, c->io_buffer, c->io_out1, c->io_max);
    case TOP_WRRECF: return sim_tape_wrrecf(uptr, c->io_buffer, c->io_count);
    case TOP_WRTMK: return sim_tape_wrtmk(uptr);
    case TOP_WREOM: return sim_tape_wreom(uptr);
    case TOP_WREOMRW: return sim_tape_wreomrw(uptr);
    case TOP_WRGAP: return sim_tape_wrgap(uptr, c->io_arg);
    case TOP_SPRECF: return sim_tape_sprecf(uptr, c->io_out1);
    case TOP_SPRECSF: return sim_tape_sprecsf(uptr, c->io_count, c->io_out1);
    case TOP_SPRECR: return sim_tape_sprecr(uptr, c->io_out1);
    case TOP_SPRECSR: return sim_tape_sprecsr(uptr, c->io_count, c->io_out1);
    case TOP_SPFILEF: return sim_tape_spfilef(uptr, c->io_count, c->io_out1);
    // io_max serves as the check_leot switch here, not as a length.
    case TOP_SPFILEBYRECF: return sim_tape_spfilebyrecf(uptr, c->io_count, c->io_out1, c->io_out2, c->io_max != 0);
    case TOP_SPFILER: return sim_tape_spfiler(uptr, c->io_count, c->io_out1);
    case TOP_SPFILEBYRECR: return sim_tape_spfilebyrecr(uptr, c->io_count, c->io_out1, c->io_out2);
    case TOP_REWIND: return sim_tape_rewind(uptr);
    case TOP_POSITION:
        // io_count carries the flags and io_arg the record count, matching what
        // sim_tape_position_async stores.
        return sim_tape_position(uptr, c->io_count, c->io_arg, c->io_out1, c->io_files, c->io_out2, c->io_out3);
    default: return SCPE_IERR;
    }
}

t_stat tape_io_perform(UNIT* uptr, int32_t op) {
    // The flag brackets the run, so code reached from the operation can ask tape_on_worker which
    // thread it is on. It is cleared again before the thread goes on to other work.
    tape_set_on_worker(true);
    t_stat st = tape_io_run(uptr, op);
    tape_set_on_worker(false);
    return st;
}

// The operation's "position not updated" goes into the unit's flags.
void tape_io_deliver(UNIT* uptr, SIM_IO_CONTEXT* ctx) {
    // The downcast is valid because sim_tape_attach stores a TAPE_CONTEXT through its
    // SIM_IO_CONTEXT base.
    tape_put_pnu(uptr, static_cast<TAPE_CONTEXT*>(ctx)->worker_pnu);
}

// A queued variant: without the I/O thread the call runs here and its
// callback at once; with it, fill stores the arguments in the context and
// the thread runs the operation.
template <typename Call, typename Fill>
t_stat call_or_queue(UNIT* uptr, TAPE_OP op, TAPE_PCALLBACK callback, Call&& call, Fill&& fill) {
    // call and fill hold the caller's parameters by reference, so both must have run by the time
    // this function returns.
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return bad_attach();
    if (!sim_io_queued(ctx)) return sim_io_now(uptr, callback, call());
    TAPE_TRACE(uptr, ctx, "sim_tape AIO_CALL(op=%d, unit=%d)\n", op, unit_number(uptr));
    // The operation starts from the unit's present "position not updated" state. This has to be
    // set before the submit, after which the context belongs to the I/O thread until completion.
    ctx->worker_pnu = (uptr->flags & UNIT_TAPE_PNU) != 0;
    sim_io_submit(uptr, ctx, op, callback, [&] { fill(ctx); });
    // This OK says that the operation was queued; how the operation itself ended is not known yet.
    return TAPE_ST_OK;
}

void flush_unit(UNIT* uptr) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx == nullptr) return;
    // Turning asynchronous mode off lets an operation in flight finish, and it is then turned on
    // again with the latency kept in the context. The stream is flushed after that, so the
    // finished operation's output is included.
    sim_tape_clr_async(uptr);
    if (sim_async_io_enabled) sim_tape_set_async(uptr, ctx->async_latency);
    if (uptr->file != nullptr) std::fflush(uptr->file);
}

}  // namespace

namespace {

// A queued read (forward or reverse, by read).
t_stat read_async(UNIT* uptr, TAPE_OP op, t_stat (*read)(UNIT*, uint8_t*, uint32_t*, uint32_t), uint8_t* buffer,
                  uint32_t* length, uint32_t max, TAPE_PCALLBACK callback) {
    // The direct call and the stored arguments must stay in step. Only pointers are stored, so the
    // buffer and the length variable have to stay valid until the queued read completes; locals of
    // a function that returns earlier will not do.
    return call_or_queue(
        uptr, op, callback, [&] { return read(uptr, buffer, length, max); },
        [&](TAPE_CONTEXT* ctx) {
            ctx->io_buffer = buffer;
            ctx->io_out1 = length;
            ctx->io_max = max;
        });
}

}  // namespace

t_stat sim_tape_rdrecf_async(UNIT* uptr, uint8_t* buffer, uint32_t* length, uint32_t max, TAPE_PCALLBACK callback) {
    return read_async(uptr, TOP_RDRECF, sim_tape_rdrecf, buffer, length, max, callback);
}

t_stat sim_tape_rdrecr_async(UNIT* uptr, uint8_t* buffer, uint32_t* length, uint32_t max, TAPE_PCALLBACK callback) {
    return read_async(uptr, TOP_RDRECR, sim_tape_rdrecr, buffer, length, max, callback);
}

t_stat sim_tape_wrrecf_async(UNIT* uptr, uint8_t* buffer, uint32_t length, TAPE_PCALLBACK callback) {
    return call_or_queue(
        uptr, TOP_WRRECF, callback, [&] { return sim_tape_wrrecf(uptr, buffer, length); },
        [&](TAPE_CONTEXT* ctx) {
            // The record is not copied into the context: the caller must leave the buffer alone
            // until the write completes.
            ctx->io_buffer = buffer;
            ctx->io_count = length;
        });
}

t_stat sim_tape_wrtmk_async(UNIT* uptr, TAPE_PCALLBACK callback) {
    return call_or_queue(uptr, TOP_WRTMK, callback, [&] { return sim_tape_wrtmk(uptr); }, [](TAPE_CONTEXT*) {});
}

t_stat sim_tape_wreomrw_async(UNIT* uptr, TAPE_PCALLBACK callback) {
    return call_or_queue(uptr, TOP_WREOMRW, callback, [&] { return sim_tape_wreomrw(uptr); }, [](TAPE_CONTEXT*) {});
}

t_stat sim_tape_position_async(UNIT* uptr, uint32_t flags, uint32_t records, uint32_t* records_skipped,
                               uint32_t files, uint32_t* files_skipped, uint32_t* objects_skipped,
                               TAPE_PCALLBACK callback) {
    return call_or_queue(
        uptr, TOP_POSITION, callback,
        [&] { return sim_tape_position(uptr, flags, records, records_skipped, files, files_skipped, objects_skipped); },
        [&](TAPE_CONTEXT* ctx) {
            // TOP_POSITION in tape_io_run reads these slots back; a change to the mapping has to
            // be made in both places.
            ctx->io_count = flags;
            ctx->io_arg = records;
            ctx->io_out1 = records_skipped;
            ctx->io_files = files;
            ctx->io_out2 = files_skipped;
            ctx->io_out3 = objects_skipped;
        });
}

// Hands the shared I/O code the tape library's two hooks: tape_io_perform runs an operation on the
// I/O thread, and tape_io_deliver passes its result flag back to the unit.
const SIM_IO_LIBRARY sim_tape_io_library = {"tape", "top", tape_io_perform, tape_io_deliver};

t_stat sim_tape_set_async(UNIT* uptr, int32_t latency) { return sim_io_set_async(uptr, latency); }

t_stat sim_tape_clr_async(UNIT* uptr) { return sim_io_clr_async(uptr); }

t_stat sim_tape_reset(UNIT* uptr) {
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    // With no tape or no context there is nothing to flush, and clearing the flag is the whole
    // reset.
    if (!(uptr->flags & UNIT_ATTACHED) || ctx == nullptr) {
        tape_put_pnu(uptr, false);
        return SCPE_OK;
    }
    TAPE_TRACE(uptr, ctx, "sim_tape_reset(unit=%d)\n", unit_number(uptr));
    // The operation in flight finishes first: the I/O thread reads the
    // unit's flags, so they are written only once it is done.
    flush_unit(uptr);
    tape_put_pnu(uptr, false);
    if (!sim_on_simulation_thread()) sim_improper_thread(uptr, "..\\sim_tape.c", __LINE__);
    sim_async_drain();
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Attach, detach and the scan

t_stat sim_tape_attach(UNIT* uptr, const char* text, uint32_t dbit) {
    DEVICE* dptr = sim_dev_of_unit(uptr);
    if (dptr == nullptr) return SCPE_NOATT;
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    // Taken before -F can change the format, so that a failed attach leaves the unit's format and
    // read-only flags as they were.
    uint32_t saved_format = uptr->flags & (TAPE_FMT_MASK | UNIT_READ_ONLY);
    bool auto_format = false;
    const char* cptr = text;
    // With -F the first word is the format and the rest is the file name, as in "AWS tape.img". A
    // format with no name after it is refused before the unit is changed.
    if (sim_switch_word & SWMASK('F')) {
        char word[SIM_CMD_LINE_SIZE];
        cptr = sim_scan_glyph(cptr, word, 0, true, false, 0);
        if (*cptr == '\0') return SCPE_2FARG;
        if (sim_tape_set_format(uptr, 0, word, nullptr) != SCPE_OK)
            return sim_print_msg(SCPE_ARG, "Invalid Tape Format: %s\n", word);
        // Remembered in the context so that sim_tape_detach knows the format came from the command
        // and resets it. The switch is then removed, being used up here.
        auto_format = true;
        sim_switch_word &= ~SWMASK('F');
    }
    // Failures after the format may have changed go out through this, which puts the saved format
    // and read-only bits back.
    auto give_up = [&](t_stat status) {
        uptr->flags = (uptr->flags & ~(TAPE_FMT_MASK | UNIT_READ_ONLY)) | saved_format;
        return status;
    };
    if (*cptr == '\0') return give_up(SCPE_2FARG);
    uint32_t switches = sim_switch_word;
    // A TPC image is attached read-only whatever was asked. The switch is added just for the file
    // attach and the caller's switches are restored right after it.
    if (sim_tape_format_of(uptr) == TAPE_FMT_TPC) sim_switch_word |= SWMASK('R');
    t_stat r = sim_attach_file(uptr, cptr);
    sim_switch_word = switches;
    if (r != SCPE_OK) {
        sim_print_msg(SCPE_OK, "Can't open tape image: %s\n", cptr);
        return give_up(r);
    }
    // -D: the scan's structure lines on standard output.
    bool own_debug = false;
    uint32_t saved_unit_debug = uptr->debug_mask;
    // An already open debug stream is left alone. own_debug records whether this call opened one,
    // so that restore_debug closes only what was opened here.
    if ((switches & SWMASK('D')) && sim_debug_stream == nullptr) {
        own_debug = sim_debug_open("STDOUT", 0, 0) == SCPE_OK;
        uptr->debug_mask = TAPE_DBG_STR | TAPE_DBG_DATA;
    }
    auto* ctx = new (std::nothrow) TAPE_CONTEXT;
    if (ctx == nullptr) {
        sim_detach_file(uptr);
        return give_up(SCPE_MEM);
    }
    ctx->device = dptr;
    ctx->debug_mask = dbit;
    ctx->auto_format = auto_format;
    // Stored as a pointer to the base class, the type the shared I/O code works with; code that
    // reads the pointer back must go through that same type.
    uptr->dev_ptr2 = static_cast<SIM_IO_CONTEXT*>(ctx);
    auto restore_debug = [&] {
        if (own_debug) sim_debug_close();
        uptr->debug_mask = saved_unit_debug;
    };
    // Undoes the attach in full once the context exists. The unit's pointer is cleared along with
    // the delete, so the unit does not keep a pointer to freed memory.
    auto fail = [&](t_stat status) {
        restore_debug();
        delete ctx;
        uptr->dev_ptr2 = nullptr;
        sim_detach_file(uptr);
        return give_up(status);
    };
    if (sim_tape_format_of(uptr) == TAPE_FMT_TPC) {
        // Two passes: with no map the function just counts, then it fills a map of that size plus
        // one spare zeroed entry. An image with nothing to map is rejected as SCPE_FMT. The map
        // comes from calloc because sim_tape_detach releases it with free.
        uint32_t count = sim_tape_tpc_map(uptr, nullptr, 0);
        if (count == 0) return fail(SCPE_FMT);
        auto* map = static_cast<uint64_t*>(std::calloc(count + 1u, sizeof(uint64_t)));
        if (map == nullptr) return fail(SCPE_MEM);
        uptr->file_buffer = map;
        uptr->high_water = sim_tape_tpc_map(uptr, map, count + 1);
    }
    uint32_t scan_switches = sim_switch_word;
    sim_switch_word = switches;
    // The status is not used: the scan reports what it finds but does not refuse the tape. The
    // user's switches are in place during it because it looks at -V.
    sim_tape_validate(uptr);
    sim_switch_word = scan_switches;
    sim_tape_rewind(uptr);
    sim_tape_set_async(uptr, 0);
    // Set last, after the scan has finished with the unit; sim_tape_detach ends with the matching
    // sim_io_unhook.
    uptr->flush_hook = flush_unit;
    restore_debug();
    return SCPE_OK;
}

t_stat sim_tape_detach(UNIT* uptr) {
    if (uptr == nullptr) return SCPE_IERR;
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_UNATT;
    TAPE_CONTEXT* ctx = sim_tape_context(uptr);
    if (ctx != nullptr) {
        // Asynchronous mode goes off before the flush, so no queued operation can still be writing
        // to the stream.
        sim_tape_clr_async(uptr);
        if (uptr->file != nullptr) std::fflush(uptr->file);
        // A completion posted by the worker is delivered while the unit
        // still has its tape.
        if (sim_on_simulation_thread()) sim_async_drain();
    }
    uptr->dyn_flags &= ~UNIT_DYN_TAPE_MARK;
    bool tpc = sim_tape_format_of(uptr) == TAPE_FMT_TPC;
    t_stat r = sim_detach_file(uptr);
    // When the file cannot be detached, the context and the TPC map are kept, since the unit still
    // has its tape.
    if (r != SCPE_OK) return r;
    if (tpc) {
        std::free(uptr->file_buffer);
        uptr->file_buffer = nullptr;
        uptr->high_water = 0;
    }
    uptr->pos = 0;
    tape_put_pnu(uptr, false);
    // Read before the context is deleted. The context can be null here, which delete accepts.
    bool auto_format = ctx != nullptr && ctx->auto_format;
    delete ctx;
    uptr->dev_ptr2 = nullptr;
    sim_io_unhook(uptr);
    // A format given by -F lasts for one attach, and the unit goes to ZELK rather than to the
    // format it had earlier: a unit set to E11 and attached with -F AWS is ZELK afterwards.
    if (auto_format) sim_tape_set_format(uptr, 0, "ZELK", nullptr);
    return SCPE_OK;
}

// Checks the tape by walking each object three ways: read forward, read back, compare, then space
// over it so that the next turn starts at the following object. Differences are printed, and the
// result is SCPE_OK whatever the scan found.
t_stat sim_tape_validate(UNIT* uptr) {
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_UNATT;
    if (sim_tape_context(uptr) == nullptr) return bad_attach();
    // Buffers grow to the largest record met; sizes are counted in a map.
    std::vector<uint8_t> forward, reverse;
    std::map<uint32_t, uint32_t> sizes;
    uint64_t saved = uptr->pos;
    uint64_t bytes = 0;
    uint32_t records = 0, marks = 0;
    t_stat st;
    sim_tape_rewind(uptr);
    // The position test needs this exemption: at the start both at and last are 0, and 0 <= 0
    // would end the scan before the first record.
    bool first = true;
    uint64_t last = 0;
    for (;;) {
        uint64_t at = uptr->pos;
        // An inconsistency that left the tape where it was (or before)
        // would be read again and again: the scan ends there.
        if (!first && at <= last) {
            st = TAPE_ST_INVALID_LENGTH;
            break;
        }
        first = false;
        last = at;
        uint32_t length = 0;
        st = read_record(uptr, false, nullptr, &length, SCAN_MAX, &forward);
        // End of medium is the expected way out. Whatever status ends the loop stays in st and
        // decides the wording of the summary.
        if (st != TAPE_ST_OK && st != TAPE_ST_TAPE_MARK) break;
        if (st == TAPE_ST_TAPE_MARK)
            ++marks;
        else {
            ++records;
            ++sizes[length];
        }
        // For a tape mark the length is 0, as read_record clears it before anything else, so marks
        // add nothing to the data total.
        bytes += length;
        uint32_t back_length = 0;
        t_stat back = read_record(uptr, true, nullptr, &back_length, SCAN_MAX, &reverse);
        if (back != st) {
            // The first text is copied before the second call, so the message stays right even if
            // the function reuses one buffer for its result.
            std::string a = sim_tape_error_text(st);
            sim_print_all("Forward Record Read returned: %s, Reverse read returned: %s\n", a.c_str(),
                          sim_tape_error_text(back));
            // Skips the spacing step, so the tape usually stands in front of the same object
            // again. If that is position 512, the next turn has at and last both 512 and the scan
            // ends with TAPE_ST_INVALID_LENGTH.
            continue;
        }
        if (back_length != length) {
            sim_print_all("Forward Record Read record lemgtj: %d, Reverse read record length: %d\n",
                          static_cast<int>(length), static_cast<int>(back_length));
            continue;
        }
        // Both vectors may still be empty at a tape mark, when data() can be null; the length test
        // keeps memcmp from being called then.
        if (length > 0 && std::memcmp(forward.data(), reverse.data(), length) != 0) {
            sim_print_all("%d byte record contents differ when read forward amd backwards start from position %"
                          PRIu64 "\n", static_cast<int>(length), at);
            continue;
        }
        if (uptr->pos != at) {
            sim_print_all("Unexpected tape file position between forward and reverse record read: (%" PRIu64
                          ", %" PRIu64 "\n", at, uptr->pos);
            continue;
        }
        uint32_t space_length = 0;
        // Goes to rd_lntf directly, so the error bit has to be masked here before the lengths are
        // compared.
        t_stat sp = rd_lntf(uptr, &space_length);
        if (sim_tape_format_of(uptr) <= TAPE_FMT_E11) space_length &= MTR_MAXLEN;
        if (sp != st && !(st == TAPE_ST_OK && sp == TAPE_ST_OK)) {
            std::string a = sim_tape_error_text(sp);
            sim_print_all("Unexpected Space Record Status: %s vs %s\n", a.c_str(), sim_tape_error_text(st));
            continue;
        }
        if (space_length != length) {
            sim_print_all("Unexpected Space Record Length: %d vs %d\n", static_cast<int>(space_length),
                          static_cast<int>(length));
        }
    }
    uint64_t size = file_size(uptr);
    // The guard keeps the unsigned subtraction from wrapping: a size of 1000 with the position at
    // 1004 gives 0.
    uint64_t remain = size > uptr->pos ? size - uptr->pos : 0;
    uint64_t word = tape_formats[sim_tape_format_of(uptr)].word_size;
    // More than two distinct record sizes per tape mark hints that the image was read in the wrong
    // format: with 3 marks, 6 sizes pass and 7 do not, and with no marks a single record is
    // enough. It leads to messages, not to a failure.
    bool unreasonable = sizes.size() > 2u * marks;
    // An ordinary tape is scanned silently unless -V asks for the summary. Up to one length word
    // left over at the end is accepted without remark.
    if (st != TAPE_ST_EOM || (sim_switch_word & SWMASK('V')) || remain > word || unreasonable) {
        sim_print_all("Tape Image '%s' scanned as %s format.\n", uptr->file_name.c_str(),
                      tape_formats[sim_tape_format_of(uptr)].name);
        sim_print_all("%s%" PRIu64 " bytes of tape data (%u records, %u tapemarks)\n",
                      st == TAPE_ST_EOM ? "contains " : "After processing ", bytes, records, marks);
        if (records > 0) {
            sim_print_all("Comprising (in record size order):\n");
            for (const auto& s : sizes) sim_print_all("%8u %u byte records\n", s.second, s.first);
        }
        if (st != TAPE_ST_EOM) sim_print_all("Read Tape Record Returned Unexpected Status: %s\n", sim_tape_error_text(st));
        if (remain > 0) sim_print_all("%" PRIu64 " bytes of unexamined data remain in the tape image file\n", remain);
    }
    if (unreasonable) {
        sim_print_all("An unreasonable number of record sizes(%u) vs tape marks (%u) have been found\n",
                      static_cast<uint32_t>(sizes.size()), marks);
        sim_print_all("The tape format (%s) might not be correct for the '%s' tape image\n",
                      tape_formats[sim_tape_format_of(uptr)].name, uptr->file_name.c_str());
    }
    // The scan leaves the position as it found it, whatever state the last comparison ended in.
    uptr->pos = saved;
    tape_put_pnu(uptr, false);
    return SCPE_OK;
}

t_stat sim_tape_attach_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char*) {
    sim_print_stream(st, "%s Tape Attach Help\n\n", dptr->name);
    // Without a unit, or with a flag, one general line stands for the device; otherwise each
    // attachable, enabled unit gets its own.
    if (uptr == nullptr || flag != 0) {
        sim_print_stream(st, "  sim> ATTACH {switches} %s tapefile\n\n", sim_dev_display_name(dptr));
    } else {
        for (uint32_t i = 0; i < dptr->unit_count; ++i)
            if ((dptr->units[i].flags & UNIT_ATTACHABLE) && !(dptr->units[i].flags & UNIT_DISABLED))
                sim_print_stream(st, "  sim> ATTACH {switches} %s%d tapefile\n\n", sim_dev_display_name(dptr),
                                 static_cast<int>(i));
    }
    sim_print_stream(st, "Attach command switches\n");
    sim_print_stream(st, "    -R          Attach Read Only.\n");
    sim_print_stream(st, "    -E          Must Exist (if not specified an attempt to create the indicated\n"
                         "                virtual tape will be attempted).\n");
    sim_print_stream(st, "    -F          Open the indicated tape container in a specific format (default\n"
                         "                is ZELK, alternatives are E11, TPC, P7B and AWS)\n");
    sim_print_stream(st, "    -V          Display some summary information about the record structure\n"
                         "                observed in the tape image observed during the attach\n"
                         "                validation pass\n");
    sim_print_stream(st, "    -D          Causes the internal tape structure information to be displayed\n"
                         "                while the tape image is scanned.\n");
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// The self-test

namespace {

// The order is that of the file array in create_tape_files: index 0 is ZELK, 1 E11, 2 TPC, 3 P7B
// and 4 AWS. Changing one means changing the other.
const char* const test_extensions[5] = {".zelk", ".e11", ".tpc", ".p7b", ".aws"};

// Writes the same tape in all five framings straight to files, and through
// the library to an AWS tape attached on the unit; both AWS files must
// agree.
t_stat create_tape_files(UNIT* uptr, const std::string& base, int files, int records, uint32_t max_size) {
    FILE* f[5];
    for (int i = 0; i < 5; ++i) {
        f[i] = std::fopen((base + test_extensions[i]).c_str(), "wb");
        if (f[i] == nullptr) {
            for (int j = 0; j < i; ++j) std::fclose(f[j]);
            return SCPE_OPENERR;
        }
    }
    uint32_t saved = sim_switch_word;
    // Replaces the user's switches for this attach, so that they cannot change how the comparison
    // tape is written.
    sim_switch_word = SWMASK('F');
    std::string attach_text = "AWS " + base + ".aws.tape";
    t_stat r = sim_tape_attach(uptr, attach_text.c_str());
    sim_switch_word = saved;
    if (r != SCPE_OK) {
        for (auto* fp : f) std::fclose(fp);
        return r;
    }
    // The seed is fixed, so each run writes the same records and a failure can be repeated.
    std::mt19937 random(0);
    // Written byte by byte, so the files are little-endian whatever the host's byte order.
    auto le32 = [](FILE* fp, uint32_t v) {
        for (int i = 0; i < 4; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), fp);
    };
    auto le16 = [](FILE* fp, uint32_t v) {
        std::fputc(static_cast<int>(v & 0xFF), fp);
        std::fputc(static_cast<int>((v >> 8) & 0xFF), fp);
    };
    // Each AWS header gives its own length, the previous block's length and a flag. Records of 100
    // and 200 bytes and a mark give (100, 0, 0xA0), (200, 100, 0xA0), (0, 200, 0x40), and the next
    // header starts from 0 again.
    uint32_t aws_prev = 0;
    auto aws_mark = [&] {
        le16(f[4], 0);
        le16(f[4], aws_prev);
        le16(f[4], 0x40);
        aws_prev = 0;
    };
    std::vector<uint8_t> data(max_size);
    t_stat st = SCPE_OK;
    for (int file = 0; file < files && st == SCPE_OK; ++file) {
        for (int rec = 0; rec < records && st == SCPE_OK; ++rec) {
            // The length runs from 1 to max_size, not 0, because a zero length would read back as
            // a tape mark. max_size must stay below 0xFFFF: le16 keeps 16 bits, and 0xFFFF is the
            // end marker written to the TPC file.
            uint32_t length = 1 + random() % max_size;
            for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(random());
            le32(f[0], length);
            std::fwrite(data.data(), 1, length, f[0]);
            // ZELK pads odd data to an even size while both length words keep the true count: 5
            // bytes take 4 + 5 + 1 + 4 = 14 bytes here and 13 in E11, which has no padding.
            if (length & 1) std::fputc(0, f[0]);
            le32(f[0], length);
            le32(f[1], length);
            std::fwrite(data.data(), 1, length, f[1]);
            le32(f[1], length);
            le16(f[2], length);
            std::fwrite(data.data(), 1, length, f[2]);
            if (length & 1) std::fputc(0, f[2]);
            for (uint32_t i = 0; i < length; ++i) {
                // P7B keeps six data bits per byte and adds 0x40 when needed to make the number of
                // ones odd: 0x03 becomes 0x43 and 0x01 stays. The first character also gets 0x80,
                // so a leading 0x01 is written as 0x81.
                uint8_t c = data[i] & 0x3F;
                if (!(__builtin_popcount(c) & 1)) c |= 0x40;
                std::fputc(i == 0 ? c | 0x80 : c, f[3]);
            }
            le16(f[4], length);
            le16(f[4], aws_prev);
            le16(f[4], 0xA0);
            std::fwrite(data.data(), 1, length, f[4]);
            aws_prev = length;
            // The same bytes go through the library, so its AWS output can be compared with the
            // file framed by hand.
            st = sim_tape_wrrecf(uptr, data.data(), length);
        }
        le32(f[0], 0);
        le32(f[1], 0);
        le16(f[2], 0);
        std::fputc(0x8F, f[3]);
        aws_mark();
        if (st == SCPE_OK) st = sim_tape_wrtmk(uptr);
    }
    // A second mark directly after the last file's mark makes the pair that stands for the logical
    // end of the tape.
    le32(f[0], 0);
    le32(f[1], 0);
    le16(f[2], 0);
    std::fputc(0x8F, f[3]);
    aws_mark();
    if (st == SCPE_OK) st = sim_tape_wrtmk(uptr);
    // What the library leaves after a tape mark it writes at the end.
    aws_mark();
    le32(f[0], 0xFFFFFFFF);
    le32(f[1], 0xFFFFFFFF);
    le16(f[2], 0xFFFF);
    // The files are closed and the unit detached before the comparison, so that buffered output
    // has reached both AWS files.
    for (auto* fp : f) std::fclose(fp);
    sim_tape_detach(uptr);
    if (st != SCPE_OK) return st;
    auto contents = [](const std::string& name) {
        std::string s;
        FILE* fp = std::fopen(name.c_str(), "rb");
        if (fp == nullptr) return s;
        char b[4096];
        size_t n;
        while ((n = std::fread(b, 1, sizeof(b), fp)) > 0) s.append(b, n);
        std::fclose(fp);
        return s;
    };
    if (contents(base + ".aws") != contents(base + ".aws.tape")) {
        sim_print_all("%s.aws.tape and %s.aws differ\n", base.c_str(), base.c_str());
        return SCPE_IERR;
    }
    return SCPE_OK;
}

t_stat process_tape_file(UNIT* uptr, const std::string& base, const char* format) {
    std::string upper = format;
    // The extension doubles as the format name: "aws" gives "AWS" followed by the path ending in
    // ".aws". The cast is needed because toupper is undefined for negative char values other than
    // EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string text = upper + " " + base + "." + format;
    uint32_t saved = sim_switch_word;
    sim_switch_word = SWMASK('F') | SWMASK('V');
    t_stat r = sim_tape_attach(uptr, text.c_str());
    sim_switch_word = saved;
    if (r != SCPE_OK) return r;
    // The reading is done by the scan inside the attach, so the tape can be detached at once.
    return sim_tape_detach(uptr);
}

}  // namespace

t_stat sim_tape_test(DEVICE* dptr) {
    if (dptr == nullptr || dptr->units == nullptr) return SCPE_IERR;
    UNIT* uptr = dptr->units;
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    sim_print_all("\nTesting %s device sim_tape APIs\n", sim_dev_display_name(dptr));
    // The test's files live in a directory of their own, never where the
    // user's files are.
    char dir[] = "/tmp/zar820-tapetest-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, which is why dir is a writable array
    // and not a pointer to a literal.
    if (mkdtemp(dir) == nullptr) return SCPE_OPENERR;
    std::string base = std::string(dir) + "/TapeTestFile1";
    uint32_t saved_format = uptr->flags & (TAPE_FMT_MASK | UNIT_READ_ONLY);
    auto report = [](t_stat st, const char* step) {
        sim_print_all("Error: %d - '%s' processing: %s\n", static_cast<int>(st), sim_tape_error_text(st), step);
        return st;
    };
    t_stat st = create_tape_files(uptr, base, 2, 4, 4096);
    if (st != SCPE_OK) report(st, "create_tape_files (dptr->units, \"TapeTestFile1\", 2, 4, 4096)");
    static const char* const order[5] = {"aws", "p7b", "tpc", "e11", "zelk"};
    for (int i = 0; i < 5 && st == SCPE_OK; ++i) {
        st = process_tape_file(uptr, base, order[i]);
        if (st != SCPE_OK) {
            std::string step = std::string("process_tape_file (dptr->units, \"TapeTestFile1\", \"") + order[i] + "\")";
            report(st, step.c_str());
        }
    }
    // The cleanup also runs after a failed step. Every file has to go first, because rmdir removes
    // only an empty directory.
    for (const char* ext : test_extensions) unlink((base + ext).c_str());
    unlink((base + ".aws.tape").c_str());
    rmdir(dir);
    // Each detach after -F leaves the unit as ZELK, so the format the user had set is put back
    // here.
    uptr->flags = (uptr->flags & ~(TAPE_FMT_MASK | UNIT_READ_ONLY)) | saved_format;
    return st;
}
