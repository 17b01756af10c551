// Reads the exact-rational reference table made by tests/vax/gen/fp_ref.py.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct FpRefCase {
    std::string op;   // add sub mul div cvt
    std::string fmt;  // F D G H, or FROM-TO for cvt
    std::vector<uint32_t> src1, src2, result;
    std::string status;  // ok iov ovf unf dvz rsv
    std::string line;
};

inline std::vector<uint32_t> fp_ref_words(const std::string& s) {
    std::vector<uint32_t> w;
    if (s == "-") return w;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, ':')) w.push_back(static_cast<uint32_t>(std::stoul(part, nullptr, 16)));
    return w;
}

inline std::vector<FpRefCase> fp_ref_load() {
    std::vector<FpRefCase> cases;
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/data/fp_ref.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream ss(line);
        FpRefCase c;
        std::string a, b, r;
        ss >> c.op >> c.fmt >> a >> b;
        if (c.op == "cvt") {
            c.src1 = fp_ref_words(a);
            c.result = fp_ref_words(b);
            ss >> c.status;
        } else {
            ss >> r >> c.status;
            c.src1 = fp_ref_words(a);
            c.src2 = fp_ref_words(b);
            c.result = fp_ref_words(r);
        }
        c.line = line;
        cases.push_back(c);
    }
    return cases;
}
