#pragma once

#include <string>

#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"

// Which model package a step deploys: the group's newest approved one, or the version
// MODEL_PACKAGE_VERSION chooses.
namespace plrai::service {

// The newest approved package of the model package group `groupName`, as SageMaker lists them
// newest first; "no model packages found for <group>" when it lists none. Each step asks afresh:
// nothing is carried from one command to the next. A listing error is returned unchanged.
[[nodiscard]] base::Result<client::ModelPackageSummary> NewestApprovedPackage(
    const base::Context& ctx, client::Sagemaker& sagemakerClient, const std::string& groupName);

// The package the configuration and endpoint steps deploy, of the group MODEL_PACKAGE_GROUP
// names, else `defaultGroup` (MODEL_NAME): with MODEL_PACKAGE_VERSION set, the one the model
// `modelName` (this run's, which the model step made from the chosen version) serves; else the
// group's newest approved one. Either variable malformed is refused before any request. With
// `modelMayBeMissing` (a dry run, whose model step made none), a model that does not exist yet
// is taken as made: the choice is resolved as the model step would resolve it.
[[nodiscard]] base::Result<client::ModelPackageSummary> PackageToDeploy(
    const base::Context& ctx, client::Sagemaker& sagemakerClient, const base::EnvLookup& env,
    const std::string& defaultGroup, const std::string& modelName, bool modelMayBeMissing = false);

}  // namespace plrai::service
