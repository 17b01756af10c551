// Host file helpers: element I/O that keeps files little-endian on any host,
// the 64-bit size of an open file, host error texts, path components and the
// wildcard directory scan.
#include "scp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fnmatch.h>
#include <unistd.h>

namespace {

// Stores 1 in two bytes and looks at the one with the lowest address: it holds 1 on a
// little-endian host and 0 on a big-endian one.
bool host_is_little_endian() {
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 1;
}

// Reverses the bytes within each element in place, and the elements keep their order: with size 4,
// the bytes 12 34 56 78 become 78 56 34 12.
void reverse_elements(uint8_t* p, size_t size, size_t count) {
    for (size_t i = 0; i < count; ++i, p += size) std::reverse(p, p + size);
}

}  // namespace

// ---------------------------------------------------------------------------
// Element I/O

uint64_t sim_load_element(const void* p, size_t size) {
    // The value is zero-extended, so a byte of FF loads as 255 and not as -1. memcpy is used
    // because p may have no alignment for the wider type.
    switch (size) {
    case 1: return *static_cast<const uint8_t*>(p);
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

// Only the low bytes that fit are kept: 0x12345 stored with size 2 leaves 0x2345. An unlisted size
// writes eight bytes, so the destination must have room for them.
void sim_store_element(void* p, size_t size, uint64_t value) {
    switch (size) {
    case 1: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(value); break;
    case 2: { uint16_t v = static_cast<uint16_t>(value); std::memcpy(p, &v, 2); break; }
    case 4: { uint32_t v = static_cast<uint32_t>(value); std::memcpy(p, &v, 4); break; }
    default: std::memcpy(p, &value, 8); break;
    }
}

// Converts between file order and host order, in either direction, since reversing twice restores
// the bytes. The return value is the element size, not a count.
size_t sim_swap_buffer_bytes(void* buffer, size_t size, size_t count) {
    if (size > 1 && count != 0 && !host_is_little_endian())
        reverse_elements(static_cast<uint8_t*>(buffer), size, count);
    return size;
}

size_t sim_fread_swapped(void* buffer, size_t size, size_t count, FILE* stream) {
    if (count == 0 || size == 0) return 0;
    size_t n = std::fread(buffer, size, count, stream);
    // Only the n complete elements that were read are converted. After a short read the rest of
    // the buffer is left alone.
    sim_swap_buffer_bytes(buffer, size, n);
    return n;
}

void sim_copy_swapped(void* dest, const void* src, size_t size, size_t count) {
    // The swap happens in the copy, so the source stays in host order. The two areas must not
    // overlap, as memcpy requires.
    std::memcpy(dest, src, size * count);
    if (size > 1 && !host_is_little_endian())
        reverse_elements(static_cast<uint8_t*>(dest), size, count);
}

// The big-endian path of sim_fwrite_swapped, apart so that it can be tested
// on this little-endian host: chunks of a 64 KB staging buffer, each
// byte-reversed and written.
size_t sim_fwrite_reversed(const void* buffer, size_t size, size_t count, FILE* stream) {
    constexpr size_t STAGING = 65536;
    std::unique_ptr<uint8_t[]> staging(new (std::nothrow) uint8_t[STAGING]);
    if (!staging) return 0;
    // Whole elements per chunk: 20000 elements of 4 bytes go out as 16384 and then 3616. The size
    // must not be 0 here; sim_fwrite_swapped returns before the call in that case.
    size_t per_chunk = STAGING / size;
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    size_t total = 0;
    while (count > 0) {
        size_t n = count < per_chunk ? count : per_chunk;
        // The bytes are reversed in the staging copy because the caller's buffer is const and must
        // keep its host order.
        std::memcpy(staging.get(), src, n * size);
        reverse_elements(staging.get(), size, n);
        size_t written = std::fwrite(staging.get(), size, n, stream);
        if (written == 0) break;
        total += written;
        // A short write ends the loop, and the total then counts just the elements that reached
        // the stream, as fwrite's own result would.
        if (written < n) break;
        src += n * size;
        count -= n;
    }
    return total;
}

size_t sim_fwrite_swapped(const void* buffer, size_t size, size_t count, FILE* stream) {
    if (size == 0 || count == 0) return 0;
    if (size == 1 || host_is_little_endian()) return std::fwrite(buffer, size, count, stream);
    return sim_fwrite_reversed(buffer, size, count, stream);
}

// Seeks to the end and back, so the caller's position is kept on success. A null stream, one that
// can't seek, or a failed call gives 0, the same answer as for an empty file.
uint64_t sim_file_size(FILE* stream) {
    if (stream == nullptr) return 0;
    off_t here = ftello(stream);
    if (here < 0) return 0;
    if (fseeko(stream, 0, SEEK_END) != 0) return 0;
    off_t end = ftello(stream);
    // The seek back comes first in the test, so the position is restored even when the end could
    // not be read.
    if (fseeko(stream, here, SEEK_SET) != 0 || end < 0) return 0;
    return static_cast<uint64_t>(end);
}

FILE* sim_fopen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    // The one check for every host file opened for writing: a remote
    // console command without SET REMOTE WRITE may not.
    if (std::strpbrk(mode, "wa+") != nullptr && !sim_rem_file_write_allowed()) {
        sim_rem_note_write_refused();
        errno = EACCES;
        return nullptr;
    }
    return std::fopen(name, mode);
}

// The text lives in one static buffer, so the next call overwrites it; a caller that needs two
// texts must copy the first.
const char* sim_os_error_text(int code) {
    static char text[2048];
    if (strerrorname_np(code) == nullptr) {
        std::snprintf(text, sizeof(text), "Error Code: 0x%X", static_cast<unsigned>(code));
    } else {
        // The GNU strerror_r may return a pointer to a fixed string and leave the buffer unused,
        // so the result is copied in when it lies elsewhere.
        const char* s = strerror_r(code, text, sizeof(text));
        if (s != text) sim_str_copy(text, s, sizeof(text));
    }
    sim_trim_right(text);
    return text;
}

// ---------------------------------------------------------------------------
// Path components

namespace {

// Allocates with malloc so that the caller of sim_path_components can release the result with
// free. Returns null when memory runs out.
char* dup_string(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Removes one pair of matching quotes. A lone quote fails the length test, and text that opens
// with one kind and closes with the other stays as it is.
std::string strip_quotes(const std::string& s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

bool starts_with_drive(const std::string& s) {
    return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The full, normalised form of a path: absolute, "/" separators, no "." or
// ".." components. A trailing "/" stays (the name is then empty).
bool full_path(const std::string& quoted, std::string& out) {
    std::string path = strip_quotes(quoted);
    // A leading slash, backslash or drive letter makes the path absolute; anything else is put
    // below the current directory.
    if (!(starts_with_drive(path) || (!path.empty() && (path[0] == '/' || path[0] == '\\')))) {
        std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
        if (!cwd) return false;
        std::string dir = cwd.get();
        if (dir.empty() || dir.back() != '/') dir += '/';
        path = dir + path;
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string prefix;
    if (starts_with_drive(path)) {
        // The drive is set aside in upper case so that the steps below see a plain path:
        // "c:\tmp\a" becomes the prefix "C:" and the path "/tmp/a".
        prefix = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) + ":";
        path.erase(0, 2);
    }
    // A leading "//" (a network name) stays as it is.
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/' && (path.size() == 2 || path[2] != '/')) {
        // One of the two slashes moves to the prefix and the other makes the path rooted, so
        // "//host/share" comes out unchanged although empty components are dropped below.
        prefix += '/';
        path.erase(0, 1);
    }
    bool rooted = !path.empty() && path[0] == '/';
    bool trailing = path.size() > 1 && path.back() == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            // A ".." with nothing left to remove is dropped, so "/../a" gives "/a". For
            // "/a/./b/../c/" the parts end as a and c.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    // A final "." or ".." names a directory: the result ends at its name.
    std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (last == "." || last == "..") trailing = false;
    out = prefix;
    if (rooted) out += '/';
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    // Without parts the root slash is already written, and a second one would turn "/" into "//".
    if (trailing && !parts.empty()) out += '/';
    return true;
}

}  // namespace

char* sim_path_components(const char* path, const char* selection) {
    if (path == nullptr) return nullptr;
    // Without a selection just the quotes are removed; the path is not made absolute.
    if (selection == nullptr || *selection == '\0') return dup_string(strip_quotes(path));
    std::string full;
    if (!full_path(path, full)) return nullptr;
    size_t slash = full.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    // The last dot splits the name: "a.b.txt" gives "a.b" and ".txt", while ".profile" gives an
    // empty base and ".profile" as the extension.
    size_t dot = name.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string result;
    // The parts are joined in the order of the letters, repeats included: for "/tmp/a.txt", "nx"
    // gives "a.txt" and "xp" gives ".txt/tmp/".
    for (const char* s = selection; *s != '\0'; ++s) {
        switch (*s) {
        case 'f': result += full; break;
        case 'p': result += dir; break;
        case 'n': result += base; break;
        case 'x': result += ext; break;
        default: break;
        }
    }
    return dup_string(result);
}

// ---------------------------------------------------------------------------
// Directory scan

t_stat sim_scan_directory(const char* pattern, SIM_DIR_ENTRY callback, void* context) {
    if (pattern == nullptr) return SCPE_ARG;
    std::string text = pattern;
    while (!text.empty() && sim_is_space(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.empty() || text.size() > 511) return SCPE_ARG;
    std::string full;
    if (!full_path(text, full)) return SCPE_ARG;
    // Wildcards apply to the last component, in the directory it names.
    size_t slash = full.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
    std::string name_pattern = slash == std::string::npos ? full : full.substr(slash + 1);
    // A pattern that ends in "/" names a directory and leaves nothing to match.
    if (name_pattern.empty()) return SCPE_ARG;
    struct DirCloser {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
    if (!d) return SCPE_ARG;
    std::vector<std::string> names;
    while (dirent* e = readdir(d.get())) {
        if (fnmatch(name_pattern.c_str(), e->d_name, FNM_NOESCAPE) == 0) names.emplace_back(e->d_name);
    }
    // The names are collected and the directory closed before the first callback, so what a
    // callback does to the directory can't disturb the scan.
    d.reset();
    if (names.empty()) return SCPE_ARG;
    std::sort(names.begin(), names.end());  // the order glob(3) gives
    for (const std::string& name : names) {
        std::string entry = dir + name;
        struct stat st {};
        // stat follows links; lstat then covers a link whose target is missing. If both fail, for
        // instance because the entry has gone, the callback gets a zeroed status and size 0.
        if (stat(entry.c_str(), &st) != 0 && lstat(entry.c_str(), &st) != 0) std::memset(&st, 0, sizeof(st));
        uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        // The strings and the status belong to this loop, so a callback that wants to keep them
        // must copy them.
        callback(dir.c_str(), name.c_str(), size, &st, context);
    }
    return SCPE_OK;
}
