#include "internal/service/endpoint_rollback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sagemaker_gateway_stub.hpp"

namespace plrai::service {
namespace {

using ::testing::HasSubstr;

// Serves churn-prod on churn-p3-prod (version 3), and the configurations of `pages` with the
// version tags of `tags`, each configuration's model churn-<suffix>.
class ListingGateway : public testsupport::SagemakerGatewayStub {
 public:
  base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context&, const client::DescribeEndpointInput&) override {
    return client::DescribeEndpointResult{"InService", "arn:endpoint/churn-prod", "churn-p3-prod",
                                          std::nullopt, std::nullopt};
  }
  base::Result<client::DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context&, const client::DescribeEndpointConfigInput& in) override {
    client::DescribeEndpointConfigResult out;
    out.EndpointConfigArn = "arn:" + in.EndpointConfigName;
    const std::string& name = in.EndpointConfigName;
    out.ProductionVariants = {client::ProductionVariant{
        "AllTraffic", name.substr(0, name.size() - 5), 1, "ml.m5.large", 1.0f}};
    return out;
  }
  base::Result<client::DescribeModelResult> DescribeModel(
      const base::Context&, const client::DescribeModelInput& in) override {
    client::DescribeModelResult out;
    out.ModelArn = "arn:" + in.ModelName;
    out.Containers = {client::ContainerDefinition{std::nullopt, "package-of-" + in.ModelName}};
    return out;
  }
  base::Result<client::ListEndpointConfigsPage> ListEndpointConfigs(
      const base::Context&, std::string_view, const std::optional<std::string>& token) override {
    const size_t page = token ? std::stoul(*token) : 0;
    ++listCalls;
    client::ListEndpointConfigsPage out;
    if (endless) {
      out.EndpointConfigs = {{"churn-n" + std::to_string(page) + "-prod",
                              "arn:churn-n" + std::to_string(page) + "-prod", 1000.0 - page}};
      out.NextToken = std::to_string(page + 1);
      return out;
    }
    out.EndpointConfigs = pages.at(page);
    if (page + 1 < pages.size()) out.NextToken = std::to_string(page + 1);
    return out;
  }
  base::Result<client::ListTagsPage> ListTags(const base::Context&, std::string_view arn,
                                              const std::optional<std::string>& token) override {
    ++tagCalls;
    const std::string name(arn.substr(4));
    client::ListTagsPage out;
    // Every configuration's tags come in two pages: the CI identifiers, then the version.
    if (!token) {
      out.Tags = {{"pelorin/pipeline-id", "p"}};
      out.NextToken = "version";
      return out;
    }
    if (endlessTags) {
      out.NextToken = "version";
      return out;
    }
    if (auto it = tags.find(name); it != tags.end()) out.Tags = {{"pelorin/version", it->second}};
    return out;
  }

  std::vector<std::vector<client::EndpointConfigSummary>> pages;
  std::map<std::string, std::string> tags{{"churn-p3-prod", "churn-prod-3"}};
  bool endless = false;
  bool endlessTags = false;
  int listCalls = 0;
  int tagCalls = 0;
};

class RollbackPlannerTest : public ::testing::Test {
 protected:
  RollbackPlannerTest() {
    config_.ModelName = "churn";
    config_.ModelNameSuffix = "p9";
    config_.RegionName = "eu-west-1";
  }
  base::Result<RollbackPlan> Plan(RollbackPlanner& planner) { return planner.Plan(ctx_); }
  RollbackPlanner Planner() { return RollbackPlanner(gateway_, &config_, base::MapEnv(env_)); }

  std::shared_ptr<ListingGateway> gateway_ = std::make_shared<ListingGateway>();
  SagemakerConfig config_;
  std::map<std::string, std::string, std::less<>> env_{{"DEPLOY_ENVIRONMENT", "prod"},
                                                       {"PELORIN_PROJECT_ID", "project"},
                                                       {"PELORIN_BUILD_NUM", "7"},
                                                       {"PELORIN_WORKFLOW_ID", "workflow"}};
  base::Context ctx_ = base::Context::Background();
};

// The target may be on a later page of the listing and its version tag on a later page of its
// tags; the plan is made once and names the target as the configuration used from then on.
TEST_F(RollbackPlannerTest, EveryPageIsReadAndThePlanIsMadeOnce) {
  gateway_->pages = {
      {{"churn-p4-prod", "arn:churn-p4-prod", 4.0}},
      {},
      {{"churn-p3-prod", "arn:churn-p3-prod", 3.0}, {"churn-p2-prod", "arn:churn-p2-prod", 2.0}}};
  gateway_->tags["churn-p4-prod"] = "churn-prod-4";
  gateway_->tags["churn-p2-prod"] = "churn-prod-2";
  RollbackPlanner planner = Planner();
  auto plan = Plan(planner);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->from, "churn-p3-prod");
  EXPECT_EQ(plan->fromVersionTag, "churn-prod-3");
  EXPECT_EQ(plan->to, "churn-p2-prod");
  EXPECT_EQ(plan->toVersionTag, "churn-prod-2");
  EXPECT_EQ(plan->modelPackageArn, "package-of-churn-p2");
  EXPECT_EQ(config_.GetEndpointConfigName(), "churn-p2-prod");
  EXPECT_EQ(gateway_->listCalls, 3);
  const int tagCalls = gateway_->tagCalls;
  ASSERT_TRUE(Plan(planner));
  EXPECT_EQ(gateway_->listCalls, 3);
  EXPECT_EQ(gateway_->tagCalls, tagCalls);
  EXPECT_EQ(RollbackLine(ScopeOf(config_), *plan),
            "Rolling endpoint churn-prod back to endpoint configuration churn-p2-prod (version 2) "
            "from endpoint configuration churn-p3-prod (version 3)");
}

// Listings and tags that never end are read up to their bounds.
TEST_F(RollbackPlannerTest, ListingsStopAtTheirBounds) {
  gateway_->endless = true;
  RollbackPlanner planner = Planner();
  auto plan = Plan(planner);
  ASSERT_FALSE(plan);
  EXPECT_EQ(gateway_->listCalls, kMaxRollbackListPages);
  EXPECT_THAT(plan.error().message(), HasSubstr("no endpoint configuration to roll endpoint "
                                                "churn-prod back to from churn-p3-prod"));
  EXPECT_THAT(plan.error().message(), HasSubstr("... and 41 more"));

  gateway_->endless = false;
  gateway_->endlessTags = true;
  gateway_->tagCalls = 0;
  RollbackPlanner tagged = Planner();
  auto refused = Plan(tagged);
  ASSERT_FALSE(refused);
  EXPECT_EQ(gateway_->tagCalls, kMaxRollbackTagPages);
  EXPECT_THAT(refused.error().message(),
              HasSubstr("endpoint configuration churn-p3-prod has more than 5 pages of tags"));
}

}  // namespace
}  // namespace plrai::service
