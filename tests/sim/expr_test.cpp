// Expression evaluator: arithmetic checked against bash's $(( )) (run by the
// test itself), the evaluator's own rules, registers, variables, strings and
// malformed expressions.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Eval {
    t_stat status;
    t_svalue value;
    std::string rest;
    std::string printed;
};

Eval eval(const std::string& text, bool parens = false) {
    Eval e{};
    testing::internal::CaptureStdout();
    const char* rest = sim_eval_expression(text.c_str(), &e.value, parens, &e.status);
    e.printed = testing::internal::GetCapturedStdout();
    e.rest = rest != nullptr ? rest : "<null>";
    return e;
}

// Every expression of the table is evaluated by bash too; bash's answers are
// the expected values. Each one is valid C as well, and stays away from the
// places where the evaluator differs from bash on purpose (division by zero,
// 0b prefixes, oversized shift counts).
TEST(Expression, AgreesWithBash) {
    const std::vector<std::string> exprs = {
        "1 + 2 * 3", "(1 + 2) * 3", "10 - 4 - 3", "1 << 4 | 1", "-5 + 2", "3 -5", "3*-5",
        "3 - -2", "3-5", "7 / 2", "-7 / 2", "-7 % 3", "7 % -3", "100 / 7 * 7 + 100 % 7",
        "12 / 4 / 3", "2 * 3 % 4", "5 - 3 - 1", "1 < 2", "2 <= 2", "3 > 4", "3 >= 4", "-1 < 0",
        "5 == 5", "5 != 5", "10 < 9 == 0", "1 && 0", "1 || 0", "0 || 0", "2 && 3",
        "1 + 2 == 3 && 4 > 3", "0 && 1 || 1", "1 || 0 && 0", "!0", "!5", "~0", "~5 + 1",
        "1 + ~2 * 3", "!0 + !1", "1 + !0", "6 & 3", "6 | 3", "6 ^ 3", "1 | 2 ^ 3 & 4",
        "0xff & 0x0F", "0XFF ^ 0x0f", "0777 + 1", "010 * 010", "1 << 62", "1 << 63",
        "-16 >> 2", "255 >> 4 << 4", "1 << 2 + 1", "9223372036854775807 + 1",
        "-9223372036854775807 - 1", "4294967296 * 4294967296 + 5", "3037000500 * 3037000500",
        "-(3)", "-(2+3)*2", "((7))", "(1 + 2) * (3 + 4) - 5", "((1 + 2) * 3 - (4 - 5)) * 2",
        "(10 > 5) + (3 == 3) * 4", "+7", "+7 - +3", "0", "-0", "1+2*3-4/2%3<<1",
        "-1", "- 1", "-(4) * 2", "(-(2+3))", "1 - -2",
    };
    char script[] = "/tmp/zar-expr-XXXXXX";
    int fd = mkstemp(script);
    ASSERT_GE(fd, 0);
    {
        std::ofstream out(script);
        for (const auto& e : exprs) out << "echo $(( " << e << " ))\n";
    }
    close(fd);
    FILE* p = popen(("bash " + std::string(script)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> answers;
    char line[256];
    while (std::fgets(line, sizeof(line), p) != nullptr) {
        std::string s = line;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        answers.push_back(s);
    }
    EXPECT_EQ(pclose(p), 0);
    unlink(script);
    ASSERT_EQ(answers.size(), exprs.size());
    for (size_t i = 0; i < exprs.size(); ++i) {
        Eval e = eval(exprs[i]);
        EXPECT_EQ(e.status, SCPE_OK) << exprs[i];
        EXPECT_EQ(std::to_string(e.value), answers[i]) << exprs[i];
        EXPECT_EQ(e.printed, "") << exprs[i];
    }
}

TEST(Expression, OwnRules) {
    const struct {
        const char* text;
        t_svalue value;
    } cases[] = {
        {"0x10 + 010 + 0b11 + 10", 37},
        {"0B101", 5},
        {"7 / 0", INT64_MAX},
        {"-7 / 0", -INT64_MAX},         // a leading sign is the binary minus: 0 - (7 / 0)
        {"7 % 0", 0},
        {"(-9223372036854775807 - 1) / -1", INT64_MIN},
        {"(-9223372036854775807 - 1) % -1", 0},
        {"1 << 64", 0},
        {"1 << 300", INT64_C(1) << 44},  // 300 & 0xFF = 44
        {"1 << 257", 2},                // only the low 8 bits of the count
        {"-8 >> 64", -1},
        {"8 >> 64", 0},
        {"-8 >> 1", -4},                // arithmetic shift
        {"-0x10", -16},
        {"2 * -0x10", -32},
    };
    for (const auto& c : cases) {
        Eval e = eval(c.text);
        EXPECT_EQ(e.status, SCPE_OK) << c.text;
        EXPECT_EQ(e.value, c.value) << c.text;
    }
}

TEST(Expression, ParenthesesRequired) {
    Eval e = eval("(1 + 2) ECHO yes", true);
    EXPECT_EQ(e.status, SCPE_OK);
    EXPECT_EQ(e.value, 3);
    EXPECT_EQ(e.rest, " ECHO yes");
    e = eval("  ((2) * (3))x", true);
    EXPECT_EQ(e.status, SCPE_OK);
    EXPECT_EQ(e.value, 6);
    EXPECT_EQ(e.rest, "x");
    e = eval("1 + 2", true);
    EXPECT_EQ(e.status, SCPE_INVEXPR);
    EXPECT_EQ(e.printed, "");  // no message of its own
    e = eval("()", true);
    EXPECT_EQ(e.status, SCPE_INVEXPR);
}

TEST(Expression, MalformedInput) {
    const struct {
        const char* text;
        t_stat status;
        const char* printed;
    } cases[] = {
        {"5 = 3", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid Expression Element:\n5 = 3\n  ^\n"},
        {"(1 + 2", SCPE_ARG | STATUS_NO_MESSAGE,
         "Invalid Parenthesis nesting\nInvalid Expression Element:\n(1 + 2\n      ^\n"},
        {"1 + 2)", SCPE_ARG | STATUS_NO_MESSAGE,
         "Invalid Parenthesis nesting\nInvalid Expression Element:\n1 + 2)\n     ^\n"},
        {"12abc", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid Expression Element:\n12abc\n^\n"},
        {"1 + 09", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid Expression Element:\n1 + 09\n    ^\n"},
        {"0x", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid Expression Element:\n0x\n^\n"},
        {"\"open", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid Expression Element:\n\"open\n^\n"},
        {"1 $ 2", SCPE_ARG | STATUS_NO_MESSAGE, "Invalid Expression Element:\n1 $ 2\n  ^\n"},
        {"!!1", SCPE_INVEXPR, ""},
        {"1 2", SCPE_INVEXPR, ""},
        {"", SCPE_INVEXPR, ""},
        {"*", SCPE_INVEXPR, ""},
        {"1 *", SCPE_INVEXPR, ""},
        {"* 2", SCPE_INVEXPR, ""},
        {"2 * - 3", SCPE_INVEXPR, ""},  // the stacked minus finds no operand
        // An operator without its left operand: only "+" and "-" may be a sign.
        {"%N%+1", SCPE_INVEXPR, ""},
        {"*3", SCPE_INVEXPR, ""},
        {"==1", SCPE_INVEXPR, ""},
        {"<<2", SCPE_INVEXPR, ""},
        {"(* 3)", SCPE_INVEXPR, ""},
        // An operator without its right operand.
        {"3*", SCPE_INVEXPR, ""},
        {"1+", SCPE_INVEXPR, ""},
        {"1 -", SCPE_INVEXPR, ""},
        {"(1 +) * 2", SCPE_INVEXPR, ""},
        {"1 !", SCPE_INVEXPR, ""},
        // Two operators in a row.
        {"1 % % 2", SCPE_INVEXPR, ""},
        {"1 * / 2", SCPE_INVEXPR, ""},
    };
    for (const auto& c : cases) {
        Eval e = eval(c.text);
        EXPECT_EQ(e.status, c.status) << c.text;
        EXPECT_EQ(e.value, 0) << c.text;
        EXPECT_EQ(e.printed, c.printed) << c.text;
    }
}

REGISTER* reg(const char* name) {
    const char* end;
    DEVICE* dptr;
    return sim_find_reg_any(name, &end, &dptr, nullptr);
}

TEST(Expression, Registers) {
    REGISTER* pc = reg("PC");
    REGISTER* count = reg("COUNT");
    ASSERT_NE(pc, nullptr);
    ASSERT_NE(count, nullptr);
    uint32_t saved_pc = *static_cast<uint32_t*>(pc->storage);
    *static_cast<uint32_t*>(pc->storage) = 0x1234;
    *static_cast<int32_t*>(count->storage) = 7;
    EXPECT_EQ(eval("PC").value, 0x1234);
    EXPECT_EQ(eval("PC + 1").value, 0x1235);
    EXPECT_EQ(eval("pc == 0x1234").value, 1);
    EXPECT_EQ(eval("CPU.PC - 4").value, 0x1230);
    EXPECT_EQ(eval("TT.COUNT * COUNT").value, 49);
    EXPECT_EQ(eval("((PC & 0xFF) == 0x34 && COUNT > 5)", true).value, 1);
    *static_cast<uint32_t*>(pc->storage) = saved_pc;
    *static_cast<int32_t*>(count->storage) = 0;
}

TEST(Expression, EnvironmentVariables) {
    setenv("ZAR_EXPR_N", "0x20", 1);
    setenv("ZAR_EXPR_S", "abc", 1);
    setenv("ZAR_EXPR_2", "ab", 1);
    setenv("ZAR_EXPR_BAD", "09", 1);
    EXPECT_EQ(eval("ZAR_EXPR_N + 1").value, 33);
    EXPECT_EQ(eval("ZAR_EXPR_UNDEFINED + 1").value, 1);  // undefined: empty, value 0
    EXPECT_EQ(eval("ZAR_EXPR_S").value, 1);              // a non-number of more than 2 characters
    EXPECT_EQ(eval("ZAR_EXPR_2").value, 0);
    EXPECT_EQ(eval("ZAR_EXPR_UNDEFINED").value, 0);
    EXPECT_EQ(eval("ZAR_EXPR_BAD == 0").value, 0);       // not a number: compared as text
    EXPECT_EQ(eval("ZAR_EXPR_BAD + 1").value, 1);        // value 0 in arithmetic
    EXPECT_EQ(eval("ZAR_EXPR_S == ZAR_EXPR_S").value, 1);
    unsetenv("ZAR_EXPR_N");
    unsetenv("ZAR_EXPR_S");
    unsetenv("ZAR_EXPR_2");
    unsetenv("ZAR_EXPR_BAD");
}

TEST(Expression, Strings) {
    const struct {
        const char* text;
        uint32_t switches;
        t_svalue value;
    } cases[] = {
        {"\"abc\" < \"abd\"", 0, 1},
        {"\"abc\" == \"abc\"", 0, 1},
        {"\"abc\" != \"abc\"", 0, 0},
        {"'abc' == \"abc\"", 0, 1},       // single quotes become double quotes
        {"\"ABC\" == \"abc\"", 0, 0},
        {"\"ABC\" == \"abc\"", SWMASK('I'), 1},
        {"\"b\" > \"a\"", 0, 1},
        {"\"b\" >= \"b\"", 0, 1},
        {"\"a\" <= \"b\"", 0, 1},
        {"\"\xff\" > \"a\"", 0, 1},       // unsigned bytes
        {"\"\\x41\" == \"A\"", 0, 0},     // escapes stay as written
        {"\"5\" == 5", 0, 0},             // the quoted text keeps its quotes
        {"\"x\"", 0, 1},                  // a non-empty quoted string is true
        {"\"\"", 0, 0},
        {"\"a\" + 1", 0, 1},              // no string form of +: numeric, "a" is 0
    };
    for (const auto& c : cases) {
        uint32_t saved = sim_switch_word;
        sim_switch_word = c.switches;
        Eval e = eval(c.text);
        sim_switch_word = saved;
        EXPECT_EQ(e.status, SCPE_OK) << c.text;
        EXPECT_EQ(e.value, c.value) << c.text;
    }
}

TEST(Expression, StringsBeyondSeventyOneCharacters) {
    const std::string a(100, 'a');
    const std::string b = std::string(80, 'a') + "b" + std::string(19, 'a');
    EXPECT_EQ(eval("\"" + a + "\" == \"" + a + "\"").value, 1);
    EXPECT_EQ(eval("\"" + a + "\" == \"" + b + "\"").value, 0);
    EXPECT_EQ(eval("\"" + a + "\" < \"" + b + "\"").value, 1);
}

TEST(Expression, QuotedOperandsExpandOnlyReferences) {
    setenv("ZAR_EXPR_WORD", "hello", 1);
    // The quoted name of a variable is the name, not its value.
    EXPECT_EQ(eval("\"ZAR_EXPR_WORD\" == \"hello\"").value, 0);
    EXPECT_EQ(eval("\"ZAR_EXPR_WORD\" == 'ZAR_EXPR_WORD'").value, 1);
    unsetenv("ZAR_EXPR_WORD");
    // Arguments of the running command file are expanded inside the quotes.
    const char* args[SIM_DO_ARGS] = {"file.sim", "hello", "a b"};
    const char* const* saved = sim_do_current().args;
    sim_do_current().args = args;
    EXPECT_EQ(eval("\"%1\" == \"hello\"").value, 1);
    EXPECT_EQ(eval("\"x%1y\" == 'xhelloy'").value, 1);
    EXPECT_EQ(eval("\"%2\" == \"a b\"").value, 1);
    // "%%" is a percent sign; a lone "%" starts a variable token, which
    // vanishes when it names nothing.
    EXPECT_EQ(eval("\"100%%\" == '100%%'").value, 1);
    EXPECT_EQ(eval("\"100%%\" == '100%'").value, 0);
    EXPECT_EQ(eval("\"%1\" == \"%2\"").value, 0);
    sim_do_current().args = saved;
}

}  // namespace

namespace {

TEST(Expression, DebugTrace) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    FILE* saved_stream = sim_debug_stream;
    uint32_t saved_mask = sim_scp_dev.debug_mask;
    sim_debug_stream = f;
    sim_scp_dev.debug_mask = SIM_DBG_EXPSTACK | SIM_DBG_EXPEVAL;
    Eval e = eval("1 + 2");
    sim_debug_flush();
    sim_debug_stream = saved_stream;
    sim_scp_dev.debug_mask = saved_mask;
    EXPECT_EQ(e.value, 3);
    std::rewind(f);
    std::string trace;
    char buf[512];
    while (std::fgets(buf, sizeof(buf), f) != nullptr) trace += buf;
    std::fclose(f);
    for (const char* line : {
             "[Evaluate Expression: 1 + 2", "[Stack 1 has been allocated]", "[Glyph: +]",
             "[Stack 1 - Pushing '+'(precedence 4)]", "[Stack 2 - Pushing 1]",
             "[Stack 1 - Popping '+'(precedence 4)]", "[Expression element: 1",
             "[Expression element: + (4)", "[Stack 3 - Pushing 3]", "[Stack 3 - Topping 3]",
             "[Value: 2=2]", "[Stack 3 has been deallocated]", "[Stack 1 has been deallocated]",
         })
        EXPECT_NE(trace.find(line), std::string::npos) << line << "in:\n" << trace;
}

}  // namespace
