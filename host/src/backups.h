// Backups of the learner's data files (app_data.json, user_custom.json, the
// review history review_log.jsonl) in
// <data dir>/backups/<name>/: one a day at start-up, one before a full reset or
// a restore, the newest seven kept. A backup's name is its UTC date
// ("2026-03-10") for the daily one, else its UTC time ("2026-03-10T081502Z").
// The page reaches them only by name; nothing outside the data directory can
// be named. The page's commands (list_backups, create_backup, restore_backup)
// are in dispatcher.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace falavo {

inline constexpr std::size_t kBackupsKept = 7;

struct BackupInfo {
  std::string name;
  std::uintmax_t size = 0;  // bytes of the data files in it
};

using Clock = std::chrono::system_clock;

// "2026-03-10" and "2026-03-10T081502Z" for a time, in UTC.
std::string backup_day(Clock::time_point when);
std::string backup_stamp(Clock::time_point when);

// True for the names this program gives backups; nothing else is listed,
// restored or pruned.
bool is_backup_name(std::string_view name);

// The start-up backup: made unless a backup of today exists or there is no
// data file yet. Returns the new backup's name, or nothing when none was due.
// Errors: "backup: ...".
Result<std::optional<std::string>> back_up_daily(const std::filesystem::path& data_dir, Clock::time_point now);

// A backup now, whatever the day. Nothing (and no error) when there is no data file.
Result<std::optional<std::string>> back_up_now(const std::filesystem::path& data_dir, Clock::time_point now);

// Every backup, newest first. A missing backups directory is an empty list.
Result<std::vector<BackupInfo>> list_backups(const std::filesystem::path& data_dir);

// Backs up the current files, then puts the backup's files in their place; a
// data file the backup lacks is removed (the learner had none then), except the
// review history, which a backup lacks only when made before it was kept.
// Errors: "path: ..." for a name that is not a backup's, "restore: ...".
Status restore_backup(const std::filesystem::path& data_dir, std::string_view name, Clock::time_point now);

// The same, on the application data directory and the clock, as the program
// uses them. At start-up a failed backup writes one line to standard error and
// the program starts all the same.
void back_up_daily_at_start();

}  // namespace falavo
