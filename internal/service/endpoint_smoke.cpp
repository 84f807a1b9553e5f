#include "internal/service/endpoint_smoke.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "internal/base/file.hpp"
#include "internal/base/strconv.hpp"
#include "internal/base/utf8.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/deployment_guardrails.hpp"
#include "internal/service/endpoint_recovery.hpp"

namespace plrai::service {
namespace {

constexpr char kFailureMessage[] = "🔴 there was an error updating endpoint";
constexpr char kInService[] = "InService";
constexpr char32_t kReplacement = U'\uFFFD';

constexpr const char* kVariables[] = {kSmokeTestPayloadVariable, kSmokeTestContentTypeVariable,
                                      kSmokeTestAcceptVariable, kSmokeTestExpectVariable,
                                      kSmokeTestRollbackVariable};

std::string LogGroupHint(std::string_view endpointName) {
  return fmt::format("its logs are in the CloudWatch log group /aws/sagemaker/Endpoints/{}",
                     endpointName);
}

std::wstring Widen(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t rune = 0;
    size_t size = base::DecodeUtf8(text, rune);
    if (size == 0) {
      rune = kReplacement;
      size = 1;
    }
    out.push_back(static_cast<wchar_t>(rune));
    text.remove_prefix(size);
  }
  return out;
}

// A header SageMaker Runtime passes to the container: visible ASCII and blanks, so that no
// value can end the header early or add one of its own.
base::Status CheckHeader(std::string_view variable, std::string_view value) {
  const bool printable = std::all_of(value.begin(), value.end(),
                                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
  if (!printable || value.size() > kMaxSmokeTestHeaderBytes || base::Trim(value, " \t").empty()) {
    return base::Fail(fmt::format(
        "{} must be a media type such as application/json: visible ASCII characters, at most {} "
        "bytes, not {}",
        variable, kMaxSmokeTestHeaderBytes, base::Quote(value)));
  }
  return {};
}

std::string_view RegexProblem(const std::regex_error& error) {
  switch (error.code()) {
    case std::regex_constants::error_collate:
      return "an invalid collating element";
    case std::regex_constants::error_ctype:
      return "an invalid character class";
    case std::regex_constants::error_escape:
      return "an invalid escape or a trailing backslash";
    case std::regex_constants::error_backref:
      return "an invalid back-reference";
    case std::regex_constants::error_brack:
      return "a [ without its ]";
    case std::regex_constants::error_paren:
      return "a ( without its ) or a ) without its (";
    case std::regex_constants::error_brace:
      return "a { without its }";
    case std::regex_constants::error_badbrace:
      return "an invalid {} repetition";
    case std::regex_constants::error_range:
      return "an invalid character range";
    case std::regex_constants::error_badrepeat:
      return "a repetition (*, +, ? or {}) with nothing to repeat";
    case std::regex_constants::error_complexity:
      // The polynomial mode refuses back-references this way.
      return "a back-reference (\\1), which is not supported, or too much repetition";
    default:
      return "too much repetition";
  }
}

// Compiled for linear-time matching: libstdc++'s polynomial mode walks all states at once
// instead of backtracking, which also keeps the stack flat on a long answer.
constexpr auto kRegexFlags = std::regex_constants::ECMAScript | std::regex_constants::nosubs |
                             std::regex_constants::__polynomial;

// An upper bound of the states the compiled expression has: each character, class or escape
// counts one, a counted repetition multiplies what it repeats by its largest count, and each
// "*", "+", "?" or "|" adds one. Matching walks every state at every character of the answer,
// so this bounds the time a 1 MiB answer takes.
size_t ExpressionSize(std::wstring_view p) {
  struct Group {
    size_t size = 0;
    size_t last = 0;  // the size of the last atom, which a repetition applies to
  };
  std::vector<Group> groups(1);
  auto atom = [&](size_t size) {
    groups.back().size += size;
    groups.back().last = size;
  };
  for (size_t i = 0; i < p.size(); ++i) {
    const wchar_t c = p[i];
    if (c == L'\\') {
      ++i;
      atom(1);
    } else if (c == L'[') {
      for (++i; i < p.size() && p[i] != L']'; ++i) {
        if (p[i] == L'\\') ++i;
      }
      atom(1);
    } else if (c == L'(') {
      groups.emplace_back();
      if (i + 2 < p.size() && p[i + 1] == L'?') i += 2;
    } else if (c == L')' && groups.size() > 1) {
      const size_t size = std::max<size_t>(groups.back().size, 1);
      groups.pop_back();
      atom(size);
    } else if (c == L'{') {
      // "{n}", "{n,}" or "{n,m}": the largest count, or n + 1 for an open one.
      size_t j = i + 1;
      size_t count = 0;
      size_t largest = 0;
      bool open = false;
      for (; j < p.size() && p[j] != L'}'; ++j) {
        if (p[j] >= L'0' && p[j] <= L'9') {
          count = std::min<size_t>(count * 10 + static_cast<size_t>(p[j] - L'0'), 1u << 20);
        } else if (p[j] == L',') {
          largest = count;
          count = 0;
          open = true;
        } else {
          break;
        }
      }
      if (j >= p.size() || p[j] != L'}') {
        atom(1);
        continue;
      }
      largest = open ? (count == 0 ? largest + 1 : count) : count;
      Group& g = groups.back();
      g.size += g.last * (std::max<size_t>(largest, 1) - 1);
      g.last *= std::max<size_t>(largest, 1);
      i = j;
    } else if (c == L'*' || c == L'+' || c == L'?' || c == L'|') {
      groups.back().size += 1;
    } else {
      atom(1);
    }
    if (groups.front().size > (size_t{1} << 30)) break;
  }
  size_t total = 0;
  for (const Group& g : groups) total += g.size;
  return total;
}

base::Result<std::shared_ptr<const std::wregex>> CompileExpect(const std::string& expect) {
  auto refuse = [&](std::string_view why) {
    return base::Fail(fmt::format(
        "{} must be an ECMAScript regular expression without back-references, of at most {} "
        "bytes, that the answer must match somewhere; {} has {}",
        kSmokeTestExpectVariable, kMaxSmokeTestExpectBytes, base::Quote(expect), why));
  };
  if (expect.size() > kMaxSmokeTestExpectBytes) return refuse("more bytes");
  for (std::string_view rest = expect; !rest.empty();) {
    char32_t rune = 0;
    const size_t size = base::DecodeUtf8(rest, rune);
    if (size == 0) return refuse("a byte that is not UTF-8");
    rest.remove_prefix(size);
  }
  const std::wstring pattern = Widen(expect);
  if (ExpressionSize(pattern) > kMaxSmokeTestExpectSize) {
    return refuse(fmt::format(
        "too much repetition: counted repetitions ({{n}}) multiply what they repeat, and the "
        "whole may come to {} characters at most",
        kMaxSmokeTestExpectSize));
  }
  try {
    // Compiled alone first, so that a stray ")" cannot close the group around it below.
    std::wregex alone(pattern, kRegexFlags);
    // "Matches somewhere" as one anchored match: a search from every position would take time
    // quadratic in the answer's length. "^" and "$" still mean the start and end of the answer.
    return std::make_shared<const std::wregex>(L"[\\s\\S]*(?:" + pattern + L")[\\s\\S]*",
                                               kRegexFlags);
  } catch (const std::regex_error& error) {
    return refuse(RegexProblem(error));
  }
}

std::string Seconds(base::Nanos took) {
  return fmt::format("{:.3f} s", std::chrono::duration<double>(took).count());
}

}  // namespace

bool SmokeTestRequested(const base::EnvLookup& env) {
  return std::any_of(std::begin(kVariables), std::end(kVariables),
                     [&](const char* name) { return !base::EnvOrEmpty(env, name).empty(); });
}

base::Result<SmokeTestSettings> LoadSmokeTestSettings(const base::EnvLookup& env) {
  SmokeTestSettings settings;
  settings.payloadPath = base::EnvOrEmpty(env, kSmokeTestPayloadVariable);
  if (settings.payloadPath.empty()) {
    for (const char* name : kVariables) {
      if (!base::EnvOrEmpty(env, name).empty()) {
        return base::Fail(fmt::format("{} needs {}: set the file to send to the endpoint", name,
                                      kSmokeTestPayloadVariable));
      }
    }
    return base::Fail(fmt::format("missing env var {}", kSmokeTestPayloadVariable));
  }
  auto payload = base::ReadRegularFile(settings.payloadPath, kMaxSmokeTestPayloadBytes);
  if (!payload || !*payload) {
    return base::Fail(
        fmt::format("{} must name a regular file of at most 6 MiB to send to the endpoint; {} {}",
                    kSmokeTestPayloadVariable, base::Quote(settings.payloadPath),
                    payload ? "does not exist" : "cannot be read: " + payload.error().message()));
  }
  settings.payload = std::move(**payload);

  if (std::string type = base::EnvOrEmpty(env, kSmokeTestContentTypeVariable); !type.empty()) {
    PLRAI_TRY(CheckHeader(kSmokeTestContentTypeVariable, type));
    settings.contentType = std::move(type);
  }
  if (std::string accept = base::EnvOrEmpty(env, kSmokeTestAcceptVariable); !accept.empty()) {
    PLRAI_TRY(CheckHeader(kSmokeTestAcceptVariable, accept));
    settings.accept = std::move(accept);
  }
  if (std::string expect = base::EnvOrEmpty(env, kSmokeTestExpectVariable); !expect.empty()) {
    PLRAI_ASSIGN_OR_RETURN(settings.expectRegex, CompileExpect(expect));
    settings.expect = std::move(expect);
  }
  const std::string rollback = base::EnvOrEmpty(env, kSmokeTestRollbackVariable);
  if (base::EqualFoldAscii(rollback, "false")) {
    settings.rollback = false;
  } else if (!rollback.empty() && !base::EqualFoldAscii(rollback, "true")) {
    return base::Fail(fmt::format("{} must be true or false, not {}", kSmokeTestRollbackVariable,
                                  base::Quote(rollback)));
  }
  return settings;
}

bool MatchesSomewhere(const std::wregex& expression, std::string_view body) {
  const std::wstring wide = Widen(body);
  try {
    return std::regex_match(wide, expression);
  } catch (const std::regex_error&) {
    return false;  // libstdc++ gives up on a match it cannot finish; no match was found
  }
}

std::string Excerpt(std::string_view text, size_t characters) {
  std::string out;
  for (size_t n = 0; n < characters && !text.empty(); ++n) {
    char32_t rune = 0;
    size_t size = base::DecodeUtf8(text, rune);
    if (size == 0) {
      rune = kReplacement;
      size = 1;
    }
    base::AppendUtf8(out, rune);
    text.remove_prefix(size);
  }
  if (!text.empty()) out += "…";
  return out;
}

SmokeTestVerdict JudgeSmokeTest(std::string_view endpointName,
                                const base::Result<client::InvokeEndpointOutput>& answer,
                                base::Nanos took, const SmokeTestSettings& settings) {
  SmokeTestVerdict verdict;
  std::string_view verb = "answered";
  if (answer) {
    const std::string excerpt = Excerpt(answer->Body);
    if (settings.expectRegex && !MatchesSomewhere(*settings.expectRegex, answer->Body)) {
      verdict.result =
          fmt::format("HTTP {} in {}, an answer{} that does not match {} {}: {}", answer->Status,
                      Seconds(took), answer->Truncated ? " (its first MiB read)" : "",
                      kSmokeTestExpectVariable, base::Quote(*settings.expect), excerpt);
    } else {
      verdict.passed = true;
      verdict.result = fmt::format("HTTP {} in {}: {}", answer->Status, Seconds(took), excerpt);
    }
  } else if (const base::ServiceRefusal* refusal = answer.error().Refusal();
             refusal != nullptr && refusal->service == client::kSagemakerRuntimeService) {
    const std::string said =
        refusal->code.empty() ? refusal->message : refusal->code + ": " + refusal->message;
    verdict.result =
        fmt::format("HTTP {} in {}: {}", refusal->status, Seconds(took), Excerpt(said));
  } else if (answer.error().Is(base::ErrorKind::kNoAnswer)) {
    verb = "gave";
    verdict.result =
        fmt::format("no answer in {}: {}", Seconds(took), Excerpt(answer.error().message()));
  } else {
    // The request was not sent: the credentials could not be had, say.
    verb = "could not be invoked:";
    verdict.result = fmt::format("{} (after {})", Excerpt(answer.error().message()), Seconds(took));
  }
  verdict.line =
      fmt::format("Smoke test {}: endpoint {} {} {}", verdict.passed ? "passed" : "failed",
                  endpointName, verb, verdict.result);
  return verdict;
}

AfterFailedTest DecideAfterFailedTest(const std::optional<std::string>& servedBefore,
                                      std::string_view thisConfiguration, bool rollback) {
  if (!servedBefore) return AfterFailedTest::kNothingServed;
  if (base::EqualFoldAscii(*servedBefore, thisConfiguration)) {
    return AfterFailedTest::kSameServedBefore;
  }
  return rollback ? AfterFailedTest::kRollBack : AfterFailedTest::kRollbackOff;
}

client::UpdateEndpointOptions RollbackOptions(const DeploymentGuardrails& guardrails) {
  client::UpdateEndpointOptions options = UpdateEndpointOptionsOf(guardrails);
  options.DeploymentConfig.reset();
  return options;
}

ServedBeforeGateway::ServedBeforeGateway(std::shared_ptr<client::Sagemaker> inner)
    : inner_(std::move(inner)) {}

base::Status ServedBeforeGateway::UpdateEndoint(const base::Context& ctx,
                                                std::string_view endpointName,
                                                std::string_view endpointConfigName,
                                                const client::UpdateEndpointOptions& options) {
  // What served before the run is what the first update replaced.
  if (servedBefore_) return inner_->UpdateEndoint(ctx, endpointName, endpointConfigName, options);
  auto described = inner_->DescribeEndpoint(ctx, {std::string(endpointName)});
  if (!described) {
    if (ctx.Err()) return base::Fail(std::move(described).error());
    return base::Fail(base::Error::Wrap(
        fmt::format("could not learn which endpoint configuration endpoint {} serves, which a "
                    "failed smoke test would return to, so it was not updated: ",
                    endpointName),
        std::move(described).error()));
  }
  ServedBefore before{true, described->EndpointConfigName, described->EndpointStatus};
  // A failed endpoint serves nothing worth returning to.
  if (IsFinalEndpointStatus(described->EndpointStatus)) before.configuration.reset();
  servedBefore_ = std::move(before);
  return inner_->UpdateEndoint(ctx, endpointName, endpointConfigName, options);
}

base::Status ServedBeforeGateway::CreateEndpoint(const base::Context& ctx,
                                                 std::string_view endpointName,
                                                 std::string_view endpointConfigName) {
  if (!servedBefore_) servedBefore_ = ServedBefore{};
  return inner_->CreateEndpoint(ctx, endpointName, endpointConfigName);
}

base::Result<std::string> ServedBeforeGateway::CreateEndpointConfig(
    const base::Context& ctx, const client::CreateEndpointConfigInput& mci) {
  return inner_->CreateEndpointConfig(ctx, mci);
}
base::Result<std::string> ServedBeforeGateway::CreateModel(const base::Context& ctx,
                                                           const client::CreateModelInput& mi) {
  return inner_->CreateModel(ctx, mi);
}
base::Result<client::DescribeEndpointResult> ServedBeforeGateway::DescribeEndpoint(
    const base::Context& ctx, const client::DescribeEndpointInput& dei) {
  return inner_->DescribeEndpoint(ctx, dei);
}
base::Result<client::DescribeEndpointConfigResult> ServedBeforeGateway::DescribeEndpointConfig(
    const base::Context& ctx, const client::DescribeEndpointConfigInput& deci) {
  return inner_->DescribeEndpointConfig(ctx, deci);
}
base::Result<client::DescribeModelResult> ServedBeforeGateway::DescribeModel(
    const base::Context& ctx, const client::DescribeModelInput& dmi) {
  return inner_->DescribeModel(ctx, dmi);
}
base::Result<client::ListEndpointsPage> ServedBeforeGateway::ListEndpointsWithEndpointNameContains(
    const base::Context& ctx, std::string_view EndpointNameContains,
    const std::optional<std::string>& nextToken) {
  return inner_->ListEndpointsWithEndpointNameContains(ctx, EndpointNameContains, nextToken);
}
base::Result<std::vector<client::ModelPackageSummary>>
ServedBeforeGateway::ListModelPackagesSortedByLatestCreationTime(
    const base::Context& ctx, std::string_view modelPackageGroupName) {
  return inner_->ListModelPackagesSortedByLatestCreationTime(ctx, modelPackageGroupName);
}
base::Result<client::ListEndpointConfigsPage> ServedBeforeGateway::ListEndpointConfigs(
    const base::Context& ctx, std::string_view nameContains,
    const std::optional<std::string>& nextToken) {
  return inner_->ListEndpointConfigs(ctx, nameContains, nextToken);
}
base::Result<client::ListTagsPage> ServedBeforeGateway::ListTags(
    const base::Context& ctx, std::string_view resourceArn,
    const std::optional<std::string>& nextToken) {
  return inner_->ListTags(ctx, resourceArn, nextToken);
}
base::Status ServedBeforeGateway::DeleteEndpointConfig(const base::Context& ctx,
                                                       std::string_view endpointConfigName) {
  return inner_->DeleteEndpointConfig(ctx, endpointConfigName);
}
base::Status ServedBeforeGateway::DeleteModel(const base::Context& ctx,
                                              std::string_view modelName) {
  return inner_->DeleteModel(ctx, modelName);
}

SagemakerWithSmokeTestImpl::SagemakerWithSmokeTestImpl(
    std::shared_ptr<Sagemaker> svc, std::shared_ptr<ServedBeforeGateway> servedBefore,
    std::shared_ptr<client::SagemakerRuntime> runtimeClient, SagemakerConfig* config,
    base::EnvLookup env, base::Clock& clock)
    : svc_(std::move(svc)),
      gateway_(std::move(servedBefore)),
      runtimeClient_(std::move(runtimeClient)),
      config_(config),
      env_(std::move(env)),
      clock_(clock) {}

base::Status SagemakerWithSmokeTestImpl::CreateEndpointConfig(const base::Context& ctx) {
  return svc_->CreateEndpointConfig(ctx);
}

base::Status SagemakerWithSmokeTestImpl::CreateModel(const base::Context& ctx) {
  return svc_->CreateModel(ctx);
}

base::Status SagemakerWithSmokeTestImpl::PollEndpointToBeInService(const base::Context& ctx) {
  return svc_->PollEndpointToBeInService(ctx);
}

base::Status SagemakerWithSmokeTestImpl::LoadSettings() {
  if (!settings_) settings_ = LoadSmokeTestSettings(env_);
  if (!*settings_) return base::Fail(settings_->error());
  return {};
}

base::Status SagemakerWithSmokeTestImpl::Fail(const std::string& endpointName, base::Error error) {
  logging::PlainLog(kFailureMessage);
  logging::PlainLog(EndpointLink(config_->RegionName, endpointName));
  return base::Fail(std::move(error));
}

base::Status SagemakerWithSmokeTestImpl::UpsertEndpoint(const base::Context& ctx) {
  PLRAI_TRY(LoadSettings());
  const SmokeTestSettings& settings = **settings_;
  PLRAI_TRY(svc_->UpsertEndpoint(ctx));
  // The step has loaded its stage by now.
  const std::string endpointName = config_->GetModelNameWithEnv();
  const std::string configName = config_->GetEndpointConfigName();
  const ServedBefore before = gateway_->servedBefore().value_or(ServedBefore{});

  client::InvokeEndpointInput input{endpointName, settings.payload, settings.contentType,
                                    settings.accept};
  const base::SysNanos start = clock_.Now();
  const auto answer = runtimeClient_->InvokeEndpoint(ctx, input);
  const base::Nanos took = clock_.Now() - start;
  if (std::optional<base::Error> done = ctx.Err()) {
    return Fail(endpointName,
                base::Error(fmt::format("{} while smoke testing endpoint {}: it serves endpoint "
                                        "configuration {}, untested, and no rollback was started",
                                        done->message(), endpointName, configName),
                            base::ErrorKind::kCanceled));
  }
  const SmokeTestVerdict verdict = JudgeSmokeTest(endpointName, answer, took, settings);
  logging::PlainLog(verdict.line);
  if (verdict.passed) return {};

  const std::string failed =
      fmt::format("endpoint {} failed the smoke test on endpoint configuration {} ({})",
                  endpointName, configName, verdict.result);
  switch (DecideAfterFailedTest(before.configuration, configName, settings.rollback)) {
    case AfterFailedTest::kRollBack:
      return RollBack(ctx, endpointName, *before.configuration, verdict);
    case AfterFailedTest::kNothingServed:
      return Fail(
          endpointName,
          base::Error(fmt::format(
              "{}; it serves that new, failing configuration: {}, so there is no "
              "configuration to return to; {}",
              failed,
              !before.updated ? "this run created the endpoint"
                              : fmt::format("the endpoint was {} before this run", before.status),
              LogGroupHint(endpointName))));
    case AfterFailedTest::kSameServedBefore:
      return Fail(endpointName,
                  base::Error(fmt::format(
                      "{}; it serves that failing configuration, which it served before this run "
                      "too, so there is no other to return to; {}",
                      failed, LogGroupHint(endpointName))));
    case AfterFailedTest::kRollbackOff:
      return Fail(endpointName,
                  base::Error(fmt::format(
                      "{}; it serves that new, failing configuration, not rolled back to {} as "
                      "{}=false; {}",
                      failed, *before.configuration, kSmokeTestRollbackVariable,
                      LogGroupHint(endpointName))));
  }
  return {};
}

base::Status SagemakerWithSmokeTestImpl::RollBack(const base::Context& ctx,
                                                  const std::string& endpointName,
                                                  const std::string& previous,
                                                  const SmokeTestVerdict& verdict) {
  const std::string configName = config_->GetEndpointConfigName();
  if (std::optional<base::Error> done = ctx.Err()) {
    return Fail(endpointName,
                base::Error(fmt::format("{} after endpoint {} failed the smoke test ({}): it "
                                        "serves the new, failing endpoint configuration {}, and "
                                        "no rollback to {} was started",
                                        done->message(), endpointName, verdict.result, configName,
                                        previous),
                            base::ErrorKind::kCanceled));
  }
  logging::PlainLogf(
      "Rolling endpoint {} back to endpoint configuration {}, which served before this run",
      endpointName, previous);
  auto sent = gateway_->inner().UpdateEndoint(ctx, endpointName, previous,
                                              RollbackOptions(config_->Guardrails));
  if (!sent) {
    if (std::optional<base::Error> done = ctx.Err()) {
      return Fail(
          endpointName,
          base::Error(fmt::format("{} while sending the rollback of endpoint {} to endpoint "
                                  "configuration {}: SageMaker may have received it, so the "
                                  "endpoint serves the failing configuration {} or is being "
                                  "rolled back; check it in the console",
                                  done->message(), endpointName, previous, configName),
                      base::ErrorKind::kCanceled));
    }
    return Fail(endpointName,
                base::Error(fmt::format(
                    "endpoint {} failed the smoke test on endpoint configuration {} ({}), and "
                    "rolling it back to {} failed: {}; it still serves the new, failing "
                    "configuration {}",
                    endpointName, configName, verdict.result, previous, sent.error().message(),
                    configName)));
  }
  return PollRollback(ctx, endpointName, previous, verdict);
}

base::Status SagemakerWithSmokeTestImpl::PollRollback(const base::Context& ctx,
                                                      const std::string& endpointName,
                                                      const std::string& previous,
                                                      const SmokeTestVerdict& verdict) {
  const std::string configName = config_->GetEndpointConfigName();
  const std::string failed =
      fmt::format("endpoint {} failed the smoke test on endpoint configuration {} ({})",
                  endpointName, configName, verdict.result);
  const base::SysNanos start = clock_.Now();
  std::optional<std::string> lastStatus;
  auto last = [&] {
    return lastStatus ? "last status " + base::Quote(*lastStatus) : "no status seen yet";
  };
  auto interrupted = [&](const base::Error& cause) {
    return Fail(
        endpointName,
        base::Error(fmt::format("{} while rolling endpoint {} back to endpoint "
                                "configuration {} ({}), after it failed the smoke test on "
                                "{}: the rollback is under way on SageMaker's side, so "
                                "check it in the console",
                                cause.message(), endpointName, previous, last(), configName),
                    base::ErrorKind::kCanceled));
  };
  int transientFailures = 0;
  for (;;) {
    auto described = gateway_->DescribeEndpoint(ctx, {endpointName});
    if (!described) {
      if (std::optional<base::Error> done = ctx.Err()) return interrupted(*done);
      if (!RideOutDescribeFailure(described.error(), transientFailures)) {
        return Fail(endpointName, base::Error(fmt::format(
                                      "{}; while it was being rolled back to {}, describing "
                                      "it failed, so what it serves is not known ({}): {}",
                                      failed, previous, last(), described.error().message())));
      }
    } else {
      transientFailures = 0;
      const std::string& status = described->EndpointStatus;
      logging::PlainLog(status);
      lastStatus = status;
      const std::string servedNow = described->EndpointConfigName.value_or("");
      if (status == kInService && base::EqualFoldAscii(servedNow, previous)) {
        return Fail(endpointName,
                    base::Error(fmt::format("{}, so it was rolled back: it serves endpoint "
                                            "configuration {} again, which served before this "
                                            "run; {}",
                                            failed, previous, LogGroupHint(endpointName))));
      }
      if (status == kInService || IsFinalEndpointStatus(status)) {
        return Fail(endpointName,
                    base::Error(fmt::format(
                        "{}, and rolling it back to {} failed: the endpoint "
                        "is {} on endpoint configuration {}{}; {}",
                        failed, previous, status, servedNow.empty() ? "(none named)" : servedNow,
                        FailureReasonText(*described), LogGroupHint(endpointName))));
      }
    }
    if (clock_.Now() - start >= kMaxEndpointWait) {
      return Fail(endpointName,
                  base::Error(fmt::format(
                      "{}, and its rollback to {} was not in service after {} minutes ({}); it "
                      "may still serve {}, so check it in the console",
                      failed, previous, kMaxEndpointWait.count(), last(), configName)));
    }
    if (base::Status slept = clock_.Sleep(ctx, kEndpointPollInterval); !slept) {
      return interrupted(slept.error());
    }
  }
}

namespace {

// The front of the chain: the smoke test's settings are checked before anything is sent.
class SmokeTestSettingsFirst : public Sagemaker {
 public:
  SmokeTestSettingsFirst(std::shared_ptr<Sagemaker> outer,
                         std::shared_ptr<SagemakerWithSmokeTestImpl> smokeTest)
      : outer_(std::move(outer)), smokeTest_(std::move(smokeTest)) {}

  base::Status CreateEndpointConfig(const base::Context& ctx) override {
    return outer_->CreateEndpointConfig(ctx);
  }
  base::Status CreateModel(const base::Context& ctx) override { return outer_->CreateModel(ctx); }
  base::Status PollEndpointToBeInService(const base::Context& ctx) override {
    return outer_->PollEndpointToBeInService(ctx);
  }
  base::Status UpsertEndpoint(const base::Context& ctx) override {
    PLRAI_TRY(smokeTest_->LoadSettings());
    return outer_->UpsertEndpoint(ctx);
  }

 private:
  std::shared_ptr<Sagemaker> outer_;
  std::shared_ptr<SagemakerWithSmokeTestImpl> smokeTest_;
};

}  // namespace

std::shared_ptr<Sagemaker> WithSmokeTestSettingsFirst(std::shared_ptr<Sagemaker> outer,
                                                      std::shared_ptr<Sagemaker> smokeTest) {
  auto impl = std::dynamic_pointer_cast<SagemakerWithSmokeTestImpl>(smokeTest);
  if (!impl || outer == smokeTest) return outer;
  return std::make_shared<SmokeTestSettingsFirst>(std::move(outer), std::move(impl));
}

}  // namespace plrai::service
