// The learner's data directory and everything that writes into it, as one
// object: made once at start-up with the directory injected (app.cpp), asked
// by the page's file, backup, history and phrase-recording commands
// (dispatcher.cpp), stopped at quit.
// It owns one lock per data file, the record of what this program last wrote
// into each, the journals (journal.h) and the thread that folds them, the
// backups (backups.h) and the temporary-file rule (disk.h). Tests make their
// own on a temporary folder.
//
// Its parts are defined by subject: the three data-file commands and the fold
// before a file of lines is used in files.cpp,
// the journal's append and fold in journal.cpp, the backups in backups.cpp,
// the rest in store.cpp. Errors are kinds with a detail (store_error.h); the
// dispatcher turns them into the page's texts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backups.h"
#include "disk.h"
#include "journal.h"
#include "store_error.h"

namespace falavo {

class Store {
 public:
  // `data_dir`: the application data directory, or why there is none (each
  // command then fails with "path: " and that reason). `fold_timing`: when the
  // journals are folded in the background.
  explicit Store(Result<std::filesystem::path> data_dir, FoldTiming fold_timing = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();  // stop()

  const Result<std::filesystem::path>& data_dir() const { return dir_; }

  // read_data_file: the whole file as text, with the changes in its journal.
  // Errors: path, read.
  Stored<std::string> read(std::string_view filename);

  // write_data_file: replaces the file with `contents`, making the directory
  // on first use. With `only_if_unchanged`, only while the file still holds
  // exactly what this store last wrote there; a file changed, replaced or
  // removed by anyone else since, or never written by this store, is left
  // alone and the write fails with kChangedSinceWritten (files.h). The page
  // writes this way from a copy it keeps of what it wrote last.
  // Errors: path, create dir, write.
  StoreStatus write(std::string_view filename, std::string_view contents, bool only_if_unchanged = false);

  // change_data_file: `line` (a changes_line, journal.h) is appended to the
  // file's journal and on the device when this returns, folded into the file
  // shortly after. Only kObjectFiles (files.h) take changes. Errors: path,
  // create dir, write; among them, once, why the last fold of the file could
  // not be written, so the learner hears of it.
  StoreStatus change(std::string_view filename, std::string line);

  // The backups (backups.h). Errors: path, backup, restore.
  Stored<std::vector<BackupInfo>> list_backups();
  // A backup now; nothing (and no error) when there is no data file.
  Stored<std::optional<std::string>> back_up_now(Clock::time_point now);
  // The start-up backup: made unless one of today exists or there is no data file.
  Stored<std::optional<std::string>> back_up_daily(Clock::time_point now);
  // Backs up the current files, then puts the backup's files in their place; a
  // data file the backup lacks is removed (the learner had none then). All or
  // nothing: the backup's files are written beside the data files first, then a
  // plan of the renames, then the renames; a kill before the plan leaves the
  // files as they were, one after it is finished by finish_restore at the next
  // start.
  StoreStatus restore_backup(std::string_view name, Clock::time_point now);

  // At start-up, under the data directory's lock, before anything reads a data
  // file: finishes a restore that a kill cut short after its plan was written,
  // or removes what a restore cut short before it had prepared. Errors: restore.
  StoreStatus finish_restore();

  // Holds `file`'s lock as the store's own readers and writers do, for a
  // writer of a file the store does not write itself (the review history).
  std::unique_lock<std::mutex> hold(const std::filesystem::path& file) { return file_locks_.hold(file); }

  // Folds the data files' journals, so the lines waiting there reach their
  // files of lines (the review history): whoever reads or appends such a file
  // outside a fold calls this first, before holding its lock, so no line goes
  // missing or lands after a later one. Errors: why a journal's lines could
  // not be moved or the data file not written (read, write).
  StoreStatus fold_waiting_lines();

  // How many lines that came with changes their file could not take at the
  // last fold that brought any (a full disk, a history that is read-only): the
  // changes were folded and the lines wait in the journal until it takes them.
  std::size_t waiting_data_lines() const { return waiting_data_lines_; }

  // Why the review history could not take the lines waiting for it, once: the
  // first call after the failure gets it, so the learner hears of it once.
  std::optional<std::string> take_history_problem();

  // The data files set aside since the last call because they could not be
  // used (not JSON, nested too deep, a link), each named once, so the page can
  // say so.
  std::vector<std::string> take_set_aside_files();

  // A number for a line of the review history that no other line has: the
  // time in milliseconds, and one more than the last when that is not later,
  // so two answers alike in every field stay two lines.
  std::uint64_t next_line_number();

  // The temporary-file rule, for files the store does not hold itself (the
  // cached recordings of the learner's phrases).
  TempNames& temp_names() { return temp_names_; }

  // At start-up, under the data directory's lock (instance.h): removes the
  // temporary files that writers killed mid-write left. How many went.
  int remove_stale_temp_files();

  // At quit: folds what waits and ends the fold thread. A change made later
  // waits in its journal until the file is next read.
  void stop();

 private:
  // A fold's outcome: the file's new text (nothing when there was no journal
  // to fold), and whether it reached the disk. When the folded file cannot be
  // written the journal stays and the text is still there, so a read shows
  // the changes all the same.
  struct Folded {
    std::optional<std::string> text;
    StoreStatus written = ok_stored();
  };

  // One lock for each data file, made on its first use: held while the file
  // is read, replaced or folded.
  class FileLocks {
   public:
    std::unique_lock<std::mutex> hold(const std::filesystem::path& file);

   private:
    std::mutex mutex_;
    std::map<std::filesystem::path, std::unique_ptr<std::mutex>> locks_;
  };

  // What this store last wrote into each file, as size and hash of the bytes:
  // the file's times are too coarse to tell a write from another made in the
  // same few milliseconds, so the check reads the file and compares.
  class WrittenFiles {
   public:
    void remember(const std::filesystem::path& file, std::string_view bytes);
    void forget(const std::filesystem::path& file);
    bool unchanged_since(const std::filesystem::path& file) const;

   private:
    struct Written {
      std::size_t size = 0;
      std::size_t hash = 0;
      bool operator==(const Written&) const = default;
    };
    static Written of(std::string_view bytes);
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, Written> files_;
  };

  // Why the last fold of a file could not be written, until the next call
  // that changes the file has told the learner.
  struct FoldFailure {
    StoreError reason;
    bool told = false;
  };

  Stored<std::filesystem::path> dir() const;
  // A data file that is a link is set aside (disk.h) and the learner told.
  StoreStatus set_aside_if_link(const std::filesystem::path& file);
  void note_set_aside(const std::filesystem::path& file);
  // The data file `filename` names, when it is one plain name. Errors: path.
  Stored<std::filesystem::path> file_path(std::string_view filename) const;

  // journal.cpp
  StoreStatus append_changes(const std::filesystem::path& file, std::string line);
  Stored<Folded> fold_locked(const std::filesystem::path& file);  // the file's lock held
  StoreStatus fold(const std::filesystem::path& file);
  void fold_in_background(const std::filesystem::path& file);  // the Folder's, failures logged
  void drop_folded_part(const std::filesystem::path& journal, std::size_t folded, std::string_view waiting = {});
  // Whether a file of lines took the lines a fold brought it (history_failure_).
  void note_history(const Status& appended);

  // backups.cpp
  Stored<std::optional<std::string>> back_up(std::string name);

  Result<std::filesystem::path> dir_;
  TempNames temp_names_;
  FileLocks file_locks_;
  WrittenFiles written_;
  std::mutex journal_mutex_;  // held for an append and for the journal's removal after a fold
  std::map<std::filesystem::path, FoldFailure> fold_failures_;  // under journal_mutex_
  std::atomic<std::size_t> waiting_data_lines_{0};
  std::mutex notices_mutex_;
  std::optional<FoldFailure> history_failure_;  // under notices_mutex_
  std::vector<std::string> set_aside_;          // under notices_mutex_
  std::atomic<std::uint64_t> last_line_number_{0};
  Folder folder_;  // last: its thread folds through the members above
};

}  // namespace falavo
