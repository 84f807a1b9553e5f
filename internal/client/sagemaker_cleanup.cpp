// The listings and deletes that cleaning up after a deployment (docs/cleaning-up.md) and the
// deletion of an endpoint (docs/teardown.md) use.

#include <nlohmann/json.hpp>
#include <utility>

#include "internal/base/json_writer.hpp"
#include "internal/client/sagemaker_answers.hpp"
#include "internal/client/sagemaker_impl.hpp"
#include "internal/client/sagemaker_requests.hpp"

namespace plrai::client {

using base::JsonWriter;
using nlohmann::json;

base::Result<ListEndpointConfigsPage> SagemakerImpl::ListEndpointConfigs(
    const base::Context& ctx, std::string_view nameContains,
    const std::optional<std::string>& nextToken) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject().Key("SortBy").String("CreationTime").Key("SortOrder").String("Descending");
  if (nextToken) w.Key("NextToken").String(*nextToken);
  w.Key("MaxResults").Int(100).Key("NameContains").String(nameContains).EndObject();
  return CallForObject(
      *client_, ctx, "ListEndpointConfigs", "ListEndpointConfigs", w.Take(),
      [](const json& out) -> base::Result<ListEndpointConfigsPage> {
        ListEndpointConfigsPage page;
        if (const json* list = ArrayMember(out, "EndpointConfigs")) {
          for (const json& item : *list) {
            if (!item.is_object()) continue;
            auto name = StringMember(item, "EndpointConfigName");
            if (!name || name->empty()) continue;  // nothing to act on
            page.EndpointConfigs.push_back(EndpointConfigSummary{
                *std::move(name), StringMember(item, "EndpointConfigArn").value_or(""),
                NumberMember(item, "CreationTime")});
          }
        }
        page.NextToken = NextTokenMember(out);
        return page;
      });
}

base::Result<ListTagsPage> SagemakerImpl::ListTags(const base::Context& ctx,
                                                   std::string_view resourceArn,
                                                   const std::optional<std::string>& nextToken) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject().Key("ResourceArn").String(resourceArn);
  if (nextToken) w.Key("NextToken").String(*nextToken);
  w.EndObject();
  return CallForObject(
      *client_, ctx, "ListTags", "ListTags", w.Take(),
      [](const json& out) -> base::Result<ListTagsPage> {
        ListTagsPage page;
        if (const json* list = ArrayMember(out, "Tags")) {
          for (const json& item : *list) {
            if (!item.is_object()) continue;
            auto key = StringMember(item, "Key");
            if (!key) continue;
            page.Tags.push_back(Tag{*std::move(key), StringMember(item, "Value").value_or("")});
          }
        }
        page.NextToken = NextTokenMember(out);
        return page;
      });
}

// AddTags answers with no members either.
base::Status SagemakerImpl::AddTags(const base::Context& ctx, std::string_view resourceArn,
                                    const std::vector<Tag>& tags) {
  PLRAI_TRY(client_->Call(ctx, "AddTags", SerializeAddTagsInput(resourceArn, tags)));
  return {};
}

// The delete operations answer with no members, and SageMaker may send no body at all, so any
// successful answer will do.
base::Status SagemakerImpl::DeleteEndpointConfig(const base::Context& ctx,
                                                 std::string_view endpointConfigName) {
  PLRAI_TRY(client_->Call(ctx, "DeleteEndpointConfig",
                          NameBody("EndpointConfigName", endpointConfigName)));
  return {};
}

base::Status SagemakerImpl::DeleteModel(const base::Context& ctx, std::string_view modelName) {
  PLRAI_TRY(client_->Call(ctx, "DeleteModel", NameBody("ModelName", modelName)));
  return {};
}

base::Status SagemakerImpl::DeleteEndpoint(const base::Context& ctx,
                                           std::string_view endpointName) {
  PLRAI_TRY(client_->Call(ctx, "DeleteEndpoint", NameBody("EndpointName", endpointName)));
  return {};
}

}  // namespace plrai::client
