// CR: a CR11 punched-card reader controller with its reader.
//
// Registers: CRS (status), CRB1 (the column's 12 punch bits), CRB2 (the
// column compressed to 8 bits) and CRM (maintenance), at 0777160 with
// vector 0230. One request at BR6 (slot 65); its acknowledge paces the
// columns: the next column comes TIME microseconds after the previous one
// was acknowledged. With IE clear the reader paces itself at TIME, so a
// program that polls column ready is served too (and one that polls too
// slowly gets a timing error).
// One unit; the attached file is the card deck, always read-only, in one
// of three formats: ASCII text (a line per card, translated to punches by
// one of six code tables), card image (H80/H40/H82 header) or column
// binary. The blower, the RESET and STOP buttons and an automatic
// end-of-file card are modelled; the deck never stops the simulation.
// Not modelled: the CD11 and CD20 models (named only), hopper and stacker
// capacity, read checks (the maintenance register can force one).
#include "sim_defs.h"

#include <array>
#include <cstdarg>
#include <cstring>
#include <string>

#include "pdp11_io.h"
#include "pdp11_tables.h"
#include "scp.h"
#include "sim_attach.h"
#include "sim_debug.h"
#include "sim_device.h"
#include "sim_event.h"
#include "sim_help.h"
#include "sim_parse.h"
#include "sim_timer.h"

namespace {

// CRS bits
constexpr int32_t CRS_ERR = 0x8000;
constexpr int32_t CRS_CARDDONE = 0x4000;
constexpr int32_t CRS_SUPPLY = 0x2000;
constexpr int32_t CRS_RDCHK = 0x1000;
constexpr int32_t CRS_TIMERR = 0x0800;
constexpr int32_t CRS_ONLINE = 0x0400;
constexpr int32_t CRS_BUSY = 0x0200;
constexpr int32_t CRS_OFFLINE = 0x0100;
constexpr int32_t CRS_COLRDY = 0x0080;
constexpr int32_t CRS_IE = 0x0040;
constexpr int32_t CRS_EJECT = 0x0002;
// A command bit: cr_wr stores it, but CRS_RD_MASK leaves it out, so it reads as 0.
constexpr int32_t CRS_READ = 0x0001;
constexpr int32_t CRS_RD_MASK = 0xFFC2;

constexpr int32_t CR_SLOT = 65;  // BR6, bit 1
constexpr int32_t ERROR_PUNCH = 0x104;  // 1-7: a character the code cannot punch
// As a column value this is 0xF0F, and it compresses to 0xFF.
constexpr int32_t EOF_PUNCH = 0xF0F;    // 12-11-0-1-6-7-8-9
// Cards normally use columns 1 to 80. Columns 0 and 81 hold data only for an H82 deck, but the
// arrays always have room for them.
constexpr int32_t COLUMNS = 82;         // column 0 to 81

constexpr uint32_t UNIT_MODEL_SHIFT = UNIT_DEVICE_BITS_SHIFT;
// A two-bit field for the reader model, where 0 is the CD11. UNIT_AUTOEOF takes the next bit above
// it.
constexpr uint32_t UNIT_MODEL = 3u << UNIT_MODEL_SHIFT;
constexpr uint32_t UNIT_CR11 = 1u << UNIT_MODEL_SHIFT;
constexpr uint32_t UNIT_CD20 = 2u << UNIT_MODEL_SHIFT;
constexpr uint32_t UNIT_AUTOEOF = 1u << (UNIT_DEVICE_BITS_SHIFT + 2);

constexpr int32_t DEFAULT_RATE = 285;  // cards per minute
constexpr uint32_t BLOWER_START_USECS = 3000000;
constexpr uint32_t BLOWER_STOP_USECS = 2000000;

// OFF, START, ON, STOP and OFF again. A read request moves to START, and cr_svc makes the steps to
// ON and OFF when the delays run out.
enum Blower : int32_t { BLOW_OFF = 0, BLOW_START = 1, BLOW_ON = 2, BLOW_STOP = 3 };

// ---------------------------------------------------------------------------
// Punch codes

// Rows as written on cards ("12-0-1-8-9") to the 12-bit column value:
// bit 11 row 12, bit 10 row 11, bit 9 row 0, bits 8-0 rows 1-9.
constexpr uint16_t P(const char* rows) {
    // "12-0-1-8-9" gives 0x800 + 0x200 + 0x100 + 0x002 + 0x001 = 0xB03. Rows may come in any
    // order, and an empty string is a blank column. A row such as 10 would shift by a negative
    // count, which constant evaluation rejects.
    uint16_t v = 0;
    while (*rows) {
        int n = 0;
        while (*rows >= '0' && *rows <= '9') n = n * 10 + (*rows++ - '0');
        if (*rows == '-') rows++;
        if (n == 12)
            v |= 0x800;
        else if (n == 11)
            v |= 0x400;
        else if (n == 0)
            v |= 0x200;
        else
            v |= static_cast<uint16_t>(1 << (9 - n));
    }
    return v;
}
constexpr uint16_t E = ERROR_PUNCH;

// The order is an index: it fixes the columns of specials and the rows of code_tables. CODES must
// stay last, as it sizes both.
enum Code { C029, C026, C026FTN, C026DECASCII, C029DECASCII, CEBCDIC, CODES };

// The printable characters that differ between the codes.
struct Special {
    char c;
    uint16_t punch[CODES];
};
// One punch per code in the order of Code. E marks a character the code cannot punch. Codes may
// reuse a punch: in the first column "&" and "{" are both a plain 12, so the way back from punches
// to ASCII is not unique.
constexpr Special specials[] = {
    {'!', {P("12-7-8"), P("12-7-8"), E, P("12-7-8"), P("12-7-8"), P("11-2-8")}},
    {'"', {P("7-8"), P("0-5-8"), E, P("0-5-8"), P("7-8"), P("7-8")}},
    {'#', {P("3-8"), P("0-3-8"), E, P("0-6-8"), P("3-8"), P("3-8")}},
    {'%', {P("0-4-8"), P("0-7-8"), E, P("0-7-8"), P("0-4-8"), P("0-4-8")}},
    {'&', {P("12"), P("11-7-8"), E, P("11-7-8"), P("12"), P("12")}},
    {'\'', {P("5-8"), P("6-8"), P("4-8"), P("6-8"), P("5-8"), P("5-8")}},
    {'(', {P("12-5-8"), P("0-4-8"), P("0-4-8"), P("0-4-8"), P("12-5-8"), P("12-5-8")}},
    {')', {P("11-5-8"), P("12-4-8"), P("12-4-8"), P("12-4-8"), P("11-5-8"), P("11-5-8")}},
    {'+', {P("12-6-8"), P("12"), P("12"), P("12"), P("12-6-8"), P("12-6-8")}},
    {':', {P("2-8"), P("11-2-8"), E, P("11-2-8"), P("2-8"), P("2-8")}},
    {';', {P("11-6-8"), P("0-2-8"), E, P("0-2-8"), P("11-6-8"), P("11-6-8")}},
    {'<', {P("12-4-8"), P("12-6-8"), E, P("12-6-8"), P("12-4-8"), P("12-4-8")}},
    {'=', {P("6-8"), P("3-8"), P("3-8"), P("3-8"), P("6-8"), P("6-8")}},
    {'>', {P("0-6-8"), P("11-6-8"), E, P("11-6-8"), P("0-6-8"), P("0-6-8")}},
    {'?', {P("0-7-8"), P("12-2-8"), E, P("12-2-8"), P("0-7-8"), P("0-7-8")}},
    {'@', {P("4-8"), P("4-8"), E, P("4-8"), P("4-8"), P("4-8")}},
    {'[', {P("12-2-8"), P("11-5-8"), E, P("11-5-8"), P("12-2-8"), P("12-2-8")}},
    {'\\', {P("11-7-8"), P("7-8"), E, P("7-8"), P("0-2-8"), P("11-7-8")}},
    {']', {P("11-2-8"), P("12-5-8"), E, P("12-5-8"), P("11-2-8"), P("0-2-8")}},
    {'^', {P("12-7-8"), P("5-8"), E, P("5-8"), P("11-7-8"), P("12-7-8")}},
    {'_', {P("0-5-8"), P("2-8"), E, P("2-8"), P("0-5-8"), P("0-5-8")}},
    {'`', {E, E, E, P("1-8"), P("1-8"), E}},
    {'{', {P("12"), P("12"), E, P("12-0"), P("12-0"), E}},
    {'|', {E, E, E, P("12-11"), P("12-11"), E}},
    {'}', {P("11"), P("11"), E, P("11-0"), P("11-0"), E}},
    {'~', {E, E, E, P("11-0-1"), P("11-0-1"), E}},
};

// Control codes of the DEC ASCII codes, 0x00-0x1F.
constexpr const char* dec_controls[32] = {
    "12-0-1-8-9", "12-1-9",   "12-2-9",   "12-3-9",    "7-9",       "0-5-8-9",   "0-6-8-9",   "0-7-8-9",
    "11-6-9",     "12-5-9",   "0-5-9",    "12-3-8-9",  "12-4-8-9",  "12-5-8-9",  "12-6-8-9",  "12-7-8-9",
    "12-11-1-8-9", "11-1-9",  "11-2-9",   "11-3-9",    "4-8-9",     "5-8-9",     "2-9",       "0-6-9",
    "11-8-9",     "11-1-8-9", "7-8-9",    "0-7-9",     "11-4-8-9",  "11-5-8-9",  "11-6-8-9",  "11-7-8-9",
};

using CodeTable = std::array<uint16_t, 128>;

// Fills a table from the general to the special: every character an error, then digits, letters
// and common punctuation, then the characters that differ, then the control codes. Later steps
// overwrite earlier ones, so the order matters.
constexpr CodeTable make_code(Code code) {
    CodeTable t{};
    for (auto& v : t) v = E;
    // A space is a column without punches, not an error.
    t[' '] = 0;
    for (int d = 0; d <= 9; d++) t['0' + d] = d == 0 ? 0x200 : static_cast<uint16_t>(1 << (9 - d));
    // These three codes have separate lower-case punches; the others fold lower case onto the
    // capitals.
    const bool dec_lower = code == C026DECASCII || code == C029DECASCII || code == CEBCDIC;
    for (int i = 0; i < 26; i++) {
        // A-I 12-1..12-9, J-R 11-1..11-9, S-Z 0-2..0-9
        uint16_t zone = i < 9 ? 0x800 : i < 18 ? 0x400 : 0x200;
        // Each zone restarts its digits: "A" and "J" get 1, but "S" gets 18 - 16 = 2 because the
        // third zone has only eight letters. "S" is thus 0x200 + 0x080 = 0x280.
        int digit = i < 9 ? i + 1 : i < 18 ? i - 8 : i - 16;
        uint16_t v = static_cast<uint16_t>(zone | (1 << (9 - digit)));
        t['A' + i] = v;
        // DEC lower case: a-i 12-0-d, j-r 12-11-d, s-z 11-0-d
        uint16_t lower_zone = i < 9 ? 0xA00 : i < 18 ? 0xC00 : 0x600;
        // "a" becomes 0xA00 + 0x100 = 0xB00 with separate lower case, and 0x900, the same as "A",
        // without.
        t['a' + i] = dec_lower ? static_cast<uint16_t>(lower_zone | (1 << (9 - digit))) : v;
    }
    t['-'] = P("11");
    t['/'] = P("0-1");
    t['.'] = P("12-3-8");
    t[','] = P("0-3-8");
    t['$'] = P("11-3-8");
    t['*'] = P("11-4-8");
    for (const Special& s : specials) t[static_cast<unsigned char>(s.c)] = s.punch[code];
    switch (code) {
    case C029:
    // Character 0x1A in a text deck punches the end-of-file column, so a deck can carry its own
    // end card.
    case C026: t[0x1A] = EOF_PUNCH; break;
    case CEBCDIC:
        t[0x00] = P("12-0-1-8-9");
        t[0x08] = P("11-6-9");
        t[0x09] = P("12-5-9");
        t[0x0A] = P("0-5-9");
        t[0x0C] = P("12-4-9");
        t[0x0D] = P("11-5-9");
        t[0x1C] = P("0-2-9");
        break;
    case C026DECASCII:
    case C029DECASCII:
        // Replaces all 32 control characters at once, which is why dec_controls needs an entry for
        // each.
        for (int i = 0; i < 32; i++) t[i] = P(dec_controls[i]);
        t[0x7F] = P("12-7-9");
        break;
    default: break;
    }
    return t;
}

// Indexed by Code, so the calls must stand in the order of the enum. The tables are built at
// compile time.
constexpr CodeTable code_tables[CODES] = {
    make_code(C029), make_code(C026), make_code(C026FTN),
    make_code(C026DECASCII), make_code(C029DECASCII), make_code(CEBCDIC),
};

// SET CR TRANSLATION names, in table order, with the code each selects.
struct Translation {
    const char* name;
    Code code;
};
// Two names may select one code: DEFAULT and 029 are the same, and so are 026 and 026DEC.
// cr_show_trans relies on DEFAULT being the first entry.
constexpr Translation translations[] = {
    {"DEFAULT", C029}, {"026", C026}, {"026FTN", C026FTN}, {"026DECASCII", C026DECASCII},
    {"029", C029},     {"EBCDIC", CEBCDIC}, {"026DEC", C026}, {"029DECASCII", C029DECASCII},
};

// CRB2: rows 12, 11, 0, 9, 8 in bits 7-3; the OR of the punched row
// numbers 1-7 in bits 2-0.
constexpr std::array<uint8_t, 4096> make_compressed() {
    // Indexed by the 12-bit punch value. For 12-3-8, 0x842, row 12 gives 0x80, row 8 gives 0x08
    // and row 3 gives 3: 0x8B in all. Rows 1 to 7 are merged by OR, so 1 and 2 punched together
    // look like 3 alone.
    std::array<uint8_t, 4096> t{};
    for (int h = 0; h < 4096; h++) {
        int v = ((h >> 11) & 1) << 7 | ((h >> 10) & 1) << 6 | ((h >> 9) & 1) << 5 | (h & 1) << 4 | ((h >> 1) & 1) << 3;
        for (int row = 1; row <= 7; row++)
            if (h & (1 << (9 - row))) v |= row;
        t[h] = static_cast<uint8_t>(v);
    }
    return t;
}
constexpr std::array<uint8_t, 4096> compressed = make_compressed();

// ---------------------------------------------------------------------------
// State

int32_t cr_crs;      // CRS
// Reading it through cr_rd empties it and clears CRS_COLRDY; reading CRB2 does the same for its
// own value.
int32_t cr_crb1;     // CRB1
int32_t cr_crb2;     // CRB2
int32_t cr_crm;      // CRM
int32_t cr_blower;   // BLOWER
int32_t cr_cdst;     // secondary status, shown by the register trace
int32_t cr_rate = DEFAULT_RATE;
int32_t cr_col_start = 1, cr_col_end = 80;
// Runs from cr_col_start to one past cr_col_end; the value past the end tells cr_svc that the card
// is done.
int32_t cr_next_col = 1;     // next column to present
bool cr_presented;           // a column went out; its acknowledge schedules the next
// Lets the deck supply one generated card only. After that card the end of the deck is a supply
// error, until a reset sets this to 0 again.
int32_t cr_eof_card;         // 0 none, -1 just generated, 1 being read
bool cr_file_error;          // the deck failed to read; no end-of-file card follows
Code cr_code = C029;
std::array<uint8_t, 4096> cr_ascii_of;  // punch to ASCII for the current code

// The card under the read station in three parallel forms, all indexed by column: punches,
// compressed punches and ASCII. A deck reader fills them together, and cr_svc then presents one
// column at a time.
uint16_t cr_hollerith[COLUMNS];
uint8_t cr_compressed[COLUMNS];
uint8_t cr_ascii[COLUMNS];

using DeckReader = int32_t (*)(UNIT*, uint16_t*, uint8_t*, uint8_t*);
int32_t readCardASCII(UNIT* uptr, uint16_t* hcard, uint8_t* ccard, uint8_t* acard);
int32_t readCardImage(UNIT* uptr, uint16_t* hcard, uint8_t* ccard, uint8_t* acard);
int32_t readColumnBinary(UNIT* uptr, uint16_t* hcard, uint8_t* ccard, uint8_t* acard);
const char* cr_format_name = "unknown";
// Chosen at attach by cr_select_format, and called by cr_svc only while a deck is attached.
DeckReader cr_reader = readCardASCII;

std::string cr_translation_text;  // the TRANSLATION modifier's value text

t_stat cr_rd(int32_t* data, int32_t pa, int32_t access);
t_stat cr_wr(int32_t data, int32_t pa, int32_t access);
t_stat cr_svc(UNIT* uptr);
int32_t cr_ack();

BUSINFO cr_dib = {
    .base = 0, .length = 8, .rd = cr_rd, .wr = cr_wr, .vec_count = 1, .int_slot = CR_SLOT,
    .vector = 0, .ack = {cr_ack}, .ctrl_length = 0, .ctrl_count = 0, .device = nullptr,
};

// The delay is the time per column in microseconds: 60000000 / (285 * 80) = 2631, rounded down.
UNIT cr_unit = [] {
    UNIT u = UDATA(cr_svc, UNIT_ATTACHABLE | UNIT_SEQUENTIAL | UNIT_READ_ONLY_OK | UNIT_CAN_DISABLE | UNIT_CR11 |
                               UNIT_AUTOEOF,
                   0);
    u.delay = 60000000 / (DEFAULT_RATE * 80);
    return u;
}();

}  // namespace

extern DEVICE cr_dev;

namespace {

// Traces go out as they stand while any debugging of the device is on.
#define CR_TRACE(...) dev_trace(0xFFFFFFFFu, &cr_dev, __VA_ARGS__)

void cr_request() { ubus_set_int(CR_SLOT); }
void cr_withdraw() { ubus_clr_int(CR_SLOT); }
// Read afresh for each column, so a new value in the TIME register applies from the next
// scheduling on.
uint32_t cr_time() { return static_cast<uint32_t>(cr_unit.delay); }

// Punch to ASCII: "~" where no code punches; a later code wins a shared punch.
void cr_build_ascii_table() {
    // With the 029 code "A" and "a" share punch 12-1, and the higher character "a" is kept. The
    // loop ends at 126, so character 127 never appears as a result.
    cr_ascii_of.fill('~');
    for (int i = 0; i < 127; i++) cr_ascii_of[code_tables[cr_code][i] & 0xFFF] = static_cast<uint8_t>(i);
}

void blank_card(uint16_t* hcard, uint8_t* ccard, uint8_t* acard) {
    // Clears all 82 columns, not just those in use, so nothing of the previous card shows outside
    // the deck's column range.
    for (int i = 0; i < COLUMNS; i++) {
        hcard[i] = 0;
        ccard[i] = 0;
        acard[i] = ' ';
    }
}

// The end of the deck: the end-of-file card once (AUTOEOF, no read error),
// else the reader stops with a supply error.
int32_t cr_hopper_empty(UNIT* uptr, uint16_t* hcard, uint8_t* ccard, uint8_t* acard) {
    // Called by each format when no further card can be had. It answers either with a generated
    // card or with the error state that makes cr_svc stop the blower.
    CR_TRACE("hopper empty-eof\n");
    const bool read_error = cr_file_error || (uptr->file != nullptr && std::ferror(uptr->file));
    // Three reasons to stop: the end card has already been handed out, AUTOEOF is off, or the deck
    // ended through a read error. In the last case an end card would make a broken deck look
    // complete.
    if (cr_eof_card != 0 || (uptr->flags & UNIT_AUTOEOF) == 0 || read_error) {
        // OFFLINE and SUPPLY survive later writes to CRS, so the next read request runs into the
        // error again until the reader is reset.
        cr_crs = (cr_crs & ~(CRS_ONLINE | CRS_COLRDY)) | CRS_ERR | CRS_SUPPLY | CRS_OFFLINE;
        cr_cdst |= cr_eof_card != 0 || (uptr->flags & UNIT_AUTOEOF) == 0 ? 0xD004 : 0xC004;
        if (!read_error && (uptr->flags & UNIT_AUTOEOF) && cr_eof_card == 0) cr_cdst |= 0x2000;
        return 0;
    }
    blank_card(hcard, ccard, acard);
    // Columns 1 to 8 carry the punch and the rest stays blank. The ASCII array keeps its spaces.
    for (int i = 1; i <= 8; i++) {
        hcard[i] = EOF_PUNCH;
        ccard[i] = compressed[EOF_PUNCH];
    }
    // Marks the card as generated but not yet started; cr_svc turns this into 1 when it begins to
    // present it.
    cr_eof_card = -1;
    cr_cdst |= 0x4;
    return 1;
}

int32_t cr_file_failed(UNIT* uptr, uint16_t* hcard, uint8_t* ccard, uint8_t* acard) {
    CR_TRACE("file error\n");
    // Set before the call, so that the shared end-of-deck code takes the error branch and supplies
    // no end card. It stays set until a deck is attached again.
    cr_file_error = true;
    return cr_hopper_empty(uptr, hcard, ccard, acard);
}

// A line per card. A tab fills to the next column that is a multiple of 8;
// CR LF and LF CR end a line as one; past column colEnd the line is cut.
int32_t readCardASCII(UNIT* uptr, uint16_t* hcard, uint8_t* ccard, uint8_t* acard) {
    CR_TRACE("readCardASCII\n");
    FILE* f = uptr->file;
    blank_card(hcard, ccard, acard);
    int c = std::getc(f);
    // Only an end of file before the first character is the end of the deck. An empty line is a
    // blank card.
    if (c == EOF) {
        CR_TRACE("hopper empty\n");
        return cr_hopper_empty(uptr, hcard, ccard, acard);
    }
    int32_t col = cr_col_start;
    while (c != EOF && c != '\n' && c != '\r') {
        // Tested before a character is stored, so a line of exactly 80 characters fits. The rest
        // of a longer line is swallowed here, or it would turn up as the next card.
        if (col > cr_col_end) {
            CR_TRACE("truncating card\n");
            while (c != EOF && c != '\n' && c != '\r') c = std::getc(f);
            break;
        }
        if (c == '\t') {
            // From column 3 a tab goes to column 9, where (9 - 1) % 8 is 0. From column 75 it runs
            // to 81 and stops there, since that is past the card. The skipped columns stay blank.
            do {
                col++;
            } while ((col - 1) % 8 != 0 && col <= cr_col_end);
        } else {
            // Only seven bits select the punch; the ASCII array below keeps the byte as read.
            const uint16_t h = code_tables[cr_code][c & 0x7F];
            // The character is still punched, as 1-7, and the card goes on. Only the secondary
            // status and the trace record it.
            if (h == ERROR_PUNCH) {
                cr_cdst |= 0x800;
                CR_TRACE("error character at column %d (%c)\n", col, c & 0x7F);
            }
            hcard[col] = h;
            ccard[col] = compressed[h];
            acard[col] = static_cast<uint8_t>(c);
            col++;
        }
        c = std::getc(f);
    }
    if (c == '\n' || c == '\r') {
        const int other = c == '\n' ? '\r' : '\n';
        // Looks one character ahead for the partner of the line end. Anything else goes back, so
        // two LF in a row are two line ends and give a blank card between them.
        const int d = std::getc(f);
        if (d != other && d != EOF) std::ungetc(d, f);
    } else {
        // A last line without a line end still counts as a card.
        CR_TRACE("truncating card\n");
    }
    return 1;
}

// Card image: a 3-byte card header (bit 7 set in each), then the columns
// two to three bytes. A card whose third header byte has its low six bits
// set is skipped.
int32_t readCardImage(UNIT* uptr, uint16_t* hcard, uint8_t* ccard, uint8_t* acard) {
    FILE* f = uptr->file;
    // Repeats only for skipped cards; every other path returns.
    for (;;) {
        CR_TRACE("readCardImage pos %d\n", static_cast<int>(std::ftell(f)));
        blank_card(hcard, ccard, acard);
        int h[3];
        h[0] = std::getc(f);
        // An end of file at a card boundary is the regular end of the deck.
        if (h[0] == EOF) return cr_hopper_empty(uptr, hcard, ccard, acard);
        h[1] = std::getc(f);
        h[2] = std::getc(f);
        // The AND of the three bytes has bit 7 set only if each of them has it.
        if (h[1] == EOF || h[2] == EOF || ((h[0] & h[1] & h[2]) & 0x80) == 0) {
            CR_TRACE("header error\n");
            if (std::ferror(f)) cr_file_error = true;
            return cr_hopper_empty(uptr, hcard, ccard, acard);
        }
        // Two columns at a time, so an H80 card takes 3 + 120 bytes, an H40 card 3 + 60 and an H82
        // card 3 + 123.
        for (int32_t col = cr_col_start; col <= cr_col_end; col += 2) {
            // Separate initialisers run from left to right, so the bytes are taken in file order.
            // As arguments of one call they would have no such guarantee.
            const int b0 = std::getc(f), b1 = std::getc(f), b2 = std::getc(f);
            if (b0 == EOF || b1 == EOF || b2 == EOF) return cr_file_failed(uptr, hcard, ccard, acard);
            // The bytes 0x90, 0x02, 0x80 give 0x900 here and 0x280 below: twelve bits each, with
            // the middle byte split between the columns.
            hcard[col] = static_cast<uint16_t>(((b0 << 4) | (b1 >> 4)) & 0xFFF);
            // Keeps the second half of a pair from being stored beyond the last column.
            if (col + 1 <= cr_col_end) hcard[col + 1] = static_cast<uint16_t>(((b1 << 8) | b2) & 0xFFF);
        }
        // Tested only after the columns have been read, because the file must stand at the next
        // card's header before the loop goes on.
        if ((h[2] & 0x3F) == 0x3F) continue;
        for (int32_t col = cr_col_start; col <= cr_col_end; col++) {
            ccard[col] = compressed[hcard[col]];
            // The ASCII form depends on the current translation, as the deck itself holds only
            // punches.
            acard[col] = cr_ascii_of[hcard[col]];
        }
        CR_TRACE("successfully loaded card\n");
        return 1;
    }
}

// Column binary: two bytes a column, rows 4-9 in the first, 12, 11, 0, 1,
// 2, 3 in the second.
int32_t readColumnBinary(UNIT* uptr, uint16_t* hcard, uint8_t* ccard, uint8_t* acard) {
    FILE* f = uptr->file;
    blank_card(hcard, ccard, acard);
    for (int32_t col = cr_col_start; col <= cr_col_end; col++) {
        const int b0 = std::getc(f);
        // No more bytes at the start of a column ends the deck; columns already read for an
        // unfinished card are not presented.
        if (b0 == EOF) {
            if (std::ferror(f)) return cr_file_failed(uptr, hcard, ccard, acard);
            return cr_hopper_empty(uptr, hcard, ccard, acard);
        }
        const int b1 = std::getc(f);
        // The file ends between the two bytes of a column, so this is a damaged deck and gets no
        // end card.
        if (b1 == EOF) return cr_file_failed(uptr, hcard, ccard, acard);
        // Six bits of each byte count. The bytes 0x00, 0x24 give 0x24 << 6 = 0x900, punch 12-1.
        const uint16_t h = static_cast<uint16_t>(((b1 & 0x3F) << 6) | (b0 & 0x3F));
        hcard[col] = h;
        ccard[col] = compressed[h];
        acard[col] = cr_ascii_of[h];
    }
    return 1;
}

void cr_select_format(UNIT* uptr, uint32_t switches, const char* name) {
    // Set afresh for each deck, because an H40 or H82 deck attached earlier leaves other limits.
    cr_col_start = 1;
    cr_col_end = 80;
    cr_file_error = false;
    if (switches & SWMASK('A')) {
        cr_reader = readCardASCII;
        cr_format_name = "ASCII";
    } else if (switches & SWMASK('B')) {
        cr_reader = readColumnBinary;
        cr_format_name = "column binary";
    } else if (!(switches & SWMASK('I')) && sim_has_ext(name, "TXT")) {
        cr_reader = readCardASCII;
        cr_format_name = "ASCII";
    } else if (!(switches & SWMASK('I')) && sim_has_ext(name, "CBN")) {
        cr_reader = readColumnBinary;
        cr_format_name = "column binary";
    } else {
        char head[3] = {};
        // A recognised header stays consumed, so its deck begins at byte 3. A file shorter than
        // three bytes gives a shorter string, which matches nothing.
        const size_t n = std::fread(head, 1, 3, uptr->file);
        const std::string h(head, n);
        if (h == "CBN") {
            cr_reader = readColumnBinary;
            cr_format_name = "column binary";
        } else if (h == "H40" || h == "H80" || h == "H82") {
            cr_reader = readCardImage;
            cr_format_name = "card image";
            // H82 uses columns 0 to 81, H80 1 to 80 and H40 1 to 40.
            cr_col_start = h == "H82" ? 0 : 1;
            cr_col_end = h == "H40" ? 40 : h == "H80" ? 80 : 81;
        } else {
            cr_reader = readCardASCII;
            cr_format_name = "ASCII";
            // The three bytes were ordinary text, so the file goes back to its start, and the
            // end-of-file state that a very short file leaves is cleared first.
            std::clearerr(uptr->file);
            std::fseek(uptr->file, 0, SEEK_SET);
        }
    }
    // The table starts out as zeros, so the first attach has to build it even when no translation
    // was ever set.
    cr_build_ascii_table();
    CR_TRACE("colStart = %d, colEnd = %d\n", cr_col_start, cr_col_end);
    const long where = std::ftell(uptr->file);
    uptr->pos = where > 0 ? static_cast<uint64_t>(where) : 0;
}

// ---------------------------------------------------------------------------
// Registers

t_stat cr_rd(int32_t* data, int32_t pa, int32_t) {
    switch ((pa >> 1) & 3) {
    case 0:
        *data = cr_crs & CRS_RD_MASK;
        // Bit 15 of the secondary status sums up bits 9 to 14 and is worked out when CRS is read:
        // 0x4004 becomes 0xC004.
        cr_cdst = (cr_cdst & 0x7FFF) | ((cr_cdst & 0x7E00) ? 0x8000 : 0);
        CR_TRACE("cr_rd crs %06o cdst %06o\n", cr_crs, cr_cdst);
        break;
    case 1:
        *data = cr_crb1;
        CR_TRACE("cr_rd crb1 %06o '%c' %d\n", cr_crb1, cr_unit.data_word, cr_unit.data_word);
        // This tells cr_svc that the column was taken. If the bit is still set when the next
        // column comes, that is a timing error.
        cr_crs &= ~CRS_COLRDY;
        // A second read of the same column gives 0.
        cr_crb1 = 0;
        break;
    case 2:
        *data = cr_crb2;
        CR_TRACE("cr_rd crb2 %06o\n", cr_crb2);
        cr_crs &= ~CRS_COLRDY;
        cr_crb2 = 0;
        break;
    // Reading the maintenance register changes nothing.
    default:
        *data = cr_crm;
        CR_TRACE("cr_rd crm %06o cddb %06o data %06o\n", cr_crm, 0, cr_crm);
        break;
    }
    return SCPE_OK;
}

t_stat cr_wr(int32_t data, int32_t pa, int32_t access) {
    switch ((pa >> 1) & 3) {
    case 0: {
        if (access == BUS_WRITE_BYTE) {
            // The high half of CRS holds status only, so a byte write to it is ignored.
            if (pa & 1) return SCPE_OK;
            data = (cr_crs & 0xFF00) | (data & 0xFF);
        }
        // Without the enable no request may stay pending, even one raised before this write.
        if ((data & CRS_IE) == 0) cr_withdraw();
        // The state before the write is needed below, to judge the read request by the errors that
        // stood when it was made.
        const int32_t old = cr_crs;
        // Takes IE, EJECT and READ from the program and clears ERR, CARDDONE, TIMERR and ONLINE.
        // SUPPLY, RDCHK, BUSY, OFFLINE and COLRDY stay. Writing 0x0041 over 0xA100 first gives
        // 0x2141; the next line adds ERR for OFFLINE, which makes 0xA141.
        cr_crs = (data & (CRS_IE | CRS_EJECT | CRS_READ)) | (old & ~0xCC43);
        if (cr_crs & CRS_OFFLINE) cr_crs |= CRS_ERR;
        if (data & CRS_READ) {
            // A read that cannot succeed is reported at once, by interrupt if enabled, without
            // waiting for the blower.
            if (old & (CRS_RDCHK | CRS_SUPPLY | CRS_OFFLINE)) {
                cr_crs |= CRS_ERR;
                if (cr_crs & CRS_IE) cr_request();
            }
            // A running blower lets the card start after one column time. Otherwise it must come
            // up to speed first, and cr_svc moves it to BLOW_ON when the three seconds are over.
            if (cr_blower == BLOW_ON) {
                sim_activate_after(&cr_unit, cr_time());
            } else {
                cr_blower = BLOW_START;
                sim_activate_after(&cr_unit, BLOWER_START_USECS);
            }
        }
        CR_TRACE("cr_wr data %06o crs %06o\n", data, cr_crs);
        break;
    }
    case 1: CR_TRACE("cr_wr cdcc %06o\n", data); break;
    case 2: CR_TRACE("cr_wr crba %06o\n", data); break;
    default:
        CR_TRACE("cr_wr cddb/crm %06o\n", data);
        if (access == BUS_WRITE_BYTE)
            data = (pa & 1) ? (cr_crm & 0x00FF) | ((data & 0xFF) << 8) : (cr_crm & 0xFF00) | (data & 0xFF);
        cr_crm = data & 0xFFFF;
        // Bit 15 switches the copying on; without it the value is merely stored. 0x9123 clears
        // BUSY and OFFLINE, sets RDCHK and SUPPLY, and puts 0x123 into CRB1.
        if (cr_crm & 0x8000) {
            cr_crs = (cr_crm & 0x4000) ? cr_crs | CRS_BUSY : cr_crs & ~CRS_BUSY;
            cr_crs = (cr_crm & 0x2000) ? cr_crs | CRS_OFFLINE : cr_crs & ~CRS_OFFLINE;
            cr_crs = (cr_crm & 0x1000) ? cr_crs | CRS_RDCHK | CRS_SUPPLY : cr_crs & ~(CRS_RDCHK | CRS_SUPPLY);
            cr_crb1 = cr_crm & 0xFFF;
        }
        break;
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Reading

t_stat cr_svc(UNIT* uptr) {
    // The stop delay is over. No card is touched in this call.
    if (cr_blower == BLOW_STOP) {
        cr_blower = BLOW_OFF;
        return SCPE_OK;
    }
    // Falls through on purpose to the tests below, so the first column of a card can be presented
    // by the same event that finds the blower up to speed.
    if (cr_blower == BLOW_START) {
        cr_blower = BLOW_ON;
        if (cr_crs & CRS_IE) cr_request();
    }
    // Errors keep a new card from starting but do not by themselves hold up one already in motion:
    // ERR counts only while BUSY is clear.
    if ((uptr->flags & UNIT_ATTACHED) == 0 || ((cr_crs & CRS_BUSY) == 0 && (cr_crs & CRS_ERR))) return SCPE_OK;
    // The call after the last column ends the card. Nothing is scheduled here, so the next card
    // waits until the program writes READ again.
    if ((cr_crs & CRS_BUSY) && cr_next_col > cr_col_end) {
        cr_crs = (cr_crs & ~(CRS_BUSY | CRS_COLRDY)) | CRS_CARDDONE;
        if (cr_crs & CRS_IE) cr_request();
        CR_TRACE("cr_svc card done\n");
        return SCPE_OK;
    }
    if ((cr_crs & CRS_BUSY) == 0) {
        cr_crs &= ~CRS_CARDDONE;
        // No card: the reader has already set the error bits, so only the blower and the interrupt
        // remain to be dealt with.
        if (cr_reader(uptr, cr_hollerith, cr_compressed, cr_ascii) == 0) {
            cr_blower = BLOW_STOP;
            if (cr_crs & (CRS_RDCHK | CRS_SUPPLY)) {
                cr_crs = (cr_crs & ~(CRS_CARDDONE | CRS_ONLINE | CRS_BUSY)) | CRS_ERR | CRS_OFFLINE;
                cr_withdraw();
            }
            sim_activate_after(uptr, BLOWER_STOP_USECS);
            return SCPE_OK;
        }
        cr_crs |= CRS_BUSY;
        // The first column is 0 for an H82 deck, so the start cannot be fixed at 1.
        cr_next_col = cr_col_start;
        const int c = std::getc(uptr->file);
        // The byte looked at goes back, so the recorded position is where the next card starts.
        if (c != EOF) std::ungetc(c, uptr->file);
        const long where = std::ftell(uptr->file);
        if (where >= 0) uptr->pos = static_cast<uint64_t>(where);
        if (cr_eof_card == -1) cr_eof_card = 1;
    }
    // COLRDY still set means the program read neither CRB1 nor CRB2 before this column came. The
    // old column is overwritten and the card goes on.
    if (cr_crs & CRS_COLRDY) cr_crs |= CRS_ERR | CRS_TIMERR;
    const int32_t col = cr_next_col;
    cr_crb1 = cr_hollerith[col] & 0xFFF;
    cr_crb2 = cr_compressed[col];
    uptr->data_word = cr_ascii[col];
    // An ejected card runs through column by column at the normal pace, but the program is neither
    // told nor able to cause a timing error by not reading.
    if (cr_crs & CRS_EJECT) {
        cr_withdraw();
    } else {
        cr_crs |= CRS_COLRDY;
        if (cr_crs & CRS_IE) cr_request();
    }
    // Arms the next acknowledge. Requests for a finished card or a started blower leave it clear,
    // so acknowledging those does not move a card.
    cr_presented = true;
    cr_next_col++;
    // Without a request (IE clear, or the card being ejected) nothing
    // acknowledges the column: the reader moves on by itself, and a program
    // polling too slowly sees a timing error.
    if ((cr_crs & CRS_IE) == 0 || (cr_crs & CRS_EJECT)) sim_activate_after(uptr, cr_time());
    return SCPE_OK;
}

int32_t cr_ack() {
    // One acknowledge schedules one column; clearing the flag keeps a further acknowledge from
    // scheduling another.
    if (cr_presented) {
        sim_activate_after(&cr_unit, cr_time());
        cr_presented = false;
    }
    return cr_dib.vector;
}

// ---------------------------------------------------------------------------
// Buttons, reset, attach

t_stat cr_set_reset(UNIT* uptr, int32_t, const char*, void*) {
    CR_TRACE("cr_set_reset\n");
    // The button works only between cards and with a deck attached.
    if ((cr_crs & CRS_BUSY) || (uptr->flags & UNIT_ATTACHED) == 0) return SCPE_OK;
    // Keeps IE, sets ONLINE and clears the error, card and column bits: 0xA140 becomes 0x0440.
    // This is the way out of the offline state that the end of a deck or the STOP button leaves
    // behind.
    cr_crs = (cr_crs & ~0xFB83) | CRS_ONLINE;
    cr_cdst = (cr_cdst & ~0xF604) | 0x8;
    if (cr_crs & CRS_IE) {
        cr_request();
        CR_TRACE("cr_set_reset setting interrupt\n");
    }
    cr_next_col = 1;
    cr_unit.data_word = 0;
    cr_crb1 = cr_crb2 = 0;
    // Allows the end of the deck to produce its end card once more.
    cr_eof_card = 0;
    return SCPE_OK;
}

t_stat set_stop(UNIT*, int32_t, const char*, void*) {
    CR_TRACE("set_stop\n");
    // OFFLINE is what keeps the reader stopped: a later write to CRS derives ERR from it again.
    cr_crs = (cr_crs & ~CRS_ONLINE) | CRS_ERR | CRS_OFFLINE;
    cr_cdst |= 0x9000;
    if (cr_crs & CRS_IE) cr_request();
    if (cr_blower != BLOW_OFF) cr_blower = BLOW_STOP;
    return SCPE_OK;
}

t_stat cr_reset(DEVICE*) {
    CR_TRACE("cr_reset\n");
    // Built once. The modifier table points into this string's own storage, so changing the text
    // later could leave that pointer dangling.
    if (cr_translation_text.empty()) {
        cr_translation_text = "TRANSLATION={";
        for (size_t i = 0; i < std::size(translations); i++)
            cr_translation_text += std::string(i ? "|" : "") + translations[i].name;
        cr_translation_text += "}";
        // The row is found by its show name, which must therefore stay "TRANSLATION"; the row with
        // mask 0 ends the search.
        for (MODIFIER* m = cr_dev.modifiers; m->mask != 0; m++)
            if (m->show_name != nullptr && std::strcmp(m->show_name, "TRANSLATION") == 0)
                m->set_name = cr_translation_text.c_str();
    }
    cr_unit.data_word = 0;
    cr_next_col = 1;
    // Clears IE along with the card and column bits but keeps SUPPLY, RDCHK and OFFLINE; the code
    // below settles the first two by looking at the deck.
    cr_crs &= ~0xCEC3;
    if (cr_crs & CRS_OFFLINE) cr_crs |= CRS_ERR;
    cr_crb1 = cr_crb2 = cr_crm = 0;
    cr_cdst = (cr_cdst & 0x1184) | 0x80;
    bool ready = false;
    if ((cr_unit.flags & UNIT_ATTACHED) && cr_unit.file != nullptr) {
        // Tries one byte and puts it back: a deck with something left to read makes the reader
        // ready, an empty or missing one gives the supply error.
        const int c = std::getc(cr_unit.file);
        if (c != EOF) {
            std::ungetc(c, cr_unit.file);
            ready = true;
        }
    }
    if (ready) {
        // A reader that was offline does not come online just because cards are there.
        if ((cr_crs & CRS_OFFLINE) == 0) cr_crs |= CRS_ONLINE;
        cr_crs &= ~(CRS_RDCHK | CRS_SUPPLY);
        cr_cdst &= ~0x4004;
    } else {
        cr_crs |= CRS_ERR | CRS_SUPPLY | CRS_RDCHK;
        cr_cdst |= 0xC004;
    }
    // Has to come before the blower delay below, which would otherwise compete with a column or
    // start-up event still pending.
    sim_cancel(&cr_unit);
    if (cr_blower != BLOW_OFF) {
        cr_blower = BLOW_STOP;
        sim_timer_activate_after(&cr_unit, BLOWER_STOP_USECS);
    }
    cr_withdraw();
    // An acknowledge that arrives after the reset must not schedule a column.
    cr_presented = false;
    cr_eof_card = 0;
    return ubus_autoconfigure("CR", 1);
}

t_stat cr_attach(UNIT* uptr, const char* name) {
    if (sim_switch_word & ~(SWMASK('A') | SWMASK('B') | SWMASK('I') | SWMASK('R'))) return SCPE_INVSW;
    // Saved before R is added, so that the format choice sees only what the user typed. R itself
    // makes the host file open read-only.
    const uint32_t switches = sim_switch_word;
    sim_switch_word |= SWMASK('R');
    const t_stat r = sim_attach_file(uptr, name);
    // Asks the unit rather than the returned status, since the format code reads from the open
    // file. CRS is not changed here, so a reader left offline by a detach waits for the RESET
    // button.
    if (uptr->flags & UNIT_ATTACHED) cr_select_format(uptr, switches, name);
    return r;
}

t_stat cr_detach(UNIT* uptr) {
    cr_format_name = "unknown";
    // The same error state as an empty hopper. The deck reader stays selected, but cr_svc does not
    // use it while nothing is attached.
    cr_crs = (cr_crs & ~CRS_ONLINE) | CRS_ERR | CRS_SUPPLY | CRS_OFFLINE;
    cr_cdst |= 0x9004;
    if (cr_blower != BLOW_OFF) {
        cr_blower = BLOW_STOP;
        sim_activate_after(uptr, BLOWER_STOP_USECS);
    }
    return sim_detach_file(uptr);
}

// ---------------------------------------------------------------------------
// SET and SHOW

t_stat cr_set_rate(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr || *text == 0) return SCPE_MISVAL;
    int32_t rate = DEFAULT_RATE;
    if (std::strcmp(text, "DEFAULT") != 0) {
        t_stat r = SCPE_OK;
        const t_value v = sim_parse_uint(text, 10, 0xFFFFFFFF, &r);
        if (r != SCPE_OK) return r;
        // The limits keep the column time between 625 microseconds at 1200 cards per minute and
        // 3750 at 200, and rule out a division by zero.
        if (v < 200 || v > 1200) return SCPE_ARG;
        rate = static_cast<int32_t>(v);
    }
    cr_rate = rate;
    // The rate and the delay are set together here. Depositing into TIME changes only the delay,
    // so SHOW then still gives the old rate.
    cr_unit.delay = 60000000 / (cr_rate * 80);
    return SCPE_OK;
}

t_stat cr_show_rate(FILE* st, UNIT*, int32_t, const void*) {
    std::fprintf(st, "%d cards per minute", cr_rate);
    return SCPE_OK;
}

t_stat cr_set_trans(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr || *text == 0) return SCPE_MISVAL;
    for (const Translation& t : translations) {
        // Names must match exactly, in capitals.
        if (std::strcmp(text, t.name) == 0) {
            cr_code = t.code;
            // The punch-to-ASCII table belongs to the current code and must follow it. A card
            // already loaded keeps its old translation; the next card uses the new one.
            cr_build_ascii_table();
            return SCPE_OK;
        }
    }
    return SCPE_ARG;
}

t_stat cr_show_trans(FILE* st, UNIT*, int32_t, const void*) {
    const char* name = "DEFAULT";
    // Starts behind DEFAULT, so the first code is shown as 029. For a code with two names the
    // earlier one is shown, 026 rather than 026DEC.
    for (size_t i = 1; i < std::size(translations); i++) {
        if (translations[i].code == cr_code) {
            name = translations[i].name;
            break;
        }
    }
    std::fprintf(st, "translation=%s", name);
    return SCPE_OK;
}

t_stat cr_show_format(FILE* st, UNIT*, int32_t, const void*) {
    std::fprintf(st, "%s format", cr_format_name);
    return SCPE_OK;
}

t_stat cr_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fprintf(st, "%s Card Reader (CR)\n\n", "CR11");
    std::fputs(
        "The card reader (CR) implements a single controller (the CR11) and a card\n"
        "reader.  The CM11-F, CME11 and CMS11 controllers are compatible with it.\n"
        "Card decks are host files in one of three formats: ASCII text (a line per\n"
        "card), column binary (two bytes per column), or card image (a header,\n"
        "then three bytes per two columns; the format is described with the card\n"
        "image tools that produce it).\n\n"
        "The CR11 comes as the M8290 and the M8291 (CMS11-K); both have the common\n"
        "vector at 0230 and CSR at 177160.\n\n"
        "The format of a deck is chosen at attach:\n\n"
        "    ATTACH -A CR <file>           file is ASCII text\n"
        "    ATTACH -B CR <file>           file is column binary\n"
        "    ATTACH -I CR <file>           file is card image format\n\n"
        "Without a switch, a file name ending in .TXT is ASCII and one ending in .CBN\n"
        "is column binary; otherwise the first three bytes decide: CBN for column\n"
        "binary, H40, H80 or H82 for card image, anything else is ASCII.  Decks are\n"
        "always attached read-only.\n\n"
        "ASCII decks are translated to punches by a selectable code:\n\n"
        "    SET TRANSLATION={DEFAULT|026|026FTN|026DEC|026DECASCII|029|029DECASCII|EBCDIC}\n\n"
        "A tab moves to the next column that is a multiple of 8 plus one; a line\n"
        "longer than 80 columns is cut.\n\n"
        "Operating systems recognise the end of a deck by a special card:\n\n"
        "    RT-11:    12-11-0-1-6-7-8-9 punch in column 1\n"
        "    RSTS/E:   12-11-0-1 or 12-11-0-1-6-7-8-9 punch in column 1\n"
        "    RSX:      12-11-0-1-6-7-8-9 punch in first 8 columns\n"
        "    VMS:      12-11-0-1-6-7-8-9 punch in first 8 columns\n"
        "    TOPS:     12-11-0-1 or 12-11-0-1-6-7-8-9 punch in column 1\n\n"
        "With AUTOEOF set (the default) the reader supplies such a card, punched\n"
        "12-11-0-1-6-7-8-9 in columns 1-8, after the last card of the deck; the next\n"
        "read then finds the hopper empty.  NOAUTOEOF leaves it out.\n\n",
        st);
    std::fputs("The default card reader rate for the ", st);
    std::fputs("CR/CD11 is 285", st);
    std::fputs(" cpm.\n", st);
    std::fputs(
        "SET CR RATE={DEFAULT|200..1200} changes it; TIME holds the resulting time\n"
        "between columns in microseconds.\n\n"
        "Each column is presented after the program acknowledged the interrupt of\n"
        "the previous one; with interrupts disabled the reader moves on to the next\n"
        "column after TIME by itself, and a column not read before the next one\n"
        "arrives gives a timing error.\n\n"
        "The reader's buttons are SET CR RESET and SET CR STOP.  A deck attached\n"
        "after a detach leaves the reader offline until the RESET button is pressed\n"
        "or the simulator is reset.  The reader cannot be booted.  A deck that cannot\n"
        "be read (a host file error, a damaged card image) ends like an empty\n"
        "hopper, with a supply error and the reader offline; the simulation goes on.\n",
        st);
    help_dev_registers(st, dptr, true);
    return SCPE_OK;
}

const char* cr_description(DEVICE*) { return "CR11 card reader"; }

// ERR and IE are single-bit views of the same word as CRS, so a deposit into one shows in the
// other. INTCR is bit 65 & 31 = 1 of request word 65 >> 5 = 2.
REGISTER cr_registers[] = {
    HRDATA("BUF", &cr_unit.data_word, 8, "ASCII value of last column processed"),
    HRDATA("CRS", &cr_crs, 16, "CR11 status register"),
    HRDATA("CRB1", &cr_crb1, 16, "CR11 12-bit Hollerith character"),
    HRDATA("CRB2", &cr_crb2, 16, "CR11 8-bit compressed character"),
    HRDATA("CRM", &cr_crm, 16, "CR11 maintenance register"),
    FLDATA("INTCR", &ubus_int_req[CR_SLOT >> 5], CR_SLOT & 31, "interrupt request"),
    HRDATA("BLOWER", &cr_blower, 2, "blower state value"),
    FLDATA("ERR", &cr_crs, 15, "error flag (CRS<15>)"),
    FLDATA("IE", &cr_crs, 6, "interrupt enable flag (CRS<6>)"),
    REGDATA("POS", &cr_unit.pos, 10, 64, 0, 1, "file position - do not alter", FMT_NO_FILL),
    REGDATA("TIME", &cr_unit.delay, 10, 24, 0, 1, "delay time between columns", FMT_NO_FILL),
    reg_devaddr(cr_dib),
    reg_devvec(cr_dib, "interrupt vector"),
    REGDATA("DEVVLOC", &cr_dib.int_slot, 10, 16, 0, 1, "interrupt slot", REG_HIDDEN | REG_READ_ONLY),
    REG_END,
};

// The three model rows have no set name, so they only describe the unit. The set name in the
// TRANSLATION row is a placeholder until cr_reset replaces it with the list of codes.
MODIFIER cr_modifiers[] = {
    {UNIT_MODEL, UNIT_CR11, "CR11", nullptr, nullptr, nullptr, nullptr, nullptr},
    {UNIT_MODEL, 0, "CD11", nullptr, nullptr, nullptr, nullptr, nullptr},
    {UNIT_MODEL, UNIT_CD20, "CD20", nullptr, nullptr, nullptr, nullptr, nullptr},
    {UNIT_AUTOEOF, UNIT_AUTOEOF, "auto EOF", "AUTOEOF", nullptr, nullptr, nullptr, "Enable auto EOF mode"},
    {UNIT_AUTOEOF, 0, "no auto EOF", "NOAUTOEOF", nullptr, nullptr, nullptr, "Disable auto EOF mode"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_UNIT, 0, nullptr, "STOP", set_stop, nullptr, nullptr,
     "Pulse reader Stop button"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_UNIT, 0, nullptr, "RESET", cr_set_reset, nullptr, nullptr,
     "Pulse reader reset button"},
    {MOD_EXTENDED | MOD_UNIT, 0, "FORMAT", nullptr, nullptr, cr_show_format, nullptr, "Set reader input format"},
    mod_address(6),
    mod_vector(),
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "RATE", "RATE={DEFAULT|200..1200}", cr_set_rate,
     cr_show_rate, nullptr, "Display input rate"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "TRANSLATION", "TRANSLATION", cr_set_trans,
     cr_show_trans, nullptr, "Display translation mode"},
    mod_end(),
};

}  // namespace

// Without a table of debug flags the traces are not divided by kind, which fits the all-ones mask
// in CR_TRACE.
DEVICE cr_dev = {
    .name = "CR", .units = &cr_unit, .registers = cr_registers, .modifiers = cr_modifiers,
    .unit_count = 1, .addr_radix = 10, .addr_width = 31, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = cr_reset, .boot = nullptr, .attach = cr_attach, .detach = cr_detach,
    .context = &cr_dib, .flags = DEVICE_UNIBUS | DEVICE_DEBUG | DEVICE_CAN_DISABLE | DEVICE_DISABLED,
    .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = cr_help, .attach_help = nullptr,
    .help_context = nullptr, .description = cr_description, .break_types = nullptr,
};
