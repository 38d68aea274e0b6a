// The command dispatcher: routes a page call to one of the host's commands by
// exact name, takes each argument from the argument object by its key and
// converts it, and turns the command's outcome into the page's result or error
// (the data store's errors into their texts here, at the bridge).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "dispatcher.h"
#include "falavo_config.h"
#include "history.h"
#include "review_digest.h"
#include "text.h"
#include "http.h"
#include "journal.h"
#include "open_url.h"
#include "phrase_recordings.h"
#include "store.h"

namespace falavo {
namespace {

using nlohmann::json;
using Arg = nlohmann::ordered_json;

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

  // Any JSON value that may be left out (nullptr then).
  const Arg* optional_value(const char* key) const { return find(key); }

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

// A data store's answer as the page sees it: the value as JSON, or the error's text.
template <class T>
CommandResult page_result(Stored<T> outcome) {
  if (!outcome) return Error{error_text(outcome.error())};
  if constexpr (std::is_same_v<T, std::monostate>) {
    return json(nullptr);
  } else {
    return json(std::move(outcome).value());
  }
}

CommandResult read_data_file_command(const Args& args, Store& store) {
  auto filename = args.string("filename");
  if (!filename) return Error{filename.error()};
  return page_result(store.read(filename.value()));
}

CommandResult write_data_file_command(const Args& args, Store& store) {
  auto filename = args.string("filename");
  if (!filename) return Error{filename.error()};
  auto contents = args.string("contents");
  if (!contents) return Error{contents.error()};
  auto unchanged = args.optional_flag("unchanged");
  if (!unchanged) return Error{unchanged.error()};
  return page_result(store.write(filename.value(), contents.value(), unchanged.value()));
}

// change_data_file's `line`, when there is one: {"filename": a file of lines,
// "text": one line for it}, which the call stores together with its changes.
Result<std::optional<DataLine>> optional_data_line(const Args& args) {
  const Arg* line = args.optional_value("line");
  if (!line) return std::optional<DataLine>();
  const auto filename = line->is_object() ? line->find("filename") : line->end();
  const auto text = line->is_object() ? line->find("text") : line->end();
  if (!line->is_object() || filename == line->end() || !filename->is_string() || text == line->end() ||
      !text->is_string()) {
    return args.invalid_value("line", "expected an object with the strings `filename` and `text`");
  }
  DataLine data_line{filename->get<std::string>(), text->get<std::string>()};
  if (std::string problem = line_file_problem(data_line.filename); !problem.empty()) return Error{"path: " + problem};
  if (std::string problem = data_line_problem(data_line.text); !problem.empty()) return args.invalid_value("line", problem);
  return std::optional<DataLine>(std::move(data_line));
}

CommandResult change_data_file_command(const Args& args, Store& store) {
  auto filename = args.string("filename");
  if (!filename) return Error{filename.error()};
  auto changes = args.value("changes");
  if (!changes) return Error{changes.error()};
  Result<std::vector<JsonChange>> parsed = parse_changes(*changes.value());
  if (!parsed) return args.invalid_value("changes", parsed.error());
  Result<std::optional<DataLine>> data_line = optional_data_line(args);
  if (!data_line) return Error{data_line.error()};
  if (data_line.value()) data_line.value()->text = numbered_line(data_line.value()->text, store.next_line_number());
  std::string line = changes_line(parsed.value(), data_line.value());
  if (line.size() > kMaxChangesBytes) {
    return args.invalid_value("changes", "the changes take " + std::to_string(line.size()) + " bytes, more than the " +
                                             std::to_string(kMaxChangesBytes) + " one call may store");
  }
  return page_result(store.change(filename.value(), std::move(line)));
}

CommandResult append_data_line_command(const Args& args, Store& store) {
  auto filename = args.string("filename");
  if (!filename) return Error{filename.error()};
  auto line = args.string("line");
  if (!line) return Error{line.error()};
  if (std::string problem = data_line_problem(line.value()); !problem.empty()) return args.invalid_value("line", problem);
  const Result<std::filesystem::path>& dir = store.data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  if (std::string problem = line_file_problem(filename.value()); !problem.empty()) return Error{"path: " + problem};
  // The answers' lines still in the journal come first (the undo of one of them too).
  if (StoreStatus folded = store.fold_waiting_lines(); !folded) return Error{error_text(folded.error())};
  const std::unique_lock<std::mutex> held = store.hold(dir.value() / filename.value());
  return null_result(append_data_line(dir.value(), filename.value(), line.value()));
}

// The history from the newest run of lines timed `since` or later, digested for the
// statistics page (review_digest.h).
CommandResult read_review_log_command(const Args& args, Store& store) {
  auto since = args.u32("since");
  if (!since) return Error{since.error()};
  const Result<std::filesystem::path>& dir = store.data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  Result<std::string> lines = [&] {
    const std::unique_lock<std::mutex> held = store.hold(dir.value() / kReviewLog);
    return read_data_lines(dir.value(), kReviewLog, since.value());
  }();
  if (!lines) return Error{lines.error()};
  std::string digest = review_digest(lines.value());
  // Lines waiting for a history that cannot be written: why, told once.
  if (std::optional<std::string> problem = store.take_history_problem()) {
    digest.insert(digest.size() - 1, ",\"unwritable\":" + json(*problem).dump());
  }
  return json(std::move(digest));
}

// take_set_aside_files: the names of the data files set aside since the last
// call because they could not be used, so the page can say so once.
CommandResult take_set_aside_files_command(const Args&, Store& store) {
  return json(store.take_set_aside_files());
}

CommandResult get_app_version_command(const Args&, WindowControl*) {
  return json(config::kVersion);
}

void resize_window_command(const Args& args, Store&, WindowControl* window, Reply reply) {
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

// list_backups: [{name, size, made}], newest first; `made` in seconds since the epoch.
CommandResult list_backups_command(const Args&, Store& store) {
  Stored<std::vector<BackupInfo>> list = store.list_backups();
  if (!list) return Error{error_text(list.error())};
  json out = json::array();
  for (const BackupInfo& info : list.value()) {
    out.push_back({{"name", info.name}, {"size", info.size}, {"made", info.made}});
  }
  return out;
}

// create_backup: the new backup's name, or null with no data file yet.
CommandResult create_backup_command(const Args&, Store& store) {
  Stored<std::optional<std::string>> made = store.back_up_now(Clock::now());
  if (!made) return Error{error_text(made.error())};
  if (!made.value()) return json(nullptr);
  return json(*made.value());
}

CommandResult restore_backup_command(const Args& args, Store& store) {
  auto name = args.string("name");
  if (!name) return Error{name.error()};
  return page_result(store.restore_backup(name.value(), Clock::now()));
}

// A command that reads a file of lines: the lines still waiting in a data
// file's journal reach it first, as far as they can (a data file that cannot
// be written then keeps its journal, the lines are moved all the same).
template <CommandResult (*Run)(const Args&, Store&)>
void after_waiting_lines(const Args& args, Store& store, WindowControl*, Reply reply) {
  static_cast<void>(store.fold_waiting_lines());
  reply(Run(args, store));
}

template <CommandResult (*Run)(const Args&, WindowControl*)>
void at_once(const Args& args, Store&, WindowControl* window, Reply reply) {
  reply(Run(args, window));
}

// A command on the learner's data.
template <CommandResult (*Run)(const Args&, Store&)>
void on_store(const Args& args, Store& store, WindowControl*, Reply reply) {
  reply(Run(args, store));
}

// A command whose one argument is a phrase `text` from the page, refused
// before it runs when it is not one (phrase_recordings.h).
template <CommandResult (*Run)(std::string_view, Store&)>
void with_phrase(const Args& args, Store& store, WindowControl*, Reply reply) {
  auto text = args.string("text");
  if (!text) return reply(Error{text.error()});
  if (Status valid = check_phrase_text(text.value()); !valid) return reply(args.invalid_value("text", valid.error()));
  reply(Run(text.value(), store));
}

struct Command {
  std::string_view name;
  void (*run)(const Args&, Store&, WindowControl*, Reply);
  bool off_main;
};

constexpr Command kCommands[] = {
    {"read_data_file", on_store<read_data_file_command>, false},
    {"write_data_file", on_store<write_data_file_command>, false},
    {"change_data_file", on_store<change_data_file_command>, false},
    {"get_app_version", at_once<get_app_version_command>, false},
    {"resize_window", resize_window_command, false},
    {"open_url", at_once<open_url_command>, false},
    {"http_get", at_once<http_get_command>, true},
    {"http_post", at_once<http_post_command>, true},
    {"list_backups", on_store<list_backups_command>, false},
    {"create_backup", on_store<create_backup_command>, false},
    {"restore_backup", on_store<restore_backup_command>, false},
    {"speak_phrase", with_phrase<speak_phrase_command>, true},
    {"forget_phrase_recording", with_phrase<forget_phrase_recording_command>, false},
    {"append_data_line", on_store<append_data_line_command>, true},
    {"read_review_log", after_waiting_lines<read_review_log_command>, true},
    {"take_set_aside_files", on_store<take_set_aside_files_command>, false},
};

}  // namespace

void dispatch(std::string_view name, const Arg& args, Store& store, WindowControl* window, Reply reply) {
  for (const Command& command : kCommands) {
    if (command.name == name) return command.run(Args(name, args), store, window, std::move(reply));
  }
  reply(Error{"Command " + excerpt(name) + " not found"});
}

CommandResult dispatch(std::string_view name, const Arg& args, Store& store, WindowControl* window) {
  std::optional<CommandResult> answer;
  dispatch(name, args, store, window, [&answer](CommandResult result) { answer = std::move(result); });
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
