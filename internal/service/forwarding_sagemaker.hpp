#pragma once

#include <memory>
#include <utility>

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/service/sagemaker.hpp"

// What every option that wraps the deployment steps derives from, so that it names only the steps
// it adds to.
namespace plrai::service {

// The steps of the wrapped service, each passed on unchanged: a decorator derives from it and
// overrides only the steps it adds to.
class ForwardingSagemaker : public Sagemaker {
 public:
  explicit ForwardingSagemaker(std::shared_ptr<Sagemaker> inner) : inner_(std::move(inner)) {}

  [[nodiscard]] base::Status CreateEndpointConfig(const base::Context& ctx) override {
    return inner_->CreateEndpointConfig(ctx);
  }
  [[nodiscard]] base::Status CreateModel(const base::Context& ctx) override {
    return inner_->CreateModel(ctx);
  }
  [[nodiscard]] base::Status PollEndpointToBeInService(const base::Context& ctx) override {
    return inner_->PollEndpointToBeInService(ctx);
  }
  [[nodiscard]] base::Status UpsertEndpoint(const base::Context& ctx) override {
    return inner_->UpsertEndpoint(ctx);
  }
  [[nodiscard]] base::Status RollbackEndpoint(const base::Context& ctx) override {
    return inner_->RollbackEndpoint(ctx);
  }
  [[nodiscard]] base::Status DeleteEndpoint(const base::Context& ctx) override {
    return inner_->DeleteEndpoint(ctx);
  }

  // The link this one wraps, for a look at the order of the chain.
  const Sagemaker& wrapped() const { return *inner_; }

 protected:
  Sagemaker& inner() const { return *inner_; }

 private:
  std::shared_ptr<Sagemaker> inner_;
};

}  // namespace plrai::service
