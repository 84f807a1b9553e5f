#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "internal/aws/rest_client.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/client/aws_session.hpp"

// The gateway to SageMaker Runtime: the one call that sends a request to a deployed model.
namespace plrai::client {

struct InvokeEndpointInput {
  std::string EndpointName{};
  std::string Body{};
  std::string ContentType{};
  std::optional<std::string> Accept{};
};

struct InvokeEndpointOutput {
  int Status = 0;          // the HTTP status, 2xx
  std::string Body{};      // the first kMaxInvokeAnswerBytes, secrets redacted
  bool Truncated = false;  // the model's answer was longer than Body
  std::optional<std::string> ContentType{};
};

// The service an InvokeEndpoint refusal names (base::ServiceRefusal::service).
inline constexpr char kSagemakerRuntimeService[] = "SageMaker Runtime";
// How much of a model's answer is read; the rest is left unread.
inline constexpr size_t kMaxInvokeAnswerBytes = size_t{1} << 20;
// One attempt may take this long: a serverless endpoint may have to start a container first,
// and SageMaker gives a model 60 s to answer.
inline constexpr std::chrono::seconds kInvokeAttemptTimeout{60};

class SagemakerRuntime {
 public:
  virtual ~SagemakerRuntime() = default;
  // POST /endpoints/<name>/invocations with the body and headers given. Throttling, transient
  // failures, no answer and ModelNotReadyException are retried; any other error answer (a
  // ModelError from the container, 424) is returned at once, as an error carrying the refusal
  // (status, code, message). Errors of the AWS layer pass up with the process's secrets
  // redacted.
  [[nodiscard]] virtual base::Result<InvokeEndpointOutput> InvokeEndpoint(
      const base::Context& ctx, const InvokeEndpointInput& input) = 0;
};

// The request as sent; pure, for tests.
[[nodiscard]] aws::RestRequest InvokeEndpointRequest(const InvokeEndpointInput& input);

// The runtime client over `rest`, redacting `secrets` from its answers and errors.
[[nodiscard]] std::unique_ptr<SagemakerRuntime> NewSagemakerRuntime(
    std::unique_ptr<aws::RestClient> rest, const std::vector<std::string>& secrets);

// The runtime client over the session: its credentials, its endpoint settings for "SageMaker
// Runtime", and a transport of its own alike with kInvokeAttemptTimeout per attempt (the
// session's own when a test supplied it).
[[nodiscard]] std::unique_ptr<SagemakerRuntime> NewSagemakerRuntime(const AwsSession& session);

}  // namespace plrai::client
