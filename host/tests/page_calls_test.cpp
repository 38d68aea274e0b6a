// Routing of page calls: the host's commands, the two granted installer
// operations, refusals, message checks and channel references.
#include "page_calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using falavo::CallRoute;
using falavo::CommandResult;
using nlohmann::json;

TEST(PageCalls, RouteByName) {
  struct Case {
    const char* name;
    CallRoute route;
    const char* operation;
  };
  // Only the lowercase prefix "plugin:updater|" followed by exactly "check" or
  // "download_and_install" routes to the updater, with the text after the bar as the operation.
  // Any other "plugin:" name is refused, including one with a trailing space or an empty
  // operation. Names without that exact prefix go to the dispatcher, even unknown ones.
  const Case cases[] = {
      {"read_data_file", CallRoute::kDispatch, ""},
      {"write_data_file", CallRoute::kDispatch, ""},
      {"get_app_version", CallRoute::kDispatch, ""},
      {"resize_window", CallRoute::kDispatch, ""},
      {"open_url", CallRoute::kDispatch, ""},
      {"http_get", CallRoute::kDispatch, ""},
      {"http_post", CallRoute::kDispatch, ""},
      {"no_such_command", CallRoute::kDispatch, ""},
      {"Plugin:updater|check", CallRoute::kDispatch, ""},  // not a plug-in name: case matters
      {"plugin:updater|check", CallRoute::kUpdater, "check"},
      {"plugin:updater|download_and_install", CallRoute::kUpdater, "download_and_install"},
      {"plugin:updater|download", CallRoute::kRefused, ""},
      {"plugin:updater|install", CallRoute::kRefused, ""},
      {"plugin:updater|check ", CallRoute::kRefused, ""},
      {"plugin:updater|", CallRoute::kRefused, ""},
      {"plugin:window|close", CallRoute::kRefused, ""},
      {"plugin:", CallRoute::kRefused, ""},
  };
  for (const Case& c : cases) {
    const falavo::RoutedCall r = falavo::route_call(c.name);
    EXPECT_EQ(r.route, c.route) << c.name;
    // The operation is expected to be empty for every route but kUpdater.
    EXPECT_EQ(r.operation, c.operation) << c.name;
  }
}

// Records each operation with its arguments and answers at once with a fixed string, so tests can
// see whether routing reached the updater and what it passed.
class FakeUpdater final : public falavo::Updater {
 public:
  // The reply happens inside handle, so a call routed here produces its single reply before
  // handle_page_call returns.
  void handle(std::string_view operation, const json& args, std::function<void(CommandResult)> reply) override {
    calls.emplace_back(std::string(operation), args);
    reply(json("from updater"));
  }
  std::vector<std::pair<std::string, json>> calls;
};

// Stands in for the main thread's loop: tasks posted from worker threads wait
// here until the test runs them.
class MainQueue {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Wakes a run_posted blocked in wait_for; its predicate rechecks tasks_, so a task posted
    // before the wait began is still seen.
    ready_.notify_all();
  }
  // Runs the posted tasks once there are some; false when none came in time.
  bool run_posted(std::chrono::seconds within) {
    std::vector<std::function<void()>> tasks;
    {
      std::unique_lock lock(mutex_);
      // The predicate absorbs spurious wakeups. On timeout with nothing posted it returns false,
      // so the test fails instead of hanging.
      if (!ready_.wait_for(lock, within, [this] { return !tasks_.empty(); })) return false;
      // The whole batch is taken out under the lock and then run unlocked. A task that posts
      // another does not deadlock on mutex_, and its new task waits for the next call.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::function<void()>> tasks_;
};

// Runs one call and returns every reply it produced before returning.
std::vector<CommandResult> run(const std::string& command, const json& args, FakeUpdater& updater) {
  std::vector<CommandResult> replies;
  falavo::test::TempStore data;  // made before the workers, which may use it until they end
  MainQueue main;
  // Workers post finished work to main, but nothing here drains main. So run only collects replies
  // given inside handle_page_call, which suits commands that answer at once.
  falavo::Workers workers([&main](std::function<void()> task) { main.post(std::move(task)); });
  falavo::handle_page_call({command, args}, data.store(), nullptr, updater, workers,
                           [&replies](CommandResult r) { replies.push_back(std::move(r)); });
  return replies;
}

TEST(PageCalls, NetworkCommandsAnswerLaterFromAWorkerWhileOthersAnswerAtOnce) {
  FakeUpdater updater;
  MainQueue main;
  std::vector<std::string> replies;
  falavo::test::TempStore data;  // made before the workers, which may use it until they end
  falavo::Workers workers([&main](std::function<void()> task) { main.post(std::move(task)); });
  auto record = [&replies](CommandResult r) { replies.push_back(r.ok() ? r.value().dump() : r.error()); };
  const std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id replied_on;

  // Both network calls target port 1 on loopback, and each reply is expected to be an error
  // beginning with "request: ".
  for (const auto& [command, args] : {std::pair<std::string, json>{"http_get", {{"url", "http://127.0.0.1:1/"}}},
                                      {"http_post", {{"url", "http://127.0.0.1:1/"}, {"body", "{}"}}}}) {
    falavo::handle_page_call({command, args}, data.store(), nullptr, updater, workers, [&](CommandResult r) {
      replied_on = std::this_thread::get_id();
      record(std::move(r));
    });
  }
  // Neither network reply may arrive inside handle_page_call: each comes only after a worker posts
  // to main and the test runs that task.
  EXPECT_TRUE(replies.empty()) << "a network command answered inside the dispatch";
  falavo::handle_page_call({"get_app_version", json::object()}, data.store(), nullptr, updater, workers, record);
  // get_app_version answers synchronously, so it is the first and only recorded reply here even
  // though it was issued last.
  ASSERT_EQ(replies, std::vector<std::string>{"\"0.1.0\""});

  // Up to two rounds are needed because the two workers may finish at different times, and each
  // round runs only what was posted so far. The loop stops once all three replies are in, and 30 s
  // bounds a hung worker.
  for (int round = 0; round < 2 && replies.size() < 3; ++round) ASSERT_TRUE(main.run_posted(std::chrono::seconds(30)));
  ASSERT_EQ(replies.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(replies[i].rfind("request: ", 0), 0u) << replies[i];
  // replied_on is written only by the network callbacks, which run inside run_posted on this test
  // thread.
  EXPECT_EQ(replied_on, main_thread) << "replies are handed back on the main thread";
}

TEST(PageCalls, RefusedOperationsNeverReachTheInstaller) {
  FakeUpdater updater;
  for (const char* name : {"plugin:updater|download", "plugin:updater|install", "plugin:dialog|open"}) {
    const auto replies = run(name, json::object(), updater);
    ASSERT_EQ(replies.size(), 1u) << name;
    ASSERT_FALSE(replies[0].ok()) << name;
    // The refusal text names the full call, and "plugin:dialog|open", a plug-in outside the
    // updater, is refused in the same words.
    EXPECT_EQ(replies[0].error(), std::string("Command ") + name + " not allowed by ACL");
  }
  // Checked once, after all three names: none of them reached the fake updater.
  EXPECT_TRUE(updater.calls.empty());
}

TEST(PageCalls, GrantedOperationsReachTheInstallerWithTheirArguments) {
  FakeUpdater updater;
  // The channel reference object must reach the updater unchanged, compared as json.
  const json args = {{"onEvent", {{"__channel__", 7}}}};
  const auto replies = run("plugin:updater|download_and_install", args, updater);
  ASSERT_EQ(updater.calls.size(), 1u);
  EXPECT_EQ(updater.calls[0].first, "download_and_install");
  EXPECT_EQ(updater.calls[0].second, args);
  ASSERT_EQ(replies.size(), 1u);
  // The single reply is the fake's own, so the updater's reply passes through the router
  // untouched.
  EXPECT_EQ(replies[0].value(), json("from updater"));
}

TEST(PageCalls, OtherNamesGoToTheDispatcher) {
  FakeUpdater updater;
  const auto unknown = run("no_such_command", json::object(), updater);
  ASSERT_EQ(unknown.size(), 1u);
  ASSERT_FALSE(unknown[0].ok());
  // An unknown name still reaches the dispatcher, which answers with its own "not found" error
  // rather than the ACL refusal.
  EXPECT_EQ(unknown[0].error(), "Command no_such_command not found");
  const auto version = run("get_app_version", json::object(), updater);
  ASSERT_EQ(version.size(), 1u);
  ASSERT_TRUE(version[0].ok()) << version[0].error();
  EXPECT_EQ(version[0].value(), json("0.1.0"));
  EXPECT_TRUE(updater.calls.empty());
}

TEST(PageCalls, ParseMessage) {
  struct Case {
    std::string text;
    const char* command;  // null: refused
    json args;
  };
  // A missing or null "args" becomes an empty object, array args pass through unchanged, and extra
  // top-level keys are ignored. A non-string or missing cmd, a non-object top level, truncated
  // text, empty text or invalid UTF-8 is refused. Nesting 100 deep is accepted.
  const Case cases[] = {
      {R"({"cmd":"read_data_file","args":{"filename":"app_data.json"}})", "read_data_file",
       {{"filename", "app_data.json"}}},
      {R"({"cmd":"get_app_version"})", "get_app_version", json::object()},
      {R"({"cmd":"get_app_version","args":null})", "get_app_version", json::object()},
      {R"({"cmd":"x","args":[1,2]})", "x", json::array({1, 2})},  // the dispatcher decides
      {R"({"cmd":"x","args":{},"extra":true})", "x", json::object()},
      {R"({"cmd":7,"args":{}})", nullptr, {}},
      {R"({"args":{}})", nullptr, {}},
      {R"(["cmd","x"])", nullptr, {}},
      {R"("cmd")", nullptr, {}},
      {R"({"cmd":"x")", nullptr, {}},
      {"", nullptr, {}},
      {"{\"cmd\":\"\xFF\"}", nullptr, {}},  // not UTF-8
      // nested without end: refused before it is parsed (it would exhaust the stack)
      {R"({"cmd":"change_data_file","args":{"changes":)" + std::string(100000, '[') + std::string(100000, ']') + "}}",
       nullptr, {}},
      {R"({"cmd":"x","args":{"a":)" + std::string(100, '[') + std::string(100, ']') + "}}", "x",
       {{"a", json::parse(std::string(100, '[') + std::string(100, ']'))}}},
  };
  for (const Case& c : cases) {
    const auto parsed = falavo::parse_page_message(c.text);
    if (c.command == nullptr) {
      EXPECT_FALSE(parsed.ok()) << c.text;
      if (!parsed.ok()) {
        // Every refusal carries the "invalid message: " prefix; rfind at position 0 tests for it
        // as a prefix.
        EXPECT_EQ(parsed.error().rfind("invalid message: ", 0), 0u) << parsed.error();
      }
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed.value().command, c.command);
    EXPECT_EQ(json(parsed.value().args), c.args) << c.text;
  }
}

// Long string arguments posted beside the call's text land in the arguments
// under their keys, exactly as if they had been inside it.
TEST(PageCalls, ParseMessageWithTextsBesideIt) {
  struct Case {
    const char* name;
    std::string text;
    falavo::PageTexts texts;
    std::optional<json> args;  // nothing: refused
  };
  // The text holds escaped quotes and a non-ASCII key, which checks that a side text lands as one
  // string value and is not parsed as JSON.
  const std::string contents = "{\"word_progress\":{\"Olá \\\"x\\\"\":{\"lvl\":1}}}";
  // Side texts merge into args under their keys, and with no args they form a new object. A key
  // already in args, or args that are not an object, makes the message refused.
  const Case cases[] = {
      {"contents beside the call", R"({"cmd":"write_data_file","args":{"filename":"app_data.json"}})",
       {{"contents", contents}}, json{{"filename", "app_data.json"}, {"contents", contents}}},
      {"two texts", R"({"cmd":"http_post","args":{"url":"u"}})", {{"body", "b"}, {"extra", ""}},
       json{{"url", "u"}, {"body", "b"}, {"extra", ""}}},
      {"no arguments object yet", R"({"cmd":"x"})", {{"contents", "c"}}, json{{"contents", "c"}}},
      {"a key given twice", R"({"cmd":"x","args":{"contents":"a"}})", {{"contents", "b"}}, std::nullopt},
      {"arguments that are no object", R"({"cmd":"x","args":[1]})", {{"contents", "b"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = falavo::parse_page_message(c.text, c.texts);
    if (!c.args) {
      ASSERT_FALSE(parsed.ok()) << c.name;
      EXPECT_EQ(parsed.error().rfind("invalid message: ", 0), 0u) << parsed.error();
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
    EXPECT_EQ(json(parsed.value().args), *c.args) << c.name;
  }
}

}  // namespace
