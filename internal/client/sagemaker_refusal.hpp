#pragma once

#include <string_view>

#include "internal/base/error.hpp"

namespace plrai::client {

// True when `error` carries an answer's refusal with `code` whose message begins with `phrase` as
// a whole: what follows it is nothing, or a character that ends a word ('"', '.', ':', a blank)
// and, after a blank, no further lower-case word, since that would make a longer noun ("model"
// must not match "model package", "endpoint" must not match "endpoint configuration").
// SageMaker's messages are the only way to tell its refusals apart: they all share the code
// ValidationException.
[[nodiscard]] bool IsRefusalSaying(const base::Error& error, std::string_view code,
                                   std::string_view phrase);

}  // namespace plrai::client
