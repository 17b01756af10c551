// Symbolic display and input: the machine's vax_print_symbolic and
// vax_parse_symbolic, reached by EXAMINE, DEPOSIT, EVALUATE, the stop
// message, the instruction history and NEXT.
//
// Values are one byte per examine-buffer slot. Forms: characters (-A one
// element, -C a string), VAX instructions (-M) with every operand-specifier
// mode, PDP-11 instructions (-P) and RADIX50 words (-R) (vax_sym_pdp11.cpp),
// and numbers of 1, 2 or 4 bytes (-B, -W, -L) in the chosen radix.
// Instruction operands are driven by the decode table of the instruction
// loop (cpu_decode_table, cpu_opcode_names); numbers inside instructions
// are hexadecimal.
#include "vax_sym.h"

#include "scp.h"
#include "vax_defs.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

// Formats into a 64-byte buffer, so a single call adds at most 63 characters and cuts the rest
// without notice. Callers therefore pass one number or name at a time; a 128-bit immediate is
// built from several calls.
void sym_append(std::string& out, const char* fmt, ...) {
    char buffer[64];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    out += buffer;
}

namespace {

constexpr const char* vax_register_names[16] = {"R0", "R1", "R2", "R3", "R4",  "R5",
                                                "R6", "R7", "R8", "R9", "R10", "R11",
                                                "AP", "FP", "SP", "PC"};

// An opcode of 0x100 or more stands for the two-byte form: 0x17C is the byte FD followed by 7C.
// The parser splits it again when it writes the bytes.
struct Synonym {
    const char* name;
    int32_t opcode;
};

// Accepted on input only.
constexpr Synonym vax_opcode_synonyms[] = {
    {"CLRF", 0xD4},   {"CLRD", 0x7C},   {"CLRG", 0x7C},   {"CLRH", 0x17C},
    {"MOVAF", 0xDE},  {"MOVAD", 0x7E},  {"MOVAG", 0x7E},  {"MOVAH", 0x17E},
    {"PUSHAF", 0xDF}, {"PUSHAD", 0x7F}, {"PUSHAG", 0x7F}, {"PUSHAH", 0x17F},
    {"BNEQU", 0x12},  {"BEQLU", 0x13},  {"BCC", 0x1E},    {"BCS", 0x1F},
};

// Values of a descriptor's low four bits. An operand of either type is a bare displacement with no
// specifier byte, so printing and parsing handle it apart from the general specifiers.
constexpr int32_t TYPE_BRANCH_BYTE = 0xE;
constexpr int32_t TYPE_BRANCH_WORD = 0xF;

// ---------------------------------------------------------------------------
// Printing

struct ByteReader {
    // Cursor over the examine buffer. pos counts from the first opcode byte, so addr + pos is the
    // address of the next unread byte, which the PC-relative forms rely on. overrun stays set once
    // raised, so a caller may take several items and test it once at the end.
    const t_value* values;
    int32_t available;
    int32_t pos = 0;
    bool overrun = false;
    uint32_t take(int32_t n) {  // little-endian, n = 1, 2 or 4
        uint32_t v = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (pos >= available) {
                overrun = true;
                return 0;
            }
            // The first byte lands in the low bits: 34 12 taken as a word gives 1234. The mask
            // drops anything above the eight bits a slot stands for.
            v |= static_cast<uint32_t>(values[pos++] & 0xFF) << (8 * i);
        }
        return v;
    }
};

// The value must already be held to the given width: FE as one byte becomes -2, and as a word
// stays 254.
int32_t sign_extend(uint32_t v, int32_t bytes) {
    if (bytes == 1) return static_cast<int8_t>(v);
    if (bytes == 2) return static_cast<int16_t>(v);
    return static_cast<int32_t>(v);
}

// One operand specifier; false when the bytes cannot be shown.
bool print_specifier(std::string& out, ByteReader& in, int32_t descriptor, t_addr addr) {
    uint32_t s = in.take(1);
    uint32_t mode = s >> 4, rn = s & 15;
    int32_t index = -1;
    // An index prefix comes before the specifier it modifies but is shown after it, so its
    // register is kept until the end: 42 61 prints as (R1)[R2].
    if (mode == 4) {
        index = static_cast<int32_t>(rn);
        s = in.take(1);
        mode = s >> 4;
        rn = s & 15;
        if (mode == 4) return false;  // an index of an index has no form
    }
    const char* name = vax_register_names[rn];
    switch (mode) {
    case 0:
    case 1:
    case 2:
    // Modes 0 to 3 are one form, the short literal: the six low bits of the specifier byte are the
    // value itself, so no further byte is read.
    case 3: sym_append(out, "#%X", s & 0x3F); break;
    case 5: sym_append(out, "%s", name); break;
    case 6: sym_append(out, "(%s)", name); break;
    case 7: sym_append(out, "-(%s)", name); break;
    case 8:
        // Autoincrement on the PC is an immediate: the data follows in the instruction stream, and
        // its length comes from the operand's descriptor, whose low three bits are the log2 of the
        // size in bytes.
        if (rn == 15) {
            int32_t size = 1 << (descriptor & 7);
            if (size <= 4) {
                sym_append(out, "#%X", in.take(size));
            } else {
                // Wide immediates are read low longword first and shown as one number. Zero
                // longwords at the top are dropped, and those below the first one shown are padded
                // to eight digits: the longwords 5 and 1 print as #100000005.
                uint32_t longs[4] = {};
                int32_t n = size / 4;
                for (int32_t i = 0; i < n; ++i) longs[i] = in.take(4);
                int32_t top = n - 1;
                while (top > 0 && longs[top] == 0) --top;
                sym_append(out, "#%X", longs[top]);
                for (int32_t i = top - 1; i >= 0; --i) sym_append(out, "%08X", longs[i]);
            }
        } else {
            sym_append(out, "(%s)+", name);
        }
        break;
    case 9:
        // Autoincrement deferred on the PC is absolute addressing; the longword that follows is
        // the address.
        if (rn == 15) sym_append(out, "@#%X", in.take(4));
        else sym_append(out, "@(%s)+", name);
        break;
    default: {  // 10-15: byte, word, longword displacement; odd modes deferred
        int32_t bytes = mode < 12 ? 1 : mode < 14 ? 2 : 4;
        int32_t disp = sign_extend(in.take(bytes), bytes);
        const char* at = (mode & 1) ? "@" : "";
        if (rn == 15) {
            // The displacement counts from the byte after itself, so this must come after take()
            // has moved pos. With the instruction at 1000, the specifier at offset 1 and a byte
            // displacement of 10, pos is 3 and the target 1013.
            uint32_t target = static_cast<uint32_t>(addr + static_cast<t_addr>(in.pos) +
                                                    static_cast<t_addr>(static_cast<int64_t>(disp)));
            sym_append(out, "%s%X", at, target);
        } else if (disp >= 0) {
            sym_append(out, "%s%X(%s)", at, static_cast<uint32_t>(disp), name);
        } else {
            // Negating as unsigned keeps the most negative longword defined: 80000000 prints as
            // -80000000.
            sym_append(out, "%s-%X(%s)", at, 0u - static_cast<uint32_t>(disp), name);
        }
        break;
    }
    }
    if (index >= 0) sym_append(out, "[%s]", vax_register_names[index]);
    // Bytes missing anywhere above read as 0 and are caught here; the text already appended is
    // then of no use and the caller drops it.
    return !in.overrun;
}

}  // namespace

// Decodes one instruction at addr from at most available bytes. Success returns 1 minus the length
// used, so one byte gives 0 and three give -2; callers take a result below 1 as success and a
// positive status as failure.
t_stat vax_print_instruction(std::string& out, const t_value* values, int32_t available,
                             t_addr addr) {
    ByteReader in{values, available};
    int32_t opcode = static_cast<int32_t>(in.take(1));
    // FD selects the second half of the 512-entry tables. take() yields at most FF, so the index
    // cannot pass 1FF.
    if (opcode == 0xFD) opcode = 0x100 + static_cast<int32_t>(in.take(1));
    if (in.overrun || cpu_opcode_names[opcode] == nullptr) return SCPE_ARG;
    // The text is gathered locally and joined to out at the end, so a failure halfway through the
    // operands leaves out as it was.
    std::string text = cpu_opcode_names[opcode];
    const uint16_t* row = cpu_decode_table[opcode];
    // The low three bits of the row's first word are the operand count; the descriptors follow
    // from row[1] on.
    int32_t count = row[0] & 7;
    for (int32_t i = 1; i <= count; ++i) {
        text += i == 1 ? " " : ",";
        int32_t d = row[i];
        int32_t type = d & 0xF;
        if (type == TYPE_BRANCH_BYTE || type == TYPE_BRANCH_WORD) {
            int32_t bytes = type == TYPE_BRANCH_BYTE ? 1 : 2;
            // Relative to the end of the displacement, as for PC-relative operands: a two-byte
            // branch at 200 with displacement FE has pos 2 and prints 200.
            int32_t disp = sign_extend(in.take(bytes), bytes);
            sym_append(text, "%X", static_cast<uint32_t>(addr + static_cast<t_addr>(in.pos) +
                                                     static_cast<t_addr>(static_cast<int64_t>(disp))));
        } else if (!print_specifier(text, in, d, addr)) {
            return SCPE_ARG;
        }
        if (in.overrun) return SCPE_ARG;
    }
    out += text;
    return 1 - in.pos;
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

using u128 = unsigned __int128;

// The cast matters: isalnum is undefined for a negative char, which a byte above 7F can be.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A register name: the table's names or R0-R15.
bool parse_register(const char*& p, uint32_t* reg) {
    // R0 to R11 are left to the numeric branch below, which also takes R12 to R15 as other names
    // for AP, FP, SP and PC. A match must end at a non-name character, and p moves only on
    // success.
    for (uint32_t i = 12; i < 16; ++i) {
        size_t n = std::strlen(vax_register_names[i]);
        if (std::strncmp(p, vax_register_names[i], n) == 0 && !is_name_char(p[n])) {
            p += n;
            *reg = i;
            return true;
        }
    }
    if (p[0] == 'R' && std::isdigit(static_cast<unsigned char>(p[1]))) {
        const char* q = p + 1;
        // The bound of 100 stops a long run of digits from overflowing v; anything that reaches it
        // fails the test against 15.
        uint32_t v = 0;
        while (std::isdigit(static_cast<unsigned char>(*q)) && v < 100) v = v * 10 + (*q++ - '0');
        if (v <= 15 && !is_name_char(*q)) {
            p = q;
            *reg = v;
            return true;
        }
    }
    return false;
}

// A hexadecimal number of up to 128 bits.
bool parse_hex(const char*& p, u128* value) {
    const char* start = p;
    u128 v = 0;
    int32_t digits = 0;
    while (std::isxdigit(static_cast<unsigned char>(*p))) {
        // Expects capitals: a lower-case digit would pass isxdigit but get a wrong value here.
        // vax_parse_instruction upper-cases the text first.
        int d = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : *p - 'A' + 10;
        // With any of the top four bits in use, another digit would push them out, so 32
        // significant digits are the limit. Leading zeros do not count.
        if (v >> 124) return false;
        v = v << 4 | static_cast<u128>(d);
        ++p;
        ++digits;
    }
    // A number running into other name characters, such as 12G, is refused as a whole. p may have
    // moved by then, so callers give up instead of trying another form from it.
    if (p == start || is_name_char(*p)) return false;
    *value = v;
    return digits > 0;
}

// Signed range of a displacement field. Four bytes take any value the callers pass, since they
// compute displacements as 32-bit integers.
bool fits(int64_t v, int32_t bytes) {
    if (bytes == 1) return v >= -128 && v <= 127;
    if (bytes == 2) return v >= -32768 && v <= 32767;
    return true;
}

void push_le(std::vector<uint8_t>& out, u128 v, int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One operand specifier (upper-cased, trimmed) of descriptor d; the bytes
// go to out, whose current size is the specifier's offset in the instruction.
bool parse_specifier(std::string text, int32_t d, t_addr addr, std::vector<uint8_t>& out) {
    int32_t size = 1 << (d & 7);
    int32_t index = -1;
    // The index suffix is cut off first, so the forms below see just the base specifier. PC is
    // refused as an index register.
    if (!text.empty() && text.back() == ']') {
        size_t open = text.rfind('[');
        if (open == std::string::npos) return false;
        const char* p = text.c_str() + open + 1;
        uint32_t reg;
        if (!parse_register(p, &reg) || *p != ']' || p[1] != 0 || reg == 15) return false;
        index = static_cast<int32_t>(reg);
        text.resize(open);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    } else if (text.find('[') != std::string::npos) {
        return false;  // "[" without its "]"
    }
    const char* p = text.c_str();
    // What the @ means depends on the form that follows: absolute for #n, mode 9 for (Rn)+, the
    // odd modes for displacements, and plain (Rn) for a register.
    bool deferred = *p == '@';
    if (deferred) ++p;
    // The prefix byte goes out before the base specifier, which is its place in the instruction;
    // the PC-relative case below also needs it counted in out.size(). On a later failure it stays
    // in out, and the caller discards the whole vector.
    if (index >= 0) out.push_back(static_cast<uint8_t>(0x40 | index));
    uint32_t reg;
    u128 n;

    // Literals, immediates and absolute addresses.
    char prefix = 0;
    // S^# asks for a short literal and I^# for a full immediate. Skipping two characters leaves p
    // on the #, so both join the common path.
    if ((p[0] == 'S' || p[0] == 'I') && p[1] == '^' && p[2] == '#') {
        prefix = p[0];
        p += 2;
    }
    if (*p == '#') {
        ++p;
        if (deferred) {  // @#n: absolute
            if (prefix != 0 || !parse_hex(p, &n) || *p != 0 || n > 0xFFFFFFFFu) return false;
            out.push_back(0x9F);
            push_le(out, n, 4);
            return true;
        }
        if (index >= 0) return false;  // no indexed literal or immediate
        char sign = (*p == '+' || *p == '-') ? *p++ : 0;
        if (!parse_hex(p, &n) || *p != 0) return false;
        if (prefix == 'S') {
            if (sign == '-' || n >= 64) return false;
            out.push_back(static_cast<uint8_t>(n));
            return true;
        }
        // Without a prefix the shorter encoding wins: for a longword operand #3F becomes the
        // single byte 3F, while #40 becomes 8F 40 00 00 00. I^#3F takes the long form too.
        if (prefix == 0 && sign != '-' && n < 64) {
            out.push_back(static_cast<uint8_t>(n));
            return true;
        }
        // The value must fit the operand: 12345 for a word leaves 1 after the shift and is
        // refused. The test on 16 avoids shifting a 128-bit number by 128, which is undefined.
        if (size < 16 && (n >> (8 * size)) != 0) return false;
        if (sign == '-') {
            if (size <= 2) return false;  // a negative byte or word immediate
            // Two's complement over 128 bits; push_le then keeps the low bytes, so #-1 for a
            // longword stores FF FF FF FF.
            n = u128{0} - n;
        }
        out.push_back(0x8F);
        push_le(out, n, size);
        return true;
    }
    if (prefix != 0) return false;

    // Register forms.
    if (p[0] == '-' && p[1] == '(') {
        p += 2;
        if (deferred || !parse_register(p, &reg) || *p != ')' || p[1] != 0) return false;
        out.push_back(static_cast<uint8_t>(0x70 | reg));
        return true;
    }
    if (*p == '(') {
        ++p;
        if (!parse_register(p, &reg) || *p++ != ')') return false;
        if (*p == '+' && p[1] == 0) {
            out.push_back(static_cast<uint8_t>((deferred ? 0x90 : 0x80) | reg));
            return true;
        }
        if (*p != 0 || deferred) return false;
        out.push_back(static_cast<uint8_t>(0x60 | reg));
        return true;
    }
    if (parse_register(p, &reg)) {
        // A plain register has no address and cannot be indexed, but @Rn is the same as (Rn) and
        // can.
        if (*p != 0 || (index >= 0 && !deferred)) return false;
        out.push_back(static_cast<uint8_t>((deferred ? 0x60 : 0x50) | reg));
        return true;
    }

    // Displacements: n(Rn), PC-relative n, with an optional size.
    int32_t forced = 0;
    // The caret tells a size from a hexadecimal digit: B^4(R1) forces a byte, while B4(R1) is the
    // displacement B4.
    if ((p[0] == 'B' || p[0] == 'W' || p[0] == 'L') && p[1] == '^') {
        forced = p[0] == 'B' ? 1 : p[0] == 'W' ? 2 : 4;
        p += 2;
    }
    char sign = (*p == '+' || *p == '-') ? *p++ : 0;
    if (!parse_hex(p, &n) || n > 0xFFFFFFFFu) return false;
    uint32_t value = static_cast<uint32_t>(n);
    uint8_t defer_bit = deferred ? 0x10 : 0;
    if (*p == '(') {
        ++p;
        if (!parse_register(p, &reg) || *p != ')' || p[1] != 0) return false;
        // A signed number is held to the signed range of the field, a bare one may use all its
        // bits. So -80(R1) fits in a byte, while +80(R1) goes to a word.
        uint32_t byte_limit = sign == '+' ? 0x7F : sign == '-' ? 0x80 : 0xFF;
        uint32_t word_limit = sign == '+' ? 0x7FFF : sign == '-' ? 0x8000 : 0xFFFF;
        int32_t bytes = forced;
        if (bytes == 0) {
            bytes = (value & 0x80000000u) ? 4 : value <= byte_limit ? 1 : value <= word_limit ? 2 : 4;
        } else if ((bytes == 1 && value > byte_limit) || (bytes == 2 && value > word_limit)) {
            return false;
        }
        uint32_t disp = sign == '-' ? 0u - value : value;
        // The base is the mode for byte, word or longword; defer_bit turns it into the odd mode
        // next to it, such as A0 into B0.
        uint8_t base = bytes == 1 ? 0xA0 : bytes == 2 ? 0xC0 : 0xE0;
        out.push_back(static_cast<uint8_t>(base | defer_bit | reg));
        push_le(out, disp, bytes);
        return true;
    }
    if (*p != 0 || sign != 0) return false;
    // PC-relative: the smallest displacement that reaches n from the end of
    // the specifier.
    t_addr spec_at = addr + out.size();
    // Each size is tried with its own end address, because a longer field moves the PC. At 1000
    // with the specifier at offset 1, target 1013 gives 1013 - 1003 = 10 in a byte; target 1200
    // misses a byte and gives 1200 - 1004 = 1FC in a word.
    for (int32_t bytes : {1, 2, 4}) {
        if (forced != 0 && bytes != forced) continue;
        int32_t disp = static_cast<int32_t>(value - static_cast<uint32_t>(spec_at + 1 + bytes));
        if (!fits(disp, bytes)) continue;
        uint8_t base = bytes == 1 ? 0xAF : bytes == 2 ? 0xCF : 0xEF;
        out.push_back(static_cast<uint8_t>(base | defer_bit));
        push_le(out, static_cast<u128>(static_cast<uint32_t>(disp)), bytes);
        return true;
    }
    // Reached when a forced B^ or W^ cannot span the distance; a longword reaches any 32-bit
    // address.
    return false;
}

// Names to opcodes: the table's names (the first of equal names wins), then
// the input synonyms. Built on first use; DEPOSIT over a range parses its
// value at every address.
int32_t lookup_opcode(const std::string& name) {
    // The keys are views, not copies, so the names in both tables must stay in place for as long
    // as the program runs.
    static const std::unordered_map<std::string_view, int32_t> index = [] {
        std::unordered_map<std::string_view, int32_t> m;
        for (int32_t i = 0; i < 512; ++i)
            if (cpu_opcode_names[i] != nullptr) m.emplace(cpu_opcode_names[i], i);
        // emplace keeps an existing key, so a synonym cannot replace a name from the opcode table;
        // this loop has to stay second.
        for (const Synonym& s : vax_opcode_synonyms) m.emplace(s.name, s.opcode);
        return m;
    }();
    auto it = index.find(name);
    return it == index.end() ? -1 : it->second;
}

std::string trimmed(const char* begin, const char* end) {
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
    return std::string(begin, end);
}

}  // namespace

// The inverse of vax_print_instruction, with the same return convention. The bytes are gathered in
// a vector and copied to values after the last check, so a refused text leaves values unchanged
// and the caller can go on to read it as a number.
t_stat vax_parse_instruction(const char* text, t_addr addr, t_value* values,
                             int32_t available) {
    std::string upper(text);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const char* p = upper.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    std::string name;
    while (is_name_char(*p)) name += *p++;
    int32_t opcode = lookup_opcode(name);
    if (opcode < 0) return SCPE_ARG;
    std::vector<uint8_t> bytes;
    if (opcode >= 0x100) bytes.push_back(0xFD);
    bytes.push_back(static_cast<uint8_t>(opcode));
    const uint16_t* row = cpu_decode_table[opcode];
    int32_t count = row[0] & 7;
    for (int32_t i = 1; i <= count; ++i) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* end = p;
        // All operands but the last run to a comma, and a missing comma means too few operands.
        // The last one ends at a blank, so it cannot contain any; text after it is refused below.
        if (i < count) {
            while (*end != 0 && *end != ',') ++end;
            if (*end != ',') return SCPE_ARG;
        } else {
            while (*end != 0 && *end != ' ' && *end != '\t') ++end;
        }
        std::string operand = trimmed(p, end);
        p = i < count ? end + 1 : end;
        if (operand.empty()) return SCPE_ARG;
        int32_t d = row[i];
        int32_t type = d & 0xF;
        if (type == TYPE_BRANCH_BYTE || type == TYPE_BRANCH_WORD) {
            int32_t size = type == TYPE_BRANCH_BYTE ? 1 : 2;
            const char* q = operand.c_str();
            u128 target;
            if (!parse_hex(q, &target) || *q != 0 || target > 0xFFFFFFFFu) return SCPE_ARG;
            // Addresses wrap at 32 bits.
            int32_t disp = static_cast<int32_t>(static_cast<uint32_t>(target) -
                                                static_cast<uint32_t>(addr + bytes.size() + size));
            // bytes.size() + size is the offset just past the displacement, the point the branch
            // counts from. A byte branch at 200 to itself gives 200 - 202 = -2, stored as FE; a
            // target out of reach is an error, as the opcode fixes the field size.
            if (!fits(disp, size)) return SCPE_ARG;
            push_le(bytes, static_cast<u128>(static_cast<uint32_t>(disp)), size);
        } else if (!parse_specifier(operand, d, addr, bytes)) {
            return SCPE_ARG;
        }
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != 0 || static_cast<int32_t>(bytes.size()) > available) return SCPE_ARG;
    for (size_t i = 0; i < bytes.size(); ++i) values[i] = bytes[i];
    return 1 - static_cast<t_stat>(bytes.size());
}

// ---------------------------------------------------------------------------
// Entry points

namespace {

// What both entry points make of the unit and the switches: the unit's
// device (only byte-wide units have symbolic forms), whether it is the
// processor's (a NULL unit is), and the bytes of one value: -B, -W or -L,
// else a longword on the processor and a byte elsewhere.
struct ValueUnit {
    DEVICE* dptr = nullptr;
    bool on_cpu = false;
    int32_t count = 1;
};

// Fills vu for both entry points. With several size switches the smallest wins, since -B is tested
// before -W and -W before -L.
t_stat value_unit(UNIT* uptr, uint32_t sw, ValueUnit& vu) {
    if (uptr == nullptr) uptr = &cpu_unit;
    vu.dptr = sim_dev_of_unit(uptr);
    if (vu.dptr == nullptr) return SCPE_IERR;
    if (vu.dptr->data_width != 8) return SCPE_ARG;
    vu.on_cpu = uptr == &cpu_unit;
    vu.count = (sw & SWMASK('B')) ? 1 : (sw & SWMASK('W')) ? 2 : (sw & SWMASK('L')) ? 4
               : vu.on_cpu ? 4 : 1;
    return SCPE_OK;
}

// The radix -D, -O or -H asks for, else the given one.
uint32_t switch_radix(uint32_t sw, uint32_t otherwise) {
    return (sw & SWMASK('D')) ? 10 : (sw & SWMASK('O')) ? 8 : (sw & SWMASK('H')) ? 16 : otherwise;
}

}  // namespace

// Tries the forms in a fixed order: characters, PDP-11 or RADIX50, VAX instruction, number. An
// instruction form that cannot decode the bytes falls through to the next, so the number is the
// last resort. The result is 1 minus the bytes shown.
t_stat vax_print_symbolic(FILE* st, t_value* values, t_addr addr, UNIT* uptr, uint32_t sw) {
    // A stop in compatibility mode shows the PDP-11 instruction; a word that
    // is none shows as a number, never as VAX code.
    if ((sw & SWITCH_STOP_MESSAGE) && (PSL & PSL_CM)) sw = (sw | SWMASK('P')) & ~SWMASK('M');
    ValueUnit vu;
    if (t_stat r = value_unit(uptr, sw, vu); r != SCPE_OK) return r;
    const bool on_cpu = vu.on_cpu;
    const int32_t count = vu.count;
    // The radix comes from -D, -O or -H first, then from a numeric switch between 2 and 36, then
    // from the device's default.
    uint32_t radix = switch_radix(sw, (sim_numeric_switch >= 2 && sim_numeric_switch <= 36)
                                          ? static_cast<uint32_t>(sim_numeric_switch)
                                          : vu.dptr->data_radix);
    if (sw & (SWMASK('A') | SWMASK('C'))) {
        for (int32_t i = count - 1; i >= 0; --i) {
            // Bit 7 is dropped before the test, and codes below 20 appear in brackets: both 0A and
            // 8A print as <0A>.
            int c = static_cast<int>(values[i] & 0x7F);
            if (c >= 0x20) std::fprintf(st, "%c", c);
            else std::fprintf(st, "<%02X>", c);
        }
        return 1 - count;
    }
    std::string text;
    if (on_cpu && (sw & (SWMASK('P') | SWMASK('R')))) {
        t_stat r = pdp11_print_instruction(text, values, addr, sw);
        if (r < 1) {
            std::fputs(text.c_str(), st);
            return r;
        }
        // Clears anything the failed attempt may have appended, so it cannot appear ahead of the
        // VAX form.
        text.clear();
    }
    if (on_cpu && (sw & SWMASK('M'))) {
        t_stat r = vax_print_instruction(text, values, std::max(machine_examine_max, 1), addr);
        if (r < 1) {
            std::fputs(text.c_str(), st);
            return r;
        }
    }
    t_value v = 0;
    // Starts at the highest byte because the buffer is little-endian: 78 56 34 12 becomes
    // 12345678.
    for (int32_t i = count - 1; i >= 0; --i) v = v << 8 | (values[i] & 0xFF);
    sim_print_value(st, radix, v, static_cast<uint32_t>(count * 8), FMT_ZERO_FILL);
    return 1 - count;
}

// Character input is settled first and never falls through. On the processor the text is then
// tried as an instruction even without -M, and what no instruction parser accepts is read as a
// number.
t_stat vax_parse_symbolic(const char* text, t_addr addr, UNIT* uptr, t_value* values,
                          uint32_t sw) {
    ValueUnit vu;
    if (t_stat r = value_unit(uptr, sw, vu); r != SCPE_OK) return r;
    const bool on_cpu = vu.on_cpu;
    const int32_t count = vu.count;
    uint32_t radix = switch_radix(sw, vu.dptr->data_radix);
    while (*text == ' ' || *text == '\t') ++text;
    int32_t limit = 0;
    if ((sw & SWMASK('A')) || *text == '\'') {
        // The quote is a marker only when no switch has chosen the form; under -A a leading quote
        // is itself the character to store.
        if (!(sw & SWMASK('A'))) ++text;
        limit = count;
    } else if ((sw & SWMASK('C')) || *text == '"') {
        if (!(sw & SWMASK('C'))) ++text;
        limit = std::max(machine_examine_max, 1);
    }
    // A nonzero limit marks character input, as both branches above set at least 1.
    if (limit != 0) {
        if (*text == 0) return SCPE_ARG;
        int32_t n = 0;
        // Short text fills fewer slots and the result says so: AB into a longword stores two bytes
        // and returns -1, leaving the other slots alone.
        for (; n < limit && text[n] != 0; ++n) values[n] = static_cast<uint8_t>(text[n]);
        return 1 - n;
    }
    if (on_cpu) {
        if (sw & (SWMASK('P') | SWMASK('R'))) {
            t_stat r = pdp11_parse_instruction(text, addr, values, sw);
            if (r < 1) return r;
        }
        t_stat r = vax_parse_instruction(text, addr, values, std::max(machine_examine_max, 1));
        if (r < 1) return r;
    }
    // The largest value the chosen size can hold, passed as the bound so that the split into bytes
    // below loses nothing.
    t_value max = count == 1 ? 0xFF : count == 2 ? 0xFFFF : 0xFFFFFFFF;
    t_stat r;
    t_value v = sim_parse_uint(text, radix, max, &r);
    if (r != SCPE_OK) return r;
    for (int32_t i = 0; i < count; ++i) values[i] = (v >> (8 * i)) & 0xFF;
    return 1 - count;
}
