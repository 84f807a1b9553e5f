#pragma once

#include <cstddef>

namespace plrai::aws {

// The longest AWS answer body read (STS and SageMaker alike), counted after decompression; the
// transport enforces it as each request's max_body_bytes (see internal/http/transport.hpp). The
// largest answer this tool reads is one page of ListModelPackages or ListEndpoints, well under
// a MiB.
inline constexpr size_t kMaxAnswerBytes = size_t{4} << 20;

}  // namespace plrai::aws
