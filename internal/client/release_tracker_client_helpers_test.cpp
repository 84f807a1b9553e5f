#include "internal/client/release_tracker_client_helpers.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace plrai::client {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::year;

constexpr const char* kWirePipeline = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kWireWorkflow = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kWireProject = "a3bb189e-8bf9-3888-9912-ace4e6543002";

base::Instant At(std::chrono::year_month_day day, std::chrono::nanoseconds since_midnight) {
  return base::Instant::Utc(base::SysNanos(sys_days(day)) + since_midnight);
}

const base::Instant kDetectedAt = At(year(2026) / 12 / 20, 3h + 4min + 5s);

entity::Version WireChurnVersion() {
  return entity::Version{
      .Name = "churn-prod-v7",
      .SagemakerModelMetadata = {{"model_package_arn",
                                  "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7"},
                                 {"aws_region", "eu-west-1"}},
      .PipelineID = kWirePipeline,
      .WorkflowID = kWireWorkflow,
      .JobNumber = "42",
      .DesiredReplicas = 1,
  };
}

entity::ReleaseStep WaitStep() {
  return entity::ReleaseStep{
      .Number = 0,
      .Type = entity::ReleaseStepType(entity::kReleaseStepTypeWaitForAvailability),
      .Config = {},
      .Status = entity::ReleaseStepStatus(entity::kReleaseStepStatusRunning),
      .StartedAt = kDetectedAt,
  };
}

// The release of a tracked deployment run, as it is first reported.
entity::Release WireRunningRelease() {
  return entity::Release{
      .ComponentSlug = "eu-west-1.churn-prod",
      .Type = entity::ReleaseType(entity::kReleaseTypeDeployment),
      .TargetVersion = WireChurnVersion(),
      .DetectedAt = kDetectedAt,
      .CommandID = std::nullopt,
      .Status = entity::ReleaseStatus(entity::kReleaseStatusRunning),
      .Steps = {WaitStep()},
      .FailureReason = "",
  };
}

constexpr const char* kChurnVersionJson =
    R"({"name":"churn-prod-v7","metadata":{"aws_region":"eu-west-1",)"
    R"("model_package_arn":"arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7"},)"
    R"("pipeline_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
    R"("workflow_id":"0f8fad5b-d9cb-469f-a165-70867728950e","job_number":42,"desired_replicas":1})";
constexpr const char* kWaitStepJson =
    R"({"number":0,"type":"WAIT_FOR_AVAILABILITY","status":"RUNNING","config":{},)"
    R"("started_at":"2026-12-20T03:04:05Z"})";

// The body of WireRunningRelease() with its target version and step list replaced.
std::string ReleaseBody(std::string_view target_version, std::string_view steps) {
  return std::string(R"({"component_slug":"eu-west-1.churn-prod","type":"DEPLOYMENT",)") +
         R"("target_version":)" + std::string(target_version) +
         R"(,"detected_at":"2026-12-20T03:04:05Z","command_id":null,"status":"RUNNING","steps":)" +
         std::string(steps) + R"(,"failure_reason":""})";
}

std::string EncodeRelease(const entity::Release& release) {
  auto payload = FromRelease(release);
  if (!payload) return "conversion failed: " + payload.error().message();
  auto body = EncodeJson(*payload);
  if (!body) return "encoding failed: " + body.error().message();
  return *body;
}

std::string EncodeComponent(const entity::ComponentStatus& status) {
  auto component = FromComponentStatus(status);
  if (!component) return "conversion failed: " + component.error().message();
  auto body = EncodeJson(*component);
  if (!body) return "encoding failed: " + body.error().message();
  return *body;
}

TEST(ReleaseTrackerClientHelpersTest, RunningReleaseBody) {
  EXPECT_EQ(EncodeRelease(WireRunningRelease()),
            R"({"component_slug":"eu-west-1.churn-prod","type":"DEPLOYMENT","target_version":)"
            R"({"name":"churn-prod-v7","metadata":{"aws_region":"eu-west-1","model_package_arn":)"
            R"("arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7"},)"
            R"("pipeline_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
            R"("workflow_id":"0f8fad5b-d9cb-469f-a165-70867728950e","job_number":42,)"
            R"("desired_replicas":1},"detected_at":"2026-12-20T03:04:05Z","command_id":null,)"
            R"("status":"RUNNING","steps":[{"number":0,"type":"WAIT_FOR_AVAILABILITY",)"
            R"("status":"RUNNING","config":{},"started_at":"2026-12-20T03:04:05Z"}],)"
            R"("failure_reason":""})");
}

TEST(ReleaseTrackerClientHelpersTest, FailedReleaseWithCommandIdAndFraction) {
  entity::Release release = WireRunningRelease();
  release.DetectedAt = At(year(2026) / 1 / 2, 23h + 59min + 59s + 500ms);
  release.CommandID = base::Uuid{{0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x47, 0x89, 0xAB, 0xCD, 0xEF,
                                  0x01, 0x23, 0x45, 0x67, 0x89}};
  release.Status = entity::ReleaseStatus(entity::kReleaseStatusFailed);
  release.Steps[0].Status = entity::ReleaseStepStatus(entity::kReleaseStepStatusCanceled);
  release.Steps[0].StartedAt = release.DetectedAt;
  release.FailureReason = "endpoint <churn> & \"friends\" failed";
  EXPECT_EQ(EncodeRelease(release),
            R"({"component_slug":"eu-west-1.churn-prod","type":"DEPLOYMENT","target_version":)" +
                std::string(kChurnVersionJson) +
                R"(,"detected_at":"2026-01-02T23:59:59.5Z",)"
                R"("command_id":"abcdef01-2345-4789-abcd-ef0123456789","status":"FAILED",)"
                R"("steps":[{"number":0,"type":"WAIT_FOR_AVAILABILITY","status":"CANCELED",)"
                R"("config":{},"started_at":"2026-01-02T23:59:59.5Z"}],)"
                R"("failure_reason":"endpoint \u003cchurn\u003e \u0026 \"friends\" failed"})");
}

struct StepCase {
  const char* name;
  std::vector<entity::ReleaseStep> steps;
  const char* json;
};

entity::ReleaseStep Step(const char* type, std::any config,
                         std::optional<base::Instant> started_at = kDetectedAt) {
  entity::ReleaseStep step = WaitStep();
  step.Type = entity::ReleaseStepType(type);
  step.Config = std::move(config);
  step.StartedAt = started_at;
  return step;
}

TEST(ReleaseTrackerClientHelpersTest, Steps) {
  const base::Instant day = At(year(2026) / 12 / 20, 0ns);
  entity::ReleaseStep second = Step("SET_WEIGHT", entity::SetWeightStepConfig{.Weight = 50});
  second.Number = 1;
  second.Status = entity::ReleaseStepStatus("SUCCESS");
  const StepCase cases[] = {
      {"no steps", {}, "[]"},
      {"wait with a text config",
       {Step("WAIT_FOR_AVAILABILITY", std::string("ignored"))},
       R"([{"number":0,"type":"WAIT_FOR_AVAILABILITY","status":"RUNNING","config":{},)"
       R"("started_at":"2026-12-20T03:04:05Z"}])"},
      {"wait with a weight config",
       {Step("WAIT_FOR_AVAILABILITY", entity::SetWeightStepConfig{.Weight = 5})},
       R"([{"number":0,"type":"WAIT_FOR_AVAILABILITY","status":"RUNNING","config":{},)"
       R"("started_at":"2026-12-20T03:04:05Z"}])"},
      {"set weight",
       {Step("SET_WEIGHT", entity::SetWeightStepConfig{.Weight = 25})},
       R"([{"number":0,"type":"SET_WEIGHT","status":"RUNNING","config":{"weight":25},)"
       R"("started_at":"2026-12-20T03:04:05Z"}])"},
      {"set weight of the smallest int32",
       {Step("SET_WEIGHT", entity::SetWeightStepConfig{.Weight = INT32_MIN})},
       R"([{"number":0,"type":"SET_WEIGHT","status":"RUNNING","config":{"weight":-2147483648},)"
       R"("started_at":"2026-12-20T03:04:05Z"}])"},
      {"unknown type",
       {Step("ROLLBACK", entity::SetWeightStepConfig{.Weight = 25})},
       R"([{"number":0,"type":"ROLLBACK","status":"RUNNING","config":null,)"
       R"("started_at":"2026-12-20T03:04:05Z"}])"},
      {"type in lower case",
       {Step("wait_for_availability", {}), Step("set_weight", {})},
       R"([{"number":0,"type":"wait_for_availability","status":"RUNNING","config":null,)"
       R"("started_at":"2026-12-20T03:04:05Z"},{"number":0,"type":"set_weight",)"
       R"("status":"RUNNING","config":null,"started_at":"2026-12-20T03:04:05Z"}])"},
      {"empty type",
       {Step("", {})},
       R"([{"number":0,"type":"","status":"RUNNING","config":null,)"
       R"("started_at":"2026-12-20T03:04:05Z"}])"},
      {"not started",
       {Step("WAIT_FOR_AVAILABILITY", {}, std::nullopt)},
       R"([{"number":0,"type":"WAIT_FOR_AVAILABILITY","status":"RUNNING","config":{},)"
       R"("started_at":null}])"},
      {"order kept",
       {second, WaitStep()},
       R"([{"number":1,"type":"SET_WEIGHT","status":"SUCCESS","config":{"weight":50},)"
       R"("started_at":"2026-12-20T03:04:05Z"},{"number":0,"type":"WAIT_FOR_AVAILABILITY",)"
       R"("status":"RUNNING","config":{},"started_at":"2026-12-20T03:04:05Z"}])"},
      {"started at midnight",
       {Step("X", {}, day)},
       R"([{"number":0,"type":"X","status":"RUNNING","config":null,)"
       R"("started_at":"2026-12-20T00:00:00Z"}])"},
      {"started 500 ms past",
       {Step("X", {}, At(year(2026) / 12 / 20, 500ms))},
       R"([{"number":0,"type":"X","status":"RUNNING","config":null,)"
       R"("started_at":"2026-12-20T00:00:00.5Z"}])"},
      {"started 1 ns past",
       {Step("X", {}, At(year(2026) / 12 / 20, 1ns))},
       R"([{"number":0,"type":"X","status":"RUNNING","config":null,)"
       R"("started_at":"2026-12-20T00:00:00.000000001Z"}])"},
      {"started 123456780 ns past",
       {Step("X", {}, At(year(2026) / 12 / 20, 123456780ns))},
       R"([{"number":0,"type":"X","status":"RUNNING","config":null,)"
       R"("started_at":"2026-12-20T00:00:00.12345678Z"}])"},
      {"started with a zone offset",
       {Step("X", {}, base::Instant{day.time, std::chrono::seconds(-(5h + 30min))})},
       R"([{"number":0,"type":"X","status":"RUNNING","config":null,)"
       R"("started_at":"2026-12-19T18:30:00-05:30"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    entity::Release release = WireRunningRelease();
    release.Steps = c.steps;
    EXPECT_EQ(EncodeRelease(release), ReleaseBody(kChurnVersionJson, c.json));
  }
}

TEST(ReleaseTrackerClientHelpersTest, SetWeightStepWithoutWeightFails) {
  for (std::any config : {std::any(), std::any(std::string("25")), std::any(25),
                          std::any(SetWeightStepConfig{.Weight = 25})}) {
    SCOPED_TRACE(config.has_value() ? config.type().name() : "empty");
    entity::Release release = WireRunningRelease();
    release.Steps.push_back(Step("SET_WEIGHT", config));
    release.Steps.back().Number = 3;
    auto payload = FromRelease(release);
    ASSERT_FALSE(payload.has_value());
    EXPECT_EQ(payload.error().message(),
              "release step 3 of type SET_WEIGHT carries no weight configuration");
  }
}

struct VersionCase {
  const char* pipeline;
  const char* workflow;
  const char* job_number;
  const char* version_json;  // null when the conversion must fail
  const char* error;
  const char* cause;
};

TEST(ReleaseTrackerClientHelpersTest, VersionIdentifiers) {
  constexpr const char* kHead =
      R"({"name":"churn-prod-v7","metadata":{"aws_region":"eu-west-1",)"
      R"("model_package_arn":"arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7"},)";
  const VersionCase cases[] = {
      {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", kWireWorkflow, "42",
       R"("pipeline_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
       R"("workflow_id":"0f8fad5b-d9cb-469f-a165-70867728950e","job_number":42,)",
       nullptr, nullptr},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", "URN:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E",
       "42",
       R"("pipeline_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
       R"("workflow_id":"0f8fad5b-d9cb-469f-a165-70867728950e","job_number":42,)",
       nullptr, nullptr},
      {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "0f8fad5bd9cb469fa16570867728950e", "42",
       R"("pipeline_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
       R"("workflow_id":"0f8fad5b-d9cb-469f-a165-70867728950e","job_number":42,)",
       nullptr, nullptr},
      {kWirePipeline, kWireWorkflow, "+5",
       R"("pipeline_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
       R"("workflow_id":"0f8fad5b-d9cb-469f-a165-70867728950e","job_number":5,)",
       nullptr, nullptr},
      {kWirePipeline, kWireWorkflow, "-0042",
       R"("pipeline_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
       R"("workflow_id":"0f8fad5b-d9cb-469f-a165-70867728950e","job_number":-42,)",
       nullptr, nullptr},
      {kWirePipeline, kWireWorkflow, "9223372036854775807",
       R"("pipeline_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
       R"("workflow_id":"0f8fad5b-d9cb-469f-a165-70867728950e","job_number":9223372036854775807,)",
       nullptr, nullptr},
      {kWirePipeline, kWireWorkflow, "-9223372036854775808",
       R"("pipeline_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
       R"("workflow_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
       R"("job_number":-9223372036854775808,)",
       nullptr, nullptr},

      // A failing pipeline ID ends the conversion before the workflow ID and job number.
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "bad", "bad", nullptr,
       "pipeline ID format is incorrect: invalid UUID length: 35", "invalid UUID length: 35"},
      {"", kWireWorkflow, "42", nullptr, "pipeline ID format is incorrect: invalid UUID length: 0",
       "invalid UUID length: 0"},
      {"urn:guid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", kWireWorkflow, "42", nullptr,
       R"(pipeline ID format is incorrect: invalid urn prefix: "urn:guid:")",
       R"(invalid urn prefix: "urn:guid:")"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cx", kWireWorkflow, "42", nullptr,
       "pipeline ID format is incorrect: invalid UUID format", "invalid UUID format"},
      {kWirePipeline, "0f8fad5b-d9cb-469f-a165-70867728950", "bad", nullptr,
       "workflow ID format is incorrect: invalid UUID length: 35", "invalid UUID length: 35"},
      {kWirePipeline, kWireWorkflow, "1_000", nullptr,
       R"(jobNumber format is incorrect: ParseInt: parsing "1_000": invalid syntax)",
       R"(ParseInt: parsing "1_000": invalid syntax)"},
      {kWirePipeline, kWireWorkflow, " 1", nullptr,
       R"(jobNumber format is incorrect: ParseInt: parsing " 1": invalid syntax)",
       R"(ParseInt: parsing " 1": invalid syntax)"},
      {kWirePipeline, kWireWorkflow, "1 ", nullptr,
       R"(jobNumber format is incorrect: ParseInt: parsing "1 ": invalid syntax)",
       R"(ParseInt: parsing "1 ": invalid syntax)"},
      {kWirePipeline, kWireWorkflow, "0x1", nullptr,
       R"(jobNumber format is incorrect: ParseInt: parsing "0x1": invalid syntax)",
       R"(ParseInt: parsing "0x1": invalid syntax)"},
      {kWirePipeline, kWireWorkflow, "", nullptr,
       R"(jobNumber format is incorrect: ParseInt: parsing "": invalid syntax)",
       R"(ParseInt: parsing "": invalid syntax)"},
      {kWirePipeline, kWireWorkflow, "+", nullptr,
       R"(jobNumber format is incorrect: ParseInt: parsing "+": invalid syntax)",
       R"(ParseInt: parsing "+": invalid syntax)"},
      {kWirePipeline, kWireWorkflow, "9223372036854775808", nullptr,
       R"(jobNumber format is incorrect: ParseInt: parsing "9223372036854775808": value out of range)",
       R"(ParseInt: parsing "9223372036854775808": value out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pipeline << " / " << c.workflow << " / " << c.job_number);
    entity::Release release = WireRunningRelease();
    release.TargetVersion.PipelineID = c.pipeline;
    release.TargetVersion.WorkflowID = c.workflow;
    release.TargetVersion.JobNumber = c.job_number;
    if (c.version_json != nullptr) {
      EXPECT_EQ(EncodeRelease(release),
                ReleaseBody(std::string(kHead) + c.version_json + R"("desired_replicas":1})",
                            std::string("[") + kWaitStepJson + "]"));
      continue;
    }
    // The release conversion passes the version's error on unchanged, cause included.
    auto payload = FromRelease(release);
    ASSERT_FALSE(payload.has_value());
    EXPECT_EQ(payload.error().message(), c.error);
    ASSERT_NE(payload.error().cause(), nullptr);
    EXPECT_EQ(payload.error().cause()->message(), c.cause);
    EXPECT_EQ(payload.error().cause()->cause(), nullptr);
  }
}

entity::ComponentStatus NewComponent() {
  return entity::ComponentStatus{
      .Name = "eu-west-1.churn-prod",
      .Slug = "eu-west-1.churn-prod",
      .CurrentVersions = {},
      .Settings = {},
      .ProjectID = kWireProject,
      .Type = "SAGEMAKER_MODEL",
  };
}

constexpr const char* kAllFlagsOff =
    R"("settings":{"restore_version_enabled":false,"restart_component_enabled":false,)"
    R"("scale_component_enabled":false,"delete_canary_enabled":false,)"
    R"("cancel_release_enabled":false,"promote_release_enabled":false,)"
    R"("retry_release_enabled":false})";

TEST(ReleaseTrackerClientHelpersTest, ComponentWithoutVersions) {
  EXPECT_EQ(EncodeComponent(NewComponent()),
            R"({"slug":"eu-west-1.churn-prod","name":"eu-west-1.churn-prod",)"
            R"("project_id":"a3bb189e-8bf9-3888-9912-ace4e6543002","current_versions":[],)" +
                std::string(kAllFlagsOff) + R"(,"type":"SAGEMAKER_MODEL"})");
}

TEST(ReleaseTrackerClientHelpersTest, ComponentSettingsAreNeverTakenOver) {
  entity::ComponentStatus status = NewComponent();
  status.Name = "Churn prod";
  status.ProjectID = "A3BB189E8BF938889912ACE4E6543002";
  status.Type = "";
  entity::Version second = WireChurnVersion();
  second.Name = "churn-prod-v8";
  second.SagemakerModelMetadata = {};
  second.DesiredReplicas = 0;
  status.CurrentVersions = {WireChurnVersion(), second};
  status.Settings = {.RestoreVersionEnabled = true,
                     .RestartComponentEnabled = true,
                     .ScaleComponentEnabled = true,
                     .DeleteCanaryEnabled = true,
                     .RetryReleaseEnabled = true,
                     .PromoteReleaseEnabled = true,
                     .CancelReleaseEnabled = true,
                     .OperationTimeout = 30min};
  EXPECT_EQ(EncodeComponent(status),
            R"({"slug":"eu-west-1.churn-prod","name":"Churn prod",)"
            R"("project_id":"a3bb189e-8bf9-3888-9912-ace4e6543002","current_versions":[)" +
                std::string(kChurnVersionJson) +
                R"(,{"name":"churn-prod-v8","metadata":{},)"
                R"("pipeline_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
                R"("workflow_id":"0f8fad5b-d9cb-469f-a165-70867728950e","job_number":42,)"
                R"("desired_replicas":0}],)" +
                kAllFlagsOff + R"(,"type":""})");
}

// The conversion always sends the flags off, so only a direct encoding shows that each key
// carries its own flag.
TEST(ReleaseTrackerClientHelpersTest, WireSettingsKeys) {
  Component component{.Slug = "s",
                      .Name = "n",
                      .ProjectID = {},
                      .CurrentVersions = {},
                      .Settings = {.RestartComponentEnabled = true,
                                   .DeleteCanaryEnabled = true,
                                   .CancelReleaseEnabled = true},
                      .Type = "t"};
  auto body = EncodeJson(component);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(*body, R"({"slug":"s","name":"n","project_id":"00000000-0000-0000-0000-000000000000",)"
                   R"("current_versions":[],"settings":{"restore_version_enabled":false,)"
                   R"("restart_component_enabled":true,"scale_component_enabled":false,)"
                   R"("delete_canary_enabled":true,"cancel_release_enabled":true,)"
                   R"("promote_release_enabled":false,"retry_release_enabled":false},"type":"t"})");
}

TEST(ReleaseTrackerClientHelpersTest, ComponentErrors) {
  struct Case {
    const char* name;
    std::vector<const char*> job_numbers;  // one version each
    const char* project;
    const char* error;
    const char* cause;
  };
  const Case cases[] = {
      {"bad project",
       {},
       "a3bb189e-8bf9-3888-9912-ace4e654300",
       "project ID format is incorrect: invalid UUID length: 35",
       "invalid UUID length: 35"},
      {"bad project after good versions",
       {"1", "2"},
       "a3bb189e+8bf9-3888-9912-ace4e6543002",
       "project ID format is incorrect: invalid UUID format",
       "invalid UUID format"},
      // The first failing version is the error; the project ID is not examined.
      {"bad second version",
       {"1", "x", "y"},
       "bad",
       R"(jobNumber format is incorrect: ParseInt: parsing "x": invalid syntax)",
       R"(ParseInt: parsing "x": invalid syntax)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    entity::ComponentStatus status = NewComponent();
    status.ProjectID = c.project;
    for (const char* job_number : c.job_numbers) {
      status.CurrentVersions.push_back(WireChurnVersion());
      status.CurrentVersions.back().JobNumber = job_number;
    }
    auto component = FromComponentStatus(status);
    ASSERT_FALSE(component.has_value());
    EXPECT_EQ(component.error().message(), c.error);
    ASSERT_NE(component.error().cause(), nullptr);
    EXPECT_EQ(component.error().cause()->message(), c.cause);
  }
}

struct MetadataCase {
  const char* name;
  entity::Metadata metadata;
  const char* json;
};

TEST(ReleaseTrackerClientHelpersTest, Metadata) {
  const MetadataCase cases[] = {
      {"empty", {}, "{}"},
      {"keys in byte order",
       {{"model_package_arn", "m"}, {"aws_region", "r"}, {"Z", "upper first"}, {"_", "u"}},
       R"({"Z":"upper first","_":"u","aws_region":"r","model_package_arn":"m"})"},
      {"other kinds",
       {{"n", nullptr},
        {"b", true},
        {"i", -7},
        {"u", std::numeric_limits<uint64_t>::max()},
        {"f", 1.5},
        {"big", 1e21},
        {"a", nlohmann::json::array({1, "x"})},
        {"o", nlohmann::json{{"z", 1}, {"a", 2}}}},
       R"({"a":[1,"x"],"b":true,"big":1e+21,"f":1.5,"i":-7,"n":null,"o":{"a":2,"z":1},)"
       R"("u":18446744073709551615})"},
      {"escaped keys and values",
       {{"<key>", "a&b"}, {"line\nbreak", "tab\there"}},
       R"({"\u003ckey\u003e":"a\u0026b","line\nbreak":"tab\there"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    entity::Release release = WireRunningRelease();
    release.TargetVersion.SagemakerModelMetadata = c.metadata;
    EXPECT_EQ(EncodeRelease(release),
              ReleaseBody(std::string(R"({"name":"churn-prod-v7","metadata":)") + c.json +
                              R"(,"pipeline_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
                              R"("workflow_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                              R"("job_number":42,"desired_replicas":1})",
                          std::string("[") + kWaitStepJson + "]"));
  }
}

struct HostileTextCase {
  std::string text;
  const char* json;
};

TEST(ReleaseTrackerClientHelpersTest, HostileText) {
  const HostileTextCase cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\models\\", R"("C:\\models\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"\x01\x08\x0b\x0c\x1b\x1f", R"("\u0001\u0008\u000b\u000c\u001b\u001f")"},
      {"del\x7f", "\"del\x7f\""},
      {"<script>&amp;</script>", R"("\u003cscript\u003e\u0026amp;\u003c/script\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"caf\u00e9 \u6a21\u578b \U0001F600", "\"caf\u00e9 \u6a21\u578b \U0001F600\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc0\xaf overlong", R"("\ufffd\ufffd overlong")"},
      {"\xed\xa0\x80 surrogate", R"("\ufffd\ufffd\ufffd surrogate")"},
      {"cut \xe2\x80", R"("cut \ufffd\ufffd")"},
      {"\xf4\x90\x80\x80 beyond", R"("\ufffd\ufffd\ufffd\ufffd beyond")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    entity::ComponentStatus status = NewComponent();
    status.Slug = c.text;
    status.Type = c.text;
    EXPECT_EQ(EncodeComponent(status),
              std::string(R"({"slug":)") + c.json +
                  R"(,"name":"eu-west-1.churn-prod",)"
                  R"("project_id":"a3bb189e-8bf9-3888-9912-ace4e6543002","current_versions":[],)" +
                  kAllFlagsOff + R"(,"type":)" + c.json + "}");
  }
}

TEST(ReleaseTrackerClientHelpersTest, NonFiniteMetadataFailsToEncode) {
  struct Case {
    nlohmann::json value;
    const char* error;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {nlohmann::json{{"inner", nlohmann::json::array({-std::numeric_limits<double>::infinity()})}},
       "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    entity::Release release = WireRunningRelease();
    release.TargetVersion.SagemakerModelMetadata["value"] = c.value;
    auto payload = FromRelease(release);
    ASSERT_TRUE(payload.has_value()) << payload.error().message();
    auto body = EncodeJson(*payload);
    ASSERT_FALSE(body.has_value()) << *body;
    EXPECT_EQ(body.error().message(), c.error);

    entity::ComponentStatus status = NewComponent();
    status.CurrentVersions = {release.TargetVersion};
    auto component = FromComponentStatus(status);
    ASSERT_TRUE(component.has_value()) << component.error().message();
    auto component_body = EncodeJson(*component);
    ASSERT_FALSE(component_body.has_value()) << *component_body;
    EXPECT_EQ(component_body.error().message(), c.error);
  }
}

}  // namespace
}  // namespace plrai::client
