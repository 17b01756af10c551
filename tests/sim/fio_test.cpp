// Host file helpers: little-endian element I/O, file size, error texts, path
// components (checked against realpath -ms) and the directory scan.
#include "scp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch directory, removed at the end of the test; the working
// directory is moved into it while the test runs.
class ScratchDir {
  public:
    ScratchDir() : old_(fs::current_path()) {
        char tmpl[] = "/tmp/zar-fio-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::current_path(dir_);
    }
    ~ScratchDir() {
        fs::current_path(old_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& path() const { return dir_; }
    void file(const std::string& name, size_t bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << std::string(bytes, 'x');
    }

  private:
    fs::path old_;
    fs::path dir_;
};

// ---------------------------------------------------------------------------
// Element I/O

// A stream that records the size of every write reaching it, and accepts at
// most `limit` bytes in all.
struct RecordingSink {
    std::vector<size_t> writes;
    std::string data;
    size_t limit = SIZE_MAX;
};

FILE* recording_stream(RecordingSink* sink) {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* buf, size_t size) -> ssize_t {
        auto* s = static_cast<RecordingSink*>(cookie);
        size_t room = s->limit - s->data.size();
        size_t n = size < room ? size : room;
        if (n == 0) return 0;
        s->writes.push_back(n);
        s->data.append(buf, n);
        return static_cast<ssize_t>(n);
    };
    FILE* f = fopencookie(sink, "w", io);
    if (f != nullptr) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

TEST(SwappedIo, LittleEndianFilesOnThisHost) {
    const uint32_t words[] = {0x11223344, 0xAABBCCDD};
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sim_fwrite_swapped(words, 4, 2, f), 2u);
    EXPECT_EQ(sim_fwrite_swapped(words, 4, 0, f), 0u);
    EXPECT_EQ(sim_fwrite_swapped(words, 0, 2, f), 0u);
    std::rewind(f);
    uint8_t bytes[8];
    ASSERT_EQ(std::fread(bytes, 1, 8, f), 8u);
    const uint8_t expected[] = {0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
    std::rewind(f);
    uint32_t back[3] = {};
    EXPECT_EQ(sim_fread_swapped(back, 4, 3, f), 2u);  // short read: the elements read
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[1], words[1]);
    EXPECT_EQ(sim_fread_swapped(back, 4, 0, f), 0u);
    std::fclose(f);

    uint64_t dest[2];
    const uint64_t src[2] = {1, 0x0102030405060708};
    sim_copy_swapped(dest, src, 8, 2);
    EXPECT_EQ(dest[1], src[1]);
    uint16_t half[2] = {0x1234, 0x5678};
    EXPECT_EQ(sim_swap_buffer_bytes(half, 2, 2), 2u);
    EXPECT_EQ(half[0], 0x1234);  // nothing to do on a little-endian host
}

TEST(SwappedIo, BigEndianPathWritesLittleEndianBytesInChunks) {
    // A big-endian host holds element i as its bytes reversed; the reversing
    // writer must turn that into the bytes a little-endian host writes.
    const size_t count = 100000;
    std::vector<uint16_t> native(count);
    for (size_t i = 0; i < count; ++i) native[i] = static_cast<uint16_t>(i * 7 + 1);
    std::vector<uint16_t> big(count);
    for (size_t i = 0; i < count; ++i) big[i] = static_cast<uint16_t>((native[i] >> 8) | (native[i] << 8));

    RecordingSink sink;
    FILE* f = recording_stream(&sink);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sim_fwrite_reversed(big.data(), 2, count, f), count);
    std::fclose(f);
    ASSERT_EQ(sink.data.size(), count * 2);
    EXPECT_EQ(std::memcmp(sink.data.data(), native.data(), count * 2), 0);
    const std::vector<size_t> chunks = {65536, 65536, 65536, (count - 3 * 32768) * 2};
    EXPECT_EQ(sink.writes, chunks);
}

TEST(SwappedIo, ReversedWriteStopsWhenNothingIsWritten) {
    std::vector<uint32_t> data(40000, 0x01020304);
    RecordingSink sink;
    sink.limit = 65536;  // the first chunk fits, then the stream is full
    FILE* f = recording_stream(&sink);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sim_fwrite_reversed(data.data(), 4, data.size(), f), 16384u);
    std::fclose(f);
}

TEST(FileSize, EmptyLargeAndPositionKept) {
    ScratchDir scratch;
    FILE* f = std::fopen("empty", "w+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sim_file_size(f), 0u);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);

    f = std::fopen("big", "w+b");
    ASSERT_NE(f, nullptr);
    const off_t five_gib = off_t{5} << 30;  // sparse: past any 32-bit offset
    ASSERT_EQ(ftruncate(fileno(f), five_gib), 0);
    ASSERT_EQ(std::fseek(f, 123, SEEK_SET), 0);
    EXPECT_EQ(sim_file_size(f), static_cast<uint64_t>(five_gib));
    EXPECT_EQ(std::ftell(f), 123);
    std::fclose(f);

    EXPECT_EQ(sim_file_size(nullptr), 0u);
}

TEST(OsErrorText, KnownAndUnknownCodes) {
    EXPECT_STREQ(sim_os_error_text(ENOENT), "No such file or directory");
    EXPECT_STREQ(sim_os_error_text(123456), "Error Code: 0x1E240");
}

// ---------------------------------------------------------------------------
// Path components

std::string components(const char* path, const char* selection) {
    char* s = sim_path_components(path, selection);
    if (s == nullptr) return "<null>";
    std::string r = s;
    std::free(s);
    return r;
}

// realpath -ms: the canonical absolute path, without resolving links.
std::string realpath_ms(const std::string& path) {
    std::string quoted = "'";
    for (char c : path) quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    FILE* p = popen(("realpath -ms -- " + quoted).c_str(), "r");
    if (p == nullptr) return "<no realpath>";
    char buf[4096] = {};
    std::string out;
    while (std::fgets(buf, sizeof(buf), p) != nullptr) out += buf;
    pclose(p);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(PathComponents, FullPathAgreesWithRealpath) {
    ScratchDir scratch;
    fs::create_directories("sub/dir");
    const char* paths[] = {
        "/a/b/../c.txt", "/a/./b/c", "a", "sub/dir/../x.dsk", "../up.ini", "../../../../../../../x",
        "/..", "/../a", "/a/b/..", "/a/b/.", "a//b///c", "my disk.dsk", "./x.y.z", "sub/./dir/f",
        "/", "/.", "/a/b/../../..", ".", "..", "a/..", "x/../../y",
    };
    for (const char* path : paths) {
        std::string oracle = realpath_ms(path);
        EXPECT_EQ(components(path, "f"), oracle) << path;
        // The directory, name and extension put back together are the path.
        EXPECT_EQ(components(path, "pnx"), oracle) << path;
    }
}

TEST(PathComponents, SelectionTable) {
    ScratchDir scratch;
    const std::string cwd = fs::current_path().string();
    const struct {
        const char* path;
        const char* selection;
        std::string result;
    } cases[] = {
        {"/a/b/../c.txt", "pnx", "/a/c.txt"},
        {"/a/b/../c.txt", "n", "c"},
        {"/a/b/../c.txt", "x", ".txt"},
        {"/a/b/../c.txt", "p", "/a/"},
        {"/a/b/../c.txt", "xnp", ".txtc/a/"},       // in the order given
        {"/a/b/../c.txt", "qz", ""},                // other letters add nothing
        {"\"/a/my file.tar.gz\"", "n", "my file.tar"},
        {"'/a/b.c'", "x", ".c"},
        {"/a/.profile", "n", ""},
        {"/a/.profile", "x", ".profile"},
        {"/a/noext", "x", ""},
        {"../disks/rd54.dsk", "pnx", fs::path(cwd).parent_path().string() + "/disks/rd54.dsk"},
        {"../disks/rd54.dsk", "n", "rd54"},
        {"rel.txt", "p", cwd + "/"},
        {"\\a\\b\\c.txt", "f", "/a/b/c.txt"},       // backslashes are separators
        {"c:\\sim\\..\\disks\\rd54.dsk", "f", "C:/disks/rd54.dsk"},
        {"C:/..", "f", "C:/"},
        {"//server/share/../f", "f", "//server/f"}, // a leading "//" stays
        {"/a/b/", "p", "/a/b/"},                    // a trailing "/": empty name
        {"/a/b/", "n", ""},
        {"\"quoted path\"", "", "quoted path"},     // empty selection: quotes removed
        {"rel/../x", "", "rel/../x"},
    };
    for (const auto& c : cases) EXPECT_EQ(components(c.path, c.selection), c.result) << c.path << " " << c.selection;
    EXPECT_EQ(sim_path_components(nullptr, "f"), nullptr);
}

TEST(PathComponents, OddInputIsHandled) {
    ScratchDir scratch;
    const std::string cwd = fs::current_path().string();
    const struct {
        const char* path;
        const char* selection;
        std::string result;
    } cases[] = {
        {"", "f", cwd + "/"},          // the directory itself, with an empty name
        {"\"\"", "f", cwd + "/"},      // empty once its quotes are gone
        {"\"", "f", cwd + "/\""},     // a lone quote is a name
        {"'a\"", "n", "'a\""},         // quotes that do not match stay
        {"C:", "f", "C:"},
        {"/../../..", "pnx", "/"},
        {"a\tb", "f", cwd + "/a\tb"},
    };
    for (const auto& c : cases) EXPECT_EQ(components(c.path, c.selection), c.result) << c.path;
    const std::string deep(5000, 'd');
    EXPECT_EQ(components(deep.c_str(), "n"), deep);
}

// ---------------------------------------------------------------------------
// Directory scan

struct ScanResult {
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    std::vector<bool> dirs;
    std::string directory;
};

void collect(const char* directory, const char* name, uint64_t size, const struct stat* st, void* context) {
    auto* r = static_cast<ScanResult*>(context);
    r->directory = directory;
    r->names.emplace_back(name);
    r->sizes.push_back(size);
    r->dirs.push_back(S_ISDIR(st->st_mode));
}

TEST(ScanDirectory, WildcardsSizesAndDirectory) {
    ScratchDir scratch;
    scratch.file("a.ini", 1000);
    scratch.file("b.ini", 2500);
    scratch.file("c.txt", 3);
    scratch.file("with blank.ini", 7);
    fs::create_directory("sub");
    const std::string dir = fs::current_path().string() + "/";

    const struct {
        std::string pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*.ini", {"a.ini", "b.ini", "with blank.ini"}},
        {"?.ini  ", {"a.ini", "b.ini"}},            // trailing blanks are removed
        {"*", {".", "..", "a.ini", "b.ini", "c.txt", "sub", "with blank.ini"}},
        {dir + "c.*", {"c.txt"}},
        {"\"with blank.ini\"", {"with blank.ini"}},
        {"sub/../c.txt", {"c.txt"}},
        {"su?", {"sub"}},
    };
    for (const auto& c : cases) {
        ScanResult r;
        ASSERT_EQ(sim_scan_directory(c.pattern.c_str(), collect, &r), SCPE_OK) << c.pattern;
        EXPECT_EQ(r.names, c.names) << c.pattern;
        EXPECT_EQ(r.directory, dir) << c.pattern;
    }

    ScanResult r;
    ASSERT_EQ(sim_scan_directory("*", collect, &r), SCPE_OK);
    for (size_t i = 0; i < r.names.size(); ++i) {
        if (r.names[i] == "a.ini") {
            EXPECT_EQ(r.sizes[i], 1000u);
        }
        if (r.names[i] == "b.ini") {
            EXPECT_EQ(r.sizes[i], 2500u);
        }
        EXPECT_EQ(r.dirs[i], r.names[i] == "sub" || r.names[i] == "." || r.names[i] == "..");
    }

    ScanResult sub;
    ASSERT_EQ(sim_scan_directory("sub/*", collect, &sub), SCPE_OK);
    EXPECT_EQ(sub.directory, dir + "sub/");
}

TEST(ScanDirectory, NoMatchAndBadPatterns) {
    ScratchDir scratch;
    scratch.file("a.ini", 1);
    ScanResult r;
    EXPECT_EQ(sim_scan_directory("*.none", collect, &r), SCPE_ARG);
    EXPECT_EQ(sim_scan_directory("missing/*", collect, &r), SCPE_ARG);
    EXPECT_EQ(sim_scan_directory("", collect, &r), SCPE_ARG);
    EXPECT_EQ(sim_scan_directory(std::string(600, 'a').c_str(), collect, &r), SCPE_ARG);
    EXPECT_EQ(sim_scan_directory(nullptr, collect, &r), SCPE_ARG);
    EXPECT_EQ(sim_scan_directory("[", collect, &r), SCPE_ARG);
    EXPECT_EQ(sim_scan_directory("\"unclosed", collect, &r), SCPE_ARG);
    EXPECT_EQ(sim_scan_directory("a.ini/", collect, &r), SCPE_ARG);
    EXPECT_TRUE(r.names.empty());
}

TEST(ScanDirectory, RootIsListed) {
    ScanResult r;
    ASSERT_EQ(sim_scan_directory("/*", collect, &r), SCPE_OK);
    EXPECT_EQ(r.directory, "/");
    EXPECT_NE(std::find(r.names.begin(), r.names.end(), "tmp"), r.names.end());
}

}  // namespace
