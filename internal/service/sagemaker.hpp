#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/service/endpoint_deletion.hpp"
#include "internal/service/endpoint_rollback.hpp"
#include "internal/service/endpoint_updates.hpp"
#include "internal/service/package_choice/package_group.hpp"
#include "internal/service/resource_settings/endpoint_tags.hpp"
#include "internal/service/sagemaker_config.hpp"
#include "internal/service/step_outputs.hpp"

// The deployment steps of the three commands, over the SageMaker gateway: the service interface
// every option wraps and its plain implementation.
namespace plrai::service {

// The deployment steps the commands run. Every operation loads the configuration stage it
// needs, talks to SageMaker (and the release tracker when tracking is on) and returns the first
// error: SageMaker's unchanged, except that an interrupted run's says what was under way and that
// the endpoint keeps changing on SageMaker's side.
class Sagemaker {
 public:
  virtual ~Sagemaker() = default;
  [[nodiscard]] virtual base::Status CreateEndpointConfig(const base::Context& ctx) = 0;
  [[nodiscard]] virtual base::Status CreateModel(const base::Context& ctx) = 0;
  [[nodiscard]] virtual base::Status PollEndpointToBeInService(const base::Context& ctx) = 0;
  [[nodiscard]] virtual base::Status UpsertEndpoint(const base::Context& ctx) = 0;
  // Updates the endpoint back to an older configuration of it (ENDPOINT_ROLLBACK_TO, or the
  // newest of an older version), then polls as UpsertEndpoint does.
  [[nodiscard]] virtual base::Status RollbackEndpoint(const base::Context& ctx) = 0;
  // Deletes the endpoint, confirmed by ENDPOINT_DELETE_CONFIRM, with its scalable targets and the
  // configurations and models this tool made for it (endpoint_deletion.hpp).
  [[nodiscard]] virtual base::Status DeleteEndpoint(const base::Context& ctx) = 0;
};

// Time between two status requests of the poll.
inline constexpr std::chrono::seconds kEndpointPollInterval{15};
// How long the poll waits for the endpoint before it gives up: SageMaker allows a container up
// to an hour to pass its health checks, and provisioning the instances comes on top.
inline constexpr std::chrono::minutes kMaxEndpointWait{90};
// ListEndpoints pages read while looking for the endpoint by its exact name; SageMaker's pages
// hold 10 endpoints, so this covers a thousand neighbours whose names contain it.
inline constexpr int kMaxEndpointPages = 100;

// The plain deployment steps over the SageMaker gateway, without release tracking.
class SagemakerImpl : public Sagemaker {
 public:
  // `config` is the process's one record, shared and not owned; the stage loaders read `env`,
  // as does the endpoint-configuration step for the CI identifiers it tags with; `clock` paces
  // the poll. The endpoint step's create or update and its poll go through `updates` when given
  // (endpoint_updates.hpp), which the step shares with every other sender of an update.
  SagemakerImpl(std::shared_ptr<client::Sagemaker> sagemakerClient, SagemakerConfig* config,
                base::EnvLookup env, base::Clock& clock,
                std::shared_ptr<EndpointUpdates> updates = nullptr);

  // One production variant serving the model, tagged with the CI identifiers and the version.
  [[nodiscard]] base::Status CreateEndpointConfig(const base::Context& ctx) override;
  // The newest approved package of the group becomes the model MODEL_NAME-suffix.
  [[nodiscard]] base::Status CreateModel(const base::Context& ctx) override;
  // Describes the endpoint every 15 s until it is in service on the configuration it was given
  // (success), ends in a state it cannot leave, was rolled back, or has taken kMaxEndpointWait,
  // or after a guarded update the longer EndpointWaitBound; describe outages of up to
  // kTransientDescribeOutageEnd are ridden out (endpoint_recovery.hpp).
  [[nodiscard]] base::Status PollEndpointToBeInService(const base::Context& ctx) override;
  // Updates the endpoint when one has its name (case aside), else creates it; then polls. A refusal
  // because SageMaker is already doing what was asked is followed like an accepted request.
  [[nodiscard]] base::Status UpsertEndpoint(const base::Context& ctx) override;
  // Says where it returns to and from, then updates the endpoint there through the path of every
  // update, with the endpoint stage's rollout settings, and polls; refusals come before anything
  // is sent (endpoint_rollback.hpp).
  [[nodiscard]] base::Status RollbackEndpoint(const base::Context& ctx) override;
  // Runs the deletion it was given (SetEndpointDeletion), or one of its own without autoscaling.
  [[nodiscard]] base::Status DeleteEndpoint(const base::Context& ctx) override;

  // The deletion over the gateways start-up made, Application Auto Scaling's included.
  void SetEndpointDeletion(std::shared_ptr<EndpointDeletion> deletion) {
    deletion_ = std::move(deletion);
  }

  // The plan the rollback shares with the links that report it; without one it makes its own.
  void SetRollbackPlanner(std::shared_ptr<RollbackPlanner> planner) {
    rollback_ = std::move(planner);
  }

  // Where the steps put what they learn for the CI outputs (step_outputs.hpp): the model
  // package's ARN, the endpoint's. Nothing is kept without it.
  void SetStepOutputs(std::shared_ptr<StepOutputs> outputs) { outputs_ = std::move(outputs); }

  // A test of the endpoint follows the step (the smoke test), so the poll says the endpoint is
  // in service and leaves the lines that call it updated to what follows (WriteEndpointUpdated).
  void DeferSuccessLines() { deferSuccessLines_ = true; }

  // The keys of the tags this tool sets itself, which RESOURCE_TAGS may not name.
  static const std::vector<std::string_view>& OwnTagKeys();

 private:
  // A serverless configuration's model must not run in a VPC or isolated, which SageMaker
  // refuses only once the endpoint is created: refused here, before the configuration.
  [[nodiscard]] base::Status CheckModelServesServerless(const base::Context& ctx);
  // The package the model step deploys: the newest approved one, or the one MODEL_PACKAGE_VERSION
  // chooses, whose line says why.
  [[nodiscard]] base::Result<client::ModelPackageSummary> PackageForModel(
      const base::Context& ctx, const package_choice::PackageGroup& group);
  // The ARN of the endpoint named `endpointName`, case aside, if there is one, looking through up
  // to kMaxEndpointPages pages; more pages than that without it are an error.
  [[nodiscard]] base::Result<std::optional<std::string>> EndpointExists(
      const base::Context& ctx, const std::string& endpointName);

  // After CreateModel failed with `failed`: success when the model is there as this run would
  // create it, because the answer was lost or an earlier run made it; else the error to end with.
  [[nodiscard]] base::Status ReuseExistingModel(const base::Context& ctx,
                                                const client::CreateModelInput& mi,
                                                const std::string& packageArn, base::Error failed);
  // The same for CreateEndpointConfig: the configuration must have this run's variant, and the
  // tags of RESOURCE_TAGS (`resourceTags`).
  [[nodiscard]] base::Status ReuseExistingEndpointConfig(
      const base::Context& ctx, const client::CreateEndpointConfigInput& mci,
      const std::vector<client::Tag>& resourceTags, base::Error failed);
  // A conflict, naming the keys, when the resource `arn` (`what`: "model churn-42") lacks one of
  // `wanted` or holds it with another value; `otherwise` is the other way out ("delete the
  // model"). Nothing is read when `wanted` is empty.
  [[nodiscard]] base::Status CheckExistingTags(const base::Context& ctx, const std::string& what,
                                               const std::string& arn,
                                               const std::vector<client::Tag>& wanted,
                                               std::string_view otherwise);

  // A dry run's end of each step, where the real one sends its write: the same checks against
  // what SageMaker holds, and the facts of what the write would do.
  [[nodiscard]] base::Status DryCreateModel(const base::Context& ctx,
                                            const client::CreateModelInput& mi,
                                            const client::ModelPackageSummary& package,
                                            const package_choice::PackageGroup& group);
  [[nodiscard]] base::Status DryCreateEndpointConfig(const base::Context& ctx,
                                                     const client::CreateEndpointConfigInput& mci,
                                                     const std::vector<client::Tag>& resourceTags,
                                                     int32_t version);
  [[nodiscard]] base::Status DryUpsertEndpoint(const base::Context& ctx, bool exists,
                                               const std::string& endpointName,
                                               const std::string& endpointConfigName);
  // What the endpoint step would deploy: the configuration as SageMaker holds it, or, when it
  // does not exist yet, as the configuration step would make it from the same variables.
  struct PlannedConfig {
    client::DescribeEndpointConfigResult described;
    std::optional<int64_t> version;
    bool exists = false;
  };
  [[nodiscard]] base::Result<PlannedConfig> ConfigToDeploy(const base::Context& ctx,
                                                           const std::string& endpointConfigName);
  // The configuration as SageMaker holds it, with the package version of its version tag.
  [[nodiscard]] base::Result<PlannedConfig> DescribedConfig(const base::Context& ctx,
                                                            const std::string& endpointConfigName);
  // The endpoint step with inference components (sagemaker_components.cpp): the endpoint created
  // when missing, updated only when its instances must change, then the component created or
  // updated and polled. `resourceTags` go on the component it creates and on the endpoint it
  // creates or updates.
  [[nodiscard]] base::Status UpsertComponentEndpoint(const base::Context& ctx,
                                                     std::vector<client::Tag> resourceTags);
  // Creates or updates the endpoint this run owns, `endpointName`, as the mode needs: the name
  // of the variant the component goes on, or the error.
  [[nodiscard]] base::Result<std::string> PrepareComponentEndpoint(
      const base::Context& ctx, const std::string& endpointName, bool exists,
      std::vector<client::Tag> resourceTags);
  // Describes the component every 15 s until it is in service on this run's model (success),
  // fails, was rolled back, or has taken kMaxEndpointWait.
  [[nodiscard]] base::Status PollComponentToBeInService(const base::Context& ctx,
                                                        const std::string& componentName,
                                                        const std::string& endpointName);

  // Sends UpdateEndpoint with the rollout settings; a guarded one's settings go to the poll.
  [[nodiscard]] base::Status SendUpdate(const base::Context& ctx, const std::string& endpointName,
                                        const std::string& endpointConfigName);

  std::shared_ptr<client::Sagemaker> sagemakerClient_;
  SagemakerConfig* config_;
  base::EnvLookup env_;
  base::Clock& clock_;
  // The settings of the guarded update just sent, for the poll that follows it.
  std::optional<rollout::DeploymentGuardrails> guardedUpdate_;
  // RESOURCE_TAGS for the endpoint the poll that follows the update waits for.
  std::optional<resource_settings::EndpointTagPlan> endpointTags_;
  std::shared_ptr<EndpointUpdates> updates_;
  std::shared_ptr<StepOutputs> outputs_;
  bool deferSuccessLines_ = false;
  std::shared_ptr<RollbackPlanner> rollback_;
  std::shared_ptr<EndpointDeletion> deletion_;
};

// The plain steps over `sagemakerClient` for the shared record, reading `env` and pacing the
// poll by the system clock. The context is not used. With `autoscaling`, the endpoint step
// registers the variant for autoscaling as its settings ask.
std::shared_ptr<Sagemaker> NewSagemakerSVC(
    const base::Context& ctx, SagemakerConfig* sagemakerCfg,
    std::shared_ptr<client::Sagemaker> sagemakerClient, base::EnvLookup env,
    std::shared_ptr<client::Autoscaling> autoscaling = nullptr);

// The AWS management console host of the region's partition.
std::string_view ConsoleHost(std::string_view region);
// The endpoint's page in the console.
std::string EndpointLink(std::string_view region, std::string_view endpointName);

}  // namespace plrai::service
