#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/service/package_choice/package_group.hpp"

// MODEL_PACKAGE_VERSION: deploying a chosen version of the group instead of its newest approved
// one, to go back to a version that worked or to redeploy one by number. The model step resolves
// the choice once; the configuration and endpoint steps then read the version from the model that
// step made, so that a step run again later still names the version it chose.
namespace plrai::service::package_choice {

inline constexpr char kPackageVersionVariable[] = "MODEL_PACKAGE_VERSION";
// Pages of a group's packages read, 100 a page: ten thousand versions.
inline constexpr int kMaxPackagePages = 100;

// What MODEL_PACKAGE_VERSION asks for.
struct PackageChoice {
  enum class Kind {
    kVersion,   // a version number of the group
    kPrevious,  // the newest approved version older than the one the endpoint serves
    kArn,       // a package of the group by its ARN
  };
  Kind kind = Kind::kVersion;
  int32_t version = 0;  // kVersion and kArn
  std::string arn;      // kArn, as written
  bool operator==(const PackageChoice&) const = default;
};

// Nothing when the variable is unset or empty (the newest approved package, as without it). A
// version number from 1, "previous" in any case, or the ARN of a package of the group `group`;
// anything else is refused naming the variable and what it takes.
[[nodiscard]] base::Result<std::optional<PackageChoice>> LoadPackageChoice(
    const base::EnvLookup& env, const PackageGroup& group);

// True when the variable is set, so the steps after the model step read the version from the
// model it made.
[[nodiscard]] bool PackageChoiceRequested(const base::EnvLookup& env);

// The group and version a model package ARN names:
// arn:<partition>:sagemaker:<region>:<account>:model-package/<group>/<version>.
struct PackageArnParts {
  std::string group;
  int32_t version = 0;
  bool operator==(const PackageArnParts&) const = default;
};
[[nodiscard]] std::optional<PackageArnParts> ParsePackageArn(std::string_view arn);

// The package a choice resolved to, and the line that says why it was chosen.
struct ChosenPackage {
  client::ModelPackageSummary package;
  std::string reason;
};

// The choice made over `listing`, every package of the group `group` newest first.
// `servedVersion` is the version the endpoint `endpointName` serves, needed for kPrevious only.
// The errors name the version asked for, its approval status or that the group has no such
// version, and the group's newest approved version.
[[nodiscard]] base::Result<ChosenPackage> ChooseFromListing(
    const PackageChoice& choice, const PackageGroup& group,
    const std::vector<client::ModelPackageSummary>& listing, std::optional<int32_t> servedVersion,
    std::string_view endpointName);

// Every package of the group, newest first, over up to kMaxPackagePages pages.
[[nodiscard]] base::Result<std::vector<client::ModelPackageSummary>> ListGroup(
    const base::Context& ctx, client::Sagemaker& sagemaker, const PackageGroup& group);

// The version of the group `group` that the endpoint `endpointName` serves: its
// configuration's models, and the package their containers name. An error says which link is
// missing (no such endpoint, no configuration, no package of the group).
[[nodiscard]] base::Result<int32_t> ServedVersion(const base::Context& ctx,
                                                  client::Sagemaker& sagemaker,
                                                  std::string_view endpointName,
                                                  const PackageGroup& group);

// The choice resolved with the requests it needs (the listing; for kPrevious the endpoint's
// models first).
[[nodiscard]] base::Result<ChosenPackage> ChoosePackage(const base::Context& ctx,
                                                        client::Sagemaker& sagemaker,
                                                        const PackageChoice& choice,
                                                        const PackageGroup& group,
                                                        std::string_view endpointName);

// The package of the group `group` that the model `modelName` serves, if that model exists
// and serves one.
[[nodiscard]] base::Result<std::optional<client::ModelPackageSummary>> PackageOfModelIfMade(
    const base::Context& ctx, client::Sagemaker& sagemaker, std::string_view modelName,
    const PackageGroup& group);

// The package the model `modelName` serves, which must be one of the group `group`: its ARN
// and version, as the steps after the model step tag and report it.
[[nodiscard]] base::Result<client::ModelPackageSummary> PackageOfModel(const base::Context& ctx,
                                                                       client::Sagemaker& sagemaker,
                                                                       std::string_view modelName,
                                                                       const PackageGroup& group);

}  // namespace plrai::service::package_choice
