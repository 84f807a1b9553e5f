#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.hpp"

// What the steps learn on their way that a later report of the step shows (the CI outputs): plain
// data the steps fill in and the options read, so that neither needs the other.
namespace plrai::service {

// A phase of a guarded update, as the poll saw it begin ("AllTraffic: Baking").
struct RolloutPhase {
  std::string name;
  base::SysNanos start{};
};

// Key/value results a step learns on its way (a package ARN, the endpoint's ARN), kept for the
// outputs written after it; each key once, the last value standing.
class StepOutputs {
 public:
  void Set(std::string key, std::string value);
  // The value kept for `key`, if any.
  [[nodiscard]] std::optional<std::string> Get(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& values() const { return values_; }
  void Clear() {
    values_.clear();
    phases_.clear();
    phasesEnd_.reset();
    phasesEnding_.clear();
    facts_.clear();
  }

  // The facts of a dry run in the order the steps wrote them (dry_run.hpp).
  void AddFact(std::string fact) { facts_.push_back(std::move(fact)); }
  const std::vector<std::string>& facts() const { return facts_; }

  // The phases of a guarded update in the order the poll saw them, and how and when the
  // rollout ended ("in service", "rolled back", a final status).
  void AddPhase(std::string name, base::SysNanos start) {
    phases_.push_back({std::move(name), start});
  }
  void EndPhases(base::SysNanos end, std::string ending) {
    phasesEnd_ = end;
    phasesEnding_ = std::move(ending);
  }
  const std::vector<RolloutPhase>& phases() const { return phases_; }
  const std::optional<base::SysNanos>& phasesEnd() const { return phasesEnd_; }
  const std::string& phasesEnding() const { return phasesEnding_; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
  std::vector<RolloutPhase> phases_;
  std::optional<base::SysNanos> phasesEnd_;
  std::string phasesEnding_;
  std::vector<std::string> facts_;
};

// " of model package version 7" to follow this run's configuration in a message, where the step
// has read the version it deploys; else empty.
[[nodiscard]] std::string DeployedVersionText(const StepOutputs* outputs);

}  // namespace plrai::service
