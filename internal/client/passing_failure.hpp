#pragma once

#include "internal/base/error.hpp"

namespace plrai::client {

// True for a failure of a SageMaker request that the standard retry treats as passing, once it
// has given up: SageMaker throttling or answering with a server fault, or no answer at all. The
// request may have been carried out (only its answer was lost), and the same request may pass
// later. A refused credentials exchange, access denied or a validation error is not passing.
[[nodiscard]] bool IsPassingFailure(const base::Error& error);

}  // namespace plrai::client
