// What the host tests share: temporary directories (and a data store on one),
// whole-file reads and writes, directory listings, a forked child that reports back in text, and
// a loopback server started as a child process. Nothing here is part of the
// program; fixtures/update/support.h adds the installer's own helpers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatcher.h"
#include "store.h"

namespace falavo::test {
namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with
// everything in it on destruction (after giving its owner full rights back).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A data store on a fresh temporary folder, as the program makes one at
// start-up: its data directory, data_dir(), is made by the first write.
class TempStore {
 public:
  TempStore() = default;
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;
  const fs::path& root() const { return dir_.path(); }
  fs::path data_dir() const { return root() / "share" / "com.falavo.desktop"; }
  Store& store() { return store_; }
  // A page command on this store, without a window.
  CommandResult call(std::string_view command, const nlohmann::ordered_json& args) {
    return dispatch(command, args, store_, nullptr);
  }

 private:
  TempDir dir_;
  Store store_{data_dir()};
};

// The whole file's bytes; empty when it cannot be read.
std::string slurp(const fs::path& path);
std::vector<unsigned char> slurp_bytes(const fs::path& path);
// Replaces the file with `bytes`, creating its directory when missing.
void put(const fs::path& path, std::string_view bytes);
// Every file and directory below `root`, relative and sorted: what a call
// created, or that a failed one left a directory as it was.
std::vector<std::string> tree(const fs::path& root);

// Runs `body` in a forked child (which may change its account or limits) and
// returns the text it gave back.
std::string run_in_child(const std::function<std::string()>& body);

// A server started as a child process that announces itself with one line on
// its standard output (its port, say). Its standard input stays open while
// this object lives; on destruction it is closed and the server is stopped.
class LoopbackProcess {
 public:
  explicit LoopbackProcess(std::vector<std::string> argv);
  ~LoopbackProcess();
  LoopbackProcess(const LoopbackProcess&) = delete;
  LoopbackProcess& operator=(const LoopbackProcess&) = delete;
  // The announcement, without its newline; empty when the server did not start.
  const std::string& first_line() const { return first_line_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string first_line_;
};

}  // namespace falavo::test
