// What the disk and tape library tests share: host files read and written
// whole, a temporary directory per test, and attach with switches and
// captured output.
#pragma once

#include "scp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace storage_test {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

class StorageTest : public ::testing::Test {
protected:
    std::string dir;
    // A fresh directory /tmp/zar-<kind>-XXXXXX for the test's files.
    void make_dir(const char* kind) {
        std::string pattern = std::string("/tmp/zar-") + kind + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void remove_dir() {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const std::string& name) { return dir + "/" + name; }
    // Attaches the unit with the switches (letters), capturing what it
    // prints.
    t_stat attach_unit(DEVICE* dptr, UNIT* uptr, const std::string& text, const char* switches,
                       std::string* out) {
        sim_switch_word = 0;
        for (const char* s = switches; *s; ++s) sim_switch_word |= SWMASK(*s);
        testing::internal::CaptureStdout();
        t_stat r = sim_attach_unit(dptr, uptr, text.c_str());
        std::fflush(stdout);
        std::string printed = testing::internal::GetCapturedStdout();
        if (out != nullptr) *out = printed;
        sim_switch_word = 0;
        return status_code(r);
    }
};

}  // namespace storage_test
