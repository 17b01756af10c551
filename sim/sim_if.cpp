// IF, ELSE and ASSERT: the condition forms, the comparison of operands and
// the IF state that lets ELSE follow an IF.
#include "scp.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Comparison operators, searched in this order; a row is true when the
// comparison gives one of its two results.
struct CompareOp {
    const char* text;
    int32_t result1;
    int32_t result2;
    // Reverses the match, which is how != works: both of its results are 0, so a comparison that
    // gives 1 does not match and the row comes out true.
    bool invert;
};
const CompareOp compare_ops[] = {
    {"==", 0, 0, false}, {"EQU", 0, 0, false}, {"!=", 0, 0, true},  {"NEQ", 0, 0, true},
    {"<", -1, -1, false}, {"LSS", -1, -1, false}, {"<=", 0, -1, false}, {"LEQ", 0, -1, false},
    {">", 1, 1, false},  {"GTR", 1, 1, false},  {">=", 0, 1, false}, {"GEQ", 0, 1, false},
};

bool is_quote(char c) { return c == '"' || c == '\''; }

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

int32_t sign(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The text of an operand inside its quotes read as a number that ends
// exactly at the closing quote.
bool quoted_number(const std::string& operand, long long* value) {
    if (operand.size() < 2 || !is_quote(operand[0])) return false;
    const char* start = operand.c_str() + 1;
    const char* closing = operand.c_str() + operand.size() - 1;
    if (*closing != operand[0]) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the C prefixes, so "0x10" is 16 and "010" is 8. Because the parse must stop at
    // the closing quote, "12AB" is a text, and so is "12 " with a trailing space.
    long long v = std::strtoll(start, &end, 0);
    if (end == start || end != closing) return false;
    const char* digits = sim_skip_spaces(start);
    if (*digits == '+' || *digits == '-') ++digits;
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    // Clamped to the int32_t range, so "3000000000" compares as 2147483647.
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *value = v;
    return true;
}

// Two files that cannot be opened count as equal, and one that cannot be opened is less than one
// that can.
int32_t compare_files(const std::string& name1, const std::string& name2) {
    FilePtr f1(std::fopen(name1.c_str(), "rb"));
    FilePtr f2(std::fopen(name2.c_str(), "rb"));
    if (!f1 && !f2) return 0;
    if (!f2) return 1;
    if (!f1) return -1;
    for (;;) {
        int c1 = std::fgetc(f1.get());
        int c2 = std::fgetc(f2.get());
        // A file that is a prefix of the other is the lesser: for "AB" against "ABC" the third
        // step gives -1 - 67, hence -1.
        if (c1 != c2) return sign(static_cast<long long>(c1) - c2);  // EOF counts as -1
        if (c1 == EOF) return 0;
    }
}

// The next operand: a word with quotes respected, upper-cased under -I; an
// unquoted name of an environment variable (not a register of the device)
// stands for its value in quotes.
const char* take_operand(const char* p, std::string& operand, DEVICE* dptr) {
    bool fold = (sim_switch_word & SWMASK('I')) != 0;
    std::vector<char> word(std::strlen(p) + 1);
    const char* rest = sim_scan_glyph(p, word.data(), 0, fold, true, '\\');
    operand = word.data();
    if (!operand.empty() && !is_quote(operand[0])) {
        const char* end = nullptr;
        // The register test covers the whole name: end must reach the terminator, and it is looked
        // at only when a register was found. A full register name therefore keeps its meaning even
        // if the environment holds a variable of that name.
        REGISTER* rptr = sim_lookup_reg(operand.c_str(), &end, dptr);
        bool is_register = rptr != nullptr && *end == '\0';
        const char* value = std::getenv(operand.c_str());
        if (value != nullptr && !is_register) {
            std::string v = value;
            if (fold)
                for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            operand = "\"" + v + "\"";
        }
    }
    return rest;
}

// The checks on text after a condition: IF needs actions, ASSERT takes none.
t_stat check_following(int32_t flag, const char* rest) {
    // The condition routines call this after parsing their operands and before they open or
    // compare files or read a location, so a malformed command is refused without evaluating its
    // condition.
    if (flag == IF_CMD_IF && *rest == '\0') return SCPE_2FARG;
    if (flag == IF_CMD_ASSERT && *rest != '\0') return SCPE_2MARG;
    return SCPE_OK;
}

t_stat string_condition(int32_t flag, const char* p, DEVICE* dptr, std::string op1, bool* result,
                        const char** rest) {
    p = sim_skip_spaces(p);
    std::vector<char> word(std::strlen(p) + 1);
    // The scanned word serves the operator search and the error messages. p stays where it was,
    // because an operator may touch its operand, as in =="5", and the word then runs on into the
    // operand.
    sim_scan_glyph(p, word.data(), 0, true, false, 0);
    const CompareOp* found = nullptr;
    for (const CompareOp& op : compare_ops) {
        size_t n = std::strlen(op.text);
        // Keeps the longest match: for <=5 both < and <= fit, and taking < would leave =5 as the
        // operand.
        if (std::strncmp(word.data(), op.text, n) == 0 &&
            (found == nullptr || n > std::strlen(found->text)))
            found = &op;
    }
    if (found == nullptr) return sim_print_msg(SCPE_ARG, "Invalid operator: %s\n", word.data());
    p += std::strlen(found->text);
    // A letter operator must end where its name ends, so EQUAL is refused and not read as EQU with
    // the operand AL. The symbols need no such gap.
    if (std::isalpha(static_cast<unsigned char>(found->text[0])) &&
        std::isalnum(static_cast<unsigned char>(*p)))
        return sim_print_msg(SCPE_ARG, "Invalid operator: %s\n", word.data());
    p = sim_skip_spaces(p);
    std::string op2;
    p = take_operand(p, op2, dptr);
    if (op2.empty()) return SCPE_2FARG;
    // A bare word compares as the text it is.
    if (!is_quote(op2[0])) op2 = "\"" + op2 + "\"";
    if (t_stat r = check_following(flag, p); r != SCPE_OK) return r;
    int32_t c = sim_compare_operands(op1.c_str(), op2.c_str());
    bool hit = c == found->result1 || c == found->result2;
    *result = found->invert ? !hit : hit;
    *rest = p;
    return SCPE_OK;
}

t_stat exist_condition(int32_t flag, const char* p, bool* result, const char** rest) {
    std::vector<char> word(std::strlen(p) + 1);
    p = sim_scan_glyph(p, word.data(), 0, false, true, '\\');
    std::string name = word.data();
    if (name.empty()) return SCPE_2FARG;
    if (t_stat r = check_following(flag, p); r != SCPE_OK) return r;
    // The name is first tried exactly as scanned, quotes included. If that fails, a name in
    // matching quotes goes through sim_path_components and the path it returns is tried. Existing
    // here means that the file opens for reading.
    FilePtr f(std::fopen(name.c_str(), "r"));
    if (!f && name.size() >= 2 && is_quote(name[0]) && name.back() == name[0]) {
        if (char* full = sim_path_components(name.c_str(), "f")) {
            f.reset(std::fopen(full, "r"));
            std::free(full);
        }
    }
    *result = f != nullptr;
    *rest = p;
    return SCPE_OK;
}

// reg{[index]}|address {logical-op value} conditional-op value
t_stat location_condition(int32_t flag, const char* after_word, const std::string& operand,
                          DEVICE* dptr, UNIT* uptr, bool* result, const char** rest) {
    std::string word = operand;
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* end = nullptr;
    REGISTER* rptr = sim_lookup_reg(word.c_str(), &end, dptr);
    uint32_t index = 0;
    t_addr addr = 0;
    if (rptr != nullptr) {
        if (*end == '[') {
            // Subscripts are for register arrays. With a depth of 8, [7] is accepted and [8] gives
            // SCPE_SUB. The digit test keeps out the sign and leading spaces that strtoul would
            // accept.
            if (rptr->depth < 2) return SCPE_ARG;
            const char* q = end + 1;
            char* stop = nullptr;
            unsigned long n = std::strtoul(q, &stop, 10);
            if (stop == q || *stop != ']' || !std::isdigit(static_cast<unsigned char>(*q))) return SCPE_ARG;
            if (n >= rptr->depth) return SCPE_SUB;
            index = static_cast<uint32_t>(n);
            end = stop + 1;
        }
    } else if (sim_address_parser_hook != nullptr) {
        // Without a register the word is an address, read by the hook when there is one and in the
        // device's data radix otherwise. An end pointer that has not moved means that nothing was
        // read.
        addr = sim_address_parser_hook(dptr, word.c_str(), &end);
        if (end == word.c_str()) return SCPE_NXREG;
    } else {
        addr = sim_text_to_value(word.c_str(), &end, dptr->data_radix);
        if (end == word.c_str()) return SCPE_NXREG;
    }
    // The search specifier: the rest of the word, else the next word.
    std::string spec = end;
    const char* p = after_word;
    if (spec.empty()) {
        std::vector<char> next(std::strlen(p) + 1);
        p = sim_scan_glyph(p, next.data(), 0, false, false, 0);
        spec = next.data();
        if (spec.empty()) return SCPE_2FARG;
    }
    if (t_stat r = check_following(flag, p); r != SCPE_OK) return r;
    if (rptr != nullptr) {
        if (sim_parse_search(spec.c_str(), rptr->radix, sim_opt_search) == nullptr) return SCPE_MISVAL;
        // The value has to be in the buffer before sim_search_test runs, as the test is handed the
        // search but no value.
        sim_examine_buffer[0] = sim_reg_get(rptr, index);
        *result = sim_search_test(sim_opt_search) != 0;
    } else {
        if (sim_parse_search_symbolic(spec.c_str(), dptr->data_radix, sim_opt_search_symbolic) == nullptr)
            return SCPE_MISVAL;
        // A read error becomes the command's status; if_cmd then queues nothing and leaves if_line
        // and if_taken as they were.
        if (t_stat r = sim_mem_get(dptr, uptr, addr); r != SCPE_OK) return r;
        *result = sim_search_test(sim_opt_search_symbolic) != 0;
    }
    *rest = p;
    return SCPE_OK;
}

}  // namespace

int32_t sim_compare_operands(const char* operand1, const char* operand2) {
    const std::string a = operand1, b = operand2;
    if (sim_switch_word & SWMASK('F')) {
        auto inner = [](const std::string& s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string(); };
        return compare_files(inner(a), inner(b));
    }
    long long va = 0, vb = 0;
    // Numbers go first: "10" against "9" gives 1 here, while as texts it would give -1, since '1'
    // sorts before '9'. If just one side is a number, both are compared as texts.
    if (quoted_number(a, &va) && quoted_number(b, &vb)) return sign(va - vb);
    // With equal lengths the insides alone are compared, so 'abc' equals "abc" despite the
    // different quotes. The test for 2 keeps the subtraction below from wrapping.
    if (a.size() == b.size() && a.size() >= 2)
        return sign(std::memcmp(a.data() + 1, b.data() + 1, a.size() - 2));
    return sign(std::strcmp(a.c_str(), b.c_str()));
}

t_stat if_cmd(int32_t flag, const char* text) {
    t_stat r = SCPE_OK;
    const char* p = sim_parse_cmd_options(SIM_OPT_DEVICE, text, &r);
    if (p == nullptr) return r;
    DEVICE* dptr = sim_opt_device;
    UNIT* uptr = sim_opt_unit;
    if (*p == '\0') return SCPE_2FARG;
    SIM_DO_LEVEL& level = sim_do_current();
    if (flag != IF_CMD_ASSERT && level.from_action)
        return sim_print_msg(SCPE_UNK, "Invalid Command Sequence, IF/ELSE nesting not allowed\n");

    // ELSE has no condition and is settled before the device check. It reads the if_prev_ fields
    // while IF writes if_line and if_taken, so the values must be carried over between command
    // lines for ELSE to see them.
    if (flag == IF_CMD_ELSE) {
        if (!level.if_prev_line)
            return sim_print_msg(SCPE_UNK, "Invalid Command Sequence, ELSE not following IF\n");
        if (!level.if_prev_taken) sim_brk_setact(p);
        return SCPE_OK;
    }
    if (dptr == nullptr) return SCPE_NXDEV;

    bool invert = false;
    std::vector<char> word(std::strlen(p) + 1);
    const char* after = sim_scan_glyph(p, word.data(), 0, true, false, 0);
    if (std::strcmp(word.data(), "NOT") == 0) {
        invert = true;
        p = after;
        after = sim_scan_glyph(p, word.data(), 0, true, false, 0);
    }

    bool result = false;
    const char* rest = nullptr;
    // In the expression form rest points into this string, so it has to live until sim_brk_setact
    // has been given the actions.
    std::string expression_text;  // the expression form's unexpanded tail
    bool from_expression = false;
    if (std::strcmp(word.data(), "EXIST") == 0) {
        r = exist_condition(flag, after, &result, &rest);
    } else if (*p == '(') {
        // The expression as typed: its own quoted operands expand when it
        // is evaluated, and its actions expand when they run.
        expression_text = sim_unexpanded_text(p);
        // An expression that a variable supplied is only in the expanded line.
        if (*sim_skip_spaces(expression_text.c_str()) != '(') expression_text = p;
        from_expression = true;
        t_svalue value = 0;
        t_stat status = SCPE_OK;
        const char* end = sim_eval_expression(expression_text.c_str(), &value, true, &status);
        // A malformed expression is false, and says so: the evaluator
        // reports only its element and nesting errors itself.
        if (status == SCPE_INVEXPR) sim_print_msg(status, "%s\n", sim_status_text(status));
        result = status == SCPE_OK && value != 0;
        rest = end != nullptr ? sim_skip_spaces(end) : "";
        if (flag == IF_CMD_ASSERT) rest = "";
        else if (*rest == '\0') r = SCPE_2FARG;
    } else {
        std::string op1;
        const char* q = take_operand(p, op1, dptr);
        if (op1.empty()) return SCPE_2FARG;
        if (is_quote(op1[0]))
            r = string_condition(flag, q, dptr, op1, &result, &rest);
        else
            r = location_condition(flag, q, op1, dptr, uptr, &result, &rest);
    }
    if (r != SCPE_OK) return r;

    if (invert) result = !result;
    // Maps the actions back to the unexpanded line, so that variables in them expand when they
    // run. The expression form is left out because its rest points into expression_text, not into
    // the command line.
    if (!from_expression) rest = sim_unexpanded_text(rest);
    // Reached once the condition has been evaluated without an error return; an ASSERT that gets
    // here sets it to false.
    level.if_line = flag == IF_CMD_IF;
    if (result) {
        if (flag == IF_CMD_IF) {
            sim_brk_setact(rest);
            level.if_taken = true;
        }
        return SCPE_OK;
    }
    if (flag == IF_CMD_IF) {
        level.if_taken = false;
        return SCPE_OK;
    }
    return SCPE_AFAIL;
}
