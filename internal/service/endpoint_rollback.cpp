// The reads of a rollback before its update: the endpoint, the configuration it serves, the
// candidates and their models, and the choice among them.
#include "internal/service/endpoint_rollback.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "internal/base/strconv.hpp"
#include "internal/client/sagemaker_refusal.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/derived_names.hpp"
#include "internal/service/inference_components/component_settings.hpp"
#include "internal/service/rollback_target.hpp"

namespace plrai::service {
namespace {

bool IsNotFound(const base::Error& error, std::string_view noun) {
  return client::IsRefusalSaying(error, "ValidationException",
                                 fmt::format("Could not find {}", noun));
}

// The configuration's models that no longer exist, and the package the first one that exists
// was made from.
struct ModelsSeen {
  std::vector<std::string> missing;
  std::optional<std::string> packageArn;
};

base::Result<ModelsSeen> LookAtModels(const base::Context& ctx, client::Sagemaker& gateway,
                                      const client::DescribeEndpointConfigResult& configuration) {
  ModelsSeen seen;
  for (const client::ProductionVariant& variant : configuration.ProductionVariants) {
    if (!variant.ModelName) continue;
    auto model = gateway.DescribeModel(ctx, {*variant.ModelName});
    if (!model) {
      if (IsNotFound(model.error(), "model")) {
        seen.missing.push_back(*variant.ModelName);
        continue;
      }
      return base::Fail(std::move(model).error());
    }
    if (seen.packageArn) continue;
    if (model->PrimaryContainer && model->PrimaryContainer->ModelPackageName) {
      seen.packageArn = model->PrimaryContainer->ModelPackageName;
    }
    for (const client::ContainerDefinition& container : model->Containers) {
      if (!seen.packageArn && container.ModelPackageName)
        seen.packageArn = container.ModelPackageName;
    }
  }
  return seen;
}

}  // namespace

EndpointScope ScopeOf(const SagemakerConfig& config) {
  return EndpointScope{config.ModelName, config.DeployEnvironment, config.GetModelNameWithEnv()};
}

std::string RollbackLine(const EndpointScope& scope, const RollbackPlan& plan) {
  return fmt::format(
      "Rolling endpoint {} back to endpoint configuration {} ({}) from endpoint configuration {} "
      "({})",
      plan.endpointName, plan.to, RollbackVersionText(scope, plan.toVersionTag), plan.from,
      RollbackVersionText(scope, plan.fromVersionTag));
}

RollbackPlanner::RollbackPlanner(std::shared_ptr<client::Sagemaker> gateway,
                                 SagemakerConfig* config, base::EnvLookup env)
    : gateway_(std::move(gateway)), config_(config), env_(std::move(env)) {}

base::Result<RollbackPlan> RollbackPlanner::Plan(const base::Context& ctx) {
  if (!plan_) {
    plan_ = Make(ctx);
    if (*plan_) config_->EndpointConfigurationName = (*plan_)->to;
  }
  return *plan_;
}

base::Result<std::optional<std::string>> RollbackPlanner::VersionTag(const base::Context& ctx,
                                                                     const std::string& name,
                                                                     const std::string& arn) {
  if (arn.empty()) return std::optional<std::string>();
  std::optional<std::string> nextToken;
  for (int page = 0; page < kMaxRollbackTagPages; ++page) {
    PLRAI_ASSIGN_OR_RETURN(client::ListTagsPage got, gateway_->ListTags(ctx, arn, nextToken));
    for (const client::Tag& tag : got.Tags) {
      if (tag.Key == kVersionTagKey) return std::optional<std::string>(tag.Value);
    }
    if (!got.NextToken) return std::optional<std::string>();
    nextToken = std::move(got.NextToken);
  }
  return base::Fail(fmt::format(
      "endpoint configuration {} has more than {} pages of tags, so its version is not known", name,
      kMaxRollbackTagPages));
}

base::Result<RollbackPlan> RollbackPlanner::Make(const base::Context& ctx) {
  PLRAI_TRY(config_->LoadFromEnvForUpsertEndpoint(env_));
  // An endpoint of components serves its models through them: an older configuration of it
  // would change the instances, not the model.
  if (config_->Components) {
    return base::Fail(fmt::format(
        "{} is set (inference components), and rolling back a component is not supported yet: "
        "run the endpoint step of the pipeline that deployed the model to go back to, or unset "
        "{} to roll back an endpoint that serves its model itself",
        inference_components::kMemoryVariable, inference_components::kMemoryVariable));
  }
  const std::string named = base::EnvOrEmpty(env_, kRollbackToVariable);
  if (!named.empty()) {
    const NamePart part{.variable = kRollbackToVariable, .value = named};
    PLRAI_TRY(CheckDerivedName("endpoint configuration", std::span(&part, 1)));
  }
  const EndpointScope scope = ScopeOf(*config_);
  RollbackPlan plan;
  plan.endpointName = scope.endpointName;

  auto described = gateway_->DescribeEndpoint(ctx, {plan.endpointName});
  if (!described) {
    if (IsNotFound(described.error(), "endpoint")) {
      return base::Fail(fmt::format(
          "endpoint {} does not exist, so there is nothing to roll back; nothing was sent",
          plan.endpointName));
    }
    return base::Fail(std::move(described).error());
  }
  PLRAI_TRY(CheckEndpointForRollback(plan.endpointName, *described));
  plan.from = *described->EndpointConfigName;

  // The served configuration may have been deleted since the endpoint was moved to it: SageMaker
  // lets it go on serving, and then it has no version to go back from.
  RollbackCandidate served{plan.from, std::nullopt, std::nullopt, std::nullopt};
  if (auto current = gateway_->DescribeEndpointConfig(ctx, {plan.from}); current) {
    PLRAI_ASSIGN_OR_RETURN(served.versionTag,
                           VersionTag(ctx, plan.from, current->EndpointConfigArn));
  } else if (!IsNotFound(current.error(), "endpoint configuration")) {
    return base::Fail(std::move(current).error());
  }
  plan.fromVersionTag = served.versionTag;

  if (!named.empty()) {
    auto target = gateway_->DescribeEndpointConfig(ctx, {named});
    if (!target) {
      if (IsNotFound(target.error(), "endpoint configuration")) {
        return base::Fail(fmt::format(
            "endpoint configuration {}, which {} names, does not exist; nothing was sent", named,
            kRollbackToVariable));
      }
      return base::Fail(std::move(target).error());
    }
    PLRAI_ASSIGN_OR_RETURN(const ModelsSeen models, LookAtModels(ctx, *gateway_, *target));
    RollbackCandidate candidate{named, std::nullopt, std::nullopt, models.missing};
    PLRAI_ASSIGN_OR_RETURN(candidate.versionTag, VersionTag(ctx, named, target->EndpointConfigArn));
    PLRAI_ASSIGN_OR_RETURN(const std::optional<std::string> warning,
                           CheckNamedRollbackTarget(scope, plan.from, candidate));
    if (warning) logging::Default()->Warn(*warning);
    plan.to = named;
    plan.toVersionTag = candidate.versionTag;
    plan.modelPackageArn = models.packageArn;
    return plan;
  }

  // The candidates: every configuration named as the endpoint's, with its version tag.
  std::vector<RollbackCandidate> listing;
  std::vector<std::string> arns;
  std::optional<std::string> nextToken;
  const std::string nameContains = config_->ModelName + "-";
  for (int page = 0; page < kMaxRollbackListPages; ++page) {
    PLRAI_ASSIGN_OR_RETURN(client::ListEndpointConfigsPage got,
                           gateway_->ListEndpointConfigs(ctx, nameContains, nextToken));
    for (client::EndpointConfigSummary& summary : got.EndpointConfigs) {
      if (!IsOwnConfigurationName(scope, summary.EndpointConfigName)) continue;
      if (base::EqualFoldAscii(summary.EndpointConfigName, plan.from)) continue;
      RollbackCandidate candidate{summary.EndpointConfigName, summary.CreationTime, std::nullopt,
                                  std::nullopt};
      PLRAI_ASSIGN_OR_RETURN(candidate.versionTag, VersionTag(ctx, summary.EndpointConfigName,
                                                              summary.EndpointConfigArn));
      listing.push_back(std::move(candidate));
    }
    if (!got.NextToken) break;
    nextToken = std::move(got.NextToken);
  }

  std::optional<std::string> packageArn;
  // Each round looks at one candidate's models, so the rounds are bounded by the listing.
  for (size_t round = 0; round <= listing.size(); ++round) {
    const RollbackChoice choice = ChooseRollbackTarget(scope, served, listing);
    if (choice.kind == RollbackChoice::Kind::kRefused) return base::Fail(choice.refusal);
    RollbackCandidate& candidate = listing[choice.index];
    if (choice.kind == RollbackChoice::Kind::kTarget) {
      plan.to = candidate.name;
      plan.toVersionTag = candidate.versionTag;
      plan.modelPackageArn = packageArn;
      return plan;
    }
    auto configuration = gateway_->DescribeEndpointConfig(ctx, {candidate.name});
    if (!configuration) {
      // Deleted since it was listed: not one to return to.
      if (!IsNotFound(configuration.error(), "endpoint configuration")) {
        return base::Fail(std::move(configuration).error());
      }
      listing.erase(listing.begin() + static_cast<std::ptrdiff_t>(choice.index));
      continue;
    }
    PLRAI_ASSIGN_OR_RETURN(const ModelsSeen models, LookAtModels(ctx, *gateway_, *configuration));
    candidate.missingModels = models.missing;
    packageArn = models.packageArn;
  }
  return base::Fail(fmt::format("no endpoint configuration to roll endpoint {} back to was chosen",
                                plan.endpointName));
}

}  // namespace plrai::service
