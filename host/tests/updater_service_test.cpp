// The installer against a real HTTPS update service on 127.0.0.1 (its own
// test CA): the endpoint loop and what each answer means, the request it
// sends, and whole installs through the page's two operations, with packages
// signed by minisign and by the program's own code.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "fixtures/update/support.h"
#include "updater/installer.h"
#include "updater/signature.h"

namespace falavo::updater {
namespace {
using namespace falavo::test;
using nlohmann::json;

// The service's base address is prepended. The installer fills the placeholders, as the recorded
// request shows.
constexpr const char* kQuery = "/api/updates/check?current_version={{current_version}}&target={{target}}&arch={{arch}}";

class UpdateService : public ::testing::Test {
 protected:
  // One service and two minisign keys, release and other, are made once for the whole suite and
  // kept in shared_ until TearDownTestSuite frees them.
  static void SetUpTestSuite() {
    shared_ = new Shared;
    shared_->key = minisign_key(shared_->keys.path(), "release");
    shared_->other = minisign_key(shared_->keys.path(), "other");
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  // Each test gets its own bin/falavo, whose text names 0.1.0, the version config reports as
  // current. An install shows up as changed contents.
  void SetUp() override {
    fs::create_directory(dir.path() / "bin");
    program = dir.path() / "bin/falavo";
    put(program, "old program 0.1.0");
  }

  InstallerConfig config(std::vector<std::string> endpoints = {}) const {
    InstallerConfig c;
    c.endpoints = endpoints.empty() ? std::vector<std::string>{service().base() + kQuery} : endpoints;
    c.pubkey = shared_->key.pubkey_base64;
    c.current_version = "0.1.0";
    c.arch = "x86_64";
    c.extra_ca_file = service().ca_file().string();
    c.program_file = program;
    return c;
  }

  static LoopbackService& service() { return shared_->service; }

  // Publishes `package` as /pkg.tar.gz and a release for linux-x86_64 pointing at it.
  void publish(const std::string& package, const std::string& signature, const std::string& version = "0.2.0") {
    put(dir.path() / "pkg.tar.gz", package);
    json release = {{"version", version},
                    {"notes", "Faster cards"},
                    {"pub_date", "2026-12-01T10:00:00Z"},
                    {"platforms", {{"linux-x86_64", {{"url", service().base() + "/pkg.tar.gz"}, {"signature", signature}}}}}};
    // The route table is JSON text keyed by path. Each route has a status and either an inline
    // body or a file to serve, optionally with its content type.
    json routes = {{"/api/updates/check", {{"status", 200}, {"body", release.dump()}}},
                   {"/pkg.tar.gz", {{"status", 200}, {"file", (dir.path() / "pkg.tar.gz").string()}, {"type", "application/gzip"}}}};
    service().set_routes(routes.dump());
  }

  // minisign_sign takes a file, so the bytes are written to to-sign.tar.gz first. The default
  // trusted comment gives a timestamp and the file name.
  std::string signed_by_minisign(const std::string& package, const MinisignKey& key,
                                 const std::string& comment = "timestamp:1\tfile:pkg.tar.gz") {
    put(dir.path() / "to-sign.tar.gz", package);
    return minisign_sign(key, dir.path() / "to-sign.tar.gz", comment);
  }

  struct Shared {
    test::TempDir service_dir;
    // Members are built in declaration order, so service_dir exists before the service is started
    // in it. It is removed only after the service is destroyed.
    LoopbackService service{service_dir.path()};
    test::TempDir keys;
    MinisignKey key, other;
  };
  static inline Shared* shared_ = nullptr;

  test::TempDir dir;
  fs::path program;
};

// Per case, the check route answers with the given status and body. Same version, an older one and
// a pre-release of 0.1.0 all mean no update. A 201 is read like a 200, and a 500 or 404 gives one
// generic message whatever the body.
TEST_F(UpdateService, ReadsEachAnswerOfTheService) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* version;  // nullptr: no update
    const char* error;    // nullptr: no error
  };
  const std::string pkg = R"({"linux-x86_64":{"url":"https://127.0.0.1/p","signature":"s"}})";
  const Case cases[] = {
      {"204 means no update", 204, "", nullptr, nullptr},
      {"same version", 200, R"({"version":"0.1.0","platforms":)" + pkg + "}", nullptr, nullptr},
      {"downgrade", 200, R"({"version":"0.0.9","platforms":)" + pkg + "}", nullptr, nullptr},
      {"pre-release of this version", 200, R"({"version":"0.1.0-rc.1","platforms":)" + pkg + "}", nullptr, nullptr},
      {"newer", 200, R"({"version":"0.2.0","platforms":)" + pkg + "}", "0.2.0", nullptr},
      {"leading v", 200, R"({"version":"v2.0.0","platforms":)" + pkg + "}", "2.0.0", nullptr},
      {"name for version", 201, R"({"name":"0.3.0","url":"https://127.0.0.1/p","signature":"s"})", "0.3.0", nullptr},
      {"no package for this machine", 200,
       R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"https://x/p","signature":"s"}}})", nullptr,
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
      {"no url", 200, R"({"version":"0.2.0","signature":"s"})", nullptr,
       "the `url` field was not set on the updater response"},
      {"not JSON", 200, "<html>", nullptr, "the update response is not valid JSON"},
      {"error status", 500, R"({"version":"0.2.0"})", nullptr, "Could not fetch a valid release JSON from the remote"},
      {"not found", 404, "", nullptr, "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    service().set_routes(json{{"/api/updates/check", {{"status", c.status}, {"body", c.body}}}}.dump());
    // config() keeps its single default endpoint, so each case's answer is the only one consulted.
    auto r = check(config());
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    if (!c.version) {
      EXPECT_FALSE(r.value()) << c.name;
    } else {
      ASSERT_TRUE(r.value()) << c.name;
      EXPECT_EQ(r.value()->version, c.version) << c.name;
    }
  }
}

// The placeholders are filled with 0.1.0, linux and x86_64. The service records each request as
// JSON text with its path and headers.
TEST_F(UpdateService, SendsTheInstallersRequest) {
  service().set_routes(R"({"/api/updates/check":{"status":204}})");
  ASSERT_TRUE(check(config()));
  json last = json::parse(service().requests().back());
  EXPECT_EQ(last["path"], "/api/updates/check?current_version=0.1.0&target=linux&arch=x86_64");
  EXPECT_EQ(last["headers"]["Accept"], "application/json");
  EXPECT_TRUE(last["headers"]["User-Agent"].get<std::string>().starts_with("falavo-updater/"));
}

TEST_F(UpdateService, TriesEndpointsInOrder) {
  service().set_routes(R"({"/api/updates/check":{"status":200,"body":"{\"version\":\"0.2.0\",\"url\":\"https://127.0.0.1/p\",\"signature\":\"s\"}"},
                           "/broken":{"status":200,"body":"{}"},
                           "/down":{"status":503,"body":""},
                           "/none":{"status":204}})");
  const std::string base = service().base();
  const std::string unreachable = "https://127.0.0.1:1/api/updates/check";  // nothing listens on port 1
  // A failing status is skipped; the next endpoint answers.
  auto r = check(config({base + "/down", base + kQuery}));
  ASSERT_TRUE(r && r.value()) << (r ? "" : r.error());
  EXPECT_EQ(r.value()->version, "0.2.0");
  // 204 ends the loop at once.
  auto none = check(config({base + "/none", base + kQuery}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none.value());
  // The error remembered last is the one reported; a later bad status does not erase it.
  auto transport = check(config({unreachable, base + "/down"}));
  ASSERT_FALSE(transport);
  EXPECT_TRUE(transport.error().starts_with("request: ")) << transport.error();
  // A transport error followed by a 200 without a version: the parse error replaces the request
  // error and is the one reported.
  auto unreadable = check(config({unreachable, base + "/broken"}));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "the `version` field was not set on the updater response");
  // Plain HTTP endpoints are refused before any request.
  auto plain = check(config({"http://127.0.0.1/api/updates/check"}));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "update endpoints must use HTTPS: http://127.0.0.1/api/updates/check");
}

// Runs the installer's operations as the window does: replies and channel
// messages come back through post_to_main, pumped here on the test thread.
class MainLoop {
 public:
  // The first callback posts work to the main thread: the task is queued under the mutex and wakes
  // call. The second records each channel message with its channel number.
  UpdaterHost host() {
    return {[this](std::function<void()> task) {
              std::lock_guard lock(m_);
              tasks_.push_back(std::move(task));
              cv_.notify_one();
            },
            [this](std::uint64_t channel, json message) { messages.push_back({channel, std::move(message)}); }};
  }
  // The reply arrives through the callback given to handle, possibly from inside a posted task.
  // call runs posted tasks on this thread until a reply is set. It gives up with an error when 60
  // seconds pass without a new task.
  CommandResult call(Updater& updater, std::string_view op, const json& args) {
    std::optional<CommandResult> result;
    updater.handle(op, args, [&](CommandResult r) { result = std::move(r); });
    while (!result) {
      std::unique_lock lock(m_);
      if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !tasks_.empty(); })) {
        return Error{"timed out"};
      }
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released before the task runs, so other threads can keep posting meanwhile,
      // and a task that posts again does not block on m_.
      lock.unlock();
      task();
    }
    return std::move(*result);
  }
  std::vector<std::pair<std::uint64_t, json>> messages;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

// This is the whole path the page takes. check returns a record with a handle, and
// download_and_install takes that handle back along with a channel for progress events.
TEST_F(UpdateService, ChecksAndInstallsThroughThePagesOperations) {
  const std::string package = program_package("new program 0.2.0");
  publish(package, signed_by_minisign(package, shared_->key));
  MainLoop loop;
  auto updater = make_updater(loop.host(), config());

  CommandResult found = loop.call(*updater, "check", json::object());
  ASSERT_TRUE(found) << found.error();
  const json& record = found.value();
  EXPECT_EQ(record["currentVersion"], "0.1.0");
  EXPECT_EQ(record["version"], "0.2.0");
  EXPECT_EQ(record["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(record["body"], "Faster cards");
  EXPECT_EQ(record["rawJson"]["notes"], "Faster cards");
  ASSERT_TRUE(record["rid"].is_number_unsigned());
  EXPECT_EQ(slurp(program), "old program 0.1.0");  // a check installs nothing

  // Each check returns a new rid, so the handle from the first check is still the one installed
  // below.
  CommandResult second = loop.call(*updater, "check", json::object());
  ASSERT_TRUE(second);
  EXPECT_NE(second.value()["rid"], record["rid"]);  // each check keeps its update under a fresh handle

  // The channel is given as an object with __channel__, and every progress message carries that
  // number, here 7.
  CommandResult installed =
      loop.call(*updater, "download_and_install", {{"rid", record["rid"]}, {"onEvent", {{"__channel__", 7}}}});
  ASSERT_TRUE(installed) << installed.error();
  // A successful install replies with null.
  EXPECT_TRUE(installed.value().is_null());
  EXPECT_EQ(slurp(program), "new program 0.2.0");

  // The package download is the last request. It asks for octet-stream and sends the same
  // User-Agent prefix as the check.
  json last = json::parse(service().requests().back());
  EXPECT_EQ(last["path"], "/pkg.tar.gz");
  EXPECT_EQ(last["headers"]["Accept"], "application/octet-stream");
  EXPECT_TRUE(last["headers"]["User-Agent"].get<std::string>().starts_with("falavo-updater/"));

  // Progress: a start with the package's length, chunks adding up to it, an end.
  ASSERT_GE(loop.messages.size(), 3u);
  for (const auto& [channel, _] : loop.messages) EXPECT_EQ(channel, 7u);
  EXPECT_EQ(loop.messages.front().second["event"], "Started");
  EXPECT_EQ(loop.messages.front().second["data"]["contentLength"], package.size());
  EXPECT_EQ(loop.messages.back().second["event"], "Finished");
  std::size_t total = 0;
  // The messages between the first and the last must all be Progress. Their chunk lengths must add
  // up to the package size, the value Started announced.
  for (std::size_t i = 1; i + 1 < loop.messages.size(); ++i) {
    EXPECT_EQ(loop.messages[i].second["event"], "Progress");
    total += loop.messages[i].second["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, package.size());
}

// No check has run, so no handle exists: an unknown number, a missing rid, a string and null must
// all be refused and the program left alone.
TEST_F(UpdateService, RefusesInstallsWithoutAKnownHandle) {
  MainLoop loop;
  auto updater = make_updater(loop.host(), config());
  for (const json& args : {json{{"rid", 99}}, json::object(), json{{"rid", "1"}}, json{{"rid", nullptr}}}) {
    CommandResult r = loop.call(*updater, "download_and_install", args);
    EXPECT_FALSE(r) << args.dump();
  }
  EXPECT_EQ(slurp(program), "old program 0.1.0");
}

// The public key is derived from a freshly generated secret key rather than from a minisign key. A
// package signed with that key by sign_package must verify and install.
TEST_F(UpdateService, InstallsPackagesSignedByTheProgramsOwnCode) {
  SecretKey own = generate_secret_key();
  const std::string package = program_package("new program 0.2.0");
  publish(package, sign_package(own, bytes_of(package), "own"));
  InstallerConfig c = config();
  c.pubkey = encode_public_key(own);
  auto update = check(c);
  ASSERT_TRUE(update && update.value());
  Status s = download_and_install(c, *update.value(), {});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(slurp(program), "new program 0.2.0");
}

TEST_F(UpdateService, FailedInstallsChangeNothingOnDisk) {
  const std::string package = program_package("new program 0.2.0");
  std::string changed = package;
  // One bit of the byte ten from the end is flipped, so the served bytes no longer match what was
  // signed.
  changed[changed.size() - 10] = static_cast<char>(changed[changed.size() - 10] ^ 0x20);
  const std::string good_sig = signed_by_minisign(package, shared_->key);
  // The signature field is base64 of the whole minisign signature file. sig_file decodes it with
  // libsodium's original variant and keeps only the n bytes written.
  auto sig_file = [](const std::string& b64) {
    std::vector<unsigned char> raw(b64.size());
    size_t n = 0;
    sodium_base642bin(raw.data(), raw.size(), b64.data(), b64.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL);
    return std::string(raw.begin(), raw.begin() + static_cast<long>(n));
  };
  auto edit_comment = [&](const std::string& b64) {
    std::string text = sig_file(b64);
    auto pos = text.find("\ntrusted comment: ");  // not the untrusted comment's tail
    // 18 is the newline plus "trusted comment: ", so x lands at the start of the comment text,
    // which the global signature covers.
    text.insert(pos + 18, "x");
    return base64_encode(bytes_of(text));
  };
  auto other_key_id = [&](const std::string& b64) {
    std::string text = sig_file(b64);
    // The second line is itself base64 of a 2-byte algorithm tag, the 8-byte key id and the
    // signature, so byte 5 lies within the key id.
    auto start = text.find('\n') + 1, end = text.find('\n', start);
    std::string line = sig_file(text.substr(start, end - start));
    line[5] = static_cast<char>(line[5] ^ 0x40);
    text.replace(start, end - start, base64_encode(bytes_of(line)));
    return base64_encode(bytes_of(text));
  };

  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::string pubkey;
    const char* error_start;
    // The status is 200 unless a case sets otherwise; only the refused download uses 404.
    int download_status = 200;
  };
  // The hostile package has an empty signature and is signed at run time, since its bytes differ
  // from the shared package. It therefore passes verification and must fail in unpacking. The
  // empty key case keeps good_sig, so its empty pubkey is not replaced.
  const Case cases[] = {
      {"package changed by one byte", changed, good_sig, shared_->key.pubkey_base64, "signature: "},
      {"signature by another key", package, signed_by_minisign(package, shared_->other), shared_->key.pubkey_base64,
       "signature: "},
      {"wrong key id", package, other_key_id(good_sig), shared_->key.pubkey_base64, "signature: "},
      {"edited trusted comment", package, edit_comment(good_sig), shared_->key.pubkey_base64, "signature: "},
      {"malformed key", package, good_sig, "dW50cnVzdGVkIGNvbW1lbnQ6IGtleQpSV1E9Cg==", "signature: "},
      {"empty key", package, good_sig, "", "signature: "},
      {"hostile package, validly signed",
       make_tar_gz({{TarEntry::File, "pkg/falavo", "x"}, {TarEntry::Symlink, "pkg/l", "/tmp"}}), "", "",
       "unpack: refused a link pointing outside the package"},
      {"download refused", package, good_sig, shared_->key.pubkey_base64,
       "Download request failed with status: 404", 404},
  };
  for (const auto& c : cases) {
    std::string signature = c.signature;
    std::string pubkey = c.pubkey;
    if (signature.empty()) {  // sign whatever is served with the release key
      signature = signed_by_minisign(c.served, shared_->key);
      pubkey = shared_->key.pubkey_base64;
    }
    put(dir.path() / "served.tar.gz", c.served);
    // Only the package route is needed, because download_and_install receives a ready
    // PendingUpdate and no check is made.
    service().set_routes(json{{"/pkg.tar.gz", {{"status", c.download_status}, {"file", (dir.path() / "served.tar.gz").string()}}}}.dump());
    InstallerConfig cfg = config();
    cfg.pubkey = pubkey;
    // The update is built by hand, from 0.1.0 to 0.2.0, with no date or notes, pointing at the
    // served package and the case's signature.
    PendingUpdate update{"0.1.0", "0.2.0", std::nullopt, std::nullopt, json::object(),
                         {service().base() + "/pkg.tar.gz", signature}};
    // bin is listed before the call; after the failure it must hold the same entries, and the
    // program must keep its old text.
    const auto before = tree(dir.path() / "bin");
    Status s = download_and_install(cfg, update, {});
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().starts_with(c.error_start)) << c.name << ": " << s.error();
    EXPECT_EQ(slurp(program), "old program 0.1.0") << c.name;
    EXPECT_EQ(tree(dir.path() / "bin"), before) << c.name;
  }
}

// With max_body_bytes at 4999, fetch refuses a 5000-byte body; at 5000 it accepts it, so the bound
// is inclusive. The CA file is passed through HttpOptions since no InstallerConfig is involved.
TEST_F(UpdateService, EndsADownloadLargerThanItsBound) {
  put(dir.path() / "big.bin", std::string(5000, 'x'));
  service().set_routes(json{{"/big.bin", {{"status", 200}, {"file", (dir.path() / "big.bin").string()}}}}.dump());
  HttpOptions options;
  options.extra_ca_file = service().ca_file().string();
  options.max_body_bytes = 4999;
  auto refused = fetch(service().base() + "/big.bin", options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "request: the response is larger than 4999 bytes");
  options.max_body_bytes = 5000;
  auto taken = fetch(service().base() + "/big.bin", options);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken.value().body.size(), 5000u);
}

}  // namespace
}  // namespace falavo::updater
