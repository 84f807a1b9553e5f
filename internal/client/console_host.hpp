#pragma once

#include <string_view>

namespace plrai::client {

// The AWS management console host of the partition of `region`.
std::string_view ConsoleHost(std::string_view region);

}  // namespace plrai::client
