// Symbolic display and input of the VAX: instructions against the GNU tools
// (tables made by tests/vax/sym/gen_expected.py from vax-netbsdelf-objdump,
// vax-netbsdelf-as and pdp11-aout-objdump), and characters, RADIX50,
// numbers and the refusals by hand.
#include "scp.h"
#include "vax_defs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Printed {
    t_stat status;
    std::string text;
};

Printed print(const std::vector<uint8_t>& bytes, t_addr addr, uint32_t sw, UNIT* uptr = &cpu_unit) {
    std::vector<t_value> values(static_cast<size_t>(machine_examine_max), 0);
    for (size_t i = 0; i < bytes.size() && i < values.size(); ++i) values[i] = bytes[i];
    std::FILE* f = std::tmpfile();
    t_stat r = vax_print_symbolic(f, values.data(), addr, uptr, sw);
    std::string s;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return {r, s};
}

struct Parsed {
    t_stat status;
    std::vector<uint8_t> bytes;  // the values written, up to the first untouched one
};

constexpr t_value UNTOUCHED = 0x1EE;

Parsed parse(const std::string& text, t_addr addr, uint32_t sw, UNIT* uptr = &cpu_unit) {
    std::vector<t_value> values(static_cast<size_t>(machine_examine_max), UNTOUCHED);
    t_stat r = vax_parse_symbolic(text.c_str(), addr, uptr, values.data(), sw);
    Parsed p{r, {}};
    for (t_value v : values) {
        if (v == UNTOUCHED) break;
        p.bytes.push_back(static_cast<uint8_t>(v));
    }
    return p;
}

std::vector<uint8_t> hex_bytes(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string b;
    while (in >> b) out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

std::string hex_text(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", v);
        s += b;
    }
    return s;
}

// The bytes print as the text, with the status.
void expect_prints(const std::vector<uint8_t>& bytes, t_addr addr, uint32_t sw, const char* text,
                   t_stat status) {
    Printed p = print(bytes, addr, sw);
    EXPECT_EQ(p.text, text);
    EXPECT_EQ(p.status, status) << text;
}

// The text is stored as the bytes (as hex_text writes them), with the
// status that counts them.
void expect_parses(const std::string& text, t_addr addr, uint32_t sw, const std::string& bytes) {
    Parsed p = parse(text, addr, sw);
    EXPECT_EQ(hex_text(p.bytes), bytes) << text;
    EXPECT_EQ(p.status, 1 - static_cast<t_stat>(hex_bytes(bytes).size())) << text;
}

// The text is refused and nothing is stored.
void expect_refused(const std::string& text, t_addr addr, uint32_t sw) {
    Parsed p = parse(text, addr, sw);
    EXPECT_EQ(p.status, SCPE_ARG) << text;
    EXPECT_TRUE(p.bytes.empty()) << text << ": " << hex_text(p.bytes);
}

struct Row {
    t_addr addr;
    std::string a, b;
};

std::vector<Row> read_table(const char* name) {
    std::ifstream f(std::string(TEST_SOURCE_DIR) + "/vax/sym/" + name);
    EXPECT_TRUE(f.good()) << name;
    std::vector<Row> rows;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        rows.push_back({std::stoull(line.substr(0, t1), nullptr, 16), line.substr(t1 + 1, t2 - t1 - 1),
                        line.substr(t2 + 1)});
    }
    return rows;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string strip_zeros(const std::string& hex) {
    size_t i = hex.find_first_not_of('0');
    return i == std::string::npos ? "0" : hex.substr(i);
}

// ---------------------------------------------------------------------------
// Normalised VAX syntax: the GNU disassembler's "$" and "*" become "#" and
// "@", numbers lose their "0x" and leading zeros, negative displacements
// are written as 32-bit two's complement, "@#" (absolute) reads as "@", and
// the float annotations go.

std::string vax_canonical(const std::string& text) {
    std::string s = upper(text);
    s = std::regex_replace(s, std::regex(R"(\s*\[[A-Z]-FLOAT\])"), "");
    size_t blank = s.find_first_of(" \t");
    std::string name = s.substr(0, blank), ops;
    if (blank != std::string::npos)
        for (char c : s.substr(blank)) if (c != ' ' && c != '\t') ops += c;
    for (char& c : ops) {
        if (c == '$') c = '#';
        if (c == '*') c = '@';
    }
    ops = std::regex_replace(ops, std::regex("@#"), "@");
    std::string out;
    // Walk the operands: numbers are the runs of hex digits that are not
    // register names.
    std::string rest = ops;
    std::regex token(R"((-)?(0X)?([0-9A-F]+)|R1[0-5]|R[0-9]|AP|FP|SP|PC|.)");
    for (std::sregex_iterator it(rest.begin(), rest.end(), token), end; it != end; ++it) {
        std::string t = it->str();
        if ((*it)[3].matched && t != "AP" && t != "FP") {
            std::string digits = (*it)[3].str();
            if ((*it)[1].matched) {  // -X: as a 32-bit two's complement number
                uint32_t v = static_cast<uint32_t>(std::stoull(digits, nullptr, 16));
                char b[16];
                std::snprintf(b, sizeof b, "%X", 0u - v);
                out += b;
            } else {
                out += strip_zeros(digits);
            }
        } else {
            out += t;
        }
    }
    return name + " " + out;
}

// Names the GNU disassembler uses where the table has another name for the
// same opcode.
const std::map<std::string, std::string> gnu_vax_names = {
    {"CLRF", "CLRL"}, {"CLRD", "CLRQ"}, {"CLRH", "CLRO"}, {"MOVAF", "MOVAL"},
    {"MOVAD", "MOVAQ"}, {"MOVAH", "MOVAO"}, {"PUSHAF", "PUSHAL"}, {"PUSHAD", "PUSHAQ"},
    {"PUSHAH", "PUSHAO"}, {"BCC", "BGEQU"}, {"BCS", "BLSSU"}, {"BNEQU", "BNEQ"},
    {"BEQLU", "BEQL"}, {"CLRG", "CLRQ"}, {"MOVAG", "MOVAQ"}, {"PUSHAG", "PUSHAQ"},
};

std::string gnu_name_to_ours(const std::string& canonical) {
    size_t blank = canonical.find(' ');
    std::string name = canonical.substr(0, blank);
    auto it = gnu_vax_names.find(name);
    if (it != gnu_vax_names.end()) name = it->second;
    return name + canonical.substr(blank);
}

TEST(VaxSymbolic, EveryOpcodeAgreesWithTheGnuDisassembler) {
    std::vector<Row> rows = read_table("vax_objdump.txt");
    ASSERT_GT(rows.size(), 304u);
    std::vector<bool> seen(512);
    for (const Row& row : rows) {
        std::vector<uint8_t> bytes = hex_bytes(row.a);
        Printed p = print(bytes, row.addr, SWMASK('M'));
        ASSERT_LE(p.status, 0) << row.a;
        EXPECT_EQ(static_cast<size_t>(1 - p.status), bytes.size()) << row.a << " " << p.text;
        EXPECT_EQ(vax_canonical(p.text), gnu_name_to_ours(vax_canonical(row.b)))
            << row.a << "\n  ours: " << p.text << "\n  objdump: " << row.b;
        seen[bytes[0] == 0xFD ? 0x100 + bytes[1] : bytes[0]] = true;
    }
    for (int op = 0; op < 512; ++op)
        EXPECT_EQ(seen[op], cpu_opcode_names[op] != nullptr) << std::hex << op;
}

TEST(VaxSymbolic, PrintedForms) {
    const struct {
        std::vector<uint8_t> bytes;
        t_addr addr;
        const char* text;
    } cases[] = {
        {{0xD0, 0x8F, 0x78, 0x56, 0x34, 0x12, 0x50}, 0, "MOVL #12345678,R0"},
        {{0x11, 0xFE}, 0x1000, "BRB 1000"},
        {{0x31, 0x00, 0x80}, 0x1000, "BRW FFFF9003"},
        {{0x11, 0x00}, 0xFFFFFFFE, "BRB 0"},  // addresses wrap at 32 bits
        {{0xD0, 0xAF, 0xF0, 0x50}, 0x2000, "MOVL 1FF3,R0"},
        {{0xD0, 0xBF, 0x10, 0x50}, 0x2000, "MOVL @2013,R0"},
        {{0xD0, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x50}, 0, "MOVL @#2000,R0"},
        {{0xD0, 0xAD, 0xFC, 0x50}, 0, "MOVL -4(FP),R0"},
        {{0xD0, 0xDD, 0x00, 0x80, 0x50}, 0, "MOVL @-8000(FP),R0"},
        {{0xD0, 0x43, 0xA2, 0x05, 0xBD, 0xFC}, 0, "MOVL 5(R2)[R3],@-4(FP)"},
        {{0x7D, 0x8F, 0, 0, 0, 0, 0, 0, 0, 0, 0x50}, 0, "MOVQ #0,R0"},
        {{0x7D, 0x8F, 9, 0, 0, 0, 1, 0, 0, 0, 0x50}, 0, "MOVQ #100000009,R0"},
        {{0xFD, 0x7D, 0x8F, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x50}, 0,
         "MOVO #2000000000000000000000001,R0"},
        {{0x40, 0x08, 0x50}, 0, "ADDF2 #8,R0"},
        {{0xFD, 0x76, 0x50, 0x54}, 0, "CVTHG R0,R4"},
        {{0xFD, 0xF7, 0x50, 0x54}, 0, "CVTHD R0,R4"},
        {{0x1E, 0x00}, 0x10, "BGEQU 12"},
        {{0x00}, 0, "HALT"},
        {{0x03}, 0, "BPT"},
    };
    for (const auto& c : cases)
        expect_prints(c.bytes, c.addr, SWMASK('M'), c.text, 1 - static_cast<t_stat>(c.bytes.size()));
}

TEST(VaxSymbolic, FormsThatCannotBeShownFallBackToTheNumber) {
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t sw;
        const char* text;
        t_stat status;
    } cases[] = {
        {{0xFF, 0x01, 0x02, 0x03}, SWMASK('M'), "030201FF", -3},   // undefined opcode
        {{0xFD, 0x00, 0x00, 0x00}, SWMASK('M'), "000000FD", -3},   // undefined FD opcode
        {{0xD0, 0x41, 0x42, 0x50}, SWMASK('M'), "504241D0", -3},   // an index of an index
        {{0x12, 0x34}, SWMASK('M') | SWMASK('W'), "BNEQ 1036", -1},  // M wins
        {{0x12, 0x34}, SWMASK('B'), "12", 0},
        {{0x34, 0x12, 0, 0}, SWMASK('D'), "0000004660", -3},
        {{0x34, 0x12, 0, 0}, SWMASK('O'), "00000011064", -3},
        {{0x34, 0x12}, SWMASK('W') | SWMASK('H'), "1234", -1},
    };
    for (const auto& c : cases) expect_prints(c.bytes, 0x1000, c.sw, c.text, c.status);
    // An instruction longer than the examine buffer cannot be shown:
    // EMODH with immediates of 16, 2, 16, 4 and 16 bytes.
    std::vector<uint8_t> longest = {0xFD, 0x74, 0x8F};
    longest.resize(longest.size() + 16);
    for (int n : {2, 16, 4, 16}) {
        longest.push_back(0x8F);
        longest.resize(longest.size() + static_cast<size_t>(n));
    }
    ASSERT_GT(longest.size(), static_cast<size_t>(machine_examine_max));
    Printed p = print(longest, 0, SWMASK('M'));
    EXPECT_EQ(p.status, -3);
    EXPECT_EQ(p.text, "008F74FD");
}

TEST(VaxSymbolic, CharactersRadix50AndUnits) {
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t sw;
        const char* text;
        t_stat status;
    } cases[] = {
        {{0x44, 0x43, 0x42, 0x41}, SWMASK('A'), "ABCD", -3},  // highest address first
        {{0x41, 0x0A}, SWMASK('C') | SWMASK('W'), "<0A>A", -1},
        {{0xC1}, SWMASK('A') | SWMASK('B'), "A", 0},          // 7 bits
        {{0x01, 0x00}, SWMASK('R'), "  A", -1},
        {{0xFF, 0xF9}, SWMASK('R'), "999", -1},                // 63999
        {{0x00, 0xFA}, SWMASK('R') | SWMASK('W'), "FA00", -1},  // 64000: the number
    };
    for (const auto& c : cases) expect_prints(c.bytes, 0x1000, c.sw, c.text, c.status);
    // Another unit of a byte-wide device prints one byte by default and no
    // instructions; a device of another width is refused.
    DEVICE* rq = sim_lookup_dev("RQ");
    if (rq != nullptr && rq->data_width == 8) {
        Printed p = print({0xD0, 0x50, 0x51}, 0, SWMASK('M'), rq->units);
        EXPECT_EQ(p.text, "D0");
        EXPECT_EQ(p.status, 0);
    }
    UNIT orphan{};
    EXPECT_EQ(print({0}, 0, 0, &orphan).status, SCPE_IERR);
}

TEST(VaxSymbolic, StopMessageShowsCompatibilityModeAsPdp11) {
    int32_t saved = PSL;
    PSL |= PSL_CM;
    Printed p = print({0x01, 0x10}, 0x1000, SWMASK('M') | SWITCH_STOP_MESSAGE);
    EXPECT_EQ(p.text, "MOV R0,R1");
    PSL = saved & ~PSL_CM;
    EXPECT_EQ(print({0x01, 0x10}, 0x1000, SWMASK('M') | SWITCH_STOP_MESSAGE).text, "NOP");
    PSL = saved;
}

// ---------------------------------------------------------------------------
// Input

TEST(VaxSymbolic, InputAgreesWithTheGnuAssembler) {
    // The displacement rule: an unsigned displacement up to FF takes a byte
    // and one up to FFFF a word (so 80-FF and 8000-FFFF are negative
    // displacements); the assembler takes the next size instead.
    const std::map<std::string, std::string> rule = {
        {"MOVL 80(R2),R0", "D0 A2 80 50"},
        {"MOVL FF(R2),R0", "D0 A2 FF 50"},
        {"MOVL 8000(R2),R0", "D0 C2 00 80 50"},
        {"MOVL FFFF(R2),R0", "D0 C2 FF FF 50"},
    };
    std::vector<Row> rows = read_table("vax_gas.txt");
    ASSERT_GT(rows.size(), 100u);
    size_t pinned = 0;
    for (const Row& row : rows) {
        std::string expected = row.b;
        if (auto it = rule.find(row.a); it != rule.end()) {
            EXPECT_NE(expected, it->second) << row.a;  // the assembler differs here
            expected = it->second;
            ++pinned;
        }
        expect_parses(row.a, row.addr, SWMASK('M'), expected);
    }
    EXPECT_EQ(pinned, rule.size());
}

TEST(VaxSymbolic, InputForms) {
    const struct {
        const char* text;
        t_addr addr;
        const char* bytes;
    } cases[] = {
        {"BRB 1000", 0x1000, "11 FE"},
        {"MOVL #5,R1", 0, "D0 05 51"},
        {"MOVL #40,R1", 0, "D0 8F 40 00 00 00 51"},
        {"CLRF R0", 0, "D4 50"},
        {"MOVAG (R1),R0", 0, "7E 61 50"},
        {"PUSHAG (R1)", 0, "7F 61"},
        {"MOVL S^#5,R1", 0, "D0 05 51"},
        {"MOVL S^#+3F,R1", 0, "D0 3F 51"},
        {"MOVL I^#5,R1", 0, "D0 8F 05 00 00 00 51"},
        {"MOVL I^#-5,R1", 0, "D0 8F FB FF FF FF 51"},
        {"MOVL I^#+5,R1", 0, "D0 8F 05 00 00 00 51"},
        {"MOVQ #-1,R0", 0, "7D 8F FF FF FF FF FF FF FF FF 50"},
        {"MOVO #-1,R0", 0, "FD 7D 8F FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 50"},
        {"MOVL B^4(R2),R0", 0, "D0 A2 04 50"},
        {"MOVL W^4(R2),R0", 0, "D0 C2 04 00 50"},
        {"MOVL L^4(R2),R0", 0, "D0 E2 04 00 00 00 50"},
        {"MOVL B^-80(R2),R0", 0, "D0 A2 80 50"},
        {"MOVL @W^-4(R2),R0", 0, "D0 D2 FC FF 50"},
        {"MOVL B^1010,R0", 0x1000, "D0 AF 0D 50"},
        {"MOVL W^1010,R0", 0x1000, "D0 CF 0C 00 50"},
        {"MOVL L^1010,R0", 0x1000, "D0 EF 0A 00 00 00 50"},
        {"MOVL @L^1010,R0", 0x1000, "D0 FF 0A 00 00 00 50"},
        {"MOVL 7FFFFFFF(R1),R0", 0, "D0 E1 FF FF FF 7F 50"},
        {"MOVL @R3[R4],R0", 0, "D0 44 63 50"},
        {"MOVL R15,R0", 0, "D0 5F 50"},
        {"BRW FFFF9003", 0x1000, "31 00 80"},  // backwards across no wrap
        {"BRB 0", 0xFFFFFFFE, "11 00"},        // addresses wrap at 32 bits
        {"ASHQ #FF,R0,R2", 0, "79 8F FF 50 52"},
    };
    for (const auto& c : cases) expect_parses(c.text, c.addr, SWMASK('M'), c.bytes);
}

TEST(VaxSymbolic, BadInstructionTextIsRefusedAndStoresNothing) {
    const char* cases[] = {
        "FROB R0",            // no such instruction
        "MOVL R0",            // an operand missing
        "MOVL R0,R1,R2",      // one too many
        "MOVL R0,R1 X",       // text after the last operand
        "HALT NOW",
        "BRB 1200",           // beyond a byte displacement from 1000
        "BRB F7F",
        "BRW 9003",           // beyond a word displacement
        "MOVL (R1,R0",        // no ")"
        "MOVL (R1)[R2,R0",    // no "]"
        "MOVL R1[R2],R0",     // an index of a register
        "MOVL #1[R2],R0",     // an index of a literal
        "MOVL (R1)[PC],R0",   // PC as the index
        "MOVL (R1)[R2][R3],R0",
        "MOVL R16,R0",        // no such register
        "MOVL S^#40,R0",      // too large for a short literal
        "MOVL S^#-1,R0",
        "MOVB #100,R0",       // larger than the operand
        "MOVW #10000,R0",
        "MOVL #100000000,R0",
        "MOVB #-1,R0",        // a negative byte or word immediate
        "MOVW I^#-1,R0",
        "ASHQ #-1,R0,R2",
        "MOVL @#100000000,R0",  // addresses have 32 bits
        "MOVL 100000000(R1),R0",
        "MOVL B^100(R1),R0",  // too large for the forced size
        "MOVL B^+80(R1),R0",
        "MOVL B^-81(R1),R0",
        "MOVL W^10000(R1),R0",
        "MOVL B^1100,R0",     // out of reach of a forced byte
        "MOVL -1,R0",         // no signed PC-relative form
        "MOVL @-(R1),R0",     // no deferred autodecrement
        "MOVL @(R1),R0",
        "MOVL #G,R0",
        "MOVL I^5,R0",
        "MOVL X^5(R1),R0",
        "MOVL ,R0",
    };
    for (const char* text : cases) expect_refused(text, 0x1000, SWMASK('M'));
}

TEST(VaxSymbolic, CharactersAndNumbersOnInput) {
    const struct {
        const char* text;
        uint32_t sw;
        const char* bytes;
        t_stat status;
    } cases[] = {
        {"'AB", 0, "41 42", -1},
        {"ABCDEF", SWMASK('A'), "41 42 43 44", -3},   // A: up to the element size
        {"ABC", SWMASK('A') | SWMASK('B'), "41", 0},
        {"\"Hello, world", 0, "48 65 6C 6C 6F 2C 20 77 6F 72 6C 64", -11},
        {"12", 0, "12 00 00 00", -3},                  // a longword by default
        {"12", SWMASK('B'), "12", 0},
        {"1234", SWMASK('W'), "34 12", -1},
        {"10", SWMASK('D'), "0A 00 00 00", -3},
        {"17", SWMASK('O'), "0F 00 00 00", -3},
        {"NOP", 0, "01", 0},                           // instructions without -M too
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.text, 0x1000, c.sw);
        EXPECT_EQ(hex_text(p.bytes), c.bytes) << c.text;
        EXPECT_EQ(p.status, c.status) << c.text;
    }
    for (auto [text, sw] : {std::pair<const char*, uint32_t>{"100", SWMASK('B')},
                            {"10000", SWMASK('W')}, {"G", 0}, {"'", 0}, {"", SWMASK('A')}})
        expect_refused(text, 0x1000, sw);
}

// ---------------------------------------------------------------------------
// PDP-11: objdump writes octal numbers (hexadecimal with "0x"), "$" for
// immediates, "$0x" before a PC-relative address, "*" for deferred; this
// machine writes hexadecimal, "#", a bare address and "@".

std::string pdp11_canonical_gnu(const std::string& text) {
    std::string s = upper(text);
    size_t tab = s.find_first_of(" \t");
    std::string name = s.substr(0, tab), ops;
    if (tab != std::string::npos)
        for (char c : s.substr(tab)) if (c != ' ' && c != '\t') ops += c;
    static const std::map<std::string, std::string> names = {{"SYS", "TRAP"}, {"SE_0", "NOP"}};
    if (auto it = names.find(name); it != names.end()) name = it->second;
    std::smatch m;
    if (std::regex_match(name, m, std::regex("(CL|SE)_([0-9A-F])"))) {
        int bits = std::stoi(m[2].str(), nullptr, 16);
        std::string combined;
        const char* letters = "NZVC";
        for (int b = 0; b < 4; ++b)
            if (bits & (8 >> b)) combined += (combined.empty() ? "" : " ") + m[1].str() + letters[b];
        name = combined;
    }
    std::string out;
    std::regex token(R"((\*)?(\$)?(0X[0-9A-F]+|[0-7]+)|R[0-5]|SP|PC|.)");
    for (std::sregex_iterator it(ops.begin(), ops.end(), token), end; it != end; ++it) {
        if (!(*it)[3].matched) {
            out += it->str() == "*" ? "@" : it->str();
            continue;
        }
        std::string num = (*it)[3].str();
        bool hex = num.rfind("0X", 0) == 0;
        unsigned long v = hex ? std::stoul(num.substr(2), nullptr, 16) : std::stoul(num, nullptr, 8);
        char b[16];
        std::snprintf(b, sizeof b, "%lX", v);
        std::string at = (*it)[1].matched ? "@" : "";
        if ((*it)[2].matched) out += at + (hex ? "" : "#") + b;  // $0x: PC-relative address
        else out += at + b;
    }
    return name + (out.empty() ? "" : " " + out);
}

TEST(Pdp11Symbolic, EveryClassAgreesWithTheGnuDisassembler) {
    // Where the disassembler's table disagrees with the architecture:
    // 0072 is TSTSET and 0073 WRTLCK (it calls 0072 WRTLCK and lacks 0073).
    const std::map<std::string, std::string> disagreements = {
        {"A1 0E", "TSTSET -(R1)"}, {"EA 0E", "WRTLCK @-(R2)"}};
    std::vector<Row> rows = read_table("pdp11_objdump.txt");
    ASSERT_GT(rows.size(), 90u);
    for (const Row& row : rows) {
        std::vector<uint8_t> bytes = hex_bytes(row.a);
        Printed p = print(bytes, row.addr, SWMASK('P'));
        auto it = disagreements.find(row.a);
        if (it != disagreements.end()) {
            EXPECT_EQ(p.text, it->second);
            continue;
        }
        EXPECT_EQ(static_cast<size_t>(1 - p.status), bytes.size()) << row.a << " " << p.text;
        EXPECT_EQ(p.text, pdp11_canonical_gnu(row.b)) << row.a << "\n  objdump: " << row.b;
    }
}

TEST(Pdp11Symbolic, PrintedForms) {
    const struct {
        std::vector<uint8_t> bytes;
        t_addr addr;
        uint32_t sw;
        const char* text;
        t_stat status;
    } cases[] = {
        {{0xAE, 0x00}, 0x1000, SWMASK('P'), "CLN CLZ CLV", -1},   // 000256
        {{0xBE, 0x00}, 0x1000, SWMASK('P'), "SEN SEZ SEV", -1},   // 000276
        {{0xAE, 0x00}, 0x1001, SWMASK('P'), "000000AE", -3},      // odd: the number
        {{0xAE, 0x00}, 0x10000, SWMASK('P'), "000000AE", -3},     // beyond 16 bits
        {{0xC0, 0x15, 0x34, 0x12}, 0x1000, SWMASK('P'), "MOV #1234,R0", -3},
        {{0x3F, 0x10, 0x70, 0xFF}, 0x1000, SWMASK('P'), "MOV R0,@F74", -3},
        {{0xF7, 0x0B, 0xFE, 0xFF}, 0xFFF0, SWMASK('P'), "TST FFF2", -3},  // wraps at 16 bits
        {{0xFF, 0x01}, 0xFFFE, SWMASK('P'), "BR FFFE", -1},
        {{0x41, 0x7E}, 0x1000, SWMASK('P'), "SOB R1,1000", -1},
        {{0x00, 0x88}, 0, SWMASK('P'), "EMT 0", -1},
        {{0x00, 0xF0}, 0, SWMASK('P'), "0000F000", -3},           // no such instruction
    };
    for (const auto& c : cases) expect_prints(c.bytes, c.addr, c.sw, c.text, c.status);
}

TEST(Pdp11Symbolic, InputForms) {
    const struct {
        const char* text;
        t_addr addr;
        const char* bytes;
    } cases[] = {
        {"CLN CLZ CLV", 0x1000, "AE 00"},
        {"SEC SEV", 0x1000, "B3 00"},
        {"NOP", 0x1000, "A0 00"},
        {"HALT", 0x1000, "00 00"},
        {"MOV R0,R1", 0x1000, "01 10"},
        {"MOV #1234,@#FF70", 0x1000, "DF 15 34 12 70 FF"},
        {"MOV #.4,R0", 0x1000, "C0 15 04 10"},
        {"MOV @R1,(R2)+", 0x1000, "52 12"},
        {"MOV (R1),-(R2)", 0x1000, "62 12"},
        {"MOV @(R1)+,@-(R2)", 0x1000, "6A 16"},
        {"MOV @(R1),R0", 0x1000, "40 1E 00 00"},
        {"MOV 10(R1),@-2(SP)", 0x1000, "7E 1C 10 00 FE FF"},
        {"TST 1010", 0x1000, "F7 0B 0C 00"},
        {"TST @1010", 0x1000, "FF 0B 0C 00"},
        {"JSR PC,@#2000", 0x1000, "DF 09 00 20"},
        {"RTS PC", 0x1000, "87 00"},
        {"BR 1000", 0x1000, "FF 01"},
        {"BR 1100", 0x1000, "7F 01"},
        {"BNE F02", 0x1000, "80 02"},
        {"BEQ .10", 0x1000, "07 03"},
        {"BHIS 1004", 0x1000, "01 86"},
        {"SOB R1,F84", 0x1000, "7F 7E"},
        {"SOB R1,1002", 0x1000, "40 7E"},
        {"SPL 7", 0x1000, "9F 00"},
        {"MARK 3F", 0x1000, "3F 0D"},
        {"TRAP FF", 0x1000, "FF 89"},
        {"ASH #-3,R2", 0x1000, "97 74 FD FF"},
        {"XOR R3,(R4)", 0x1000, "CC 78"},
        {"mov r0, r1", 0x1000, "01 10"},
    };
    for (const auto& c : cases) expect_parses(c.text, c.addr, SWMASK('P'), c.bytes);
    // Round trip through the printer.
    for (const auto& c : cases) {
        Parsed p = parse(c.text, c.addr, SWMASK('P'));
        Printed back = print(p.bytes, c.addr, SWMASK('P'));
        EXPECT_EQ(hex_text(parse(back.text, c.addr, SWMASK('P')).bytes), c.bytes) << back.text;
    }
}

TEST(Pdp11Symbolic, BadInputIsRefusedAndStoresNothing) {
    const struct {
        const char* text;
        t_addr addr;
        uint32_t sw;
    } cases[] = {
        {"MOV R0,R1", 0x1001, SWMASK('P')},     // odd address: then the VAX parser fails too
        {"MOV R0,R1", 0x10000, SWMASK('P')},
        {"FROB", 0x1000, SWMASK('P')},
        {"MOV R0", 0x1000, SWMASK('P')},
        {"MOV R0,R1,R2", 0x1000, SWMASK('P')},
        {"MOV R6,R1", 0x1000, SWMASK('P')},      // R6 is SP here
        {"BR 1101", 0x1000, SWMASK('P')},        // odd distance
        {"BR 1102", 0x1000, SWMASK('P')},        // beyond +256
        {"BR F00", 0x1000, SWMASK('P')},         // beyond -254
        {"SOB R1,1004", 0x1000, SWMASK('P')},    // forwards
        {"SOB R1,F82", 0x1000, SWMASK('P')},
        {"SPL 8", 0x1000, SWMASK('P')},
        {"MARK 40", 0x1000, SWMASK('P')},
        {"EMT 100", 0x1000, SWMASK('P')},
        {"MOV #10000,R0", 0x1000, SWMASK('P')},
        {"CLC SEC", 0x1000, SWMASK('P')},        // a clear and a set do not combine
        {"MOV (R1,R0", 0x1000, SWMASK('P')},
    };
    for (const auto& c : cases) expect_refused(c.text, c.addr, c.sw);
    // RADIX50 has no input form: -R falls through to the VAX parser and the number.
    EXPECT_EQ(parse("HALT", 0x1000, SWMASK('R')).bytes, std::vector<uint8_t>{0x00});
}

}  // namespace
