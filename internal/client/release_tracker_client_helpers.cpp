#include "internal/client/release_tracker_client_helpers.hpp"

#include <fmt/format.h>

#include <any>
#include <utility>

#include "internal/base/json_writer.hpp"
#include "internal/base/rfc3339.hpp"
#include "internal/base/strconv.hpp"

namespace plrai::client {
namespace {

using base::JsonWriter;
using base::Result;
using base::Status;

Result<base::Uuid> ParseId(const std::string& text, const char* what) {
  auto parsed = base::ParseUuid(text);
  if (!parsed) {
    return std::unexpected(
        base::Error::Wrap(fmt::format("{} ID format is incorrect: ", what), parsed.error()));
  }
  return *parsed;
}

Status WriteInstant(JsonWriter& w, const base::Instant& instant) {
  // RFC 3339 has no form for a year outside 0-9999; such an instant cannot be sent at all.
  if (!base::HasFourDigitYear(instant)) {
    return base::Fail(fmt::format("json: instant {} is outside the years 0 to 9999",
                                  base::FormatRfc3339Nano(instant)));
  }
  w.String(base::FormatRfc3339Nano(instant));
  return {};
}

Status WriteMetadata(JsonWriter& w, const entity::Metadata& metadata) {
  w.BeginObject();
  for (const auto& [key, value] : metadata) {
    std::string encoded;
    PLRAI_TRY(base::AppendJsonValue(encoded, value, w.mode()));
    w.Key(key).Raw(encoded);
  }
  w.EndObject();
  return {};
}

Status WriteVersion(JsonWriter& w, const Version& v) {
  w.BeginObject().Key("name").String(v.Name).Key("metadata");
  PLRAI_TRY(WriteMetadata(w, v.SagemakerModelMetadata));
  w.Key("pipeline_id")
      .String(base::ToString(v.PipelineID))
      .Key("workflow_id")
      .String(base::ToString(v.WorkflowID))
      .Key("job_number")
      .Int(v.JobNumber)
      .Key("desired_replicas")
      .Int(v.DesiredReplicas)
      .EndObject();
  return {};
}

void WriteStepConfig(JsonWriter& w, const StepConfig& config) {
  if (const auto* weight = std::get_if<SetWeightStepConfig>(&config)) {
    w.BeginObject().Key("weight").Int(weight->Weight).EndObject();
  } else if (std::holds_alternative<WaitAvailabilityConfig>(config)) {
    w.BeginObject().EndObject();
  } else {
    w.Null();
  }
}

Status WriteStep(JsonWriter& w, const ReleaseStep& step) {
  w.BeginObject()
      .Key("number")
      .Int(step.Number)
      .Key("type")
      .String(step.Type)
      .Key("status")
      .String(step.Status)
      .Key("config");
  WriteStepConfig(w, step.Config);
  w.Key("started_at");
  if (step.StartedAt) {
    PLRAI_TRY(WriteInstant(w, *step.StartedAt));
  } else {
    w.Null();
  }
  w.EndObject();
  return {};
}

void WriteSettings(JsonWriter& w, const ComponentSettings& s) {
  w.BeginObject()
      .Key("restore_version_enabled")
      .Bool(s.RestoreVersionEnabled)
      .Key("restart_component_enabled")
      .Bool(s.RestartComponentEnabled)
      .Key("scale_component_enabled")
      .Bool(s.ScaleComponentEnabled)
      .Key("delete_canary_enabled")
      .Bool(s.DeleteCanaryEnabled)
      .Key("cancel_release_enabled")
      .Bool(s.CancelReleaseEnabled)
      .Key("promote_release_enabled")
      .Bool(s.PromoteReleaseEnabled)
      .Key("retry_release_enabled")
      .Bool(s.RetryReleaseEnabled)
      .EndObject();
}

}  // namespace

Result<Version> FromVersion(const entity::Version& version) {
  PLRAI_ASSIGN_OR_RETURN(base::Uuid pipeline_id, ParseId(version.PipelineID, "pipeline"));
  PLRAI_ASSIGN_OR_RETURN(base::Uuid workflow_id, ParseId(version.WorkflowID, "workflow"));
  auto job_number = base::ParseInt(version.JobNumber, 64);
  if (!job_number) {
    return std::unexpected(
        base::Error::Wrap("jobNumber format is incorrect: ", std::move(job_number).error()));
  }
  return Version{
      .Name = version.Name,
      .SagemakerModelMetadata = version.SagemakerModelMetadata,
      .PipelineID = pipeline_id,
      .WorkflowID = workflow_id,
      .JobNumber = *job_number,
      .DesiredReplicas = version.DesiredReplicas,
  };
}

Result<ReleaseStep> FromReleaseStep(const entity::ReleaseStep& step) {
  StepConfig config;
  if (step.Type == entity::kReleaseStepTypeSetWeight) {
    const auto* weight = std::any_cast<entity::SetWeightStepConfig>(&step.Config);
    if (weight == nullptr) {
      return base::Fail(fmt::format(
          "release step {} of type SET_WEIGHT carries no weight configuration", step.Number));
    }
    config = SetWeightStepConfig{.Weight = weight->Weight};
  } else if (step.Type == entity::kReleaseStepTypeWaitForAvailability) {
    config = WaitAvailabilityConfig{};
  }
  return ReleaseStep{
      .Number = step.Number,
      .Type = step.Type.String(),
      .Status = step.Status.String(),
      .Config = config,
      .StartedAt = step.StartedAt,
  };
}

Result<UpsertRequestPayload> FromRelease(const entity::Release& release) {
  PLRAI_ASSIGN_OR_RETURN(Version target, FromVersion(release.TargetVersion));
  std::vector<ReleaseStep> steps;
  steps.reserve(release.Steps.size());
  for (const auto& step : release.Steps) {
    PLRAI_ASSIGN_OR_RETURN(ReleaseStep converted, FromReleaseStep(step));
    steps.push_back(std::move(converted));
  }
  return UpsertRequestPayload{
      .ComponentSlug = release.ComponentSlug,
      .Type = release.Type.String(),
      .TargetVersion = std::move(target),
      .DetectedAt = release.DetectedAt,
      .CommandID = release.CommandID,
      .Status = release.Status.String(),
      .Steps = std::move(steps),
      .FailureReason = release.FailureReason,
  };
}

Result<Component> FromComponentStatus(const entity::ComponentStatus& status) {
  std::vector<Version> versions;
  versions.reserve(status.CurrentVersions.size());
  for (const auto& version : status.CurrentVersions) {
    PLRAI_ASSIGN_OR_RETURN(Version converted, FromVersion(version));
    versions.push_back(std::move(converted));
  }
  PLRAI_ASSIGN_OR_RETURN(base::Uuid project_id, ParseId(status.ProjectID, "project"));
  return Component{
      .Slug = status.Slug,
      .Name = status.Name,
      .ProjectID = project_id,
      .CurrentVersions = std::move(versions),
      .Settings = {},
      .Type = status.Type,
  };
}

Result<std::string> EncodeJson(const UpsertRequestPayload& payload) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject()
      .Key("component_slug")
      .String(payload.ComponentSlug)
      .Key("type")
      .String(payload.Type)
      .Key("target_version");
  PLRAI_TRY(WriteVersion(w, payload.TargetVersion));
  w.Key("detected_at");
  PLRAI_TRY(WriteInstant(w, payload.DetectedAt));
  w.Key("command_id");
  if (payload.CommandID) {
    w.String(base::ToString(*payload.CommandID));
  } else {
    w.Null();
  }
  w.Key("status").String(payload.Status).Key("steps").BeginArray();
  for (const auto& step : payload.Steps) {
    PLRAI_TRY(WriteStep(w, step));
  }
  w.EndArray().Key("failure_reason").String(payload.FailureReason).EndObject();
  return w.Take();
}

Result<std::string> EncodeJson(const Component& component) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject()
      .Key("slug")
      .String(component.Slug)
      .Key("name")
      .String(component.Name)
      .Key("project_id")
      .String(base::ToString(component.ProjectID))
      .Key("current_versions")
      .BeginArray();
  for (const auto& version : component.CurrentVersions) {
    PLRAI_TRY(WriteVersion(w, version));
  }
  w.EndArray().Key("settings");
  WriteSettings(w, component.Settings);
  w.Key("type").String(component.Type).EndObject();
  return w.Take();
}

}  // namespace plrai::client
