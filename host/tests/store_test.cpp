// The data store as one object: its errors read as the page's texts, and
// stopping it at quit folds the changes that wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "store.h"
#include "store_error.h"
#include "support/support.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::slurp;

// What the page's fs.js matches on ("(os error 2)", "did not contain valid
// UTF-8") and every other text it may show must stay as they are.
TEST(StoreErrors, AKindAndADetailReadAsThePagesText) {
  struct Case {
    StoreError error;
    const char* text;
  };
  const Case cases[] = {
      {{StoreStep::path, "unknown path"}, "path: unknown path"},
      {{StoreStep::path, "file name must not contain a directory part"},
       "path: file name must not contain a directory part"},
      {os_failure(StoreStep::create_dir, ENOTDIR), "create dir: Not a directory (os error 20)"},
      {os_failure(StoreStep::read, ENOENT), "read: No such file or directory (os error 2)"},
      {{StoreStep::read, "stream did not contain valid UTF-8"}, "read: stream did not contain valid UTF-8"},
      {os_failure(StoreStep::write, ENOSPC), "write: No space left on device (os error 28)"},
      {{StoreStep::write, "the changes could not be saved into the file: File too large (os error 27)"},
       "write: the changes could not be saved into the file: File too large (os error 27)"},
      {{StoreStep::backup, "too many backups in one second"}, "backup: too many backups in one second"},
      {failed_within(StoreStep::backup, os_failure(StoreStep::read, EACCES)),
       "backup: read: Permission denied (os error 13)"},
      {failed_within(StoreStep::restore, os_failure(StoreStep::write, EROFS)),
       "restore: write: Read-only file system (os error 30)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.error), c.text);
}

class StoreTest : public testing::Test {
 protected:
  test::TempStore data_;
  const fs::path file_ = data_.data_dir() / "app_data.json";
  const fs::path journal_ = data_.data_dir() / "app_data.json.journal";

  CommandResult change(const char* changes) {
    return data_.call("change_data_file", json{{"filename", "app_data.json"}, {"changes", json::parse(changes)}});
  }
};

TEST_F(StoreTest, StoppingFoldsWhatWaitsAndLaterChangesWaitForTheNextRead) {
  ASSERT_TRUE(data_.store().write("app_data.json", R"({"a":0})"));
  ASSERT_TRUE(change(R"([{"path":["a"],"value":1}])"));
  ASSERT_TRUE(fs::exists(journal_)) << "folded before the pause";
  data_.store().stop();
  EXPECT_FALSE(fs::exists(journal_));
  EXPECT_EQ(slurp(file_), R"({"a":1})");

  // Stopped: an answer is still on the disk when it returns, and a read folds it.
  ASSERT_TRUE(change(R"([{"path":["b"],"value":2}])"));
  EXPECT_TRUE(fs::exists(journal_));
  Stored<std::string> read = data_.store().read("app_data.json");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value(), R"({"a":1,"b":2})");
  EXPECT_FALSE(fs::exists(journal_));
  data_.store().stop();  // a second stop does nothing
}

}  // namespace
}  // namespace falavo
