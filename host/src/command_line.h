// The program's command line, read before anything opens a window or touches
// the data directory: --help and --version answer and exit; anything unknown
// is refused with exit status 2. The test program also accepts --automation,
// and --fold-quiet=MS and --fold-calls=N, when the journal is folded.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fold_timing.h"

namespace falavo {

struct CommandLine {
  enum class Action { run, help, version, refuse };
  Action action = Action::run;
  bool automation = false;
  FoldTiming fold_timing;
  // What to print before exiting: the help or version text (standard output),
  // or the refusal (standard error).
  std::string text;
  int exit_status = 0;
};

// `args` are the arguments after the program name; `program` is the name the
// texts call the program by; `allow_automation` is true only in the test program.
CommandLine parse_command_line(std::span<const std::string_view> args, std::string_view program,
                               bool allow_automation);

}  // namespace falavo
