#include "base/flags.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/print.hpp"

namespace {

struct ParseCase {
  std::string title;
  bool define_t;
  std::vector<std::string> args;
  std::optional<std::string> error;  // none: the parse succeeds
  std::string t;                     // the flag's value afterwards
  std::vector<std::string> rest;     // arguments left after the flags
  bool help = false;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.title; }

class FlagParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FlagParse, Case) {
  const ParseCase& c = GetParam();
  base::FlagSet flags("tovrin");
  std::string t = "untouched";
  if (c.define_t) flags.string_var(&t, "t", "", "Discord Authentication Token");
  base::Result<> r = flags.parse(c.args);
  if (c.error) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, *c.error);
  } else {
    EXPECT_TRUE(r) << r.error().text;
  }
  EXPECT_EQ(flags.help_requested(), c.help);
  EXPECT_EQ(t, c.define_t ? c.t : "untouched");
  if (!c.error) {
    EXPECT_EQ(flags.args(), c.rest);
  }
}

const std::string kNeeds = "flag needs an argument: -t";
const std::string kUndefinedT = "flag provided but not defined: -t";

INSTANTIATE_TEST_SUITE_P(
    Table, FlagParse,
    ::testing::Values(
        ParseCase{"nothing", true, {}, {}, "", {}},
        ParseCase{"value as next argument", true, {"-t", "tok"}, {}, "tok", {}},
        ParseCase{"two dashes", true, {"--t", "tok"}, {}, "tok", {}},
        ParseCase{"equals", true, {"-t=tok"}, {}, "tok", {}},
        ParseCase{"two dashes and equals", true, {"--t=a=b"}, {}, "a=b", {}},
        ParseCase{"empty after equals", true, {"-t="}, {}, "", {}},
        ParseCase{"last one wins", true, {"-t", "a", "-t", "b"}, {}, "b", {}},
        ParseCase{"value that looks like a flag", true, {"-t", "-x"}, {}, "-x", {}},
        ParseCase{"value that is a double dash", true, {"-t", "--"}, {}, "--", {}},
        ParseCase{"non-flag first stops parsing", true, {"x", "-t", "tok"}, {}, "", {"x", "-t", "tok"}},
        ParseCase{"lone dash is a non-flag", true, {"-", "-t", "tok"}, {}, "", {"-", "-t", "tok"}},
        ParseCase{"empty argument is a non-flag", true, {"", "-t", "tok"}, {}, "", {"", "-t", "tok"}},
        ParseCase{"words after the flags are left", true, {"-t", "tok", "run", "-y"}, {}, "tok", {"run", "-y"}},
        ParseCase{"double dash ends flags and is consumed", true, {"--", "-t", "tok"}, {}, "", {"-t", "tok"}},
        ParseCase{"double dash after a flag", true, {"-t", "a", "--", "--"}, {}, "a", {"--"}},
        ParseCase{"flag last without value", true, {"-t"}, kNeeds, "", {}},
        ParseCase{"two dashes last without value", true, {"--t"}, kNeeds, "", {}},
        ParseCase{"needs argument after a good one", true, {"-t", "a", "--t"}, kNeeds, "a", {}},
        ParseCase{"undefined flag", true, {"-x", "1"}, "flag provided but not defined: -x", "", {}},
        ParseCase{
            "undefined flag named without its value", true, {"--xy=1"}, "flag provided but not defined: -xy", "", {}},
        ParseCase{"t undefined when not defined", false, {"-t", "tok"}, kUndefinedT, "", {}},
        ParseCase{"t undefined with equals", false, {"-t=tok"}, kUndefinedT, "", {}},
        ParseCase{"nothing defined, non-flags fine", false, {"a", "-t"}, {}, "", {"a", "-t"}},
        ParseCase{"three dashes", true, {"---t"}, "bad flag syntax: ---t", "", {}},
        ParseCase{"equals first", true, {"-=x"}, "bad flag syntax: -=x", "", {}},
        ParseCase{"two dashes then equals", true, {"--=x"}, "bad flag syntax: --=x", "", {}},
        ParseCase{"bad syntax after a good flag", true, {"-t", "a", "---"}, "bad flag syntax: ---", "a", {}},
        ParseCase{"h", true, {"-h"}, base::kHelpRequested, "", {}, true},
        ParseCase{"help", true, {"-help"}, base::kHelpRequested, "", {}, true},
        ParseCase{"double-dash help", false, {"--help"}, base::kHelpRequested, "", {}, true},
        ParseCase{"help with a value", true, {"-h=1"}, base::kHelpRequested, "", {}, true},
        ParseCase{"help after a non-flag is ignored", true, {"x", "-h"}, {}, "", {"x", "-h"}},
        ParseCase{"help as a flag's value", true, {"-t", "-h"}, {}, "-h", {}}));

TEST(FlagSet, DefiningSetsTheDefaultAndAFailedParseKeepsItsEarlierValues) {
  base::FlagSet flags("p");
  std::string a = "x", b = "y";
  flags.string_var(&a, "a", "one", "");
  flags.string_var(&b, "b", "", "");
  EXPECT_EQ(a, "one");
  EXPECT_EQ(b, "");
  EXPECT_FALSE(flags.parse({"-b", "set", "-c"}));
  EXPECT_EQ(a, "one");
  EXPECT_EQ(b, "set");
}

TEST(FlagSet, UsageListsNothingWhenNoFlagIsDefined) {
  EXPECT_EQ(base::FlagSet("./tovrin").usage(), "Usage of ./tovrin:\n");
}

TEST(FlagSet, UsageOfTheTokenFlag) {
  base::FlagSet flags("/opt/bin/tovrin");
  std::string t;
  flags.string_var(&t, "t", "", "Discord Authentication Token");
  EXPECT_EQ(flags.usage(), "Usage of /opt/bin/tovrin:\n  -t string\n    \tDiscord Authentication Token\n");
}

TEST(FlagSet, UsageInNameOrderWithDefaultsAndValueNames) {
  base::FlagSet flags("p");
  std::string s;
  flags.string_var(&s, "zeta", "a \"b\"\n", "last");
  flags.string_var(&s, "alpha", "", "read a `file`\nsecond line");
  flags.string_var(&s, "m", "x", "");
  EXPECT_EQ(flags.usage(),
            "Usage of p:\n"
            "  -alpha file\n    \tread a file\n    \tsecond line\n"
            "  -m string\n    \t (default \"x\")\n"
            "  -zeta string\n    \tlast (default \"a \\\"b\\\"\\n\")\n");
}

TEST(FlagSet, InvocationNameIsArgvZero) {
  EXPECT_NE(base::invocation_name().find("base_flags_test"), std::string::npos);
}

// The command-line helper ends the process: it runs in a child.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  static void run(bool define_t, std::vector<std::string> words) {
    base::FlagSet flags("tovrin");
    std::string t;
    if (define_t) flags.string_var(&t, "t", "", "Discord Authentication Token");
    std::vector<char*> argv;
    std::string name = "tovrin";
    argv.push_back(name.data());
    for (auto& w : words) argv.push_back(w.data());
    base::parse_command_line(flags, static_cast<int>(argv.size()), argv.data());
    // Reached only on success: report the token through the exit status.
    base::print_stderr("parsed " + t + "\n");
    base::exit_now(t == "tok" ? 0 : 1);
  }
};

TEST_F(CommandLine, SuccessReturns) {
  EXPECT_EXIT(run(true, {"-t", "tok"}), ::testing::ExitedWithCode(0), "^parsed tok\n$");
}

TEST_F(CommandLine, ErrorThenUsageAndStatusTwo) {
  EXPECT_EXIT(run(false, {"-t", "tok"}), ::testing::ExitedWithCode(2),
              "^flag provided but not defined: -t\nUsage of tovrin:\n$");
  EXPECT_EXIT(run(true, {"-t"}), ::testing::ExitedWithCode(2),
              "^flag needs an argument: -t\nUsage of tovrin:\n  -t string\n    \tDiscord Authentication Token\n$");
}

TEST_F(CommandLine, HelpShowsOnlyTheUsage) {
  EXPECT_EXIT(run(false, {"-help"}), ::testing::ExitedWithCode(2), "^Usage of tovrin:\n$");
}

}  // namespace
