// Help: the HELP command, the help engine and the device help generators.
//
// The engine parses a help text (the built-in one, or a device's own) into a
// tree of topics, follows a topic path into it and then prints the topic
// with everything below it (flat), or shows it and prompts for a subtopic
// (interactive, when commands come from a console). Generated topics hold the
// output of a device generator, written through a temporary file that only
// this user can read and that is removed as soon as it is made.
#include "scp.h"
#include "sim_help.h"
#include "zar_help_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// The libraries' ATTACH help, present once the library is linked in: the
// references are weak so that this file builds before them.
t_stat tmxr_attach_help(FILE* st, DEVICE* dptr, int32_t no_title) __attribute__((weak));
t_stat sim_disk_attach_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* topic)
    __attribute__((weak));
t_stat sim_tape_attach_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* topic)
    __attribute__((weak));
t_stat eth_attach_help(FILE* st, DEVICE* dptr) __attribute__((weak));

const char* const sim_help_text = zar_help_text_bytes;

namespace {

// Limits the blocks of one parse, nested ones included. The count doesn't go down when a block
// ends, so a parameter text that names itself through %nH also stops here.
constexpr unsigned HELP_MAX_BLOCKS = 100;
// Longest help string that show_help_string takes from a command row, before the words typed after
// the command are added.
constexpr size_t HELP_STRING_MAX = 639;

const char help_navigation[] =
    "    This help command provides hierarchical help.  To see more information,\n"
    "    type an offered subtopic name.  To move back a level, just type <CR>.\n"
    "    To review the current topic/subtopic, type \"?\".\n"
    "    To view all subtopics, type \"*\".\n"
    "    To exit help at any time, type EXIT.\n";

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// char above 127 can be.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A topic name as it is typed: blanks and tabs become "_".
std::string typed_name(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c == ' ' || c == '\t') c = '_';
    return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void trim_right(std::string& s) {
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.pop_back();
}

// ---------------------------------------------------------------------------
// The topic tree

struct HelpTopic {
    // The root has level 0 and no parent. Each child is one level below its parent, which heading
    // enforces.
    int level = 0;
    std::string name;
    // The dotted number shown in flat output: the root is "1", its second child "1.2".
    std::string label;
    HelpTopic* parent = nullptr;
    // Topics are held by pointer so that their addresses stay valid while the vector grows; the
    // parser's current topic and the parent links depend on it.
    std::vector<std::unique_ptr<HelpTopic>> children;
    std::string text;
    // Length of the longest child name, from which show derives the column width.
    size_t longest_child = 0;
    // Set by a "$" in front of the name in the heading; the walker then asks generated_content for
    // the topic's body.
    bool generated = false;
};

struct HelpError {
    std::string text;
    // Parse errors keep this default; help_hier_run replaces it when memory runs out.
    t_stat status = SCPE_ARG;
    unsigned block = 0;
    unsigned line = 0;
    std::string near;  // empty: no position known
};

// Parses help texts (a text and the nested blocks its %nH escapes name) into
// a tree below the root.
class HelpParser {
  public:
    // The parameters are held by reference and the topics are added below the caller's root, so
    // both must outlive the parser.
    HelpParser(DEVICE* dptr, UNIT* uptr, const std::vector<const char*>& params, HelpTopic* root)
        : dptr_(dptr), uptr_(uptr), params_(params), current_(root) {}

    bool parse(const char* text) { return parse_block(text); }
    const HelpError& error() const { return error_; }

  private:
    // Records the message with the current block and line, plus up to 15 characters of the
    // offending text. It returns false so that a caller can fail and return in one statement.
    bool fail(const char* text, const char* near = nullptr) {
        error_.text = text;
        error_.block = block_;
        error_.line = line_;
        if (near != nullptr) error_.near.assign(near, strnlen(near, 15));
        return false;
    }

    // Splits a text into lines and hands each to parse_line. It also runs for nested blocks, which
    // share the current topic and the skip state: headings in a nested block continue the same
    // tree, and the outer text goes on under the last topic opened there.
    bool parse_block(const char* text) {
        if (blocks_ >= HELP_MAX_BLOCKS) return fail("Too many blocks");
        const unsigned saved_block = block_, saved_line = line_;
        block_ = ++blocks_;
        line_ = 0;
        const char* p = text != nullptr ? text : "";
        while (*p != '\0') {
            const char* eol = std::strchr(p, '\n');
            size_t len = eol != nullptr ? static_cast<size_t>(eol - p) : std::strlen(p);
            std::string line(p, len);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            ++line_;
            if (!parse_line(line)) return false;
            p += len;
            if (*p == '\n') ++p;
        }
        block_ = saved_block;
        line_ = saved_line;
        return true;
    }

    // The first character decides the kind of line: a digit starts a heading, ";" a comment, and a
    // blank or "+" a line of text. Anything else is an error.
    bool parse_line(const std::string& line) {
        if (line.empty()) {  // an empty line is an empty text line
            if (skip_level_ == 0) current_->text += "\n";
            return true;
        }
        const char c = line[0];
        // Headings are parsed even inside a topic that is left out, because a heading is what ends
        // the skipping.
        if (std::isdigit(static_cast<unsigned char>(c))) return heading(line);
        if (c == ';') return true;
        // Text of a topic that is left out is not expanded, so its escapes are not checked either.
        if (is_blank(c) || c == '+') return skip_level_ != 0 ? true : text_line(line);
        return fail("Unknown line type", line.c_str());
    }

    // A parameter number (1 to 99) at p; 0 when there is none or it is out
    // of range.
    static int parameter_number(const char*& p) {
        // Moves p past the digits it reads: "12s" gives 12 with p on the "s". "0" and "100" both
        // give 0, which the callers treat as an error.
        if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
        int n = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            n = n * 10 + (*p++ - '0');
            if (n > 99) return 0;
        }
        return n;
    }

    // A heading is a level, an optional "?n" condition, an optional "$" and the name. "2 ?1
    // $Registers" is a generated level 2 topic called "Registers", kept only when parameter 1
    // begins with T, t or 1.
    bool heading(const std::string& line) {
        const char* p = line.c_str();
        int level = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            level = level * 10 + (*p++ - '0');
            if (level > 99) return fail("Invalid topic heading", line.c_str());
        }
        if (level == 0) return fail("Invalid topic heading", line.c_str());
        while (is_blank(*p)) ++p;
        std::string name = p;
        trim_right(name);
        if (name.empty()) return fail("Missing topic name", line.c_str());
        bool keep = true;
        if (name[0] == '?') {
            const char* q = name.c_str() + 1;
            int n = parameter_number(q);
            if (n == 0) return fail("Invalid parameter number", name.c_str());
            while (is_blank(*q)) ++q;
            std::string rest = q;
            if (rest.empty()) return fail("Null topic name", line.c_str());
            // A condition on a parameter that was not passed, or is null, leaves the topic out and
            // is no error; in text_line a number beyond the parameters is one.
            const char* value = static_cast<size_t>(n) <= params_.size() ? params_[n - 1] : nullptr;
            keep = value != nullptr && (value[0] == 'T' || value[0] == 't' || value[0] == '1');
            name = rest;
        }
        bool generated = false;
        if (name[0] == '$') {
            generated = true;
            name.erase(0, 1);
            if (name.empty()) return fail("Null topic name", line.c_str());
        }
        if (skip_level_ != 0) {
            // After a level 2 topic is left out, levels 3 and deeper go with it. The next heading
            // of level 2 or 1 ends the skipping and is handled normally.
            if (level > skip_level_) return true;  // inside a topic left out
            skip_level_ = 0;
        }
        // Levels may rise by one at a time but fall by any number. From a level 3 topic, a level 2
        // heading climbs to the level 1 ancestor. The root has level 0 and headings start at 1, so
        // the climb stops there at the latest.
        if (level > current_->level + 1) return fail("Level not contiguous", line.c_str());
        while (current_->level >= level) current_ = current_->parent;
        if (!keep) {
            // The climb has already happened, so current_ is the parent that the left-out topic
            // would have had, and the next topic of the same level attaches there.
            skip_level_ = level;
            return true;
        }
        auto topic = std::make_unique<HelpTopic>();
        topic->level = level;
        topic->name = name;
        topic->parent = current_;
        topic->generated = generated;
        // The number is taken before the topic is added, so the first child gets 1. Topics that
        // are left out use up no number.
        topic->label = current_->label + "." + std::to_string(current_->children.size() + 1);
        // Measured on the plain name, which is right for the typed form too, since typed_name
        // replaces characters one for one.
        current_->longest_child = std::max(current_->longest_child, name.size());
        current_->children.push_back(std::move(topic));
        // The new topic becomes the current one, and the text lines that follow go to it.
        current_ = current_->children.back().get();
        return true;
    }

    // Trailing blanks go and one newline is added, so a line that holds just its indentation ends
    // up empty.
    void add_text(std::string text) {
        trim_right(text);
        current_->text += text + "\n";
    }

    // Expands the escapes of one line while parsing, so the tree holds finished text and the
    // walker prints it as it is.
    bool text_line(const std::string& line) {
        size_t i = 0, plus = 0;
        while (i < line.size() && line[i] == '+') {
            ++plus;
            ++i;
        }
        while (i < line.size() && is_blank(line[i])) ++i;
        // Four blanks, and four more for each leading "+": "++abc" is indented by 12. The blanks
        // typed in the source don't count.
        const std::string indent(4 + 4 * plus, ' ');
        std::string out = indent;
        bool had_block = false;  // a nested block took the line's place
        for (; i < line.size(); ++i) {
            if (line[i] != '%') {
                out += line[i];
                continue;
            }
            const char* at = line.c_str() + i;
            // A "%" at the end of the line yields a null character here, which matches no escape
            // and is reported as invalid.
            const char e = i + 1 < line.size() ? line[i + 1] : '\0';
            if (e == '%' || e == '+') {
                out += e;
                ++i;
            } else if (e == 'D') {
                // Without a device the escape expands to nothing.
                out += dptr_ != nullptr ? sim_dev_display_name(dptr_) : "";
                ++i;
            } else if (e == 'S') {
                out += machine_name;
                ++i;
            } else if (e == 'U') {
                if (dptr_ != nullptr) {
                    out += sim_dev_display_name(dptr_);
                    // The unit number is the unit's position in the device's array, so uptr must
                    // point into that array. Without a unit it is 0.
                    long unit = uptr_ != nullptr && dptr_->units != nullptr ? static_cast<long>(uptr_ - dptr_->units) : 0;
                    out += std::to_string(unit);
                }
                ++i;
            } else if (std::isdigit(static_cast<unsigned char>(e))) {
                const char* q = at + 1;
                int n = parameter_number(q);
                if (n == 0 || static_cast<size_t>(n) > params_.size())
                    return fail("Invalid parameter number", at);
                // A parameter that was passed as null counts as empty text, unlike a number beyond
                // the list, which has just been refused.
                const char* value = params_[n - 1] != nullptr ? params_[n - 1] : "";
                if (*q == 's') {
                    // A multi-line text keeps the indentation of its line.
                    for (const char* v = value; *v != '\0'; ++v) {
                        out += *v;
                        if (*v == '\n' && v[1] != '\0') {
                            // Drops the newline that was just copied, since add_text writes its
                            // own. With no "+", the value "a\nb" gives the line "    a" and leaves
                            // "    b" open for the rest of the source line.
                            add_text(out.substr(0, out.size() - 1));
                            out = indent;
                        }
                    }
                } else if (*q == 'H') {
                    // The text before the escape is stored first, because the nested block may
                    // open topics and make another one current.
                    if (out.size() > indent.size()) add_text(out);
                    out = indent;
                    had_block = true;
                    if (!parse_block(value)) return false;
                    while (q[1] != '\0' && is_blank(q[1])) ++q;  // the text after it starts afresh
                } else {
                    return fail("Invalid escape", at);
                }
                // q stands on the escape's letter, or on the last blank skipped after an H, and
                // the loop's own step then moves past it.
                i = static_cast<size_t>(q - line.c_str());
            } else {
                return fail("Invalid escape", at);
            }
        }
        // A line that expanded to nothing still counts as an empty line, unless a nested block
        // took its place.
        if (out.size() > indent.size() || !had_block) add_text(out.size() > indent.size() ? out : std::string());
        return true;
    }

    DEVICE* dptr_;
    UNIT* uptr_;
    const std::vector<const char*>& params_;
    HelpTopic* current_;
    HelpError error_;
    // Counts the blocks started so far, while block_ is the number of the one being read; the two
    // differ once a nested block has ended.
    unsigned blocks_ = 0;
    unsigned block_ = 0;
    unsigned line_ = 0;
    int skip_level_ = 0;  // not 0: leaving out a topic at this level
};

// ---------------------------------------------------------------------------
// Output

// Names in columns: each padded to the width, a new line when the next
// would pass the limit. Padding is written only before a following name, so
// no line ends in blanks.
class Columns {
  public:
    // The limit includes the padding of the last column, which is not printed. With indent 4,
    // width 20 and limit 81, names start at 4, 24 and 44, and a fourth would reach 84 and so
    // begins a new line. The caller ends the last line.
    Columns(FILE* st, size_t indent, size_t width, size_t limit)
        : st_(st), indent_(indent), width_(width), limit_(limit) {}
    void add(const std::string& name) {
        // Position 0 means nothing has been written yet, so the first name is printed whatever its
        // width.
        if (pos_ == 0) {
            std::fprintf(st_, "%*s", static_cast<int>(indent_), "");
            pos_ = indent_;
        } else if (pos_ + width_ > limit_) {
            std::fprintf(st_, "\n%*s", static_cast<int>(indent_), "");
            pos_ = indent_;
        } else {
            std::fprintf(st_, "%*s", static_cast<int>(pending_), "");
        }
        std::fputs(name.c_str(), st_);
        // The min keeps the unsigned subtraction from wrapping around when a name is longer than
        // the column.
        pending_ = width_ - std::min(width_, name.size());
        pos_ += width_;
    }

  private:
    FILE* st_;
    size_t indent_, width_, limit_;
    size_t pos_ = 0;
    size_t pending_ = 0;
};

// Closes and forgets a FILE*.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The generated content of a topic, each line indented by four blanks
// (empty lines stay empty), without the generator's header lines. Empty when
// the device has nothing for it.
std::string generated_content(FILE* st, DEVICE* dptr, const std::string& name) {
    if (dptr == nullptr) return {};
    const std::string key = upper(name);
    t_stat (*generator)(FILE*, DEVICE*, bool) = nullptr;
    // Leading lines of the generator's output to drop. The SET and SHOW generators start with an
    // empty line, a title and another empty line, and all three go. For registers just the empty
    // first line goes and the title stays.
    int header_lines = 0;
    if (key == "REGISTERS") {
        generator = help_dev_registers;
        header_lines = 1;
    } else if (key == "SET COMMANDS") {
        generator = help_dev_set;
        header_lines = 3;
    } else if (key == "SHOW COMMANDS") {
        generator = help_dev_show;
        header_lines = 3;
    } else {
        return {};
    }
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/zelkXXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs a writable buffer that
    // ends in a null character.
    std::vector<char> name_buf(path.begin(), path.end());
    name_buf.push_back('\0');
    // mkstemp creates the file exclusively, readable and writable by this
    // user only, and retries names until one is new. The name goes at once:
    // the open file is all that is needed, and nothing is left behind on
    // any path.
    int fd = mkstemp(name_buf.data());
    if (fd < 0) {
        std::fprintf(st, "Unable to create temporary file: %s\n", std::strerror(errno));
        return {};
    }
    unlink(name_buf.data());
    // From here on the stream owns the descriptor and closes it on return; when fdopen fails, the
    // descriptor has to be closed by hand.
    FilePtr f(fdopen(fd, "w+"));
    if (!f) {
        close(fd);
        std::fprintf(st, "Unable to create temporary file: %s\n", std::strerror(errno));
        return {};
    }
    // The generator runs in silent mode, so a device without anything to list writes nothing, and
    // the caller shows the topic's name instead.
    generator(f.get(), dptr, true);
    std::fflush(f.get());
    std::rewind(f.get());
    std::string out;
    std::string line;
    int number = 0;
    // An int, so that EOF stays distinct from a byte of value 255.
    int c;
    bool any = false;
    while ((c = std::fgetc(f.get())) != EOF) {
        any = true;
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        // Lines are counted from 1, so with three header lines the fourth is the first one kept.
        if (++number > header_lines) out += line.empty() ? "\n" : "    " + line + "\n";
        line.clear();
    }
    // Takes in a last line that has no newline at its end.
    if (!line.empty() && ++number > header_lines) out += "    " + line + "\n";
    if (!any) return {};
    return out;
}

// Writes to stderr rather than to the help output, so the message reaches the user even when the
// help goes to a file. The quoted extract is left out when no position is known.
void report_help_error(const HelpError& e) {
    const bool near = !e.near.empty();
    std::fprintf(stderr,
                 "\nHelp was unable to process the help for this device.\n"
                 "Error in block %u line %u: %s\n%s%*.*s%s Please contact the device maintainer.\n",
                 e.block, e.line, e.text.c_str(), near ? "Near '" : "", static_cast<int>(e.near.size()),
                 static_cast<int>(e.near.size()), e.near.c_str(), near ? "'" : "");
}

class HelpWalker {
  public:
    HelpWalker(FILE* st, DEVICE* dptr, HelpTopic* root) : st_(st), dptr_(dptr), root_(root) {}

    // Prints a topic before its children and each child with its whole subtree before the next, so
    // the labels come out as 1, 1.1, 1.1.1, 1.2.
    void print_flat(const HelpTopic* t) {
        std::string content = t->generated ? generated_content(st_, dptr_, t->name) : std::string();
        if (!content.empty()) {
            // Generated content takes the place of the topic's name; the topic's own text follows
            // in both cases.
            std::fprintf(st_, "\n%s ", t->label.c_str());
            std::fputs(content.c_str(), st_);
        } else {
            std::fprintf(st_, "\n%s %s\n", t->label.c_str(), t->name.c_str());
        }
        std::fputs(t->text.c_str(), st_);
        for (const auto& child : t->children) print_flat(child.get());
    }

    // Shows one topic without descending: the children are listed by name for the user to choose
    // from.
    void show(const HelpTopic* t) {
        std::string content = t->generated ? generated_content(st_, dptr_, t->name) : std::string();
        if (!content.empty()) {
            std::fputs("\n", st_);
            std::fputs(content.c_str(), st_);
        } else {
            std::fprintf(st_, "\n%s\n", t->name.c_str());
        }
        std::fputs(t->text.c_str(), st_);
        if (!t->children.empty()) {
            std::fputs("\n    Additional information available:\n\n", st_);
            // The four blanks between columns are added to the limit as well, because the last
            // column's padding isn't printed; names therefore end at column 77 at the latest,
            // unless one is too long for a line by itself.
            Columns columns(st_, 4, t->longest_child + 4, 77 + 4);
            for (const auto& child : t->children) columns.add(typed_name(child->name));
            std::fputs("\n\n", st_);
        }
    }

    // The child that the typed word selects; ambiguous when several begin
    // with it and none is named exactly so (ECHO and ECHOF are both
    // reachable).
    enum class Match { Found, Ambiguous, None };
    // The word must already be in upper case, since the names are raised before the comparison.
    // With children ECHO and ECHOF, "ECHO" finds the first and "EC" is ambiguous.
    static Match match(const HelpTopic* t, const std::string& word, HelpTopic** found) {
        *found = nullptr;
        int count = 0;
        for (const auto& child : t->children) {
            std::string name = upper(typed_name(child->name));
            if (name == word) {
                *found = child.get();
                return Match::Found;
            }
            if (name.compare(0, word.size(), word) == 0) {
                // The first candidate is kept, but the search goes on, because a later child may
                // match exactly and then wins.
                if (++count == 1) *found = child.get();
            }
        }
        if (count == 1) return Match::Found;
        *found = nullptr;
        return count == 0 ? Match::None : Match::Ambiguous;
    }

    // Builds the prompt from the topic up to the root, putting each ancestor in front: "Set
    // Commands" below "Disk" below a root "X" gives "X Disk Set_Commands".
    std::string path_of(const HelpTopic* t) const {
        std::string path = typed_name(t->name);
        for (const HelpTopic* p = t->parent; p != nullptr; p = p->parent) path = typed_name(p->name) + " " + path;
        return path;
    }

    // Runs the dialogue until the user leaves or input ends. The current topic is shown at the
    // start, after moving down and on "?"; moving up just changes the prompt.
    void interact(HelpTopic* t) {
        bool pending_show = true;
        std::vector<char> reply(SIM_CMD_LINE_SIZE);
        for (;;) {
            if (pending_show) show(t);
            pending_show = false;
            // Sends buffered help text out before the prompt waits for input.
            std::fflush(st_);
            std::string prompt = path_of(t) + (t->children.empty() ? "? " : " Subtopic? ");
            char* line = sim_read_command_line(prompt.c_str(), reply.data(), static_cast<int32_t>(reply.size()), stdin);
            if (line == nullptr) {
                std::fputs("\n", st_);
                return;  // end of input leaves help
            }
            char word_buf[SIM_CMD_LINE_SIZE];
            sim_scan_glyph(line, word_buf, 0, true, false, 0);
            // The reserved words below are tested before any topic name. The path in help_hier_run
            // does the opposite for HELP: there a topic of that name comes first.
            std::string word = word_buf;
            if (word.empty()) {
                // An empty reply goes up one level, and at the root it leaves help.
                if (t == root_ || t->parent == nullptr) return;
                t = t->parent;
            } else if (word == "?") {
                pending_show = true;
            } else if (word == "*") {
                print_flat(t);
            } else if (word == "HELP") {
                std::fputs(help_navigation, st_);
            } else if (word == "EXIT" || word == "QUIT") {
                return;
            } else if (t->children.empty()) {
                std::fputs("No additional help at this level.\n", st_);
            } else {
                HelpTopic* child = nullptr;
                switch (match(t, word, &child)) {
                case Match::Found:
                    t = child;
                    pending_show = true;
                    break;
                case Match::Ambiguous:
                    std::fprintf(st_, "%s is ambiguous, please type more of the topic name\n", word.c_str());
                    break;
                case Match::None:
                    std::fprintf(st_, "Help for %s is not available\n", word.c_str());
                    break;
                }
            }
        }
    }

  private:
    FILE* st_;
    DEVICE* dptr_;
    HelpTopic* root_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The engine

t_stat help_hier_run(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flags, const char* help,
                     const char* path, std::initializer_list<const char*> params) {
    try {
        // Copies the pointers and not the strings, so the caller's strings must stay valid until
        // the help has been shown.
        const std::vector<const char*> parameters(params);
        HelpTopic root;
        root.name = upper(dptr != nullptr ? dptr->name : machine_name);
        root.label = "1";
        // The dialogue runs only on stdout, with interactive input and without the flat flag.
        // Output to a log or another file is thus flat whatever the caller asked for.
        const bool flat = (flags & SIM_HELP_FLAT) != 0 || st != stdout || !sim_is_interactive();
        if (!flat)
            std::fprintf(st, "%s help.  Type <CR> to exit, HELP for navigation help", root.name.c_str());
        else if (sim_is_interactive())
            std::fprintf(st, "%s help.\nThis help is also available in hierarchical form.\n", root.name.c_str());
        else
            std::fprintf(st, "%s help.\n", root.name.c_str());

        HelpParser parser(dptr, uptr, parameters, &root);
        // The whole text is parsed before any topic is printed, so an error gives the title and a
        // message rather than half a topic. The flush puts the title out ahead of the message on
        // stderr.
        if (!parser.parse(help)) {
            std::fflush(st);
            report_help_error(parser.error());
            return parser.error().status;
        }

        HelpWalker walker(st, dptr, &root);
        HelpTopic* t = &root;
        char word_buf[SIM_CMD_LINE_SIZE];
        const char* p = path != nullptr ? path : "";
        std::string rest = p;
        // Cuts the path so that even a path made of one single word fits into word_buf.
        if (rest.size() >= sizeof(word_buf)) rest.resize(sizeof(word_buf) - 1);
        p = rest.c_str();
        // Follows the path from the root, one word for each level.
        while (*sim_skip_spaces(p) != '\0') {
            p = sim_scan_glyph(p, word_buf, 0, true, false, 0);
            std::string word = word_buf;
            if (word == "*") {
                // "*" prints everything below the topic reached so far and ends the command; words
                // after it are ignored.
                walker.print_flat(t);
                return SCPE_OK;
            }
            HelpTopic* child = nullptr;
            HelpWalker::Match m = HelpWalker::match(t, word, &child);
            if (m == HelpWalker::Match::Found) {
                t = child;
                continue;
            }
            // HELP is a topic of the built-in text; as a word that names no
            // topic it asks for the navigation text.
            if (word == "HELP" && m == HelpWalker::Match::None) {
                std::fputs(help_navigation, st);
                continue;
            }
            std::fprintf(st, m == HelpWalker::Match::Ambiguous ? "\n%s is ambiguous in %s\n" : "\n%s is not available in %s\n",
                         word.c_str(), t->name.c_str());
            // After an unknown or ambiguous word the topic reached so far is still shown, so a
            // path that goes wrong at its second word shows the first word's topic.
            break;
        }
        if (flat)
            walker.print_flat(t);
        else
            walker.interact(t);
        return SCPE_OK;
    } catch (const std::bad_alloc&) {
        HelpError e;
        e.text = "No memory";
        e.status = SCPE_MEM;
        report_help_error(e);
        // Running out of memory anywhere in the parse or the walk ends up here, so the exception
        // does not reach the command loop.
        return SCPE_MEM;
    }
}

// ---------------------------------------------------------------------------
// Device help generators

namespace {

// One "%-30s\t%s" line; a command text of 30 or more characters puts its
// help on a line of its own.
void help_line(FILE* st, const std::string& command, const char* help) {
    if (command.size() >= 30)
        std::fprintf(st, "%s\n%-30s\t%s\n", command.c_str(), "", help != nullptr ? help : "");
    else
        std::fprintf(st, "%-30s\t%s\n", command.c_str(), help != nullptr ? help : "");
}

// Shows how a value is typed after a modifier's name. A name that contains "=" already spells out
// its value and gets no suffix, and "required" is tested before "optional".
const char* value_suffix(const MODIFIER* m) {
    if (m->set_name != nullptr && std::strchr(m->set_name, '=') != nullptr) return "";
    if (!(m->mask & MOD_EXTENDED)) return "";
    if (m->mask & MOD_VALUE_REQUIRED) return "=val";
    if (m->mask & MOD_VALUE_OPTIONAL) return "{=val}";
    return "";
}

// On a device with a single unit all modifiers count as device-level, because the listings by unit
// are made only for devices with more than one.
bool device_level(const DEVICE* dptr, const MODIFIER* m) {
    return dptr->unit_count == 1 || ((m->mask & MOD_EXTENDED) && (m->mask & MOD_DEVICE));
}

// A modifier that is not extended counts as a unit modifier; an extended one must say so in its
// mask.
bool unit_level(const MODIFIER* m) {
    return !(m->mask & MOD_EXTENDED) || (m->mask & MOD_UNIT);
}

// Bit 0 stands for A and bit 25 for Z: a mask of 5 gives "-AC", and 0 gives just "-".
std::string type_letters(uint32_t types) {
    std::string s = "-";
    for (int i = 0; i < 26; ++i)
        if (types & (1u << i)) s += static_cast<char>('A' + i);
    return s;
}

// The first enabled device whose register of this exact name is found when
// the name is used without a device.
DEVICE* register_owner(const char* name) {
    // Disabled devices are passed over, so a register name they share belongs to the next enabled
    // device that has it.
    auto has = [name](DEVICE* d) {
        if ((d->flags & DEVICE_DISABLED) || d->registers == nullptr) return false;
        for (REGISTER* r = d->registers; r->name != nullptr; ++r)
            if (std::strcmp(r->name, name) == 0) return true;
        return false;
    };
    // The machine's devices are searched before the internal ones, so a machine device wins when
    // both have the name.
    for (DEVICE** d = machine_device_list; *d != nullptr; ++d)
        if (has(*d)) return *d;
    for (DEVICE* d : sim_internal_devices)
        if (d != nullptr && has(d)) return d;
    return nullptr;
}

}  // namespace

t_stat help_dev_registers(FILE* st, DEVICE* dptr, bool silent) {
    const char* dname = sim_dev_display_name(dptr);
    std::vector<std::pair<const REGISTER*, std::string>> regs;
    size_t longest = 0;
    for (const REGISTER* r = dptr->registers; r != nullptr && r->name != nullptr; ++r) {
        if (r->flags & REG_HIDDEN) continue;
        std::string name = r->name;
        // An array shows its index range: a depth of 8 gives "NAME[0:7]".
        if (r->depth > 1) name += "[0:" + std::to_string(r->depth - 1) + "]";
        longest = std::max(longest, name.size());
        regs.emplace_back(r, name);
    }
    if (regs.empty()) {
        if (!silent) std::fprintf(st, "No register help is available for the %s device\n", dname);
        return SCPE_OK;
    }
    // Becomes true when at least one bare register name leads to another device or to none. A
    // disabled device owns no name, so its registers are all listed with the device name in front.
    bool shared = false;
    for (const auto& [r, name] : regs)
        if (register_owner(r->name) != dptr) shared = true;
    std::fprintf(st, "\nThe %s device implements these registers:\n\n", dname);
    const int w = static_cast<int>(longest);
    for (const auto& [r, name] : regs) {
        const char* desc = r->description != nullptr ? r->description : "";
        if (!shared)
            std::fprintf(st, "  %-*s %4u  %s\n", w, name.c_str(), r->width, desc);
        else if (register_owner(r->name) == dptr)
            std::fprintf(st, "  %*s %-*s %4u  %s\n", static_cast<int>(std::strlen(dname)), "", w, name.c_str(),
                         r->width, desc);
        else
            std::fprintf(st, "  %s %-*s %4u  %s\n", dname, w, name.c_str(), r->width, desc);
    }
    return SCPE_OK;
}

t_stat help_dev_set(FILE* st, DEVICE* dptr, bool silent) {
    const char* dname = sim_dev_display_name(dptr);
    bool headed = false;
    // The title is written with the first command line, so a device without SET commands prints no
    // title, and headed tells the end of the function whether there was one.
    auto line = [&](const std::string& command, const char* help) {
        if (!headed) std::fprintf(st, "\n%s device SET commands:\n\n", dname);
        headed = true;
        help_line(st, command, help);
    };
    const std::string d = dname;
    // An entry with mask 0 ends the table. Entries without a set name can't be set and are passed
    // over.
    for (const MODIFIER* m = dptr->modifiers; m != nullptr && m->mask != 0; ++m) {
        if (m->set_name == nullptr || !device_level(dptr, m)) continue;
        line("set " + d + " " + m->set_name + value_suffix(m), m->help);
    }
    if (dptr->flags & DEVICE_CAN_DISABLE) {
        // The temporary string lives until the call returns, and help_line prints it before that,
        // so passing its c_str is enough.
        line("set " + d + " ENABLE", ("Enables device " + d).c_str());
        line("set " + d + " DISABLE", ("Disables device " + d).c_str());
    }
    bool flag_descriptions = false;
    if (dptr->flags & DEVICE_DEBUG) {
        line("set " + d + " DEBUG", ("Enables debugging for device " + d).c_str());
        line("set " + d + " NODEBUG", ("Disables debugging for device " + d).c_str());
        if (dptr->debug_flags != nullptr && dptr->debug_flags[0].name != nullptr) {
            std::string names;
            for (const DEBTAB* f = dptr->debug_flags; f->name != nullptr; ++f) {
                // The flag names are joined into one example command, such as DEBUG=READ;WRITE.
                if (!names.empty()) names += ";";
                names += f->name;
                if (f->description != nullptr && *f->description != '\0') flag_descriptions = true;
            }
            line("set " + d + " DEBUG=" + names, ("Enables specific debugging for device " + d).c_str());
            line("set " + d + " NODEBUG=" + names, ("Disables specific debugging for device " + d).c_str());
        }
    }
    if (dptr->unit_count > 1) {
        // The first unit stands for the rest here: its flags decide whether ENABLE and DISABLE are
        // listed for units. The "n" in the text is where the user puts the unit number.
        if (dptr->units != nullptr && (dptr->units[0].flags & UNIT_CAN_DISABLE)) {
            line("set " + d + "n ENABLE", ("Enables unit " + d + "n").c_str());
            line("set " + d + "n DISABLE", ("Disables unit " + d + "n").c_str());
        }
        const uint32_t type = dptr->flags & DEVICE_TYPE_MASK;
        if ((dptr->flags & DEVICE_DEBUG) && (type == DEVICE_TYPE_DISK || type == DEVICE_TYPE_TAPE)) {
            line("set " + d + "n DEBUG", ("Enables debugging for device unit " + d + "n").c_str());
            line("set " + d + "n NODEBUG", ("Disables debugging for device unit " + d + "n").c_str());
        }
        for (const MODIFIER* m = dptr->modifiers; m != nullptr && m->mask != 0; ++m) {
            if (m->set_name == nullptr || !unit_level(m)) continue;
            line("set " + d + "n " + m->set_name + value_suffix(m), m->help);
        }
    }
    // The list of debug flags appears only if at least one has a description; flags without one
    // are then listed by name alone.
    if (flag_descriptions) {
        std::fprintf(st, "\n*%s device DEBUG settings:\n", dname);
        for (const DEBTAB* f = dptr->debug_flags; f->name != nullptr; ++f)
            std::fprintf(st, "%4s%-12s%s\n", "", f->name, f->description != nullptr ? f->description : "");
    }
    if (!headed && !flag_descriptions && !silent)
        std::fprintf(st, "No SET help is available for the %s device\n", dname);
    return SCPE_OK;
}

t_stat help_dev_show(FILE* st, DEVICE* dptr, bool silent) {
    const char* dname = sim_dev_display_name(dptr);
    const std::string d = dname;
    bool headed = false;
    auto line = [&](const std::string& command, const char* help) {
        if (!headed) std::fprintf(st, "\n%s device SHOW commands:\n\n", dname);
        headed = true;
        help_line(st, command, help);
    };
    // The "=arg" hint is given to extended modifiers that take an argument for SHOW.
    auto arg = [](const MODIFIER* m) { return (m->mask & MOD_EXTENDED) && (m->mask & MOD_SHOW_ARG) ? "=arg" : ""; };
    for (const MODIFIER* m = dptr->modifiers; m != nullptr && m->mask != 0; ++m) {
        // A modifier needs both a show routine and a show name to be listed; one without either
        // can't be shown by name.
        if (m->show_action == nullptr || m->show_name == nullptr || !device_level(dptr, m)) continue;
        line("show " + d + " " + m->show_name + arg(m), m->help);
    }
    if (dptr->flags & DEVICE_DEBUG) line("show " + d + " DEBUG", ("Displays debugging status for device " + d).c_str());
    if (dptr->unit_count > 1) {
        for (const MODIFIER* m = dptr->modifiers; m != nullptr && m->mask != 0; ++m) {
            if (m->show_action == nullptr || m->show_name == nullptr || !unit_level(m)) continue;
            line("show " + d + "n " + m->show_name + arg(m), m->help);
        }
    }
    if (!headed && !silent) std::fprintf(st, "No SHOW help is available for the %s device\n", dname);
    return SCPE_OK;
}

t_stat help_dev_attach(FILE* st, DEVICE* dptr, bool silent) {
    const char* dname = sim_dev_display_name(dptr);
    // The device's own attach help replaces everything below, title included, and it is called
    // whether or not silent is set.
    if (dptr->attach_help != nullptr) return dptr->attach_help(st, dptr, dptr->units, 0, nullptr);
    auto header = [&] { std::fprintf(st, "\n%s device attach commands:\n\n", dname); };
    switch (dptr->flags & DEVICE_TYPE_MASK) {
    case DEVICE_TYPE_MUX:
        // The weak function's address is null when the library isn't linked in; the device is then
        // treated like one without attach help.
        if (tmxr_attach_help != nullptr) {
            header();
            return tmxr_attach_help(st, dptr, 0);
        }
        break;
    case DEVICE_TYPE_DISK:
        if (sim_disk_attach_help != nullptr) {
            header();
            return sim_disk_attach_help(st, dptr, dptr->units, 0, nullptr);
        }
        break;
    case DEVICE_TYPE_TAPE:
        if (sim_tape_attach_help != nullptr) {
            header();
            return sim_tape_attach_help(st, dptr, dptr->units, 0, nullptr);
        }
        break;
    case DEVICE_TYPE_ETHERNET:
        if (eth_attach_help != nullptr) {
            header();
            return eth_attach_help(st, dptr);
        }
        break;
    default: break;
    }
    // In silent mode a missing section leaves no trace. When the user asked for it directly, the
    // device's general help follows the message.
    if (!silent) {
        std::fprintf(st, "No ATTACH help is available for the %s device\n", dname);
        if (dptr->help != nullptr) dptr->help(st, dptr, dptr->units, 0, nullptr);
    }
    return SCPE_OK;
}

t_stat help_dev_breakpoints(FILE* st, DEVICE* dptr, bool silent) {
    const char* dname = sim_dev_display_name(dptr);
    // The default device speaks for the whole simulator, so its messages on missing breakpoint
    // support appear even in silent mode.
    const bool is_default = dptr == sim_default_device;
    if (sim_brk_allowed_types == 0) {
        if (is_default) {
            std::fprintf(st, "Breakpoints are not supported in the %s simulator\n", machine_name);
            if (dptr->help != nullptr) dptr->help(st, dptr, dptr->units, 0, nullptr);
        } else if (!silent) {
            std::fprintf(st, "No BREAK help is available for the %s device\n", dname);
        }
        return SCPE_OK;
    }
    // The device's own table comes first; an entry with types 0 ends it.
    if (dptr->break_types != nullptr && dptr->break_types[0].types != 0) {
        std::fprintf(st, "%s supports the following breakpoint types:\n", dname);
        for (const BRKTYPE* b = dptr->break_types; b->types != 0; ++b)
            std::fprintf(st, "  %s     %s\n", type_letters(b->types).c_str(), b->description != nullptr ? b->description : "");
    } else if (is_default) {
        // The types are listed only if there are more than the default ones, which the last line
        // names anyway.
        if (sim_brk_allowed_types & ~sim_brk_default_types) {
            std::fprintf(st, "%s supports the following breakpoint types:\n", dname);
            for (int i = 0; i < 26; ++i)
                if (sim_brk_allowed_types & (1u << i)) std::fprintf(st, "  -%c\n", 'A' + i);
        }
    } else {
        if (!silent) std::fprintf(st, "No BREAK help is available for the %s device\n", dname);
        return SCPE_OK;
    }
    std::fprintf(st, "The default breakpoint type is: %s\n", type_letters(sim_brk_default_types).c_str());
    return SCPE_OK;
}

// Chooses the help for a device by the first word of the text. No word means general help, a
// command name picks the matching generator, and the rest goes to the device's own help routine if
// it has one.
t_stat help_dev(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flags, const char* text) {
    if (uptr == nullptr) uptr = dptr->units;
    char word[SIM_CMD_LINE_SIZE];
    const char* rest = sim_scan_glyph(text != nullptr ? text : "", word, 0, true, false, 0);
    const char* dname = sim_dev_display_name(dptr);
    if (word[0] == '\0') {
        if (dptr->help != nullptr) return dptr->help(st, dptr, uptr, flags, "");
        if (dptr->description != nullptr)
            std::fprintf(st, "%s %s help\n", dptr->description(dptr), dname);
        else
            std::fprintf(st, "%s help\n", dname);
        // The generators run in silent mode here, so a section the device has nothing for is
        // mostly left out instead of filling the page with "not available" lines.
        help_dev_set(st, dptr, true);
        help_dev_show(st, dptr, true);
        help_dev_attach(st, dptr, true);
        help_dev_registers(st, dptr, true);
        help_dev_breakpoints(st, dptr, true);
        return SCPE_OK;
    }
    // The word goes through the command table, so the tests below can compare with the command's
    // full name whatever form the user typed.
    CMDTAB* cmd = sim_command_lookup(word);
    if (cmd == nullptr) {
        // REGISTERS is tried only when the word names no command.
        if (sim_abbreviates(word, "REGISTERS")) return help_dev_registers(st, dptr, false);
        if (dptr->help != nullptr) return dptr->help(st, dptr, uptr, flags, text);
        std::fprintf(st, "No %s help is available for the %s device\n", word, dname);
        return SCPE_OK;
    }
    (void)rest;
    const std::string name = cmd->name;
    if (name == "SET") return help_dev_set(st, dptr, false);
    if (name == "SHOW") return help_dev_show(st, dptr, false);
    if (name == "ATTACH") return help_dev_attach(st, dptr, false);
    if (name == "BREAK") return help_dev_breakpoints(st, dptr, false);
    if (cmd->action == examine_deposit_cmd) {
        // The whole text is passed on, its first word included, so the device's routine can see
        // which command was meant.
        if (dptr->help != nullptr) return dptr->help(st, dptr, uptr, flags, text);
        std::fprintf(st, "No help available for the %s %s command\n", name.c_str(), dname);
        return SCPE_OK;
    }
    if (dptr->help != nullptr) return dptr->help(st, dptr, uptr, flags, text);
    std::fprintf(st, "No %s help is available for the %s device\n", name.c_str(), dname);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// SHOW MODIFIERS and SHOW SHOW

namespace {

// With a device, the user asked for it, so "no help" messages appear. Without one, the listing
// covers all machine and internal devices and stays silent about those with nothing to show;
// leftover text is then an error.
t_stat show_help_of(FILE* st, DEVICE* dptr, const char* text, t_stat (*generator)(FILE*, DEVICE*, bool)) {
    if (dptr != nullptr) return generator(st, dptr, false);
    if (*sim_skip_spaces(text != nullptr ? text : "") != '\0') return SCPE_2MARG;
    for (DEVICE** d = machine_device_list; *d != nullptr; ++d) generator(st, *d, true);
    for (DEVICE* d : sim_internal_devices)
        if (d != nullptr) generator(st, d, true);
    return SCPE_OK;
}

}  // namespace

t_stat show_dev_modifiers(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char* text) {
    return show_help_of(st, dptr, text, help_dev_set);
}

t_stat show_dev_show(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char* text) {
    return show_help_of(st, dptr, text, help_dev_show);
}

// ---------------------------------------------------------------------------
// The HELP command

namespace {

// Output goes to the console as asked and, flat, to the log when one is open.
template <typename F>
t_stat to_console_and_log(int32_t flags, F&& print) {
    // The print function runs a second time when a log is open, so it must be repeatable. The flat
    // flag keeps that run from prompting, and just the console run's status is returned.
    t_stat r = print(stdout, flags);
    if (sim_log_stream != nullptr) {
        print(sim_log_stream, flags | SIM_HELP_FLAT);
        std::fflush(sim_log_stream);
    }
    std::fflush(stdout);
    return r;
}

// A help string: a topic path ("*...") through the engine, in the row's own
// help text or the built-in one, or plain text as it is.
t_stat show_help_string(int32_t flags, const char* help, const char* base, const char* rest) {
    // The row's text is cut before the typed words are added, so a long help string can't push
    // them out.
    std::string text = help;
    if (text.size() > HELP_STRING_MAX) text.resize(HELP_STRING_MAX);
    rest = sim_skip_spaces(rest != nullptr ? rest : "");
    // For a topic path the added words lead further down: "*Commands SET" followed by "LOG" looks
    // for LOG below that topic.
    if (*rest != '\0') text += std::string(" ") + rest;
    return to_console_and_log(flags, [&](FILE* st, int32_t f) -> t_stat {
        if (text[0] == '*')
            return help_hier_run(st, nullptr, nullptr, f, base != nullptr ? base : sim_help_text, text.c_str() + 1);
        std::fputs(text.c_str(), st);
        return SCPE_OK;
    });
}

// The commands HELP lists: the machine's, then the framework's that no
// machine command hides.
std::vector<const CMDTAB*> commands_with_help() {
    std::vector<const CMDTAB*> rows;
    auto hidden = [](const char* name) {
        for (const CMDTAB* m = sim_machine_commands; m != nullptr && m->name != nullptr; ++m)
            if (std::strcmp(m->name, name) == 0) return true;
        return false;
    };
    for (const CMDTAB* m = sim_machine_commands; m != nullptr && m->name != nullptr; ++m)
        if (m->help != nullptr) rows.push_back(m);
    for (const CMDTAB* c = sim_framework_commands; c->name != nullptr; ++c)
        if (c->help != nullptr && !hidden(c->name)) rows.push_back(c);
    return rows;
}

void print_command_list(FILE* st) {
    std::vector<const CMDTAB*> rows = commands_with_help();
    // The rows come from two tables, so they are sorted together by name before printing.
    std::sort(rows.begin(), rows.end(),
              [](const CMDTAB* a, const CMDTAB* b) { return std::strcmp(a->name, b->name) < 0; });
    size_t longest = 0;
    for (const CMDTAB* c : rows) longest = std::max(longest, std::strlen(c->name));
    std::fputs("Help is available for the following commands:\n\n", st);
    // The five blanks between columns are added to the limit too, which lets names reach column
    // 79.
    Columns columns(st, 4, longest + 5, 79 + 5);
    for (const CMDTAB* c : rows) columns.add(c->name);
    std::fputs("\n", st);
}

void print_device_help_list(FILE* st) {
    for (DEVICE** dp = machine_device_list; *dp != nullptr; ++dp) {
        DEVICE* d = *dp;
        const char* n = sim_dev_display_name(d);
        const uint32_t type = d->flags & DEVICE_TYPE_MASK;
        if (d->help != nullptr) std::fprintf(st, "h{elp} %-17s display help for device %s\n", n, n);
        if (d->attach_help != nullptr || type == DEVICE_TYPE_DISK || type == DEVICE_TYPE_TAPE || type == DEVICE_TYPE_MUX)
            std::fprintf(st, "h{elp} %s ATTACH\t display help for device %s ATTACH command\n", n, n);
        if (d->registers != nullptr && d->registers[0].name != nullptr)
            std::fprintf(st, "h{elp} %s REGISTERS\t display help for device %s register variables\n", n, n);
        bool modifier_help = false;
        // One modifier with a help text is enough for the SET line to appear.
        for (const MODIFIER* m = d->modifiers; m != nullptr && m->mask != 0; ++m)
            if (m->help != nullptr) modifier_help = true;
        if (modifier_help) std::fprintf(st, "h{elp} %s SET\t\t display help for device %s SET commands (modifiers)\n", n, n);
    }
}

// A device or unit named by the word, disabled ones included.
DEVICE* find_help_device(const char* word, UNIT** uptr) {
    *uptr = nullptr;
    // A word that names a device is taken as its first unit. Only when that fails is it split into
    // a name and a unit number.
    if (DEVICE* d = sim_lookup_dev(word)) {
        *uptr = d->units;
        return d;
    }
    for (DEVICE** dp = machine_device_list; *dp != nullptr; ++dp) {
        DEVICE* d = *dp;
        for (const char* name : {d->name, d->logical_name}) {
            if (name == nullptr) continue;
            size_t n = std::strlen(name);
            // The word must continue with a digit, which also keeps strtoul from accepting a sign
            // or blanks. "DSK2" splits into the name "DSK" and unit 2.
            if (std::strncmp(word, name, n) != 0 || !std::isdigit(static_cast<unsigned char>(word[n]))) continue;
            char* end = nullptr;
            unsigned long u = std::strtoul(word + n, &end, 10);
            // Trailing characters or a unit the device lacks move the search on, since another
            // name may still fit: "D12" may be unit 12 of "D" or unit 2 of "D1".
            if (*end != '\0' || u >= d->unit_count) continue;
            *uptr = d->units + u;
            return d;
        }
    }
    return nullptr;
}

t_stat device_help(int32_t flags, DEVICE* dptr, UNIT* uptr, const char* text) {
    // This notice goes to the console alone; the help itself goes through to_console_and_log.
    if (dptr->flags & DEVICE_DISABLED) std::printf("Device %s is currently disabled\n", sim_dev_display_name(dptr));
    return to_console_and_log(flags, [&](FILE* st, int32_t f) { return help_dev(st, dptr, uptr, f, text); });
}

// HELP for one command row (word: what was typed after HELP, rest: the words
// after it).
t_stat command_help(int32_t flags, const CMDTAB* cmd, const char* rest) {
    char word[SIM_CMD_LINE_SIZE];
    const char* after = sim_scan_glyph(rest, word, 0, true, false, 0);
    const std::string name = cmd->name;
    // HELP SET and HELP SHOW followed by a word are about that word: first a device or unit, then
    // an entry in the global tables.
    if ((cmd->action == set_cmd || cmd->action == show_command) && word[0] != '\0') {
        UNIT* uptr = nullptr;
        if (DEVICE* dptr = find_help_device(word, &uptr))
            return device_help(flags, dptr, uptr, cmd->action == set_cmd ? "SET" : "SHOW");
        if (cmd->action == set_cmd) {
            CMDTAB* row = lookup_cmd(set_global_table, word);
            if (row == nullptr) return SCPE_ARG;
            if (row->help != nullptr) return show_help_string(flags, row->help, row->help_base, after);
            // A known entry without help of its own falls back to the general topic for the
            // command.
            return show_help_string(flags, "*Commands SET", nullptr, "");
        }
        SUBTAB* row = lookup_set_show(show_global_table, word);
        if (row == nullptr) return SCPE_ARG;
        if (row->help != nullptr && *row->help != '\0') return show_help_string(flags, row->help, nullptr, after);
        return show_help_string(flags, "*Commands SHOW", nullptr, "");
    }
    if (cmd->help == nullptr) {
        auto alias_of = [cmd](const CMDTAB* table) -> const CMDTAB* {
            // Another row with the same action and argument does the same work, so its help
            // applies. It must have help text, which is why the call below goes no deeper than one
            // level.
            for (const CMDTAB* c = table; c != nullptr && c->name != nullptr; ++c)
                if (c != cmd && c->help != nullptr && c->action == cmd->action && c->arg == cmd->arg) return c;
            return nullptr;
        };
        const CMDTAB* same = alias_of(sim_framework_commands);
        if (same == nullptr) same = alias_of(sim_machine_commands);
        if (same == nullptr) {
            std::printf("No help available for the %s command\n", cmd->name);
            // The message is already printed, and STATUS_NO_MESSAGE marks the error as reported.
            return SCPE_ARG | STATUS_NO_MESSAGE;
        }
        std::printf("%s is an alias for the %s command:\n", cmd->name, same->name);
        return command_help(flags, same, rest);
    }
    const bool help_help = name == "HELP";  // HELP HELP: the topic, then the device help list
    if (cmd->action == examine_deposit_cmd || name == "BOOT") {
        // For these commands the default device's own help comes first, and the command's general
        // help follows it.
        DEVICE* d = sim_default_device;
        if (d != nullptr && d->help != nullptr)
            to_console_and_log(flags, [&](FILE* st, int32_t f) { return d->help(st, d, d->units, f, cmd->name); });
    }
    t_stat r = show_help_string(flags, cmd->help, cmd->help_base, rest);
    if (help_help) to_console_and_log(flags, [](FILE* st, int32_t) {
            print_device_help_list(st);
            return SCPE_OK;
        });
    return r;
}

}  // namespace

// Handles HELP by what follows it: nothing lists the commands, a command name shows that command's
// help, and any other word is looked up as a device or unit.
t_stat help_cmd(int32_t, const char* text) {
    const char* cptr = sim_scan_switches(text);
    if (cptr == nullptr) return SCPE_INVSW;
    // The F switch asks for flat output, which prints a topic with all its subtopics instead of
    // prompting.
    const int32_t flags = (sim_switch_word & SWMASK('F')) ? SIM_HELP_FLAT : 0;
    char word[SIM_CMD_LINE_SIZE];
    const char* rest = sim_scan_glyph(cptr, word, 0, true, false, 0);
    if (word[0] == '\0') {
        return to_console_and_log(flags, [](FILE* st, int32_t) {
            print_command_list(st);
            return SCPE_OK;
        });
    }
    // Commands are tried before devices, so a command hides a device of the same name here.
    if (CMDTAB* cmd = sim_command_lookup(word)) return command_help(flags, cmd, rest);
    const bool device_word = std::strcmp(word, "DEVICE") == 0;
    // After the word DEVICE the next word is looked up only as a device, which reaches one whose
    // name is also a command's.
    if (device_word) rest = sim_scan_glyph(rest, word, 0, true, false, 0);
    UNIT* uptr = nullptr;
    DEVICE* dptr = word[0] != '\0' ? find_help_device(word, &uptr) : nullptr;
    if (dptr == nullptr) {
        std::printf("No HELP available for %s%s %s\n", device_word ? "DEVICE " : "", word, sim_skip_spaces(rest));
        // As above, the user has been told, so the status carries STATUS_NO_MESSAGE.
        return SCPE_ARG | STATUS_NO_MESSAGE;
    }
    return device_help(flags, dptr, uptr, rest);
}
