#include "internal/service/endpoint_rollback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/service/sagemaker.hpp"
#include "tests/support/default_logger_capture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/sagemaker_gateway_stub.hpp"

namespace plrai::service {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Serves churn-prod on churn-p3-prod (version 3), and the configurations of `pages` with the
// version tags of `tags`, each configuration's model churn-<suffix>.
class ListingGateway : public testsupport::SagemakerGatewayStub {
 public:
  // One answer per call, the last repeating; without a script, InService on churn-p3-prod.
  base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context& ctx, const client::DescribeEndpointInput&) override {
    const size_t n = describes++;
    if (interruptAt && n == *interruptAt) {
      onInterrupt();
      return base::Fail(*ctx.Err());
    }
    if (described.empty()) return Answer("InService", "churn-p3-prod");
    return described[std::min(n, described.size() - 1)];
  }
  base::Status UpdateEndoint(const base::Context&, std::string_view, std::string_view config,
                             const client::UpdateEndpointOptions&) override {
    updates.emplace_back(config);
    return base::Ok();
  }
  static client::DescribeEndpointResult Answer(std::string status, std::string config) {
    return client::DescribeEndpointResult{std::move(status), "arn:endpoint/churn-prod",
                                          std::move(config), std::nullopt, std::nullopt};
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
  std::vector<client::DescribeEndpointResult> described;
  std::optional<size_t> interruptAt;  // the describe during which the run is interrupted
  std::function<void()> onInterrupt;
  size_t describes = 0;
  std::vector<std::string> updates;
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

// The rollback step polls as the endpoint step does: one describe every 15 s until the endpoint
// is in service on the target, and SageMaker's own rollback of the update back is a failure.
TEST_F(RollbackPlannerTest, TheStepSaysWhereItGoesThenPollsEveryFifteenSeconds) {
  using G = ListingGateway;
  struct Case {
    const char* name;
    std::vector<client::DescribeEndpointResult> described;
    std::optional<size_t> interruptAt;
    const char* error;  // nullptr: success
    size_t sleeps;
  };
  const Case cases[] = {
      {"in service on the target after two waits",
       {G::Answer("InService", "churn-p3-prod"), G::Answer("Updating", "churn-p3-prod"),
        G::Answer("Updating", "churn-p3-prod"), G::Answer("InService", "churn-p2-prod")},
       std::nullopt,
       nullptr,
       2},
      {"SageMaker rolled the update back",
       {G::Answer("InService", "churn-p3-prod"), G::Answer("Updating", "churn-p3-prod"),
        G::Answer("InService", "churn-p3-prod")},
       std::nullopt,
       "endpoint churn-prod is InService on endpoint configuration churn-p3-prod instead of "
       "churn-p2-prod",
       1},
      {"interrupted while it polls",
       {G::Answer("InService", "churn-p3-prod"), G::Answer("Updating", "churn-p3-prod")},
       2,
       "while polling endpoint churn-prod (last status \"Updating\"); the endpoint keeps "
       "changing on SageMaker's side",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<ListingGateway>();
    gateway_->pages = {{{"churn-p2-prod", "arn:churn-p2-prod", 2.0}}};
    gateway_->tags["churn-p2-prod"] = "churn-prod-2";
    gateway_->described = c.described;
    gateway_->interruptAt = c.interruptAt;
    config_ = SagemakerConfig{};
    config_.ModelName = "churn";
    config_.ModelNameSuffix = "p9";
    config_.RegionName = "eu-west-1";
    testsupport::DefaultLoggerCapture log;
    testsupport::FakeClock clock;
    base::Context ctx = base::Context::Background().WithCancel();
    gateway_->onInterrupt = [&] { ctx.Cancel("SIGTERM"); };
    SagemakerImpl steps(gateway_, &config_, base::MapEnv(env_), clock);
    const base::Status status = steps.RollbackEndpoint(ctx);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_THAT(status.error().message(), HasSubstr(c.error));
    }
    EXPECT_THAT(gateway_->updates, ElementsAre("churn-p2-prod"));
    EXPECT_EQ(clock.sleeps(), std::vector<base::Nanos>(c.sleeps, 15s));
    const std::vector<std::string> messages = log.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[1],
              "Rolling endpoint churn-prod back to endpoint configuration churn-p2-prod (version "
              "2) from endpoint configuration churn-p3-prod (version 3)");
  }
}

}  // namespace
}  // namespace plrai::service
