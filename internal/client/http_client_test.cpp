#include "internal/client/http_client.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/http/curl_transport.hpp"
#include "tests/fixtures/hostile_server.hpp"
#include "tests/fixtures/release_tracker_server.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/memory_sink.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/scoped_env.hpp"

namespace plrai::client {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

std::vector<nlohmann::json> Parsed(const testsupport::MemorySink& sink) {
  std::vector<nlohmann::json> records;
  for (const std::string& record : sink.records()) records.push_back(nlohmann::json::parse(record));
  return records;
}

struct DecisionCase {
  const char* name;
  std::optional<base::Error> transport_error;
  int status;
  const char* status_text;
  bool canceled;
  bool deadline_passed;
  bool retry;
  const char* cause;  // nullptr: none kept
};

TEST(ShouldRetryCallTest, DecisionTable) {
  const base::Error timeout("Operation timed out after 5000 milliseconds",
                            base::ErrorKind::kTimeout);
  const base::Error refused("Failed to connect to 127.0.0.1 port 9: Connection refused");
  const DecisionCase cases[] = {
      {"time-out", timeout, 0, "", false, false, true, timeout.message().c_str()},
      {"refused", refused, 0, "", false, false, false, refused.message().c_str()},
      {"transport error before cancellation", refused, 0, "", true, false, false,
       refused.message().c_str()},
      // A transport failure decides before the context does.
      {"time-out while the deadline has passed", timeout, 0, "", false, true, true,
       timeout.message().c_str()},
      {"deadline passed", std::nullopt, 200, "200 OK", false, true, true,
       "context deadline exceeded"},
      // A finished context decides before the status does.
      {"deadline passed with a 503", std::nullopt, 503, "503 Service Unavailable", false, true,
       true, "context deadline exceeded"},
      {"canceled with a 503", std::nullopt, 503, "503 Service Unavailable", true, false, false,
       "context canceled"},
      {"429", std::nullopt, 429, "429 Too Many Requests", false, false, true, nullptr},
      {"status 0", std::nullopt, 0, "", false, false, true, "unexpected http status code "},
      {"200", std::nullopt, 200, "200 OK", false, false, false, nullptr},
      {"404", std::nullopt, 404, "404 Not Found", false, false, false, nullptr},
      {"499", std::nullopt, 499, "499 Client Closed", false, false, false, nullptr},
      {"500", std::nullopt, 500, "500 Internal Server Error", false, false, true,
       "unexpected http status code 500 Internal Server Error"},
      {"501", std::nullopt, 501, "501 Not Implemented", false, false, false, nullptr},
      {"503", std::nullopt, 503, "503 Service Unavailable", false, false, true,
       "unexpected http status code 503 Service Unavailable"},
      {"599", std::nullopt, 599, "599 Odd", false, false, true,
       "unexpected http status code 599 Odd"},
  };
  const base::SysNanos now(std::chrono::seconds(1'700'000'000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Context ctx = base::Context::Background();
    if (c.deadline_passed) ctx = ctx.WithDeadline(now - 1s);
    if (c.canceled) {
      ctx = ctx.WithCancel();
      ctx.Cancel();
    }
    http::Response response;
    response.status = c.status;
    response.status_text = c.status_text;
    RetryDecision decision =
        ShouldRetryCall(ctx, c.transport_error ? nullptr : &response,
                        c.transport_error ? &*c.transport_error : nullptr, now);
    EXPECT_EQ(decision.retry, c.retry);
    if (c.cause == nullptr) {
      EXPECT_FALSE(decision.cause.has_value());
    } else {
      ASSERT_TRUE(decision.cause.has_value());
      EXPECT_EQ(decision.cause->message(), c.cause);
    }
  }
}

TEST(LinearJitterBackoffTest, Waits) {
  const HTTPClientConfig cfg = NewReleaseTrackerClientConfig("https://tracker", "t");
  // The tracker's settings put the maximum below the minimum: plain 2 s steps, no spread.
  EXPECT_EQ(LinearJitterBackoff(cfg.RetryWaitMin, cfg.RetryWaitMax, 0, 0.9), 2s);
  EXPECT_EQ(LinearJitterBackoff(cfg.RetryWaitMin, cfg.RetryWaitMax, 1, 0.9), 4s);
  EXPECT_EQ(LinearJitterBackoff(cfg.RetryWaitMin, cfg.RetryWaitMax, 2, 0.9), 6s);
  EXPECT_EQ(LinearJitterBackoff(1s, 3s, 0, 0.5), 2s);
  EXPECT_EQ(LinearJitterBackoff(1s, 3s, 2, 0.5), 6s);
}

TEST(RedactURLTest, HidesTheWholeUserInformation) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:s3cret@tracker.example/x", "https://xxxxx@tracker.example/x"},
      {"https://user:@tracker.example", "https://xxxxx@tracker.example"},
      {"https://plr-tok-5b1e0c9d@tracker.example/x", "https://xxxxx@tracker.example/x"},
      {"https://@tracker.example/x", "https://xxxxx@tracker.example/x"},
      {"https://tracker.example/a@b:c", "https://tracker.example/a@b:c"},
      {"https://u:p@ss@tracker.example:8443/x?q=a@b", "https://xxxxx@tracker.example:8443/x?q=a@b"},
      {"tracker.example", "tracker.example"},
      // libcurl would have guessed a scheme for these; the password is hidden all the same.
      {"ci:hunter2@127.0.0.1:8080/x", "xxxxx@127.0.0.1:8080/x"},
      {"ci:hunter2@127.0.0.1:8080/x?next=https://a", "xxxxx@127.0.0.1:8080/x?next=https://a"},
      {"hunter2@127.0.0.1:8080/x", "xxxxx@127.0.0.1:8080/x"},
      {"tracker.example:8080/a@b:c", "tracker.example:8080/a@b:c"},
  };
  for (const auto& [url, redacted] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(RedactURL(url), redacted);
  }
}

// The retry layer over the real libcurl transport against a loopback tracker; waits go to a
// fake clock, so only the time limits of the transport take real time.
class HTTPClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = plrai::fixtures::ReleaseTrackerServer::Start();
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }

  // Waits go to `clock`, or to clock_ when it is null.
  HTTPClient MakeClient(logging::Level min_level = logging::Level::kDebug,
                        base::Clock* clock = nullptr,
                        http::TransportOptions options = ReleaseTrackerTransportOptions()) {
    const HTTPClientConfig cfg = NewReleaseTrackerClientConfig(server_->BaseURL(), "t");
    return HTTPClient(
        http::NewCurlTransport(options), clock != nullptr ? *clock : clock_,
        logging::LeveledLogger(logging::Logger(sink_, [min_level] { return min_level; })),
        HTTPClient::Settings{.retry_max = kReleaseTrackerRetryMax,
                             .retry_wait_min = cfg.RetryWaitMin,
                             .retry_wait_max = cfg.RetryWaitMax});
  }

  http::Request Put(std::string url) const {
    return http::Request{.method = "PUT",
                         .url = std::move(url),
                         .headers = {{"Content-Type", "application/json"},
                                     {"X-Request-Id", "8d0c6f9e-2b4a-4f5e-9a57-3c1d2e4f6a7b"},
                                     {"Connection", "close"}},
                         .body = R"({"ComponentSlug":"churn"})",
                         .body_limit = nullptr};
  }
  std::string Url() const { return server_->BaseURL() + "/release-agent/v1/release"; }

  std::unique_ptr<plrai::fixtures::ReleaseTrackerServer> server_;
  testsupport::FakeClock clock_;
  std::shared_ptr<testsupport::MemorySink> sink_ = std::make_shared<testsupport::MemorySink>();
};

TEST_F(HTTPClientTest, RetriesUnavailableThenSucceedsWithTheSameRequest) {
  server_->Script({{.status = 503},
                   {.status = 503},
                   {.status = 503},
                   {.status = 200, .body = R"({"id":"r-1"})"}});
  HTTPClient client = MakeClient();

  auto response = client.Do(base::Context::Background(), Put(Url()));

  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"id":"r-1"})");  // gzip from the server, undone
  EXPECT_THAT(clock_.sleeps(), ElementsAre(2s, 4s, 6s));
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.body, requests[0].body);
    EXPECT_EQ(request.headers, requests[0].headers);
  }
  EXPECT_EQ(requests[0].body, R"({"ComponentSlug":"churn"})");
  EXPECT_EQ(requests[0].Header("X-Request-Id"), "8d0c6f9e-2b4a-4f5e-9a57-3c1d2e4f6a7b");
  EXPECT_THAT(requests[0].Header("Accept-Encoding").value_or(""), HasSubstr("gzip"));

  auto records = Parsed(*sink_);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["msg"], "performing request");
  EXPECT_EQ(records[0]["level"], "DEBUG");
  EXPECT_EQ(records[0]["method"], "PUT");
  EXPECT_EQ(records[0]["url"], Url());
  EXPECT_EQ(records[1]["msg"], "retrying request");
  EXPECT_EQ(records[1]["request"], "PUT " + Url() + " (status: 503)");
  EXPECT_EQ(records[1]["timeout"], 2'000'000'000);
  EXPECT_EQ(records[1]["remaining"], 3);
  EXPECT_EQ(records[3]["timeout"], 6'000'000'000);
  EXPECT_EQ(records[3]["remaining"], 1);
}

struct GiveUpCase {
  const char* name;
  plrai::fixtures::ScriptedAnswer answer;
  const char* tail;  // after "giving up after 4 attempt(s)"
};

TEST_F(HTTPClientTest, GivesUpAfterFourAttempts) {
  const GiveUpCase cases[] = {
      {"503",
       {.status = 503, .body = R"({"error":"busy"})"},
       ": unexpected http status code 503 Service Unavailable"},
      // Retry-After does not stretch the waits.
      {"429", {.status = 429, .headers = {{"Retry-After", "120"}}}, ""},
      // Only the head of a retried answer is read: the stalled rest would fail the attempt.
      {"503 with a stalled long body",
       {.status = 503,
        .body = std::string(3 * kRetryDrainLimit, 'x'),
        .content_type = "application/octet-stream",
        .stall_after = 2 * kRetryDrainLimit,
        .stall = 30s},
       ": unexpected http status code 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Script({c.answer, c.answer, c.answer, c.answer});
    const size_t before = server_->Requests().size();
    testsupport::FakeClock clock;
    HTTPClient client = MakeClient(logging::Level::kInfo, &clock);

    auto response = client.Do(base::Context::Background(), Put(Url()));

    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message(),
              "Put \"" + Url() + "\": PUT " + Url() + " giving up after 4 attempt(s)" + c.tail);
    EXPECT_THAT(clock.sleeps(), ElementsAre(2s, 4s, 6s));
    EXPECT_EQ(server_->Requests().size(), before + 4);
    EXPECT_THAT(sink_->records(), IsEmpty());
  }
}

TEST_F(HTTPClientTest, StalledBodyOfARetriedAnswerIsLoggedBeforeEachWaitOnly) {
  // A shorter attempt limit than production keeps the test quick; the path is the same.
  http::TransportOptions options = ReleaseTrackerTransportOptions();
  options.request_timeout = 300ms;
  const plrai::fixtures::ScriptedAnswer stalled{.status = 503,
                                                .body = std::string(64, 'x'),
                                                .content_type = "application/octet-stream",
                                                .stall_after = 16,
                                                .stall = 30s};
  server_->Script({stalled, stalled, stalled, stalled});
  HTTPClient client = MakeClient(logging::Level::kInfo, nullptr, options);

  auto response = client.Do(base::Context::Background(), Put(Url()));

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(
      response.error().message(),
      "Put \"" + Url() + "\": PUT " + Url() +
          " giving up after 4 attempt(s): unexpected http status code 503 Service Unavailable");
  EXPECT_THAT(clock_.sleeps(), ElementsAre(2s, 4s, 6s));
  // One record per retried attempt; the fourth answer's failed read is not logged.
  auto records = Parsed(*sink_);
  ASSERT_EQ(records.size(), 3u);
  for (const auto& record : records) {
    EXPECT_EQ(record["level"], "WARN");
    EXPECT_EQ(record["msg"], "error reading response body");
    EXPECT_THAT(record["error"].get<std::string>(), Not(IsEmpty()));
  }
}

// libcurl refuses the status line "000" outright; the retry rules still see it as status 0.
TEST_F(HTTPClientTest, StatusCodeZeroIsRetried) {
  fixtures::HostileServer server({.head = "HTTP/1.1 000 Weird\r\nContent-Length: 0"});
  const std::string url = server.Url() + "/release-agent/v1/release";
  HTTPClient client = MakeClient(logging::Level::kInfo);

  auto response = client.Do(base::Context::Background(), Put(url));

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "Put \"" + url + "\": PUT " + url +
                                            " giving up after 4 attempt(s): unexpected http "
                                            "status code 000");
  EXPECT_THAT(clock_.sleeps(), ElementsAre(2s, 4s, 6s));
  EXPECT_EQ(server.requests(), 4);
}

TEST_F(HTTPClientTest, HandsBackAnswersItDoesNotRetry) {
  for (int status : {200, 400, 404, 409, 501}) {
    SCOPED_TRACE(status);
    server_->Script({{.status = status, .body = R"({"error":"no"})"}});
    const size_t before = server_->Requests().size();
    testsupport::FakeClock clock;
    HTTPClient client = MakeClient(logging::Level::kInfo, &clock);

    auto response = client.Do(base::Context::Background(), Put(Url()));

    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, R"({"error":"no"})");
    EXPECT_FALSE(response->body_error.has_value());
    EXPECT_EQ(server_->Requests().size(), before + 1);
    EXPECT_THAT(clock.sleeps(), IsEmpty());
  }
}

TEST_F(HTTPClientTest, RefusedConnectionIsNotRetried) {
  HTTPClient client = MakeClient(logging::Level::kInfo);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()) + "/x";

  auto response = client.Do(base::Context::Background(), Put(url));

  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().message(),
              StartsWith("Put \"" + url + "\": PUT " + url + " giving up after 1 attempt(s): "));
  ASSERT_NE(response.error().cause(), nullptr);
  EXPECT_FALSE(response.error().Is(base::ErrorKind::kTimeout));
  EXPECT_THAT(clock_.sleeps(), IsEmpty());
  // At INFO, as in production, only the failed attempt shows, as a warning.
  auto records = Parsed(*sink_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "WARN");
  EXPECT_EQ(records[0]["msg"], "request failed");
  EXPECT_EQ(records[0]["method"], "PUT");
  EXPECT_EQ(records[0]["url"], url);
  EXPECT_THAT(records[0]["error"].get<std::string>(), Not(IsEmpty()));
}

TEST_F(HTTPClientTest, HeadersLaterThanTheAttemptLimitAreRetried) {
  // Real time: the first attempt runs into its limit, here 1 s instead of the tracker's 5 s.
  server_->Script({{.status = 200, .header_delay = 3s}, {.status = 200, .body = "late but fine"}});
  http::TransportOptions options = ReleaseTrackerTransportOptions();
  options.request_timeout = 1s;
  HTTPClient client = MakeClient(logging::Level::kInfo, nullptr, options);

  auto response = client.Do(base::Context::Background(), Put(Url()));

  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->body, "late but fine");
  EXPECT_EQ(server_->Requests().size(), 2u);
  EXPECT_THAT(clock_.sleeps(), ElementsAre(2s));
  auto records = Parsed(*sink_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["msg"], "request failed");
}

TEST_F(HTTPClientTest, ContextDeadlineDuringAWaitEndsTheRequest) {
  server_->SetFallback({.status = 503});
  HTTPClient client = MakeClient();
  const base::SysNanos start = clock_.Now();
  base::Context ctx = base::Context::Background().WithDeadline(start + 3s);

  auto response = client.Do(ctx, Put(Url()));

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "Put \"" + Url() + "\": context deadline exceeded");
  EXPECT_TRUE(response.error().Is(base::ErrorKind::kDeadlineExceeded));
  // The second wait, of 4 s, ends at the deadline.
  EXPECT_THAT(clock_.sleeps(), ElementsAre(2s, 4s));
  EXPECT_EQ(clock_.Now(), start + 3s);
  EXPECT_EQ(server_->Requests().size(), 2u);
}

// On the real clock: a cancellation from another thread ends the 30 s wait at once.
TEST_F(HTTPClientTest, CancellationDuringAWaitEndsTheRequestAtOnce) {
  server_->SetFallback({.status = 503});
  HTTPClient client(
      http::NewCurlTransport(ReleaseTrackerTransportOptions()), base::RealClock(),
      logging::LeveledLogger(logging::Logger(sink_, [] { return logging::Level::kInfo; })),
      HTTPClient::Settings{
          .retry_max = kReleaseTrackerRetryMax, .retry_wait_min = 30s, .retry_wait_max = 0s});
  base::Context ctx = base::Context::Background().WithCancel();
  std::thread canceler([&ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });

  const auto start = std::chrono::steady_clock::now();
  auto response = client.Do(ctx, Put(Url()));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  canceler.join();

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "Put \"" + Url() + "\": context canceled");
  EXPECT_TRUE(response.error().Is(base::ErrorKind::kCanceled));
  EXPECT_LT(elapsed, 10s);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(HTTPClientTest, CredentialsInTheURLAreMasked) {
  server_->SetFallback({.status = 503});
  const std::string port = std::to_string(server_->port());
  const std::string shown = "http://xxxxx@127.0.0.1:" + port + "/x";
  for (const char* user_info : {"ci:hunter2", "hunter2", "hunter2:"}) {
    SCOPED_TRACE(user_info);
    sink_ = std::make_shared<testsupport::MemorySink>();
    HTTPClient client = MakeClient();
    const std::string url = fmt::format("http://{}@127.0.0.1:{}/x", user_info, port);

    auto response = client.Do(base::Context::Background(), Put(url));

    ASSERT_FALSE(response.has_value());
    EXPECT_THAT(response.error().message(),
                StartsWith("Put \"" + shown + "\": PUT " + shown + " "));
    EXPECT_THAT(response.error().message(), Not(HasSubstr("hunter2")));
    auto records = Parsed(*sink_);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["url"], shown);
    EXPECT_EQ(records[1]["request"], "PUT " + shown + " (status: 503)");
    for (const std::string& record : sink_->records()) {
      EXPECT_THAT(record, Not(HasSubstr("hunter2")));
    }
  }
}

TEST_F(HTTPClientTest, UserNameInTheURLOfAFailedAttemptIsMasked) {
  const std::string port = std::to_string(testsupport::UnusedLoopbackPort());
  const std::string shown = "http://xxxxx@127.0.0.1:" + port + "/x";
  HTTPClient client = MakeClient();

  auto response =
      client.Do(base::Context::Background(), Put("http://hunter2@127.0.0.1:" + port + "/x"));

  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().message(), StartsWith("Put \"" + shown + "\": PUT " + shown +
                                                     " giving up after 1 attempt(s): "));
  auto records = Parsed(*sink_);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["msg"], "performing request");
  EXPECT_EQ(records[0]["url"], shown);
  EXPECT_EQ(records[1]["msg"], "request failed");
  EXPECT_EQ(records[1]["url"], shown);
  for (const std::string& record : sink_->records()) EXPECT_THAT(record, Not(HasSubstr("hunter2")));
  EXPECT_THAT(response.error().message(), Not(HasSubstr("hunter2")));
}

TEST_F(HTTPClientTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  const std::string dead_proxy =
      "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());
  testsupport::ScopedEnv env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    env.Set(name, dead_proxy);
  }
  env.Unset("no_proxy");
  env.Unset("NO_PROXY");
  HTTPClient client = MakeClient();

  auto response = client.Do(base::Context::Background(), Put(Url()));

  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(server_->Requests().size(), 1u);
}

}  // namespace
}  // namespace plrai::client
