#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/rfc3339.hpp"
#include "internal/base/uuid.hpp"

namespace plrai::entity {

// A kind or state held as text. Each instantiation is its own type so that, say, a step status
// cannot be passed where a release status is meant; the text itself is not restricted.
template <typename Tag>
class TextType {
 public:
  TextType() = default;
  explicit TextType(std::string text) : text_(std::move(text)) {}
  explicit TextType(std::string_view text) : text_(text) {}
  explicit TextType(const char* text) : text_(text) {}

  const std::string& String() const { return text_; }

  bool operator==(const TextType&) const = default;
  // Texts compare exactly, letter case included.
  bool operator==(std::string_view text) const { return text_ == text; }

 private:
  std::string text_;
};

struct ReleaseTypeTag;
struct ReleaseStatusTag;
struct ReleaseStepTypeTag;
struct ReleaseStepStatusTag;
using ReleaseType = TextType<ReleaseTypeTag>;
using ReleaseStatus = TextType<ReleaseStatusTag>;
using ReleaseStepType = TextType<ReleaseStepTypeTag>;
using ReleaseStepStatus = TextType<ReleaseStepStatusTag>;

inline constexpr std::string_view kReleaseTypeDeployment = "DEPLOYMENT";

inline constexpr std::string_view kReleaseStatusRunning = "RUNNING";
inline constexpr std::string_view kReleaseStatusSuccess = "SUCCESS";
inline constexpr std::string_view kReleaseStatusFailed = "FAILED";

inline constexpr std::string_view kReleaseStepTypeWaitForAvailability = "WAIT_FOR_AVAILABILITY";
inline constexpr std::string_view kReleaseStepTypeSetWeight = "SET_WEIGHT";

inline constexpr std::string_view kReleaseStepStatusRunning = "RUNNING";
inline constexpr std::string_view kReleaseStepStatusSuccess = "SUCCESS";
inline constexpr std::string_view kReleaseStepStatusCanceled = "CANCELED";

// Free-form version metadata: text keys, any JSON value; std::map keeps the keys in byte order,
// the order in which they are sent and printed.
using Metadata = std::map<std::string, nlohmann::json>;

// The configuration of a "SET_WEIGHT" step.
struct SetWeightStepConfig {
  int32_t Weight = 0;
};

struct ReleaseStep {
  int64_t Number = 0;
  ReleaseStepType Type{};
  // A SetWeightStepConfig for a "SET_WEIGHT" step; not read for any other type.
  std::any Config{};
  ReleaseStepStatus Status{};
  std::optional<base::Instant> StartedAt{};
};

// One deployed version of a component. The identifiers stay text here; they are checked only
// when the version is converted for the release tracker.
struct Version {
  std::string Name{};
  Metadata SagemakerModelMetadata{};
  std::string PipelineID{};
  std::string WorkflowID{};
  std::string JobNumber{};
  int64_t DesiredReplicas = 0;
};

// Declared in the order FormatPlusV prints the fields; keep the two in step.
struct ComponentSettings {
  bool RestoreVersionEnabled = false;
  bool RestartComponentEnabled = false;
  bool ScaleComponentEnabled = false;
  bool DeleteCanaryEnabled = false;
  bool RetryReleaseEnabled = false;
  bool PromoteReleaseEnabled = false;
  bool CancelReleaseEnabled = false;
  std::chrono::nanoseconds OperationTimeout{0};
};

struct ComponentStatus {
  std::string Name{};
  std::string Slug{};
  std::vector<Version> CurrentVersions{};
  ComponentSettings Settings{};
  std::string ProjectID{};
  std::string Type{};
};

// One deployment attempt of a component.
struct Release {
  std::string ComponentSlug{};
  ReleaseType Type{};
  Version TargetVersion{};
  base::Instant DetectedAt{};
  std::optional<base::Uuid> CommandID{};
  ReleaseStatus Status{};
  std::vector<ReleaseStep> Steps{};
  std::string FailureReason{};
};

// The record with its field names, as progress messages show it:
// {Name:x Slug:x CurrentVersions:[{...} {...}] Settings:{... OperationTimeout:1m30s} ...}.
// Text is unquoted, maps print as map[k:v ...] in key order, durations in short form.
std::string FormatPlusV(const ComponentStatus& status);
std::string FormatPlusV(const ComponentSettings& settings);
std::string FormatPlusV(const Version& version);

// A duration in the short form of progress messages: "0s", "1.5s", "2m0s", "1h0m0s", "500ms",
// "1µs", "-1s".
std::string FormatShortDuration(std::chrono::nanoseconds duration);

}  // namespace plrai::entity
