// Tests of the tracked endpoint step over fakes: how each failure ends, what every report carries,
// the tracker's fresh contexts, the other steps untracked, and tracking only with a token.
#include "internal/service/sagemaker_with_releases.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/env.hpp"
#include "internal/logging/default_logger.hpp"
#include "tests/fixtures/release_tracker_server.hpp"
#include "tests/support/default_logger_capture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/sagemaker_gateway_stub.hpp"
#include "tests/support/scoped_env.hpp"

namespace plrai::service {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kArn[] = "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7";
constexpr char kPipeline[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr char kWorkflow[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kProject[] = "a3bb189e-8bf9-3888-9912-ace4e6543002";
const base::SysNanos kStart{std::chrono::seconds(1'790'000'000) + 123456789ns};

// What every fake writes down, in call order, so a test can compare whole runs.
using Events = std::vector<std::string>;

struct TrackerCall {
  base::Context ctx;
  std::optional<entity::Release> release;
  std::optional<entity::ComponentStatus> component;
};

// Answers each kind of request from its own script, then with success.
class FakeTracker : public client::ReleaseTracker {
 public:
  explicit FakeTracker(Events& events) : events_(events) {}

  base::Status UpsertComponent(const base::Context& ctx,
                               entity::ComponentStatus component) override {
    events_.push_back("component " + std::to_string(component.CurrentVersions.size()) +
                      " versions");
    calls.push_back({ctx, std::nullopt, component});
    return Next(component_answers);
  }
  base::Status UpsertRelease(const base::Context& ctx, entity::Release release) override {
    events_.push_back("release " + release.Status.String() + "/" +
                      (release.Steps.empty() ? "-" : release.Steps[0].Status.String()));
    calls.push_back({ctx, release, std::nullopt});
    return Next(release_answers);
  }

  std::vector<entity::Release> Releases() const {
    std::vector<entity::Release> out;
    for (const auto& call : calls)
      if (call.release) out.push_back(*call.release);
    return out;
  }
  std::vector<entity::ComponentStatus> Components() const {
    std::vector<entity::ComponentStatus> out;
    for (const auto& call : calls)
      if (call.component) out.push_back(*call.component);
    return out;
  }

  // nullopt answers success; a text fails with that message.
  std::deque<std::optional<std::string>> release_answers;
  std::deque<std::optional<std::string>> component_answers;
  std::vector<TrackerCall> calls;

 private:
  static base::Status Next(std::deque<std::optional<std::string>>& answers) {
    if (answers.empty()) return {};
    auto answer = answers.front();
    answers.pop_front();
    if (!answer) return {};
    // The client's own error for a 400, so that it is recognised as the tracker's is.
    if (*answer == client::ErrComponentDoesNotExist) {
      return base::Fail(client::ComponentDoesNotExistError());
    }
    return base::Fail(*answer);
  }
  Events& events_;
};

// Only the package listing is expected of the gateway here; the plain steps are a fake too.
class ReleasesGateway : public testsupport::SagemakerGatewayStub {
 public:
  explicit ReleasesGateway(Events& events) : events_(events) {}

  base::Result<std::vector<client::ModelPackageSummary>>
  ListModelPackagesSortedByLatestCreationTime(const base::Context& ctx,
                                              std::string_view group) override {
    events_.push_back("list " + std::string(group));
    contexts.push_back(ctx);
    return packages;
  }

  base::Result<client::DescribeModelResult> DescribeModel(
      const base::Context&, const client::DescribeModelInput& in) override {
    events_.push_back("describe model " + in.ModelName);
    return model;
  }

  base::Result<std::vector<client::ModelPackageSummary>> packages;
  base::Result<client::DescribeModelResult> model = base::Fail("no model script");
  std::vector<base::Context> contexts;

 private:
  base::Error Unexpected(const std::string& operation) override {
    events_.push_back("unexpected gateway call " + operation);
    return base::Error(operation + " is not expected of the tracked deployment");
  }
  Events& events_;
};

// The plain steps: each operation answers its scripted result; the endpoint step lets time pass
// as the real poll would.
class ReleasesSteps : public Sagemaker {
 public:
  ReleasesSteps(Events& events, testsupport::FakeClock& clock) : events_(events), clock_(clock) {}

  base::Status CreateEndpointConfig(const base::Context& ctx) override {
    return Record("create-endpoint-configuration", ctx);
  }
  base::Status CreateModel(const base::Context& ctx) override {
    return Record("create-model", ctx);
  }
  base::Status PollEndpointToBeInService(const base::Context& ctx) override {
    return Record("poll", ctx);
  }
  base::Status UpsertEndpoint(const base::Context& ctx) override {
    clock_.Advance(45s);
    return Record("endpoint step", ctx);
  }
  base::Status RollbackEndpoint(const base::Context& ctx) override {
    clock_.Advance(45s);
    return Record("rollback step", ctx);
  }
  base::Status DeleteEndpoint(const base::Context& ctx) override { return Record("deletion", ctx); }

  std::map<std::string, std::string> failures;  // operation -> error text
  std::vector<base::Context> contexts;

 private:
  base::Status Record(const std::string& operation, const base::Context& ctx) {
    events_.push_back(operation);
    contexts.push_back(ctx);
    if (auto it = failures.find(operation); it != failures.end()) return base::Fail(it->second);
    return {};
  }
  Events& events_;
  testsupport::FakeClock& clock_;
};

using Env = std::map<std::string, std::string, std::less<>>;

const Env kEndpointEnv = {{"DEPLOY_ENVIRONMENT", "prod"},
                          {"PELORIN_PROJECT_ID", kProject},
                          {"PELORIN_BUILD_NUM", "42"},
                          {"PELORIN_WORKFLOW_ID", kWorkflow},
                          {"PLR_RELEASE_INTEGRATION_TOKEN", "plr-tok-unit"}};

client::ModelPackageSummary Package(std::optional<std::string> arn,
                                    std::optional<int32_t> version) {
  return client::ModelPackageSummary{.ModelPackageGroupName = "churn",
                                     .ModelPackageVersion = version,
                                     .ModelPackageArn = std::move(arn),
                                     .ModelPackageStatus = "Completed",
                                     .ModelApprovalStatus = "Approved"};
}

// A tracked deployment over fakes, reading the endpoint stage from `env_`, with plain-logger
// lines captured.
class SagemakerWithReleasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.RegionName = "eu-west-1";
    config_.ModelName = "churn";
    config_.ModelNameSuffix = "pipe7";
    config_.PLRPipelineID = kPipeline;
    gateway_->packages = std::vector{Package(kArn, 7), Package("older", 6)};
  }
  std::vector<std::string> Lines() const { return plain_.Messages(); }

  Events events_;
  testsupport::FakeClock clock_{kStart};
  std::shared_ptr<FakeTracker> tracker_ = std::make_shared<FakeTracker>(events_);
  std::shared_ptr<ReleasesGateway> gateway_ = std::make_shared<ReleasesGateway>(events_);
  std::shared_ptr<ReleasesSteps> steps_ = std::make_shared<ReleasesSteps>(events_, clock_);
  SagemakerConfig config_;
  Env env_ = kEndpointEnv;
  // Reads `env_` as it is at each lookup, so a test can change it between runs.
  SagemakerWithReleasesImpl svc_{steps_,
                                 tracker_,
                                 gateway_,
                                 &config_,
                                 [this](std::string_view name) { return base::MapEnv(env_)(name); },
                                 clock_};

 private:
  testsupport::DefaultLoggerCapture plain_;
};

using Answers = std::deque<std::optional<std::string>>;

TEST_F(SagemakerWithReleasesTest, EveryFailureEndsAsItShould) {
  const std::string missing = "COMPONENT_DOES_NOT_EXIST";
  const std::string down =
      "HTTP client error: Put \"http://127.0.0.1:1/release-agent/v1/release\": connection refused";
  const std::string endpointError = "ValidationException: Could not find endpoint churn-prod";
  struct Case {
    const char* name;
    Env env = kEndpointEnv;
    base::Result<std::vector<client::ModelPackageSummary>> packages = std::vector{Package(kArn, 7)};
    Answers releases = {};
    Answers components = {};
    std::optional<std::string> endpoint_error = std::nullopt;
    Events events;
    std::optional<std::string> error = std::nullopt;
    std::vector<std::string> lines = {};
  };
  const Case cases[] = {
      {.name = "success",
       .events = {"list churn", "release RUNNING/RUNNING", "endpoint step",
                  "release SUCCESS/SUCCESS", "component 1 versions"}},
      {.name = "component created on first use",
       .releases = {missing},
       .events = {"list churn", "release RUNNING/RUNNING", "component 0 versions",
                  "release RUNNING/RUNNING", "endpoint step", "release SUCCESS/SUCCESS",
                  "component 1 versions"}},
      {.name = "endpoint stage incomplete",
       .env = {{"DEPLOY_ENVIRONMENT", "prod"}, {"PLR_RELEASE_INTEGRATION_TOKEN", "t"}},
       .events = {},
       .error = "missing env var PELORIN_PROJECT_ID"},
      {.name = "listing fails",
       .packages = base::Fail("AccessDeniedException: not authorized"),
       .events = {"list churn"},
       .error = "AccessDeniedException: not authorized"},
      {.name = "no approved package",
       .packages = std::vector<client::ModelPackageSummary>{},
       .events = {"list churn"},
       .error = "no model packages found for churn"},
      {.name = "newest package without ARN",
       .packages = std::vector{Package(std::nullopt, 7), Package(kArn, 6)},
       .events = {"list churn"},
       .error = "the newest approved model package of churn has no ModelPackageArn; nothing "
                "was deployed"},
      {.name = "newest package without version",
       .packages = std::vector{Package(kArn, std::nullopt)},
       .events = {"list churn"},
       .error = std::string("the newest approved model package ") + kArn +
                " of churn has no ModelPackageVersion; nothing was deployed"},
      {.name = "component creation fails",
       .releases = {missing},
       .components = {"{StatusCode:403 Error:forbidden}"},
       .events = {"list churn", "release RUNNING/RUNNING", "component 0 versions"},
       .error = "error creating component. err: {StatusCode:403 Error:forbidden}"},
      {.name = "release refused again after the component was created",
       .releases = {missing, missing},
       .events = {"list churn", "release RUNNING/RUNNING", "component 0 versions",
                  "release RUNNING/RUNNING"},
       .error = "inner: error creating release. err: COMPONENT_DOES_NOT_EXIST"},
      {.name = "tracker down before the endpoint step",
       .releases = {down},
       .events = {"list churn", "release RUNNING/RUNNING"},
       .error = "error creating release. err: " + down},
      {.name = "endpoint step fails, final report succeeds",
       .endpoint_error = endpointError,
       .events = {"list churn", "release RUNNING/RUNNING", "endpoint step",
                  "release FAILED/CANCELED"},
       .error = endpointError,
       .lines = {"error upserting endpoint. " + endpointError}},
      {.name = "endpoint step interrupted",
       .endpoint_error = "interrupted by SIGTERM",
       .events = {"list churn", "release RUNNING/RUNNING", "endpoint step",
                  "release FAILED/CANCELED"},
       .error = "interrupted by SIGTERM",
       .lines = {"error upserting endpoint. interrupted by SIGTERM"}},
      {.name = "endpoint step fails, final report fails",
       .releases = {std::nullopt, down},
       .endpoint_error = endpointError,
       .events = {"list churn", "release RUNNING/RUNNING", "endpoint step",
                  "release FAILED/CANCELED"},
       .error = "after upsert endpoint: error creating release. err: " + down,
       .lines = {"error upserting endpoint. " + endpointError,
                 "error upserting endpoint " + endpointError}},
      {.name = "endpoint step succeeds, final report fails",
       .releases = {std::nullopt, down},
       .events = {"list churn", "release RUNNING/RUNNING", "endpoint step",
                  "release SUCCESS/SUCCESS"},
       .error = "after upsert endpoint: error creating release. err: " + down},
      {.name = "component update fails",
       .components = {"{StatusCode:500 Error:}"},
       .events = {"list churn", "release RUNNING/RUNNING", "endpoint step",
                  "release SUCCESS/SUCCESS", "component 1 versions"},
       .error = "after upsert endpoint: error updating component. err: {StatusCode:500 Error:}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    tracker_->calls.clear();
    env_ = c.env;
    gateway_->packages = c.packages;
    tracker_->release_answers = c.releases;
    tracker_->component_answers = c.components;
    steps_->failures.clear();
    if (c.endpoint_error) steps_->failures["endpoint step"] = *c.endpoint_error;
    size_t lines_before = Lines().size();

    auto status = svc_.UpsertEndpoint(base::Context::Background());

    EXPECT_THAT(events_, ElementsAreArray(c.events));
    if (c.error) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), *c.error);
      EXPECT_EQ(status.error().cause(), nullptr);  // inner failures are kept as text only
    } else {
      EXPECT_TRUE(status) << status.error().message();
    }
    auto lines = Lines();
    EXPECT_THAT(std::vector(lines.begin() + lines_before, lines.end()), ElementsAreArray(c.lines));
  }
}

TEST_F(SagemakerWithReleasesTest, EveryReportOfARunCarriesOneUtcInstantAndItsMetadata) {
  tracker_->release_answers = {"COMPONENT_DOES_NOT_EXIST"};
  {
    testsupport::ScopedEnv zone;  // the detection time must not follow the local zone
    zone.Set("TZ", "America/Sao_Paulo");
    ASSERT_TRUE(svc_.UpsertEndpoint(base::Context::Background()));
  }

  const entity::Metadata running = {{"model_package_arn", kArn}};
  const entity::Metadata deployed = {{"model_package_arn", kArn},
                                     {"aws_region", "eu-west-1"},
                                     {"endpoint_name", "churn-prod"},
                                     {"endpoint_config_name", "churn-pipe7-prod"}};
  auto releases = tracker_->Releases();
  ASSERT_EQ(releases.size(), 3u);
  const std::vector<entity::Metadata> metadata = {running, running, deployed};
  for (size_t i = 0; i < releases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = releases[i];
    EXPECT_EQ(r.ComponentSlug, "eu-west-1.churn-prod");
    EXPECT_EQ(r.Type, "DEPLOYMENT");
    EXPECT_EQ(r.TargetVersion.Name, "churn-prod-7");
    EXPECT_EQ(r.TargetVersion.SagemakerModelMetadata, metadata[i]);
    EXPECT_EQ(r.TargetVersion.PipelineID, kPipeline);
    EXPECT_EQ(r.TargetVersion.WorkflowID, kWorkflow);
    EXPECT_EQ(r.TargetVersion.JobNumber, "42");
    EXPECT_EQ(r.TargetVersion.DesiredReplicas, 1);
    EXPECT_EQ(r.DetectedAt, base::Instant::Utc(kStart));  // taken before the 45 s endpoint step
    EXPECT_EQ(r.CommandID, std::nullopt);
    EXPECT_EQ(r.FailureReason, "");
    ASSERT_EQ(r.Steps.size(), 1u);
    EXPECT_EQ(r.Steps[0].Number, 0);
    EXPECT_EQ(r.Steps[0].Type, "WAIT_FOR_AVAILABILITY");
    EXPECT_FALSE(r.Steps[0].Config.has_value());
    EXPECT_EQ(r.Steps[0].StartedAt, r.DetectedAt);
  }
  EXPECT_EQ(releases[2].Status, "SUCCESS");
  // Without an interrupt no report is bounded beyond the client's own limits.
  for (const auto& call : tracker_->calls) EXPECT_EQ(call.ctx.Deadline(), std::nullopt);

  auto components = tracker_->Components();
  ASSERT_EQ(components.size(), 2u);
  for (const auto& component : components) {
    EXPECT_EQ(component.Name, "eu-west-1.churn-prod");
    EXPECT_EQ(component.Slug, "eu-west-1.churn-prod");
    EXPECT_EQ(component.ProjectID, kProject);
    EXPECT_EQ(component.Type, "");
    EXPECT_EQ(entity::FormatPlusV(component.Settings),
              entity::FormatPlusV(entity::ComponentSettings{}));
  }
  EXPECT_THAT(components[0].CurrentVersions, IsEmpty());
  ASSERT_EQ(components[1].CurrentVersions.size(), 1u);
  const entity::Version& current = components[1].CurrentVersions[0];
  EXPECT_EQ(current.Name, "churn-prod-7");
  EXPECT_EQ(current.SagemakerModelMetadata, deployed);
  EXPECT_EQ(current.PipelineID, kPipeline);
  EXPECT_EQ(current.WorkflowID, kWorkflow);
  EXPECT_EQ(current.JobNumber, "42");
  EXPECT_EQ(current.DesiredReplicas, 1);
}

TEST_F(SagemakerWithReleasesTest, EndpointConfigNameFollowsTheVariable) {
  const std::pair<const char*, const char*> cases[] = {{"", "churn-pipe7-prod"},
                                                       {"churn-blue", "churn-blue"}};
  for (const auto& [variable, want] : cases) {
    SCOPED_TRACE(want);
    tracker_->calls.clear();
    env_["ENDPOINT_CONFIGURATION_NAME"] = variable;
    ASSERT_TRUE(svc_.UpsertEndpoint(base::Context::Background()));
    auto releases = tracker_->Releases();
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[1].TargetVersion.SagemakerModelMetadata.at("endpoint_config_name"), want);
    EXPECT_EQ(tracker_->Components().at(0).CurrentVersions.at(0).SagemakerModelMetadata.at(
                  "endpoint_config_name"),
              want);
  }
}

// With a chosen version the release names the version this run's model serves, whatever the
// group's newest approved one is by now.
TEST_F(SagemakerWithReleasesTest, AChosenVersionIsReadFromTheModel) {
  env_["MODEL_PACKAGE_VERSION"] = "previous";
  const std::string chosen = "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/5";
  client::DescribeModelResult model;
  model.ModelArn = "arn:model";
  model.Containers = {client::ContainerDefinition{}};
  model.Containers[0].ModelPackageName = chosen;
  gateway_->model = model;
  ASSERT_TRUE(svc_.UpsertEndpoint(base::Context::Background()));
  EXPECT_EQ(events_.front(), "describe model churn-pipe7");
  EXPECT_THAT(events_, Not(Contains("list churn")));
  auto releases = tracker_->Releases();
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[1].TargetVersion.Name, "churn-prod-5");
  EXPECT_EQ(releases[1].TargetVersion.SagemakerModelMetadata.at("model_package_arn"), chosen);
}

struct MarkTag {};

TEST_F(SagemakerWithReleasesTest, TrackerCallsGetAFreshContextSoACancelledRunIsStillReported) {
  const auto key = base::ContextKey::Of<MarkTag>("caller");
  base::Context caller = base::Context::Background()
                             .WithValue(key, std::string("mark"))
                             .WithDeadline(std::chrono::system_clock::now() + 1h)
                             .WithCancel();
  tracker_->release_answers = {"COMPONENT_DOES_NOT_EXIST"};
  steps_->failures["endpoint step"] = "interrupted by SIGINT";
  caller.Cancel();  // as the signal handler does while the endpoint step runs

  auto status = svc_.UpsertEndpoint(caller);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "interrupted by SIGINT");

  const auto reported = std::chrono::system_clock::now();
  ASSERT_EQ(tracker_->calls.size(), 4u);  // RUNNING, component, RUNNING, FAILED
  for (const auto& call : tracker_->calls) {
    EXPECT_EQ(call.ctx.Value(key), nullptr);
    EXPECT_EQ(call.ctx.Err(), std::nullopt);
  }
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(tracker_->calls[i].ctx.Deadline(), std::nullopt);
  // The final report of the interrupted run has five seconds in all, not the caller's hour.
  const std::optional<base::Context::TimePoint> deadline = tracker_->calls[3].ctx.Deadline();
  ASSERT_TRUE(deadline.has_value());
  EXPECT_LE(*deadline, reported + 5s);
  EXPECT_GT(*deadline, reported + 4s);
  EXPECT_EQ(tracker_->Releases().back().Status, "FAILED");
  ASSERT_EQ(gateway_->contexts.size(), 1u);
  ASSERT_EQ(steps_->contexts.size(), 1u);
  for (const base::Context& ctx : {gateway_->contexts[0], steps_->contexts[0]}) {
    EXPECT_NE(ctx.Value(key), nullptr);
    EXPECT_NE(ctx.Err(), std::nullopt);
  }
}

TEST_F(SagemakerWithReleasesTest, OtherStepsArePassedThroughWithoutReports) {
  const auto key = base::ContextKey::Of<MarkTag>("caller");
  const base::Context caller = base::Context::Background().WithValue(key, 1);
  steps_->failures = {{"create-model", "model failed"},
                      {"create-endpoint-configuration", "configuration failed"},
                      {"poll", "poll failed"}};
  auto model = svc_.CreateModel(caller);
  auto configuration = svc_.CreateEndpointConfig(caller);
  auto poll = svc_.PollEndpointToBeInService(caller);
  ASSERT_FALSE(model);
  ASSERT_FALSE(configuration);
  ASSERT_FALSE(poll);
  EXPECT_EQ(model.error().message(), "model failed");
  EXPECT_EQ(configuration.error().message(), "configuration failed");
  EXPECT_EQ(poll.error().message(), "poll failed");
  steps_->failures.clear();
  EXPECT_TRUE(svc_.CreateModel(caller));
  EXPECT_THAT(events_,
              ElementsAre("create-model", "create-endpoint-configuration", "poll", "create-model"));
  for (const auto& ctx : steps_->contexts) EXPECT_NE(ctx.Value(key), nullptr);
  EXPECT_THAT(tracker_->calls, IsEmpty());
}

// What the built service sends shows how it was wired: with a token, the RUNNING report goes to
// RELEASE_TRACKER_HOST with that token and the tool's version; SageMaker and STS are answered
// by the same loopback server. (The default host is SagemakerConfig's, and the tracker's retry
// waits NewReleaseTrackerClientConfig's, each tested there.)
TEST_F(SagemakerWithReleasesTest, ConstructorTracksOnlyWhenTheTokenIsSetAtStartUp) {
  auto started = fixtures::ReleaseTrackerServer::Start();
  ASSERT_TRUE(started) << started.error();
  fixtures::ReleaseTrackerServer& server = **started;
  struct Case {
    const char* name;
    Env env;
    bool tracked;
    bool sends = false;  // the tracker is the loopback server: run the step up to its report
  };
  const Case cases[] = {
      {"token unset", {}, false},
      {"token empty", {{"PLR_RELEASE_INTEGRATION_TOKEN", ""}}, false},
      {"default tracker", {{"PLR_RELEASE_INTEGRATION_TOKEN", "plr-tok"}}, true},
      {"empty host is the default",
       {{"PLR_RELEASE_INTEGRATION_TOKEN", "plr-tok"}, {"RELEASE_TRACKER_HOST", ""}},
       true},
      {"own tracker",
       {{"PLR_RELEASE_INTEGRATION_TOKEN", "plr-tok"}, {"RELEASE_TRACKER_HOST", server.BaseURL()}},
       true,
       true},
  };
  config_.RoleARN = "arn:aws:iam::123456789012:role/deploy";
  config_.WebIdentityToken = "oidc";
  config_.CLIVersion = "v0.0.6";
  auto logger = logging::Default();  // the capture's
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = c.env;
    env["AWS_CONFIG_FILE"] = "/nonexistent/plrai/config";
    env["AWS_SHARED_CREDENTIALS_FILE"] = "/nonexistent/plrai/credentials";
    env["AWS_ENDPOINT_URL"] = server.BaseURL();
    env["DEPLOY_ENVIRONMENT"] = "prod";
    env["PELORIN_PROJECT_ID"] = kProject;
    env["PELORIN_BUILD_NUM"] = "42";
    env["PELORIN_WORKFLOW_ID"] = kWorkflow;
    auto svc =
        NewSagemakerSVCWithReleases(base::Context::Background(), &config_, logger,
                                    base::MapEnv(env), NewSecretsRedactor(base::MapEnv(env)));
    ASSERT_TRUE(svc) << svc.error().message();
    const auto* tracked = dynamic_cast<const SagemakerWithReleasesImpl*>(svc->get());
    EXPECT_EQ(tracked != nullptr, c.tracked);
    if (!c.sends) continue;

    const size_t before = server.Requests().size();
    server.Script({
        {.body = R"(<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>)"
                 R"(<Credentials><AccessKeyId>ASIAEXAMPLE</AccessKeyId>)"
                 R"(<SecretAccessKey>secret</SecretAccessKey><SessionToken>session</SessionToken>)"
                 R"(<Expiration>2099-01-01T00:00:00Z</Expiration></Credentials>)"
                 R"(</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>)",
         .content_type = "text/xml"},
        {.body = std::string(R"({"ModelPackageSummaryList":[{"ModelPackageArn":")") + kArn +
                 R"(","ModelPackageVersion":7,"ModelApprovalStatus":"Approved"}]})",
         .content_type = "application/x-amz-json-1.1"},
        {.status = 422, .body = R"({"message":"refused"})"},
    });
    auto upserted = (*svc)->UpsertEndpoint(base::Context::Background());
    ASSERT_FALSE(upserted);
    EXPECT_THAT(upserted.error().message(), ::testing::StartsWith("error creating release. err: "));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 3);
    const fixtures::RecordedRequest& report = requests.back();
    EXPECT_EQ(report.target, "/release-agent/v1/release");
    EXPECT_EQ(report.Header("Authorization"), "Bearer plr-tok");
    EXPECT_EQ(report.Header("User-Agent"), "Pelorin-AWS-Sagemaker-Varnel/Pelorin-Tarvik/v0.0.6");
  }
}

}  // namespace
}  // namespace plrai::service
