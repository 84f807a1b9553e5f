// The newest approved package of a model package group, which each step asks SageMaker for.
#include "internal/service/newest_package.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "internal/service/package_choice/package_choice.hpp"

namespace plrai::service {

base::Result<client::ModelPackageSummary> NewestApprovedPackage(const base::Context& ctx,
                                                                client::Sagemaker& sagemakerClient,
                                                                const std::string& groupName) {
  PLRAI_ASSIGN_OR_RETURN(
      std::vector<client::ModelPackageSummary> modelPackagesList,
      sagemakerClient.ListModelPackagesSortedByLatestCreationTime(ctx, groupName));
  if (modelPackagesList.empty()) {
    return base::Fail(fmt::format("no model packages found for {}", groupName));
  }
  return std::move(modelPackagesList.front());
}

base::Result<client::ModelPackageSummary> PackageToDeploy(
    const base::Context& ctx, client::Sagemaker& sagemakerClient, const base::EnvLookup& env,
    const std::string& defaultGroup, const std::string& modelName, bool modelMayBeMissing) {
  PLRAI_ASSIGN_OR_RETURN(const package_choice::PackageGroup group,
                         package_choice::LoadPackageGroup(env, defaultGroup));
  PLRAI_ASSIGN_OR_RETURN(const auto choice, package_choice::LoadPackageChoice(env, group));
  if (choice && modelMayBeMissing) {
    PLRAI_ASSIGN_OR_RETURN(
        std::optional<client::ModelPackageSummary> made,
        package_choice::PackageOfModelIfMade(ctx, sagemakerClient, modelName, group));
    if (made) return *std::move(made);
    const std::string endpointName =
        fmt::format("{}-{}", defaultGroup, base::EnvOrEmpty(env, "DEPLOY_ENVIRONMENT"));
    PLRAI_ASSIGN_OR_RETURN(
        package_choice::ChosenPackage chosen,
        package_choice::ChoosePackage(ctx, sagemakerClient, *choice, group, endpointName));
    return std::move(chosen.package);
  }
  if (choice) return package_choice::PackageOfModel(ctx, sagemakerClient, modelName, group);
  auto newest = NewestApprovedPackage(ctx, sagemakerClient, group.ref);
  if (!newest) {
    return base::Fail(package_choice::WithRegistryAccessHint(group, std::move(newest).error()));
  }
  return newest;
}

}  // namespace plrai::service
