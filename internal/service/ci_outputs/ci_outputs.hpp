#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/base/redactor.hpp"
#include "internal/logging/json_logger.hpp"
#include "internal/service/forwarding_sagemaker.hpp"
#include "internal/service/sagemaker.hpp"
#include "internal/service/sagemaker_config.hpp"
#include "internal/service/step_outputs.hpp"

// A step's results where the CI system looks for them (PLRAI_CI_OUTPUTS): GitHub Actions' step
// outputs and job summary, or a dotenv file for GitLab's artifacts:reports:dotenv. Writing them
// never changes the step's result.
namespace plrai::service::ci_outputs {

struct CiOutputsSettings {
  enum class Kind { kNone, kGithub, kDotenv };
  Kind kind = Kind::kNone;
  std::string outputPath;   // GITHUB_OUTPUT, or the dotenv file
  std::string summaryPath;  // GITHUB_STEP_SUMMARY; empty: no summary
};

// True when PLRAI_CI_OUTPUTS is set, so the steps have outputs to write; without it nothing new
// is written.
[[nodiscard]] bool CiOutputsRequested(const base::EnvLookup& env);

// PLRAI_CI_OUTPUTS: unset is kNone; "github" needs GITHUB_OUTPUT (GITHUB_STEP_SUMMARY is
// optional); "dotenv:<path>" needs the path. Anything else is an error naming the variable.
[[nodiscard]] base::Result<CiOutputsSettings> LoadCiOutputs(const base::EnvLookup& env);

// What one step tells the CI.
struct StepReport {
  std::string command;  // "plrai s ue"
  std::vector<std::pair<std::string, std::string>> outputs;
  std::string subject;                  // "endpoint churn-prod on configuration churn-2-prod"
  std::optional<std::string> strategy;  // "canary, step 10 % of the fleet": guarded only
  bool succeeded = false;
  std::chrono::milliseconds duration{0};
  std::optional<std::string> consoleUrl;
  std::optional<std::string> error;
  // The autoscaling registered by the step ("2 to 8 instances, tracking 70 ..."), when it did.
  std::optional<std::string> autoscaling;
  // A guarded update's phases as the poll saw them, and how it ended.
  std::vector<RolloutPhase> phases;
  std::optional<base::SysNanos> phasesEnd;
  std::string phasesEnding;
  // What a dry run would do, one fact each, for a table of their own (dry_run.hpp).
  std::vector<std::string> dryRunFacts;
};

// The phases of a guarded update as a Mermaid gantt block for the job summary (GitHub renders
// it): each phase from its start to the next one's, the last to `end`, then a milestone for how
// it ended. Empty without phases. Names are cleaned and kept from Mermaid's syntax.
std::string RolloutTimeline(const std::vector<RolloutPhase>& phases,
                            const std::optional<base::SysNanos>& end, std::string_view ending,
                            const base::Redactor& redact);

// A value as a CI file may hold it: what `redact` hides replaced by "[redacted]", then every
// control character and line break (U+0085, U+2028 and U+2029 too) by a blank and each byte that
// is not UTF-8 by U+FFFD (base::OneLine), so that a value can never start another line.
std::string CleanOutputValue(std::string_view value, const base::Redactor& redact);
// "key=value" lines for GITHUB_OUTPUT.
std::string GithubOutputText(const StepReport& report, const base::Redactor& redact);
// "PLRAI_KEY=value" lines.
std::string DotenvText(const StepReport& report, const base::Redactor& redact);
// The dotenv file after a step adds `text` to one holding `existing`: each line whose key `text`
// sets again is left out, so that a key an earlier step of the job wrote (cec and ue both write
// PLRAI_ENDPOINT_CONFIG_NAME) stands once, with the last step's value.
std::string MergedDotenv(std::string_view existing, std::string_view text);
// Most bytes of a dotenv file read to merge into: far beyond what GitLab takes as a report.
inline constexpr size_t kMaxDotenvFileBytes = size_t{1} << 20;
// `text` as a GitHub workflow command's message (`property` false) or property value takes it:
// %, CR and LF, and in a property also : and ,, escaped.
std::string WorkflowCommandText(std::string_view text, bool property);

// `inner` (standard output), with each WARN record followed by a ::warning command of its
// message, for PLRAI_CI_OUTPUTS=github.
std::shared_ptr<logging::Sink> GithubAnnotatingSink(std::shared_ptr<logging::Sink> inner);

// The workflow command of a failed step, "::error title=plrai s ue failed::<the error>", which
// GitHub shows on the run's page and in the pull request: the error as one line, redacted, with
// the characters workflow commands take as syntax escaped. Empty for a step that succeeded.
std::string GithubErrorCommand(const StepReport& report, const base::Redactor& redact);
// The Markdown report for GITHUB_STEP_SUMMARY; its texts cleaned as values are, then escaped so
// they stay text.
std::string StepSummaryMarkdown(const StepReport& report, const base::Redactor& redact);

// The steps with their outputs written after each one, as `settings` say. A file that cannot be
// written is a warning on the standard log. A PLRAI_CI_OUTPUTS that does not load fails each
// step before it sends anything.
class SagemakerWithCiOutputs : public ForwardingSagemaker {
 public:
  // `outputs` is what the plain steps fill in; `config` and `clock` must outlive this. Every
  // text written goes through `redact`, the redactor of the process's log lines.
  SagemakerWithCiOutputs(std::shared_ptr<Sagemaker> svc, std::shared_ptr<StepOutputs> outputs,
                         const SagemakerConfig* config, base::EnvLookup env,
                         std::shared_ptr<const base::Redactor> redact,
                         base::Clock& clock = base::RealClock());

  [[nodiscard]] base::Status CreateEndpointConfig(const base::Context& ctx) override;
  [[nodiscard]] base::Status CreateModel(const base::Context& ctx) override;
  [[nodiscard]] base::Status UpsertEndpoint(const base::Context& ctx) override;
  // Writes the configuration returned to as endpoint_config_name, and the one it left as
  // rolled_back_from.
  [[nodiscard]] base::Status RollbackEndpoint(const base::Context& ctx) override;
  // Writes what the deletion deleted and kept, and its summary line.
  [[nodiscard]] base::Status DeleteEndpoint(const base::Context& ctx) override;

 private:
  enum class Step { kModel, kEndpointConfig, kEndpoint, kRollback, kDelete };
  [[nodiscard]] base::Status Run(Step step, const base::Context& ctx);
  StepReport Report(Step step, const base::Status& result, std::chrono::milliseconds took) const;

  std::shared_ptr<StepOutputs> outputs_;
  const SagemakerConfig* config_;
  base::EnvLookup env_;
  std::shared_ptr<const base::Redactor> redact_;
  base::Clock& clock_;
};

}  // namespace plrai::service::ci_outputs
