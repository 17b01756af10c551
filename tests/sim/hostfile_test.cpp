// Host file commands run in a scratch directory on real files.
#include "scp.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <sys/time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives each test a new, empty scratch directory as its working directory, so the relative names
// in the tests resolve there. SetUp also saves and clears the global switch word, and TearDown
// restores it, so switches left by one test cannot change the commands of the next.
class HostFileCommands : public testing::Test {
  protected:
    void SetUp() override {
        old_ = fs::current_path();
        // mkdtemp writes the generated name over the X's, so this must be a writable array rather
        // than a pointer to a literal. dir_ keeps its own copy of the path.
        char tmpl[] = "/tmp/zar-hostfile-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::current_path(dir_);
        saved_switches_ = sim_switch_word;
        sim_switch_word = 0;
    }
    void TearDown() override {
        sim_switch_word = saved_switches_;
        // The process leaves the scratch directory before it is removed. The error_code overload
        // keeps a failed removal from throwing.
        fs::current_path(old_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // command runs. Binary mode keeps the byte counts exact for the DIR sizes.
    static void write(const fs::path& name, const std::string& content) {
        std::ofstream(name, std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string, so a comparison with non-empty
    // content also proves that the file exists.
    static std::string read(const fs::path& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs a command action and returns what it printed.
    static std::string run(t_stat (*action)(int32_t, const char*), const std::string& text, t_stat* status) {
        // Capture starts before the action and ends right after it, so the result holds the
        // command's output alone. The status goes out through the pointer because the return value
        // is the text.
        testing::internal::CaptureStdout();
        *status = action(0, text.c_str());
        return testing::internal::GetCapturedStdout();
    }
    std::string dir() const { return dir_.string(); }

  private:
    fs::path old_;
    fs::path dir_;
    uint32_t saved_switches_ = 0;
};

// A DIR entry line: date, time, then what comes after the time.
std::string entry(const std::string& tail) {
    // The tail is itself a regular expression and is appended as it stands, so callers escape the
    // dots in file names. The prefix matches text such as "03/07/2024  09:30 AM ".
    return R"(\d\d/\d\d/\d{4}  \d\d:\d\d [AP]M )" + tail;
}

// Each pattern must match its whole line, not a part of it. The line count is checked first
// because the loop indexes both vectors together; that ASSERT returns from this helper only, and
// the calling test goes on.
void expect_lines(const std::string& out, const std::vector<std::string>& patterns) {
    std::vector<std::string> lines;
    std::stringstream s(out);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), patterns.size()) << out;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << "line " << i << ": " << lines[i];
}

// Puts a backslash before each regex metacharacter, so a path can stand literally inside a
// pattern: "a.b" becomes "a\.b". In the replacement, $& is the matched character.
std::string escape(const std::string& s) {
    return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST_F(HostFileCommands, DirListsFilesDirectoriesAndTotals) {
    // The sizes exceed 999 to show the thousands separator, and add up to the 3,500 in the totals
    // line. The three directories counted there are ".", ".." and "sub".
    write("a.dat", std::string(1000, 'a'));
    write("b.dat", std::string(2500, 'b'));
    fs::create_directory("sub");
    t_stat r;
    const std::string out = run(dir_cmd, "", &r);
    EXPECT_EQ(r, SCPE_OK);
    expect_lines(out, {
        " Directory of " + escape(dir()),
        "",
        entry("   <DIR>          \\."),
        entry("   <DIR>          \\.\\."),
        entry("            1,000 a\\.dat"),
        entry("            2,500 b\\.dat"),
        entry("   <DIR>          sub"),
        "               2 File\\(s\\)             3,500 bytes",
        "               3 Dir\\(s\\)",
    });
    // The same through a directory name with a trailing slash, and a pattern.
    EXPECT_EQ(run(dir_cmd, dir() + "/", &r), out);
    EXPECT_EQ(run(dir_cmd, "\"" + dir() + "\"", &r), out);
    // The pattern leaves out ".", ".." and "sub", so the directory count drops to 0 while the file
    // total stays the same.
    expect_lines(run(dir_cmd, "*.dat", &r), {
        " Directory of " + escape(dir()), "", entry("            1,000 a\\.dat"),
        entry("            2,500 b\\.dat"), "               2 File\\(s\\)             3,500 bytes",
        "               0 Dir\\(s\\)",
    });
}

TEST_F(HostFileCommands, DirOfNothingAndOfTheRoot) {
    t_stat r;
    // A pattern without matches still prints the heading and returns SCPE_OK.
    EXPECT_EQ(run(dir_cmd, "*.none", &r), "\n Directory of " + dir() + "\n\nFile Not Found\n\n");
    EXPECT_EQ(r, SCPE_OK);
    fs::create_directory("with blank");
    write("with blank/x y.txt", "12345");
    expect_lines(run(dir_cmd, "with blank", &r), {
        " Directory of " + escape(dir() + "/with blank"), "", entry("   <DIR>          \\."),
        entry("   <DIR>          \\.\\."), entry("                5 x y\\.txt"),
        "               1 File\\(s\\)                 5 bytes", "               2 Dir\\(s\\)",
    });
    const std::string root = run(dir_cmd, "/", &r);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The rest
    // of the root listing depends on the host, so only the tmp entry is looked for.
    EXPECT_EQ(root.rfind(" Directory of /\n\n", 0), 0u) << root;
    EXPECT_NE(root.find(" tmp\n"), std::string::npos) << root;
}

TEST_F(HostFileCommands, DirShowsTheTwelveOClockHourAsZero) {
    write("noon.txt", "x");
    struct tm t {};
    t.tm_year = 2024 - 1900;
    // tm_mon counts from 0, so 2 is March.
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 12;
    t.tm_min = 5;
    t.tm_isdst = -1;
    struct timeval times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
    ASSERT_EQ(utimes("noon.txt", times), 0);
    t.tm_hour = 9;
    t.tm_min = 30;
    // mktime stored the daylight saving flag it worked out for noon in t, so -1 is set again to
    // have it determined afresh for the new time.
    t.tm_isdst = -1;
    write("morning.txt", "x");
    struct timeval morning[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
    ASSERT_EQ(utimes("morning.txt", morning), 0);
    t_stat r;
    const std::string out = run(dir_cmd, "*.txt", &r);
    EXPECT_NE(out.find("03/07/2024  00:05 PM                 1 noon.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("03/07/2024  09:30 AM                 1 morning.txt\n"), std::string::npos) << out;
}

TEST_F(HostFileCommands, TypePrintsFilesAndPatterns) {
    write("one.ini", "first line\nsecond line\n");
    write("two.ini", "other\n");
    write("with blank.txt", "blank name\n");
    t_stat r;
    EXPECT_EQ(run(type_cmd, "one.ini", &r), "first line\nsecond line\n");
    EXPECT_EQ(r, SCPE_OK);
    EXPECT_EQ(run(type_cmd, "with blank.txt", &r), "blank name\n");
    EXPECT_EQ(run(type_cmd, "\"with blank.txt\"", &r), "blank name\n");
    // With a pattern, each file's text follows its full path between blank lines; a single name
    // prints the text alone.
    EXPECT_EQ(run(type_cmd, "*.ini", &r),
              "\n" + dir() + "/one.ini\n\nfirst line\nsecond line\n\n" + dir() + "/two.ini\n\nother\n");
    EXPECT_EQ(r, SCPE_OK);
    EXPECT_EQ(run(type_cmd, "missing.txt", &r), "The system cannot find the file specified.\n");
    EXPECT_EQ(r, SCPE_OPENERR);
    fs::create_directory("adir");
    EXPECT_EQ(run(type_cmd, "adir", &r), "The system cannot find the file specified.\n");
    EXPECT_EQ(r, SCPE_OPENERR);
    EXPECT_EQ(run(type_cmd, "", &r), "");
    EXPECT_EQ(r, SCPE_2FARG);
}

TEST_F(HostFileCommands, DeleteRemovesMatchesOnly) {
    write("a.tmp", "1");
    write("b.tmp", "2");
    write("keep.txt", "3");
    write("with blank.tmp", "4");
    fs::create_directory("d.tmp");
    t_stat r;
    EXPECT_EQ(run(delete_cmd, "with blank.tmp", &r), "");
    EXPECT_EQ(r, SCPE_OK);
    EXPECT_FALSE(fs::exists("with blank.tmp"));
    EXPECT_EQ(run(delete_cmd, "*.tmp", &r), "");
    EXPECT_EQ(r, SCPE_OK);
    EXPECT_FALSE(fs::exists("a.tmp"));
    EXPECT_FALSE(fs::exists("b.tmp"));
    EXPECT_TRUE(fs::exists("keep.txt"));
    EXPECT_TRUE(fs::exists("d.tmp"));  // a directory is not a file
    // Only the directory d.tmp still fits the pattern here, and it does not count as a match.
    EXPECT_EQ(run(delete_cmd, "*.tmp", &r), "No such file or directory: *.tmp\n");
    EXPECT_EQ(r, SCPE_ARG);
    EXPECT_EQ(run(delete_cmd, "d.tmp", &r), "Is a directory\n");
    EXPECT_EQ(r, SCPE_ARG);
    EXPECT_EQ(run(delete_cmd, "", &r), "");
    EXPECT_EQ(r, SCPE_2FARG);
}

TEST_F(HostFileCommands, CopyIntoDirectoriesAndOverFiles) {
    write("a.txt", "alpha");
    write("x.ini", "ex");
    write("y.ini", "why");
    write("with blank.txt", "blank");
    fs::create_directory("backup");
    t_stat r;
    EXPECT_EQ(run(copy_cmd, "a.txt backup", &r), "        1 file(s) copied\n");
    EXPECT_EQ(r, SCPE_OK);
    EXPECT_EQ(read("backup/a.txt"), "alpha");
    EXPECT_EQ(run(copy_cmd, "*.ini backup/", &r), "        2 file(s) copied\n");
    EXPECT_EQ(read("backup/x.ini"), "ex");
    EXPECT_EQ(read("backup/y.ini"), "why");
    // COPY takes two names, so names with blanks need quotes, of either kind. TYPE and DELETE
    // accept such a name unquoted.
    EXPECT_EQ(run(copy_cmd, "\"with blank.txt\" 'new name.txt'", &r), "        1 file(s) copied\n");
    EXPECT_EQ(read("new name.txt"), "blank");
    EXPECT_EQ(run(copy_cmd, "x.ini a.txt", &r), "        1 file(s) copied\n");  // over a file
    EXPECT_EQ(read("a.txt"), "ex");
    sim_switch_word = 0;
    EXPECT_EQ(run(copy_cmd, "-Q y.ini a.txt", &r), "");
    EXPECT_EQ(r, SCPE_OK);
    EXPECT_EQ(read("a.txt"), "why");
}

TEST_F(HostFileCommands, CopyFailures) {
    write("a.txt", "precious");
    t_stat r;
    // Copying a file onto itself must not empty it.
    EXPECT_EQ(run(copy_cmd, "a.txt a.txt", &r),
              "Error Copying '" + dir() + "/a.txt' to 'a.txt': The source and destination are the same file\n");
    EXPECT_EQ(r, SCPE_ARG);
    EXPECT_EQ(read("a.txt"), "precious");
    // The destination becomes ./a.txt, spelled differently from the absolute source path, yet it
    // must still be recognised as the same file.
    EXPECT_EQ(run(copy_cmd, "a.txt .", &r),
              "Error Copying '" + dir() + "/a.txt' to './a.txt': The source and destination are the same file\n");
    EXPECT_EQ(read("a.txt"), "precious");
    EXPECT_EQ(run(copy_cmd, "a.txt missing/dir/b.txt", &r),
              "Error Copying '" + dir() + "/a.txt' to 'missing/dir/b.txt': No such file or directory\n");
    EXPECT_EQ(r, SCPE_ARG);
    // Unlike DELETE, COPY treats a pattern without matches as success, and prints no count.
    EXPECT_EQ(run(copy_cmd, "none.* x", &r), "");  // nothing matched
    EXPECT_EQ(r, SCPE_OK);
    EXPECT_EQ(run(copy_cmd, "a.txt", &r), "");
    EXPECT_EQ(r, SCPE_2FARG);
    EXPECT_EQ(run(copy_cmd, "", &r), "");
    EXPECT_EQ(r, SCPE_2FARG);
    EXPECT_EQ(run(copy_cmd, "a b c", &r), "");
    EXPECT_EQ(r, SCPE_2MARG);
    EXPECT_EQ(run(copy_cmd, "-1x a b", &r), "");
    EXPECT_EQ(r, SCPE_INVSW);
}

TEST_F(HostFileCommands, CdAndPwd) {
    fs::create_directory("with blank");
    t_stat r;
    EXPECT_EQ(run(cd_cmd, "with blank", &r), "");
    EXPECT_EQ(r, SCPE_OK);
    EXPECT_EQ(fs::current_path(), fs::path(dir()) / "with blank");
    EXPECT_EQ(run(pwd_cmd, "", &r), dir() + "/with blank\n");
    EXPECT_EQ(run(cd_cmd, "\"..\"", &r), "");
    EXPECT_EQ(fs::current_path(), fs::path(dir()));
    EXPECT_EQ(run(cd_cmd, "nowhere", &r), "Unable to directory change to: nowhere\n");
    EXPECT_EQ(r, SCPE_IOERR);
    // A failed change leaves the working directory where it was.
    EXPECT_EQ(fs::current_path(), fs::path(dir()));
    // An argument of blanks alone counts as missing.
    EXPECT_EQ(run(cd_cmd, "  ", &r), "");
    EXPECT_EQ(r, SCPE_2FARG);
}

}  // namespace
