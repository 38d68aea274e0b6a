// Command-line parsing: a pure function from the arguments to what main does.
// Options are whole words (no abbreviations, no bundling); the first unknown
// option or stray argument decides the refusal.
#include "command_line.h"

#include "falavo_config.h"

namespace falavo {
namespace {

constexpr int kUsageExit = 2;

std::string help_text(std::string_view program, bool allow_automation) {
  std::string text = "Usage: " + std::string(program) + " [OPTION]\n" + config::kProductName +
                     ": learn European Portuguese with flashcards.\n\n"
                     "Options:\n"
                     "  -h, --help       show this help and exit\n"
                     "  -V, --version    show the version and exit\n";
  if (allow_automation) text += "      --automation let WebDriver drive the window (test program only)\n";
  text += "\nWithout options the program opens its window.\n";
  return text;
}

CommandLine refuse(std::string_view program, const std::string& reason) {
  CommandLine line;
  line.action = CommandLine::Action::refuse;
  line.exit_status = kUsageExit;
  line.text = std::string(program) + ": " + reason + "\nTry '" + std::string(program) +
              " --help' for more information.\n";
  return line;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args, std::string_view program,
                               bool allow_automation) {
  CommandLine line;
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
    if (arg.size() > 1 && arg.front() == '-') return refuse(program, "unknown option '" + std::string(arg) + "'");
    return refuse(program, "unexpected argument '" + std::string(arg) + "'");
  }
  return line;
}

}  // namespace falavo
