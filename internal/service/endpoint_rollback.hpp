#pragma once

#include <memory>
#include <optional>
#include <string>

#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/service/configuration_ownership.hpp"
#include "internal/service/sagemaker_config.hpp"

// What a rollback of the endpoint reads before it sends anything: the endpoint, the configuration
// it serves, and the one it returns to (rollback_target.hpp), named or chosen from the
// endpoint's own. The rollback step and the links that report it (the release tracking) share one
// plan, so the endpoint is read once and every report names the same target.
namespace plrai::service {

// ListEndpointConfigs pages read for the candidates: SageMaker's pages hold up to 100, newest
// first, so a target beyond them is older than cleaning up would ever keep.
inline constexpr int kMaxRollbackListPages = 50;
// ListTags pages read for one configuration's version tag.
inline constexpr int kMaxRollbackTagPages = 5;

struct RollbackPlan {
  std::string endpointName;
  std::string from;  // the configuration the endpoint serves
  std::optional<std::string> fromVersionTag;
  std::string to;  // the configuration it returns to
  std::optional<std::string> toVersionTag;
  // The package the target's model was made from, when its container names one.
  std::optional<std::string> modelPackageArn;
};

class RollbackPlanner {
 public:
  // `config` is the process's one record, shared and not owned.
  RollbackPlanner(std::shared_ptr<client::Sagemaker> gateway, SagemakerConfig* config,
                  base::EnvLookup env);

  // Loads the endpoint stage and ENDPOINT_ROLLBACK_TO, reads the endpoint and its configurations
  // and chooses the target, once; later calls return the first result. A refusal (no endpoint,
  // one not InService, the target served already, no candidate) is an error that says why, before
  // anything is changed. On success the record's endpoint configuration as used
  // (GetEndpointConfigName) is the target, which the poll and every report then name.
  [[nodiscard]] base::Result<RollbackPlan> Plan(const base::Context& ctx);

 private:
  [[nodiscard]] base::Result<RollbackPlan> Make(const base::Context& ctx);
  // The version tag of configuration `arn`, nothing when it has none; up to kMaxRollbackTagPages.
  [[nodiscard]] base::Result<std::optional<std::string>> VersionTag(const base::Context& ctx,
                                                                    const std::string& name,
                                                                    const std::string& arn);

  std::shared_ptr<client::Sagemaker> gateway_;
  SagemakerConfig* config_;
  base::EnvLookup env_;
  std::optional<base::Result<RollbackPlan>> plan_;
};

// The line the rollback writes before its update: from which configuration and version to which.
[[nodiscard]] std::string RollbackLine(const EndpointScope& scope, const RollbackPlan& plan);

// The scope of the ownership rules for the endpoint stage's record.
[[nodiscard]] EndpointScope ScopeOf(const SagemakerConfig& config);

}  // namespace plrai::service
