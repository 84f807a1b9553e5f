#include "internal/client/release_tracker_client.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/uuid.hpp"
#include "internal/client/release_tracker_client_helpers.hpp"
#include "internal/http/curl_transport.hpp"
#include "internal/logging/context_log_enricher.hpp"
#include "internal/logging/default_logger.hpp"
#include "tests/fixtures/hostile_server.hpp"
#include "tests/fixtures/release_tracker_server.hpp"
#include "tests/support/default_logger_capture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/memory_sink.hpp"
#include "tests/support/ports.hpp"

namespace plrai::client {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kToken = "plr-tok-5b1e0c9d";
constexpr const char* kAgent = "Pelorin-Tarvik/v0.0.6";
constexpr const char* kPipeline = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kWorkflow = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kProject = "a3bb189e-8bf9-3888-9912-ace4e6543002";

entity::Version ChurnVersion() {
  return entity::Version{
      .Name = "churn-prod-v7",
      .SagemakerModelMetadata = {{"aws_region", "eu-west-1"}},
      .PipelineID = kPipeline,
      .WorkflowID = kWorkflow,
      .JobNumber = "42",
      .DesiredReplicas = 1,
  };
}

entity::Release RunningRelease() {
  return entity::Release{
      .ComponentSlug = "eu-west-1.churn-prod",
      .Type = entity::ReleaseType(entity::kReleaseTypeDeployment),
      .TargetVersion = ChurnVersion(),
      .DetectedAt = base::Instant::Utc(base::SysNanos(std::chrono::seconds(1'790'000'000))),
      .CommandID = std::nullopt,
      .Status = entity::ReleaseStatus(entity::kReleaseStatusRunning),
      .Steps = {},
      .FailureReason = "",
  };
}

entity::ComponentStatus ChurnComponent() {
  return entity::ComponentStatus{
      .Name = "churn-prod",
      .Slug = "eu-west-1.churn-prod",
      .CurrentVersions = {ChurnVersion()},
      .Settings = {},
      .ProjectID = kProject,
      .Type = "CUSTOM",
  };
}

std::string ReleaseBody(const entity::Release& release) {
  auto payload = FromRelease(release);
  return payload ? EncodeJson(*payload).value_or("encoding failed") : "conversion failed";
}

std::string ComponentBody(entity::ComponentStatus component) {
  component.Type = "SAGEMAKER_MODEL";
  auto converted = FromComponentStatus(component);
  return converted ? EncodeJson(*converted).value_or("encoding failed") : "conversion failed";
}

using testsupport::Messages;

// A tracker client over the real libcurl transport against a loopback tracker, with the waits on
// a fake clock and every log stream (retry layer, plain logger, context logger) captured.
class ReleaseTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = plrai::fixtures::ReleaseTrackerServer::Start();
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }

  void TearDown() override {
    for (const auto* sink : {&*retry_sink_, &plain_.sink(), &*context_sink_}) {
      for (const std::string& record : sink->records()) EXPECT_THAT(record, Not(HasSubstr(kToken)));
    }
  }

  std::unique_ptr<ReleaseTrackerImpl> Tracker(
      std::string base_url, http::TransportOptions options = ReleaseTrackerTransportOptions()) {
    HTTPClientConfig cfg = NewReleaseTrackerClientConfig(std::move(base_url), kToken);
    auto client = std::make_shared<HTTPClient>(
        http::NewCurlTransport(options), clock_,
        logging::LeveledLogger(logging::Logger(retry_sink_, [] { return logging::Level::kDebug; })),
        HTTPClient::Settings{.retry_max = kReleaseTrackerRetryMax,
                             .retry_wait_min = cfg.RetryWaitMin,
                             .retry_wait_max = cfg.RetryWaitMax});
    return std::make_unique<ReleaseTrackerImpl>(std::move(cfg), std::move(client), kAgent,
                                                &context_logger_);
  }
  std::unique_ptr<ReleaseTrackerImpl> Tracker() { return Tracker(server_->BaseURL()); }

  std::unique_ptr<plrai::fixtures::ReleaseTrackerServer> server_;
  testsupport::FakeClock clock_;
  std::shared_ptr<testsupport::MemorySink> retry_sink_ =
      std::make_shared<testsupport::MemorySink>();
  testsupport::DefaultLoggerCapture plain_;
  std::shared_ptr<testsupport::MemorySink> context_sink_ =
      std::make_shared<testsupport::MemorySink>();
  logging::Logger context_logger_{context_sink_, [] { return logging::Level::kInfo; }};
};

TEST_F(ReleaseTrackerTest, UpsertReleaseSendsThePayloadWithTheTrackerHeaders) {
  auto status = Tracker()->UpsertRelease(base::Context::Background(), RunningRelease());

  ASSERT_TRUE(status.has_value()) << status.error().message();
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/release-agent/v1/release");
  EXPECT_EQ(request.body, ReleaseBody(RunningRelease()));
  EXPECT_EQ(request.HeaderCount("Authorization"), 1u);
  EXPECT_EQ(request.Header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("User-Agent"), "Pelorin-AWS-Sagemaker-Varnel/Pelorin-Tarvik/v0.0.6");
  EXPECT_EQ(request.Header("Connection"), "close");
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
  const std::string id = request.Header("X-Request-Id").value_or("");
  auto uuid = base::ParseUuid(id);
  ASSERT_TRUE(uuid.has_value()) << id;
  EXPECT_EQ(base::ToString(*uuid), id);  // canonical lower-case text
  EXPECT_EQ(id[14], '4');                // a random (version 4) UUID
}

TEST_F(ReleaseTrackerTest, RequestIdIsKeptAcrossAttemptsAndNewPerRequest) {
  server_->Script({{.status = 503}, {.status = 503}, {.status = 503}, {.status = 200}});
  auto tracker = Tracker();

  ASSERT_TRUE(tracker->UpsertRelease(base::Context::Background(), RunningRelease()).has_value());
  ASSERT_TRUE(tracker->UpsertRelease(base::Context::Background(), RunningRelease()).has_value());

  EXPECT_THAT(clock_.sleeps(), ElementsAre(2s, 4s, 6s));
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(requests[i].Header("X-Request-Id"), requests[0].Header("X-Request-Id"));
    EXPECT_EQ(requests[i].body, requests[0].body);
  }
  EXPECT_NE(requests[4].Header("X-Request-Id"), requests[0].Header("X-Request-Id"));
}

TEST_F(ReleaseTrackerTest, RequestIdFromTheContextCorrelationId) {
  struct Case {
    const char* name;
    std::optional<logging::Attributes> bag;
    const char* id;  // nullptr: a random UUID
  };
  const Case cases[] = {
      {"no bag", std::nullopt, nullptr},
      {"text", logging::Attributes{{"correlation_id", "ci-run-77"}}, "ci-run-77"},
      {"empty text", logging::Attributes{{"correlation_id", ""}}, nullptr},
      {"not text", logging::Attributes{{"correlation_id", 77}}, nullptr},
      {"other name", logging::Attributes{{"request_id", "ci-run-77"}}, nullptr},
  };
  auto tracker = Tracker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Context ctx = base::Context::Background();
    if (c.bag) ctx = logging::WithLoggingAttributes(ctx, *c.bag);
    const size_t before = server_->Requests().size();

    ASSERT_TRUE(tracker->UpsertComponent(ctx, ChurnComponent()).has_value());

    auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const std::string id = requests.back().Header("X-Request-Id").value_or("");
    if (c.id != nullptr) {
      EXPECT_EQ(id, c.id);
    } else {
      EXPECT_TRUE(base::ParseUuid(id).has_value()) << id;
    }
  }
}

TEST_F(ReleaseTrackerTest, URLIsTheBaseFollowedByThePath) {
  const std::pair<std::string, const char*> cases[] = {
      {server_->BaseURL(), "/release-agent/v1/release"},
      {server_->BaseURL() + "/", "//release-agent/v1/release"},
      {server_->BaseURL() + "/tracker", "/tracker/release-agent/v1/release"},
  };
  for (const auto& [base_url, target] : cases) {
    SCOPED_TRACE(base_url);
    ASSERT_TRUE(Tracker(base_url)->UpsertRelease(base::Context::Background(), RunningRelease()));
    EXPECT_EQ(server_->Requests().back().target, target);
  }
}

TEST_F(ReleaseTrackerTest, EmptyBaseURLFailsBeforeSending) {
  auto tracker = Tracker("");

  auto release = tracker->UpsertRelease(base::Context::Background(), RunningRelease());
  auto component = tracker->UpsertComponent(base::Context::Background(), ChurnComponent());

  ASSERT_FALSE(release.has_value());
  EXPECT_EQ(release.error().message(), "release tracker base url is invalid");
  ASSERT_FALSE(component.has_value());
  EXPECT_EQ(component.error().message(), "release tracker base url is invalid");
  EXPECT_THAT(server_->Requests(), IsEmpty());
  EXPECT_EQ(plain_.Messages().back(),
            "error makeing the request release tracker base url is invalid");
}

struct AnswerCase {
  const char* name;
  std::vector<plrai::fixtures::ScriptedAnswer> answers;
  std::string error;  // empty: success; else the whole text, or its start when ending in "..."
};

void ExpectResult(const base::Status& status, std::string_view error) {
  if (error.empty()) {
    EXPECT_TRUE(status.has_value()) << status.error().message();
    return;
  }
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), Not(HasSubstr(kToken)));
  EXPECT_THAT(status.error().message(), Not(HasSubstr("hunter2")));
  if (error.ends_with("...")) {
    error.remove_suffix(3);
    EXPECT_THAT(status.error().message(), StartsWith(std::string(error)));
  } else {
    EXPECT_EQ(status.error().message(), error);
  }
}

struct BadBaseCase {
  std::string base_url;
  std::optional<std::string> shown;  // the base as the error names it; absent: not shown
  const char* reason;
};

TEST_F(ReleaseTrackerTest, UnparsableBaseURLFailsBeforeSending) {
  const std::string port = std::to_string(server_->port());
  constexpr const char* kSlashes = "the scheme must be followed by \"//\" and the host";
  const BadBaseCase cases[] = {
      {"ci:hunter2@127.0.0.1:" + port, "xxxxx@127.0.0.1:" + port, "missing scheme http or https"},
      {"127.0.0.1:" + port, "127.0.0.1:" + port, "missing scheme http or https"},
      {"ftp://127.0.0.1:" + port, "ftp://127.0.0.1:" + port,
       "unsupported scheme \"ftp\": want http or https"},
      {"http://exa mple.invalid", "http://exa mple.invalid", "invalid host"},
      {"http://ci:hunter2@:" + port, "http://xxxxx@:" + port, "missing host"},
      {"http://hunter2@:" + port, "http://xxxxx@:" + port, "missing host"},
      // libcurl would send these to 127.0.0.1 or look up "release-agent", token and all.
      {"http:///127.0.0.1:" + port, "http:///127.0.0.1:" + port, "missing host"},
      {"http:/127.0.0.1:" + port, "http:/127.0.0.1:" + port, kSlashes},
      {"https://", "https://", "missing host"},
      {"HTTP://", "HTTP://", "missing host"},
      {"http://127.0.0.1:" + port + " ", "http://127.0.0.1:" + port + " ",
       "Port number was not a decimal number between 0 and 65535"},
      {"http://ci:hunter2@127.0.0.1:" + port + "\n", "http://xxxxx@127.0.0.1:" + port + "\\n",
       "invalid control character in URL"},
      // Mistyped schemes keep the password out of the error as well.
      {"https:/ci:hunter2@127.0.0.1:" + port, "https:/xxxxx@127.0.0.1:" + port, kSlashes},
      {"https:///ci:hunter2@127.0.0.1:" + port, "https:///xxxxx@127.0.0.1:" + port, "missing host"},
      {"1http://ci:hunter2@127.0.0.1:" + port, "1http://xxxxx@127.0.0.1:" + port,
       "unsupported scheme \"1http\": want http or https"},
      {"+http://hunter2@127.0.0.1:" + port, "+http://xxxxx@127.0.0.1:" + port,
       "unsupported scheme \"+http\": want http or https"},
      {"http//ci:hunter2@127.0.0.1:" + port, std::nullopt, "missing scheme http or https"},
      {"http:\\\\ci:hunter2@127.0.0.1:" + port, "xxxxx@127.0.0.1:" + port, kSlashes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    auto tracker = Tracker(c.base_url);

    auto release = tracker->UpsertRelease(base::Context::Background(), RunningRelease());
    auto component = tracker->UpsertComponent(base::Context::Background(), ChurnComponent());

    auto subject = [&](const char* path) {
      return c.shown ? "\"" + *c.shown + path + "\""
                     : "the release tracker URL (not shown: it holds an \"@\")";
    };
    const std::string component_error =
        "parse " + subject("/release-agent/v1/component") + ": " + c.reason;
    ExpectResult(release, "parse " + subject("/release-agent/v1/release") + ": " + c.reason);
    ExpectResult(component, component_error);
    EXPECT_EQ(plain_.Messages().back(), "error makeing the request " + component_error);
  }
  EXPECT_THAT(server_->Requests(), IsEmpty());
  // Nothing reached the retry layer, so no attempt was logged as failed.
  EXPECT_THAT(retry_sink_->records(), IsEmpty());
  for (const auto* sink : {&plain_.sink(), &*context_sink_}) {
    for (const std::string& record : sink->records()) {
      EXPECT_THAT(record, Not(HasSubstr("hunter2")));
    }
  }
}

TEST_F(ReleaseTrackerTest, UpsertReleaseAnswers) {
  const std::string url = server_->BaseURL() + "/release-agent/v1/release";
  const AnswerCase cases[] = {
      {"200", {{.status = 200}}, ""},
      {"409 is accepted", {{.status = 409, .body = R"({"error":"release exists"})"}}, ""},
      {"400 means no component",
       {{.status = 400, .body = R"({"error":"component eu-west-1.churn-prod not found"})"}},
       "COMPONENT_DOES_NOT_EXIST"},
      {"400 with any body",
       {{.status = 400, .body = "<html>bad</html>"}},
       "COMPONENT_DOES_NOT_EXIST"},
      {"404",
       {{.status = 404, .body = R"({"error":"no such route"})"}},
       "{StatusCode:404 Error:no such route}"},
      {"403 with an HTML body",
       {{.status = 403, .body = "<html>denied</html>"}},
       "invalid character '<' looking for beginning of value"},
      {"502, 500, then 501 without a body",
       {{.status = 502}, {.status = 500}, {.status = 501, .body = ""}},
       "unexpected end of JSON input"},
      {"503 four times",
       {{.status = 503}, {.status = 503}, {.status = 503}, {.status = 503}},
       "HTTP client error: Put \"" + url + "\": PUT " + url +
           " giving up after 4 attempt(s): unexpected http status code 503 Service Unavailable"},
  };
  auto tracker = Tracker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Script(c.answers);
    const size_t before = server_->Requests().size();

    auto status = tracker->UpsertRelease(base::Context::Background(), RunningRelease());

    ExpectResult(status, c.error);
    EXPECT_EQ(server_->Requests().size(), before + c.answers.size());
    // Only the 400 is recognised as the missing component, and by the answer it carries.
    EXPECT_EQ(!status && IsComponentDoesNotExist(status.error()),
              c.error == ErrComponentDoesNotExist);
  }
  // The conflict is reported on the context logger, with the tracker's message.
  auto records = context_sink_->records();
  ASSERT_EQ(records.size(), 1u);
  auto record = nlohmann::json::parse(records[0]);
  EXPECT_EQ(record["level"], "INFO");
  EXPECT_EQ(record["msg"],
            "Unable to upsert release due to http 409 conflict with error "
            "{StatusCode:409 Error:release exists}");
}

TEST_F(ReleaseTrackerTest, EchoedSecretsAreRedactedFromEveryErrorAndLine) {
  // The CI job's OIDC token never goes to the tracker, but nothing a peer sends is trusted.
  const std::string oidc = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaSJ9.c2lnbmF0dXJlLXBhcnQ";
  HTTPClientConfig cfg = NewReleaseTrackerClientConfig(server_->BaseURL(), kToken);
  auto client = std::make_shared<HTTPClient>(
      http::NewCurlTransport(ReleaseTrackerTransportOptions()), clock_,
      logging::LeveledLogger(logging::Logger(retry_sink_, [] { return logging::Level::kDebug; })),
      HTTPClient::Settings{.retry_max = 0});
  ReleaseTrackerImpl tracker(std::move(cfg), std::move(client), kAgent, &context_logger_, {oidc});

  server_->Script({{.status = 403,
                    .body = std::string(R"({"error":"invalid credentials: Bearer )") + kToken +
                            " (id token " + oidc.substr(5, 20) + ")\"}"}});
  auto component = tracker.UpsertComponent(base::Context::Background(), ChurnComponent());
  ASSERT_FALSE(component);
  EXPECT_EQ(component.error().message(),
            "{StatusCode:403 Error:invalid credentials: Bearer [redacted] (id token [redacted])}");

  // The conflict's line on the context logger comes from the tracker's text too.
  server_->Script(
      {{.status = 409, .body = std::string(R"({"error":"release by )") + kToken + R"( exists"})"}});
  EXPECT_TRUE(tracker.UpsertRelease(base::Context::Background(), RunningRelease()));
  auto records = context_sink_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(records[0])["msg"],
            "Unable to upsert release due to http 409 conflict with error "
            "{StatusCode:409 Error:release by [redacted] exists}");
}

TEST_F(ReleaseTrackerTest, AContextDeadlineCutsAnAttemptShort) {
  server_->Script({{.status = 200, .header_delay = std::chrono::seconds(4)}});
  auto tracker = Tracker();
  const auto start = std::chrono::steady_clock::now();
  auto status =
      tracker->UpsertRelease(base::Context::Background().WithDeadline(
                                 std::chrono::system_clock::now() + std::chrono::milliseconds(300)),
                             RunningRelease());
  ASSERT_FALSE(status);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(status.error().Is(base::ErrorKind::kDeadlineExceeded)) << status.error().message();
  EXPECT_THAT(status.error().message(), HasSubstr("giving up after 1 attempt(s)"));
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(ReleaseTrackerTest, UpsertComponentAnswersAndProgressLines) {
  const AnswerCase cases[] = {
      {"200", {{.status = 200}}, ""},
      {"409 is an error here",
       {{.status = 409, .body = R"({"error":"component exists"})"}},
       "{StatusCode:409 Error:component exists}"},
      {"400 is an error like any other",
       {{.status = 400, .body = R"({"Error":"bad project"})"}},
       "{StatusCode:400 Error:bad project}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Script(c.answers);
    const size_t before = plain_.records().size();

    auto status = Tracker()->UpsertComponent(base::Context::Background(), ChurnComponent());

    ExpectResult(status, c.error);
    // The entity is shown as the caller gave it; the tracker receives the SageMaker type.
    EXPECT_EQ(server_->Requests().back().body, ComponentBody(ChurnComponent()));
    auto messages = plain_.Messages();
    ASSERT_EQ(messages.size(), before + 2);
    EXPECT_EQ(messages[before],
              "component entity in upsert component: " + entity::FormatPlusV(ChurnComponent()));
    EXPECT_THAT(messages[before], HasSubstr(" Type:CUSTOM}"));
    EXPECT_EQ(messages[before + 1],
              "returning from upsert compoment, " + std::to_string(c.answers.back().status));
  }
}

TEST_F(ReleaseTrackerTest, UpsertComponentWithoutAnAnswerLogsStatusZero) {
  const std::string base_url =
      "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());

  auto status = Tracker(base_url)->UpsertComponent(base::Context::Background(), ChurnComponent());

  ExpectResult(status, "HTTP client error: Put \"...");
  EXPECT_THAT(status.error().message(), HasSubstr("giving up after 1 attempt(s): "));
  EXPECT_EQ(plain_.Messages().back(), "returning from upsert compoment, 0");
  auto retry_records = retry_sink_->records();
  ASSERT_EQ(retry_records.size(), 2u);  // "performing request" at debug, one failed attempt
  EXPECT_EQ(nlohmann::json::parse(retry_records[1])["level"], "WARN");
}

TEST_F(ReleaseTrackerTest, ConversionFailuresSendNothing) {
  entity::Release release = RunningRelease();
  release.TargetVersion.PipelineID = "not-a-uuid";
  entity::ComponentStatus component = ChurnComponent();
  component.ProjectID = "not-a-uuid";
  auto tracker = Tracker();

  auto release_status = tracker->UpsertRelease(base::Context::Background(), release);
  auto component_status = tracker->UpsertComponent(base::Context::Background(), component);

  ASSERT_FALSE(release_status.has_value());
  EXPECT_THAT(release_status.error().message(),
              StartsWith("failed to convert to release for component eu-west-1.churn-prod : "
                         "pipeline ID format is incorrect: "));
  EXPECT_NE(release_status.error().cause(), nullptr);
  ASSERT_FALSE(component_status.has_value());
  EXPECT_THAT(component_status.error().message(),
              StartsWith("failed to convert to component eu-west-1.churn-prod : "
                         "project ID format is incorrect: "));
  EXPECT_THAT(plain_.Messages().back(), "errored makeing FromComponentStatus");
  EXPECT_THAT(server_->Requests(), IsEmpty());
}

TEST_F(ReleaseTrackerTest, BodyStalledAfterTheHeadersIsNotRetried) {
  // A shorter attempt limit than production keeps the test quick; the path is the same.
  http::TransportOptions options = ReleaseTrackerTransportOptions();
  options.request_timeout = 1s;
  server_->Script({{.status = 200,
                    .body = std::string(64, 'x'),
                    .content_type = "application/octet-stream",
                    .stall_after = 16,
                    .stall = 30s}});

  auto status = Tracker(server_->BaseURL(), options)
                    ->UpsertRelease(base::Context::Background(), RunningRelease());

  ExpectResult(status, "error reading response body: ...");
  EXPECT_EQ(server_->Requests().size(), 1u);
  EXPECT_THAT(clock_.sleeps(), IsEmpty());
}

struct HostileCase {
  const char* name;
  bool release;  // UpsertRelease, else UpsertComponent
  fixtures::HostileAnswer answer;
  int requests;
  const char* error;
};

// Answers that never end or unpack to gigabytes end the attempt at the body limit, long before
// its 5 s, with the production settings.
TEST_F(ReleaseTrackerTest, EndlessAndInflatingBodiesEndAtTheBodyLimit) {
  const std::string too_large =
      "error reading response body: the answer's body is larger than the 1048576 bytes accepted "
      "(counted after decompression)";
  const HostileCase cases[] = {
      {"endless 200",
       true,
       {.head = "HTTP/1.1 200 OK", .body = fixtures::HostileBody::kEndless},
       1,
       too_large.c_str()},
      {"gzip bomb 200",
       true,
       {.head = "HTTP/1.1 200 OK", .body = fixtures::HostileBody::kGzipBomb},
       1,
       too_large.c_str()},
      // The status alone decides a release's 400, whatever its body.
      {"endless 400 to a release",
       true,
       {.head = "HTTP/1.1 400 Bad Request", .body = fixtures::HostileBody::kEndless},
       1,
       "COMPONENT_DOES_NOT_EXIST"},
      {"endless 400 to a component",
       false,
       {.head = "HTTP/1.1 400 Bad Request", .body = fixtures::HostileBody::kEndless},
       1,
       too_large.c_str()},
      {"gzip bomb 409 to a component",
       false,
       {.head = "HTTP/1.1 409 Conflict", .body = fixtures::HostileBody::kGzipBomb},
       1,
       too_large.c_str()},
      // Retried answers are drained only up to their first bytes.
      {"endless 503",
       true,
       {.head = "HTTP/1.1 503 Service Unavailable", .body = fixtures::HostileBody::kEndless},
       4,
       "giving up after 4 attempt(s): unexpected http status code 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::HostileServer server(c.answer);
    auto tracker = Tracker(server.Url());
    base::Status status =
        c.release ? tracker->UpsertRelease(base::Context::Background(), RunningRelease())
                  : tracker->UpsertComponent(base::Context::Background(), ChurnComponent());
    ASSERT_FALSE(status.has_value());
    EXPECT_THAT(status.error().message(), HasSubstr(c.error));
    EXPECT_FALSE(status.error().Is(base::ErrorKind::kTimeout)) << status.error().message();
    EXPECT_EQ(server.requests(), c.requests);
  }
}

// The failures, one per line, of the first and second construction of the process.
std::string CheckSecondConstructionSharesTheFirstHTTPClient() {
  std::string failures;
  auto check = [&failures](bool ok, std::string_view what) {
    if (!ok) failures += fmt::format("{}\n", what);
  };
  auto started_first = plrai::fixtures::ReleaseTrackerServer::Start();
  auto started_second = plrai::fixtures::ReleaseTrackerServer::Start();
  if (!started_first || !started_second) return "a test server did not start\n";
  plrai::fixtures::ReleaseTrackerServer& first_server = **started_first;
  plrai::fixtures::ReleaseTrackerServer& second_server = **started_second;
  auto first_sink = std::make_shared<testsupport::MemorySink>();
  auto second_sink = std::make_shared<testsupport::MemorySink>();
  const auto info = [] { return logging::Level::kInfo; };
  HTTPClientConfig second_cfg{.BaseURL = second_server.BaseURL(),
                              .Token = "second-token",
                              .RetryWaitMin = 9s,
                              .RetryWaitMax = 10s};

  auto first = NewReleaseTrackerClient(
      kAgent, NewReleaseTrackerClientConfig(first_server.BaseURL(), "first-token"),
      logging::Logger(first_sink, info));
  auto second = NewReleaseTrackerClient(kAgent, second_cfg, logging::Logger(second_sink, info));

  auto* first_impl = dynamic_cast<ReleaseTrackerImpl*>(first.get());
  auto* second_impl = dynamic_cast<ReleaseTrackerImpl*>(second.get());
  if (first_impl == nullptr || second_impl == nullptr) return "not a ReleaseTrackerImpl\n";
  check(first_impl->http_client() == second_impl->http_client(), "the HTTP client is not shared");
  check(second_impl->http_client()->settings().retry_wait_min == 2s, "retry_wait_min is not 2s");
  check(second_impl->http_client()->settings().retry_wait_max == 200ms,
        "retry_wait_max is not 200ms");
  // Each tracker still sends to its own base URL with its own token.
  check(second->UpsertRelease(base::Context::Background(), RunningRelease()).has_value(),
        "the second tracker's release failed");
  const auto requests = second_server.Requests();
  check(requests.size() == 1 && requests[0].Header("Authorization") == "Bearer second-token",
        "the second server did not get one request with the second token");
  check(first_server.Requests().empty(), "the first server got a request");
  // The retry layer writes to the first logger: a refused attempt of the second tracker's
  // client shows there.
  HTTPClientConfig dead_cfg = second_cfg;
  dead_cfg.BaseURL = "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());
  auto dead = NewReleaseTrackerClient(kAgent, dead_cfg, logging::Logger(second_sink, info));
  check(!dead->UpsertRelease(base::Context::Background(), RunningRelease()).has_value(),
        "a release to a closed port succeeded");
  check(Messages(*first_sink) == std::vector<std::string>{"request failed"},
        "the first logger did not get exactly the one \"request failed\" record");
  check(second_sink->records().empty(), "a later logger got records");
  return failures;
}

// The process-wide client is built once, and in this process any test may have built it first,
// so the check runs in a fresh one: "threadsafe" death tests start the binary anew for this
// test alone.
TEST(NewReleaseTrackerClientTest, SecondConstructionSharesTheFirstHTTPClient) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failures = CheckSecondConstructionSharesTheFirstHTTPClient();
        std::fputs(failures.c_str(), stderr);
        std::exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct DecodeCase {
  const char* body;
  int status;
  const char* error;
};

TEST(UnmarshalAPIErrorTest, BraceFormOrDecoderError) {
  const DecodeCase cases[] = {
      {R"({"error":"release exists"})", 409, "{StatusCode:409 Error:release exists}"},
      // The HTTP status wins over the body's; keys match without regard to case.
      {R"({"StatusCode":200,"Error":"x"})", 418, "{StatusCode:418 Error:x}"},
      {R"({"ERROR":"a","statuscode":1})", 500, "{StatusCode:500 Error:a}"},
      {R"({"error":"a","error":"b"})", 500, "{StatusCode:500 Error:b}"},
      {R"({"error":"  spaced \"quoted\" \u00e9\ud83d\ude00 "})", 400,
       "{StatusCode:400 Error:  spaced \"quoted\" \u00e9\U0001F600 }"},
      {R"({"error":null,"detail":{"nested":[1,{"z":"}"}]}})", 404, "{StatusCode:404 Error:}"},
      {R"( {} )", 404, "{StatusCode:404 Error:}"},
      {"null", 404, "{StatusCode:404 Error:}"},
      {"", 502, "unexpected end of JSON input"},
      {"  \n", 502, "unexpected end of JSON input"},
      {R"({"error":"x")", 502, "unexpected end of JSON input"},
      {"<html>busy</html>", 503, "invalid character '<' looking for beginning of value"},
      {"Bad Gateway", 502, "invalid character 'B' looking for beginning of value"},
      {R"({"error":"x"} trailing)", 500, "invalid character 't' after top-level value"},
      {R"({"error" "x"})", 500, "invalid character '\"' after object key"},
      {R"({"error":"x" "y":1})", 500, "invalid character '\"' after object key:value pair"},
      {R"({'error':1})", 500, "invalid character '\\'' looking for beginning of object key string"},
      {R"({"a":[1,]})", 500, "invalid character ']' looking for beginning of value"},
      {R"({"a":[1 2]})", 500, "invalid character '2' after array element"},
      {R"({"a":tru})", 500, "invalid character '}' in literal true (expecting 'e')"},
      {R"({"a":-x})", 500, "invalid character 'x' in numeric literal"},
      {R"({"a":1.})", 500, "invalid character '}' after decimal point in numeric literal"},
      {R"({"a":"\q"})", 500, "invalid character 'q' in string escape code"},
      {"{\"a\":\"\x01\"}", 500, "invalid character '\\x01' in string literal"},
      // A syntax error anywhere wins over a type mismatch before it.
      {R"({"error":1,"a":})", 500, "invalid character '}' looking for beginning of value"},
      {R"({"error":1})", 500, "json: cannot unmarshal number into field error of type string"},
      {R"({"error":["x"],"StatusCode":"y"})", 500,
       "json: cannot unmarshal array into field error of type string"},
      {R"({"StatusCode":"500"})", 500,
       "json: cannot unmarshal string into field StatusCode of type int64"},
      {R"({"StatusCode":1.5})", 500,
       "json: cannot unmarshal number 1.5 into field StatusCode of type int64"},
      {R"(["error"])", 500, "json: cannot unmarshal array into value of type APIError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(unmarshalAPIError(c.body, c.status).message(), c.error);
  }
  EXPECT_EQ(unmarshalAPIError(std::string(20000, '['), 500).message(), "exceeded max depth");
}

}  // namespace
}  // namespace plrai::client
