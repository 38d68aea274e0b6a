// The command dispatcher: routes a page call to one of the host's commands by
// exact name, takes each argument from the argument object by its key and
// converts it, and turns the command's outcome into the page's result or error.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "backups.h"
#include "dispatcher.h"
#include "falavo_config.h"
#include "files.h"
#include "text.h"
#include "http.h"
#include "journal.h"
#include "open_url.h"
#include "phrase_recordings.h"
#include "platform/system.h"

namespace falavo {
namespace {

using nlohmann::json;
using Arg = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The arguments of one call, with the errors the page sees for a missing or
// mistyped one.
class Args {
 public:
  Args(std::string_view command, const Arg& args) : command_(command), args_(args) {}

  Result<std::string> string(const char* key) const {
    const Arg* value = find(key);
    if (!value) return missing(key);
    if (!value->is_string()) return invalid(key, "expected a string, got " + describe(*value));
    return value->get<std::string>();
  }

  // A boolean that may be left out (false then).
  Result<bool> optional_flag(const char* key) const {
    const Arg* value = find(key);
    if (!value) return false;
    if (!value->is_boolean()) return invalid(key, "expected a boolean, got " + describe(*value));
    return value->get<bool>();
  }

  // Any JSON value.
  Result<const Arg*> value(const char* key) const {
    const Arg* found = find(key);
    if (!found) return missing(key);
    return found;
  }

  Error invalid_value(const char* key, const std::string& reason) const { return invalid(key, reason); }

  Result<std::uint32_t> u32(const char* key) const {
    const Arg* value = find(key);
    if (!value) return missing(key);
    if (value->is_number_unsigned() || value->is_number_integer()) {
      if (value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() < 0) {
        return invalid(key, "expected a non-negative integer, got " + value->dump());
      }
      if (value->get<std::uint64_t>() > UINT32_MAX) return too_large(key, *value);
      return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    }
    if (value->is_number_float()) {
      // The page's numbers are doubles; 800.0 is the integer 800.
      double number = value->get<double>();
      if (!std::isfinite(number) || number != std::floor(number)) {
        return invalid(key, "expected an integer, got " + value->dump());
      }
      if (number < 0) return invalid(key, "expected a non-negative integer, got " + value->dump());
      if (number > UINT32_MAX) return too_large(key, *value);
      return static_cast<std::uint32_t>(number);
    }
    return invalid(key, "expected an unsigned 32-bit integer, got " + describe(*value));
  }

 private:
  const Arg* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto found = args_.find(key);
    return found == args_.end() ? nullptr : &*found;
  }

  static std::string describe(const Arg& value) {
    if (value.is_string()) return "a string";
    if (value.is_number()) return "the number " + value.dump();
    if (value.is_boolean()) return "a boolean";
    if (value.is_null()) return "null";
    if (value.is_array()) return "an array";
    return "an object";
  }

  Error invalid(const char* key, const std::string& reason) const {
    return Error{"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason};
  }
  Error missing(const char* key) const {
    return invalid(key, "command " + command_ + " missing required key " + key);
  }
  Error too_large(const char* key, const Arg& value) const {
    return invalid(key, "expected an unsigned 32-bit integer, got " + value.dump() + ", above 4294967295");
  }

  std::string command_;
  const Arg& args_;
};

CommandResult text_result(Result<std::string> outcome) {
  if (!outcome) return Error{outcome.error()};
  return json(std::move(outcome).value());
}

CommandResult null_result(const Status& outcome) {
  if (!outcome) return Error{outcome.error()};
  return json(nullptr);
}

CommandResult read_data_file_command(const Args& args, WindowControl*) {
  auto filename = args.string("filename");
  if (!filename) return Error{filename.error()};
  return text_result(read_data_file(filename.value()));
}

CommandResult write_data_file_command(const Args& args, WindowControl*) {
  auto filename = args.string("filename");
  if (!filename) return Error{filename.error()};
  auto contents = args.string("contents");
  if (!contents) return Error{contents.error()};
  auto unchanged = args.optional_flag("unchanged");
  if (!unchanged) return Error{unchanged.error()};
  return null_result(write_data_file(filename.value(), contents.value(), unchanged.value()));
}

CommandResult change_data_file_command(const Args& args, WindowControl*) {
  auto filename = args.string("filename");
  if (!filename) return Error{filename.error()};
  auto changes = args.value("changes");
  if (!changes) return Error{changes.error()};
  Result<std::vector<JsonChange>> parsed = parse_changes(*changes.value());
  if (!parsed) return args.invalid_value("changes", parsed.error());
  std::string line = changes_line(parsed.value());
  if (line.size() > kMaxChangesBytes) {
    return args.invalid_value("changes", "the changes take " + std::to_string(line.size()) + " bytes, more than the " +
                                             std::to_string(kMaxChangesBytes) + " one call may store");
  }
  return null_result(change_data_file(filename.value(), std::move(line)));
}

CommandResult get_app_version_command(const Args&, WindowControl*) {
  return json(config::kVersion);
}

void resize_window_command(const Args& args, WindowControl* window, Reply reply) {
  auto width = args.u32("width");
  if (!width) return reply(Error{width.error()});
  auto height = args.u32("height");
  if (!height) return reply(Error{height.error()});
  if (!window) return reply(Error{"no main window"});
  window->resize_physical(width.value(), height.value(), [reply = std::move(reply)](Status resized) {
    reply(resized ? CommandResult(json(nullptr)) : CommandResult(Error{"resize: " + resized.error()}));
  });
}

CommandResult open_url_command(const Args& args, WindowControl*) {
  auto url = args.string("url");
  if (!url) return Error{url.error()};
  return null_result(open_url(url.value()));
}

CommandResult http_get_command(const Args& args, WindowControl*) {
  auto url = args.string("url");
  if (!url) return Error{url.error()};
  return text_result(http_get(url.value()));
}

CommandResult http_post_command(const Args& args, WindowControl*) {
  auto url = args.string("url");
  if (!url) return Error{url.error()};
  auto body = args.string("body");
  if (!body) return Error{body.error()};
  return text_result(http_post(url.value(), body.value()));
}

// list_backups: [{name, size}], newest first.
CommandResult list_backups_command() {
  Result<fs::path> dir = app_data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  Result<std::vector<BackupInfo>> list = list_backups(dir.value());
  if (!list) return Error{list.error()};
  json out = json::array();
  for (const BackupInfo& info : list.value()) out.push_back({{"name", info.name}, {"size", info.size}});
  return out;
}

// create_backup: the new backup's name, or null with no data file yet.
CommandResult create_backup_command() {
  Result<fs::path> dir = app_data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  Result<std::optional<std::string>> made = back_up_now(dir.value(), Clock::now());
  if (!made) return Error{made.error()};
  if (!made.value()) return json(nullptr);
  return json(*made.value());
}

CommandResult restore_backup_command(std::string_view name) {
  Result<fs::path> dir = app_data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  Status restored = restore_backup(dir.value(), name, Clock::now());
  if (!restored) return Error{restored.error()};
  return json(nullptr);
}

CommandResult list_backups_call(const Args&, WindowControl*) { return list_backups_command(); }
CommandResult create_backup_call(const Args&, WindowControl*) { return create_backup_command(); }
CommandResult restore_backup_call(const Args& args, WindowControl*) {
  auto name = args.string("name");
  if (!name) return Error{name.error()};
  return restore_backup_command(name.value());
}

template <CommandResult (*Run)(const Args&, WindowControl*)>
void at_once(const Args& args, WindowControl* window, Reply reply) {
  reply(Run(args, window));
}

// A command whose one argument is a phrase `text` from the page, refused
// before it runs when it is not one (phrase_recordings.h).
template <CommandResult (*Run)(std::string_view)>
void with_phrase(const Args& args, WindowControl*, Reply reply) {
  auto text = args.string("text");
  if (!text) return reply(Error{text.error()});
  if (Status valid = check_phrase_text(text.value()); !valid) return reply(args.invalid_value("text", valid.error()));
  reply(Run(text.value()));
}

struct Command {
  std::string_view name;
  void (*run)(const Args&, WindowControl*, Reply);
  bool off_main;
};

constexpr Command kCommands[] = {
    {"read_data_file", at_once<read_data_file_command>, false},
    {"write_data_file", at_once<write_data_file_command>, false},
    {"change_data_file", at_once<change_data_file_command>, false},
    {"get_app_version", at_once<get_app_version_command>, false},
    {"resize_window", resize_window_command, false},
    {"open_url", at_once<open_url_command>, false},
    {"http_get", at_once<http_get_command>, true},
    {"http_post", at_once<http_post_command>, true},
    {"list_backups", at_once<list_backups_call>, false},
    {"create_backup", at_once<create_backup_call>, false},
    {"restore_backup", at_once<restore_backup_call>, false},
    {"speak_phrase", with_phrase<speak_phrase_command>, true},
    {"forget_phrase_recording", with_phrase<forget_phrase_recording_command>, false},
};

}  // namespace

void dispatch(std::string_view name, const Arg& args, WindowControl* window, Reply reply) {
  for (const Command& command : kCommands) {
    if (command.name == name) return command.run(Args(name, args), window, std::move(reply));
  }
  reply(Error{"Command " + excerpt(name) + " not found"});
}

CommandResult dispatch(std::string_view name, const Arg& args, WindowControl* window) {
  std::optional<CommandResult> answer;
  dispatch(name, args, window, [&answer](CommandResult result) { answer = std::move(result); });
  if (!answer) return Error{"resize: the window has not taken its size yet"};
  return std::move(*answer);
}

bool runs_off_main(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return command.off_main;
  }
  return false;
}

}  // namespace falavo
