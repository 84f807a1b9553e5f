// Adding RESOURCE_TAGS to the endpoint once it is in service.
#include "internal/service/resource_settings/endpoint_tags.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "internal/logging/default_logger.hpp"
#include "internal/service/resource_settings/resource_tags.hpp"

namespace plrai::service::resource_settings {

base::Result<std::vector<client::Tag>> ReadTags(const base::Context& ctx,
                                                client::Sagemaker& sagemaker,
                                                std::string_view arn) {
  std::vector<client::Tag> tags;
  std::optional<std::string> nextToken;
  for (int page = 0; page < kMaxTagPages; ++page) {
    PLRAI_ASSIGN_OR_RETURN(client::ListTagsPage answer, sagemaker.ListTags(ctx, arn, nextToken));
    tags.insert(tags.end(), answer.Tags.begin(), answer.Tags.end());
    if (!answer.NextToken || answer.NextToken->empty()) return tags;
    nextToken = std::move(answer.NextToken);
  }
  return base::Fail(
      fmt::format("SageMaker listed more than {} pages of the tags of {}", kMaxTagPages, arn));
}

base::Status CheckTagRoom(const EndpointTagPlan& plan, std::string_view endpointName) {
  const TagChanges changes = TagsToAdd(plan.existing, plan.wanted);
  const size_t total = plan.existing.size() + changes.added.size();
  if (total <= kMaxTagsPerResource) return {};
  return base::Fail(fmt::format(
      "endpoint {} has {} tags, and the {} of {} it lacks would make {}, more than the {} "
      "SageMaker keeps on a resource; set fewer in {} or remove some of the endpoint's; the "
      "endpoint was not updated",
      endpointName, plan.existing.size(), changes.added.size(), kResourceTagsVariable, total,
      kMaxTagsPerResource, kResourceTagsVariable));
}

base::Status AddEndpointTags(const base::Context& ctx, client::Sagemaker& sagemaker,
                             std::string_view endpointName, std::string_view arn,
                             const EndpointTagPlan& plan) {
  const TagChanges changes = TagsToAdd(plan.existing, plan.wanted);
  if (changes.empty()) return {};
  std::vector<client::Tag> tags = changes.added;
  tags.insert(tags.end(), changes.changed.begin(), changes.changed.end());
  if (base::Status added = sagemaker.AddTags(ctx, arn, tags); !added) {
    const base::ErrorKind kind = added.error().KindInChain();
    return base::Fail(base::Error::Wrap(
        fmt::format("endpoint {} is in service, but adding the tags of {} ({}) to it failed, so "
                    "it lacks them: add them with aws sagemaker add-tags --resource-arn {}; ",
                    endpointName, kResourceTagsVariable, TagKeys(tags), arn),
        std::move(added).error(), kind));
  }
  std::string what;
  if (!changes.added.empty()) what = "added " + TagKeys(changes.added);
  if (!changes.changed.empty()) {
    what += (what.empty() ? "changed " : "; changed ") + TagKeys(changes.changed);
  }
  logging::PlainLogf("Tagged endpoint {}: {}", endpointName, what);
  return {};
}

}  // namespace plrai::service::resource_settings
