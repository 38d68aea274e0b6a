// http_get / http_post against a real loopback server (fixtures/http_server.py)
// that this test starts on a free port and stops again.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatcher.h"
#include "http.h"
#include "http_client.h"
#include "support/support.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixture server (fixtures/http_server.py) on a free port, announced on
// its first line; it stops when its standard input closes.
class LoopbackServer {
 public:
  // With a certificate and its key the server speaks HTTPS.
  explicit LoopbackServer(const std::string& cert = "", const std::string& key = "")
      : process_(arguments(cert, key)), port_(std::atoi(process_.first_line().c_str())) {}

  // The port is parsed with atoi from the server's first line, so a first line that is not a
  // number yields 0; the ASSERT_GT checks on port() catch exactly that.
  int port() const { return port_; }
  // The host is always the literal 127.0.0.1. Pass "https" as the scheme only to a server started
  // with a certificate and key.
  std::string url(const std::string& path, const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // The script is found beside this test's source through __FILE__, not through the working
  // directory. The key is appended only when a certificate is given; it is never checked on its
  // own.
  static std::vector<std::string> arguments(const std::string& cert, const std::string& key) {
    std::vector<std::string> argv = {"python3", (fs::path(__FILE__).parent_path() / "fixtures/http_server.py").string()};
    if (!cert.empty()) argv.insert(argv.end(), {cert, key});
    return argv;
  }

  // process_ must stay declared before port_. Members are initialised in declaration order, and
  // port_'s initialiser reads process_.first_line().
  test::LoopbackProcess process_;
  int port_;
};

// One fixture server serves every test of the suite. It is created once in SetUpTestSuite and
// deleted once in TearDownTestSuite, rather than once per test.
class HttpTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer();
    ASSERT_GT(server_->port(), 0) << "the fixture server did not start";
  }
  // The pointer is reset after the delete so that url() cannot reach a destroyed server.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string url(const std::string& path) { return server_->url(path); }
  static LoopbackServer* server_;
};
LoopbackServer* HttpTest::server_ = nullptr;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

struct GetCase {
  const char* name;
  // Every path must be non-empty, because the loop below calls front() on it.
  std::string path;  // on the fixture server when it starts with '/', else the whole URL
  std::optional<std::string> body;  // expected body on success
  std::string error_prefix;         // expected error's start on failure
};

// A status code alone never makes a GET fail. A failure's prefix names the step: "request: " when
// no response came, "read: " when a 2xx body broke, and "read body: " when another status's body
// broke. For example, one byte over the limit gives "read: " with status 200 but "read body: "
// with status 500.
TEST_F(HttpTest, GetAnswersBodiesWhateverTheStatusAndReportsFailuresByStep) {
  // Both bounds are tested: a body of exactly kMaxResponseBody bytes must come back whole, and one
  // more byte must fail.
  const std::string limit = std::to_string(kMaxResponseBody);
  const std::string over = std::to_string(kMaxResponseBody + 1);
  const GetCase cases[] = {
      {"ok", "/status/200", "body of 200", ""},
      {"404 with a body", "/status/404", "body of 404", ""},
      {"500 with a body", "/status/500", "body of 500", ""},
      {"gzip offered and decoded", "/gzip", [] {
         // The expected text is the server's phrase repeated 50 times, so the decoded body is long
         // enough to check byte for byte.
         std::string text;
         for (int i = 0; i < 50; ++i) text += "decoded from gzip: olá ";
         return text;
       }(), ""},
      {"five redirects followed", "/redirect/5", "landed", ""},
      {"a sixth redirect fails", "/redirect/6", std::nullopt, "request: "},
      {"body of exactly the limit", "/bytes/" + limit, repeat('a', kMaxResponseBody), ""},
      {"one byte over the limit", "/bytes/" + over, std::nullopt, "read: "},
      {"over the limit with status 500", "/bytes/" + over + "?status=500", std::nullopt, "read body: "},
      {"cut short with status 200", "/short/200", std::nullopt, "read: "},
      {"cut short with status 404", "/short/404", std::nullopt, "read body: "},
      {"invalid UTF-8 replaced", "/raw", "a\uFFFDb\uFFFDc\uFFFD\uFFFD\uFFFDd \U0001F642", ""},
      {"not a url", "not a url", std::nullopt, "request: "},
      {"scheme other than http", "ftp://127.0.0.1/", std::nullopt, "request: "},
      {"redirect to another scheme", "/redirect-to?url=file:///etc/passwd", std::nullopt, "request: "},
      {"nothing listening", "http://127.0.0.1:1/", std::nullopt, "request: "},
      {"https to a plain server", "https://127.0.0.1:" + std::to_string(server_->port()) + "/", std::nullopt,
       "request: "},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = c.path.front() == '/' ? url(c.path) : c.path;
    Result<std::string> got = http_get(target);
    if (c.body) {
      ASSERT_TRUE(got.ok()) << got.error();
      // Sizes are compared first, and the next line uses EXPECT_TRUE rather than EXPECT_EQ. This
      // keeps gtest from printing both sides of a body that may be kMaxResponseBody bytes long.
      EXPECT_EQ(got.value().size(), c.body->size());
      EXPECT_TRUE(got.value() == *c.body) << "body differs; starts " << got.value().substr(0, 60);
    } else {
      // The streamed value() is evaluated only when this assertion fails, which is when got.ok()
      // is true, so it never reads a failed result.
      ASSERT_FALSE(got.ok()) << "resolved with " << got.value().substr(0, 60);
      // rfind with position 0 can only match at the start, so comparing the result to 0 is a
      // starts-with test.
      EXPECT_EQ(got.error().rfind(c.error_prefix, 0), 0u) << got.error();
      // the prefix is followed by a reason
      EXPECT_GT(got.error().size(), c.error_prefix.size() + 3) << got.error();
    }
  }
}

TEST_F(HttpTest, TooBigSaysSo) {
  Result<std::string> got = http_get(url("/bytes/" + std::to_string(kMaxResponseBody + 1)));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("larger than 10485760 bytes"), std::string::npos) << got.error();
}

// A failed request is recorded and then turned into an empty object, so the test goes on with
// failing comparisons instead of throwing from json::parse on an error text.
json echo_of(const Result<std::string>& got) {
  EXPECT_TRUE(got.ok()) << got.error();
  return got.ok() ? json::parse(got.value()) : json::object();
}

// The echo report lists headers as [name, value] pairs. Every value of a repeated header is
// collected, so an expectation of a one-element vector also proves the header was sent only once.
std::vector<std::string> header_values(const json& report, const std::string& name) {
  std::vector<std::string> values;
  for (const json& pair : report["headers"]) {
    if (pair[0] == name) values.push_back(pair[1]);
  }
  return values;
}

// Content-Length must equal the body's byte count, which for the UTF-8 body is more than its
// character count. No Expect header may be sent, even for the 200000-byte body.
TEST_F(HttpTest, PostSendsExactlyTheJsonContentTypeAndTheBody) {
  const std::string bodies[] = {"{\"a\":1}", "", "texto com acentuação: coração 🙂", repeat('x', 200000)};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 30));
    json report = echo_of(http_post(url("/echo"), body));
    EXPECT_EQ(report["method"], "POST");
    EXPECT_EQ(header_values(report, "content-type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(header_values(report, "content-length"), std::vector<std::string>{std::to_string(body.size())});
    EXPECT_TRUE(header_values(report, "expect").empty());
    // EXPECT_TRUE keeps the 200000-character body out of the failure message.
    EXPECT_TRUE(report["body"] == body);
  }
}

TEST_F(HttpTest, GetOffersGzipAndSetsNoContentType) {
  json report = echo_of(http_get(url("/echo")));
  EXPECT_EQ(report["method"], "GET");
  EXPECT_TRUE(header_values(report, "content-type").empty());
  EXPECT_EQ(header_values(report, "accept-encoding"), std::vector<std::string>{"gzip"});
}

// Port 1 is used as the proxy because nothing listens there, as the "nothing listening" GET case
// shows. A client that honoured any of these variables would fail.
TEST_F(HttpTest, ProxySettingsInTheEnvironmentAreIgnored) {
  // A proxy that does not exist: a client that used it could not connect.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
    setenv(name, "http://127.0.0.1:1", 1);
  }
  Result<std::string> got = http_get(url("/status/200"));
  // The variables are unset before the assertions, because a failing ASSERT returns at once and
  // would leave them set for later tests.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), "body of 200");
}

TEST_F(HttpTest, EveryCallOpensItsOwnConnection) {
  Result<std::string> first = http_get(url("/peer"));
  Result<std::string> second = http_get(url("/peer"));
  ASSERT_TRUE(first.ok() && second.ok());
  // The /peer body is compared as the calling client's port. Two different values mean the second
  // call did not reuse the first one's connection.
  EXPECT_NE(first.value(), second.value()) << "both calls came from client port " << first.value();
}

TEST_F(HttpTest, TheSharedClientsOptionsShapeEachRequest) {
  struct Case {
    const char* name;
    std::string path;
    std::function<void(HttpOptions&)> set;
    long status;           // 0: the request fails
    bool before_response;  // for a failure: no response had begun
    std::string progress;  // what on_start and on_chunk saw
  };
  // The flag is already true before the request starts, so the cancelled case must end with
  // before_response set.
  const std::atomic<bool> cancelled{true};
  // A progress string reads "start N, M bytes": N is the length given to on_start (0 when none), M
  // is the sum of on_chunk lengths. With a cap of 10 and an 11-byte body this gives "start 11, 0
  // bytes": on_start saw the declared 11 bytes, then the transfer ended before any chunk was
  // counted.
  const Case cases[] = {
      {"a 2xx body reports its start and its chunks", "/bytes/5000", nullptr, 200, false, "start 5000, 5000 bytes"},
      {"an empty 2xx body starts after the transfer", "/bytes/0", nullptr, 200, false, "start 0, 0 bytes"},
      {"an error status reports no progress", "/bytes/5000?status=500", nullptr, 500, false, ""},
      {"redirects within the bound", "/redirect/2", [](HttpOptions& o) { o.max_redirects = 2; }, 200, false,
       "start 6, 6 bytes"},
      {"one redirect too many", "/redirect/3", [](HttpOptions& o) { o.max_redirects = 2; }, 0, true, ""},
      {"https only refuses plain http", "/status/200", [](HttpOptions& o) { o.https_only = true; }, 0, true, ""},
      {"a cancelled request ends", "/status/200", [&](HttpOptions& o) { o.cancel = &cancelled; }, 0, true, ""},
      {"a body over the cap ends the transfer", "/bytes/11", [](HttpOptions& o) { o.max_body_bytes = 10; }, 0,
       false, "start 11, 0 bytes"},
  };
  for (const Case& c : cases) {
    // started stays empty when on_start is never called. This lets an empty body ("start 0") be
    // told apart from no progress at all ("").
    std::optional<std::uint64_t> started;
    std::size_t received = 0;
    HttpOptions options;
    options.on_start = [&](std::optional<std::uint64_t> length) { started = length.value_or(0); };
    options.on_chunk = [&](std::size_t length) { received += length; };
    if (c.set) c.set(options);
    // The outcome holds either an HttpResponse or an HttpFailure. get_if yields nullptr for the
    // alternative it does not hold, and a status of 0 in the table stands for the failure side.
    const auto outcome = http_request(url(c.path), options);
    const auto* response = std::get_if<HttpResponse>(&outcome);
    const auto* failure = std::get_if<HttpFailure>(&outcome);
    EXPECT_EQ(response ? response->status : 0, c.status) << c.name << ": " << (failure ? failure->detail : "");
    if (failure) {
      EXPECT_EQ(failure->before_response, c.before_response) << c.name;
    }
    EXPECT_EQ(started ? "start " + std::to_string(*started) + ", " + std::to_string(received) + " bytes" : "",
              c.progress)
        << c.name;
  }

  // With accept set, the echo must show exactly one Accept value, the one given.
  HttpOptions json_only;
  json_only.accept = "application/json";
  const auto echoed = http_request(url("/echo"), json_only);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(echoed));
  EXPECT_EQ(header_values(json::parse(std::get<HttpResponse>(echoed).body), "accept"),
            std::vector<std::string>{"application/json"});
}

TEST(HttpsTest, AServerWithAnUntrustedCertificateIsRefused) {
  // A self-signed certificate that is valid for 127.0.0.1 in every other respect.
  test::TempDir dir;
  std::string cert = dir.path() / "cert.pem", key = dir.path() / "key.pem";
  std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                          " >/dev/null 2>&1";
  // openssl's output is discarded; only its exit status decides whether the test can go on.
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  {
    // The inner block limits the HTTPS server's life to this one check.
    LoopbackServer server(cert, key);
    ASSERT_GT(server.port(), 0);
    Result<std::string> got = http_get(server.url("/status/200", "https"));
    ASSERT_FALSE(got.ok()) << "an untrusted server answered: " << got.value();
    EXPECT_EQ(got.error().rfind("request: ", 0), 0u) << got.error();
    EXPECT_NE(got.error().find("certificate"), std::string::npos) << got.error();
  }
}

// Through the dispatcher, a 404 still resolves with its body as a JSON string. The POST result is
// that string, and its echo JSON is parsed a second time.
TEST_F(HttpTest, DispatchedCallsResolveWithTheBodyOrRejectWithTheText) {
  test::TempStore data;
  CommandResult got = data.call("http_get", json{{"url", url("/status/404")}});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), json("body of 404"));

  got = data.call("http_post", json{{"url", url("/echo")}, {"body", "{}"}});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(json::parse(got.value().get<std::string>())["body"], "{}");

  got = data.call("http_get", json{{"url", "not a url"}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("request: ", 0), 0u) << got.error();
}

}  // namespace
}  // namespace falavo
