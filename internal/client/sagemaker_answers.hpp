#pragma once

// Reading SageMaker's answers: the members the operations take from them, and the one call that
// sends a request and hands its answer on. For the gateway's operations alone
// (sagemaker_models.cpp, sagemaker_endpoints.cpp, sagemaker_cleanup.cpp).

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "internal/aws/json_rpc_client.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/client/json_members.hpp"
#include "internal/client/sagemaker.hpp"

namespace plrai::client {

// A string member the answer must hold, else the gateway's fixed `missing` text.
base::Result<std::string> RequiredString(const nlohmann::json& object, const char* key,
                                         std::string_view missing);

// What a described container serves; a list entry that is not an object stays in the list, so
// the number of containers is as SageMaker sent it.
ContainerDefinition ReadContainer(const nlohmann::json& item);
// A described configuration's variant, with the members CreateEndpointConfig sends.
ProductionVariant ReadVariant(const nlohmann::json& item);
// The deployment under way, when the answer names its configuration; entries that are not
// objects, or phases without a status, are left out.
std::optional<PendingDeployment> ReadPendingDeployment(const nlohmann::json& out);

// Sends `body` as `operation` and hands the answer to `read` when it is a JSON object; any other
// answer is "internal: <name> output is nil", `name` being the operation as the gateway's own
// errors spell it.
template <typename Read>
auto CallForObject(aws::JsonRpcClient& client, const base::Context& ctx, std::string_view operation,
                   std::string_view name, std::string body, Read&& read)
    -> std::invoke_result_t<Read, const nlohmann::json&> {
  PLRAI_ASSIGN_OR_RETURN(const nlohmann::json answer, client.Call(ctx, operation, std::move(body)));
  if (!answer.is_object()) return base::Fail(fmt::format("internal: {} output is nil", name));
  return read(answer);
}

}  // namespace plrai::client
