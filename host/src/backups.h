// Backups of the learner's data files (app_data.json, user_custom.json, the
// review history review_log.jsonl) in
// <data dir>/backups/<name>/: one a day at start-up, one before a full reset or
// a restore, the newest seven kept. A backup's name is its UTC date
// ("2026-03-10") for the daily one, else its UTC time ("2026-03-10T081502Z").
// The page reaches them only by name; nothing outside the data directory can
// be named. Making, listing and restoring them is the data store's (store.h,
// defined in backups.cpp); the page's commands (list_backups, create_backup,
// restore_backup) are in dispatcher.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace falavo {

inline constexpr std::size_t kBackupsKept = 7;

struct BackupInfo {
  std::string name;
  std::uintmax_t size = 0;  // bytes of the data files in it
  std::int64_t made = 0;    // when it was made, seconds since the Unix epoch (0: unknown)
};

using Clock = std::chrono::system_clock;

// "2026-03-10" and "2026-03-10T081502Z" for a time, in UTC.
std::string backup_day(Clock::time_point when);
std::string backup_stamp(Clock::time_point when);

// True for the names this program gives backups; nothing else is listed,
// restored or pruned.
bool is_backup_name(std::string_view name);

}  // namespace falavo
