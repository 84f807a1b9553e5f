#include "internal/entity/release_tracker.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace plrai::entity {
namespace {

using namespace std::chrono_literals;

TEST(ReleaseTrackerTest, TextTypesKeepTheirTextExactly) {
  for (const char* text : {"DEPLOYMENT", "RUNNING", "deployment", "Running ", "", "ROLLBACK"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReleaseType(text).String(), text);
    EXPECT_EQ(ReleaseStatus(text).String(), text);
    EXPECT_EQ(ReleaseStepType(text).String(), text);
    EXPECT_EQ(ReleaseStepStatus(text).String(), text);
  }
  EXPECT_TRUE(ReleaseStepType("SET_WEIGHT") == kReleaseStepTypeSetWeight);
  EXPECT_FALSE(ReleaseStepType("set_weight") == kReleaseStepTypeSetWeight);
}

Version ChurnVersion() {
  return Version{
      .Name = "churn-prod-v7",
      .SagemakerModelMetadata = {{"model_package_arn",
                                  "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7"},
                                 {"aws_region", "eu-west-1"}},
      .PipelineID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      .WorkflowID = "not a uuid",
      .JobNumber = "42",
      .DesiredReplicas = 1,
  };
}

TEST(ReleaseTrackerTest, ComponentWithoutVersions) {
  ComponentStatus status{
      .Name = "eu-west-1.churn-prod",
      .Slug = "eu-west-1.churn-prod",
      .CurrentVersions = {},
      .Settings = {},
      .ProjectID = "0f8fad5b-d9cb-469f-a165-70867728950e",
      .Type = "",
  };
  EXPECT_EQ(FormatPlusV(status),
            "{Name:eu-west-1.churn-prod Slug:eu-west-1.churn-prod CurrentVersions:[] "
            "Settings:{RestoreVersionEnabled:false RestartComponentEnabled:false "
            "ScaleComponentEnabled:false DeleteCanaryEnabled:false RetryReleaseEnabled:false "
            "PromoteReleaseEnabled:false CancelReleaseEnabled:false OperationTimeout:0s} "
            "ProjectID:0f8fad5b-d9cb-469f-a165-70867728950e Type:}");
}

// Each flag is set alone so that a swapped pair shows up in the text.
TEST(ReleaseTrackerTest, SettingsFlagsInDeclarationOrder) {
  ComponentSettings settings{
      .RetryReleaseEnabled = true, .CancelReleaseEnabled = true, .OperationTimeout = 90s};
  EXPECT_EQ(FormatPlusV(settings),
            "{RestoreVersionEnabled:false RestartComponentEnabled:false "
            "ScaleComponentEnabled:false DeleteCanaryEnabled:false RetryReleaseEnabled:true "
            "PromoteReleaseEnabled:false CancelReleaseEnabled:true OperationTimeout:1m30s}");
}

TEST(ReleaseTrackerTest, ComponentWithVersions) {
  Version second = ChurnVersion();
  second.Name = "churn-prod v8";
  second.SagemakerModelMetadata = {};
  second.JobNumber = "";
  second.DesiredReplicas = -3;
  ComponentStatus status{
      .Name = "name",
      .Slug = "slug",
      .CurrentVersions = {ChurnVersion(), second},
      .Settings = {.RestoreVersionEnabled = true,
                   .RestartComponentEnabled = true,
                   .ScaleComponentEnabled = true,
                   .DeleteCanaryEnabled = true,
                   .RetryReleaseEnabled = true,
                   .PromoteReleaseEnabled = true,
                   .CancelReleaseEnabled = true,
                   .OperationTimeout = 15s},
      .ProjectID = "project",
      .Type = "SAGEMAKER_MODEL",
  };
  EXPECT_EQ(FormatPlusV(status),
            "{Name:name Slug:slug CurrentVersions:[{Name:churn-prod-v7 "
            "SagemakerModelMetadata:map[aws_region:eu-west-1 "
            "model_package_arn:arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7] "
            "PipelineID:6ba7b810-9dad-11d1-80b4-00c04fd430c8 WorkflowID:not a uuid JobNumber:42 "
            "DesiredReplicas:1} {Name:churn-prod v8 SagemakerModelMetadata:map[] "
            "PipelineID:6ba7b810-9dad-11d1-80b4-00c04fd430c8 WorkflowID:not a uuid JobNumber: "
            "DesiredReplicas:-3}] Settings:{RestoreVersionEnabled:true "
            "RestartComponentEnabled:true ScaleComponentEnabled:true DeleteCanaryEnabled:true "
            "RetryReleaseEnabled:true PromoteReleaseEnabled:true CancelReleaseEnabled:true "
            "OperationTimeout:15s} ProjectID:project Type:SAGEMAKER_MODEL}");
}

struct MetadataValueCase {
  nlohmann::json value;
  const char* shown;
};

TEST(ReleaseTrackerTest, MetadataValues) {
  const MetadataValueCase cases[] = {
      {"eu-west-1", "eu-west-1"},
      {"with \"quotes\" and spaces", "with \"quotes\" and spaces"},
      {"", ""},
      {nullptr, "<nil>"},
      {true, "true"},
      {false, "false"},
      {42, "42"},
      {-7, "-7"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {1.5, "1.5"},
      {0.0, "0"},
      {100.0, "100"},
      {123456.0, "123456"},
      {1234567.0, "1.234567e+06"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {nlohmann::json::array({"a", 1, nullptr}), "[a 1 <nil>]"},
      {nlohmann::json::array(), "[]"},
      {nlohmann::json{{"z", 1}, {"a", nlohmann::json{{"b", "c"}}}}, "map[a:map[b:c] z:1]"},
      {nlohmann::json::object(), "map[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    Version version{.Name = "v", .SagemakerModelMetadata = {{"k", c.value}}};
    EXPECT_EQ(FormatPlusV(version), std::string("{Name:v SagemakerModelMetadata:map[k:") + c.shown +
                                        "] PipelineID: WorkflowID: JobNumber: DesiredReplicas:0}");
  }
}

struct DurationCase {
  std::chrono::nanoseconds duration;
  const char* shown;
};

TEST(ReleaseTrackerTest, ShortDurations) {
  const DurationCase cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {500ms, "500ms"},
      {1001us, "1.001ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {15s, "15s"},
      {59s + 999999999ns, "59.999999999s"},
      {2min, "2m0s"},
      {2min + 30s, "2m30s"},
      {1h, "1h0m0s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {100h + 5min + 7s, "100h5m7s"},
      {-1s, "-1s"},
      {-1ns, "-1ns"},
      {-90min, "-1h30m0s"},
      {std::chrono::nanoseconds::max(), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(FormatShortDuration(c.duration), c.shown);
  }
}

}  // namespace
}  // namespace plrai::entity
