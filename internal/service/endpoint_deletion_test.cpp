#include "internal/service/endpoint_deletion.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/service/sagemaker.hpp"
#include "tests/support/default_logger_capture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/sagemaker_gateway_stub.hpp"

namespace plrai::service {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

base::Error Refusal(std::string_view operation, std::string code, std::string message) {
  return base::Error(code + ": " + message)
      .WithRefusal(base::ServiceRefusal{.service = "SageMaker",
                                        .operation = std::string(operation),
                                        .status = 400,
                                        .code = std::move(code),
                                        .message = std::move(message)});
}

base::Error NotFound(std::string_view operation, std::string_view noun, std::string_view name) {
  return Refusal(operation, "ValidationException",
                 fmt::format("Could not find {} \"arn:{}\".", noun, name));
}

// SageMaker holding endpoint churn-pr7 and what `Own` and `configs` add, as far as the deletion
// asks: the endpoint answers `statuses` (the last repeating) until it is deleted, then Deleting
// `deletingDescribes` times, then no longer.
class World : public testsupport::SagemakerGatewayStub {
 public:
  struct Config {
    std::optional<std::string> tag;
    std::vector<std::string> models;
    double created = 1797000000;
  };
  std::vector<std::string> statuses{"InService"};
  std::optional<std::string> served = "churn-b-pr7";
  bool exists = true;
  bool deleteFails = false;  // the endpoint stays after DeleteEndpoint, as a failed deletion does
  int deletingDescribes = 1;
  std::map<std::string, Config> configs;
  std::set<std::string> models;
  std::set<std::string> refused;        // deletes refused with AccessDenied
  std::set<std::string> goneMeanwhile;  // deleted by another run after the listing
  std::vector<std::string> calls;
  std::function<void(const std::string&)> onCall;

  // The configuration MODEL-SUFFIX-ENV that the tool's pipeline SUFFIX made, and its model.
  void Own(const std::string& suffix, const std::string& environment = "pr7") {
    const std::string model = "churn-" + suffix;
    configs[model + "-" + environment] = {
        "churn-" + environment + "-7", {model}, 1797000000.0 + static_cast<double>(configs.size())};
    models.insert(model);
  }

  base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context& ctx, const client::DescribeEndpointInput& in) override {
    Log("DescribeEndpoint");
    if (ctx.Err()) return base::Fail(*ctx.Err());
    std::string status;
    if (exists) {
      status = statuses[std::min(describes_++, statuses.size() - 1)];
    } else if (deletingDescribes-- > 0) {
      status = "Deleting";
    } else {
      return base::Fail(NotFound("DescribeEndpoint", "endpoint", in.EndpointName));
    }
    return client::DescribeEndpointResult{status, "arn:endpoint/churn-pr7", served, std::nullopt,
                                          std::nullopt};
  }
  base::Status DeleteEndpoint(const base::Context&, std::string_view name) override {
    Log("DeleteEndpoint " + std::string(name));
    if (!exists) return base::Fail(NotFound("DeleteEndpoint", "endpoint", name));
    exists = deleteFails;
    return base::Ok();
  }
  base::Result<client::ListEndpointConfigsPage> ListEndpointConfigs(
      const base::Context&, std::string_view contains, const std::optional<std::string>&) override {
    Log("ListEndpointConfigs " + std::string(contains));
    client::ListEndpointConfigsPage page;
    for (const auto& [name, c] : configs) {
      page.EndpointConfigs.push_back({name, "arn:" + name, c.created});
    }
    for (const std::string& name : goneMeanwhile) configs.erase(name);
    return page;
  }
  // No inference components: the end-to-end tests delete those.
  base::Result<client::ListInferenceComponentsPage> ListInferenceComponents(
      const base::Context&, std::string_view, const std::optional<std::string>&) override {
    return client::ListInferenceComponentsPage{};
  }
  base::Result<client::ListTagsPage> ListTags(const base::Context&, std::string_view arn,
                                              const std::optional<std::string>&) override {
    const std::string name(arn.substr(4));
    Log("ListTags " + name);
    client::ListTagsPage page;
    auto it = configs.find(name);
    if (it != configs.end() && it->second.tag)
      page.Tags.push_back({kVersionTagKey, *it->second.tag});
    if (goneMeanwhile.contains(name) && configs.find(name) == configs.end()) {
      page.Tags.push_back({kVersionTagKey, "churn-pr7-7"});
    }
    return page;
  }
  base::Result<client::DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context&, const client::DescribeEndpointConfigInput& in) override {
    Log("DescribeEndpointConfig " + in.EndpointConfigName);
    auto it = configs.find(in.EndpointConfigName);
    if (it == configs.end()) {
      return base::Fail(
          NotFound("DescribeEndpointConfig", "endpoint configuration", in.EndpointConfigName));
    }
    client::DescribeEndpointConfigResult out;
    for (const std::string& m : it->second.models) {
      out.ProductionVariants.push_back({"AllTraffic", m, 1, "ml.m5.large", 1.0f});
    }
    return out;
  }
  base::Status DeleteEndpointConfig(const base::Context&, std::string_view name) override {
    Log("DeleteEndpointConfig " + std::string(name));
    if (refused.contains(std::string(name))) {
      return base::Fail(Refusal("DeleteEndpointConfig", "AccessDeniedException", "no"));
    }
    if (configs.erase(std::string(name)) == 0) {
      return base::Fail(NotFound("DeleteEndpointConfig", "endpoint configuration", name));
    }
    return base::Ok();
  }
  base::Status DeleteModel(const base::Context&, std::string_view name) override {
    Log("DeleteModel " + std::string(name));
    if (models.erase(std::string(name)) == 0) {
      return base::Fail(NotFound("DeleteModel", "model", name));
    }
    return base::Ok();
  }

 private:
  void Log(std::string call) {
    calls.push_back(call);
    if (onCall) onCall(call);
  }
  size_t describes_ = 0;
};

class Scaling : public client::Autoscaling {
 public:
  std::set<std::string> registered;
  bool goneAtDeregister = false;
  std::vector<std::string> calls;

  base::Result<std::optional<client::ScalableTarget>> DescribeScalableTarget(
      const base::Context&, std::string_view id) override {
    calls.push_back("DescribeScalableTarget " + std::string(id));
    if (!registered.contains(std::string(id))) return std::nullopt;
    return client::ScalableTarget{std::string(id), 1, 3, std::nullopt, std::nullopt};
  }
  base::Status DeregisterScalableTarget(const base::Context&, std::string_view id) override {
    calls.push_back("DeregisterScalableTarget " + std::string(id));
    registered.erase(std::string(id));
    if (goneAtDeregister) {
      return base::Fail(
          base::Error("ObjectNotFoundException: No scalable target registered")
              .WithRefusal(base::ServiceRefusal{.service = "Application Auto Scaling",
                                                .operation = "DeregisterScalableTarget",
                                                .status = 400,
                                                .code = "ObjectNotFoundException",
                                                .message = "No scalable target"}));
    }
    return base::Ok();
  }
  base::Result<std::vector<client::ScalingPolicy>> DescribeScalingPolicies(
      const base::Context&, std::string_view) override {
    return base::Fail("not expected");
  }
  base::Result<std::vector<client::ScheduledAction>> DescribeScheduledActions(
      const base::Context&, std::string_view) override {
    return base::Fail("not expected");
  }
  base::Status PutScheduledAction(const base::Context&, const client::ScheduledAction&) override {
    return base::Fail("not expected");
  }
  base::Status RegisterScalableTarget(const base::Context&,
                                      const client::ScalableTarget&) override {
    return base::Fail("not expected");
  }
  base::Result<std::string> PutScalingPolicy(const base::Context&,
                                             const client::ScalingPolicy&) override {
    return base::Fail("not expected");
  }
};

constexpr char kTarget[] = "endpoint/churn-pr7/variant/AllTraffic";

class DeletionTest : public ::testing::Test {
 protected:
  DeletionTest() {
    config_.ModelName = "churn";
    config_.RegionName = "eu-west-1";
    world_->Own("a");
    world_->Own("b");
    scaling_->registered.insert(kTarget);
  }

  base::Status Delete(std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string, std::less<>> env{{"DEPLOY_ENVIRONMENT", "pr7"},
                                                        {"ENDPOINT_DELETE_CONFIRM", "churn-pr7"}};
    for (auto& [k, v] : more) env[k] = v;
    EndpointDeletion deletion(world_, scaling_, &config_, base::MapEnv(env), clock_);
    return deletion.Run(ctx_);
  }
  std::vector<std::string> Deletes() const {
    std::vector<std::string> out;
    for (const std::string& c : world_->calls) {
      if (c.starts_with("Delete")) out.push_back(c);
    }
    return out;
  }

  testsupport::DefaultLoggerCapture capture_;
  base::Context ctx_ = base::Context::Background().WithCancel();
  testsupport::FakeClock clock_;
  SagemakerConfig config_;
  std::shared_ptr<World> world_ = std::make_shared<World>();
  std::shared_ptr<Scaling> scaling_ = std::make_shared<Scaling>();
};

// Changing statuses are waited for at the poll's pace; the others are deleted as they are.
TEST_F(DeletionTest, WaitsOnlyForAnEndpointThatIsChanging) {
  struct Case {
    const char* status;
    size_t sleepsBeforeDelete;
  };
  const Case cases[] = {
      {"Creating", 1},  {"Updating", 1}, {"SystemUpdating", 1}, {"RollingBack", 1},
      {"InService", 0}, {"Failed", 0},   {"OutOfService", 0},   {"UpdateRollbackFailed", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    world_ = std::make_shared<World>();
    world_->statuses = {c.status, "InService"};
    const size_t before = clock_.sleeps().size();
    size_t sleepsAtDelete = 99;
    world_->onCall = [&](const std::string& call) {
      if (call.starts_with("DeleteEndpoint")) sleepsAtDelete = clock_.sleeps().size() - before;
    };
    ASSERT_TRUE(Delete());
    EXPECT_EQ(sleepsAtDelete, c.sleepsBeforeDelete);
    EXPECT_THAT(world_->calls, Contains("DeleteEndpoint churn-pr7"));
    for (base::Nanos slept : clock_.sleeps()) EXPECT_EQ(slept, kEndpointPollInterval);
  }
}

// The order: the target, the endpoint and the wait until it is gone, then the configurations
// and their models.
TEST_F(DeletionTest, DeletesInOrderAndKeepsWhatTheRulesDoNotOwn) {
  world_->Own("a", "stage");                                        // names churn-a: it stays
  world_->configs["churn-hand-pr7"] = {std::nullopt, {"churn-b"}};  // uses churn-b: it stays
  world_->configs["churn-c-pr7"] = {"churn-prod-3", {"churn-c"}};   // another endpoint's tag
  ASSERT_TRUE(Delete());
  EXPECT_THAT(scaling_->calls, ElementsAre(std::string("DescribeScalableTarget ") + kTarget,
                                           std::string("DeregisterScalableTarget ") + kTarget));
  EXPECT_THAT(Deletes(), ElementsAre("DeleteEndpoint churn-pr7", "DeleteEndpointConfig churn-a-pr7",
                                     "DeleteEndpointConfig churn-b-pr7"));
  EXPECT_THAT(
      capture_.Messages().back(),
      "Endpoint churn-pr7 is deleted: deleted 1 scalable target (" + std::string(kTarget) +
          "), 2 endpoint configurations (churn-a-pr7, churn-b-pr7) and no models; kept endpoint "
          "configuration churn-c-pr7: its pelorin/version tag is \"churn-prod-3\", not "
          "churn-pr7-<package version>, so this tool did not make it for endpoint churn-pr7; "
          "endpoint configuration churn-hand-pr7: it has no pelorin/version tag, so this tool did "
          "not make it for endpoint churn-pr7; model churn-a (of endpoint configuration "
          "churn-a-pr7): endpoint configuration churn-a-stage, which stays, is named after it; "
          "model churn-b (of endpoint configuration churn-b-pr7): endpoint configuration "
          "churn-hand-pr7, which stays, still uses it");
  EXPECT_THAT(clock_.sleeps(), ElementsAre(kEndpointPollInterval));  // one Deleting answer
}

// A retried job finds the endpoint Deleting, or gone, or a configuration or model gone after the
// listing: none of it is a failure, and nothing is sent twice.
TEST_F(DeletionTest, WhatAnotherRunDeletedIsNoFailure) {
  world_->statuses = {"Deleting"};
  world_->exists = true;
  world_->onCall = [&](const std::string& call) {
    if (call == "DescribeEndpoint" && world_->calls.size() > 1) world_->exists = false;
  };
  world_->deletingDescribes = 0;
  world_->goneMeanwhile = {"churn-a-pr7"};
  world_->models.erase("churn-b");
  ASSERT_TRUE(Delete());
  EXPECT_THAT(Deletes(), ElementsAre("DeleteEndpointConfig churn-b-pr7", "DeleteModel churn-a",
                                     "DeleteModel churn-b"));
  const std::vector<std::string> lines = capture_.Messages();
  EXPECT_THAT(lines, Contains("Endpoint churn-pr7 is being deleted already: waiting until "
                              "SageMaker no longer knows it"));
  EXPECT_THAT(lines, Contains(HasSubstr("Someone else already deleted endpoint configuration "
                                        "churn-a-pr7")));
  EXPECT_THAT(lines, Contains(HasSubstr("Someone else already deleted model churn-b")));

  // And once more: the endpoint and everything of it are gone.
  world_->calls.clear();
  scaling_->calls.clear();
  ASSERT_TRUE(Delete());
  EXPECT_THAT(Deletes(), IsEmpty());
  EXPECT_THAT(capture_.Messages(),
              Contains("endpoint churn-pr7 does not exist; nothing to delete"));
  EXPECT_EQ(capture_.Messages().back(),
            "Endpoint churn-pr7 did not exist: deleted no endpoint configurations and no models; "
            "kept nothing");
}

// Each failure says what was done before it; the configurations stay while the endpoint does.
TEST_F(DeletionTest, FailuresStopBeforeWhatDependsOnThem) {
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    const char* error;
    std::vector<std::string> deletes;
  };
  const Case cases[] = {
      {"still updating after 90 minutes",
       [](World& w) { w.statuses = {"Updating"}; },
       "endpoint churn-pr7 was still changing after 90 minutes (last status \"Updating\"), so "
       "nothing was deleted; run the job again once it has settled",
       {}},
      {"the deletion fails",
       [](World& w) {
         w.deleteFails = true;
         w.statuses = {"InService", "Failed"};
       },
       "endpoint churn-pr7 is \"Failed\" after its deletion was asked for, so its endpoint "
       "configurations and models were not deleted",
       {"DeleteEndpoint churn-pr7"}},
      {"a configuration's delete is refused",
       [](World& w) { w.refused = {"churn-a-pr7"}; },
       "deleting what endpoint churn-pr7 left behind did not finish: could not delete endpoint "
       "configuration churn-a-pr7: AccessDeniedException: no; run the job again to finish",
       {"DeleteEndpoint churn-pr7", "DeleteEndpointConfig churn-a-pr7",
        "DeleteEndpointConfig churn-b-pr7", "DeleteModel churn-b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_ = std::make_shared<World>();
    world_->Own("a");
    world_->Own("b");
    c.arrange(*world_);
    base::Status status = Delete();
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(), HasSubstr(c.error));
    EXPECT_EQ(Deletes(), c.deletes);
  }
}

TEST_F(DeletionTest, AnInterruptStopsTheWaitAndDeletesNothing) {
  world_->statuses = {"Updating"};
  int describes = 0;
  world_->onCall = [&](const std::string& call) {
    if (call == "DescribeEndpoint" && ++describes == 2) ctx_.Cancel("interrupted by SIGTERM");
  };
  base::Status status = Delete();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(base::ErrorKind::kCanceled));
  EXPECT_THAT(status.error().message(),
              HasSubstr("while waiting for endpoint churn-pr7 to settle before deleting it (last "
                        "status \"Updating\"); nothing was deleted"));
  EXPECT_THAT(Deletes(), IsEmpty());
  EXPECT_THAT(scaling_->calls, IsEmpty());
}

// A target deregistered by someone else between the look and the deregistration is gone as
// wanted; without one registered nothing is deregistered.
TEST_F(DeletionTest, TargetsAlreadyGoneAreNoFailure) {
  scaling_->goneAtDeregister = true;
  ASSERT_TRUE(Delete());
  scaling_->registered.clear();
  world_ = std::make_shared<World>();
  scaling_->calls.clear();
  ASSERT_TRUE(Delete());
  EXPECT_THAT(scaling_->calls, ElementsAre(std::string("DescribeScalableTarget ") + kTarget));
}

// A dry run waits for nothing and sends no write; every line but the status says it is one.
TEST_F(DeletionTest, ADryRunWaitsForNothingAndDeletesNothing) {
  world_->statuses = {"Updating"};
  ASSERT_TRUE(Delete({{"PLRAI_DRY_RUN", "True"}}));
  EXPECT_THAT(clock_.sleeps(), IsEmpty());
  EXPECT_THAT(Deletes(), IsEmpty());
  EXPECT_THAT(scaling_->calls, ElementsAre(std::string("DescribeScalableTarget ") + kTarget));
  const std::vector<std::string> lines = capture_.Messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Updating");
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_THAT(lines[i], ::testing::StartsWith("dry run: "));
  EXPECT_THAT(lines, Contains("dry run: endpoint churn-pr7 is Updating: the deletion would wait "
                              "for it to settle"));
  EXPECT_THAT(lines.back(), HasSubstr("nothing was deleted"));
}

}  // namespace
}  // namespace plrai::service
