#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/autoscaling.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/service/configuration_ownership.hpp"
#include "internal/service/sagemaker_config.hpp"
#include "internal/service/step_outputs.hpp"

// The deletion of the endpoint MODEL_NAME-DEPLOY_ENVIRONMENT and of everything this tool made for
// it: the scalable targets of its variants, the endpoint, and its configurations and their models
// as the ownership rules (configuration_ownership.hpp) tell them, for a preview endpoint whose
// merge request is closed. It runs only when ENDPOINT_DELETE_CONFIRM names the endpoint.
namespace plrai::service {

inline constexpr char kDeleteConfirmVariable[] = "ENDPOINT_DELETE_CONFIRM";
// SageMaker takes a few minutes to delete an endpoint; far longer means it is stuck.
inline constexpr std::chrono::minutes kMaxEndpointDeletionWait{30};
// ListEndpointConfigs pages read for what the endpoint leaves, 100 configurations each.
inline constexpr int kMaxDeletionListPages = 50;
// ListTags pages read for one configuration's version tag.
inline constexpr int kMaxDeletionTagPages = 5;

// What the deletion reads before its first request.
struct DeletionSettings {
  std::string endpointName;
  bool dryRun = false;
  // INFERENCE_COMPONENT_ENDPOINT: the endpoint the pipeline's component (named as its endpoint
  // would be) shares with others; it is never deleted, only the component.
  std::optional<std::string> sharedEndpoint;
};

// DEPLOY_ENVIRONMENT (into the record), PLRAI_DRY_RUN (true or false) and the confirmation,
// which must be the endpoint's name exactly; each refusal names the variable and says that
// nothing was sent.
[[nodiscard]] base::Result<DeletionSettings> LoadDeletionSettings(SagemakerConfig& config,
                                                                  const base::EnvLookup& env);

// What one deletion did, for its summary line and the CI outputs.
struct DeletionReport {
  enum class Endpoint { kDeleted, kAbsent };
  Endpoint endpoint = Endpoint::kAbsent;
  std::vector<std::string> components;      // inference components deleted
  std::vector<std::string> targets;         // scalable targets deregistered
  std::vector<std::string> configurations;  // endpoint configurations deleted
  std::vector<std::string> models;          // models deleted
  std::vector<std::string> kept;            // "endpoint configuration X (why)", "model M (why)"
};

class EndpointDeletion {
 public:
  // `config` is the process's one record, shared and not owned; `clock` paces the waits. Without
  // `scaling` no scalable target is looked up.
  EndpointDeletion(std::shared_ptr<client::Sagemaker> gateway,
                   std::shared_ptr<client::Autoscaling> scaling, SagemakerConfig* config,
                   base::EnvLookup env, base::Clock& clock);

  // Refuses before any request unless the settings load and confirm the endpoint. Then waits for
  // an endpoint that is changing to settle (kMaxEndpointWait), deregisters the scalable targets
  // of its variants, deletes it and waits until SageMaker no longer knows it
  // (kMaxEndpointDeletionWait); an endpoint found Deleting is only waited for, one that does not
  // exist is no failure. Then deletes its configurations and their models as the ownership rules
  // say, naming what stays and why, and ends with a summary line. What another run deleted
  // meanwhile counts as deleted, so a retried job finishes the work. With PLRAI_DRY_RUN=true it
  // reads the same, writes "dry run: " lines for what it would do and deletes nothing.
  [[nodiscard]] base::Status Run(const base::Context& ctx);

  // Where the summary goes for the CI outputs (step_outputs.hpp); nothing without it.
  void SetStepOutputs(std::shared_ptr<StepOutputs> outputs) { outputs_ = std::move(outputs); }

 private:
  std::shared_ptr<client::Sagemaker> gateway_;
  std::shared_ptr<client::Autoscaling> scaling_;
  SagemakerConfig* config_;
  base::EnvLookup env_;
  base::Clock& clock_;
  std::shared_ptr<StepOutputs> outputs_;
};

// The summary line of `report` for `endpointName`.
[[nodiscard]] std::string DeletionSummary(std::string_view endpointName,
                                          const DeletionReport& report, bool dryRun,
                                          const std::optional<std::string>& sharedEndpoint = {});

}  // namespace plrai::service
