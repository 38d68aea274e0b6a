// Backups, the data store's part (store.h): each one is written into a hidden
// directory beside the others and renamed into place, so a half-made backup
// never shows in the list; pruning removes only directories with a backup's
// name. Files are copied as bytes: a backup keeps whatever the learner had,
// readable or not (a history the system refuses to read is left out, so the
// progress is still backed up). A data file's journal is folded into it
// before the copy, and a link at a data file's name is set aside, never
// copied through. A restore writes the backup's files beside the data files
// (.restore-<name>), then its plan (.restore-plan), then renames them into
// place: a kill before the plan leaves the files as they were, one after it
// is finished at the next start (finish_restore).
#include "backups.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk.h"
#include "files.h"
#include "handles.h"
#include "store.h"
#include "text.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kDataFiles = {"app_data.json", "user_custom.json", "user_phrases.json",
                                                        "review_log.jsonl"};
// Every backup this program makes holds the review history, empty when there is
// none yet; a backup without one was made before the history was kept, and
// restoring it leaves the history as it is (it tells of practice that took place).
constexpr std::string_view kHistoryFile = "review_log.jsonl";
constexpr char kBackupsDir[] = "backups";
constexpr int kMaxSameSecond = 9;
// A restore under way: "put <name>" or "remove <name>" per line.
constexpr char kRestorePlan[] = ".restore-plan";

fs::path staged(const fs::path& dir, std::string_view name) { return dir / (".restore-" + std::string(name)); }

std::tm utc(Clock::time_point when) {
  const std::time_t seconds = Clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

enum class Kind { missing, file, directory, other };

// A symbolic link is `other`: nothing leads out of the data directory.
Kind kind_of(const fs::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return Kind::missing;
  if (S_ISREG(info.st_mode)) return Kind::file;
  if (S_ISDIR(info.st_mode)) return Kind::directory;
  return Kind::other;
}

struct DataFile {
  std::string_view name;
  std::string bytes;
};

struct DataFiles {
  std::vector<DataFile> files;
  bool history_unreadable = false;  // there, but the system refused to read it
};

// The data files present in `dir`, as bytes. `step` names the failing step.
// With `history_optional`, a review history that cannot be read is left out.
Stored<DataFiles> read_data_files(const fs::path& dir, StoreStep step, bool history_optional) {
  DataFiles found;
  for (std::string_view name : kDataFiles) {
    const fs::path path = dir / name;
    const Kind kind = kind_of(path);
    if (kind == Kind::missing) continue;
    if (kind != Kind::file) return StoreError{step, std::string(name) + " is not a regular file"};
    Stored<std::string> bytes = read_file_bytes(path);
    if (!bytes && history_optional && name == kHistoryFile) {
      std::fprintf(stderr, "falavo: the backup goes without the history, which cannot be read: %s\n",
                   error_text(bytes.error()).c_str());
      found.history_unreadable = true;
      continue;
    }
    if (!bytes) return failed_within(step, bytes.error());
    found.files.push_back({name, std::move(bytes).value()});
  }
  return found;
}

// Carries out a restore's plan: each "put <name>" renames the backup's file
// written beside the data file over it (done already when it is gone), each
// "remove <name>" removes the data file; then the plan goes. Carried out
// again after a kill, it ends in the same files.
StoreStatus carry_out(const fs::path& dir, std::string_view plan) {
  for (std::size_t end; (end = plan.find('\n')) != std::string_view::npos; plan.remove_prefix(end + 1)) {
    const std::string_view line = plan.substr(0, end);
    const bool put = line.starts_with("put ");
    const std::string_view name = line.substr(line.find(' ') + 1);
    if ((!put && !line.starts_with("remove ")) ||
        std::find(kDataFiles.begin(), kDataFiles.end(), name) == kDataFiles.end()) {
      return StoreError{StoreStep::restore, "the restore's plan is damaged"};
    }
    const fs::path target = dir / name;
    if (put ? ::rename(staged(dir, name).c_str(), target.c_str()) : ::unlink(target.c_str())) {
      if (errno != ENOENT) return os_failure(StoreStep::restore, errno);
    }
  }
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || (::fsync(folder.get()) != 0 && errno != EINVAL)) return os_failure(StoreStep::restore, errno);
  if (::unlink((dir / kRestorePlan).c_str()) != 0 && errno != ENOENT) return os_failure(StoreStep::restore, errno);
  if (::fsync(folder.get()) != 0 && errno != EINVAL) return os_failure(StoreStep::restore, errno);
  return ok_stored();
}

void remove_staged(const fs::path& dir) {
  for (std::string_view name : kDataFiles) ::unlink(staged(dir, name).c_str());
}

// The backups folder counts only as a real directory inside the data
// directory: a link there (or a file) is never followed, so nothing is
// written, pruned, listed or restored outside the data directory.
bool backups_dir_usable(const fs::path& backups) { return kind_of(backups) == Kind::directory; }

// Makes the backups folder; whatever else holds its name is set aside first.
StoreStatus make_backups_dir(const fs::path& backups) {
  const Kind kind = kind_of(backups);
  if (kind == Kind::directory) return ok_stored();
  if (kind != Kind::missing) {
    if (Status moved = move_aside(backups); !moved) return StoreError{StoreStep::backup, moved.error()};
    std::fprintf(stderr, "falavo: %s was not a folder of backups and was set aside\n", quote_path(backups.native()).c_str());
  }
  if (StoreStatus made = create_dir_chain(backups); !made) return failed_within(StoreStep::backup, made.error());
  return ok_stored();
}

// Names of the backups in `backups`, oldest first.
std::vector<std::string> backup_names(const fs::path& backups) {
  std::vector<std::string> names;
  if (!backups_dir_usable(backups)) return names;
  std::error_code error;
  for (fs::directory_iterator it(backups, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (is_backup_name(name) && kind_of(it->path()) == Kind::directory) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void prune(const fs::path& backups) {
  std::vector<std::string> names = backup_names(backups);
  if (names.size() <= kBackupsKept) return;
  for (std::size_t i = 0; i < names.size() - kBackupsKept; ++i) {
    std::error_code ignored;  // a backup that cannot go now goes on a later try
    fs::remove_all(backups / names[i], ignored);
  }
}

// Writes `files` as the backup `name`, through a hidden directory renamed into place.
StoreStatus write_backup(const fs::path& backups, const std::string& name, const std::vector<DataFile>& files,
                         TempNames& temp_names) {
  const fs::path temp = backups / ("." + name + ".tmp-" + std::to_string(::getpid()));
  std::error_code ignored;
  fs::remove_all(temp, ignored);
  if (StoreStatus made = create_dir_chain(temp); !made) return failed_within(StoreStep::backup, made.error());
  for (const DataFile& file : files) {
    if (StoreStatus written = replace_file_atomically(temp / file.name, file.bytes, temp_names); !written) {
      fs::remove_all(temp, ignored);
      return failed_within(StoreStep::backup, written.error());
    }
  }
  if (::rename(temp.c_str(), (backups / name).c_str()) != 0) {
    const int error_number = errno;
    fs::remove_all(temp, ignored);
    return os_failure(StoreStep::backup, error_number);
  }
  return ok_stored();
}

}  // namespace

std::string backup_day(Clock::time_point when) {
  const std::tm t = utc(when);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

std::string backup_stamp(Clock::time_point when) {
  const std::tm t = utc(when);
  char text[32];
  std::snprintf(text, sizeof text, "T%02d%02d%02dZ", t.tm_hour, t.tm_min, t.tm_sec);
  return backup_day(when) + text;
}

bool is_backup_name(std::string_view name) {
  // YYYY-MM-DD, optionally THHMMSSZ, optionally -N for a second backup in one second.
  if (name.size() < 10) return false;
  const std::string_view day = name.substr(0, 10);
  if (!digits(day.substr(0, 4)) || day[4] != '-' || !digits(day.substr(5, 2)) || day[7] != '-' ||
      !digits(day.substr(8, 2))) {
    return false;
  }
  std::string_view rest = name.substr(10);
  if (rest.empty()) return true;
  if (rest.size() < 8 || rest[0] != 'T' || !digits(rest.substr(1, 6)) || rest[7] != 'Z') return false;
  rest.remove_prefix(8);
  if (rest.empty()) return true;
  return rest.size() == 2 && rest[0] == '-' && rest[1] >= '2' && rest[1] <= '9';
}

Stored<std::optional<std::string>> Store::back_up(std::string name) {
  Stored<fs::path> data_dir = dir();
  if (!data_dir) return data_dir.error();
  // Changes still in a file's journal belong in the copy, and so do the lines
  // waiting there for the review history: app_data.json is folded first.
  for (std::string_view file : kDataFiles) {
    if (StoreStatus cleared = set_aside_if_link(data_dir.value() / file); !cleared) {
      return failed_within(StoreStep::backup, cleared.error());
    }
    if (StoreStatus folded = fold(data_dir.value() / file); !folded) {
      return failed_within(StoreStep::backup, folded.error());
    }
  }
  Stored<DataFiles> found = read_data_files(data_dir.value(), StoreStep::backup, true);
  if (!found) return found.error();
  std::vector<DataFile>& files = found.value().files;
  if (files.empty()) return std::optional<std::string>();
  // Every backup holds a review history, empty before the first answer, so a
  // restore brings back the history of its day; one that could not be read is
  // left out, so a restore leaves the history as it is.
  if (!found.value().history_unreadable &&
      std::none_of(files.begin(), files.end(), [](const DataFile& f) { return f.name == kHistoryFile; })) {
    files.push_back({kHistoryFile, std::string()});
  }
  const fs::path backups = data_dir.value() / kBackupsDir;
  if (StoreStatus made = make_backups_dir(backups); !made) return made.error();
  // Two backups within one second (a restore right after another) get a counter.
  const std::string base = name;
  for (int n = 2; kind_of(backups / name) != Kind::missing; ++n) {
    if (n > kMaxSameSecond) return StoreError{StoreStep::backup, "too many backups in one second"};
    name = base + "-" + std::to_string(n);
  }
  if (StoreStatus written = write_backup(backups, name, files, temp_names_); !written) return written.error();
  prune(backups);
  return std::optional<std::string>(std::move(name));
}

Stored<std::optional<std::string>> Store::back_up_daily(Clock::time_point now) {
  Stored<fs::path> data_dir = dir();
  if (!data_dir) return data_dir.error();
  const std::string today = backup_day(now);
  for (const std::string& name : backup_names(data_dir.value() / kBackupsDir)) {
    if (name.starts_with(today)) return std::optional<std::string>();
  }
  return back_up(today);
}

Stored<std::optional<std::string>> Store::back_up_now(Clock::time_point now) { return back_up(backup_stamp(now)); }

Stored<std::vector<BackupInfo>> Store::list_backups() {
  Stored<fs::path> data_dir = dir();
  if (!data_dir) return data_dir.error();
  const fs::path backups = data_dir.value() / kBackupsDir;
  std::vector<BackupInfo> list;
  std::vector<std::string> names = backup_names(backups);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    BackupInfo info{*it, 0, 0};
    // A daily copy's name holds no time; its folder's last change is when it was made.
    if (struct stat dir{}; ::lstat((backups / *it).c_str(), &dir) == 0) info.made = static_cast<std::int64_t>(dir.st_mtime);
    for (std::string_view file : kDataFiles) {
      struct stat st{};
      const fs::path path = backups / *it / file;
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) info.size += static_cast<std::uintmax_t>(st.st_size);
    }
    list.push_back(std::move(info));
  }
  return list;
}

StoreStatus Store::restore_backup(std::string_view name, Clock::time_point now) {
  Stored<fs::path> data_dir = dir();
  if (!data_dir) return data_dir.error();
  if (std::string problem = file_name_problem(name); !problem.empty()) return StoreError{StoreStep::path, problem};
  if (!is_backup_name(name)) return StoreError{StoreStep::path, "not a backup's name"};
  const fs::path source = data_dir.value() / kBackupsDir / name;
  if (!backups_dir_usable(data_dir.value() / kBackupsDir) || kind_of(source) != Kind::directory) {
    return StoreError{StoreStep::restore, "no backup named " + std::string(name)};
  }
  Stored<DataFiles> found = read_data_files(source, StoreStep::restore, false);
  if (!found) return found.error();
  const std::vector<DataFile>& files = found.value().files;
  if (files.empty()) return StoreError{StoreStep::restore, "the backup holds no data file"};

  // The current files first, so a restore can itself be undone.
  Stored<std::optional<std::string>> saved = back_up_now(now);
  if (!saved) return saved.error();

  const fs::path& dir = data_dir.value();
  std::vector<std::unique_lock<std::mutex>> held;
  for (std::string_view file : kDataFiles) held.push_back(file_locks_.hold(dir / file));
  // The backup's files beside the data files, each whole on the device, and
  // what goes where; only then the first rename.
  std::string plan;
  for (std::string_view file : kDataFiles) {
    auto found_file = std::find_if(files.begin(), files.end(), [&](const DataFile& f) { return f.name == file; });
    if (found_file != files.end()) {
      if (StoreStatus written = replace_file_atomically(staged(dir, file), found_file->bytes, temp_names_); !written) {
        remove_staged(dir);
        return failed_within(StoreStep::restore, written.error());
      }
      plan += "put " + std::string(file) + "\n";
    } else if (file != kHistoryFile) {
      plan += "remove " + std::string(file) + "\n";
    }
  }
  if (StoreStatus written = replace_file_atomically(dir / kRestorePlan, plan, temp_names_); !written) {
    remove_staged(dir);
    return failed_within(StoreStep::restore, written.error());
  }
  StoreStatus done = carry_out(dir, plan);
  for (std::string_view file : kDataFiles) written_.forget(dir / file);
  return done;
}

StoreStatus Store::finish_restore() {
  if (!dir_) return ok_stored();
  const fs::path& dir = dir_.value();
  Stored<std::string> plan = read_file_bytes(dir / kRestorePlan);
  if (!plan && plan.error().detail == os_error_text(ENOENT)) {
    remove_staged(dir);  // cut short before its plan: the files are as they were
    return ok_stored();
  }
  if (!plan) return failed_within(StoreStep::restore, plan.error());
  StoreStatus done = carry_out(dir, plan.value());
  if (done) std::fprintf(stderr, "falavo: finished a restore that was cut short\n");
  return done;
}

}  // namespace falavo
