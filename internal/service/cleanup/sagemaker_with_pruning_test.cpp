// Tests of cleaning up over a scripted gateway: what is deleted and kept, the dry run, an update
// that starts meanwhile, failed requests and interrupts, and running only after a success.
#include "internal/service/cleanup/sagemaker_with_pruning.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/env.hpp"
#include "tests/support/default_logger_capture.hpp"

namespace plrai::service::cleanup {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Env = std::map<std::string, std::string, std::less<>>;

constexpr char kPrefix[] = "arn:aws:sagemaker:eu-west-1:123456789012:endpoint-config/";
// 2026-12-20T10:00:00Z and one second per pipeline after it.
constexpr double kT0 = 1797760800;

std::string Arn(const std::string& name) { return kPrefix + name; }

// A gateway that records the calls of cleaning up as one line each and answers from scripts.
class PruningGateway : public client::Sagemaker {
 public:
  std::vector<std::string> calls;
  base::Result<client::DescribeEndpointResult> endpoint = client::DescribeEndpointResult{
      "InService", "arn:endpoint", "churn-p4-prod", std::nullopt, std::nullopt};
  std::vector<base::Result<client::ListEndpointConfigsPage>> pages;
  std::map<std::string, base::Result<client::ListTagsPage>> tags;  // by ARN; else no tags
  // The pages after the first, by ARN and the token that asks for them; else no tags.
  std::map<std::pair<std::string, std::string>, client::ListTagsPage> later_tags;
  std::map<std::string, base::Result<client::DescribeEndpointConfigResult>> configs;
  std::set<std::string> refused;  // names whose delete is refused
  std::set<std::string> gone;     // configurations another run deleted after the listing
  std::function<void(const std::string&)> on_call;

  base::Status CreateEndpoint(const base::Context&, std::string_view, std::string_view) override {
    return Record("CreateEndpoint");
  }
  base::Result<std::string> CreateEndpointConfig(
      const base::Context&, const client::CreateEndpointConfigInput&) override {
    return Fails("CreateEndpointConfig");
  }
  base::Result<std::string> CreateModel(const base::Context&,
                                        const client::CreateModelInput&) override {
    return Fails("CreateModel");
  }
  base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context&, const client::DescribeEndpointInput& dei) override {
    Log("DescribeEndpoint " + dei.EndpointName);
    return endpoint;
  }
  base::Result<client::DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context&, const client::DescribeEndpointConfigInput& deci) override {
    Log("DescribeEndpointConfig " + deci.EndpointConfigName);
    if (auto it = configs.find(deci.EndpointConfigName); it != configs.end()) return it->second;
    // The tool's pairing: configuration MODEL-suffix-ENV serves model MODEL-suffix.
    const std::string& name = deci.EndpointConfigName;
    const std::string model = name.substr(0, name.rfind('-'));
    return client::DescribeEndpointConfigResult{
        Arn(name), {client::ProductionVariant{"AllTraffic", model, 1, "ml", 1}}};
  }
  base::Result<client::DescribeModelResult> DescribeModel(
      const base::Context&, const client::DescribeModelInput&) override {
    return Fails("DescribeModel");
  }
  base::Result<client::ListEndpointsPage> ListEndpointsWithEndpointNameContains(
      const base::Context&, std::string_view, const std::optional<std::string>&) override {
    return Fails("ListEndpoints");
  }
  base::Result<std::vector<client::ModelPackageSummary>>
  ListModelPackagesSortedByLatestCreationTime(const base::Context&, std::string_view) override {
    return Fails("ListModelPackages");
  }
  base::Result<client::ModelPackagesPage> ListModelPackages(
      const base::Context&, std::string_view, const std::optional<std::string>&) override {
    return Fails("ListModelPackages");
  }
  base::Status UpdateEndoint(const base::Context&, std::string_view, std::string_view,
                             const client::UpdateEndpointOptions&) override {
    return Record("UpdateEndpoint");
  }
  base::Result<client::ListEndpointConfigsPage> ListEndpointConfigs(
      const base::Context&, std::string_view nameContains,
      const std::optional<std::string>& nextToken) override {
    Log(fmt::format("ListEndpointConfigs {} {}", nameContains, nextToken.value_or("-")));
    if (lists_ >= pages.size()) return client::ListEndpointConfigsPage{};
    return pages[lists_++];
  }
  base::Result<client::ListTagsPage> ListTags(
      const base::Context&, std::string_view arn,
      const std::optional<std::string>& nextToken) override {
    const std::string name(arn.substr(std::string_view(kPrefix).size()));
    if (nextToken) {
      Log("ListTags " + name + " " + *nextToken);
      auto it = later_tags.find({std::string(arn), *nextToken});
      return it != later_tags.end() ? it->second : client::ListTagsPage{};
    }
    Log("ListTags " + name);
    if (auto it = tags.find(std::string(arn)); it != tags.end()) return it->second;
    return client::ListTagsPage{};
  }
  base::Status AddTags(const base::Context&, std::string_view,
                       const std::vector<client::Tag>&) override {
    return Record("AddTags");
  }
  base::Status DeleteEndpointConfig(const base::Context&, std::string_view name) override {
    Log("DeleteEndpointConfig " + std::string(name));
    if (refused.contains(std::string(name))) return base::Fail("AccessDeniedException: no");
    if (gone.contains(std::string(name))) {
      const std::string message =
          "Could not find endpoint configuration \"" + Arn(std::string(name)) + "\".";
      return base::Fail(base::Error("ValidationException: " + message)
                            .WithRefusal(base::ServiceRefusal{.service = "SageMaker",
                                                              .operation = "DeleteEndpointConfig",
                                                              .status = 400,
                                                              .code = "ValidationException",
                                                              .message = message}));
    }
    return {};
  }
  base::Status DeleteModel(const base::Context&, std::string_view name) override {
    Log("DeleteModel " + std::string(name));
    if (refused.contains(std::string(name))) return base::Fail("AccessDeniedException: no");
    return {};
  }
  base::Status DeleteEndpoint(const base::Context&, std::string_view name) override {
    return Record("DeleteEndpoint " + std::string(name));
  }
  base::Result<std::string> CreateInferenceComponent(
      const base::Context&, const client::CreateInferenceComponentInput& input) override {
    Log("CreateInferenceComponent " + input.InferenceComponentName);
    return base::Fail("not expected");
  }
  base::Result<std::string> UpdateInferenceComponent(
      const base::Context&, const client::UpdateInferenceComponentInput& input) override {
    Log("UpdateInferenceComponent " + input.InferenceComponentName);
    return base::Fail("not expected");
  }
  base::Result<client::DescribeInferenceComponentResult> DescribeInferenceComponent(
      const base::Context&, std::string_view name) override {
    Log("DescribeInferenceComponent " + std::string(name));
    return base::Fail("not expected");
  }
  base::Status DeleteInferenceComponent(const base::Context&, std::string_view name) override {
    Log("DeleteInferenceComponent " + std::string(name));
    return base::Fail("not expected");
  }
  base::Result<client::ListInferenceComponentsPage> ListInferenceComponents(
      const base::Context&, std::string_view name, const std::optional<std::string>&) override {
    Log("ListInferenceComponents " + std::string(name));
    return base::Fail("not expected");
  }

  // A configuration the tool made for the endpoint, and its version tag.
  client::EndpointConfigSummary Own(const std::string& name, int version) {
    tags[Arn(name)] =
        client::ListTagsPage{{{"pelorin/pipeline-id", "x"},
                              {"pelorin/version", "churn-prod-" + std::to_string(version)}},
                             std::nullopt};
    return {name, Arn(name), kT0 + version};
  }

 private:
  void Log(std::string call) {
    calls.push_back(call);
    if (on_call) on_call(call);
  }
  base::Status Record(const std::string& operation) {
    Log(operation);
    return base::Fail(operation + " is not expected");
  }
  std::unexpected<base::Error> Fails(const std::string& operation) {
    Log(operation);
    return base::Fail(operation + " is not expected");
  }
  size_t lists_ = 0;
};

// Cleaning up over the fake, for endpoint churn-prod, with the lines it writes as "msg" or
// "WARN msg".
class PruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.ModelName = "churn";
    config_.RegionName = "eu-west-1";
    config_.ModelNameSuffix = "p4";
    config_.DeployEnvironment = "prod";
  }

  // Four pipelines to prod (p2 also to stage), a hand-made configuration and one of another
  // endpoint, over two pages as SageMaker lists them.
  void FourPipelines() {
    client::EndpointConfigSummary hand{"churn-hand-prod", Arn("churn-hand-prod"), kT0};
    client::EndpointConfigSummary stage{"churn-p2-stage", Arn("churn-p2-stage"), kT0 + 2.5};
    gateway_.tags[stage.EndpointConfigArn] =
        client::ListTagsPage{{{"pelorin/version", "churn-stage-2"}}, std::nullopt};
    gateway_.pages = {
        client::ListEndpointConfigsPage{
            {gateway_.Own("churn-p4-prod", 4), gateway_.Own("churn-p3-prod", 3), stage}, "page2"},
        client::ListEndpointConfigsPage{
            {gateway_.Own("churn-p2-prod", 2), gateway_.Own("churn-p1-prod", 1), hand},
            std::nullopt},
    };
  }

  void ClearLines() { from_ = capture_.records().size(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    const std::vector<std::string> records = capture_.records();
    for (size_t i = from_; i < records.size(); ++i) {
      const std::string& record = records[i];
      const json r = json::parse(record);
      const std::string msg = r["msg"];
      out.push_back(r["level"] == "WARN" ? "WARN " + msg : msg);
    }
    return out;
  }

  void Prune(int keep, bool dryRun = false) {
    PruneEndpoint(ctx_, gateway_, config_, PruneSettings{keep, dryRun});
  }

  testsupport::DefaultLoggerCapture capture_;
  base::Context ctx_ = base::Context::Background().WithCancel();
  PruningGateway gateway_;
  SagemakerConfig config_;
  size_t from_ = 0;
};

TEST_F(PruneTest, DeletesTheOldestOfTheEndpointsOwnAndTheModelsNoneIsLeftFor) {
  FourPipelines();
  Prune(2);
  EXPECT_THAT(
      gateway_.calls,
      ElementsAre("DescribeEndpoint churn-prod", "ListEndpointConfigs churn- -",
                  "ListEndpointConfigs churn- page2", "ListTags churn-p4-prod",
                  "ListTags churn-p3-prod", "ListTags churn-p2-prod", "ListTags churn-p1-prod",
                  "ListTags churn-hand-prod", "DescribeEndpointConfig churn-p1-prod",
                  // the endpoint again, right before each delete
                  "DescribeEndpoint churn-prod", "DeleteEndpointConfig churn-p1-prod",
                  "DescribeEndpointConfig churn-p2-prod", "DescribeEndpoint churn-prod",
                  "DeleteEndpointConfig churn-p2-prod", "DescribeEndpoint churn-prod",
                  // the staying ones, for the models they use
                  "DescribeEndpointConfig churn-p4-prod", "DescribeEndpointConfig churn-p3-prod",
                  "DeleteModel churn-p1"));
  EXPECT_THAT(
      Lines(),
      ElementsAre("Deleted endpoint configuration churn-p1-prod (created 2026-12-20T10:00:01Z)",
                  "Deleted endpoint configuration churn-p2-prod (created 2026-12-20T10:00:02Z)",
                  "Deleted model churn-p1 (of endpoint configuration churn-p1-prod, created "
                  "2026-12-20T10:00:01Z)",
                  "Cleaned up endpoint churn-prod: kept 2 of its configurations (churn-p4-prod, "
                  "churn-p3-prod), deleted 2 endpoint configurations and 1 model"));
}

TEST_F(PruneTest, TheVersionTagIsLookedForOnEveryPageOfTagsUpToTheBound) {
  FourPipelines();
  // p1's version tag comes on the second page; p2's pages never end.
  const std::string p1 = Arn("churn-p1-prod");
  const std::string p2 = Arn("churn-p2-prod");
  gateway_.tags[p1] = client::ListTagsPage{{{"pelorin/pipeline-id", "x"}}, "t2"};
  gateway_.later_tags[{p1, "t2"}] =
      client::ListTagsPage{{{"pelorin/version", "churn-prod-1"}}, std::nullopt};
  gateway_.tags[p2] = client::ListTagsPage{{{"team", "ml"}}, "more"};
  gateway_.later_tags[{p2, "more"}] = client::ListTagsPage{{{"team", "ml"}}, "more"};
  Prune(2);
  EXPECT_THAT(gateway_.calls, Contains("ListTags churn-p1-prod t2"));
  EXPECT_EQ(std::count(gateway_.calls.begin(), gateway_.calls.end(), "ListTags churn-p2-prod more"),
            kMaxPruneTagPages - 1);
  // p2, whose tags could not all be read, is not taken for one of the endpoint's.
  EXPECT_THAT(gateway_.calls, Contains("DeleteEndpointConfig churn-p1-prod"));
  EXPECT_THAT(gateway_.calls, Not(Contains("DeleteEndpointConfig churn-p2-prod")));
  EXPECT_THAT(Lines(),
              Contains("WARN endpoint configuration churn-p2-prod has more than 5 pages of "
                       "tags, so it is kept"));
}

TEST_F(PruneTest, DryRunNamesTheSameAndDeletesNothing) {
  FourPipelines();
  Prune(2, /*dryRun=*/true);
  for (const std::string& call : gateway_.calls) EXPECT_THAT(call, Not(HasSubstr("Delete")));
  EXPECT_THAT(
      Lines(),
      ElementsAre(
          "Would delete endpoint configuration churn-p1-prod (created 2026-12-20T10:00:01Z)",
          "Would delete endpoint configuration churn-p2-prod (created 2026-12-20T10:00:02Z)",
          "Would delete model churn-p1 (of endpoint configuration churn-p1-prod, created "
          "2026-12-20T10:00:01Z)",
          "Dry run (ENDPOINT_PRUNE_DRY_RUN=true): endpoint churn-prod keeps 2 of its "
          "configurations (churn-p4-prod, churn-p3-prod), and 2 endpoint configurations and 1 "
          "model would be deleted; nothing was deleted"));
}

TEST_F(PruneTest, TheServedAndPendingConfigurationsStayWhateverTheirAge) {
  FourPipelines();
  config_.EndpointConfigurationName = "churn-p1-prod";  // this run rolled back to p1
  // Since then another update to p2 ended.
  gateway_.endpoint = client::DescribeEndpointResult{"InService", "arn:endpoint", "churn-p2-prod",
                                                     std::nullopt, std::nullopt};
  Prune(1);
  EXPECT_THAT(gateway_.calls, Contains("DeleteEndpointConfig churn-p3-prod"));
  EXPECT_THAT(gateway_.calls, Not(Contains(HasSubstr("DeleteEndpointConfig churn-p1"))));
  EXPECT_THAT(gateway_.calls, Not(Contains(HasSubstr("DeleteEndpointConfig churn-p2"))));
  EXPECT_THAT(Lines(), Contains(HasSubstr("kept 3 of its configurations (churn-p4-prod, "
                                          "churn-p2-prod, churn-p1-prod), deleted 1 endpoint "
                                          "configuration and 1 model")));

  // Another update under way, to p2: which configurations it still needs is not known.
  ClearLines();
  gateway_ = PruningGateway();
  FourPipelines();
  gateway_.endpoint =
      client::DescribeEndpointResult{"Updating", "arn:endpoint", "churn-p1-prod", std::nullopt,
                                     client::PendingDeployment{"churn-p2-prod", {}}};
  Prune(1);
  EXPECT_THAT(gateway_.calls, ElementsAre("DescribeEndpoint churn-prod"));
  EXPECT_THAT(Lines(), ElementsAre("WARN not cleaning up endpoint churn-prod: it is being updated "
                                   "to endpoint configuration churn-p2-prod, not to this run's "
                                   "churn-p1-prod, so another deployment is under way and may "
                                   "need the older configurations; nothing was deleted"));
}

// Another update of the endpoint starts while cleaning up goes on: the endpoint is described
// again right before each delete, and what it is on or moving to then is never deleted.
TEST_F(PruneTest, AnUpdateThatStartsWhileCleaningUpKeepsWhatItNeeds) {
  struct Case {
    const char* name;
    const char* when;  // the call after which the endpoint changes
    client::DescribeEndpointResult endpoint;
    std::vector<std::string> deleted;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"an update to p1 starts before the first delete",
       "DescribeEndpointConfig churn-p1-prod",
       {"Updating", "arn:endpoint", "churn-p4-prod", std::nullopt,
        client::PendingDeployment{"churn-p1-prod", {}}},
       {},
       {"WARN not cleaning up endpoint churn-prod: it is being updated to endpoint configuration "
        "churn-p1-prod, not to this run's churn-p4-prod, so another deployment is under way and "
        "may need the older configurations; nothing more is deleted"}},
      {"an update to p2 starts after the first delete",
       "DeleteEndpointConfig churn-p1-prod",
       {"Updating", "arn:endpoint", "churn-p4-prod", std::nullopt,
        client::PendingDeployment{"churn-p2-prod", {}}},
       {"DeleteEndpointConfig churn-p1-prod"},
       {"Deleted endpoint configuration churn-p1-prod (created 2026-12-20T10:00:01Z)",
        "WARN not cleaning up endpoint churn-prod: it is being updated to endpoint configuration "
        "churn-p2-prod, not to this run's churn-p4-prod, so another deployment is under way and "
        "may need the older configurations; nothing more is deleted"}},
      {"an update to p2 ended before its delete",
       "DeleteEndpointConfig churn-p1-prod",
       {"InService", "arn:endpoint", "churn-p2-prod", std::nullopt, std::nullopt},
       // p2 and its model stay; p1's model, which nothing uses, goes
       {"DeleteEndpointConfig churn-p1-prod", "DeleteModel churn-p1"},
       {"Deleted endpoint configuration churn-p1-prod (created 2026-12-20T10:00:01Z)",
        "Kept endpoint configuration churn-p2-prod: endpoint churn-prod has moved to it since",
        "Deleted model churn-p1 (of endpoint configuration churn-p1-prod, created "
        "2026-12-20T10:00:01Z)",
        "Cleaned up endpoint churn-prod: kept 3 of its configurations (churn-p4-prod, "
        "churn-p3-prod, churn-p2-prod), deleted 1 endpoint configuration and 1 model"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    gateway_ = PruningGateway();
    FourPipelines();
    gateway_.on_call = [&](const std::string& call) {
      if (call == c.when) gateway_.endpoint = c.endpoint;
    };
    Prune(2);
    std::vector<std::string> deletes;
    for (const std::string& call : gateway_.calls) {
      if (call.starts_with("Delete")) deletes.push_back(call);
    }
    EXPECT_THAT(deletes, ElementsAreArray(c.deleted));
    EXPECT_THAT(Lines(), ElementsAreArray(c.lines));
  }
}

TEST_F(PruneTest, AModelAStayingConfigurationUsesIsKept) {
  FourPipelines();
  // p3 was made by hand to serve p1's model.
  gateway_.configs["churn-p3-prod"] = client::DescribeEndpointConfigResult{
      Arn("churn-p3-prod"), {client::ProductionVariant{"AllTraffic", "churn-p1", 1, "ml", 1}}};
  Prune(2);
  EXPECT_THAT(gateway_.calls, Not(Contains(HasSubstr("DeleteModel"))));
  EXPECT_THAT(Lines(), Contains("Kept model churn-p1 (of endpoint configuration churn-p1-prod): "
                                "endpoint configuration churn-p3-prod, which stays, still uses "
                                "it"));
}

TEST_F(PruneTest, AfterAListingCutShortTheSummarySaysSo) {
  FourPipelines();
  gateway_.pages[0] = base::Fail("ThrottlingException: slow down");
  Prune(2);
  EXPECT_EQ(Lines().back(),
            "Cleaned up endpoint churn-prod: kept none of those listed, deleted 0 endpoint "
            "configurations and 0 models; the listing of endpoint configurations whose name "
            "contains churn- was incomplete (see the warning above), so what it missed is left for "
            "the next run");
}

struct FailureCase {
  const char* name;
  std::function<void(PruningGateway&)> script;
  std::vector<std::string> deleted;  // every Delete call, in order
  const char* warning;               // a part of the one warning
};

TEST_F(PruneTest, AFailedRequestIsAWarningAndTheRestGoesOnWhereItSafelyCan) {
  const FailureCase cases[] = {
      {"the endpoint cannot be described",
       [](PruningGateway& g) { g.endpoint = base::Fail("ThrottlingException: slow down"); },
       {},
       "not cleaning up endpoint churn-prod: describing it failed"},
      {"the second page cannot be listed",
       [](PruningGateway& g) { g.pages[1] = base::Fail("ThrottlingException: slow down"); },
       {},
       "failed after 1 pages; only those listed are cleaned up"},
      {"the tags of one cannot be read",
       [](PruningGateway& g) { g.tags[Arn("churn-p1-prod")] = base::Fail("AccessDenied: tags"); },
       {"DeleteEndpointConfig churn-p2-prod"},
       "could not read the tags of endpoint configuration churn-p1-prod, so it is kept"},
      {"one cannot be described",
       [](PruningGateway& g) { g.configs["churn-p1-prod"] = base::Fail("AccessDenied: describe"); },
       {"DeleteEndpointConfig churn-p2-prod"},
       "could not describe endpoint configuration churn-p1-prod to learn its models"},
      {"one delete is refused",
       [](PruningGateway& g) { g.refused.insert("churn-p1-prod"); },
       {"DeleteEndpointConfig churn-p1-prod", "DeleteEndpointConfig churn-p2-prod"},
       "could not delete endpoint configuration churn-p1-prod, so it and its models are kept: "
       "AccessDeniedException"},
      {"a model delete is refused",
       [](PruningGateway& g) { g.refused.insert("churn-p1"); },
       {"DeleteEndpointConfig churn-p1-prod", "DeleteEndpointConfig churn-p2-prod",
        "DeleteModel churn-p1"},
       "could not delete model churn-p1: AccessDeniedException"},
      {"a staying configuration cannot be described",
       [](PruningGateway& g) { g.configs["churn-p3-prod"] = base::Fail("AccessDenied: describe"); },
       {"DeleteEndpointConfig churn-p1-prod", "DeleteEndpointConfig churn-p2-prod"},
       "no model is deleted: could not describe endpoint configuration churn-p3-prod, which stays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    gateway_ = PruningGateway();
    FourPipelines();
    c.script(gateway_);
    Prune(2);
    std::vector<std::string> deletes;
    for (const std::string& call : gateway_.calls) {
      if (call.starts_with("Delete")) deletes.push_back(call);
    }
    EXPECT_THAT(deletes, ElementsAreArray(c.deleted));
    std::vector<std::string> warnings;
    for (const std::string& line : Lines()) {
      if (line.starts_with("WARN ")) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(Lines());
    EXPECT_THAT(warnings[0], HasSubstr(c.warning));
  }
}

TEST_F(PruneTest, AConfigurationAnotherRunDeletedMeanwhileCountsAsDeleted) {
  FourPipelines();
  gateway_.gone.insert("churn-p1-prod");
  Prune(2);
  EXPECT_EQ(gateway_.calls.back(), "DeleteModel churn-p1");
  EXPECT_THAT(Lines(), Contains("Someone else already deleted endpoint configuration "
                                "churn-p1-prod (created 2026-12-20T10:00:01Z)"));
  for (const std::string& line : Lines()) EXPECT_THAT(line, Not(HasSubstr("WARN")));
}

TEST_F(PruneTest, AListingCutShortByItsBoundDeletesConfigurationsButNoModel) {
  FourPipelines();
  // Every page names a next one; the first has the endpoint's four, the rest are empty.
  auto first = *gateway_.pages[0];
  auto second = *gateway_.pages[1];
  first.EndpointConfigs.insert(first.EndpointConfigs.end(), second.EndpointConfigs.begin(),
                               second.EndpointConfigs.end());
  gateway_.pages.assign(kMaxPruneListPages + 5, client::ListEndpointConfigsPage{{}, "more"});
  gateway_.pages[0] = first;
  gateway_.pages[0]->NextToken = "more";
  Prune(2);
  int lists = 0;
  for (const std::string& call : gateway_.calls) lists += call.starts_with("ListEndpointConfigs");
  EXPECT_EQ(lists, kMaxPruneListPages);
  EXPECT_THAT(gateway_.calls, Contains("DeleteEndpointConfig churn-p1-prod"));
  EXPECT_THAT(gateway_.calls, Not(Contains(HasSubstr("DeleteModel"))));
  EXPECT_THAT(Lines(), Contains(HasSubstr("WARN SageMaker listed more than 50 pages")));
  EXPECT_THAT(Lines(), Contains(HasSubstr("WARN no model is deleted: not every endpoint "
                                          "configuration whose name contains churn- was listed")));
}

TEST_F(PruneTest, AnInterruptStopsItBeforeTheNextRequest) {
  FourPipelines();
  ctx_.Cancel("interrupted by SIGTERM");
  Prune(2);
  EXPECT_THAT(gateway_.calls, IsEmpty());
  EXPECT_THAT(Lines(), ElementsAre("WARN not cleaning up endpoint churn-prod: the run was "
                                   "interrupted (interrupted by SIGTERM) after the endpoint was "
                                   "in service; nothing was deleted"));

  ClearLines();
  gateway_ = PruningGateway();
  ctx_ = base::Context::Background().WithCancel();
  FourPipelines();
  gateway_.on_call = [this](const std::string& call) {
    if (call == "DeleteEndpointConfig churn-p1-prod") ctx_.Cancel("interrupted by SIGINT");
  };
  Prune(2);
  EXPECT_EQ(gateway_.calls.back(), "DeleteEndpointConfig churn-p1-prod");
  EXPECT_THAT(Lines(), Contains(HasSubstr("WARN cleaning up endpoint churn-prod stopped while "
                                          "deleting endpoint configurations: interrupted by "
                                          "SIGINT; nothing more is deleted")));
}

// The plain or tracked steps: records the endpoint step and answers it.
class PruningSteps : public Sagemaker {
 public:
  explicit PruningSteps(std::vector<std::string>& calls) : calls_(calls) {}
  base::Status CreateEndpointConfig(const base::Context&) override { return {}; }
  base::Status CreateModel(const base::Context&) override { return {}; }
  base::Status PollEndpointToBeInService(const base::Context&) override { return {}; }
  base::Status UpsertEndpoint(const base::Context&) override {
    calls_.push_back("UpsertEndpoint and its reports");
    return answer;
  }
  base::Status RollbackEndpoint(const base::Context&) override {
    calls_.push_back("RollbackEndpoint and its reports");
    return answer;
  }
  base::Status DeleteEndpoint(const base::Context&) override {
    calls_.push_back("DeleteEndpoint");
    return answer;
  }
  base::Status answer;

 private:
  std::vector<std::string>& calls_;
};

struct StepCase {
  const char* name;
  Env env;
  base::Status upsert;
  const char* error;  // a part of the step's error, or nullptr
  std::vector<std::string> calls;
};

TEST_F(PruneTest, TheEndpointStepCleansUpOnlyAfterItsSuccess) {
  const std::vector<std::string> succeeded{"UpsertEndpoint and its reports",
                                           "DescribeEndpoint churn-prod"};
  const StepCase cases[] = {
      {"success", {{"ENDPOINT_KEEP_CONFIGURATIONS", "2"}}, {}, nullptr, succeeded},
      {"failure",
       {{"ENDPOINT_KEEP_CONFIGURATIONS", "2"}},
       base::Fail("endpoint churn-prod is Failed"),
       "endpoint churn-prod is Failed",
       {"UpsertEndpoint and its reports"}},
      {"a bad value fails before the step",
       {{"ENDPOINT_KEEP_CONFIGURATIONS", "0"}},
       {},
       R"(ENDPOINT_KEEP_CONFIGURATIONS is "0", but it takes a whole number)",
       {}},
      {"a dry run without keep",
       {{"ENDPOINT_PRUNE_DRY_RUN", "true"}},
       {},
       "ENDPOINT_PRUNE_DRY_RUN=true needs ENDPOINT_KEEP_CONFIGURATIONS",
       {}},
      {"no dry run, no keep",
       {{"ENDPOINT_PRUNE_DRY_RUN", "false"}},
       {},
       nullptr,
       {"UpsertEndpoint and its reports"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = PruningGateway();
    gateway_.endpoint = base::Fail("stop here");
    std::vector<std::string> calls;
    gateway_.on_call = [&](const std::string& call) { calls.push_back(call); };
    auto steps = std::make_shared<PruningSteps>(calls);
    steps->answer = c.upsert;
    std::shared_ptr<client::Sagemaker> gateway(&gateway_, [](client::Sagemaker*) {});
    ASSERT_TRUE(PruneRequested(base::MapEnv(c.env)));
    auto svc =
        std::make_shared<SagemakerWithPruningImpl>(steps, gateway, &config_, base::MapEnv(c.env));
    auto status = svc->UpsertEndpoint(ctx_);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_THAT(status.error().message(), HasSubstr(c.error));
    }
    EXPECT_THAT(calls, ElementsAreArray(c.calls));
  }
  // Neither variable set: no cleaning up to wrap the steps in.
  EXPECT_FALSE(PruneRequested(base::MapEnv(Env{{"ENDPOINT_KEEP_CONFIGURATIONS", ""}})));
}

}  // namespace
}  // namespace plrai::service::cleanup
