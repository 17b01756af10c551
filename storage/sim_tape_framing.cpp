// The tape framings: the two movers every operation is built on (the next
// object's length going forward and going backward), the record writers,
// erase gaps, the TPC record map, and the FORMAT and CAPACITY settings.
//
// Lengths from the file are bounded where they enter: a position never
// goes below 0, a reverse record never starts before the file, and an AWS
// length is at most 65,535.
#include "sim_tape_impl.h"

#include "scp.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tape_impl {

// The format field of the unit flags is 3 bits wide, so eight entries cover each value
// sim_tape_format_of can give. A null name marks a value with no framing behind it. The
// UNIT_READ_ONLY in the TPC entry is put on the unit by sim_tape_set_format and taken off again
// when the format changes.
const TAPE_FORMAT tape_formats[8] = {
    {"ZELK", 0, 3, 4}, {"E11", 0, 3, 4}, {"TPC", UNIT_READ_ONLY, 1, 2}, {"P7B", 0, 0, 0}, {"AWS", 0, 0, 0},
    {nullptr, 0, 0, 0}, {nullptr, 0, 0, 0}, {nullptr, 0, 0, 0},
};

namespace {

// The marker words of ZELK and E11 share the place of a record's length word. Zero is a tape mark,
// so these framings cannot hold an empty record.
constexpr uint32_t MTR_TMK = 0x00000000;
constexpr uint32_t MTR_EOM = 0xFFFFFFFF;
constexpr uint32_t MTR_GAP = 0xFFFFFFFE;
// The half gap covers 2 bytes, not 4. In the file it is FF FF FE FF, and its last two bytes are
// also the first two of a full gap word (FE FF FF FF), so the next gap word can overlap it.
constexpr uint32_t MTR_FHGAP = 0xFFFEFFFF;
// Masks off bit 31, the error flag, which leaves the byte count of the record.
constexpr uint32_t MTR_MAXLEN = 0x7FFFFFFF;
constexpr uint16_t AWS_REC = 0xA0;
constexpr uint16_t AWS_TMK = 0x40;

// Indexed by the density field. The entries for 0, 6 and 7 are zero, which the rest of the code
// takes as "no density set".
const uint32_t bpi[8] = {0, 200, 556, 800, 1600, 6250, 0, 0};

// Assembles the word byte by byte, low byte first, so the file layout does not depend on the
// host's byte order.
uint32_t load32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void store16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Besides moving the stream, a successful seek clears its end-of-file mark and meets the C rule
// that a stream must be repositioned between a read and a following write.
bool seek(UNIT* uptr, uint64_t pos) { return fseeko(uptr->file, static_cast<off_t>(pos), SEEK_SET) == 0; }

// Each object carries its own data length (cur) and that of the object before it (prev), so the
// tape can be walked both ways. A 10-byte record followed by a tape mark is {10, 0, A0}, ten
// bytes, {0, 10, 40}.
struct AWS_HEADER {
    uint16_t cur = 0, prev = 0, flags = 0;
};

// Reads the header at pos: its byte count (6 when whole), or -1 on a stream
// error.
int read_aws(UNIT* uptr, uint64_t pos, AWS_HEADER* h) {
    uint8_t b[6];
    if (!seek(uptr, pos)) return -1;
    size_t n = std::fread(b, 1, 6, uptr->file);
    if (std::ferror(uptr->file)) return -1;
    // A short read is no error here: the count tells the caller, and the fields hold a header only
    // when it is 6.
    std::clearerr(uptr->file);
    h->cur = load16(b);
    h->prev = load16(b + 2);
    h->flags = load16(b + 4);
    return static_cast<int>(n);
}

// Writes where the stream stands, without a seek. aws_wr_record relies on this to put the trailing
// header straight after the data.
bool write_aws(UNIT* uptr, const AWS_HEADER& h) {
    uint8_t b[6];
    store16(b, h.cur);
    store16(b + 2, h.prev);
    store16(b + 4, h.flags);
    return std::fwrite(b, 1, 6, uptr->file) == 6;
}

// The density's runaway budget (25 feet of tape) and the cost of a gap
// word; without a density nothing runs away.
void runaway_budget(UNIT* uptr, int64_t* budget, int64_t* cost4, int64_t* cost2) {
    // The budget is counted in characters: 300 inches times the density. At 800 bits per inch that
    // is 240,000, which 60,000 full gap words use up.
    uint32_t d = bpi[(uptr->dyn_flags & UNIT_DYN_DENSITY) >> TAPE_DENSITY_SHIFT];
    if (d == 0) {
        *budget = 0x7FFFFFFF;
        *cost4 = *cost2 = 0;
    } else {
        *budget = int64_t{d} * 300;
        *cost4 = 4;
        *cost2 = 2;
    }
}

bool density_set(UNIT* uptr) { return bpi[(uptr->dyn_flags & UNIT_DYN_DENSITY) >> TAPE_DENSITY_SHIFT] != 0; }

// Finds the next object from a stream already placed at pos, passing over gaps. On success pos is
// behind the whole record, the stream is at its first data byte, and the count still carries bit
// 31 of the length word.
t_stat lntf_simh(UNIT* uptr, uint32_t* bc, int32_t fmt) {
    int64_t budget, cost4, cost2;
    runaway_budget(uptr, &budget, &cost4, &cost2);
    uint32_t buf[256];
    size_t count = 0, index = 0;
    bool first = true, gaps = false;
    for (;;) {
        if (index >= count) {
            // An earlier batch came up short and its words are used up, so the tape ends after a
            // run of gaps. With a density set that counts as runaway, otherwise as end of medium.
            if (!first && std::feof(uptr->file)) {
                std::clearerr(uptr->file);
                return gaps && density_set(uptr) ? TAPE_ST_RUNAWAY : TAPE_ST_EOM;
            }
            uint8_t raw[sizeof(buf)];
            // One word is enough when the object lies right at pos. Batches of 256 are read only
            // once a gap has been passed.
            size_t n = std::fread(raw, 4, first ? 1 : 256, uptr->file);
            if (std::ferror(uptr->file)) {
                if (first) tape_put_pnu(uptr, true);
                return sim_tape_io_error(uptr);
            }
            for (size_t i = 0; i < n; ++i) buf[i] = load32(raw + 4 * i);
            // With nothing read or the end marker first, pos has not moved past it, so the tape
            // stays in front of the marker. The count is tested first because buf[0] is not filled
            // when it is zero.
            if (n == 0 || buf[0] == MTR_EOM) {
                std::clearerr(uptr->file);
                if (first) {
                    tape_put_pnu(uptr, true);
                    return TAPE_ST_EOM;
                }
                return density_set(uptr) ? TAPE_ST_RUNAWAY : TAPE_ST_EOM;
            }
            first = false;
            count = n;
            index = 0;
        }
        uint32_t w = buf[index++];
        if (w == MTR_EOM) return density_set(uptr) ? TAPE_ST_RUNAWAY : TAPE_ST_EOM;
        // The stream runs ahead by up to a batch, so pos is advanced word by word and shows just
        // what has been consumed.
        uptr->pos += 4;
        if (w == MTR_TMK) {
            *bc = 0;
            return budget <= 0 ? TAPE_ST_RUNAWAY : TAPE_ST_TAPE_MARK;
        }
        if (w == MTR_GAP) {
            gaps = true;
            budget -= cost4;
            if (budget <= 0) return TAPE_ST_RUNAWAY;
            continue;
        }
        if (w == MTR_FHGAP) {
            gaps = true;
            // Together with the 4 added above, the step is 2 bytes. From FF FF FE FF FF FF the
            // first word read is the half gap, and two bytes on the next is FE FF FF FF, a full
            // gap.
            uptr->pos -= 2;
            if (!seek(uptr, uptr->pos)) return sim_tape_io_error(uptr);
            budget -= cost2;
            if (budget <= 0) return TAPE_ST_RUNAWAY;
            // The buffered words were cut at the old alignment, so they are dropped and reading
            // starts again 2 bytes further on.
            count = index = 0;
            continue;
        }
        // A record: its leading word is at pos - 4.
        uint64_t start = uptr->pos - 4;
        uint64_t length = w & MTR_MAXLEN;
        // ZELK pads odd data to an even length and E11 does not. A 5-byte record takes 4 + 6 + 4 =
        // 14 bytes in ZELK and 13 in E11.
        if (fmt == TAPE_FMT_ZELK) length = (length + 1) & ~uint64_t{1};
        uptr->pos += length + 4;
        *bc = w;
        if (budget <= 0) return TAPE_ST_RUNAWAY;
        uint8_t trailer[4];
        // The trailing word must repeat the leading one in full, bit 31 included. A mismatch, or a
        // file that ends too early, puts pos back at the leading word and marks the position as
        // not updated.
        bool same = seek(uptr, uptr->pos - 4) && std::fread(trailer, 1, 4, uptr->file) == 4 && load32(trailer) == w;
        std::clearerr(uptr->file);
        if (!same) {
            uptr->pos = start;
            tape_put_pnu(uptr, true);
            return TAPE_ST_INVALID_LENGTH;
        }
        // Checking the trailer moved the stream, so it goes back to the data for whoever reads the
        // record next; pos stays behind the record.
        if (!seek(uptr, start + 4)) return sim_tape_io_error(uptr);
        return TAPE_ST_OK;
    }
}

// TPC has a 2-byte length in front of the data and no trailing copy, so nothing here can confirm
// the record.
t_stat lntf_tpc(UNIT* uptr, uint32_t* bc) {
    uint8_t b[2];
    size_t n = std::fread(b, 1, 2, uptr->file);
    if (std::ferror(uptr->file)) {
        tape_put_pnu(uptr, true);
        return sim_tape_io_error(uptr);
    }
    std::clearerr(uptr->file);
    uint16_t w = load16(b);
    // A length of 0xFFFF ends the tape only when it is the last thing in the file. Anywhere else
    // it is a record of 65,535 bytes.
    if (n < 2 || (w == 0xFFFF && uptr->pos + 2 >= file_size(uptr))) {
        tape_put_pnu(uptr, true);
        return TAPE_ST_EOM;
    }
    uptr->pos += 2;
    *bc = w;
    if (w == 0) return TAPE_ST_TAPE_MARK;
    // Data is padded to an even length: a 5-byte record moves pos by 2 + 6 = 8 in total.
    uptr->pos += (w + 1u) & ~1u;
    return TAPE_ST_OK;
}

// Bit 7 is ignored because it marks the start of an object and is not part of the character.
bool p7b_mark_char(int c) { return (c & 0x7F) == 0x0F; }

// P7B stores no lengths. An object starts at a character with bit 7 set and runs up to the next
// such character or the end of the file. It is a tape mark when all its characters are 0x0F: in 8F
// 0F 81 02 the first object is a 2-character mark and the second a 2-character record.
t_stat lntf_p7b(UNIT* uptr, uint32_t* bc) {
    int c = std::getc(uptr->file);
    if (c == EOF) {
        if (std::ferror(uptr->file)) return sim_tape_io_error(uptr);
        std::clearerr(uptr->file);
        return TAPE_ST_EOM;
    }
    uint64_t length = 1;
    bool mark = p7b_mark_char(c);
    while ((c = std::getc(uptr->file)) != EOF && !(c & 0x80)) {
        mark = mark && p7b_mark_char(c);
        ++length;
    }
    if (std::ferror(uptr->file)) return sim_tape_io_error(uptr);
    std::clearerr(uptr->file);
    if (length > MTR_MAXLEN) return TAPE_ST_INVALID_LENGTH;
    // The scan has read into the next object or to the end of the file, so the stream returns to
    // the first character of this one.
    if (!seek(uptr, uptr->pos)) return sim_tape_io_error(uptr);
    uptr->pos += length;
    *bc = static_cast<uint32_t>(length);
    // Unlike the other framings, a tape mark here leaves its character count in bc, not zero.
    return mark ? TAPE_ST_TAPE_MARK : TAPE_ST_OK;
}

t_stat lntf_aws(UNIT* uptr, uint32_t* bc) {
    // The flag ends up set when the object just passed is a tape mark, or when the one right after
    // the record is, so it has to be cleared before each read.
    uptr->dyn_flags &= ~UNIT_DYN_TAPE_MARK;
    AWS_HEADER h;
    int n = read_aws(uptr, uptr->pos, &h);
    if (n < 0) {
        tape_put_pnu(uptr, true);
        return sim_tape_io_error(uptr);
    }
    if (n < 6) {
        tape_put_pnu(uptr, true);
        return TAPE_ST_EOM;
    }
    if (h.flags == AWS_TMK) {
        uptr->pos += 6;
        uptr->dyn_flags |= UNIT_DYN_TAPE_MARK;
        *bc = 0;
        return TAPE_ST_TAPE_MARK;
    }
    if (h.flags != AWS_REC) {
        // Unknown flags: the tape stays in front of the object.
        tape_put_pnu(uptr, true);
        return TAPE_ST_INVALID_LENGTH;
    }
    uint64_t data = uptr->pos + 6;
    uptr->pos = data + h.cur;
    *bc = h.cur;
    // The following header serves as the trailer: its prev must repeat this record's length. An
    // 80-byte record at 0 has data from 6 to 85, and the header at 86 must say prev = 80.
    AWS_HEADER next;
    n = read_aws(uptr, uptr->pos, &next);
    if (n == 6 && next.flags == AWS_TMK) uptr->dyn_flags |= UNIT_DYN_TAPE_MARK;
    // A record that ends the file exactly (its end of medium was written
    // over the trailing header) is whole.
    bool confirmed = (n == 6 && next.prev == h.cur) || (n == 0 && uptr->pos == file_size(uptr));
    if (!confirmed) {
        uptr->pos = data - 2;
        uptr->dyn_flags &= ~UNIT_DYN_TAPE_MARK;
        return TAPE_ST_INVALID_LENGTH;
    }
    if (!seek(uptr, data)) return sim_tape_io_error(uptr);
    return TAPE_ST_OK;
}

// Walks back from pos by trailing words, passing over gaps. On success pos is at the leading word
// of the record and the stream is at its first data byte.
t_stat lntr_simh(UNIT* uptr, uint32_t* bc, int32_t fmt) {
    int64_t budget, cost4, cost2;
    runaway_budget(uptr, &budget, &cost4, &cost2);
    // Kept so that the failures below can leave the tape where it was, even after gaps have been
    // passed.
    uint64_t origin = uptr->pos;
    uint32_t buf[256];
    size_t index = 0;
    bool first = true;
    auto failed = [&]() { return budget <= 0 ? TAPE_ST_RUNAWAY : sim_tape_io_error(uptr); };
    for (;;) {
        if (index == 0) {
            if (uptr->pos < 4) return TAPE_ST_BOT;
            // Later batches hold 256 words (1024 bytes), or as many whole words as remain before
            // pos, so the seek below cannot go in front of the file.
            size_t n = first ? 1 : (uptr->pos < 1024 ? uptr->pos / 4 : 256);
            first = false;
            uint8_t raw[sizeof(buf)];
            if (!seek(uptr, uptr->pos - 4 * n)) return failed();
            if (std::fread(raw, 4, n, uptr->file) != n) {
                if (!std::ferror(uptr->file)) {
                    // The file ends before the position: nothing there.
                    std::clearerr(uptr->file);
                    uptr->pos = origin;
                    tape_put_pnu(uptr, true);
                    return TAPE_ST_EOM;
                }
                return failed();
            }
            for (size_t i = 0; i < n; ++i) buf[i] = load32(raw + 4 * i);
            index = n;
        }
        // The batch was read in file order but is used from its end, since the word nearest to pos
        // comes first going backward.
        uint32_t w = buf[--index];
        uptr->pos -= 4;
        if (w == MTR_TMK) {
            *bc = 0;
            return budget <= 0 ? TAPE_ST_RUNAWAY : TAPE_ST_TAPE_MARK;
        }
        if (w == MTR_GAP) {
            budget -= cost4;
            if (budget <= 0) return TAPE_ST_RUNAWAY;
            continue;
        }
        // Recognises a half gap from behind. After a record of 10 the bytes are 0A 00 00 00 FF FF
        // and then a full gap word. Once that gap is passed, the word before pos is 00 00 FF FF:
        // the high half belongs to the gap, the low half to the record's trailer. When the low
        // half is the tail of another gap word, the value equals the end marker, hence the second
        // test.
        if (((w >> 16) == 0xFFFF && (w & 0x7F00) == 0) || w == MTR_EOM) {
            uptr->pos += 2;
            budget -= cost2;
            if (budget <= 0) return TAPE_ST_RUNAWAY;
            // After a 2-byte step the buffered words are out of line, so the next turn must read
            // afresh.
            index = 0;
            continue;
        }
        uint64_t length = w & MTR_MAXLEN;
        if (fmt == TAPE_FMT_ZELK) length = (length + 1) & ~uint64_t{1};
        // pos has already been moved in front of the trailing word. With pos now at 4 and a
        // trailer that says 100, the 104 bytes needed are not there, and subtracting them would
        // wrap the unsigned position.
        if (length + 4 > uptr->pos) {
            // A trailing word longer than the tape before it.
            uptr->pos = origin;
            tape_put_pnu(uptr, true);
            return TAPE_ST_INVALID_LENGTH;
        }
        uptr->pos -= length + 4;
        *bc = w;
        if (budget <= 0) return TAPE_ST_RUNAWAY;
        if (!seek(uptr, uptr->pos + 4)) return sim_tape_io_error(uptr);
        return TAPE_ST_OK;
    }
}

// The map entry before pos (binary search for pos), or the first entry.
uint64_t tpc_find_prev(UNIT* uptr, uint64_t pos) {
    const uint64_t* map = static_cast<const uint64_t*>(uptr->file_buffer);
    uint32_t count = uptr->high_water;
    if (map == nullptr || count == 0) return 0;
    // The map holds one entry more than there are objects, the logical end, and it must be in the
    // search so that the last object can be found from there. With entries 0, 8, 10, 12 and a
    // count of 3, position 12 gives 10.
    const uint64_t* end = map + count + 1;
    const uint64_t* it = std::lower_bound(map, end, pos);
    if (it == end || *it != pos || it == map) return map[0];
    return *(it - 1);
}

// With no trailing length to read, going backward depends on the record map. pos changes only
// after the header there has been read.
t_stat lntr_tpc(UNIT* uptr, uint32_t* bc) {
    uint64_t at = tpc_find_prev(uptr, uptr->pos);
    uint8_t b[2];
    if (!seek(uptr, at)) return sim_tape_io_error(uptr);
    size_t n = std::fread(b, 1, 2, uptr->file);
    if (std::ferror(uptr->file)) return sim_tape_io_error(uptr);
    std::clearerr(uptr->file);
    if (n < 2) return TAPE_ST_EOM;
    uptr->pos = at;
    uint16_t w = load16(b);
    *bc = w;
    if (w == 0) return TAPE_ST_TAPE_MARK;
    if (!seek(uptr, at + 2)) return sim_tape_io_error(uptr);
    return TAPE_ST_OK;
}

// Searches backward for the character with bit 7 set that starts the object, in chunks of up to
// 4096 bytes. From position 5000 it looks at 904 to 4999 first and then at 0 to 903, while length
// and mark carry over between chunks.
t_stat lntr_p7b(UNIT* uptr, uint32_t* bc) {
    uint64_t length = 0;
    bool mark = true;
    uint64_t end = uptr->pos;  // scanning the bytes before end
    uint8_t chunk[4096];
    for (;;) {
        uint64_t from = end >= sizeof(chunk) ? end - sizeof(chunk) : 0;
        size_t want = static_cast<size_t>(end - from);
        if (want == 0) break;
        if (!seek(uptr, from)) return sim_tape_io_error(uptr);
        size_t n = std::fread(chunk, 1, want, uptr->file);
        if (std::ferror(uptr->file)) return sim_tape_io_error(uptr);
        std::clearerr(uptr->file);
        if (n < want) return TAPE_ST_EOM;
        bool found = false;
        for (size_t i = want; i-- > 0;) {
            ++length;
            mark = mark && p7b_mark_char(chunk[i]);
            if (chunk[i] & 0x80) {
                found = true;
                break;
            }
        }
        // Reaching the start of the file without a flagged character also ends the search: the
        // object is then taken to begin at 0.
        if (found || from == 0) break;
        end = from;
    }
    if (length == 0) return TAPE_ST_BOT;
    if (length > MTR_MAXLEN) return TAPE_ST_INVALID_LENGTH;
    uptr->pos -= length;
    if (!seek(uptr, uptr->pos)) return sim_tape_io_error(uptr);
    *bc = static_cast<uint32_t>(length);
    return mark ? TAPE_ST_TAPE_MARK : TAPE_ST_OK;
}

// The object before pos: the header at pos gives its length, and its own
// header (6 + that length before) whether it is a record or a tape mark.
// At the end of the file (after the last tape mark was read) the tape mark
// is the header just before.
t_stat lntr_aws(UNIT* uptr, uint32_t* bc) {
    // Repeats only to pass over empty records; any other object or a failure returns.
    for (;;) {
        if (uptr->pos == 0) return TAPE_ST_BOT;
        AWS_HEADER h;
        int n = read_aws(uptr, uptr->pos, &h);
        if (n < 0) return sim_tape_io_error(uptr);
        uint64_t length;
        if (n == 0 && uptr->pos >= file_size(uptr)) {
            // No header after the last object (end of medium cut it off):
            // the object is found from the start of the tape.
            uint64_t at = 0, last = 0;
            AWS_HEADER found;
            bool any = false;
            // Each header leads to the next one by its own length, so the object that ends at pos
            // is the last one visited.
            while (at < uptr->pos) {
                AWS_HEADER o;
                if (read_aws(uptr, at, &o) != 6 || (o.flags != AWS_REC && o.flags != AWS_TMK)) break;
                last = at;
                found = o;
                any = true;
                at += 6 + (o.flags == AWS_REC ? o.cur : 0);
            }
            uptr->dyn_flags &= ~UNIT_DYN_TAPE_MARK;
            // The walk must land exactly on pos. If it stops short or jumps past, pos is no object
            // boundary and is left unchanged.
            if (!any || at != uptr->pos) return TAPE_ST_EOM;
            uptr->pos = last;
            if (found.flags == AWS_TMK) {
                *bc = 0;
                return TAPE_ST_TAPE_MARK;
            }
            // pos is now at the empty record's own header, which exists, so the next turn takes
            // the ordinary path below.
            if (found.cur == 0) continue;
            if (!seek(uptr, last + 6)) return sim_tape_io_error(uptr);
            *bc = found.cur;
            return TAPE_ST_OK;
        }
        if (n < 6 || (h.flags != AWS_REC && h.flags != AWS_TMK)) return TAPE_ST_INVALID_LENGTH;
        uptr->dyn_flags &= ~UNIT_DYN_TAPE_MARK;
        length = h.prev;
        // Keeps the subtraction below from wrapping. With pos at 86 and prev = 80 the object
        // starts at 0; a prev of 81 would lie in front of the file.
        if (6 + length > uptr->pos) return TAPE_ST_INVALID_LENGTH;
        uint64_t at = uptr->pos - 6 - length;
        AWS_HEADER own;
        if (read_aws(uptr, at, &own) != 6) return TAPE_ST_INVALID_LENGTH;
        if (own.flags == AWS_TMK) {
            uptr->pos = at;
            *bc = 0;
            return TAPE_ST_TAPE_MARK;
        }
        // Both links must agree: the length this header gives for itself and the one its successor
        // gave for it.
        if (own.flags != AWS_REC || own.cur != length) return TAPE_ST_INVALID_LENGTH;
        uptr->pos = at;
        if (length == 0) continue;  // an empty record is passed over
        if (!seek(uptr, at + 6)) return sim_tape_io_error(uptr);
        *bc = static_cast<uint32_t>(length);
        return TAPE_ST_OK;
    }
}

void str_debug(UNIT* uptr, const char* which, t_stat st, uint32_t bc) {
    if (str_on(uptr))
        sim_dbg_unit(TAPE_DBG_STR, uptr, "%s: st: %d, lnt: %d, pos: %" PRIu64 "\n", which, st,
                     static_cast<int>(bc), uptr->pos);
}

}  // namespace

uint64_t file_size(UNIT* uptr) {
    struct stat st;
    // Writes still in the stream's buffer would be missing from the size the system reports.
    std::fflush(uptr->file);
    if (fstat(fileno(uptr->file), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool str_on(UNIT* uptr) {
    DEVICE* dptr = sim_dev_of_unit(uptr);
    return sim_debug_stream != nullptr && dptr != nullptr && ((dptr->debug_mask | uptr->debug_mask) & TAPE_DBG_STR);
}

// Entry point for all forward movement. It clears "position not updated" and the count, and the
// framing sets the flag again where the tape did not move. On success the stream is at the
// object's first data byte and pos is behind the object.
t_stat rd_lntf(UNIT* uptr, uint32_t* bc) {
    tape_put_pnu(uptr, false);
    *bc = 0;
    if (!(uptr->flags & UNIT_ATTACHED) || uptr->file == nullptr) return TAPE_ST_UNATTACHED;
    // The ZELK, E11, TPC and P7B routines read straight from the stream, so it has to agree with
    // pos before they are called.
    if (!seek(uptr, uptr->pos)) {
        tape_put_pnu(uptr, true);
        return sim_tape_io_error(uptr);
    }
    int32_t fmt = sim_tape_format_of(uptr);
    t_stat st;
    switch (fmt) {
    case TAPE_FMT_ZELK:
    case TAPE_FMT_E11: st = lntf_simh(uptr, bc, fmt); break;
    case TAPE_FMT_TPC: st = lntf_tpc(uptr, bc); break;
    case TAPE_FMT_P7B: st = lntf_p7b(uptr, bc); break;
    case TAPE_FMT_AWS: st = lntf_aws(uptr, bc); break;
    default: return TAPE_ST_INVALID_FORMAT;
    }
    str_debug(uptr, "rd_lntf", st, *bc);
    return st;
}

// Entry point for all backward movement. On success pos is at the start of the object and the
// stream at its data. The framing routines do their own seeking, as each looks at a different
// place.
t_stat rd_lntr(UNIT* uptr, uint32_t* bc) {
    tape_put_pnu(uptr, false);
    *bc = 0;
    if (!(uptr->flags & UNIT_ATTACHED) || uptr->file == nullptr) return TAPE_ST_UNATTACHED;
    if (sim_tape_bot(uptr)) return TAPE_ST_BOT;
    int32_t fmt = sim_tape_format_of(uptr);
    t_stat st;
    switch (fmt) {
    case TAPE_FMT_ZELK:
    case TAPE_FMT_E11: st = lntr_simh(uptr, bc, fmt); break;
    case TAPE_FMT_TPC: st = lntr_tpc(uptr, bc); break;
    case TAPE_FMT_P7B: st = lntr_p7b(uptr, bc); break;
    case TAPE_FMT_AWS: st = lntr_aws(uptr, bc); break;
    default: return TAPE_ST_INVALID_FORMAT;
    }
    str_debug(uptr, "rd_lntr", st, *bc);
    return st;
}

// Puts one marker word at pos and moves past it. It does not shorten the file, so whatever lay
// beyond the word stays there.
t_stat wr_lnt(UNIT* uptr, uint32_t value) {
    if (!(uptr->flags & UNIT_ATTACHED) || uptr->file == nullptr) return TAPE_ST_UNATTACHED;
    if (sim_tape_write_protected(uptr)) return TAPE_ST_WRITE_PROTECTED;
    if (str_on(uptr))
        sim_dbg_unit(TAPE_DBG_STR, uptr, "wr_lnt: lnt: %d, pos: %" PRIu64 "\n", static_cast<int>(value), uptr->pos);
    uint8_t b[4];
    store32(b, value);
    if (!seek(uptr, uptr->pos) || std::fwrite(b, 1, 4, uptr->file) != 4) {
        tape_put_pnu(uptr, true);
        return sim_tape_io_error(uptr);
    }
    uptr->pos += 4;
    return TAPE_ST_OK;
}

// Writes a record, or a tape mark when length is 0, then a closing tape mark header that pos does
// not include. An 80-byte record on an empty tape leaves pos at 86 and the file at 92 bytes, and
// the next write replaces the header at 86.
t_stat aws_wr_record(UNIT* uptr, const uint8_t* buffer, uint32_t length) {
    // The length word is 16 bits: a longer record cannot be framed.
    if (length > 0xFFFF) return TAPE_ST_INVALID_LENGTH;
    AWS_HEADER h;
    int n = read_aws(uptr, uptr->pos, &h);
    if (n < 0) {
        tape_put_pnu(uptr, true);
        return sim_tape_io_error(uptr);
    }
    uint16_t flags = length > 0 ? AWS_REC : AWS_TMK;
    uint16_t prev = 0;
    bool same = false;
    if (n == 6) {
        if (h.flags != AWS_REC && h.flags != AWS_TMK) {
            tape_put_pnu(uptr, true);
            return TAPE_ST_INVALID_LENGTH;
        }
        // The header being replaced knows the length of the object before it, and this must be
        // carried over or reading backward would break at this point.
        prev = h.prev;
        same = h.cur == length && h.flags == flags;
    } else if (uptr->pos > 0) {
        // No header here (an end of medium was written): only a tape mark
        // just before tells what the previous length is.
        AWS_HEADER before;
        if (read_aws(uptr, uptr->pos - 6, &before) != 6 || before.flags != AWS_TMK || before.cur != 0) {
            tape_put_pnu(uptr, true);
            return TAPE_ST_INVALID_LENGTH;
        }
    }
    // The seek is needed because looking at the old header moved the stream, and because a read
    // must not be followed directly by a write.
    bool ok = seek(uptr, uptr->pos) && write_aws(uptr, {static_cast<uint16_t>(length), prev, flags}) &&
              (length == 0 || std::fwrite(buffer, 1, length, uptr->file) == length);
    if (!ok) {
        tape_put_pnu(uptr, true);
        return sim_tape_io_error(uptr);
    }
    uptr->pos += length + 6;
    // A record of the same length replaced in place leaves the next header's prev correct, so the
    // rest of the tape is kept.
    if (same && length > 0) return TAPE_ST_OK;
    if (!write_aws(uptr, {0, static_cast<uint16_t>(length), AWS_TMK})) {
        tape_put_pnu(uptr, true);
        return sim_tape_io_error(uptr);
    }
    if (same) return TAPE_ST_OK;
    // Truncation works on the descriptor, so the buffered bytes must reach the file first. The
    // extra 6 bytes keep the closing header; whatever followed it no longer matches and is cut
    // off.
    if (std::fflush(uptr->file) != 0 || ftruncate(fileno(uptr->file), static_cast<off_t>(uptr->pos + 6)) != 0) {
        tape_put_pnu(uptr, true);
        return sim_tape_io_error(uptr);
    }
    return TAPE_ST_OK;
}

// word may carry the error bit, which ZELK and E11 store in both length words; AWS and P7B use the
// count alone. Attachment and write protection are not looked at here, so callers must have
// settled them.
t_stat write_record(UNIT* uptr, uint8_t* buffer, uint32_t word) {
    int32_t fmt = sim_tape_format_of(uptr);
    uint32_t length = word & MTR_MAXLEN;
    if (fmt == TAPE_FMT_AWS) return aws_wr_record(uptr, buffer, length);
    if (!seek(uptr, uptr->pos)) return TAPE_ST_IO_ERROR;
    bool ok = true;
    switch (fmt) {
    case TAPE_FMT_ZELK:
    case TAPE_FMT_E11: {
        uint8_t b[4];
        store32(b, word);
        ok = std::fwrite(b, 1, 4, uptr->file) == 4 && std::fwrite(buffer, 1, length, uptr->file) == length;
        uint64_t padded = length;
        if (fmt == TAPE_FMT_ZELK && (length & 1)) {
            // The pad byte is 0: the caller's buffer ends with the record.
            ok = ok && std::fputc(0, uptr->file) != EOF;
            ++padded;
        }
        ok = ok && std::fwrite(b, 1, 4, uptr->file) == 4;
        // pos moves only when the whole record is out: 5 bytes in ZELK advance it by 6 + 8 = 14.
        if (ok) uptr->pos += padded + 8;
        break;
    }
    case TAPE_FMT_P7B:
        // Changes the caller's buffer, which must be writable and hold at least one byte. The
        // flagged first character is written once more after the data so that a forward scan finds
        // where the record ends; pos does not count it, so the next write goes over it.
        buffer[0] |= 0x80;
        ok = std::fwrite(buffer, 1, length, uptr->file) == length && std::fputc(buffer[0], uptr->file) != EOF;
        if (ok) uptr->pos += length;
        break;
    default: return TAPE_ST_INVALID_FORMAT;
    }
    if (!ok) {
        tape_put_pnu(uptr, true);
        return sim_tape_io_error(uptr);
    }
    return TAPE_ST_OK;
}

t_stat write_tape_mark(UNIT* uptr) {
    switch (sim_tape_format_of(uptr)) {
    case TAPE_FMT_P7B: {
        // write_record sets bit 7 in this byte, so it has to be a local variable, and 8F is what
        // reaches the tape.
        uint8_t b = 0x0F;
        return write_record(uptr, &b, 1);
    }
    case TAPE_FMT_AWS: return aws_wr_record(uptr, nullptr, 0);
    default: return wr_lnt(uptr, MTR_TMK);
    }
}

t_stat write_eom(UNIT* uptr) {
    if (sim_tape_write_protected(uptr)) return TAPE_ST_WRITE_PROTECTED;
    switch (sim_tape_format_of(uptr)) {
    case TAPE_FMT_P7B: return TAPE_ST_INVALID_FORMAT;
    case TAPE_FMT_AWS:
        // AWS has no end marker: the medium ends where the file does. lntr_aws and aws_wr_record
        // both allow for the header that is then absent at pos.
        if (std::fflush(uptr->file) != 0 || ftruncate(fileno(uptr->file), static_cast<off_t>(uptr->pos)) != 0)
            return sim_tape_io_error(uptr);
        tape_put_pnu(uptr, true);
        return TAPE_ST_OK;
    default: {
        t_stat st = wr_lnt(uptr, MTR_EOM);
        if (st != TAPE_ST_OK) return st;
        // Steps back in front of the marker so that the next write replaces it.
        uptr->pos -= 4;
        tape_put_pnu(uptr, true);
        return TAPE_ST_OK;
    }
    }
}

}  // namespace tape_impl

using namespace tape_impl;

// Must be called right after the failing operation, while errno still belongs to it. Clearing the
// stream keeps the old error from being seen again by the next ferror check.
t_stat sim_tape_io_error(UNIT* uptr) {
    sim_print_all("%s: Magtape library I/O error: %s\n", sim_unit_display_name(uptr), std::strerror(errno));
    if (uptr->file != nullptr) std::clearerr(uptr->file);
    return TAPE_ST_IO_ERROR;
}

// Positions up to the framing's limit count as the beginning: ZELK and E11 with a limit of 3 have
// no room there for a 4-byte word.
bool sim_tape_bot(UNIT* uptr) {
    int32_t fmt = sim_tape_format_of(uptr);
    uint64_t limit = fmt < 8 && tape_formats[fmt].name != nullptr ? tape_formats[fmt].bot_limit : 0;
    return uptr->pos <= limit;
}

// A capacity of 0 means unlimited, so such a unit never reports end of tape.
bool sim_tape_eot(UNIT* uptr) { return uptr->capacity != 0 && uptr->pos >= uptr->capacity; }

bool sim_tape_write_protected(UNIT* uptr) {
    return (uptr->flags & (UNIT_READ_ONLY | UNIT_TAPE_WRITE_LOCK)) != 0 || sim_tape_format_of(uptr) == TAPE_FMT_TPC;
}

// The texts are indexed by status, so their order has to follow the TAPE_ST_* values. For other
// values the result points to a buffer of the calling thread that the next such call overwrites.
const char* sim_tape_error_text(t_stat status) {
    static const char* const texts[] = {
        "no error", "tape mark", "unattached", "I/O error", "invalid record length", "invalid format",
        "beginning of tape", "end of medium", "error in record", "write protected", "Logical End Of Tape",
        "tape runaway",
    };
    if (status >= 0 && status < static_cast<t_stat>(sizeof(texts) / sizeof(texts[0]))) return texts[status];
    static thread_local char other[32];
    std::snprintf(other, sizeof(other), "Error %d", static_cast<int>(status));
    return other;
}

// Works in two passes: it first walks the objects after pos to find how many bytes the gap must
// cover, then writes gap words over them from the start. Framings other than ZELK have no gaps,
// and for them the call succeeds without doing anything.
t_stat sim_tape_erase_gap(UNIT* uptr, uint32_t bytes) {
    tape_put_pnu(uptr, false);
    if (!(uptr->flags & UNIT_ATTACHED) || uptr->file == nullptr) return TAPE_ST_UNATTACHED;
    if (sim_tape_write_protected(uptr)) return TAPE_ST_WRITE_PROTECTED;
    if (bytes == 0 || sim_tape_format_of(uptr) != TAPE_FMT_ZELK) return TAPE_ST_OK;
    uint64_t origin = uptr->pos;
    auto fail = [&](t_stat st) {
        uptr->pos = origin;
        tape_put_pnu(uptr, true);
        return st;
    };
    if (!seek(uptr, origin)) return fail(sim_tape_io_error(uptr));
    // needed is what will become gap, remaining what is still to be covered. Objects are taken
    // whole where they cannot be cut, so remaining may end below zero and needed above bytes.
    int64_t needed = 0, remaining = bytes;
    uint64_t at = origin;
    uint64_t size = file_size(uptr);
    while (remaining > 0) {
        uint8_t b[4];
        if (!seek(uptr, at)) return fail(sim_tape_io_error(uptr));
        size_t n = std::fread(b, 1, 4, uptr->file);
        if (std::ferror(uptr->file)) return fail(sim_tape_io_error(uptr));
        std::clearerr(uptr->file);
        if (n < 4) {
            needed += remaining;
            break;
        }
        uint32_t w = load32(b);
        if (w == MTR_TMK || w == MTR_GAP) {
            needed += 4;
            remaining -= 4;
            at += 4;
            continue;
        }
        if (w == MTR_EOM) {
            needed += remaining;
            break;
        }
        // A 4-byte gap may take the place of a marker word or extend the end of the tape, but it
        // may not damage a record.
        if (bytes == 4) return fail(TAPE_ST_INVALID_LENGTH);
        if (w == MTR_FHGAP) {
            at += 2;
            needed += 2;
            remaining -= 2;
            continue;
        }
        uint64_t length = w & MTR_MAXLEN;
        uint64_t s = ((length + 1) & ~uint64_t{1}) + 8;
        if (at + s > size) {
            needed += remaining;
            break;
        }
        // Cutting must leave two length words and at least 2 bytes of data, 10 bytes in all. With
        // 20 bytes to go, a record of 29 or fewer bytes in the file is swallowed whole.
        if (s < static_cast<uint64_t>(remaining) + 10) {
            needed += s;
            remaining -= s;
            at += s;
            continue;
        }
        // Cut the record: its shortened remainder starts after the gap.
        uint32_t cut = (w & ~MTR_MAXLEN) | static_cast<uint32_t>(length - remaining);
        store32(b, cut);
        // Example: 20 bytes to erase from an 80-byte record. The new leading word, 60, goes to
        // offset 20, and the old trailing word at offset 84 becomes 60 too, with the last 60 data
        // bytes between them.
        if (!seek(uptr, at + remaining) || std::fwrite(b, 1, 4, uptr->file) != 4 ||
            !seek(uptr, at + 4 + length) || std::fwrite(b, 1, 4, uptr->file) != 4)
            return fail(sim_tape_io_error(uptr));
        needed += remaining;
        remaining = 0;
    }
    uptr->pos = origin;
    // Full gap words cover multiples of 4. For 22 bytes, a half gap accounts for 2 and five full
    // words for the other 20; stepping back 2 lets the first full word overlap the half gap's end.
    if (needed % 4 != 0) {
        t_stat st = wr_lnt(uptr, MTR_FHGAP);
        if (st != TAPE_ST_OK) return fail(st);
        uptr->pos -= 2;
        needed -= 2;
    }
    for (int64_t i = 0; i < needed / 4; ++i) {
        t_stat st = wr_lnt(uptr, MTR_GAP);
        if (st != TAPE_ST_OK) return fail(st);
    }
    return TAPE_ST_OK;
}

// Hops from length to length until no further length can be read. Entries past map_size are
// counted but not stored, so a call without a map tells how much room is needed: the result plus
// one for the logical end.
uint32_t sim_tape_tpc_map(UNIT* uptr, uint64_t* map, uint32_t map_size) {
    if (uptr->file == nullptr) return 0;
    uint64_t size = file_size(uptr);
    bool str = str_on(uptr);
    if (str) sim_dbg_unit(TAPE_DBG_STR, uptr, "tpc_map: tape_size: %" PRIu64 "\n", size);
    // Record sizes are counted in a map, not a table of every length.
    std::vector<std::pair<uint32_t, uint32_t>> sizes;  // length, count (sorted)
    uint64_t pos = 0, dtm_pos = 0;
    uint32_t objc = 0, dtm_objc = 0, marks = 0;
    bool had_dtm = false, last_was_mark = false;
    uint32_t last_length = 0;
    if (!seek(uptr, 0)) return 0;
    for (;;) {
        uint8_t b[2];
        if (!seek(uptr, pos) || std::fread(b, 1, 2, uptr->file) != 2) break;
        uint16_t w = load16(b);
        last_length = w;
        if (map != nullptr && objc < map_size) map[objc] = pos;
        ++objc;
        if (w == 0) {
            ++marks;
            if (str) sim_dbg_unit(TAPE_DBG_STR, uptr, "tpc_map: tape mark at pos: %" PRIu64 "\n", pos);
            pos += 2;
            // Two tape marks in a row set a possible logical end just behind the second. A later
            // pair replaces it, so the last one in the file counts.
            if (last_was_mark) {
                had_dtm = true;
                dtm_pos = pos;
                dtm_objc = objc;
            }
            last_was_mark = true;
            continue;
        }
        if (str) sim_dbg_unit(TAPE_DBG_STR, uptr, "tpc_map: %d byte count at pos: %" PRIu64 "\n", w, pos);
        // Stored counts start at 1, so searching with a count of 0 finds the entry for this length
        // if there is one, or else the place to insert it.
        auto it = std::lower_bound(sizes.begin(), sizes.end(), std::make_pair(uint32_t{w}, uint32_t{0}));
        if (it == sizes.end() || it->first != w)
            sizes.insert(it, {w, 1});
        else
            ++it->second;
        last_was_mark = false;
        pos += 2 + ((w + 1u) & ~1u);
    }
    std::clearerr(uptr->file);
    if (str) {
        sim_dbg_unit(TAPE_DBG_STR, uptr, "tpc_map: objc: %u, different record sizes: %u\n", objc,
                     static_cast<uint32_t>(sizes.size()));
        for (const auto& s : sizes)
            sim_dbg_unit(TAPE_DBG_STR, uptr, "tpc_map: summary - %u %d byte record%s\n", s.second,
                         static_cast<int>(s.first), s.second > 1 ? "s" : "");
        sim_dbg_unit(TAPE_DBG_STR, uptr, "tpc_map: summary - %u tape marks\n", marks);
    }
    // A map is given only for a tape with a double tape mark. A tape of nothing but marks is
    // refused, except when it is exactly two marks.
    if (had_dtm && (marks != objc || objc == 2)) {
        // The last length led beyond the end of the file and was not 0xFFFF, so what follows the
        // double mark is left out and the tape ends there.
        if (last_length != 0xFFFF && pos > size) {
            if (str)
                sim_dbg_unit(TAPE_DBG_STR, uptr,
                             "tpc_map: WARNING unexpected EOT byte count: %d, double tape mark before %" PRIu64
                             " provides logical EOT\n",
                             static_cast<int>(last_length), dtm_pos);
            objc = dtm_objc;
            pos = dtm_pos;
        }
        // This closing entry is the one tpc_find_prev needs to step back from the end of the tape.
        if (map != nullptr && objc < map_size) map[objc] = pos;
        if (str) sim_dbg_unit(TAPE_DBG_STR, uptr, "tpc_map: OK objc: %d\n", static_cast<int>(objc));
        return objc;
    }
    if (str) {
        if (last_length != 0xFFFF)
            sim_dbg_unit(TAPE_DBG_STR, uptr, "tpc_map: ERROR unexpected EOT byte count: %d\n",
                         static_cast<int>(last_length));
        if (pos > size)
            sim_dbg_unit(TAPE_DBG_STR, uptr, "tpc_map: ERROR next record position %" PRIu64 " beyond EOT: %" PRIu64
                         "\n", pos, size);
        if (marks == objc) sim_dbg_unit(TAPE_DBG_STR, uptr, "tpc_map: ERROR tape cnly contains tape marks\n");
    }
    return 0;
}

t_stat sim_tape_set_format(UNIT* uptr, int32_t, const char* text, void*) {
    if (uptr == nullptr) return SCPE_IERR;
    // pos and the file's contents are read in the unit's framing, so the format must not change
    // under an attached tape.
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    if (text == nullptr) return SCPE_ARG;
    for (uint32_t f = 0; f < 8; ++f) {
        // The name must match exactly, upper case included; unused table entries are skipped.
        if (tape_formats[f].name == nullptr || std::strcmp(tape_formats[f].name, text) != 0) continue;
        // The old format's flags go with it: a TPC unit changed to ZELK is
        // writable again.
        uptr->flags &= ~tape_formats[sim_tape_format_of(uptr)].unit_flags;
        uptr->flags = (uptr->flags & ~TAPE_FMT_MASK) | (f << TAPE_FMT_SHIFT) | tape_formats[f].unit_flags;
        return SCPE_OK;
    }
    return SCPE_ARG;
}

t_stat sim_tape_show_format(FILE* st, UNIT* uptr, int32_t, const void*) {
    int32_t f = sim_tape_format_of(uptr);
    if (tape_formats[f].name != nullptr)
        sim_print_stream(st, "%s format", tape_formats[f].name);
    else
        sim_print_stream(st, "invalid format");
    return SCPE_OK;
}

// The text is a decimal number of millions of bytes: "40" gives 40,000,000, and "0" makes the
// capacity unlimited.
t_stat sim_tape_set_capacity(UNIT* uptr, int32_t, const char* text, void*) {
    if (text == nullptr || *text == '\0') return SCPE_ARG;
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    uint64_t n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return SCPE_ARG;
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        // Checking after each digit stops a long string before n can overflow, and the limit times
        // 1,000,000 fits easily in 64 bits.
        if (n > 2000000) return SCPE_ARG;
    }
    uptr->capacity = n * 1000000;
    return SCPE_OK;
}

t_stat sim_tape_show_capacity(FILE* st, UNIT* uptr, int32_t, const void*) {
    // Shown in the largest unit that fits, with the fraction dropped: 1,500,000 bytes appear as
    // 1MB.
    uint64_t c = uptr->capacity;
    if (c == 0)
        sim_print_stream(st, "unlimited capacity");
    else if (c >= 1000000)
        sim_print_stream(st, "capacity=%dMB", static_cast<int>(c / 1000000));
    else if (c >= 1000)
        sim_print_stream(st, "capacity=%dKB", static_cast<int>(c / 1000));
    else
        sim_print_stream(st, "capacity=%dB", static_cast<int>(c));
    return SCPE_OK;
}
