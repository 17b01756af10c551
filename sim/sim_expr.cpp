// Expression evaluator of IF, ASSERT and SET ENVIRONMENT -A: C-style
// expressions over 64-bit signed integers, registers and environment
// variables, with string comparison when an operand is not a number.
//
// Two stacks: the infix text is tokenised and turned into a postfix sequence
// through an operator stack, then the postfix sequence is evaluated on a
// stack of operand texts. Results travel between steps as signed decimal
// text, so a register, a variable or an intermediate result is just a text.
// EXPSTACK and EXPEVAL of SCP-PROCESS trace every step.
#include "scp.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ExprOp {
    const char* text;
    int precedence;  // lower binds more tightly
    bool unary;
    const char* description;
    bool string_compare;  // compares texts when an operand is not a number
};

// Searched in this order: two-character operators come before their
// one-character prefixes.
const ExprOp expr_ops[] = {
    {"(", 99, false, "Open Parenthesis", false},
    {")", 99, false, "Close Parenthesis", false},
    {"+", 4, false, "Addition", false},
    {"-", 4, false, "Subtraction", false},
    {"*", 3, false, "Multiplication", false},
    {"/", 3, false, "Division", false},
    {"%", 3, false, "Modulus", false},
    {"&&", 11, false, "Logical AND", false},
    {"||", 12, false, "Logical OR", false},
    {"&", 8, false, "Bitwise AND", false},
    {">>", 5, false, "Bitwise Right Shift", false},
    {"<<", 5, false, "Bitwise Left Shift", false},
    {"|", 10, false, "Bitwise Inclusive OR", false},
    {"^", 9, false, "Bitwise Exclusive OR", false},
    {"==", 7, false, "Equality", true},
    {"!=", 7, false, "Inequality", true},
    {"<=", 6, false, "Less than or Equal", true},
    {"<", 6, false, "Less than", true},
    {">=", 6, false, "Greater than or Equal", true},
    {">", 6, false, "Greater than", true},
    {"!", 2, true, "Logical Negation", false},
    {"~", 2, true, "Bitwise Compliment", false},
};

const ExprOp* op_open() { return &expr_ops[0]; }
const ExprOp* op_close() { return &expr_ops[1]; }
const ExprOp* op_add() { return &expr_ops[2]; }
const ExprOp* op_sub() { return &expr_ops[3]; }

template <typename... Args>
void expr_debug(uint32_t mask, const char* fmt, Args... args) {
    if (sim_dbg_enabled(mask, &sim_scp_dev)) sim_dbg_dev(mask, &sim_scp_dev, fmt, args...);
}

struct ExprEntry {
    const ExprOp* op;  // nullptr: an operand
    std::string text;
};

int32_t expr_live_stacks;  // numbers the stacks in the debug trace

class ExprStack {
  public:
    ExprStack() : id_(++expr_live_stacks) {
        expr_debug(SIM_DBG_EXPSTACK, "[Stack %d has been allocated]\n", id_);
    }
    ~ExprStack() {
        expr_debug(SIM_DBG_EXPSTACK, "[Stack %d has been deallocated]\n", id_);
        --expr_live_stacks;
    }
    ExprStack(const ExprStack&) = delete;
    ExprStack& operator=(const ExprStack&) = delete;

    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    const ExprEntry& at(size_t i) const { return entries_[i]; }

    void push(const ExprOp* op, const std::string& text) {
        trace("Pushing", op, text);
        entries_.push_back({op, text});
    }
    bool pop(ExprEntry& out) {
        if (entries_.empty()) return false;
        out = std::move(entries_.back());
        entries_.pop_back();
        trace("Popping", out.op, out.text);
        return true;
    }
    const ExprEntry* top() const {
        if (entries_.empty()) return nullptr;
        trace("Topping", entries_.back().op, entries_.back().text);
        return &entries_.back();
    }

  private:
    void trace(const char* what, const ExprOp* op, const std::string& text) const {
        if (!sim_dbg_enabled(SIM_DBG_EXPSTACK, &sim_scp_dev)) return;
        if (op != nullptr)
            sim_dbg_dev(SIM_DBG_EXPSTACK, &sim_scp_dev, "[Stack %d - %s '%s'(precedence %d)]\n", id_, what,
                        op->text, op->precedence);
        else
            sim_dbg_dev(SIM_DBG_EXPSTACK, &sim_scp_dev, "[Stack %d - %s %s]\n", id_, what, text.c_str());
    }

    int32_t id_;
    std::vector<ExprEntry> entries_;
};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
struct ExprToken {
    const ExprOp* op = nullptr;  // nullptr: an operand
    std::string text;
};

// The digits of a number at p (its prefix rules), or false when a letter or
// digit follows directly.
bool scan_number(const char*& p) {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        const char* start = p;
        while (std::isxdigit(static_cast<unsigned char>(*p))) ++p;
        if (p == start) return false;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        p += 2;
        const char* start = p;
        while (*p == '0' || *p == '1') ++p;
        if (p == start) return false;
    } else if (p[0] == '0') {
        ++p;
        while (*p >= '0' && *p <= '7') ++p;
    } else {
        while (is_digit(*p)) ++p;
    }
    return !(is_letter(*p) || is_digit(*p) || *p == '_');
}

// One token at p (blanks around it are skipped); false on an element that is
// not part of an expression, with p at it.
bool next_token(const char*& p, ExprToken& token, bool upper_case) {
    while (sim_is_space(*p)) ++p;
    const char* start = p;
    token.op = nullptr;
    if (is_letter(*p) || *p == '_') {
        while (is_letter(*p) || is_digit(*p) || *p == '.' || *p == '_') ++p;
    } else if ((*p == '+' || *p == '-') && is_digit(p[1])) {
        ++p;
        if (!scan_number(p)) {
            p = start;
            return false;
        }
    } else if (is_digit(*p)) {
        if (!scan_number(p)) {
            p = start;
            return false;
        }
    } else if (*p == '"' || *p == '\'') {
        char q = *p++;
        while (*p != '\0' && *p != q) {
            if (*p == '\\' && p[1] != '\0') ++p;
            ++p;
        }
        if (*p != q) {
            p = start;
            return false;
        }
        ++p;
    } else {
        for (const ExprOp& op : expr_ops) {
            size_t n = std::strlen(op.text);
            if (std::strncmp(p, op.text, n) == 0) {
                token.op = &op;
                token.text = op.text;
                p += n;
                while (sim_is_space(*p)) ++p;
                return true;
            }
        }
        return false;
    }
    token.text.assign(start, p);
    if (upper_case && (token.text[0] == '"' || token.text[0] == '\''))
        for (char& c : token.text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (sim_is_space(*p)) ++p;
    return true;
}

// The argument and %...% expansion of a quoted operand. A leading "%%"
// becomes the "%" that is dropped again afterwards: it keeps the line
// expander from decoding a line that is one quoted string and from replacing
// a first word that names a variable, so the quoted text is compared as
// written.
std::string expand_quoted(const std::string& text) {
    std::vector<char> line(SIM_CMD_LINE_SIZE);
    std::string guarded = "%%" + text;
    if (guarded.size() + 2 > line.size()) line.resize(guarded.size() + 2);
    std::memcpy(line.data(), guarded.c_str(), guarded.size() + 1);
    static const char* const no_args[SIM_DO_ARGS] = {};
    const char* const* args = sim_do_current().args;
    sim_expand_cmd_line(line.data(), static_cast<int32_t>(line.size()), args != nullptr ? args : no_args);
    std::string expanded = line.data();
    if (!expanded.empty() && expanded[0] == '%') expanded.erase(0, 1);
    return expanded;
}

// The value of an operand text and the text it shows; true when it is a
// number.
bool operand_value(const std::string& text, t_svalue& value, std::string& shown) {
    value = 0;
    shown = text;
    if (!text.empty() && (is_letter(text[0]) || text[0] == '_')) {
        std::string upper = text;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        REGISTER* rptr = nullptr;
        size_t dot = upper.find('.');
        const char* end = nullptr;
        if (dot != std::string::npos) {
            DEVICE* dptr = sim_lookup_dev(upper.substr(0, dot).c_str());
            std::string reg = upper.substr(dot + 1);
            if (dptr != nullptr && !reg.empty()) {
                rptr = sim_lookup_reg(reg.c_str(), &end, dptr);
                if (rptr != nullptr && *end != '\0') rptr = nullptr;
            }
        } else {
            DEVICE* dptr = nullptr;
            rptr = sim_find_reg_any(upper.c_str(), &end, &dptr, nullptr);
            if (rptr != nullptr && *end != '\0') rptr = nullptr;
        }
        if (rptr != nullptr) {
            value = static_cast<t_svalue>(sim_reg_get(rptr, 0));
            shown = std::to_string(value);
            expr_debug(SIM_DBG_EXPEVAL, "[Value: %s=%s]\n", text.c_str(), shown.c_str());
            return true;
        }
        std::vector<char> buf(SIM_CMD_LINE_SIZE);
        const char* v = sim_lookup_variable(text.c_str(), buf.data(), buf.size());
        shown = v != nullptr ? v : "";
    } else if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
        std::string quoted = text;
        if (quoted[0] == '\'') {
            quoted.front() = '"';
            quoted.back() = '"';
        }
        shown = expand_quoted(quoted);
    }
    const char* end = nullptr;
    value = sim_text_to_signed(shown.c_str(), &end);
    bool number = !shown.empty() && end == shown.c_str() + shown.size();
    if (!number) value = 0;
    expr_debug(SIM_DBG_EXPEVAL, "[Value: %s=%s]\n", text.c_str(), shown.c_str());
    return number;
}

t_svalue apply_numeric(const ExprOp* op, t_svalue a, t_svalue b) {
    const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    const std::string t = op->text;
    if (t == "+") return static_cast<t_svalue>(ua + ub);
    if (t == "-") return static_cast<t_svalue>(ua - ub);
    if (t == "*") return static_cast<t_svalue>(ua * ub);
    if (t == "/") {
        if (b == 0) return INT64_MAX;
        if (a == INT64_MIN && b == -1) return INT64_MIN;
        return a / b;
    }
    if (t == "%") {
        if (b == 0 || b == -1) return 0;
        return a % b;
    }
    if (t == "&&") return (a != 0 && b != 0) ? 1 : 0;
    if (t == "||") return (a != 0 || b != 0) ? 1 : 0;
    if (t == "&") return a & b;
    if (t == "|") return a | b;
    if (t == "^") return a ^ b;
    if (t == ">>") {
        uint32_t n = static_cast<uint32_t>(b) & 0xFF;
        if (n >= 64) return a < 0 ? -1 : 0;
        return a >> n;
    }
    if (t == "<<") {
        uint32_t n = static_cast<uint32_t>(b) & 0xFF;
        if (n >= 64) return 0;
        return static_cast<t_svalue>(ua << n);
    }
    if (t == "==") return a == b;
    if (t == "!=") return a != b;
    if (t == "<=") return a <= b;
    if (t == "<") return a < b;
    if (t == ">=") return a >= b;
    if (t == ">") return a > b;
    if (t == "!") return b == 0 ? 1 : 0;
    if (t == "~") return ~b;
    return 0;
}

int compare_texts(const std::string& a, const std::string& b, bool nocase) {
    if (nocase) return sim_strcmp_nocase(a.c_str(), b.c_str());
    int r = std::strcmp(a.c_str(), b.c_str());  // strcmp compares unsigned bytes
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

t_svalue apply_string(const ExprOp* op, const std::string& a, const std::string& b, bool nocase) {
    int c = compare_texts(a, b, nocase);
    const std::string t = op->text;
    if (t == "==") return c == 0;
    if (t == "!=") return c != 0;
    if (t == "<=") return c <= 0;
    if (t == "<") return c < 0;
    if (t == ">=") return c >= 0;
    return c > 0;
}

// Evaluates the postfix sequence; SCPE_INVEXPR when it does not form an
// expression.
t_stat evaluate_postfix(const ExprStack& postfix, bool nocase, t_svalue& result) {
    ExprStack values;
    for (size_t i = 0; i < postfix.size(); ++i) {
        const ExprEntry& e = postfix.at(i);
        if (e.op == nullptr) {
            expr_debug(SIM_DBG_EXPEVAL, "[Expression element: %s\n", e.text.c_str());
            values.push(nullptr, e.text);
            continue;
        }
        expr_debug(SIM_DBG_EXPEVAL, "[Expression element: %s (%d)\n", e.op->text, e.op->precedence);
        ExprEntry right, left;
        if (!values.pop(right)) return SCPE_INVEXPR;
        if (e.op->unary) {
            left.text = "0";
        } else if (!values.pop(left)) {
            if (e.op != op_add() && e.op != op_sub()) return SCPE_INVEXPR;
            left.text.clear();  // a sign: the missing left operand is 0
        }
        t_svalue a, b;
        std::string ta, tb;
        bool na = operand_value(left.text, a, ta);
        bool nb = operand_value(right.text, b, tb);
        t_svalue r = ((na && nb) || !e.op->string_compare) ? apply_numeric(e.op, a, b)
                                                          : apply_string(e.op, ta, tb, nocase);
        values.push(nullptr, std::to_string(r));
    }
    if (values.size() != 1) return SCPE_INVEXPR;
    const ExprEntry* last = values.top();
    t_svalue v;
    std::string shown;
    if (operand_value(last->text, v, shown))
        result = v;
    else
        result = shown.size() > 2 ? 1 : 0;
    return SCPE_OK;
}

}  // namespace

const char* sim_eval_expression(const char* text, t_svalue* value, bool parens_required,
                                t_stat* status) {
    t_stat dummy;
    if (status == nullptr) status = &dummy;
    if (value != nullptr) *value = 0;
    *status = SCPE_OK;
    if (text == nullptr) {
        *status = SCPE_INVEXPR;
        return text;
    }
    expr_debug(SIM_DBG_EXPEVAL, "[Evaluate Expression: %s\n", text);
    const char* p = text;
    while (sim_is_space(*p)) ++p;
    if (parens_required && *p != '(') {
        *status = SCPE_INVEXPR;
        return text;
    }
    const bool nocase = (sim_switch_word & SWMASK('I')) != 0;
    auto invalid = [&](const char* at) {
        sim_print_all("Invalid Expression Element:\n%s\n%*s^\n", text, static_cast<int>(at - text), "");
        *status = SCPE_ARG | STATUS_NO_MESSAGE;
        return at;
    };

    ExprStack operators;
    ExprStack postfix;
    int32_t open_parens = 0;
    bool after_operand = false;  // the previous token ends an operand
    // An operator without its operands: the postfix sequence alone cannot
    // tell "1 +" from "+ 1", nor "% N" from "N %", so the shape is checked
    // here. Only "+" and "-" stand without a left operand (a sign).
    bool malformed = false;
    bool after_operator = false;  // the previous token is an operator waiting for its right operand
    // A binary operator first moves the operators that bind at least as
    // tightly to the output, then waits on the stack itself.
    auto push_operator = [&](const ExprToken& token) {
        while (const ExprEntry* top = operators.top()) {
            if (top->op->precedence > token.op->precedence) break;
            ExprEntry moved;
            operators.pop(moved);
            postfix.push(moved.op, moved.text);
        }
        operators.push(token.op, token.text);
    };
    while (*p != '\0') {
        const char* at = p;
        ExprToken token;
        if (!next_token(p, token, nocase)) return invalid(p);
        expr_debug(SIM_DBG_EXPEVAL, "[Glyph: %s]\n", token.text.c_str());
        if (token.op == nullptr && (token.text[0] == '+' || token.text[0] == '-') &&
            (after_operand || (postfix.empty() && operators.empty()))) {
            // 3 -5 is 3 - 5: the sign becomes the binary operator.
            token.op = token.text[0] == '+' ? op_add() : op_sub();
            std::string number = token.text.substr(1);
            token.text = token.op->text;
            // The operator first, then its operand.
            push_operator(token);
            postfix.push(nullptr, number);
            after_operand = true;
            after_operator = false;
            continue;
        }
        if (token.op == nullptr) {
            postfix.push(nullptr, token.text);
            after_operand = true;
            after_operator = false;
        } else if (token.op == op_open()) {
            operators.push(token.op, token.text);
            ++open_parens;
            after_operand = false;
            after_operator = false;
        } else if (token.op == op_close()) {
            if (after_operator) malformed = true;
            bool matched = false;
            ExprEntry moved;
            while (operators.pop(moved)) {
                if (moved.op == op_open()) {
                    matched = true;
                    break;
                }
                postfix.push(moved.op, moved.text);
            }
            if (!matched) {
                sim_print_all("Invalid Parenthesis nesting\n");
                return invalid(at);
            }
            --open_parens;
            after_operand = true;
            after_operator = false;
            if (parens_required && open_parens == 0) {
                p = at + 1;
                break;
            }
        } else {
            if (!token.op->unary && !after_operand && token.op != op_add() && token.op != op_sub())
                malformed = true;
            push_operator(token);
            after_operand = false;
            after_operator = true;
        }
    }
    if (open_parens > 0) {
        sim_print_all("Invalid Parenthesis nesting\n");
        return invalid(p);
    }
    if (after_operator) malformed = true;
    if (malformed) {
        *status = SCPE_INVEXPR;
        return p;
    }
    ExprEntry moved;
    while (operators.pop(moved)) postfix.push(moved.op, moved.text);

    t_svalue result = 0;
    t_stat r = evaluate_postfix(postfix, nocase, result);
    if (r != SCPE_OK) {
        *status = r;
        return p;
    }
    if (value != nullptr) *value = result;
    return p;
}
