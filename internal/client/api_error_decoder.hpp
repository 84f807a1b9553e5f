#pragma once

#include <string_view>

#include "internal/base/error.hpp"
#include "internal/client/release_tracker_client_helpers.hpp"

namespace plrai::client {

// Decodes the tracker's error object: "error" (text) and "StatusCode" (integer), keys matched
// without regard to case, later keys overwriting earlier ones, other keys ignored. The whole body
// is checked first, so a syntax error anywhere wins; after a type mismatch the rest is still
// read and the first mismatch is the error. The texts are the usual JSON decoder ones:
// "unexpected end of JSON input", "invalid character '<' looking for beginning of value",
// "json: cannot unmarshal number into field error of type string".
[[nodiscard]] base::Result<APIError> DecodeAPIError(std::string_view body);

}  // namespace plrai::client
