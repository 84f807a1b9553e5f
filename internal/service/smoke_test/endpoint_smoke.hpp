#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/client/sagemaker_runtime.hpp"
#include "internal/service/endpoint_rollback.hpp"
#include "internal/service/endpoint_updates.hpp"
#include "internal/service/forwarding_sagemaker.hpp"
#include "internal/service/sagemaker.hpp"
#include "internal/service/sagemaker_config.hpp"
#include "internal/service/smoke_test/served_before_gateway.hpp"
#include "internal/service/smoke_test/smoke_test_settings.hpp"
#include "internal/service/smoke_test/smoke_test_verdict.hpp"
#include "internal/service/step_outputs.hpp"

// InService only means that the containers answer SageMaker's health check. The smoke test
// sends one real request to the endpoint once it serves this run's configuration, and when the
// model cannot answer it, an update is undone by updating the endpoint back to the
// configuration that served before the run.
namespace plrai::service::smoke_test {

// What the endpoint step does after a failed test.
enum class AfterFailedTest {
  kRollBack,          // update back to the configuration that served before
  kNothingServed,     // the endpoint was created by this run, or served nothing before it
  kSameServedBefore,  // this run's configuration served before it too
  kRollbackOff,       // ENDPOINT_SMOKE_TEST_ROLLBACK=false
};
// `servedBefore` is the configuration the endpoint served before this run, if any.
[[nodiscard]] AfterFailedTest DecideAfterFailedTest(const std::optional<std::string>& servedBefore,
                                                    std::string_view thisConfiguration,
                                                    bool rollback);

// The endpoint step with the smoke test after it. CheckBeforeStep loads the settings and reads
// the configuration the step deploys; the check at the front of the chain calls it before any
// other request (SmokeTestSettingsFirst), so that a test that could not pass there is refused
// before the tracker hears of the deployment. `svc` runs over `servedBefore`, which learns what
// served before the update; after the step's success, one invocation is sent. A failed test ends
// the step with an error, after a rollback when DecideAfterFailedTest says so, which is polled to
// InService within kMaxEndpointWait. An interrupt during the test or the rollback ends the step at
// once with an error that says what serves; no rollback starts after one. The rollback command's
// target is checked as the step's configuration is, and tested after it; a failed test then
// starts no second rollback.
class SagemakerWithSmokeTestImpl : public ForwardingSagemaker {
 public:
  // `config` is the process's one record, shared and not owned; `clock` times the test and
  // paces the rollback's poll. The rollback goes the way of every update, `updates` (the one
  // the step's update went through), when given. `outputs` holds what the step learnt (the
  // endpoint's ARN, for the lines of a passed test), when given.
  SagemakerWithSmokeTestImpl(std::shared_ptr<Sagemaker> svc,
                             std::shared_ptr<ServedBeforeGateway> servedBefore,
                             std::shared_ptr<client::SagemakerRuntime> runtimeClient,
                             std::shared_ptr<EndpointUpdates> updates,
                             std::shared_ptr<StepOutputs> outputs, SagemakerConfig* config,
                             base::EnvLookup env, base::Clock& clock = base::RealClock());

  [[nodiscard]] base::Status UpsertEndpoint(const base::Context& ctx) override;
  // The rollback with the test after it. A failed test after a rollback never starts a second
  // one: the step fails naming the configuration tested and the one it was rolled back from.
  [[nodiscard]] base::Status RollbackEndpoint(const base::Context& ctx) override;

  // Reads and checks the settings, once, for a step that deploys no new configuration (the
  // rollback); CheckBeforeStep does it for the endpoint step.
  [[nodiscard]] base::Status CheckSettings() { return LoadSettings(); }

  // The rollback's plan, whose target is read as the endpoint step's configuration is, so that
  // one the test could never pass on is refused before the update back.
  void SetRollbackPlanner(std::shared_ptr<RollbackPlanner> planner) {
    rollback_ = std::move(planner);
  }

  // Reads and checks the settings, then describes the endpoint configuration the step deploys
  // and fails when it cannot take the test (CheckConfigurationTakesTheTest), once; later calls
  // return the first result. A describe that fails for a passing reason is tried again
  // (LookAtEndpointConfig); one that fails for good, or an interrupt, fails the check saying
  // that nothing was changed. Without DEPLOY_ENVIRONMENT there is no configuration to read, and
  // the step reports the variable before it sends anything.
  [[nodiscard]] base::Status CheckBeforeStep(const base::Context& ctx);

 private:
  // The test's one invocation of the endpoint, and how long it took.
  struct Invocation {
    base::Result<client::InvokeEndpointOutput> answer;
    base::Nanos took{};
  };
  [[nodiscard]] Invocation Invoke(const base::Context& ctx, const std::string& endpointName,
                                  const SmokeTestSettings& settings);
  // Reads and checks the settings, once; later calls return the first result.
  [[nodiscard]] base::Status LoadSettings();
  // A dry run's stand-in for the test: the fact of what would be sent, nothing sent.
  void DryRunSmokeTest(const std::string& endpointName, const SmokeTestSettings& settings);
  [[nodiscard]] base::Status CheckConfiguration(const base::Context& ctx);
  // Describes `configName` and fails when it cannot take the test; nothing was changed then.
  [[nodiscard]] base::Status CheckConfigurationNamed(const base::Context& ctx,
                                                     const std::string& configName);
  [[nodiscard]] base::Status RollBack(const base::Context& ctx, const std::string& endpointName,
                                      const std::string& previous, const SmokeTestVerdict& verdict);
  base::Status Fail(const std::string& endpointName, base::Error error);

  std::shared_ptr<ServedBeforeGateway> gateway_;
  std::shared_ptr<client::SagemakerRuntime> runtimeClient_;
  std::shared_ptr<EndpointUpdates> updates_;
  std::shared_ptr<StepOutputs> outputs_;
  SagemakerConfig* config_;
  base::EnvLookup env_;
  base::Clock& clock_;
  std::optional<base::Result<SmokeTestSettings>> settings_;
  std::optional<base::Status> checked_;
  std::shared_ptr<RollbackPlanner> rollback_;
};

// `outer` with the smoke test's check (CheckBeforeStep) before its endpoint step sends anything:
// the tracked deployment reports RUNNING, and the alarm check asks CloudWatch, before the wrapped
// step runs.
class SmokeTestSettingsFirst : public ForwardingSagemaker {
 public:
  SmokeTestSettingsFirst(std::shared_ptr<Sagemaker> outer,
                         std::shared_ptr<SagemakerWithSmokeTestImpl> smokeTest);

  [[nodiscard]] base::Status UpsertEndpoint(const base::Context& ctx) override;
  // The settings alone: the configuration a rollback returns to served before and is not read.
  [[nodiscard]] base::Status RollbackEndpoint(const base::Context& ctx) override;

 private:
  std::shared_ptr<SagemakerWithSmokeTestImpl> smokeTest_;
};

}  // namespace plrai::service::smoke_test
