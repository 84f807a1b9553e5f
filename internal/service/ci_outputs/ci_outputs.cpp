// The steps' results written where the CI system reads them: the settings, the files' texts and
// the option that writes them after each step.
#include "internal/service/ci_outputs/ci_outputs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/base/file.hpp"
#include "internal/base/option_values.hpp"
#include "internal/base/strconv.hpp"
#include "internal/base/unicode.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/logging/json_logger.hpp"
#include "internal/service/option_rules.hpp"

namespace plrai::service::ci_outputs {
namespace {

constexpr char kVar[] = "PLRAI_CI_OUTPUTS";
constexpr std::string_view kDotenvPrefix = "dotenv:";

base::Error Refused(std::string_view value, std::string_view why) {
  return base::RefusedValue(kVar, value, why);
}

// Markdown that shows as the text itself: the characters Markdown or HTML would act on are
// escaped, so a value from outside cannot add a link, an image or markup to the summary.
std::string MarkdownText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\`*_[]()<>|#!~&{}+-.").find(c) != std::string_view::npos) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

std::string DurationText(std::chrono::milliseconds duration) {
  const int64_t seconds = std::chrono::round<std::chrono::seconds>(duration).count();
  if (seconds < 60) return fmt::format("{} s", seconds);
  return fmt::format("{} min {} s", seconds / 60, seconds % 60);
}

std::string UpperKey(std::string_view key) {
  std::string out = "PLRAI_";
  for (const char c : key) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  return out;
}

}  // namespace

bool CiOutputsRequested(const base::EnvLookup& env) { return !base::EnvOrEmpty(env, kVar).empty(); }

base::Result<CiOutputsSettings> LoadCiOutputs(const base::EnvLookup& env) {
  const std::string value = base::EnvOrEmpty(env, kVar);
  CiOutputsSettings settings;
  if (value.empty()) return settings;
  // The words in any case, as every option takes them; the path as it is written.
  if (base::SameSpelling(value, "github")) {
    settings.kind = CiOutputsSettings::Kind::kGithub;
    settings.outputPath = base::EnvOrEmpty(env, "GITHUB_OUTPUT");
    settings.summaryPath = base::EnvOrEmpty(env, "GITHUB_STEP_SUMMARY");
    if (settings.outputPath.empty()) {
      return base::Fail(Refused(value,
                                "GITHUB_OUTPUT is not set: GitHub Actions sets it in every step "
                                "of a job; elsewhere use dotenv:<path>"));
    }
    return settings;
  }
  if (value.size() > kDotenvPrefix.size() &&
      base::SameSpelling(std::string_view(value).substr(0, kDotenvPrefix.size()), kDotenvPrefix)) {
    settings.kind = CiOutputsSettings::Kind::kDotenv;
    settings.outputPath = value.substr(kDotenvPrefix.size());
    return settings;
  }
  return base::Fail(Refused(value, "it takes github or dotenv:<path of the file to write>"));
}

std::string RolloutTimeline(const std::vector<RolloutPhase>& phases,
                            const std::optional<base::SysNanos>& end, std::string_view ending,
                            const base::Redactor& redact) {
  if (phases.empty()) return "";
  // Mermaid reads ":" as the end of a task's name, "#" and ";" as comments and the end of a
  // line, and a backtick could close the fence.
  auto name = [&](std::string_view text) {
    std::string out = CleanOutputValue(text, redact);
    for (char& c : out) {
      if (c == ':' || c == '#' || c == ';' || c == '`') c = ' ';
    }
    return out;
  };
  auto ms = [](base::SysNanos at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  };
  std::string md =
      "```mermaid\ngantt\n    title Rollout\n    dateFormat x\n    axisFormat %H:%M:%S\n";
  for (size_t i = 0; i < phases.size(); ++i) {
    const base::SysNanos until = i + 1 < phases.size() ? phases[i + 1].start
                                 : end                 ? *end
                                                       : phases[i].start;
    // Mermaid takes whole seconds, and a phase shorter than one still shows.
    const int64_t seconds = std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(until - phases[i].start).count());
    md += fmt::format("    {} : {}, {}s\n", name(phases[i].name), ms(phases[i].start), seconds);
  }
  if (end && !ending.empty()) {
    md += fmt::format("    {} : milestone, {}, 0s\n", name(ending), ms(*end));
  }
  return md + "```\n";
}

std::string WorkflowCommandText(std::string_view text, bool property) {
  std::string out;
  for (const char c : text) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else if (property && c == ':') {
      out += "%3A";
    } else if (property && c == ',') {
      out += "%2C";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// Standard output as GitHub reads it: every record as it is, and after a WARN record the
// ::warning command with its message, so that the warning shows on the run's page.
class GithubWarningSink : public logging::Sink {
 public:
  explicit GithubWarningSink(std::shared_ptr<logging::Sink> inner) : inner_(std::move(inner)) {}

  void Write(std::string_view record) override {
    inner_->Write(record);
    // The records are ours, so a WARN one is recognised without reading every record whole.
    if (record.find("\"level\":\"WARN\"") == std::string_view::npos) return;
    const nlohmann::json parsed = nlohmann::json::parse(record, nullptr, false);
    if (!parsed.is_object() || parsed.value("level", "") != "WARN") return;
    const auto msg = parsed.find("msg");
    if (msg == parsed.end() || !msg->is_string()) return;
    inner_->Write(
        fmt::format("::warning::{}\n", WorkflowCommandText(msg->get<std::string>(), false)));
  }

 private:
  std::shared_ptr<logging::Sink> inner_;
};

}  // namespace

std::shared_ptr<logging::Sink> GithubAnnotatingSink(std::shared_ptr<logging::Sink> inner) {
  return std::make_shared<GithubWarningSink>(std::move(inner));
}

std::string GithubErrorCommand(const StepReport& report, const base::Redactor& redact) {
  if (report.succeeded || !report.error) return "";
  // What GitHub's workflow commands take as syntax: in a message %, CR and LF, in a property
  // also : and ,.
  return fmt::format("::error title={}::{}\n",
                     WorkflowCommandText(report.command + " failed", /*property=*/true),
                     WorkflowCommandText(CleanOutputValue(*report.error, redact), false));
}

std::string MergedDotenv(std::string_view existing, std::string_view text) {
  auto keyOf = [](std::string_view line) { return line.substr(0, line.find('=')); };
  std::vector<std::string_view> keys;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.find('=') != std::string_view::npos) keys.push_back(keyOf(line));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::string merged;
  for (std::string_view rest = existing; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const bool replaced = line.find('=') != std::string_view::npos &&
                          std::ranges::find(keys, keyOf(line)) != keys.end();
    if (replaced) continue;
    merged.append(line);
    merged.push_back('\n');
  }
  return merged + std::string(text);
}

std::string CleanOutputValue(std::string_view value, const base::Redactor& redact) {
  // Redacted first: a secret is found as it was given, before its characters are replaced.
  return base::OneLine(redact(std::string(value)));
}

std::string GithubOutputText(const StepReport& report, const base::Redactor& redact) {
  std::string text;
  for (const auto& [key, value] : report.outputs) {
    text += fmt::format("{}={}\n", key, CleanOutputValue(value, redact));
  }
  return text;
}

std::string DotenvText(const StepReport& report, const base::Redactor& redact) {
  std::string text;
  for (const auto& [key, value] : report.outputs) {
    text += fmt::format("{}={}\n", UpperKey(key), CleanOutputValue(value, redact));
  }
  return text;
}

std::string StepSummaryMarkdown(const StepReport& report, const base::Redactor& redact) {
  // Cleaned before it is escaped: Markdown's escapes would hide a secret's "-", "." and "_".
  auto cell = [&](std::string_view text) { return MarkdownText(CleanOutputValue(text, redact)); };
  const char* result = report.succeeded ? "succeeded" : "failed";
  std::string md =
      fmt::format("### `{}` {}\n\n| Field | Value |\n|---|---|\n", report.command, result);
  md += fmt::format("| Step | `{}` |\n", report.command);
  if (!report.subject.empty()) md += fmt::format("| Subject | {} |\n", cell(report.subject));
  if (report.strategy) md += fmt::format("| Strategy | {} |\n", cell(*report.strategy));
  md += fmt::format("| Result | {} {} |\n", report.succeeded ? "✅" : "❌", result);
  auto output = [&](std::string_view key) -> std::optional<std::string> {
    auto it = std::ranges::find(report.outputs, key, &std::pair<std::string, std::string>::first);
    if (it == report.outputs.end()) return std::nullopt;
    return it->second;
  };
  // After a rollback, what serves is not what was deployed.
  const std::optional<std::string> serving = output("serving_endpoint_config_name");
  const bool rolledBack = output("rolled_back") == "true";
  if (serving && (rolledBack || serving != output("endpoint_config_name"))) {
    md += fmt::format("| Serving | {}{} |\n", cell(*serving), rolledBack ? " (rolled back)" : "");
  }
  if (auto smoke = output("smoke_test"); smoke && smoke != "skipped") {
    md += fmt::format("| Smoke test | {} |\n", cell(*smoke));
  }
  if (auto version = output("model_version")) {
    md += fmt::format("| Model version | {} |\n", cell(*version));
  }
  if (report.autoscaling) md += fmt::format("| Autoscaling | {} |\n", cell(*report.autoscaling));
  md += fmt::format("| Duration | {} |\n", DurationText(report.duration));
  if (report.consoleUrl) {
    // The link is ours (EndpointLink), made of the region and the endpoint name; what would end
    // the autolink or break the table is percent-encoded, so a name can add no Markdown.
    std::string url;
    for (const char c : CleanOutputValue(*report.consoleUrl, redact)) {
      if (c == '<' || c == '>' || c == '|' || c == ' ' || c == '\\' || c == '`') {
        url += fmt::format("%{:02X}", static_cast<unsigned char>(c));
      } else {
        url.push_back(c);
      }
    }
    md += fmt::format("| Console | <{}> |\n", url);
  }
  if (report.error) md += fmt::format("| Error | {} |\n", cell(*report.error));
  md += "\n";
  if (!report.dryRunFacts.empty()) {
    md += "| Dry run: what the real run would do |\n|---|\n";
    for (const std::string& fact : report.dryRunFacts) md += fmt::format("| {} |\n", cell(fact));
    md += "\n";
  }
  if (const std::string timeline =
          RolloutTimeline(report.phases, report.phasesEnd, report.phasesEnding, redact);
      !timeline.empty()) {
    md += timeline + "\n";
  }
  return md;
}

SagemakerWithCiOutputs::SagemakerWithCiOutputs(std::shared_ptr<Sagemaker> svc,
                                               std::shared_ptr<StepOutputs> outputs,
                                               const SagemakerConfig* config, base::EnvLookup env,
                                               std::shared_ptr<const base::Redactor> redact,
                                               base::Clock& clock)
    : ForwardingSagemaker(std::move(svc)),
      outputs_(std::move(outputs)),
      config_(config),
      env_(std::move(env)),
      redact_(std::move(redact)),
      clock_(clock) {}

base::Status SagemakerWithCiOutputs::CreateEndpointConfig(const base::Context& ctx) {
  return Run(Step::kEndpointConfig, ctx);
}

base::Status SagemakerWithCiOutputs::CreateModel(const base::Context& ctx) {
  return Run(Step::kModel, ctx);
}

base::Status SagemakerWithCiOutputs::UpsertEndpoint(const base::Context& ctx) {
  return Run(Step::kEndpoint, ctx);
}

base::Status SagemakerWithCiOutputs::RollbackEndpoint(const base::Context& ctx) {
  return Run(Step::kRollback, ctx);
}

base::Status SagemakerWithCiOutputs::DeleteEndpoint(const base::Context& ctx) {
  return Run(Step::kDelete, ctx);
}

base::Status SagemakerWithCiOutputs::Run(Step step, const base::Context& ctx) {
  PLRAI_ASSIGN_OR_RETURN(const CiOutputsSettings settings, LoadCiOutputs(env_));
  outputs_->Clear();
  const base::SysNanos start = clock_.Now();
  base::Status result = step == Step::kModel            ? inner().CreateModel(ctx)
                        : step == Step::kEndpointConfig ? inner().CreateEndpointConfig(ctx)
                        : step == Step::kRollback       ? inner().RollbackEndpoint(ctx)
                        : step == Step::kDelete         ? inner().DeleteEndpoint(ctx)
                                                        : inner().UpsertEndpoint(ctx);
  const StepReport report = Report(
      step, result, std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start));
  auto write = [&](const std::string& path, const std::string& text, std::string_view what) {
    if (path.empty() || text.empty()) return;
    if (base::Status written = base::AppendToRegularFile(path, text); !written) {
      logging::Default()->Warn(
          fmt::format("could not write the {} to {}: {}; the step's result stands as it is", what,
                      base::Quote(path), written.error().message()));
    }
  };
  if (settings.kind == CiOutputsSettings::Kind::kGithub) {
    // The one line on standard output that is no JSON record: GitHub reads it from there.
    if (const std::string command = GithubErrorCommand(report, *redact_); !command.empty()) {
      logging::StdoutSink()->Write(command);
    }
    write(settings.outputPath, GithubOutputText(report, *redact_), "step outputs (GITHUB_OUTPUT)");
    write(settings.summaryPath, StepSummaryMarkdown(report, *redact_),
          "job summary (GITHUB_STEP_SUMMARY)");
  } else if (settings.kind == CiOutputsSettings::Kind::kDotenv) {
    const std::string text = DotenvText(report, *redact_);
    if (text.empty()) return result;
    auto existing = base::ReadRegularFile(settings.outputPath, kMaxDotenvFileBytes);
    base::Status written =
        !existing    ? base::Fail(existing.error())
        : !*existing ? base::AppendToRegularFile(settings.outputPath, text)
                     : base::WriteRegularFile(settings.outputPath, MergedDotenv(**existing, text));
    if (!written) {
      logging::Default()->Warn(fmt::format(
          "could not write the dotenv outputs to {}: {}; the step's result stands as it is",
          base::Quote(settings.outputPath), written.error().message()));
    }
  }
  return result;
}

StepReport SagemakerWithCiOutputs::Report(Step step, const base::Status& result,
                                          std::chrono::milliseconds took) const {
  StepReport report;
  report.succeeded = result.has_value();
  report.duration = took;
  if (!result) report.error = result.error().message();
  auto learned = [&](std::string_view key) -> std::optional<std::string> {
    auto it =
        std::ranges::find(outputs_->values(), key, &std::pair<std::string, std::string>::first);
    if (it == outputs_->values().end()) return std::nullopt;
    return it->second;
  };
  // A step that failed before its stage was read has no names to give.
  const bool named = !config_->DeployEnvironment.empty();
  // What both changes of the endpoint report after their own keys: the version, the smoke
  // test, and how the rollout went.
  auto addRolloutFacts = [&] {
    if (auto version = learned("model_version")) {
      report.outputs.emplace_back("model_version", *version);
    }
    report.outputs.emplace_back("smoke_test", learned("smoke_test").value_or("skipped"));
    report.strategy = RolloutStrategyText(config_->Guardrails);
    report.autoscaling = outputs_->Get("autoscaling");
    report.phases = outputs_->phases();
    report.phasesEnd = outputs_->phasesEnd();
    report.phasesEnding = outputs_->phasesEnding();
  };
  switch (step) {
    case Step::kModel: {
      report.command = "plrai s cm";
      report.subject = "model " + config_->GetModelNameWithSuffix();
      if (!report.succeeded) break;
      report.outputs.emplace_back("model_name", config_->GetModelNameWithSuffix());
      if (auto arn = learned("model_package_arn")) {
        report.outputs.emplace_back("model_package_arn", *arn);
        report.subject += " from model package " + *arn;
      }
      break;
    }
    case Step::kEndpointConfig:
      report.command = "plrai s cec";
      if (!named) break;
      report.subject = "endpoint configuration " + config_->GetSuffixedModelNameWithEnv();
      if (report.succeeded) {
        report.outputs.emplace_back("endpoint_config_name", config_->GetSuffixedModelNameWithEnv());
      }
      break;
    case Step::kEndpoint: {
      report.command = "plrai s ue";
      if (!named) {
        report.outputs.emplace_back("status", report.succeeded ? "succeeded" : "failed");
        break;
      }
      const std::string endpoint = config_->GetServingEndpointName();
      report.subject = fmt::format("endpoint {} on configuration {}", endpoint,
                                   config_->GetEndpointConfigName());
      report.consoleUrl = EndpointLink(config_->RegionName, endpoint);
      report.outputs.emplace_back("endpoint_name", endpoint);
      if (auto arn = learned("endpoint_arn")) report.outputs.emplace_back("endpoint_arn", *arn);
      report.outputs.emplace_back("endpoint_config_name", config_->GetEndpointConfigName());
      report.outputs.emplace_back("console_url", *report.consoleUrl);
      report.outputs.emplace_back("status", report.succeeded ? "succeeded" : "failed");
      // What a later job needs after a rollback: what serves, what served before, and why.
      if (auto serving = learned("serving_endpoint_config_name")) {
        report.outputs.emplace_back("serving_endpoint_config_name", *serving);
      }
      if (auto previous = learned("previous_endpoint_config_name")) {
        report.outputs.emplace_back("previous_endpoint_config_name", *previous);
      }
      report.outputs.emplace_back("rolled_back", learned("rolled_back").value_or("false"));
      addRolloutFacts();
      // Learnt only with inference components, so a run without them writes what it did.
      for (const char* key : {"inference_component_name", "inference_component_arn"}) {
        if (auto value = learned(key)) report.outputs.emplace_back(key, *value);
      }
      break;
    }
    case Step::kRollback: {
      report.command = "plrai s re";
      // Refused before a target was chosen: only the outcome is known.
      const std::optional<std::string> to = learned("rollback_endpoint_config_name");
      const std::optional<std::string> from = learned("rolled_back_from");
      if (!named || !to || !from) {
        report.outputs.emplace_back("status", report.succeeded ? "succeeded" : "failed");
        break;
      }
      const std::string endpoint = config_->GetModelNameWithEnv();
      report.subject =
          fmt::format("endpoint {} back to configuration {} from {}", endpoint, *to, *from);
      report.consoleUrl = EndpointLink(config_->RegionName, endpoint);
      report.outputs.emplace_back("endpoint_name", endpoint);
      if (auto arn = learned("endpoint_arn")) report.outputs.emplace_back("endpoint_arn", *arn);
      report.outputs.emplace_back("endpoint_config_name", *to);
      report.outputs.emplace_back("console_url", *report.consoleUrl);
      report.outputs.emplace_back("status", report.succeeded ? "succeeded" : "failed");
      report.outputs.emplace_back("rolled_back_from", *from);
      if (auto serving = learned("serving_endpoint_config_name")) {
        report.outputs.emplace_back("serving_endpoint_config_name", *serving);
      }
      addRolloutFacts();
      break;
    }
    case Step::kDelete: {
      report.command = "plrai s de";
      const std::optional<std::string> summary = learned("deletion_summary");
      if (!named || !summary) {
        report.outputs.emplace_back("status", report.succeeded ? "succeeded" : "failed");
        break;
      }
      const std::string endpoint = config_->GetModelNameWithEnv();
      report.subject = *summary;
      report.outputs.emplace_back("endpoint_name", endpoint);
      report.outputs.emplace_back("status", report.succeeded ? "succeeded" : "failed");
      for (const char* key : {"dry_run", "deleted_endpoint", "deregistered_scalable_targets",
                              "deleted_endpoint_configs", "deleted_models", "kept"}) {
        report.outputs.emplace_back(key, learned(key).value_or(""));
      }
      break;
    }
  }
  // A dry run's facts, and the one line that sums them up: output values hold no line breaks.
  report.dryRunFacts = outputs_->facts();
  if (config_->DryRun && report.succeeded) {
    report.outputs.emplace_back("dry_run", "true");
    if (auto plan = learned("plan")) report.outputs.emplace_back("plan", *plan);
  }
  return report;
}

}  // namespace plrai::service::ci_outputs
