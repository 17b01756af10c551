// The decode table against the GNU VAX disassembler: every defined opcode's
// mnemonic, instruction length and operand kinds as decode_expect.txt (made
// by gen_decode_expect.py from vax-netbsdelf-objdump) records them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vax_defs.h"

namespace {

// The same construction as gen_decode_expect.py: the kinds the disassembler
// sees for an instruction built from the row.
constexpr int LIMIT = 21;

// Rebuilds the length and operand kinds of the test instruction for one row. Code numbers from
// 0x100 up stand for two-byte opcodes, so counting starts at 2 there and at 1 otherwise. Kinds are
// appended, never cleared, so the caller must pass an empty vector.
void expected_from_table(int code, int* length, std::vector<std::string>* kinds) {
    const uint16_t* row = cpu_decode_table[code];
    int used = code >= 0x100 ? 2 : 1;
    for (int i = 1; i <= (row[0] & DEC_NSPEC); i++) {
        int d = row[i];
        if (d == OPD_BB || d == OPD_BW) {
            used += d == OPD_BB ? 1 : 2;
            kinds->push_back("b");
            continue;
        }
        // OPD_RG is matched by name, for both access and size, before its bits are used; other
        // operands carry the access in the high byte and the log2 of the size in the low three
        // bits.
        int access = d == OPD_RG ? 0 : d >> 8;
        if (access == 0) {
            int size = d == OPD_RG ? 8 : 1 << (d & 7);
            // An immediate that would push the instruction past LIMIT becomes a one-byte register
            // specifier. With 4-byte reads after a one-byte opcode the length runs 1, 6, 11, 16,
            // 21; the fourth still fits exactly, and a fifth would need 26, so it counts as "r"
            // and gives 22.
            if (used + 1 + size > LIMIT) {
                used += 1;
                kinds->push_back("r");
                continue;
            }
            used += 1 + size;
            std::string k = "i" + std::to_string(size);
            // The suffix keeps floating immediates apart from integers of equal size: an 8-byte
            // read can be "i8", "i8d" or "i8g".
            if (d == OPD_RF) k += "f";
            if (d == OPD_RD) k += "d";
            if (d == OPD_RG) k += "g";
            if (d == OPD_RH) k += "h";
            kinds->push_back(k);
        } else {
            used += 1;
            kinds->push_back(access == 2 || d == OPD_VB ? "m" : "r");
        }
    }
    *length = used;
}

// Names the disassembler may print for an opcode that has several.
const std::map<std::string, std::set<std::string>> aliases = {
    {"BNEQ", {"BNEQU"}}, {"BEQL", {"BEQLU"}}, {"BGEQU", {"BCC"}}, {"BLSSU", {"BCS"}},
    {"CLRQ", {"CLRD", "CLRG"}}, {"CLRL", {"CLRF"}}, {"MOVAQ", {"MOVAD"}}, {"MOVAL", {"MOVAF"}},
    {"PUSHAQ", {"PUSHAD"}}, {"PUSHAL", {"PUSHAF"}}, {"CLRO", {"CLRH"}}, {"MOVAO", {"MOVAH"}},
    {"PUSHAO", {"PUSHAH"}},
};

TEST(DecodeTable, AgreesWithTheDisassembler) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/decode_expect.txt");
    ASSERT_TRUE(in.good());
    // Collects the opcodes in the file, so that the second loop can find table rows the file
    // lacks.
    std::set<int> seen;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string hex, mnemonic;
        int length;
        words >> hex >> mnemonic >> length;
        std::vector<std::string> kinds;
        for (std::string k; words >> k;) kinds.push_back(k);
        int code = std::stoi(hex, nullptr, 16);
        seen.insert(code);
        // Must stop the test here: the next line builds a std::string from this pointer, which is
        // undefined for null.
        ASSERT_NE(cpu_opcode_names[code], nullptr) << hex;
        std::string name = cpu_opcode_names[code];
        auto alias = aliases.find(name);
        EXPECT_TRUE(mnemonic == name || (alias != aliases.end() && alias->second.count(mnemonic)))
            << hex << ": table " << name << ", disassembler " << mnemonic;
        int table_length;
        std::vector<std::string> table_kinds;
        expected_from_table(code, &table_length, &table_kinds);
        EXPECT_EQ(table_length, length) << hex << " " << name;
        EXPECT_EQ(table_kinds, kinds) << hex << " " << name;
    }
    // Every defined row was checked, and nothing else is defined.
    int defined = 0;
    for (int code = 0; code < 512; code++) {
        bool has = cpu_opcode_names[code] != nullptr;
        defined += has;
        EXPECT_EQ(has, seen.count(code) == 1) << std::hex << code;
        if (!has) {
            // An undefined opcode needs all seven words zero, not just a missing name.
            for (int w = 0; w < 7; w++) EXPECT_EQ(cpu_decode_table[code][w], 0) << std::hex << code;
        }
    }
    // The fixed total catches a row dropped from both the table and the expectation file, which
    // the comparison above would accept.
    EXPECT_EQ(defined, 304);
}

// Rows the architecture fixes beyond the operand lists.
TEST(DecodeTable, FlagsAndHistoryClasses) {
    const int fpd[] = {0x08, 0x09, 0x0B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29,
                       0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A,
                       0x3B, 0xF8, 0xF9};
    std::set<int> fpd_set(std::begin(fpd), std::end(fpd));
    // Checked both ways: a listed opcode without the flag fails, and so does an unlisted one that
    // has it.
    for (int code = 0; code < 512; code++)
        EXPECT_EQ((cpu_decode_table[code][0] & DEC_FPD) != 0, fpd_set.count(code) == 1) << std::hex << code;
    // Compares the whole first word, operand count and flags together: 0x28 takes three operands
    // and 0x2C five, seen in the last digits of 0xD83 and 0xD85.
    struct { int code; uint16_t w0; } rows[] = {
        {0x00, 0x000}, {0x10, 0x001}, {0x16, 0x001}, {0x28, 0xD83}, {0x2C, 0xD85}, {0x3A, 0xB83},
        {0x40, 0x302}, {0x4F, 0x004}, {0x7F, 0xE01}, {0x90, 0x102}, {0xDE, 0x302}, {0xEF, 0x304},
        {0xFA, 0x002}, {0xFB, 0x002}, {0x140, 0x402}, {0x160, 0x502}, {0x174, 0x505},
    };
    for (auto& r : rows) EXPECT_EQ(cpu_decode_table[r.code][0], r.w0) << std::hex << r.code;
    EXPECT_EQ(cpu_decode_table[0x140][1], OPD_RG);
    EXPECT_EQ(cpu_decode_table[0x133][1], OPD_RG);   // CVTGF reads G
    EXPECT_EQ(cpu_decode_table[0x133][2], OPD_WL);   // and writes F
    EXPECT_EQ(cpu_decode_table[0x7C][1], OPD_WQ);    // CLRQ
}

}  // namespace
