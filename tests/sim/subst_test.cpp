// Command-line substitution: arguments, variables, modifiers, path parts,
// aliases, quoted lines, limits, and the map back to the typed text.
#include "scp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string expand(const std::string& text, const char* const* args, int32_t size = SIM_CMD_LINE_SIZE) {
    std::vector<char> line(static_cast<size_t>(size), '\0');
    sim_str_copy(line.data(), text.c_str(), line.size());
    sim_expand_cmd_line(line.data(), size, args);
    return line.data();
}

struct ExpandCase {
    const char* name;
    const char* line;
    const char* expected;
};

class SubstTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("X", "abcdef", 1);
        setenv("ZAR_PATH", "/dir/sub/file.txt", 1);
        setenv("ZAR_QPATH", "\"/a b/c.d\"", 1);
        unsetenv("ZAR_UNDEFINED");
        unsetenv("date");
    }
    void TearDown() override {
        unsetenv("X");
        unsetenv("ZAR_PATH");
        unsetenv("ZAR_QPATH");
    }
};

TEST_F(SubstTest, Expansions) {
    const char* args[SIM_DO_ARGS] = {"file.sim", "a", "b c", "/dir/file.txt", nullptr};
    const ExpandCase cases[] = {
        {"percent pair", "ECHO 100%%", "ECHO 100%"},
        {"arguments", "ECHO %0 %1-%2", "ECHO file.sim a-b c"},
        {"digit ends the token", "ECHO %1%1x", "ECHO aax"},
        {"all arguments quote blanks", "ECHO %*", "ECHO a \"b c\" /dir/file.txt"},
        {"absent argument", "ECHO [%4]", "ECHO []"},
        {"substring from", "ECHO %X:~2%", "ECHO cdef"},
        {"substring from end", "ECHO %X:~-2%", "ECHO ef"},
        {"substring negative length", "ECHO %X:~0,-2%", "ECHO abcd"},
        {"negative length counts from the value's end", "ECHO %X:~2,-1%", "ECHO cdef"},
        {"substring length", "ECHO %X:~1,2%", "ECHO bc"},
        {"offset past the end", "ECHO [%X:~9%]", "ECHO []"},
        {"bare tilde", "ECHO %X:~%", "ECHO abcdef"},
        {"replace with nothing", "ECHO %X:cd=%", "ECHO abef"},
        {"replace from start", "ECHO %X:*c=Z%", "ECHO Zdef"},
        {"replace every occurrence", "ECHO %ZAR_PATH:/=\\%", "ECHO \\dir\\sub\\file.txt"},
        {"empty search text", "ECHO %X:=Q%", "ECHO abcdef"},
        {"modifier without equals", "ECHO %X:zz%", "ECHO abcdef"},
        {"lower-case built-in is no built-in", "ECHO [%date%]", "ECHO []"},
        {"undefined vanishes", "ECHO [%ZAR_UNDEFINED%]", "ECHO []"},
        {"lone percent starts a token", "ECHO 100% done", "ECHO 100 done"},
        {"name and extension of an argument", "ECHO %~nx3", "ECHO file.txt"},
        {"path of an argument", "ECHO %~p3", "ECHO /dir/"},
        {"name of a variable", "ECHO %~nZAR_PATH%", "ECHO file"},
        {"quotes removed without letters", "ECHO %~ZAR_QPATH%", "ECHO /a b/c.d"},
        {"full path of an absent argument", "ECHO [%~f4]", "ECHO []"},
        {"quoted line decoded", "\"ECHO a\\x41\\tb\"", "ECHO aA\tb"},
        {"quoted line keeps leading white space", "  'ECHO x'", "  ECHO x"},
        {"quoted line followed by text is not decoded", "\"ECHO a\" b", "\"ECHO a\" b"},
        {"quoted line with a bad escape stays", "\"ECHO \\", "\"ECHO \\"},
        {"first word variable not defined here", "X y", "X y"},
    };
    for (const ExpandCase& c : cases) {
        EXPECT_EQ(expand(c.line, args), c.expected) << c.name;
    }
}

TEST_F(SubstTest, ArgumentsAfterAnAbsentOneAreAbsent) {
    const char* args[SIM_DO_ARGS] = {"file.sim", nullptr, "two", nullptr};
    EXPECT_EQ(expand("ECHO [%2] [%*]", args), "ECHO [] []");
    EXPECT_EQ(expand("ECHO [%1]", nullptr), "ECHO []");
}

TEST_F(SubstTest, AllArgumentsQuotingAndLimit) {
    const char* quoted[SIM_DO_ARGS] = {"f", "say \"hi\" now", "x", nullptr};
    EXPECT_EQ(expand("ECHO %*", quoted), "ECHO 'say \"hi\" now' x");
    // Arguments are appended only while the list stays within 640
    // characters; the first that does not fit ends it.
    std::string big(300, 'a');
    std::string small(37, 'b');
    const char* many[SIM_DO_ARGS] = {"f", big.c_str(), big.c_str(), small.c_str(), "c", nullptr};
    std::string expected = "ECHO " + big + " " + big + " " + small;
    EXPECT_EQ(expand("ECHO %*", many), expected);
    EXPECT_EQ(expected.size() - 5, 639u);  // " c" would make 641
    std::string bigger(320, 'z');
    const char* over[SIM_DO_ARGS] = {"f", bigger.c_str(), bigger.c_str(), "c", nullptr};
    EXPECT_EQ(expand("ECHO %*", over), "ECHO " + bigger);
}

TEST_F(SubstTest, OverlongResultIsCutAtSizeMinusTwo) {
    std::string value(3000, 'v');
    setenv("ZAR_LONG", value.c_str(), 1);
    std::string out = expand("ECHO %ZAR_LONG%", nullptr);
    EXPECT_EQ(out.size(), static_cast<size_t>(SIM_CMD_LINE_SIZE - 2));
    EXPECT_EQ(out.substr(0, 6), "ECHO v");
    EXPECT_EQ(expand("ABCDEFGH", nullptr, 6), "ABCD");
    unsetenv("ZAR_LONG");
}

TEST_F(SubstTest, OnlyVariablesDefinedHereAreAliases) {
    const char* args[SIM_DO_ARGS] = {};
    // Inherited from the shell: never an alias (PWD must stay the command).
    setenv("ZAR_SHELLVAR", "ECHO inherited", 1);
    EXPECT_EQ(expand("ZAR_SHELLVAR x", args), "ZAR_SHELLVAR x");
    // Defined by SET ENVIRONMENT: an alias, case-insensitive on the word.
    sim_switch_word = 0;
    ASSERT_EQ(set_environment_cmd(1, "ZAR_ALIAS=ECHOF"), SCPE_OK);
    EXPECT_EQ(expand("zar_alias -n hi", args), "ECHOF -n hi");
    EXPECT_EQ(expand("  ZAR_ALIAS", args), "  ECHOF");
    // Only the first word is replaced, and not after a leading "%".
    EXPECT_EQ(expand("ECHO ZAR_ALIAS", args), "ECHO ZAR_ALIAS");
    EXPECT_EQ(expand("%%ZAR_ALIAS", args), "%ZAR_ALIAS");
    // Removing the variable ends the alias.
    ASSERT_EQ(set_environment_cmd(1, "ZAR_ALIAS="), SCPE_OK);
    EXPECT_EQ(expand("ZAR_ALIAS x", args), "ZAR_ALIAS x");
    // SET ENVIRONMENT over an inherited name makes it one; an empty value
    // removes the word.
    sim_note_user_variable("ZAR_SHELLVAR", true);
    setenv("ZAR_SHELLVAR", "", 1);
    EXPECT_EQ(expand("ZAR_SHELLVAR x", args), " x");
    sim_note_user_variable("ZAR_SHELLVAR", false);
    unsetenv("ZAR_SHELLVAR");
}

TEST_F(SubstTest, BuiltInStatusAndFlagVariables) {
    char buf[64];
    t_stat saved_status = sim_last_status;
    int32_t saved_verify = sim_verify_flag, saved_quiet = sim_quiet_flag,
            saved_message = sim_show_message_flag;
    struct Case {
        t_stat status;
        const char* hex;
        const char* text;
    } statuses[] = {
        {SCPE_OK, "00000000", "No Error"},
        {SCPE_ARG, "00000048", "Invalid argument"},
        {SCPE_AFAIL, "0000006A", "Assertion failed"},
        {5, "00000005", "Error 5"},
    };
    for (const Case& c : statuses) {
        sim_last_status = c.status;
        EXPECT_STREQ(sim_lookup_variable("STATUS", buf, sizeof(buf)), c.hex);
        EXPECT_STREQ(sim_lookup_variable("TSTATUS", buf, sizeof(buf)), c.text);
    }
    sim_verify_flag = 1;
    sim_quiet_flag = 0;
    sim_show_message_flag = 0;
    EXPECT_STREQ(sim_lookup_variable("SIM_VERIFY", buf, sizeof(buf)), "-V");
    EXPECT_STREQ(sim_lookup_variable("SIM_VERBOSE", buf, sizeof(buf)), "-V");
    EXPECT_STREQ(sim_lookup_variable("SIM_QUIET", buf, sizeof(buf)), "");
    EXPECT_STREQ(sim_lookup_variable("SIM_MESSAGE", buf, sizeof(buf)), "-Q");
    sim_verify_flag = 0;
    sim_quiet_flag = 1;
    sim_show_message_flag = 1;
    EXPECT_STREQ(sim_lookup_variable("SIM_VERIFY", buf, sizeof(buf)), "");
    EXPECT_STREQ(sim_lookup_variable("SIM_QUIET", buf, sizeof(buf)), "-Q");
    EXPECT_STREQ(sim_lookup_variable("SIM_MESSAGE", buf, sizeof(buf)), "");
    EXPECT_EQ(sim_lookup_variable("sim_quiet", buf, sizeof(buf)), nullptr);
    sim_last_status = saved_status;
    sim_verify_flag = saved_verify;
    sim_quiet_flag = saved_quiet;
    sim_show_message_flag = saved_message;
}

TEST_F(SubstTest, LookupPrefersTheEnvironmentAndTruncates) {
    char buf[5];
    setenv("ZAR_lower", "as written", 1);
    setenv("ZAR_UPPER", "upper", 1);
    EXPECT_STREQ(sim_lookup_variable("ZAR_lower", buf, sizeof(buf)), "as w");
    EXPECT_STREQ(sim_lookup_variable("zar_upper", buf, sizeof(buf)), "uppe");
    // The environment wins over a built-in of the same name.
    setenv("DATE", "mine", 1);
    EXPECT_STREQ(sim_lookup_variable("DATE", buf, sizeof(buf)), "mine");
    unsetenv("DATE");
    EXPECT_EQ(sim_lookup_variable("ZAR_UNDEFINED:~1", buf, sizeof(buf)), nullptr);
    unsetenv("ZAR_lower");
    unsetenv("ZAR_UPPER");
}

TEST_F(SubstTest, DateTimeVariablesAgreeWithinALine) {
    const char* args[SIM_DO_ARGS] = {};
    std::string out = expand("%DATE%T%TIME% %DATETIME% %UTIME% %DATE_YYYY%-%DATE_MM%-%DATE_DD% "
                             "%TIME_HH%:%TIME_MM%:%TIME_SS%.%TIME_MSEC%", args);
    std::vector<std::string> words;
    for (size_t at = 0; at <= out.size();) {
        size_t blank = std::min(out.find(' ', at), out.size());
        words.push_back(out.substr(at, blank - at));
        at = blank + 1;
    }
    ASSERT_EQ(words.size(), 5u) << out;
    EXPECT_EQ(words[0], words[1]);
    ASSERT_EQ(words[2].find_first_not_of("0123456789"), std::string::npos) << words[2];
    time_t seconds = static_cast<time_t>(std::stoll(words[2]));
    struct tm t{};
    localtime_r(&seconds, &t);
    char expected[32];
    std::strftime(expected, sizeof(expected), "%Y-%m-%dT%H:%M:%S", &t);
    EXPECT_EQ(words[0], expected);
    EXPECT_EQ(words[3], words[0].substr(0, 10));
    ASSERT_EQ(words[4].size(), 12u);
    EXPECT_EQ(words[4].substr(0, 8), words[0].substr(11, 8));
}

TEST_F(SubstTest, UnexpandedTextMapsBack) {
    const char* args[SIM_DO_ARGS] = {"f", "one", nullptr};
    std::vector<char> line(SIM_CMD_LINE_SIZE);
    sim_str_copy(line.data(), "IF %X% == %1 ECHO %1 %%", line.size());
    sim_expand_cmd_line(line.data(), SIM_CMD_LINE_SIZE, args);
    const std::string expanded = line.data();
    ASSERT_EQ(expanded, "IF abcdef == one ECHO one %");
    const char* at_echo = line.data() + expanded.find(" ECHO");
    EXPECT_STREQ(sim_unexpanded_text(at_echo), " ECHO %1 %%");
    // A character of a substituted value maps to just after its token.
    const char* inside = line.data() + expanded.find("cdef");
    EXPECT_STREQ(sim_unexpanded_text(inside), " == %1 ECHO %1 %%");
    // Its first character maps to the token, so a rest that begins there
    // keeps the reference (SET ENVIRONMENT -A N=%N%+1 sees what was typed).
    EXPECT_STREQ(sim_unexpanded_text(line.data() + expanded.find("abcdef")), "%X% == %1 ECHO %1 %%");
    EXPECT_STREQ(sim_unexpanded_text(line.data() + expanded.find("one")), "%1 ECHO %1 %%");
    // The percent of "%%" maps to the pair.
    EXPECT_STREQ(sim_unexpanded_text(line.data() + expanded.size() - 1), "%%");
    // The end maps to the end: an empty rest stays empty.
    EXPECT_STREQ(sim_unexpanded_text(line.data() + expanded.size()), "");
    // The first character and foreign positions are returned unchanged.
    EXPECT_EQ(sim_unexpanded_text(line.data()), line.data());
    const char* other = "elsewhere";
    EXPECT_EQ(sim_unexpanded_text(other), other);

    // Expanding another buffer meanwhile leaves this line's map alone.
    const char* saved = sim_unexpanded_text(at_echo);
    std::vector<char> temp(64);
    sim_str_copy(temp.data(), "%X%", temp.size());
    sim_expand_cmd_line(temp.data(), 64, args);
    EXPECT_STREQ(sim_unexpanded_text(at_echo), " ECHO %1 %%");
    EXPECT_STREQ(saved, " ECHO %1 %%");
}

TEST_F(SubstTest, UnexpandedTextOfADecodedLineIsTheDecodedText) {
    std::vector<char> line(SIM_CMD_LINE_SIZE);
    sim_str_copy(line.data(), "\"ECHO %X% \\x41\"", line.size());
    sim_expand_cmd_line(line.data(), SIM_CMD_LINE_SIZE, nullptr);
    ASSERT_STREQ(line.data(), "ECHO abcdef A");
    EXPECT_STREQ(sim_unexpanded_text(line.data() + 4), " %X% A");
}

}  // namespace
