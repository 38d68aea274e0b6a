// Process entry. The command line is read first: --help and --version print and
// exit without opening a window or touching the data directory. The test
// program also accepts --automation and the journal's fold timing.
#include <cstdio>
#include <string_view>
#include <vector>

#include "app.h"
#include "bundle.h"
#include "command_line.h"

int main(int argc, char** argv) {
#ifdef FALAVO_WITH_AUTOMATION
  constexpr bool kAllowAutomation = true;
#else
  constexpr bool kAllowAutomation = false;
#endif
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string_view program = argc > 0 ? argv[0] : "falavo";
  program = program.substr(program.rfind('/') + 1);  // npos + 1 is 0: no slash keeps the whole name
  const falavo::CommandLine line = falavo::parse_command_line(args, program, kAllowAutomation);
  switch (line.action) {
    case falavo::CommandLine::Action::help:
    case falavo::CommandLine::Action::version:
      std::fputs(line.text.c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case falavo::CommandLine::Action::refuse:
      std::fputs(line.text.c_str(), stderr);
      return line.exit_status;
    case falavo::CommandLine::Action::run:
      break;
  }
  return falavo::run(falavo::embedded_bundle_table(), line.automation, line.fold_timing);
}
