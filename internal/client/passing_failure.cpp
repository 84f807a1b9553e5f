#include "internal/client/passing_failure.hpp"

#include "internal/aws/retry.hpp"

namespace plrai::client {

bool IsPassingFailure(const base::Error& error) {
  if (const base::ServiceRefusal* refusal = error.Refusal()) {
    // A refusal of the credentials exchange is STS's, and no SageMaker answer at all.
    return refusal->service == "SageMaker" &&
           aws::ClassifyErrorResponse(refusal->status, refusal->code) != aws::ErrorClass::kTerminal;
  }
  return error.Is(base::ErrorKind::kNoAnswer);
}

}  // namespace plrai::client
