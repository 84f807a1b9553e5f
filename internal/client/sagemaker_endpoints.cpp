// The gateway's operations on endpoints: creating, updating, describing and listing them.

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "internal/base/json_writer.hpp"
#include "internal/client/sagemaker_answers.hpp"
#include "internal/client/sagemaker_impl.hpp"
#include "internal/client/sagemaker_requests.hpp"
#include "internal/logging/default_logger.hpp"

namespace plrai::client {

using base::JsonWriter;
using nlohmann::json;

base::Result<ListEndpointsPage> SagemakerImpl::ListEndpointsWithEndpointNameContains(
    const base::Context& ctx, std::string_view EndpointNameContains,
    const std::optional<std::string>& nextToken) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject();
  if (nextToken) w.Key("NextToken").String(*nextToken);
  w.Key("NameContains").String(EndpointNameContains).EndObject();
  return CallForObject(*client_, ctx, "ListEndpoints", "ListEndpoints", w.Take(),
                       [](const json& out) -> base::Result<ListEndpointsPage> {
                         ListEndpointsPage page;
                         if (const json* list = ArrayMember(out, "Endpoints")) {
                           for (const json& item : *list) {
                             if (!item.is_object()) continue;
                             page.Endpoints.push_back(EndpointSummary{
                                 StringMember(item, "EndpointName").value_or(""),
                                 StringMember(item, "EndpointArn").value_or(""),
                                 StringMember(item, "EndpointStatus").value_or("")});
                           }
                         }
                         page.NextToken = NextTokenMember(out);
                         return page;
                       });
}

// CreateEndpoint and UpdateEndpoint send the same two names and answer with the endpoint's ARN;
// `name` is the operation as the gateway's own errors spell it.
base::Status SagemakerImpl::SendEndpointNames(const base::Context& ctx, std::string_view operation,
                                              std::string_view name, std::string_view progress,
                                              std::string_view endpointName,
                                              std::string_view endpointConfigName) {
  return SendEndpointBody(ctx, operation, name, progress,
                          EndpointNamesBody(endpointName, endpointConfigName));
}

base::Status SagemakerImpl::SendEndpointBody(const base::Context& ctx, std::string_view operation,
                                             std::string_view name, std::string_view progress,
                                             std::string body) {
  PLRAI_ASSIGN_OR_RETURN(
      const std::string arn,
      CallForObject(*client_, ctx, operation, name, std::move(body), [&](const json& out) {
        return RequiredString(out, "EndpointArn",
                              fmt::format("internal: {} answer has no EndpointArn", name));
      }));
  logging::PlainLogf("{} endpoint ARN: {}", progress, arn);
  return {};
}

base::Status SagemakerImpl::UpdateEndoint(const base::Context& ctx, std::string_view endpointName,
                                          std::string_view endpointConfigName,
                                          const UpdateEndpointOptions& options) {
  return SendEndpointBody(ctx, "UpdateEndpoint", "UpdateEndoint", "Updating",
                          SerializeUpdateEndpointInput(endpointName, endpointConfigName, options));
}

base::Status SagemakerImpl::CreateEndpoint(const base::Context& ctx, std::string_view endpointName,
                                           std::string_view endpointConfigName) {
  return SendEndpointNames(ctx, "CreateEndpoint", "CreateEndpoint", "Creating", endpointName,
                           endpointConfigName);
}

base::Result<DescribeEndpointResult> SagemakerImpl::DescribeEndpoint(
    const base::Context& ctx, const DescribeEndpointInput& dei) {
  return CallForObject(
      *client_, ctx, "DescribeEndpoint", "DescribeEndpoint",
      NameBody("EndpointName", dei.EndpointName),
      [](const json& out) -> base::Result<DescribeEndpointResult> {
        PLRAI_ASSIGN_OR_RETURN(
            std::string arn,
            RequiredString(out, "EndpointArn",
                           "internal: DescribeEndpoint nil endrointARN was returned"));
        return DescribeEndpointResult{StringMember(out, "EndpointStatus").value_or(""),
                                      std::move(arn), StringMember(out, "EndpointConfigName"),
                                      StringMember(out, "FailureReason"),
                                      ReadPendingDeployment(out)};
      });
}

}  // namespace plrai::client
