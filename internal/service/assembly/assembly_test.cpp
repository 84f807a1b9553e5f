// Tests of the chain's order: which link is outermost for each set of options, tracked or not, and
// what the steps as the chain wires them leave in the CI outputs.
#include "internal/service/assembly/assembly.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "internal/base/env.hpp"
#include "internal/service/ci_outputs/ci_outputs.hpp"
#include "internal/service/cleanup/sagemaker_with_pruning.hpp"
#include "internal/service/names_first.hpp"
#include "internal/service/rollout_alarms/rollback_alarms.hpp"
#include "internal/service/sagemaker_with_releases.hpp"
#include "internal/service/smoke_test/endpoint_smoke.hpp"
#include "tests/support/default_logger_capture.hpp"
#include "tests/support/sagemaker_gateway_stub.hpp"
#include "tests/support/temp_file.hpp"

namespace plrai::service::assembly {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Env = std::map<std::string, std::string, std::less<>>;

class NoCalls : public testsupport::SagemakerGatewayStub {
 private:
  base::Error Unexpected(const std::string& call) override {
    ADD_FAILURE() << "unexpected call " << call;
    return base::Error("not expected");
  }
};

class NoReports : public client::ReleaseTracker {
 public:
  base::Status UpsertComponent(const base::Context&, entity::ComponentStatus) override {
    ADD_FAILURE() << "unexpected component update";
    return {};
  }
  base::Status UpsertRelease(const base::Context&, entity::Release) override {
    ADD_FAILURE() << "unexpected release report";
    return {};
  }
};

// The links of the chain for `env`, outermost first, without sending anything.
std::vector<std::string> Chain(const Env& env, bool tracked = false) {
  SagemakerConfig config;
  Parts parts{
      .sagemaker = std::make_shared<NoCalls>(),
      .cloudwatch = nullptr,
      .autoscaling = nullptr,
      .runtime = [] { return std::shared_ptr<client::SagemakerRuntime>(); },
      .tracker = nullptr,
  };
  if (tracked) parts.tracker = std::make_shared<NoReports>();
  const std::shared_ptr<Sagemaker> svc = AssembleSteps(parts, &config, base::MapEnv(env));
  std::vector<std::string> links;
  for (const Sagemaker* link = svc.get(); link != nullptr;) {
    links.push_back(typeid(*link).name());
    const auto* forwarding = dynamic_cast<const ForwardingSagemaker*>(link);
    link = forwarding != nullptr ? &forwarding->wrapped() : nullptr;
  }
  return links;
}

template <typename... Links>
std::vector<std::string> Named() {
  return {typeid(Links).name()...};
}

// Each option wraps the steps only when its variables are set, each in its place: the links
// that must come first outermost.
TEST(AssemblyTest, NothingSetIsThePlainStepsAndEachOptionTakesItsPlace) {
  using smoke_test::SagemakerWithSmokeTestImpl;
  using smoke_test::SmokeTestSettingsFirst;
  EXPECT_EQ(Chain({}), Named<SagemakerImpl>());
  EXPECT_EQ(Chain({{"ENDPOINT_KEEP_CONFIGURATIONS", ""}, {"PLRAI_CI_OUTPUTS", ""}}),
            Named<SagemakerImpl>());
  EXPECT_EQ(Chain({}, true), (Named<SagemakerWithReleasesImpl, SagemakerImpl>()));
  // The names come before the smoke test's read of the configuration.
  EXPECT_EQ(Chain({{"ENDPOINT_SMOKE_TEST_PAYLOAD", "smoke.json"}}),
            (Named<SagemakerWithNamesFirst, SagemakerWithSmokeTestImpl, SagemakerImpl>()));
  // The smoke test's settings come before the tracker's first report.
  EXPECT_EQ(Chain({{"ENDPOINT_SMOKE_TEST_PAYLOAD", "smoke.json"}}, true),
            (Named<SagemakerWithNamesFirst, SmokeTestSettingsFirst, SagemakerWithReleasesImpl,
                   SagemakerWithSmokeTestImpl, SagemakerImpl>()));
  EXPECT_EQ(Chain({{"ENDPOINT_KEEP_CONFIGURATIONS", "3"}}, true),
            (Named<cleanup::SagemakerWithPruningImpl, SagemakerWithReleasesImpl, SagemakerImpl>()));
  EXPECT_EQ(Chain({{"ENDPOINT_KEEP_CONFIGURATIONS", "3"}, {"ENDPOINT_ROLLBACK_ALARMS", "latency"}}),
            (Named<SagemakerWithNamesFirst, rollout_alarms::SagemakerWithAlarmCheck,
                   cleanup::SagemakerWithPruningImpl, SagemakerImpl>()));
  EXPECT_EQ(
      Chain({{"ENDPOINT_ROLLBACK_ALARMS", "latency"},
             {"ENDPOINT_SMOKE_TEST_PAYLOAD", "smoke.json"},
             {"ENDPOINT_KEEP_CONFIGURATIONS", "3"},
             {"PLRAI_CI_OUTPUTS", "dotenv:out.env"}},
            true),
      (Named<ci_outputs::SagemakerWithCiOutputs, SagemakerWithNamesFirst, SmokeTestSettingsFirst,
             rollout_alarms::SagemakerWithAlarmCheck, cleanup::SagemakerWithPruningImpl,
             SagemakerWithReleasesImpl, SagemakerWithSmokeTestImpl, SagemakerImpl>()));
}

constexpr char kOidcToken[] = "eyJhbGciOiJSUzI1NiJ9.oidc-of-the-job";
constexpr char kTrackerToken[] = "plr-tok-5e0c9a17d2b84f36";
constexpr char kPackageArn[] = "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7";

// The model step's side of SageMaker: the group's newest approved package, and the create.
class ModelGateway : public testsupport::SagemakerGatewayStub {
 public:
  base::Result<std::vector<client::ModelPackageSummary>> packages =
      std::vector<client::ModelPackageSummary>{{"churn", 7, kPackageArn, "Completed", "Approved"}};
  base::Result<std::string> created =
      std::string("arn:aws:sagemaker:eu-west-1:123456789012:model/churn-42");

  base::Result<std::vector<client::ModelPackageSummary>>
  ListModelPackagesSortedByLatestCreationTime(const base::Context&, std::string_view) override {
    return packages;
  }
  base::Result<std::string> CreateModel(const base::Context&,
                                        const client::CreateModelInput&) override {
    return created;
  }
};

// The files a step's CI outputs go to, of this test process's own.
struct CiFiles {
  testsupport::TempFile output{"assembly-github-output", ""};
  testsupport::TempFile summary{"assembly-github-summary", ""};
  testsupport::TempFile dotenv{"assembly-outputs.env", ""};

  Env Github() const {
    return {{"PLRAI_CI_OUTPUTS", "github"},
            {"GITHUB_OUTPUT", output.path()},
            {"GITHUB_STEP_SUMMARY", summary.path()}};
  }
  Env Dotenv() const { return {{"PLRAI_CI_OUTPUTS", "dotenv:" + dotenv.path()}}; }
};

using testsupport::ReadWholeFile;

// `plrai s cm` as start-up assembles it for `env` over `gateway`, tracked when the tracker token
// is set; the tracker hears nothing of the model step.
base::Status RunModelStep(const std::shared_ptr<ModelGateway>& gateway, const Env& env) {
  SagemakerConfig config;
  config.ModelName = "churn";
  config.RegionName = "eu-west-1";
  config.RoleARN = "arn:aws:iam::123456789012:role/deploy";
  config.WebIdentityToken = kOidcToken;
  config.PLRPipelineID = "42";
  config.ModelNameSuffix = "42";
  Parts parts{
      .sagemaker = gateway,
      .cloudwatch = nullptr,
      .autoscaling = nullptr,
      .runtime = [] { return std::shared_ptr<client::SagemakerRuntime>(); },
      .tracker = nullptr,
  };
  if (env.contains("PLR_RELEASE_INTEGRATION_TOKEN")) parts.tracker = std::make_shared<NoReports>();
  testsupport::DefaultLoggerCapture quiet;
  return AssembleSteps(parts, &config, base::MapEnv(env))->CreateModel(base::Context::Background());
}

// A later job reads the model step's outputs to decide whether to go on: a failed step must give
// it no model to go on with, whichever way the outputs are written.
TEST(AssembledStepsTest, OnlyAModelStepThatSucceededGivesTheModelToTheJobsAfterIt) {
  struct Case {
    const char* name;
    base::Result<std::vector<client::ModelPackageSummary>> packages;
    base::Result<std::string> created;
    const char* dotenv;
    const char* github;
  };
  const std::vector<client::ModelPackageSummary> approved = {
      {"churn", 7, kPackageArn, "Completed", "Approved"}};
  const Case cases[] = {
      {"created", approved, std::string("arn:model"),
       "PLRAI_MODEL_NAME=churn-42\nPLRAI_MODEL_PACKAGE_ARN=arn:aws:sagemaker:eu-west-1:"
       "123456789012:model-package/churn/7\n",
       "model_name=churn-42\nmodel_package_arn=arn:aws:sagemaker:eu-west-1:123456789012:"
       "model-package/churn/7\n"},
      {"the create refused once the package was known", approved,
       base::Fail("AccessDeniedException: not allowed"), "", ""},
      {"no approved package", std::vector<client::ModelPackageSummary>{}, std::string("arn:model"),
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gateway = std::make_shared<ModelGateway>();
    gateway->packages = c.packages;
    gateway->created = c.created;
    CiFiles files;
    const base::Status dotenvRun = RunModelStep(gateway, files.Dotenv());
    const base::Status githubRun = RunModelStep(gateway, files.Github());
    EXPECT_EQ(dotenvRun.has_value(), *c.dotenv != '\0');
    EXPECT_EQ(githubRun.has_value(), *c.github != '\0');
    EXPECT_EQ(ReadWholeFile(files.dotenv.path()), c.dotenv);
    EXPECT_EQ(ReadWholeFile(files.output.path()), c.github);
    EXPECT_THAT(
        ReadWholeFile(files.summary.path()),
        HasSubstr(*c.github != '\0' ? "| Result | ✅ succeeded |" : "| Result | ❌ failed |"));
  }
}

// Whatever a step's texts come to hold of the job's OIDC token or the tracker's token (an error
// that quotes a request, a value SageMaker echoes), the CI files hold "[redacted]" in its place:
// the job summary is shown to whoever may read the job, and the dotenv file is an artifact.
TEST(AssembledStepsTest, TheCiFilesHoldNeitherTokenInClear) {
  struct Case {
    const char* name;
    const char* secret;
    bool inTheError;  // else in the package's ARN, which the outputs carry
  };
  const Case cases[] = {
      {"the OIDC token in the error", kOidcToken, true},
      {"the tracker token in the error", kTrackerToken, true},
      {"the OIDC token in a value", kOidcToken, false},
      {"the tracker token in a value", kTrackerToken, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gateway = std::make_shared<ModelGateway>();
    if (c.inTheError) {
      gateway->created =
          base::Fail(std::string("AccessDeniedException: request signed with ") + c.secret);
    } else {
      gateway->packages = std::vector<client::ModelPackageSummary>{
          {"churn", 7, std::string(kPackageArn) + "-" + c.secret, "Completed", "Approved"}};
    }
    CiFiles files;
    Env tracked = {{"PLR_RELEASE_INTEGRATION_TOKEN", kTrackerToken}};
    Env github = files.Github();
    github.insert(tracked.begin(), tracked.end());
    Env dotenv = files.Dotenv();
    dotenv.insert(tracked.begin(), tracked.end());
    EXPECT_EQ(RunModelStep(gateway, github).has_value(), !c.inTheError);
    EXPECT_EQ(RunModelStep(gateway, dotenv).has_value(), !c.inTheError);
    // The error shows in the summary (Markdown escapes its brackets), the package's ARN in the
    // outputs and the summary.
    EXPECT_THAT(ReadWholeFile(c.inTheError ? files.summary.path() : files.dotenv.path()),
                HasSubstr("redacted"));
    for (const std::string& path :
         {files.output.path(), files.summary.path(), files.dotenv.path()}) {
      EXPECT_THAT(ReadWholeFile(path), Not(HasSubstr(c.secret))) << path;
    }
  }
}

}  // namespace
}  // namespace plrai::service::assembly
