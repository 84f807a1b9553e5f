#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/base/error.hpp"
#include "internal/base/rfc3339.hpp"
#include "internal/base/uuid.hpp"
#include "internal/entity/release_tracker.hpp"

// The release tracker's request bodies. These records differ from the entity records of the
// same names in types and field order; the order here is the order of the JSON keys.
namespace plrai::client {

struct Version {
  std::string Name{};
  entity::Metadata SagemakerModelMetadata{};
  base::Uuid PipelineID{};
  base::Uuid WorkflowID{};
  int64_t JobNumber = 0;
  int64_t DesiredReplicas = 0;
};

struct SetWeightStepConfig {
  int32_t Weight = 0;
};

// Sent as an empty object.
struct WaitAvailabilityConfig {};

// None is sent as null.
using StepConfig = std::variant<std::monostate, SetWeightStepConfig, WaitAvailabilityConfig>;

// Status comes before Config here, unlike in the entity step.
struct ReleaseStep {
  int64_t Number = 0;
  std::string Type{};
  std::string Status{};
  StepConfig Config{};
  std::optional<base::Instant> StartedAt{};
};

struct UpsertRequestPayload {
  std::string ComponentSlug{};
  std::string Type{};
  Version TargetVersion{};
  base::Instant DetectedAt{};
  std::optional<base::Uuid> CommandID{};
  std::string Status{};
  std::vector<ReleaseStep> Steps{};
  std::string FailureReason{};
};

// The entity's settings: the body carries their seven flags in its own key order, and not the
// operation timeout.
using ComponentSettings = entity::ComponentSettings;

struct Component {
  std::string Slug{};
  std::string Name{};
  base::Uuid ProjectID{};
  std::vector<Version> CurrentVersions{};
  ComponentSettings Settings{};
  std::string Type{};
};

// The tracker's error answer; StatusCode is the HTTP status, set after decoding.
struct APIError {
  int64_t StatusCode = 0;
  std::string Error{};
};

// Checks the pipeline ID, the workflow ID and the job number, in that order; the first failure
// is the error, e.g. "pipeline ID format is incorrect: invalid UUID length: 35", with the parse
// error kept as its cause.
[[nodiscard]] base::Result<Version> FromVersion(const entity::Version& version);

// Fails only for a "SET_WEIGHT" step whose Config does not hold an entity::SetWeightStepConfig.
// A "WAIT_FOR_AVAILABILITY" step gets an empty configuration whatever its Config holds; any other
// type gets none.
[[nodiscard]] base::Result<ReleaseStep> FromReleaseStep(const entity::ReleaseStep& step);

// Errors of FromVersion and FromReleaseStep are returned unchanged.
[[nodiscard]] base::Result<UpsertRequestPayload> FromRelease(const entity::Release& release);

// Versions are converted before the project ID is checked ("project ID format is incorrect: "),
// and the first failing version ends the conversion. The entity's settings are not taken over:
// the tracker always receives every flag off.
[[nodiscard]] base::Result<Component> FromComponentStatus(const entity::ComponentStatus& status);

// Compact JSON with every key present, in field order. Fails for an instant whose year has no
// four-digit form and for a non-finite number in the metadata.
[[nodiscard]] base::Result<std::string> EncodeJson(const UpsertRequestPayload& payload);
[[nodiscard]] base::Result<std::string> EncodeJson(const Component& component);

}  // namespace plrai::client
