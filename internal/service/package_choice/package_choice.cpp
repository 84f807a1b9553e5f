// MODEL_PACKAGE_VERSION: which package of the group the model step deploys, and which one the
// later steps find in the model it made.
#include "internal/service/package_choice/package_choice.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "internal/base/option_values.hpp"
#include "internal/base/strconv.hpp"
#include "internal/client/sagemaker_refusal.hpp"

namespace plrai::service::package_choice {
namespace {

constexpr std::string_view kApproved = "Approved";

bool IsApproved(const client::ModelPackageSummary& package) {
  return package.ModelApprovalStatus == kApproved && package.ModelPackageVersion &&
         package.ModelPackageArn && !package.ModelPackageArn->empty();
}

// The group's newest approved package as SageMaker lists them, newest first.
const client::ModelPackageSummary* NewestApproved(
    const std::vector<client::ModelPackageSummary>& listing) {
  auto it = std::ranges::find_if(listing, IsApproved);
  return it == listing.end() ? nullptr : &*it;
}

std::string NewestApprovedText(const std::vector<client::ModelPackageSummary>& listing) {
  const client::ModelPackageSummary* newest = NewestApproved(listing);
  return newest ? fmt::format("its newest approved version is {}", *newest->ModelPackageVersion)
                : "it has no approved version";
}

std::string ChoiceText(const PackageChoice& choice) {
  switch (choice.kind) {
    case PackageChoice::Kind::kVersion:
      return fmt::format("{} is {}", kPackageVersionVariable, choice.version);
    case PackageChoice::Kind::kPrevious:
      return fmt::format("{} is previous", kPackageVersionVariable);
    case PackageChoice::Kind::kArn:
      return fmt::format("{} is {}", kPackageVersionVariable, choice.arn);
  }
  return "";
}

// Every package a model's containers name, in their order.
std::vector<std::string> PackagesOf(const client::DescribeModelResult& model) {
  std::vector<std::string> packages;
  auto add = [&](const client::ContainerDefinition& container) {
    if (container.ModelPackageName) packages.push_back(*container.ModelPackageName);
  };
  if (model.PrimaryContainer) add(*model.PrimaryContainer);
  for (const client::ContainerDefinition& container : model.Containers) add(container);
  return packages;
}

// The first of `packages` that is a version of the group named `groupName`.
std::optional<std::pair<std::string, int32_t>> VersionOfGroup(
    const std::vector<std::string>& packages, std::string_view groupName) {
  for (const std::string& package : packages) {
    // SageMaker writes the group's name in an ARN in lower case.
    if (auto parts = ParsePackageArn(package);
        parts && base::EqualFoldAscii(parts->group, groupName)) {
      return std::pair{package, parts->version};
    }
  }
  return std::nullopt;
}

base::Result<ChosenPackage> ChooseVersion(const PackageChoice& choice, const PackageGroup& group,
                                          const std::vector<client::ModelPackageSummary>& listing) {
  auto it = std::ranges::find(listing, std::optional<int32_t>(choice.version),
                              &client::ModelPackageSummary::ModelPackageVersion);
  if (it == listing.end()) {
    return base::Fail(fmt::format("{}, but group {} has no version {} ({}); no model was created",
                                  ChoiceText(choice), group.ref, choice.version,
                                  NewestApprovedText(listing)));
  }
  if (it->ModelApprovalStatus != kApproved) {
    const std::string status = it->ModelApprovalStatus
                                   ? fmt::format("is {}, not Approved", *it->ModelApprovalStatus)
                                   : std::string("has no approval status");
    return base::Fail(fmt::format(
        "{}, but version {} of group {} {}: approve it in the model registry or "
        "choose an approved version ({}); no model was created",
        ChoiceText(choice), choice.version, group.ref, status, NewestApprovedText(listing)));
  }
  if (!it->ModelPackageArn || it->ModelPackageArn->empty()) {
    return base::Fail(fmt::format(
        "version {} of group {} has no ModelPackageArn in SageMaker's answer, so no model was "
        "created",
        choice.version, group.ref));
  }
  // The version of this group, but in another account or region than the ARN asked for.
  if (choice.kind == PackageChoice::Kind::kArn &&
      !base::EqualFoldAscii(*it->ModelPackageArn, choice.arn)) {
    return base::Fail(
        fmt::format("{}, but version {} of group {} here is {}: name a package of the group in "
                    "this account and region; no model was created",
                    ChoiceText(choice), choice.version, group.ref, *it->ModelPackageArn));
  }
  const client::ModelPackageSummary* newest = NewestApproved(listing);
  const std::string newestText =
      newest == nullptr || *newest->ModelPackageVersion == choice.version
          ? "also the newest approved version"
          : fmt::format("the newest approved version is {}", *newest->ModelPackageVersion);
  return ChosenPackage{
      *it, fmt::format("Deploying model package version {} of group {}, which {} names ({}): {}",
                       choice.version, group.ref, kPackageVersionVariable, newestText,
                       *it->ModelPackageArn)};
}

base::Result<ChosenPackage> ChoosePrevious(const PackageChoice& choice, const PackageGroup& group,
                                           const std::vector<client::ModelPackageSummary>& listing,
                                           int32_t servedVersion, std::string_view endpointName) {
  const client::ModelPackageSummary* previous = nullptr;
  for (const client::ModelPackageSummary& package : listing) {
    if (!IsApproved(package) || *package.ModelPackageVersion >= servedVersion) continue;
    if (!previous || *package.ModelPackageVersion > *previous->ModelPackageVersion) {
      previous = &package;
    }
  }
  if (!previous) {
    return base::Fail(fmt::format(
        "{}, but group {} has no approved version older than version {}, which endpoint {} "
        "serves; no model was created",
        ChoiceText(choice), group.ref, servedVersion, endpointName));
  }
  return ChosenPackage{
      *previous,
      fmt::format("Deploying model package version {} of group {}, the newest approved version "
                  "older than version {}, which endpoint {} serves ({} is previous): {}",
                  *previous->ModelPackageVersion, group.ref, servedVersion, endpointName,
                  kPackageVersionVariable, *previous->ModelPackageArn)};
}

bool IsNotFound(const base::Error& error, std::string_view noun) {
  return client::IsRefusalSaying(error, "ValidationException",
                                 fmt::format("Could not find {}", noun));
}

}  // namespace

bool PackageChoiceRequested(const base::EnvLookup& env) {
  return !base::EnvOrEmpty(env, kPackageVersionVariable).empty();
}

std::optional<PackageArnParts> ParsePackageArn(std::string_view arn) {
  // arn, partition, service, region, account, resource: the resource holds no colon.
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t colon; (colon = arn.find(':', start)) != std::string_view::npos; start = colon + 1) {
    fields.push_back(arn.substr(start, colon - start));
    if (fields.size() > 5) return std::nullopt;
  }
  fields.push_back(arn.substr(start));
  if (fields.size() != 6 || fields[0] != "arn" || fields[2] != "sagemaker") return std::nullopt;
  if (fields[1].empty() || fields[3].empty() || fields[4].empty()) return std::nullopt;
  constexpr std::string_view kLead = "model-package/";
  std::string_view resource = fields[5];
  if (!resource.starts_with(kLead)) return std::nullopt;
  resource.remove_prefix(kLead.size());
  const size_t slash = resource.find('/');
  if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
  const std::string_view group = resource.substr(0, slash);
  const std::optional<int32_t> version = base::WholeNumberOf(resource.substr(slash + 1));
  if (!version || *version < 1) return std::nullopt;
  return PackageArnParts{std::string(group), *version};
}

base::Result<std::optional<PackageChoice>> LoadPackageChoice(const base::EnvLookup& env,
                                                             const PackageGroup& group) {
  const std::string text = base::EnvOrEmpty(env, kPackageVersionVariable);
  if (text.empty()) return std::nullopt;
  if (base::SameSpelling(text, "previous")) {
    return PackageChoice{.kind = PackageChoice::Kind::kPrevious, .version = 0, .arn = {}};
  }
  if (std::optional<int32_t> version = base::WholeNumberOf(text); version && *version >= 1) {
    return PackageChoice{.kind = PackageChoice::Kind::kVersion, .version = *version, .arn = {}};
  }
  if (text.starts_with("arn:")) {
    const std::optional<PackageArnParts> parts = ParsePackageArn(text);
    if (!parts) {
      return base::Fail(base::RefusedValue(
          kPackageVersionVariable, text,
          "an ARN here must be a versioned model package's, "
          "arn:<partition>:sagemaker:<region>:<account>:model-package/<group>/<version>"));
    }
    if (!base::EqualFoldAscii(parts->group, group.name)) {
      return base::Fail(base::RefusedValue(
          kPackageVersionVariable, text,
          fmt::format("that is a package of group {}, and this step deploys group {} "
                      "(MODEL_NAME or MODEL_PACKAGE_GROUP)",
                      parts->group, group.ref)));
    }
    return PackageChoice{
        .kind = PackageChoice::Kind::kArn, .version = parts->version, .arn = std::string(text)};
  }
  return base::Fail(base::RefusedValue(
      kPackageVersionVariable, text,
      fmt::format("it takes a version number of group {} (such as 7), previous (the newest "
                  "approved version older than the one the endpoint serves), or the ARN of a "
                  "package of the group",
                  group.ref)));
}

base::Result<ChosenPackage> ChooseFromListing(
    const PackageChoice& choice, const PackageGroup& group,
    const std::vector<client::ModelPackageSummary>& listing, std::optional<int32_t> servedVersion,
    std::string_view endpointName) {
  if (choice.kind == PackageChoice::Kind::kPrevious) {
    if (!servedVersion) {
      return base::Fail(fmt::format("{}, but the version endpoint {} serves is not known",
                                    ChoiceText(choice), endpointName));
    }
    return ChoosePrevious(choice, group, listing, *servedVersion, endpointName);
  }
  return ChooseVersion(choice, group, listing);
}

base::Result<std::vector<client::ModelPackageSummary>> ListGroup(const base::Context& ctx,
                                                                 client::Sagemaker& sagemaker,
                                                                 const PackageGroup& group) {
  std::vector<client::ModelPackageSummary> listing;
  std::optional<std::string> nextToken;
  for (int page = 0; page < kMaxPackagePages; ++page) {
    auto answer = sagemaker.ListModelPackages(ctx, group.ref, nextToken);
    if (!answer) return base::Fail(WithRegistryAccessHint(group, std::move(answer).error()));
    std::ranges::move(answer->ModelPackages, std::back_inserter(listing));
    if (!answer->NextToken) return listing;
    nextToken = std::move(answer->NextToken);
  }
  return base::Fail(fmt::format(
      "SageMaker listed more than {} pages of model packages of group {}, more than this step "
      "reads to find a version; no model was created",
      kMaxPackagePages, group.ref));
}

base::Result<int32_t> ServedVersion(const base::Context& ctx, client::Sagemaker& sagemaker,
                                    std::string_view endpointName, const PackageGroup& group) {
  const std::string previous = fmt::format("{} is previous", kPackageVersionVariable);
  auto endpoint = sagemaker.DescribeEndpoint(ctx, {std::string(endpointName)});
  if (!endpoint) {
    if (IsNotFound(endpoint.error(), "endpoint")) {
      return base::Fail(fmt::format(
          "{}, but endpoint {} does not exist, so it serves no version to go back from; name the "
          "version to deploy instead; no model was created",
          previous, endpointName));
    }
    return base::Fail(base::Error::Wrap(
        fmt::format("describing endpoint {} to find the version it serves failed: ", endpointName),
        std::move(endpoint).error()));
  }
  if (!endpoint->EndpointConfigName) {
    return base::Fail(
        fmt::format("{}, but endpoint {} ({}) names no endpoint configuration; no model was "
                    "created",
                    previous, endpointName, base::Quote(endpoint->EndpointStatus)));
  }
  const std::string& configName = *endpoint->EndpointConfigName;
  PLRAI_ASSIGN_OR_RETURN(const client::DescribeEndpointConfigResult config,
                         sagemaker.DescribeEndpointConfig(ctx, {configName}));
  std::vector<std::string> models;
  for (const client::ProductionVariant& variant : config.ProductionVariants) {
    if (!variant.ModelName || variant.ModelName->empty() ||
        std::ranges::find(models, *variant.ModelName) != models.end()) {
      continue;
    }
    models.push_back(*variant.ModelName);
    PLRAI_ASSIGN_OR_RETURN(const client::DescribeModelResult model,
                           sagemaker.DescribeModel(ctx, {*variant.ModelName}));
    if (auto served = VersionOfGroup(PackagesOf(model), group.name)) return served->second;
  }
  return base::Fail(fmt::format(
      "{}, but endpoint {} serves endpoint configuration {}, whose models ({}) serve no package "
      "of group {}; name the version to deploy instead; no model was created",
      previous, endpointName, configName,
      models.empty() ? "none" : fmt::format("{}", fmt::join(models, ", ")), group.ref));
}

base::Result<ChosenPackage> ChoosePackage(const base::Context& ctx, client::Sagemaker& sagemaker,
                                          const PackageChoice& choice, const PackageGroup& group,
                                          std::string_view endpointName) {
  std::optional<int32_t> served;
  if (choice.kind == PackageChoice::Kind::kPrevious) {
    PLRAI_ASSIGN_OR_RETURN(served, ServedVersion(ctx, sagemaker, endpointName, group));
  }
  PLRAI_ASSIGN_OR_RETURN(const std::vector<client::ModelPackageSummary> listing,
                         ListGroup(ctx, sagemaker, group));
  return ChooseFromListing(choice, group, listing, served, endpointName);
}

base::Result<std::optional<client::ModelPackageSummary>> PackageOfModelIfMade(
    const base::Context& ctx, client::Sagemaker& sagemaker, std::string_view modelName,
    const PackageGroup& group) {
  auto model = sagemaker.DescribeModel(ctx, {std::string(modelName)});
  if (!model) {
    if (IsNotFound(model.error(), "model")) return std::nullopt;
    return base::Fail(base::Error::Wrap(
        fmt::format("describing model {} to read the package version it serves failed: ",
                    modelName),
        std::move(model).error()));
  }
  const auto served = VersionOfGroup(PackagesOf(*model), group.name);
  if (!served) return std::nullopt;
  client::ModelPackageSummary package;
  package.ModelPackageGroupName = group.ref;
  package.ModelPackageVersion = served->second;
  package.ModelPackageArn = served->first;
  return package;
}

base::Result<client::ModelPackageSummary> PackageOfModel(const base::Context& ctx,
                                                         client::Sagemaker& sagemaker,
                                                         std::string_view modelName,
                                                         const PackageGroup& group) {
  PLRAI_ASSIGN_OR_RETURN(std::optional<client::ModelPackageSummary> package,
                         PackageOfModelIfMade(ctx, sagemaker, modelName, group));
  if (package) return *std::move(package);
  return base::Fail(fmt::format(
      "{} is set, so this step deploys the version model {} serves, but there is no such model "
      "serving a package of group {}: run the model step (plrai s cm) of this pipeline first",
      kPackageVersionVariable, modelName, group.ref));
}

}  // namespace plrai::service::package_choice
