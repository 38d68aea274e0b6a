// Command-line parsing: a pure function from the arguments to what main does.
// Options are whole words (no abbreviations, no bundling); the first unknown
// option or stray argument decides the refusal.
#include "command_line.h"

#include <charconv>
#include <optional>

#include "falavo_config.h"

namespace falavo {
namespace {

// Exit status of every refusal, set only by refuse().
constexpr int kUsageExit = 2;

std::string help_text(std::string_view program, bool allow_automation) {
  std::string text = "Usage: " + std::string(program) + " [OPTION]\n" + config::kProductName +
                     ": learn European Portuguese with flashcards.\n\n"
                     "Options:\n"
                     "  -h, --help       show this help and exit\n"
                     "  -V, --version    show the version and exit\n";
  // The automation options appear only when allowed, so the regular program's help never mentions
  // them.
  if (allow_automation) {
    text += "      --automation let WebDriver drive the window (test program only)\n"
            "      --fold-quiet=MS  fold the journal once answers pause for MS milliseconds\n"
            "      --fold-calls=N   fold the journal at once when N calls wait\n";
  }
  text += "\nWithout options the program opens its window.\n";
  return text;
}

// The text pairs the reason with a hint to run --help.
CommandLine refuse(std::string_view program, const std::string& reason) {
  CommandLine line;
  line.action = CommandLine::Action::refuse;
  line.exit_status = kUsageExit;
  line.text = std::string(program) + ": " + reason + "\nTry '" + std::string(program) +
              " --help' for more information.\n";
  return line;
}

// The value of `--name=VALUE` as a whole number in [low, high]; nothing when
// the argument is another option or the value is no such number.
std::optional<int> number_option(std::string_view arg, std::string_view name, int low, int high) {
  // The '=' must follow the name directly. A bare "--fold-quiet" or "--fold-quietX=5" is not this
  // option. For "--fold-quiet=250" the value is "250".
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return std::nullopt;
  const std::string_view value = arg.substr(name.size() + 1);
  int number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // from_chars must consume the whole value. "12ms" stops at 'm', "" and "+5" fail, and a value
  // too large for int reports an error. "-5" parses but falls below low, so it too yields nothing.
  if (error != std::errc() || end != value.data() + value.size() || number < low || number > high) return std::nullopt;
  return number;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args, std::string_view program,
                               bool allow_automation) {
  CommandLine line;
  // Arguments are taken in order, and --help or --version returns at once. So "--help --bogus"
  // prints help, while "--bogus --help" is refused.
  for (std::string_view arg : args) {
    if (arg == "-h" || arg == "--help") {
      line.action = CommandLine::Action::help;
      line.text = help_text(program, allow_automation);
      return line;
    }
    if (arg == "-V" || arg == "--version") {
      line.action = CommandLine::Action::version;
      line.text = std::string(config::kProductName) + " " + config::kVersion + "\n";
      return line;
    }
    if (allow_automation && arg == "--automation") {
      line.automation = true;
      continue;
    }
    // A fold option whose value is malformed or out of range matches neither branch and is refused
    // as an unknown option.
    if (allow_automation) {
      if (auto ms = number_option(arg, "--fold-quiet", 0, 3'600'000)) {
        line.fold_timing.quiet = std::chrono::milliseconds(*ms);
        continue;
      }
      if (auto calls = number_option(arg, "--fold-calls", 1, 1'000'000)) {
        line.fold_timing.most_waiting_calls = *calls;
        continue;
      }
    }
    // A lone "-" counts as an unexpected argument, not an option.
    if (arg.size() > 1 && arg.front() == '-') return refuse(program, "unknown option '" + std::string(arg) + "'");
    return refuse(program, "unexpected argument '" + std::string(arg) + "'");
  }
  // With no arguments the action stays run, automation stays off and the fold timing keeps its
  // defaults.
  return line;
}

}  // namespace falavo
