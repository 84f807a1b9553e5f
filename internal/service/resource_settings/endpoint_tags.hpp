#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"

// RESOURCE_TAGS on the endpoint. UpdateEndpoint leaves an endpoint's tags as they are, so the
// endpoint step adds the missing and changed ones itself once the endpoint is in service, and
// checks before its update that they fit beside those the endpoint has. It never removes a tag.
namespace plrai::service::resource_settings {

// Pages of an endpoint's tags read: SageMaker keeps at most 50 on a resource.
inline constexpr int kMaxTagPages = 10;

// The tags of the resource `arn`, every page up to kMaxTagPages.
[[nodiscard]] base::Result<std::vector<client::Tag>> ReadTags(const base::Context& ctx,
                                                              client::Sagemaker& sagemaker,
                                                              std::string_view arn);

// What the endpoint step adds: `wanted`, beside the tags the endpoint had before its update
// (`existing`, none for an endpoint the step creates).
struct EndpointTagPlan {
  std::vector<client::Tag> wanted;
  std::vector<client::Tag> existing;
};

// An error naming the endpoint when the tags it has and the ones to add would be more than
// SageMaker keeps on a resource.
[[nodiscard]] base::Status CheckTagRoom(const EndpointTagPlan& plan, std::string_view endpointName);

// Adds the plan's missing and changed tags to the endpoint `arn` and says which, by key; nothing
// when none is. A failure says the endpoint is in service without them and how to add them.
[[nodiscard]] base::Status AddEndpointTags(const base::Context& ctx, client::Sagemaker& sagemaker,
                                           std::string_view endpointName, std::string_view arn,
                                           const EndpointTagPlan& plan);

}  // namespace plrai::service::resource_settings
