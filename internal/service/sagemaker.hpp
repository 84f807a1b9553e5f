#pragma once

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"

namespace plrai::service {

// The deployment steps the commands run. Every operation loads the configuration stage it
// needs, talks to SageMaker (and the release tracker when tracking is on) and returns the
// first error unchanged.
class Sagemaker {
 public:
  virtual ~Sagemaker() = default;
  [[nodiscard]] virtual base::Status CreateEndpointConfig(const base::Context& ctx) = 0;
  [[nodiscard]] virtual base::Status CreateModel(const base::Context& ctx) = 0;
  [[nodiscard]] virtual base::Status PollEndpointToBeInService(const base::Context& ctx) = 0;
  [[nodiscard]] virtual base::Status UpsertEndpoint(const base::Context& ctx) = 0;
};

}  // namespace plrai::service
