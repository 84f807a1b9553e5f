#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"

namespace plrai::testsupport {

// A SageMaker gateway none of whose calls is expected: each fails with the error Unexpected
// gives. A unit test's fake derives from it, overrides the calls it scripts, and overrides
// Unexpected to record a call that should not have come. For tests that link the client layer.
class SagemakerGatewayStub : public client::Sagemaker {
 public:
  // The error of a call not overridden; `operation` names it as SageMaker does.
  virtual base::Error Unexpected(const std::string& operation) {
    return base::Error(operation + " is not expected");
  }

  base::Status CreateEndpoint(const base::Context&, std::string_view, std::string_view) override {
    return base::Fail(Unexpected("CreateEndpoint"));
  }
  base::Result<std::string> CreateEndpointConfig(
      const base::Context&, const client::CreateEndpointConfigInput&) override {
    return base::Fail(Unexpected("CreateEndpointConfig"));
  }
  base::Result<std::string> CreateModel(const base::Context&,
                                        const client::CreateModelInput&) override {
    return base::Fail(Unexpected("CreateModel"));
  }
  base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context&, const client::DescribeEndpointInput&) override {
    return base::Fail(Unexpected("DescribeEndpoint"));
  }
  base::Result<client::DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context&, const client::DescribeEndpointConfigInput&) override {
    return base::Fail(Unexpected("DescribeEndpointConfig"));
  }
  base::Result<client::DescribeModelResult> DescribeModel(
      const base::Context&, const client::DescribeModelInput&) override {
    return base::Fail(Unexpected("DescribeModel"));
  }
  base::Result<client::ListEndpointsPage> ListEndpointsWithEndpointNameContains(
      const base::Context&, std::string_view, const std::optional<std::string>&) override {
    return base::Fail(Unexpected("ListEndpoints"));
  }
  base::Result<std::vector<client::ModelPackageSummary>>
  ListModelPackagesSortedByLatestCreationTime(const base::Context&, std::string_view) override {
    return base::Fail(Unexpected("ListModelPackages"));
  }
  base::Result<client::ModelPackagesPage> ListModelPackages(
      const base::Context&, std::string_view, const std::optional<std::string>&) override {
    return base::Fail(Unexpected("ListModelPackages"));
  }
  base::Status UpdateEndoint(const base::Context&, std::string_view, std::string_view,
                             const client::UpdateEndpointOptions&) override {
    return base::Fail(Unexpected("UpdateEndpoint"));
  }
  base::Result<client::ListEndpointConfigsPage> ListEndpointConfigs(
      const base::Context&, std::string_view, const std::optional<std::string>&) override {
    return base::Fail(Unexpected("ListEndpointConfigs"));
  }
  base::Result<client::ListTagsPage> ListTags(const base::Context&, std::string_view,
                                              const std::optional<std::string>&) override {
    return base::Fail(Unexpected("ListTags"));
  }
  base::Status AddTags(const base::Context&, std::string_view,
                       const std::vector<client::Tag>&) override {
    return base::Fail(Unexpected("AddTags"));
  }
  base::Status DeleteEndpointConfig(const base::Context&, std::string_view) override {
    return base::Fail(Unexpected("DeleteEndpointConfig"));
  }
  base::Status DeleteModel(const base::Context&, std::string_view) override {
    return base::Fail(Unexpected("DeleteModel"));
  }
  base::Status DeleteEndpoint(const base::Context&, std::string_view) override {
    return base::Fail(Unexpected("DeleteEndpoint"));
  }
  base::Result<std::string> CreateInferenceComponent(
      const base::Context&, const client::CreateInferenceComponentInput&) override {
    return base::Fail(Unexpected("CreateInferenceComponent"));
  }
  base::Result<std::string> UpdateInferenceComponent(
      const base::Context&, const client::UpdateInferenceComponentInput&) override {
    return base::Fail(Unexpected("UpdateInferenceComponent"));
  }
  base::Result<client::DescribeInferenceComponentResult> DescribeInferenceComponent(
      const base::Context&, std::string_view) override {
    return base::Fail(Unexpected("DescribeInferenceComponent"));
  }
  base::Status DeleteInferenceComponent(const base::Context&, std::string_view) override {
    return base::Fail(Unexpected("DeleteInferenceComponent"));
  }
  base::Result<client::ListInferenceComponentsPage> ListInferenceComponents(
      const base::Context&, std::string_view, const std::optional<std::string>&) override {
    return base::Fail(Unexpected("ListInferenceComponents"));
  }
};

}  // namespace plrai::testsupport
