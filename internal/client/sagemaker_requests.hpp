#pragma once

// The request bodies the gateway's operations share. The bodies the tests check (Serialize*)
// are declared in sagemaker_impl.hpp; both are written in sagemaker_requests.cpp.

#include <string>
#include <string_view>

namespace plrai::client {

// The member of a component's requests and answers that holds its model and resources, as
// SageMaker names it.
inline constexpr char kComponentSpecMember[] = "Specification";

// {"<key>": "<name>"}: the body of the operations that name one resource.
[[nodiscard]] std::string NameBody(std::string_view key, std::string_view name);
// The endpoint's and its configuration's names: the body CreateEndpoint sends.
[[nodiscard]] std::string EndpointNamesBody(std::string_view endpoint_name,
                                            std::string_view config_name);

}  // namespace plrai::client
