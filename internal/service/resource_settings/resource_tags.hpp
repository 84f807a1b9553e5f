#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"

// RESOURCE_TAGS: tags the steps add to what they make (the model, the endpoint configuration,
// the endpoint), for cost allocation and ownership. A tag value may be private (a cost centre, an
// owner's address), so no text of the tool quotes one: keys only.
namespace plrai::service::resource_settings {

inline constexpr char kResourceTagsVariable[] = "RESOURCE_TAGS";
// Most bytes of RESOURCE_TAGS read: 50 tags of SageMaker's longest keys and values, each
// character written as a \u escape.
inline constexpr size_t kMaxResourceTagsText = 256 * 1024;
// Most tags SageMaker keeps on one resource.
inline constexpr size_t kMaxTagsPerResource = 50;

// The tags of RESOURCE_TAGS, a JSON object of text values, in the order of their keys; none when
// unset. A key is 1 to 128 characters and a value at most 256, both letters, numbers, spaces and
// _ . : / = + - @ as SageMaker takes them; a key may not begin with aws: (AWS's own) nor be one of
// `ownKeys` (the tool's, which it sets itself). Errors name the variable and the key.
[[nodiscard]] base::Result<std::vector<client::Tag>> LoadResourceTags(
    const base::EnvLookup& env, const std::vector<std::string_view>& ownKeys = {});

// `own` followed by `extra`, refused when the `resource` ("model churn-42") would carry more
// than kMaxTagsPerResource.
[[nodiscard]] base::Result<std::vector<client::Tag>> WithResourceTags(
    std::vector<client::Tag> own, const std::vector<client::Tag>& extra, std::string_view resource);

// The tags of `wanted` that `existing` lacks, and those it holds with another value.
struct TagChanges {
  std::vector<client::Tag> added;
  std::vector<client::Tag> changed;
  bool empty() const { return added.empty() && changed.empty(); }
};
[[nodiscard]] TagChanges TagsToAdd(const std::vector<client::Tag>& existing,
                                   const std::vector<client::Tag>& wanted);

// The keys of `tags`, comma-separated.
[[nodiscard]] std::string TagKeys(const std::vector<client::Tag>& tags);

}  // namespace plrai::service::resource_settings
