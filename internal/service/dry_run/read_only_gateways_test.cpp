#include "internal/service/dry_run/read_only_gateways.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/sagemaker_gateway_stub.hpp"

namespace plrai::service::dry_run {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records every call that reaches it.
class RecordingGateway : public testsupport::SagemakerGatewayStub {
 public:
  base::Error Unexpected(const std::string& operation) override {
    calls.push_back(operation);
    return base::Error("reached " + operation);
  }
  std::vector<std::string> calls;
};

struct GatewayCase {
  const char* operation;
  bool write;
  std::function<bool(client::Sagemaker&)> call;  // true when the call succeeded
};

TEST(ReadOnlySagemakerTest, ReadsPassAndWritesAreRefusedUnsent) {
  const base::Context ctx = base::Context::Background();
  const GatewayCase cases[] = {
      {"CreateModel", true, [&](client::Sagemaker& g) { return !!g.CreateModel(ctx, {}); }},
      {"CreateEndpointConfig", true,
       [&](client::Sagemaker& g) { return !!g.CreateEndpointConfig(ctx, {}); }},
      {"CreateEndpoint", true,
       [&](client::Sagemaker& g) { return !!g.CreateEndpoint(ctx, "e", "c"); }},
      {"UpdateEndpoint", true,
       [&](client::Sagemaker& g) { return !!g.UpdateEndoint(ctx, "e", "c", {}); }},
      {"AddTags", true, [&](client::Sagemaker& g) { return !!g.AddTags(ctx, "arn", {}); }},
      {"DeleteEndpointConfig", true,
       [&](client::Sagemaker& g) { return !!g.DeleteEndpointConfig(ctx, "c"); }},
      {"DeleteEndpoint", true, [&](client::Sagemaker& g) { return !!g.DeleteEndpoint(ctx, "e"); }},
      {"CreateInferenceComponent", true,
       [&](client::Sagemaker& g) { return !!g.CreateInferenceComponent(ctx, {}); }},
      {"UpdateInferenceComponent", true,
       [&](client::Sagemaker& g) { return !!g.UpdateInferenceComponent(ctx, {}); }},
      {"DeleteInferenceComponent", true,
       [&](client::Sagemaker& g) { return !!g.DeleteInferenceComponent(ctx, "ic"); }},
      {"DeleteModel", true, [&](client::Sagemaker& g) { return !!g.DeleteModel(ctx, "m"); }},
      {"DescribeModel", false, [&](client::Sagemaker& g) { return !!g.DescribeModel(ctx, {}); }},
      {"DescribeEndpoint", false,
       [&](client::Sagemaker& g) { return !!g.DescribeEndpoint(ctx, {}); }},
      {"DescribeEndpointConfig", false,
       [&](client::Sagemaker& g) { return !!g.DescribeEndpointConfig(ctx, {}); }},
      {"ListEndpoints", false,
       [&](client::Sagemaker& g) {
         return !!g.ListEndpointsWithEndpointNameContains(ctx, "e", std::nullopt);
       }},
      {"ListModelPackages", false,
       [&](client::Sagemaker& g) { return !!g.ListModelPackages(ctx, "g", std::nullopt); }},
      {"ListEndpointConfigs", false,
       [&](client::Sagemaker& g) { return !!g.ListEndpointConfigs(ctx, "e", std::nullopt); }},
      {"ListTags", false,
       [&](client::Sagemaker& g) { return !!g.ListTags(ctx, "arn", std::nullopt); }},
  };
  for (const GatewayCase& c : cases) {
    SCOPED_TRACE(c.operation);
    auto inner = std::make_shared<RecordingGateway>();
    ReadOnlySagemaker gateway(inner);
    EXPECT_FALSE(c.call(gateway));
    if (c.write) {
      EXPECT_THAT(inner->calls, IsEmpty());
    } else {
      EXPECT_THAT(inner->calls, ElementsAre(c.operation));
    }
  }
}

TEST(ReadOnlySagemakerTest, RefusalNamesTheOperationAndTheVariable) {
  ReadOnlySagemaker gateway(std::make_shared<RecordingGateway>());
  auto created = gateway.CreateModel(base::Context::Background(), {});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(),
            "SageMaker CreateModel was not sent: PLRAI_DRY_RUN is true, and a dry run sends only "
            "reads");
}

TEST(ReadOnlyTrackerTest, NothingIsReported) {
  ReadOnlyTracker tracker;
  const base::Context ctx = base::Context::Background();
  EXPECT_FALSE(tracker.UpsertRelease(ctx, {}));
  EXPECT_FALSE(tracker.UpsertComponent(ctx, {}));
}

}  // namespace
}  // namespace plrai::service::dry_run
