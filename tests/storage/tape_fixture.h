// What the tape library tests share: a temporary directory, the test
// machine's MT units, attach with switches and captured output, and the
// outside tools (xxd, python3) that build and check the files.
#pragma once

#include "scp.h"
#include "sim_tape.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tape_test {

// MT: two units on the tape library, an internal device while a test runs
// (defined in tape_test.cpp).
extern DEVICE mt_device;
extern UNIT mt_units[2];

inline UNIT* mt(int n) { return &mt_units[n]; }

inline DEVICE* mt_dev() { return &mt_device; }

using storage_test::read_file;
using storage_test::write_file;

// What a shell command prints on its standard output.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof(b), p)) > 0) out.append(b, n);
    pclose(p);
    return out;
}

// The file as one line of hex, by xxd.
inline std::string hex_of(const std::string& path) {
    std::string h = run("xxd -p -c 1000000 '" + path + "'");
    while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
    return h;
}

class TapeTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        make_dir("tape");
        sim_add_internal_dev(&mt_device);
        sim_switch_word = 0;
        sim_quiet_flag = 0;
        sim_async_io_enabled = 0;
        for (int i = 0; i < 2; ++i) {
            mt(i)->flags &= ~(TAPE_FMT_MASK | UNIT_READ_ONLY | UNIT_TAPE_WRITE_LOCK | UNIT_TAPE_PNU);
            mt(i)->dyn_flags &= ~(UNIT_DYN_DENSITY | UNIT_DYN_TAPE_MARK);
            mt(i)->capacity = 0;
        }
    }
    void TearDown() override {
        sim_switch_word = 0;
        for (int i = 0; i < 2; ++i) {
            if (mt(i)->flags & UNIT_ATTACHED) sim_tape_detach(mt(i));
            mt(i)->flags &= ~(TAPE_FMT_MASK | UNIT_READ_ONLY | UNIT_TAPE_WRITE_LOCK);
            mt(i)->dyn_flags &= ~UNIT_DYN_DENSITY;
            sim_cancel(mt(i));
        }
        sim_async_io_enabled = 0;
        std::erase(sim_internal_devices, &mt_device);
        remove_dir();
    }
    // Attaches MTn with the switches (letters), capturing what it prints.
    t_stat attach(int n, const std::string& text, const char* switches = "", std::string* out = nullptr) {
        return attach_unit(mt_dev(), mt(n), text, switches, out);
    }
    // Attaches a file in a framing (ATTACH -F MTn fmt file).
    t_stat attach_as(int n, const char* format, const std::string& file, const char* switches = "",
                     std::string* out = nullptr) {
        std::string sw = std::string("F") + switches;
        return attach(n, std::string(format) + " " + file, sw.c_str(), out);
    }
};

}  // namespace tape_test
