#include "internal/client/console_host.hpp"

#include "internal/aws/endpoints.hpp"

namespace plrai::client {

std::string_view ConsoleHost(std::string_view region) { return aws::ConsoleHost(region); }

}  // namespace plrai::client
