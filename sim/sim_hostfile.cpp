// Host file commands: CD, PWD, DIR/LS, TYPE/CAT, DELETE/RM and COPY/CP.
//
// They work on the host's files through the wildcard directory scan and the
// path helpers; everything they show goes to the console, the log and the
// debug file. A pattern matches in one directory (wildcards apply to its last
// component). Quotes around a path are removed, so names with blanks work.
#include "scp.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The argument with trailing blanks and one pair of enclosing quotes removed.
std::string path_argument(const char* text) {
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && sim_is_space(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t start = 0;
    while (start < s.size() && sim_is_space(static_cast<unsigned char>(s[start]))) ++start;
    s.erase(0, start);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// The directory part of a scan result, as DIR shows it: without its
// trailing separator, except for the root.
std::string shown_directory(const std::string& dir) {
    if (dir.size() > 1 && dir.back() == '/') return dir.substr(0, dir.size() - 1);
    return dir;
}

// ---------------------------------------------------------------------------
// DIR

struct DirListing {
    bool header_done = false;
    int32_t files = 0;
    int32_t dirs = 0;
    uint64_t bytes = 0;
};

void dir_entry(const char* directory, const char* name, uint64_t size, const struct stat* st, void* context) {
    auto* listing = static_cast<DirListing*>(context);
    if (!listing->header_done) {
        std::string shown = shown_directory(directory);
        sim_print_all(" Directory of %s\n\n", shown.c_str());
        listing->header_done = true;
    }
    struct tm local {};
    time_t mtime = st->st_mtime;
    localtime_r(&mtime, &local);
    sim_print_all("%02d/%02d/%04d  %02d:%02d %s ", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                  local.tm_hour % 12, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
    if (S_ISDIR(st->st_mode)) {
        sim_print_all("   <DIR>         ");
        ++listing->dirs;
    } else if (S_ISREG(st->st_mode)) {
        sim_print_size_all(size);
        ++listing->files;
        listing->bytes += size;
    } else {
        sim_print_all("%17s", "");
    }
    sim_print_all(" %s\n", name);
}

// ---------------------------------------------------------------------------
// TYPE

void type_stream(FILE* f) {
    char line[2559];
    while (std::fgets(line, sizeof(line), f) != nullptr) sim_print_all("%s", line);
}

struct TypeScan {
    int32_t printed = 0;
};

void type_entry(const char* directory, const char* name, uint64_t, const struct stat* st, void* context) {
    if (S_ISDIR(st->st_mode)) return;
    std::string full = std::string(directory) + name;
    FilePtr f(std::fopen(full.c_str(), "r"));
    if (!f) return;
    sim_print_all("\n%s\n\n", full.c_str());
    type_stream(f.get());
    ++static_cast<TypeScan*>(context)->printed;
}

// ---------------------------------------------------------------------------
// DELETE

struct DeleteScan {
    bool named_exactly = false;  // the pattern has no wildcard
    int32_t matched = 0;         // files (not directories) matched
    t_stat status = SCPE_OK;
};

void delete_entry(const char* directory, const char* name, uint64_t, const struct stat* st, void* context) {
    auto* scan = static_cast<DeleteScan*>(context);
    if (S_ISDIR(st->st_mode)) {
        // Directories are not files: a wildcard passes over them ("." and ".."
        // match "*"); a directory named as such is an error.
        if (scan->named_exactly) {
            sim_print_all("%s\n", sim_os_error_text(EISDIR));
            scan->status = SCPE_ARG;
            ++scan->matched;
        }
        return;
    }
    ++scan->matched;
    std::string full = std::string(directory) + name;
    if (std::remove(full.c_str()) != 0) {
        sim_print_all("%s\n", sim_os_error_text(errno));
        scan->status = SCPE_ARG;
    }
}

// ---------------------------------------------------------------------------
// COPY

// A copy word as typed: quoted words are decoded (escapes), or lose their
// quotes when they do not decode.
std::string copy_word(const std::string& word) {
    if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front()) {
        std::string buf(word.size() + 1, '\0');
        size_t length = 0;
        if (sim_decode_quoted(word.c_str(), reinterpret_cast<uint8_t*>(buf.data()), &length) == SCPE_OK)
            return buf.substr(0, length);
        return word.substr(1, word.size() - 2);
    }
    return word;
}

// Copies one file; an error text on failure, else empty.
std::string copy_file(const std::string& source, const std::string& dest) {
    struct stat ss {}, ds {};
    if (stat(source.c_str(), &ss) != 0) return sim_os_error_text(errno);
    // Opening the destination for writing would empty the source itself.
    if (stat(dest.c_str(), &ds) == 0 && ss.st_dev == ds.st_dev && ss.st_ino == ds.st_ino)
        return "The source and destination are the same file";
    FilePtr in(std::fopen(source.c_str(), "rb"));
    if (!in) return sim_os_error_text(errno);
    FILE* raw_out = std::fopen(dest.c_str(), "wb");
    if (raw_out == nullptr) return sim_os_error_text(errno);
    std::unique_ptr<char[]> buf(new char[65536]);
    size_t n;
    int error = 0;
    while ((n = std::fread(buf.get(), 1, 65536, in.get())) > 0) {
        if (std::fwrite(buf.get(), 1, n, raw_out) != n) {
            error = errno != 0 ? errno : EIO;
            break;
        }
    }
    if (error == 0 && std::ferror(in.get())) error = errno != 0 ? errno : EIO;
    if (std::fclose(raw_out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error != 0 ? sim_os_error_text(error) : std::string();
}

struct CopyScan {
    std::string destination;
    int32_t copied = 0;
    t_stat last_failure = SCPE_OK;
};

void copy_entry(const char* directory, const char* name, uint64_t, const struct stat* st, void* context) {
    if (S_ISDIR(st->st_mode)) return;
    auto* scan = static_cast<CopyScan*>(context);
    std::string source = std::string(directory) + name;
    std::string dest = scan->destination;
    if (is_directory(dest)) {
        char separator = '/';
        if (dest.find('/') == std::string::npos && dest.find('\\') != std::string::npos) separator = '\\';
        if (dest.back() != separator) dest += separator;
        dest += name;
    }
    std::string error = copy_file(source, dest);
    if (!error.empty()) {
        sim_print_all("Error Copying '%s' to '%s': %s\n", source.c_str(), dest.c_str(), error.c_str());
        scan->last_failure = SCPE_ARG;
        return;
    }
    ++scan->copied;
}

}  // namespace

t_stat cd_cmd(int32_t, const char* text) {
    if (sim_remote_output_line != nullptr && sim_run_flag) return SCPE_INVREM;
    std::string dir = path_argument(text);
    if (dir.empty()) return SCPE_2FARG;
    if (chdir(dir.c_str()) != 0) {
        sim_print_all("Unable to directory change to: %s\n", dir.c_str());
        return SCPE_IOERR;
    }
    return SCPE_OK;
}

t_stat pwd_cmd(int32_t, const char*) {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) return SCPE_IOERR;
    sim_print_all("%s\n", cwd.get());
    return SCPE_OK;
}

t_stat dir_cmd(int32_t, const char* text) {
    std::string arg = path_argument(text);
    while (arg.size() > 1 && (arg.back() == '/' || arg.back() == '\\')) arg.pop_back();
    if (arg.empty()) arg = ".";
    if (arg == "\\") arg = "/";
    if (is_directory(arg)) arg += (arg.back() == '/') ? "*" : "/*";
    DirListing listing;
    if (sim_scan_directory(arg.c_str(), dir_entry, &listing) == SCPE_OK && listing.header_done) {
        sim_print_all("%16d File(s) ", listing.files);
        sim_print_size_all(listing.bytes);
        sim_print_all(" bytes\n");
        sim_print_all("%16d Dir(s)\n", listing.dirs);
    } else {
        char* dir = sim_path_components(arg.c_str(), "p");
        std::string shown = shown_directory(dir != nullptr ? dir : arg.c_str());
        std::free(dir);
        sim_print_all("\n Directory of %s\n\n", shown.c_str());
        sim_print_all("File Not Found\n\n");
    }
    return SCPE_OK;
}

t_stat type_cmd(int32_t, const char* text) {
    std::string arg = path_argument(text);
    if (arg.empty()) return SCPE_2FARG;
    if (!is_directory(arg)) {
        FilePtr f(std::fopen(arg.c_str(), "r"));
        if (f) {
            type_stream(f.get());
            return SCPE_OK;
        }
    }
    TypeScan scan;
    sim_scan_directory(arg.c_str(), type_entry, &scan);
    if (scan.printed == 0) {
        sim_print_all("The system cannot find the file specified.\n");
        return SCPE_OPENERR;
    }
    return SCPE_OK;
}

t_stat delete_cmd(int32_t, const char* text) {
    std::string arg = path_argument(text);
    if (arg.empty()) return SCPE_2FARG;
    DeleteScan scan;
    scan.named_exactly = !has_wildcard(arg);
    sim_scan_directory(arg.c_str(), delete_entry, &scan);
    if (scan.matched == 0) {
        sim_print_all("No such file or directory: %s\n", arg.c_str());
        return SCPE_ARG;
    }
    return scan.status;
}

t_stat copy_cmd(int32_t, const char* text) {
    const char* rest = sim_scan_switches(text != nullptr ? text : "");
    if (rest == nullptr) return SCPE_INVSW;
    std::string source_word(std::strlen(rest) + 1, '\0');
    std::string dest_word(std::strlen(rest) + 1, '\0');
    rest = sim_scan_glyph(rest, source_word.data(), 0, false, true, '\\');
    rest = sim_scan_glyph(rest, dest_word.data(), 0, false, true, '\\');
    std::string source = copy_word(source_word.c_str());
    std::string dest = copy_word(dest_word.c_str());
    if (source.empty() || dest.empty()) return SCPE_2FARG;
    if (*rest != '\0') return SCPE_2MARG;
    while (dest.size() > 1 && (dest.back() == '/' || dest.back() == '\\')) dest.pop_back();
    CopyScan scan;
    scan.destination = dest;
    sim_scan_directory(source.c_str(), copy_entry, &scan);
    if (scan.copied > 0) {
        if (!(sim_switch_word & SWMASK('Q'))) sim_print_msg(SCPE_OK, "      %3d file(s) copied\n", scan.copied);
        return SCPE_OK;
    }
    return scan.last_failure;
}
