#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/client/sagemaker_runtime.hpp"
#include "internal/service/sagemaker.hpp"
#include "internal/service/sagemaker_config.hpp"

// InService only means that the containers answer SageMaker's health check. The smoke test
// sends one real request to the endpoint once it serves this run's configuration, and when the
// model cannot answer it, an update is undone by updating the endpoint back to the
// configuration that served before the run.
namespace plrai::service {

inline constexpr char kSmokeTestPayloadVariable[] = "ENDPOINT_SMOKE_TEST_PAYLOAD";
inline constexpr char kSmokeTestContentTypeVariable[] = "ENDPOINT_SMOKE_TEST_CONTENT_TYPE";
inline constexpr char kSmokeTestAcceptVariable[] = "ENDPOINT_SMOKE_TEST_ACCEPT";
inline constexpr char kSmokeTestExpectVariable[] = "ENDPOINT_SMOKE_TEST_EXPECT";
inline constexpr char kSmokeTestRollbackVariable[] = "ENDPOINT_SMOKE_TEST_ROLLBACK";

// SageMaker Runtime refuses a larger request body.
inline constexpr size_t kMaxSmokeTestPayloadBytes = size_t{6} << 20;
// SageMaker Runtime's limit on the Content-Type and Accept headers.
inline constexpr size_t kMaxSmokeTestHeaderBytes = 1024;
// A longer expression is more likely a pasted answer than a pattern, and compiling one costs
// stack in proportion to its nesting.
inline constexpr size_t kMaxSmokeTestExpectBytes = 1024;
// Matching walks every state of the expression at each character of the answer, so its size,
// counted repetitions multiplied out, bounds the time a 1 MiB answer may take (some 5 s at
// worst, bench/smoke_match_bench.cpp).
inline constexpr size_t kMaxSmokeTestExpectSize = 256;
// The line shows this many characters of the answer.
inline constexpr size_t kSmokeTestExcerptCharacters = 200;

// What the endpoint stage reads for the smoke test.
struct SmokeTestSettings {
  std::string payloadPath;
  std::string payload;  // the file's bytes, sent as they are
  std::string contentType = "application/json";
  std::optional<std::string> accept;
  std::optional<std::string> expect;  // the expression as written
  // `expect` compiled, over the answer decoded from UTF-8.
  std::shared_ptr<const std::wregex> expectRegex;
  bool rollback = true;
};

// True when any of the five variables is set, so the endpoint step has a smoke test to check.
[[nodiscard]] bool SmokeTestRequested(const base::EnvLookup& env);

// The five variables; unset and empty are the same. The payload file must be a regular file of
// at most kMaxSmokeTestPayloadBytes; the headers visible ASCII of at most
// kMaxSmokeTestHeaderBytes; the expression an ECMAScript regular expression without
// back-references, which are refused because matching them can take exponential time; rollback
// true or false in any case. Every error names the variable, the value and what is accepted.
[[nodiscard]] base::Result<SmokeTestSettings> LoadSmokeTestSettings(const base::EnvLookup& env);

// Whether `body` matches `expression` somewhere, read as UTF-8 (an invalid byte as U+FFFD). The
// matching takes time linear in the body's length.
[[nodiscard]] bool MatchesSomewhere(const std::wregex& expression, std::string_view body);

// The first `characters` characters of `text` as UTF-8, an invalid byte as U+FFFD, with "…"
// when something was left out.
[[nodiscard]] std::string Excerpt(std::string_view text,
                                  size_t characters = kSmokeTestExcerptCharacters);

// The smoke test's verdict on one invocation, and the line that reports it.
struct SmokeTestVerdict {
  bool passed = false;
  std::string line;    // "Smoke test passed: endpoint e answered HTTP 200 in 0.412 s: {...}"
  std::string result;  // for errors: "HTTP 424 ModelError in 0.412 s: ..."
};

// Judges the answer (or the error) that the invocation of `endpointName` got after `took`: a
// 2xx answer passes when there is no expression or it matches the answer; an error answer
// (a ModelError), no answer or a mismatch fails.
[[nodiscard]] SmokeTestVerdict JudgeSmokeTest(
    std::string_view endpointName, const base::Result<client::InvokeEndpointOutput>& answer,
    base::Nanos took, const SmokeTestSettings& settings);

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

// The update that returns to the configuration that served before: unguarded, since the bakes
// and alarms were meant for the new model, but keeping the variant properties as the update did
// when ENDPOINT_RETAIN_VARIANT_PROPERTIES asks for it.
[[nodiscard]] client::UpdateEndpointOptions RollbackOptions(const DeploymentGuardrails& guardrails);

// What the endpoint served before this run changed it, as ServedBeforeGateway learnt it.
struct ServedBefore {
  bool updated = false;  // the run updated the endpoint; false: it created it
  // The configuration to return to: none when the endpoint was in a failed state.
  std::optional<std::string> configuration;
  std::string status;
};

// The SageMaker gateway of the endpoint step with one DescribeEndpoint before its UpdateEndpoint,
// so the configuration that served before is known at the moment it is replaced. A describe
// that fails stops the update: a failed smoke test could not be rolled back, so the error says
// nothing was changed. Every other call is forwarded unchanged.
class ServedBeforeGateway : public client::Sagemaker {
 public:
  explicit ServedBeforeGateway(std::shared_ptr<client::Sagemaker> inner);

  // What was learnt at the first UpdateEndpoint or CreateEndpoint; absent before either.
  const std::optional<ServedBefore>& servedBefore() const { return servedBefore_; }
  // The gateway underneath, for requests that are not to be looked into (the rollback).
  client::Sagemaker& inner() { return *inner_; }

  [[nodiscard]] base::Status CreateEndpoint(const base::Context& ctx, std::string_view endpointName,
                                            std::string_view endpointConfigName) override;
  [[nodiscard]] base::Result<std::string> CreateEndpointConfig(
      const base::Context& ctx, const client::CreateEndpointConfigInput& mci) override;
  [[nodiscard]] base::Result<std::string> CreateModel(const base::Context& ctx,
                                                      const client::CreateModelInput& mi) override;
  [[nodiscard]] base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context& ctx, const client::DescribeEndpointInput& dei) override;
  [[nodiscard]] base::Result<client::DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context& ctx, const client::DescribeEndpointConfigInput& deci) override;
  [[nodiscard]] base::Result<client::DescribeModelResult> DescribeModel(
      const base::Context& ctx, const client::DescribeModelInput& dmi) override;
  [[nodiscard]] base::Result<client::ListEndpointsPage> ListEndpointsWithEndpointNameContains(
      const base::Context& ctx, std::string_view EndpointNameContains,
      const std::optional<std::string>& nextToken) override;
  [[nodiscard]] base::Result<std::vector<client::ModelPackageSummary>>
  ListModelPackagesSortedByLatestCreationTime(const base::Context& ctx,
                                              std::string_view modelPackageGroupName) override;
  [[nodiscard]] base::Status UpdateEndoint(const base::Context& ctx, std::string_view endpointName,
                                           std::string_view endpointConfigName,
                                           const client::UpdateEndpointOptions& options) override;
  [[nodiscard]] base::Result<client::ListEndpointConfigsPage> ListEndpointConfigs(
      const base::Context& ctx, std::string_view nameContains,
      const std::optional<std::string>& nextToken) override;
  [[nodiscard]] base::Result<client::ListTagsPage> ListTags(
      const base::Context& ctx, std::string_view resourceArn,
      const std::optional<std::string>& nextToken) override;
  [[nodiscard]] base::Status DeleteEndpointConfig(const base::Context& ctx,
                                                  std::string_view endpointConfigName) override;
  [[nodiscard]] base::Status DeleteModel(const base::Context& ctx,
                                         std::string_view modelName) override;

 private:
  std::shared_ptr<client::Sagemaker> inner_;
  std::optional<ServedBefore> servedBefore_;
};

// The endpoint step with the smoke test after it. The settings are loaded by LoadSettings, which
// the check at the front of the chain calls before any request (WithSmokeTestSettingsFirst).
// `svc` runs over `servedBefore`, which learns what served before the update; after the step's
// success, one invocation is sent. A failed test ends the step with an error, after a rollback
// when DecideAfterFailedTest says so, which is polled to InService within kMaxEndpointWait. An
// interrupt during the test or the rollback ends the step at once with an error that says what
// serves; no rollback starts after one.
class SagemakerWithSmokeTestImpl : public Sagemaker {
 public:
  // `config` is the process's one record, shared and not owned; `clock` times the test and
  // paces the rollback's poll.
  SagemakerWithSmokeTestImpl(std::shared_ptr<Sagemaker> svc,
                             std::shared_ptr<ServedBeforeGateway> servedBefore,
                             std::shared_ptr<client::SagemakerRuntime> runtimeClient,
                             SagemakerConfig* config, base::EnvLookup env,
                             base::Clock& clock = base::RealClock());

  [[nodiscard]] base::Status CreateEndpointConfig(const base::Context& ctx) override;
  [[nodiscard]] base::Status CreateModel(const base::Context& ctx) override;
  [[nodiscard]] base::Status PollEndpointToBeInService(const base::Context& ctx) override;
  [[nodiscard]] base::Status UpsertEndpoint(const base::Context& ctx) override;

  // Reads and checks the settings, once; later calls return the first result.
  [[nodiscard]] base::Status LoadSettings();

 private:
  [[nodiscard]] base::Status RollBack(const base::Context& ctx, const std::string& endpointName,
                                      const std::string& previous, const SmokeTestVerdict& verdict);
  [[nodiscard]] base::Status PollRollback(const base::Context& ctx, const std::string& endpointName,
                                          const std::string& previous,
                                          const SmokeTestVerdict& verdict);
  base::Status Fail(const std::string& endpointName, base::Error error);

  std::shared_ptr<Sagemaker> svc_;
  std::shared_ptr<ServedBeforeGateway> gateway_;
  std::shared_ptr<client::SagemakerRuntime> runtimeClient_;
  SagemakerConfig* config_;
  base::EnvLookup env_;
  base::Clock& clock_;
  std::optional<base::Result<SmokeTestSettings>> settings_;
};

// `outer` with the smoke test's settings checked before its endpoint step sends anything (the
// tracked deployment reports RUNNING before the wrapped step runs); `outer` itself when
// `smokeTest` is not a SagemakerWithSmokeTestImpl.
[[nodiscard]] std::shared_ptr<Sagemaker> WithSmokeTestSettingsFirst(
    std::shared_ptr<Sagemaker> outer, std::shared_ptr<Sagemaker> smokeTest);

}  // namespace plrai::service
