#include "internal/service/package_choice/package_choice.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/aws/api_error.hpp"
#include "tests/support/sagemaker_gateway_stub.hpp"

namespace plrai::service::package_choice {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Env = std::map<std::string, std::string, std::less<>>;
using Kind = PackageChoice::Kind;

constexpr char kArn[] = "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/";

std::string ArnOf(int version) { return kArn + std::to_string(version); }

const PackageGroup kChurn{"churn", "churn", std::nullopt};

client::ModelPackageSummary Package(int version, const char* status) {
  return {"churn", version, ArnOf(version), "Completed", status};
}

TEST(PackageChoiceTest, ValuesTakenAndRefused) {
  struct Case {
    const char* value;
    std::optional<PackageChoice> choice;  // nullopt with `error` set: refused
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"7", PackageChoice{Kind::kVersion, 7, ""}},
      {"007", PackageChoice{Kind::kVersion, 7, ""}},
      {"previous", PackageChoice{Kind::kPrevious, 0, ""}},
      {"PREVIOUS", PackageChoice{Kind::kPrevious, 0, ""}},
      {"arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/5",
       PackageChoice{Kind::kArn, 5,
                     "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/5"}},
      // SageMaker writes the group in lower case in its ARNs.
      {"arn:aws:sagemaker:eu-west-1:123456789012:model-package/CHURN/5",
       PackageChoice{Kind::kArn, 5,
                     "arn:aws:sagemaker:eu-west-1:123456789012:model-package/CHURN/5"}},
      {"0", std::nullopt, "MODEL_PACKAGE_VERSION is \"0\", but it takes a version number"},
      {"-1", std::nullopt, "MODEL_PACKAGE_VERSION is \"-1\", but it takes a version number"},
      {" 7", std::nullopt, "MODEL_PACKAGE_VERSION is \" 7\", but it takes a version number"},
      {"latest", std::nullopt,
       "MODEL_PACKAGE_VERSION is \"latest\", but it takes a version number"},
      {"arn:aws:sagemaker:eu-west-1:123456789012:model-package/other/5", std::nullopt,
       "but that is a package of group other, and this step deploys group churn (MODEL_NAME or "
       "MODEL_PACKAGE_GROUP)"},
      {"arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn", std::nullopt,
       "but an ARN here must be a versioned model package's"},
      {"arn:aws:sagemaker:eu-west-1:123456789012:model/churn-1", std::nullopt,
       "but an ARN here must be a versioned model package's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Env env{{"MODEL_PACKAGE_VERSION", c.value}};
    auto loaded = LoadPackageChoice(base::MapEnv(env), kChurn);
    if (c.error == nullptr) {
      ASSERT_TRUE(loaded) << loaded.error().message();
      EXPECT_EQ(*loaded, c.choice);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_THAT(loaded.error().message(), HasSubstr(c.error));
    }
  }
  auto unset = LoadPackageChoice(base::MapEnv(Env{}), kChurn);
  ASSERT_TRUE(unset);
  EXPECT_EQ(*unset, std::nullopt);
}

TEST(PackageChoiceTest, ArnParts) {
  EXPECT_EQ(ParsePackageArn("arn:aws-cn:sagemaker:cn-north-1:123456789012:model-package/a-b/12"),
            (PackageArnParts{"a-b", 12}));
  for (const char* bad : {"", "arn:aws:sagemaker:eu-west-1:1:model-package/churn/0",
                          "arn:aws:sagemaker:eu-west-1:1:model-package//3",
                          "arn:aws:sagemaker:eu-west-1:1:model-package/churn/3/4",
                          "arn:aws:s3:eu-west-1:1:model-package/churn/3",
                          "arn:aws:sagemaker::1:model-package/churn/3",
                          "arn:aws:sagemaker:eu-west-1:1:x:model-package/churn/3", "churn/3"}) {
    EXPECT_EQ(ParsePackageArn(bad), std::nullopt) << bad;
  }
}

// Newest first, as SageMaker lists them: 9 pending, 8 approved, 7 rejected, 6 and 5 approved.
const std::vector<client::ModelPackageSummary> kListing = {
    Package(9, "PendingManualApproval"), Package(8, "Approved"), Package(7, "Rejected"),
    Package(6, "Approved"), Package(5, "Approved")};

TEST(PackageChoiceTest, ChoiceOverTheGroupsListing) {
  struct Case {
    const char* name;
    PackageChoice choice;
    std::optional<int32_t> served;
    std::optional<int32_t> chosen;  // nullopt: the error below
    const char* text;               // the reason line, or the error
  };
  const Case cases[] = {
      {"an approved version",
       {Kind::kVersion, 6, ""},
       std::nullopt,
       6,
       "Deploying model package version 6 of group churn, which MODEL_PACKAGE_VERSION names (the "
       "newest approved version is 8): "
       "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/6"},
      {"the newest approved",
       {Kind::kVersion, 8, ""},
       std::nullopt,
       8,
       "Deploying model package version 8 of group churn, which MODEL_PACKAGE_VERSION names (also "
       "the newest approved version): "
       "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/8"},
      {"a pending version",
       {Kind::kVersion, 9, ""},
       std::nullopt,
       std::nullopt,
       "MODEL_PACKAGE_VERSION is 9, but version 9 of group churn is PendingManualApproval, not "
       "Approved: approve it in the model registry or choose an approved version (its newest "
       "approved version is 8); no model was created"},
      {"a missing version",
       {Kind::kVersion, 12, ""},
       std::nullopt,
       std::nullopt,
       "MODEL_PACKAGE_VERSION is 12, but group churn has no version 12 (its newest approved "
       "version is 8); no model was created"},
      {"by its ARN",
       {Kind::kArn, 5, ArnOf(5)},
       std::nullopt,
       5,
       "Deploying model package version 5 of group churn, which MODEL_PACKAGE_VERSION names (the "
       "newest approved version is 8): "
       "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/5"},
      {"an ARN of another account",
       {Kind::kArn, 5, "arn:aws:sagemaker:eu-west-1:999999999999:model-package/churn/5"},
       std::nullopt,
       std::nullopt,
       "MODEL_PACKAGE_VERSION is arn:aws:sagemaker:eu-west-1:999999999999:model-package/churn/5, "
       "but version 5 of group churn here is "
       "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/5: name a package of the "
       "group in this account and region; no model was created"},
      // Rejected 7 is passed over.
      {"previous from 8",
       {Kind::kPrevious, 0, ""},
       8,
       6,
       "Deploying model package version 6 of group churn, the newest approved version older than "
       "version 8, which endpoint churn-prod serves (MODEL_PACKAGE_VERSION is previous): "
       "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/6"},
      // Serving a pending version (approved then, revoked since) still goes back from it.
      {"previous from 9", {Kind::kPrevious, 0, ""}, 9, 8, nullptr},
      {"previous from the oldest",
       {Kind::kPrevious, 0, ""},
       5,
       std::nullopt,
       "MODEL_PACKAGE_VERSION is previous, but group churn has no approved version older than "
       "version 5, which endpoint churn-prod serves; no model was created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chosen = ChooseFromListing(c.choice, kChurn, kListing, c.served, "churn-prod");
    if (c.chosen) {
      ASSERT_TRUE(chosen) << chosen.error().message();
      EXPECT_EQ(chosen->package.ModelPackageVersion, c.chosen);
      EXPECT_EQ(chosen->package.ModelPackageArn, ArnOf(*c.chosen));
      if (c.text != nullptr) {
        EXPECT_EQ(chosen->reason, c.text);
      }
    } else {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error().message(), c.text);
    }
  }
  auto none = ChooseFromListing({Kind::kVersion, 3, ""}, kChurn, {Package(3, "Rejected")},
                                std::nullopt, "churn-prod");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().message(), HasSubstr("(it has no approved version)"));
}

// A gateway with an endpoint, its configuration, models and a group listed over pages.
class Registry : public testsupport::SagemakerGatewayStub {
 public:
  std::vector<std::string> calls;
  std::optional<client::DescribeEndpointResult> endpoint;
  std::map<std::string, client::DescribeEndpointConfigResult> configs;
  std::map<std::string, client::DescribeModelResult> models;
  std::vector<client::ModelPackagesPage> pages;

  base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context&, const client::DescribeEndpointInput& in) override {
    calls.push_back("DescribeEndpoint " + in.EndpointName);
    if (!endpoint)
      return base::Fail(NotFound("Could not find endpoint \"" + in.EndpointName + "\"."));
    return *endpoint;
  }
  base::Result<client::DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context&, const client::DescribeEndpointConfigInput& in) override {
    calls.push_back("DescribeEndpointConfig " + in.EndpointConfigName);
    if (auto it = configs.find(in.EndpointConfigName); it != configs.end()) return it->second;
    return base::Fail(NotFound("Could not find endpoint configuration"));
  }
  base::Result<client::DescribeModelResult> DescribeModel(
      const base::Context&, const client::DescribeModelInput& in) override {
    calls.push_back("DescribeModel " + in.ModelName);
    if (auto it = models.find(in.ModelName); it != models.end()) return it->second;
    return base::Fail(NotFound("Could not find model \"" + in.ModelName + "\"."));
  }
  base::Result<client::ModelPackagesPage> ListModelPackages(
      const base::Context&, std::string_view group,
      const std::optional<std::string>& token) override {
    calls.push_back(fmt::format("ListModelPackages {} {}", group, token.value_or("-")));
    const size_t page = token ? std::stoul(*token) : 0;
    if (page >= pages.size()) return client::ModelPackagesPage{};
    return pages[page];
  }

  static base::Error NotFound(std::string message);
};

base::Error Registry::NotFound(std::string message) {
  return aws::RefusalError(
      aws::ApiError{"SageMaker", "Describe", 400, "r-1", "ValidationException", std::move(message)},
      {});
}

client::DescribeModelResult ModelServing(const std::string& package) {
  client::DescribeModelResult model;
  model.ModelArn = "arn:model";
  client::ContainerDefinition container;
  container.ModelPackageName = package;
  model.Containers = {container};
  return model;
}

TEST(PackageChoiceTest, PreviousGoesBackFromWhatTheEndpointServes) {
  Registry registry;
  registry.endpoint = client::DescribeEndpointResult{"InService", "arn:e", "churn-a-prod", {}, {}};
  client::DescribeEndpointConfigResult config;
  config.ProductionVariants = {
      client::ProductionVariant{"AllTraffic", "churn-a", 1, "ml.m5.large", 1.0f}};
  registry.configs["churn-a-prod"] = config;
  registry.models["churn-a"] = ModelServing(ArnOf(8));
  // Two pages, the token naming the next.
  registry.pages = {{{Package(9, "Approved"), Package(8, "Approved")}, "1"},
                    {{Package(7, "Approved")}, std::nullopt}};
  const base::Context ctx = base::Context::Background();
  auto chosen = ChoosePackage(ctx, registry, {Kind::kPrevious, 0, ""}, kChurn, "churn-prod");
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(chosen->package.ModelPackageVersion, 7);
  EXPECT_THAT(registry.calls,
              ElementsAre("DescribeEndpoint churn-prod", "DescribeEndpointConfig churn-a-prod",
                          "DescribeModel churn-a", "ListModelPackages churn -",
                          "ListModelPackages churn 1"));

  // What the endpoint serves is no package of the group.
  registry.models["churn-a"] =
      ModelServing("arn:aws:sagemaker:eu-west-1:123456789012:model-package/other/3");
  auto foreign = ChoosePackage(ctx, registry, {Kind::kPrevious, 0, ""}, kChurn, "churn-prod");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(),
            "MODEL_PACKAGE_VERSION is previous, but endpoint churn-prod serves endpoint "
            "configuration churn-a-prod, whose models (churn-a) serve no package of group churn; "
            "name the version to deploy instead; no model was created");

  registry.endpoint.reset();
  auto missing = ChoosePackage(ctx, registry, {Kind::kPrevious, 0, ""}, kChurn, "churn-prod");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "MODEL_PACKAGE_VERSION is previous, but endpoint churn-prod does not exist, so it "
            "serves no version to go back from; name the version to deploy instead; no model was "
            "created");
}

TEST(PackageChoiceTest, LaterStepsReadTheVersionFromTheModel) {
  Registry registry;
  const base::Context ctx = base::Context::Background();
  registry.models["churn-a"] = ModelServing(ArnOf(6));
  auto package = PackageOfModel(ctx, registry, "churn-a", kChurn);
  ASSERT_TRUE(package) << package.error().message();
  EXPECT_EQ(package->ModelPackageVersion, 6);
  EXPECT_EQ(package->ModelPackageArn, ArnOf(6));

  auto missing = PackageOfModel(ctx, registry, "churn-b", kChurn);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "MODEL_PACKAGE_VERSION is set, so this step deploys the version model churn-b serves, "
            "but there is no such model serving a package of group churn: run the model step "
            "(plrai s cm) of this pipeline first");
}

TEST(PackageChoiceTest, ListingIsBounded) {
  // Every page names a next one.
  class Endless : public testsupport::SagemakerGatewayStub {
   public:
    int pages = 0;
    base::Result<client::ModelPackagesPage> ListModelPackages(
        const base::Context&, std::string_view, const std::optional<std::string>&) override {
      ++pages;
      return client::ModelPackagesPage{{}, "more"};
    }
  } endless;
  auto listed = ListGroup(base::Context::Background(), endless, kChurn);
  ASSERT_FALSE(listed);
  EXPECT_EQ(endless.pages, kMaxPackagePages);
  EXPECT_THAT(listed.error().message(), HasSubstr("more than 100 pages of model packages"));
}

TEST(PackageGroupTest, NamesAndArnsTakenAndRefused) {
  struct Case {
    const char* value;
    std::optional<PackageGroup> group;  // nullopt: refused
  };
  const Case cases[] = {
      {"", PackageGroup{"churn", "churn", std::nullopt}},
      {"risk-models", PackageGroup{"risk-models", "risk-models", std::nullopt}},
      {"arn:aws:sagemaker:eu-west-1:210987654321:model-package-group/churn",
       PackageGroup{"arn:aws:sagemaker:eu-west-1:210987654321:model-package-group/churn", "churn",
                    "210987654321"}},
      {"churn-", std::nullopt},
      {"-churn", std::nullopt},
      {"churn models", std::nullopt},
      {"arn:aws:sagemaker:eu-west-1:21098765432:model-package-group/churn", std::nullopt},
      {"arn:aws:sagemaker:eu-west-1:210987654321:model-package/churn/3", std::nullopt},
      {"arn:aws:s3:eu-west-1:210987654321:model-package-group/churn", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto group = LoadPackageGroup(base::MapEnv(Env{{"MODEL_PACKAGE_GROUP", c.value}}), "churn");
    if (c.group) {
      ASSERT_TRUE(group) << group.error().message();
      EXPECT_EQ(*group, *c.group);
    } else {
      ASSERT_FALSE(group);
      EXPECT_THAT(group.error().message(), HasSubstr("MODEL_PACKAGE_GROUP is \"" +
                                                     std::string(c.value) + "\", but it takes"));
    }
  }
}

// A denial of a group in another account says what that account must allow; one of this
// account's group, or any other refusal, is passed on as it is.
TEST(PackageGroupTest, ADenialOfAnotherAccountsGroupSaysWhatItNeeds) {
  const PackageGroup central{"arn:aws:sagemaker:eu-west-1:210987654321:model-package-group/churn",
                             "churn", "210987654321"};
  auto refusal = [](const char* code) {
    return aws::RefusalError(
        aws::ApiError{"SageMaker", "ListModelPackages", 400, "r-1", code, "User is not authorized"},
        {});
  };
  const base::Error denied = WithRegistryAccessHint(central, refusal("AccessDeniedException"));
  EXPECT_THAT(denied.message(),
              HasSubstr("model package group "
                        "arn:aws:sagemaker:eu-west-1:210987654321:model-package-group/churn "
                        "belongs to account 210987654321, whose resource policy on the group "
                        "must allow this role sagemaker:ListModelPackages"));
  ASSERT_NE(denied.Refusal(), nullptr);
  EXPECT_EQ(denied.Refusal()->code, "AccessDeniedException");
  const base::Error throttled = refusal("ThrottlingException");
  EXPECT_EQ(WithRegistryAccessHint(central, throttled).message(), throttled.message());
  const base::Error own = refusal("AccessDeniedException");
  EXPECT_EQ(WithRegistryAccessHint(kChurn, own).message(), own.message());
}

}  // namespace
}  // namespace plrai::service::package_choice
