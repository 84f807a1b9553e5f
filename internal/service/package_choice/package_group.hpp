#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/env.hpp"
#include "internal/base/error.hpp"

// MODEL_PACKAGE_GROUP: the model package group the steps take the package from, when it is not
// MODEL_NAME: another name, or the ARN of a group in another account (a central registry).
// MODEL_NAME still names every resource the steps make.
namespace plrai::service::package_choice {

inline constexpr char kPackageGroupVariable[] = "MODEL_PACKAGE_GROUP";

struct PackageGroup {
  std::string ref;                     // as the requests name it: the group's name or its ARN
  std::string name;                    // the group's name, as package ARNs hold it
  std::optional<std::string> account;  // the owning account, when `ref` is an ARN
  bool operator==(const PackageGroup&) const = default;
};

// MODEL_PACKAGE_GROUP when set, else the group MODEL_NAME (`modelName`). A name is 1 to 63
// letters, digits and hyphens, starting with a letter or digit and not ending with a hyphen; an
// ARN is arn:<partition>:sagemaker:<region>:<12 digits>:model-package-group/<name>. Anything
// else is refused naming the variable.
[[nodiscard]] base::Result<PackageGroup> LoadPackageGroup(const base::EnvLookup& env,
                                                          std::string_view modelName);

// `error`, a refusal of a request on the group's packages, with what a group in another account
// needs added when it is an access denial: the group's resource policy, and the execution role's
// access to the package's image and artifacts. Otherwise `error` unchanged.
[[nodiscard]] base::Error WithRegistryAccessHint(const PackageGroup& group, base::Error error);

}  // namespace plrai::service::package_choice
