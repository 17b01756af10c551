// PDP-11 (compatibility-mode) instructions and RADIX50 words for EXAMINE -P,
// EXAMINE -R and DEPOSIT -P.
//
// The opcode table is matched in order: a word w is an entry's instruction
// when (w & class mask) equals the entry's value. Addresses and numbers are
// hexadecimal, as everywhere in this machine's symbolic forms. Instruction
// words are little-endian byte pairs of the examine buffer.
#include "vax_sym.h"

#include "scp.h"

#include <cctype>
#include <cstring>

namespace {

// The enumerator order is the index into class_mask, so a new class needs its mask at the same
// position. The class also selects the operand layout when printing and the accepted syntax when
// parsing.
enum Pdp11Class : uint8_t {
    C_NONE,      // name only
    C_REG,       // name register (bits 0-2)
    C_OP,        // name operand (bits 0-5)
    C_SPL,       // name number 0-7
    C_REG_OP,    // name register, operand
    C_BRANCH,    // name target (signed byte offset)
    C_MARK,      // name number 0-63
    C_SOB,       // name register, backward target
    C_TRAP,      // name number 0-255
    C_OP_OP,     // name source, destination
    C_CC_CLEAR,  // condition-code clears, combinable on input
    C_CC_SET,    // condition-code sets, combinable on input
    C_OP_REG,    // name operand, register
};

// A set bit belongs to the opcode, a clear bit to an operand field. For C_OP_OP, 0xF000 leaves
// twelve bits for two 6-bit specifiers; 0xFFFF means the whole word must match.
constexpr uint16_t class_mask[] = {0xFFFF, 0xFFF8, 0xFFC0, 0xFFF8, 0xFE00, 0xFF00, 0xFFC0,
                                   0xFE00, 0xFF00, 0xF000, 0xFFFF, 0xFFFF, 0xFE00};

// The operand bits of value are zero in classes that have operands. Printing compares the masked
// word with it, and parsing builds the instruction by ORing the fields into it.
struct Pdp11Opcode {
    const char* name;
    uint16_t value;
    Pdp11Class cls;
};

// Values in octal, as the architecture writes them.
constexpr Pdp11Opcode pdp11_opcode_table[] = {
    {"HALT", 0000000, C_NONE}, {"WAIT", 0000001, C_NONE}, {"RTI", 0000002, C_NONE},
    {"BPT", 0000003, C_NONE}, {"IOT", 0000004, C_NONE}, {"RESET", 0000005, C_NONE},
    {"RTT", 0000006, C_NONE}, {"MFPT", 0000007, C_NONE},
    {"CLV CLC", 0000243, C_NONE}, {"CLZ CLC", 0000245, C_NONE}, {"CLZ CLV", 0000246, C_NONE},
    {"CLZ CLV CLC", 0000247, C_NONE}, {"CLN CLC", 0000251, C_NONE},
    {"CLN CLV", 0000252, C_NONE}, {"CLN CLV CLC", 0000253, C_NONE},
    {"CLN CLZ", 0000254, C_NONE}, {"CLN CLZ CLC", 0000255, C_NONE},
    {"CLN CLZ CLV", 0000256, C_NONE},
    {"SEV SEC", 0000263, C_NONE}, {"SEZ SEC", 0000265, C_NONE}, {"SEZ SEV", 0000266, C_NONE},
    {"SEZ SEV SEC", 0000267, C_NONE}, {"SEN SEC", 0000271, C_NONE},
    {"SEN SEV", 0000272, C_NONE}, {"SEN SEV SEC", 0000273, C_NONE},
    {"SEN SEZ", 0000274, C_NONE}, {"SEN SEZ SEC", 0000275, C_NONE},
    {"SEN SEZ SEV", 0000276, C_NONE},
    {"MOVC", 0076030, C_NONE}, {"MOVRC", 0076031, C_NONE}, {"MOVTC", 0076032, C_NONE},
    {"LOCC", 0076040, C_NONE}, {"SKPC", 0076041, C_NONE}, {"SCANC", 0076042, C_NONE},
    {"SPANC", 0076043, C_NONE}, {"CMPC", 0076044, C_NONE}, {"MATC", 0076045, C_NONE},
    {"ADDN", 0076050, C_NONE}, {"SUBN", 0076051, C_NONE}, {"CMPN", 0076052, C_NONE},
    {"CVTNL", 0076053, C_NONE}, {"CVTPN", 0076054, C_NONE}, {"CVTNP", 0076055, C_NONE},
    {"ASHN", 0076056, C_NONE}, {"CVTLN", 0076057, C_NONE}, {"ADDP", 0076070, C_NONE},
    {"SUBP", 0076071, C_NONE}, {"CMPP", 0076072, C_NONE}, {"CVTPL", 0076073, C_NONE},
    {"MULP", 0076074, C_NONE}, {"DIVP", 0076075, C_NONE}, {"ASHP", 0076076, C_NONE},
    {"CVTLP", 0076077, C_NONE},
    {"MOVCI", 0076130, C_NONE}, {"MOVRCI", 0076131, C_NONE}, {"MOVTCI", 0076132, C_NONE},
    {"LOCCI", 0076140, C_NONE}, {"SKPCI", 0076141, C_NONE}, {"SCANCI", 0076142, C_NONE},
    {"SPANCI", 0076143, C_NONE}, {"CMPCI", 0076144, C_NONE}, {"MATCI", 0076145, C_NONE},
    {"ADDNI", 0076150, C_NONE}, {"SUBNI", 0076151, C_NONE}, {"CMPNI", 0076152, C_NONE},
    {"CVTNLI", 0076153, C_NONE}, {"CVTPNI", 0076154, C_NONE}, {"CVTNPI", 0076155, C_NONE},
    {"ASHNI", 0076156, C_NONE}, {"CVTLNI", 0076157, C_NONE}, {"ADDPI", 0076170, C_NONE},
    {"SUBPI", 0076171, C_NONE}, {"CMPPI", 0076172, C_NONE}, {"CVTPLI", 0076173, C_NONE},
    {"MULPI", 0076174, C_NONE}, {"DIVPI", 0076175, C_NONE}, {"ASHPI", 0076176, C_NONE},
    {"CVTLPI", 0076177, C_NONE},
    {"RTS", 0000200, C_REG}, {"FADD", 0075000, C_REG}, {"FSUB", 0075010, C_REG},
    {"FMUL", 0075020, C_REG}, {"FDIV", 0075030, C_REG}, {"L2DR", 0076020, C_REG},
    {"L3DR", 0076060, C_REG},
    {"JMP", 0000100, C_OP}, {"SWAB", 0000300, C_OP}, {"CLR", 0005000, C_OP},
    {"COM", 0005100, C_OP}, {"INC", 0005200, C_OP}, {"DEC", 0005300, C_OP},
    {"NEG", 0005400, C_OP}, {"ADC", 0005500, C_OP}, {"SBC", 0005600, C_OP},
    {"TST", 0005700, C_OP}, {"ROR", 0006000, C_OP}, {"ROL", 0006100, C_OP},
    {"ASR", 0006200, C_OP}, {"ASL", 0006300, C_OP}, {"MFPI", 0006500, C_OP},
    {"MTPI", 0006600, C_OP}, {"SXT", 0006700, C_OP}, {"CSM", 0007000, C_OP},
    {"TSTSET", 0007200, C_OP}, {"WRTLCK", 0007300, C_OP},
    {"CLRB", 0105000, C_OP}, {"COMB", 0105100, C_OP}, {"INCB", 0105200, C_OP},
    {"DECB", 0105300, C_OP}, {"NEGB", 0105400, C_OP}, {"ADCB", 0105500, C_OP},
    {"SBCB", 0105600, C_OP}, {"TSTB", 0105700, C_OP}, {"RORB", 0106000, C_OP},
    {"ROLB", 0106100, C_OP}, {"ASRB", 0106200, C_OP}, {"ASLB", 0106300, C_OP},
    {"MTPS", 0106400, C_OP}, {"MFPD", 0106500, C_OP}, {"MTPD", 0106600, C_OP},
    {"MFPS", 0106700, C_OP},
    {"SPL", 0000230, C_SPL},
    {"JSR", 0004000, C_REG_OP}, {"XOR", 0074000, C_REG_OP},
    {"BR", 0000400, C_BRANCH}, {"BNE", 0001000, C_BRANCH}, {"BEQ", 0001400, C_BRANCH},
    {"BGE", 0002000, C_BRANCH}, {"BLT", 0002400, C_BRANCH}, {"BGT", 0003000, C_BRANCH},
    {"BLE", 0003400, C_BRANCH}, {"BPL", 0100000, C_BRANCH}, {"BMI", 0100400, C_BRANCH},
    {"BHI", 0101000, C_BRANCH}, {"BLOS", 0101400, C_BRANCH}, {"BVC", 0102000, C_BRANCH},
    {"BVS", 0102400, C_BRANCH}, {"BCC", 0103000, C_BRANCH}, {"BCS", 0103400, C_BRANCH},
    {"BHIS", 0103000, C_BRANCH}, {"BLO", 0103400, C_BRANCH},
    {"MARK", 0006400, C_MARK},
    {"SOB", 0077000, C_SOB},
    {"EMT", 0104000, C_TRAP}, {"TRAP", 0104400, C_TRAP},
    {"MOV", 0010000, C_OP_OP}, {"CMP", 0020000, C_OP_OP}, {"BIT", 0030000, C_OP_OP},
    {"BIC", 0040000, C_OP_OP}, {"BIS", 0050000, C_OP_OP}, {"ADD", 0060000, C_OP_OP},
    {"MOVB", 0110000, C_OP_OP}, {"CMPB", 0120000, C_OP_OP}, {"BITB", 0130000, C_OP_OP},
    {"BICB", 0140000, C_OP_OP}, {"BISB", 0150000, C_OP_OP}, {"SUB", 0160000, C_OP_OP},
    {"NOP", 0000240, C_CC_CLEAR}, {"CLC", 0000241, C_CC_CLEAR}, {"CLV", 0000242, C_CC_CLEAR},
    {"CLZ", 0000244, C_CC_CLEAR}, {"CLN", 0000250, C_CC_CLEAR}, {"CCC", 0000257, C_CC_CLEAR},
    {"NOP", 0000260, C_CC_SET}, {"SEC", 0000261, C_CC_SET}, {"SEV", 0000262, C_CC_SET},
    {"SEZ", 0000264, C_CC_SET}, {"SEN", 0000270, C_CC_SET}, {"SCC", 0000277, C_CC_SET},
    {"MUL", 0070000, C_OP_REG}, {"DIV", 0071000, C_OP_REG}, {"ASH", 0072000, C_OP_REG},
    {"ASHC", 0073000, C_OP_REG},
};
static_assert(std::size(pdp11_opcode_table) == 173);

// The index is the register number in the instruction word. Registers 6 and 7 are known only as SP
// and PC, in input as well as in output.
constexpr const char* pdp11_register_names[8] = {"R0", "R1", "R2", "R3", "R4", "R5", "SP", "PC"};

// ---------------------------------------------------------------------------
// Printing

struct WordReader {
    // One byte per element, low byte of each word first; word() masks off anything above bit 7.
    const t_value* values;
    // Address of the instruction word itself; PC-relative operands are worked out from it.
    t_addr addr;
    int32_t used = 1;  // words consumed, the instruction word included
    uint32_t word(int32_t i) const {
        return static_cast<uint32_t>((values[2 * i] & 0xFF) | (values[2 * i + 1] & 0xFF) << 8);
    }
    // The next operand word and its address.
    uint32_t next(t_addr* where) {
        *where = addr + 2 * static_cast<t_addr>(used);
        // Each call moves on one word, so operands must be printed in the order in which their
        // words follow the instruction, source before destination.
        return word(used++);
    }
};

// Turns a 6-bit specifier, mode in bits 3-5 and register in bits 0-2, into text. It takes an extra
// word from the reader for modes 6 and 7, and for modes 2 and 3 when the register is PC.
void print_operand(std::string& out, uint32_t spec, WordReader& in) {
    uint32_t mode = (spec >> 3) & 7;
    uint32_t reg = spec & 7;
    const char* rn = pdp11_register_names[reg];
    t_addr where;
    switch (mode) {
    case 0: sym_append(out, "%s", rn); break;
    case 1: sym_append(out, "(%s)", rn); break;
    case 2:
        // Autoincrement through PC picks up the word after the instruction word, so specifier 027
        // is an immediate and shows that word instead of (PC)+.
        if (reg == 7) sym_append(out, "#%X", in.next(&where));
        else sym_append(out, "(%s)+", rn);
        break;
    case 3:
        // The same with one more indirection: the word that follows is the operand's absolute
        // address.
        if (reg == 7) sym_append(out, "@#%X", in.next(&where));
        else sym_append(out, "@(%s)+", rn);
        break;
    case 4: sym_append(out, "-(%s)", rn); break;
    case 5: sym_append(out, "@-(%s)", rn); break;
    default: {  // 6 and 7: index, deferred for 7
        // The word is taken once, before the PC test, because both forms use it and the PC form
        // also needs its address.
        uint32_t w = in.next(&where);
        const char* at = mode == 7 ? "@" : "";
        // PC has already moved past the operand word when the index is added. With the word 0x10
        // at 0x202, the target shown is 0x202 + 2 + 0x10 = 0x214, wrapped to 16 bits.
        if (reg == 7)
            sym_append(out, "%s%X", at, static_cast<uint32_t>((where + 2 + w) & 0xFFFF));
        else
            sym_append(out, "%s%X(%s)", at, w, rn);
        break;
    }
    }
}

}  // namespace

// Every SCPE_ARG return comes before the first append, so out is unchanged on failure. No buffer
// length is passed: an instruction with two operand words reads six elements of values.
t_stat pdp11_print_instruction(std::string& out, const t_value* values, t_addr addr,
                               uint32_t sw) {
    WordReader in{values, addr};
    uint32_t w0 = in.word(0);
    if (sw & SWMASK('R')) {
        // Three characters with codes up to 39 give at most 39*1600 + 39*40 + 39 = 63999; a larger
        // word would index past the character table.
        if (w0 > 63999) return SCPE_ARG;
        // The word is a three-digit base-40 number, first character most significant. 1683 gives
        // 1683/1600 = 1, 42 % 40 = 2 and 1683 % 40 = 3, shown as ABC.
        sym_append(out, "%c%c%c", pdp11_radix50_chars[w0 / 1600], pdp11_radix50_chars[(w0 / 40) % 40],
               pdp11_radix50_chars[w0 % 40]);
        // One word, two bytes: 1 - 2.
        return -1;
    }
    // Instructions sit on even addresses in a 16-bit space. RADIX50 words have returned by now, so
    // this limit does not apply to them.
    if ((addr & 1) || addr > 0xFFFF) return SCPE_ARG;
    const Pdp11Opcode* op = nullptr;
    // The first match wins, which settles rows with equal values: 0103000 is shown as BCC, and the
    // later BHIS row serves input only.
    for (const Pdp11Opcode& e : pdp11_opcode_table)
        if ((w0 & class_mask[e.cls]) == e.value) {
            op = &e;
            break;
        }
    if (op == nullptr) return SCPE_ARG;
    // Bits 6-8, meaningful only for the classes with a separate register field; the other cases
    // ignore it.
    const char* reg6 = pdp11_register_names[(w0 >> 6) & 7];
    switch (op->cls) {
    case C_NONE:
    case C_CC_CLEAR:
    // Combined condition codes need no special handling, since each combination has its own C_NONE
    // row: 0000243 prints as CLV CLC.
    case C_CC_SET: sym_append(out, "%s", op->name); break;
    case C_REG: sym_append(out, "%s %s", op->name, pdp11_register_names[w0 & 7]); break;
    case C_SPL: sym_append(out, "%s %X", op->name, w0 & 7); break;
    case C_MARK: sym_append(out, "%s %X", op->name, w0 & 077); break;
    case C_TRAP: sym_append(out, "%s %X", op->name, w0 & 0377); break;
    case C_OP:
        sym_append(out, "%s ", op->name);
        print_operand(out, w0 & 077, in);
        break;
    case C_REG_OP:
        sym_append(out, "%s %s,", op->name, reg6);
        print_operand(out, w0 & 077, in);
        break;
    case C_BRANCH: {
        // The low byte is signed and counts words from the next instruction. BR with 0xFF at
        // 0x1000 gives 0x1002 - 2 = 0x1000, a branch to itself.
        int32_t offset = static_cast<int8_t>(w0 & 0xFF);
        sym_append(out, "%s %X", op->name, static_cast<uint32_t>((addr + 2 + 2 * offset) & 0xFFFF));
        break;
    }
    // The 6-bit count is unsigned and subtracted, so the target is never beyond the next
    // instruction, apart from the 16-bit wrap.
    case C_SOB:
        sym_append(out, "%s %s,%X", op->name, reg6,
               static_cast<uint32_t>((addr + 2 - 2 * (w0 & 077)) & 0xFFFF));
        break;
    case C_OP_OP:
        sym_append(out, "%s ", op->name);
        // The source goes first because its extra word, if it has one, precedes the destination's.
        print_operand(out, (w0 >> 6) & 077, in);
        out += ",";
        print_operand(out, w0 & 077, in);
        break;
    // The field layout equals that of C_REG_OP, but the text puts the operand before the register.
    case C_OP_REG:
        sym_append(out, "%s ", op->name);
        print_operand(out, w0 & 077, in);
        sym_append(out, ",%s", reg6);
        break;
    }
    // This is 1 - 2 * used: one word gives -1, three words give -5.
    return -(2 * in.used - 1);
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

// Reading position in a null-terminated string that must outlive the cursor.
struct Cursor {
    const char* p;
    void blanks() {
        while (*p == ' ' || *p == '\t') ++p;
    }
    // Blanks are skipped even when the character does not match, but the character itself stays,
    // so a caller can go on to try another form.
    bool eat(char c) {
        blanks();
        if (*p != c) return false;
        ++p;
        return true;
    }
    bool at_end() {
        blanks();
        return *p == 0;
    }
};

// A register name at the cursor (not followed by a name character).
bool parse_register(Cursor& c, uint32_t* reg) {
    c.blanks();
    for (uint32_t i = 0; i < 8; ++i) {
        size_t n = std::strlen(pdp11_register_names[i]);
        // Without the check on the following character, R12 would be taken as R1 with a stray 2
        // behind it.
        if (std::strncmp(c.p, pdp11_register_names[i], n) == 0 &&
            !std::isalnum(static_cast<unsigned char>(c.p[n]))) {
            c.p += n;
            *reg = i;
            return true;
        }
    }
    // Only blanks have been passed here, so the caller can still read the same text as a number.
    return false;
}

// A hexadecimal number with an optional sign, as a 16-bit value.
bool parse_number(Cursor& c, int32_t* value) {
    c.blanks();
    bool negative = false;
    if (*c.p == '+' || *c.p == '-') negative = *c.p++ == '-';
    const char* start = c.p;
    uint32_t v = 0;
    while (std::isxdigit(static_cast<unsigned char>(*c.p))) {
        // The letter branch works for upper case only; pdp11_parse_instruction converts the whole
        // text beforehand.
        int d = std::isdigit(static_cast<unsigned char>(*c.p)) ? *c.p - '0' : *c.p - 'A' + 10;
        v = v * 16 + static_cast<uint32_t>(d);
        // Testing after every digit keeps v from overflowing, however long the input is.
        if (v > 0xFFFF) return false;
        ++c.p;
    }
    // Rejects a sign without digits, and a number that runs into other letters, such as 12G.
    if (c.p == start || std::isalnum(static_cast<unsigned char>(*c.p))) return false;
    *value = negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
    return true;
}

// One operand into its 6-bit specifier and, when it has one, its word.
// `where` is the address the operand word would occupy.
bool parse_operand(Cursor& c, t_addr addr, t_addr where, uint32_t* spec, uint32_t* word,
                   bool* has_word) {
    *has_word = false;
    c.blanks();
    // A leading @ selects the next higher mode: 020 becomes 030, 040 becomes 050, 060 becomes 070,
    // and a bare register goes from 0 to 010. Only @(R) differs, as it needs a zero index word.
    bool deferred = false;
    if (*c.p == '@') {
        deferred = true;
        ++c.p;
    }
    uint32_t reg;
    int32_t n;
    // Immediate and absolute operands are encoded as autoincrement through PC, with the value in
    // the following word.
    if (c.eat('#')) {
        // After "#." the number is added to the address of the instruction, not of the operand
        // word: #.+10 at 0x200 stores 0x210.
        if (c.eat('.')) {
            if (!parse_number(c, &n)) return false;
            n = static_cast<int32_t>(addr) + n;
        } else if (!parse_number(c, &n)) {
            return false;
        }
        *spec = (deferred ? 030 : 020) | 7;
        *word = static_cast<uint32_t>(n) & 0xFFFF;
        *has_word = true;
        return true;
    }
    c.blanks();
    // Looking two characters ahead separates autodecrement -(R1) from a negative index such as
    // -4(R1).
    if (c.p[0] == '-' && c.p[1] == '(') {
        ++c.p;
        c.eat('(');
        if (!parse_register(c, &reg) || !c.eat(')')) return false;
        *spec = (deferred ? 050 : 040) | reg;
        return true;
    }
    if (c.eat('(')) {
        if (!parse_register(c, &reg) || !c.eat(')')) return false;
        if (c.eat('+')) {
            *spec = (deferred ? 030 : 020) | reg;
        } else if (deferred) {
            *spec = 070 | reg;  // @(R) is @0(R)
            *word = 0;
            *has_word = true;
        } else {
            *spec = 010 | reg;
        }
        return true;
    }
    if (parse_register(c, &reg)) {
        *spec = (deferred ? 010 : 000) | reg;
        return true;
    }
    // A number before a parenthesis is an index. Alone it is an address, stored relative to the
    // end of the operand word: 0x214 with its word at 0x202 becomes 0x10, the reverse of what
    // print_operand does.
    if (!parse_number(c, &n)) return false;
    if (c.eat('(')) {
        if (!parse_register(c, &reg) || !c.eat(')')) return false;
        *spec = (deferred ? 070 : 060) | reg;
        *word = static_cast<uint32_t>(n) & 0xFFFF;
    } else {
        *spec = (deferred ? 070 : 060) | 7;
        *word = static_cast<uint32_t>(n - static_cast<int32_t>(where + 2)) & 0xFFFF;
    }
    *has_word = true;
    return true;
}

// A branch target: an address, or with a leading "." the distance itself.
bool parse_target(Cursor& c, t_addr addr, int32_t* distance) {
    int32_t n;
    // The distance counts from the branch instruction's own address, so the callers still have to
    // allow for the two bytes of the instruction word.
    bool relative = c.eat('.');
    if (!parse_number(c, &n)) return false;
    *distance = relative ? n : static_cast<int32_t>(static_cast<uint32_t>(n) - addr);
    // From 0xFFFE to 2 the difference is -65532, whose low 16 bits are 4, a short forward branch.
    // A distance typed after "." is not wrapped.
    if (!relative) {
        // Addresses wrap at 16 bits.
        *distance = static_cast<int16_t>(static_cast<uint16_t>(*distance));
    }
    return true;
}

}  // namespace

// Needs switch P without R, and an even 16-bit address. The words are collected locally and copied
// to values only after the whole text has been accepted.
t_stat pdp11_parse_instruction(const char* text, t_addr addr, t_value* values, uint32_t sw) {
    if ((sw & SWMASK('R')) || !(sw & SWMASK('P')) || (addr & 1) || addr > 0xFFFF) return SCPE_ARG;
    std::string upper(text);
    // Makes input case-insensitive; name comparison and hexadecimal conversion both depend on it.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Cursor c{upper.c_str()};
    c.blanks();
    std::string name;
    while (std::isalnum(static_cast<unsigned char>(*c.p))) name += *c.p++;
    const Pdp11Opcode* op = nullptr;
    // The name ends at the first blank, so rows such as "CLV CLC" cannot match here; such input
    // starts at CLV and continues in the condition-code case. NOP finds the 0000240 row first.
    for (const Pdp11Opcode& e : pdp11_opcode_table)
        if (name == e.name) {
            op = &e;
            break;
        }
    if (op == nullptr) return SCPE_ARG;

    // The longest form is the instruction word plus one extra word for each of two operands.
    uint32_t words[3] = {op->value, 0, 0};
    int32_t count = 1;
    // Passes the address where the next extra word would go, which depends on the words already
    // stored. For MOV #5,300 at 0x200 the source word is at 0x202, so the destination is computed
    // for 0x204.
    auto operand = [&](uint32_t* spec) {
        uint32_t w;
        bool has;
        if (!parse_operand(c, addr, addr + 2 * static_cast<t_addr>(count), spec, &w, &has))
            return false;
        if (has) words[count++] = w;
        return true;
    };
    uint32_t reg, spec, spec2;
    int32_t n;
    switch (op->cls) {
    case C_NONE: break;
    case C_REG:
        if (!parse_register(c, &reg)) return SCPE_ARG;
        words[0] |= reg;
        break;
    case C_OP:
        if (!operand(&spec)) return SCPE_ARG;
        words[0] |= spec;
        break;
    case C_REG_OP:
        if (!parse_register(c, &reg) || !c.eat(',') || !operand(&spec)) return SCPE_ARG;
        words[0] |= reg << 6 | spec;
        break;
    case C_BRANCH:
        // The range is that of a signed byte of words counted from the next instruction: -254
        // gives (-254 - 2) / 2 = -128 and 256 gives 127.
        if (!parse_target(c, addr, &n) || (n & 1) || n < -254 || n > 256) return SCPE_ARG;
        words[0] |= static_cast<uint32_t>((n - 2) / 2) & 0xFF;
        break;
    case C_SOB:
        // Only a 6-bit backward count fits: distance 2 gives 0 and -124 gives 63.
        if (!parse_register(c, &reg) || !c.eat(',') || !parse_target(c, addr, &n) || (n & 1) ||
            n < -124 || n > 2)
            return SCPE_ARG;
        words[0] |= reg << 6 | static_cast<uint32_t>((2 - n) / 2);
        break;
    case C_OP_OP:
        // The left-to-right evaluation matters, as it places the source's extra word before the
        // destination's.
        if (!operand(&spec) || !c.eat(',') || !operand(&spec2)) return SCPE_ARG;
        words[0] |= spec << 6 | spec2;
        break;
    case C_OP_REG:
        if (!operand(&spec) || !c.eat(',') || !parse_register(c, &reg)) return SCPE_ARG;
        words[0] |= reg << 6 | spec;
        break;
    case C_SPL:
    case C_MARK:
    case C_TRAP: {
        int32_t limit = op->cls == C_SPL ? 7 : op->cls == C_MARK ? 63 : 255;
        c.blanks();
        // A sign is refused even before zero, and the limit equals the width of the field, so the
        // OR below cannot reach opcode bits.
        if (*c.p == '+' || *c.p == '-' || !parse_number(c, &n) || n > limit) return SCPE_ARG;
        words[0] |= static_cast<uint32_t>(n);
        break;
    }
    case C_CC_CLEAR:
    case C_CC_SET:
        // Further names are ORed into the first: CLC CLV gives 0241 | 0242 = 0243. They must be of
        // the same class, so clears and sets cannot be mixed.
        for (;;) {
            c.blanks();
            std::string more;
            while (std::isalnum(static_cast<unsigned char>(*c.p))) more += *c.p++;
            // Reached at the end of the text or at a character that cannot start a name; the check
            // after the switch rejects the latter.
            if (more.empty()) break;
            const Pdp11Opcode* e2 = nullptr;
            for (const Pdp11Opcode& e : pdp11_opcode_table)
                if (e.cls == op->cls && more == e.name) {
                    e2 = &e;
                    break;
                }
            if (e2 == nullptr) return SCPE_ARG;
            words[0] |= e2->value;
        }
        break;
    }
    // Applies to every class: text left over after a complete instruction makes the whole input
    // invalid.
    if (!c.at_end()) return SCPE_ARG;
    // Low byte first, the layout WordReader::word reads back.
    for (int32_t i = 0; i < count; ++i) {
        values[2 * i] = words[i] & 0xFF;
        values[2 * i + 1] = (words[i] >> 8) & 0xFF;
    }
    // Two bytes per word in the same 1 - bytes form: an instruction with one extra word returns
    // -3.
    return -(2 * count - 1);
}
