// The command line: help and version answer without running, --automation only
// in the test program, and every unknown option or stray argument is refused
// with exit status 2 and a pointer to --help.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace falavo {
namespace {

using Action = CommandLine::Action;

// Passes the program name "falavo", which the help and refusal texts quote. By default it parses
// as the release program, which does not accept --automation.
CommandLine parse(std::vector<std::string_view> args, bool allow_automation = false) {
  return parse_command_line(args, "falavo", allow_automation);
}

// Arguments are read left to right, and the first one that is help, version or unacceptable
// decides the action. So "--help --version" gives help and "--bogus --help" refuses, while an
// --automation placed before --version still sets automation. Options match only whole: no
// abbreviations, no "=value" on flags, and a lone "-" or a bare word is refused.
TEST(CommandLine, ChoosesWhatToDo) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    bool allow_automation;
    Action action;
    bool automation;
  };
  const Case cases[] = {
      {"no arguments run the program", {}, false, Action::run, false},
      {"--version", {"--version"}, false, Action::version, false},
      {"-V", {"-V"}, false, Action::version, false},
      {"--help", {"--help"}, false, Action::help, false},
      {"-h", {"-h"}, false, Action::help, false},
      {"the first of help and version wins", {"--help", "--version"}, false, Action::help, false},
      {"--automation in the test program", {"--automation"}, true, Action::run, true},
      {"--automation then --version", {"--automation", "--version"}, true, Action::version, true},
      {"--automation in the release program", {"--automation"}, false, Action::refuse, false},
      {"an unknown long option", {"--verbose"}, false, Action::refuse, false},
      {"an unknown short option", {"-x"}, false, Action::refuse, false},
      {"no abbreviations", {"--vers"}, false, Action::refuse, false},
      {"an option with a value", {"--version=1"}, false, Action::refuse, false},
      {"a stray argument", {"deck.json"}, false, Action::refuse, false},
      {"a lone dash", {"-"}, false, Action::refuse, false},
      {"an unknown option before --help", {"--bogus", "--help"}, false, Action::refuse, false},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse(c.args, c.allow_automation);
    EXPECT_EQ(line.action, c.action) << c.name;
    EXPECT_EQ(line.automation, c.automation) << c.name;
    // Exit status is 2 exactly for refusals and 0 for everything else, help and version included.
    EXPECT_EQ(line.exit_status, c.action == Action::refuse ? 2 : 0) << c.name;
  }
}

// The test program takes when to fold the journal; the program never does.
TEST(CommandLine, FoldTimingOnlyInTheTestProgram) {
  // Without the fold options the defaults hold: 2000 ms of quiet and 64 waiting calls.
  const CommandLine plain = parse({"--automation"}, true);
  EXPECT_EQ(plain.fold_timing.quiet, std::chrono::milliseconds(2000));
  EXPECT_EQ(plain.fold_timing.most_waiting_calls, 64);
  const CommandLine set = parse({"--automation", "--fold-quiet=50", "--fold-calls=3"}, true);
  EXPECT_EQ(set.action, Action::run);
  EXPECT_EQ(set.fold_timing.quiet, std::chrono::milliseconds(50));
  EXPECT_EQ(set.fold_timing.most_waiting_calls, 3);
  // A quiet time of zero is accepted, unlike a call count of zero below.
  EXPECT_EQ(parse({"--fold-quiet=0"}, true).fold_timing.quiet, std::chrono::milliseconds(0));
  // Refused here are a negative value, an empty value, a missing value, trailing letters, zero
  // calls, an eleven-digit count and a longer option name.
  for (std::string_view bad : {"--fold-quiet=-1", "--fold-quiet=", "--fold-quiet", "--fold-quiet=5x", "--fold-calls=0",
                               "--fold-calls=99999999999", "--fold-quietly=5"}) {
    EXPECT_EQ(parse({bad}, true).action, Action::refuse) << bad;
  }
  // The release program treats the fold options as unknown, and its help leaves them out; the test
  // program's help lists --fold-quiet=MS.
  EXPECT_EQ(parse({"--fold-quiet=50"}).action, Action::refuse);
  EXPECT_EQ(parse({"--fold-calls=3"}).action, Action::refuse);
  EXPECT_EQ(parse({"--help"}).text.find("--fold-"), std::string::npos);
  EXPECT_NE(parse({"--help"}, true).text.find("--fold-quiet=MS"), std::string::npos);
}

TEST(CommandLine, VersionIsTheProductAndItsVersion) {
  // The version text is the product name and version on one line, ending in a newline.
  EXPECT_EQ(parse({"--version"}).text, "Falavo 0.1.0\n");
}

// Help lists the usage, --help and --version; only the test program's help adds --automation.
TEST(CommandLine, HelpListsTheOptionsOfItsProgram) {
  const std::string release = parse({"--help"}).text;
  EXPECT_NE(release.find("Usage: falavo"), std::string::npos) << release;
  EXPECT_NE(release.find("--help"), std::string::npos) << release;
  EXPECT_NE(release.find("--version"), std::string::npos) << release;
  EXPECT_EQ(release.find("--automation"), std::string::npos) << release;
  EXPECT_NE(parse({"--help"}, true).text.find("--automation"), std::string::npos);
}

TEST(CommandLine, RefusalNamesTheArgumentAndPointsAtHelp) {
  // A refusal's text has two lines. The first gives the program name and the refused argument in
  // quotes, called an unknown option when it is an option and an unexpected argument when it is a
  // bare word. The second points at --help.
  EXPECT_EQ(parse({"--frobnicate"}).text,
            "falavo: unknown option '--frobnicate'\nTry 'falavo --help' for more information.\n");
  EXPECT_EQ(parse({"notes.txt"}).text,
            "falavo: unexpected argument 'notes.txt'\nTry 'falavo --help' for more information.\n");
}

}  // namespace
}  // namespace falavo
