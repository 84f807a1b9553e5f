// Which model package group the steps read: MODEL_NAME, or MODEL_PACKAGE_GROUP's name or ARN.
#include "internal/service/package_choice/package_group.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "internal/base/error.hpp"
#include "internal/base/option_values.hpp"

namespace plrai::service::package_choice {
namespace {

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsGroupName(std::string_view name) {
  return !name.empty() && name.size() <= 63 && IsAlnum(name.front()) && name.back() != '-' &&
         std::ranges::all_of(name, [](char c) { return IsAlnum(c) || c == '-'; });
}

std::vector<std::string_view> Fields(std::string_view arn) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t colon; (colon = arn.find(':', start)) != std::string_view::npos; start = colon + 1) {
    fields.push_back(arn.substr(start, colon - start));
  }
  fields.push_back(arn.substr(start));
  return fields;
}

}  // namespace

base::Result<PackageGroup> LoadPackageGroup(const base::EnvLookup& env,
                                            std::string_view modelName) {
  const std::string text = base::EnvOrEmpty(env, kPackageGroupVariable);
  if (text.empty()) return PackageGroup{std::string(modelName), std::string(modelName), {}};
  if (IsGroupName(text)) return PackageGroup{text, text, {}};
  const auto refused = [&] {
    return base::Fail(base::RefusedValue(
        kPackageGroupVariable, text,
        "it takes a model package group's name (1 to 63 letters, digits and hyphens) or its ARN, "
        "arn:aws:sagemaker:<region>:<account>:model-package-group/<name>"));
  };
  const std::vector<std::string_view> fields = Fields(text);
  constexpr std::string_view kLead = "model-package-group/";
  if (fields.size() != 6 || fields[0] != "arn" || !fields[1].starts_with("aws") ||
      fields[2] != "sagemaker" || fields[3].empty() || fields[4].size() != 12 ||
      !std::ranges::all_of(fields[4], [](char c) { return c >= '0' && c <= '9'; }) ||
      !fields[5].starts_with(kLead) || !IsGroupName(fields[5].substr(kLead.size()))) {
    return refused();
  }
  return PackageGroup{text, std::string(fields[5].substr(kLead.size())), std::string(fields[4])};
}

base::Error WithRegistryAccessHint(const PackageGroup& group, base::Error error) {
  const base::ServiceRefusal* refusal = error.Refusal();
  if (!group.account || refusal == nullptr ||
      (refusal->code != "AccessDeniedException" && refusal->code != "AccessDenied")) {
    return error;
  }
  const base::ErrorKind kind = error.KindInChain();
  return base::Error::Wrap(
      fmt::format("model package group {} belongs to account {}, whose resource policy on the "
                  "group must allow this role sagemaker:ListModelPackages, "
                  "sagemaker:DescribeModelPackage and sagemaker:DescribeModelPackageGroup, and "
                  "the execution role needs that account's image and artifacts of the package "
                  "(its ECR repository, S3 objects and KMS key); ",
                  group.ref, *group.account),
      std::move(error), kind);
}

}  // namespace plrai::service::package_choice
