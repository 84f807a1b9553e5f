#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/client/sagemaker_impl.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/logging/json_logger.hpp"
#include "tests/fixtures/moto_process.hpp"
#include "tests/support/default_logger_capture.hpp"
#include "tests/support/emulator_suite.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/scoped_env.hpp"

namespace plrai::client {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr char kRegion[] = "eu-west-1";
constexpr char kRole[] = "arn:aws:iam::123456789012:role/deploy";
constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJyZXBvOmNodXJuIn0.c2lnbmF0dXJl";

// How the emulator's request log shows a secret form field: the first 16 hex digits of its
// SHA-256, so a test can tell which token was sent without the log holding it.
std::string AsLoggedByTheEmulator(std::string_view secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(secret.data(), secret.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
  return "<redacted sha256:" + hex + ">";
}

// Each test starts from a reset emulator and an environment that points both services at it and
// reads no shared files.
class GatewayIntegrationTest : public testsupport::EmulatorSuite {
 protected:
  void SetUp() override {
    EmulatorSuite::SetUp();
    if (HasFatalFailure()) return;
    env_ = {{"AWS_CONFIG_FILE", "/nonexistent/plrai/config"},
            {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/plrai/credentials"},
            {"AWS_ENDPOINT_URL", moto_->base_url()}};
    // libcurl reads the proxy settings from the process itself.
    process_env_.Set("NO_PROXY", "127.0.0.1,localhost");
  }

  std::unique_ptr<Sagemaker> Gateway(std::string_view token = kToken) {
    auto gateway = NewSagemaker(ctx_, kRegion, kRole, token, base::MapEnv(env_));
    EXPECT_TRUE(gateway) << gateway.error().message();
    return gateway ? std::move(*gateway) : nullptr;
  }
  // The real transport with a clock that sleeps in no time.
  std::unique_ptr<Sagemaker> GatewayWithClock(testsupport::FakeClock& clock) {
    auto gateway =
        NewSagemaker(ctx_, kRegion, kRole, kToken,
                     SagemakerDeps{base::MapEnv(env_), nullptr, &clock, aws::SystemRandomUnit});
    EXPECT_TRUE(gateway) << gateway.error().message();
    return gateway ? std::move(*gateway) : nullptr;
  }

  static json Log() {
    auto requests = moto_->Requests();
    EXPECT_TRUE(requests) << requests.error();
    return requests ? *requests : json::array();
  }
  static std::vector<std::string> Operations(const json& log) {
    std::vector<std::string> out;
    for (const auto& r : log)
      out.push_back(r["service"].get<std::string>() + ":" + r["operation"].get<std::string>());
    return out;
  }
  std::vector<std::string> Messages() const { return plain_.Messages(); }

  static base::SysNanos RealNow() {
    return std::chrono::time_point_cast<base::Nanos>(std::chrono::system_clock::now());
  }

  const base::Context ctx_ = base::Context::Background();
  testsupport::DefaultLoggerCapture plain_;
  std::map<std::string, std::string, std::less<>> env_;
  testsupport::ScopedEnv process_env_;
};

TEST_F(GatewayIntegrationTest, SevenOperationsWithVerifiedSignaturesAndOneExchange) {
  auto seeded = moto_->SeedModelPackages(
      "churn", {"Approved", "Rejected", "Approved", "PendingManualApproval"}, kRegion);
  ASSERT_TRUE(seeded) << seeded.error();
  ASSERT_TRUE(moto_->ScriptEndpointStatuses("churn-prod", {"Creating", "InService"}));
  auto gateway = Gateway();
  ASSERT_NE(gateway, nullptr);
  EXPECT_THAT(Log(), IsEmpty());  // building sends nothing

  auto packages = gateway->ListModelPackagesSortedByLatestCreationTime(ctx_, "churn");
  ASSERT_TRUE(packages) << packages.error().message();
  ASSERT_EQ(packages->size(), 2u);  // approved only, newest first
  EXPECT_EQ((*packages)[0].ModelPackageVersion, 3);
  EXPECT_EQ((*packages)[1].ModelPackageVersion, 1);
  const std::string package_arn = (*packages)[0].ModelPackageArn.value_or("");
  EXPECT_EQ(package_arn, (*seeded)["ModelPackages"][2]["ModelPackageArn"].get<std::string>());

  CreateModelInput mi;
  mi.ModelName = "churn-4f2a";
  mi.ExecutionRoleArn = kRole;
  mi.Containers = {ContainerDefinition{}};
  mi.Containers[0].ModelPackageName = package_arn;
  auto model = gateway->CreateModel(ctx_, mi);
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_THAT(*model, HasSubstr(":model/churn-4f2a"));

  CreateEndpointConfigInput mci;
  mci.EndpointConfigName = "churn-prod-4f2a";
  mci.ProductionVariants = {ProductionVariant{"AllTraffic", "churn-4f2a", 1, "ml.m5.large", 1.0f}};
  mci.Tags = {{"pelorin/pipeline-id", "4f2a"}, {"pelorin/version", "churn-3"}};
  auto config = gateway->CreateEndpointConfig(ctx_, mci);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_THAT(*config, HasSubstr(":endpoint-config/churn-prod-4f2a"));

  auto none = gateway->ListEndpointsWithEndpointNameContains(ctx_, "churn-prod", std::nullopt);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_THAT(none->Endpoints, IsEmpty());
  ASSERT_TRUE(gateway->CreateEndpoint(ctx_, "churn-prod", "churn-prod-4f2a"));

  auto creating = gateway->DescribeEndpoint(ctx_, {"churn-prod"});
  ASSERT_TRUE(creating) << creating.error().message();
  EXPECT_EQ(creating->EndpointStatus, "Creating");
  EXPECT_THAT(creating->EndpointArn, HasSubstr(":endpoint/churn-prod"));
  EXPECT_EQ(creating->EndpointConfigName, "churn-prod-4f2a");
  auto in_service = gateway->DescribeEndpoint(ctx_, {"churn-prod"});
  ASSERT_TRUE(in_service);
  EXPECT_EQ(in_service->EndpointStatus, "InService");

  auto listed = gateway->ListEndpointsWithEndpointNameContains(ctx_, "churn-prod", std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->Endpoints.size(), 1u);
  EXPECT_EQ(listed->Endpoints[0].EndpointName, "churn-prod");
  ASSERT_TRUE(gateway->UpdateEndoint(ctx_, "churn-prod", "churn-prod-4f2a", {}));

  EXPECT_THAT(Messages(),
              ElementsAre(HasSubstr("Creating endpoint ARN: arn:aws:sagemaker:eu-west-1:"),
                          HasSubstr("Updating endpoint ARN: arn:aws:sagemaker:eu-west-1:")));

  const json log = Log();
  EXPECT_THAT(Operations(log),
              ElementsAre("sts:AssumeRoleWithWebIdentity", "sagemaker:ListModelPackages",
                          "sagemaker:CreateModel", "sagemaker:CreateEndpointConfig",
                          "sagemaker:ListEndpoints", "sagemaker:CreateEndpoint",
                          "sagemaker:DescribeEndpoint", "sagemaker:DescribeEndpoint",
                          "sagemaker:ListEndpoints", "sagemaker:UpdateEndpoint"));
  EXPECT_EQ(log[0]["form"]["RoleArn"], kRole);
  EXPECT_EQ(log[0]["form"]["RoleSessionName"], "assume-role");
  EXPECT_EQ(log[0]["form"]["WebIdentityToken"], AsLoggedByTheEmulator(kToken));
  EXPECT_TRUE(log[0]["sigv4"].is_null());  // sent unsigned
  // The fields each request carries, exactly.
  const json bodies[] = {
      {{"ModelApprovalStatus", "Approved"},
       {"ModelPackageGroupName", "churn"},
       {"SortBy", "CreationTime"},
       {"SortOrder", "Descending"}},
      {{"ModelName", "churn-4f2a"},
       {"ExecutionRoleArn", kRole},
       {"Containers", {{{"ModelPackageName", package_arn}}}}},
      {{"EndpointConfigName", "churn-prod-4f2a"},
       {"ProductionVariants",
        {{{"VariantName", "AllTraffic"},
          {"ModelName", "churn-4f2a"},
          {"InitialInstanceCount", 1},
          {"InstanceType", "ml.m5.large"},
          {"InitialVariantWeight", 1}}}},
       {"Tags",
        {{{"Key", "pelorin/pipeline-id"}, {"Value", "4f2a"}},
         {{"Key", "pelorin/version"}, {"Value", "churn-3"}}}}},
      {{"NameContains", "churn-prod"}},
      {{"EndpointName", "churn-prod"}, {"EndpointConfigName", "churn-prod-4f2a"}},
      {{"EndpointName", "churn-prod"}},
      {{"EndpointName", "churn-prod"}},
      {{"NameContains", "churn-prod"}},
      {{"EndpointName", "churn-prod"}, {"EndpointConfigName", "churn-prod-4f2a"}},
  };
  for (size_t i = 1; i < log.size(); ++i) {
    SCOPED_TRACE(log[i]["operation"].get<std::string>());
    EXPECT_EQ(log[i]["json"], bodies[i - 1]);
    EXPECT_EQ(log[i]["status"], 200);
    EXPECT_EQ(log[i]["sigv4"]["region"], kRegion);
    EXPECT_EQ(log[i]["sigv4"]["service"], "sagemaker");
    EXPECT_THAT(
        log[i]["sigv4"]["signed_headers"],
        ElementsAre("content-type", "host", "x-amz-date", "x-amz-security-token", "x-amz-target"));
  }
}

// The describe requests pass the emulator's check against SageMaker's input shapes, and their
// answers read back what the creates sent.
TEST_F(GatewayIntegrationTest, DescribesReadBackWhatWasCreated) {
  auto seeded = moto_->SeedModelPackages("churn", {"Approved"}, kRegion);
  ASSERT_TRUE(seeded) << seeded.error();
  const std::string package_arn = (*seeded)["ModelPackages"][0]["ModelPackageArn"];
  auto gateway = Gateway();
  ASSERT_NE(gateway, nullptr);

  CreateModelInput mi;
  mi.ModelName = "churn-4f2a";
  mi.ExecutionRoleArn = kRole;
  mi.Containers = {ContainerDefinition{}};
  mi.Containers[0].ModelPackageName = package_arn;
  auto model_arn = gateway->CreateModel(ctx_, mi);
  ASSERT_TRUE(model_arn) << model_arn.error().message();
  CreateEndpointConfigInput mci;
  mci.EndpointConfigName = "churn-prod-4f2a";
  mci.ProductionVariants = {ProductionVariant{"AllTraffic", "churn-4f2a", 3, "ml.m5.large", 1.0f}};
  auto config_arn = gateway->CreateEndpointConfig(ctx_, mci);
  ASSERT_TRUE(config_arn) << config_arn.error().message();

  auto model = gateway->DescribeModel(ctx_, {"churn-4f2a"});
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(model->ModelArn, *model_arn);
  EXPECT_EQ(model->PrimaryContainer, std::nullopt);
  ASSERT_EQ(model->Containers.size(), 1u);
  EXPECT_EQ(model->Containers[0].ModelPackageName, package_arn);
  EXPECT_EQ(model->ExecutionRoleArn, kRole);

  auto config = gateway->DescribeEndpointConfig(ctx_, {"churn-prod-4f2a"});
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->EndpointConfigArn, *config_arn);
  ASSERT_EQ(config->ProductionVariants.size(), 1u);
  const ProductionVariant& variant = config->ProductionVariants[0];
  EXPECT_EQ(variant.VariantName, "AllTraffic");
  EXPECT_EQ(variant.ModelName, "churn-4f2a");
  EXPECT_EQ(variant.InitialInstanceCount, 3);
  EXPECT_EQ(variant.InstanceType, "ml.m5.large");
  EXPECT_EQ(variant.InitialVariantWeight, 1.0f);

  // SageMaker's own error for a name it does not know passes up unchanged.
  auto missing_model = gateway->DescribeModel(ctx_, {"churn-0000"});
  ASSERT_FALSE(missing_model);
  EXPECT_THAT(missing_model.error().message(),
              AllOf(HasSubstr("SageMaker DescribeModel failed: HTTP 400, request ID "),
                    HasSubstr("ValidationException: Could not find model ")));
  auto missing_config = gateway->DescribeEndpointConfig(ctx_, {"churn-prod-0000"});
  ASSERT_FALSE(missing_config);
  EXPECT_THAT(missing_config.error().message(),
              AllOf(HasSubstr("SageMaker DescribeEndpointConfig failed: HTTP 400, request ID "),
                    HasSubstr("ValidationException: Could not find endpoint configuration ")));

  const json log = Log();
  EXPECT_THAT(Operations(log),
              ElementsAre("sts:AssumeRoleWithWebIdentity", "sagemaker:CreateModel",
                          "sagemaker:CreateEndpointConfig", "sagemaker:DescribeModel",
                          "sagemaker:DescribeEndpointConfig", "sagemaker:DescribeModel",
                          "sagemaker:DescribeEndpointConfig"));
  EXPECT_EQ(log[3]["body"], R"({"ModelName":"churn-4f2a"})");
  EXPECT_EQ(log[4]["body"], R"({"EndpointConfigName":"churn-prod-4f2a"})");
  for (size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(log[i]["status"], 200);
    EXPECT_EQ(log[i]["answered_by"], "moto");
  }
  EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(GatewayIntegrationTest, ThrottlingOnTheFirstAttemptsIsAbsorbed) {
  ASSERT_TRUE(moto_->Throttle("ListEndpoints", 2));
  testsupport::FakeClock clock(RealNow());
  auto gateway = GatewayWithClock(clock);
  ASSERT_NE(gateway, nullptr);
  auto listed = gateway->ListEndpointsWithEndpointNameContains(ctx_, "churn", std::nullopt);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_THAT(Operations(Log()),
              ElementsAre("sts:AssumeRoleWithWebIdentity", "sagemaker:ListEndpoints",
                          "sagemaker:ListEndpoints", "sagemaker:ListEndpoints"));
  const auto sleeps = clock.sleeps();
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_LE(sleeps[0], 2s);
  EXPECT_LE(sleeps[1], 4s);
}

TEST_F(GatewayIntegrationTest, ThrottlingPastTheAttemptsAndOtherErrorsReachTheCaller) {
  ASSERT_TRUE(moto_->Throttle("DescribeEndpoint", 3));
  env_["AWS_MAX_ATTEMPTS"] = "2";
  testsupport::FakeClock clock(RealNow());
  auto gateway = GatewayWithClock(clock);
  ASSERT_NE(gateway, nullptr);
  auto throttled = gateway->DescribeEndpoint(ctx_, {"churn-prod"});
  ASSERT_FALSE(throttled);
  EXPECT_THAT(throttled.error().message(),
              AllOf(HasSubstr("SageMaker DescribeEndpoint failed: HTTP 400, request ID "),
                    HasSubstr("ThrottlingException: Rate exceeded (gave up after 2 attempts)")));

  auto missing = gateway->UpdateEndoint(ctx_, "churn-prod", "churn-prod-4f2a", {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              AllOf(HasSubstr("SageMaker UpdateEndpoint failed: HTTP 400, request ID "),
                    HasSubstr("ValidationException: ")));
  EXPECT_THAT(Messages(), IsEmpty());
}

// The emulator's credentials expire 15 minutes after the real time they were issued, while the
// fake clock runs ahead of it: the renewed ones have 7 minutes left by our clock, so they are
// renewed after half of that, not at every call.
TEST_F(GatewayIntegrationTest, RenewsWithTheSameTokenAndKeepsValidCredentialsWhenRenewalFails) {
  ASSERT_TRUE(moto_->ExpectWebIdentityToken(kToken));
  ASSERT_TRUE(moto_->SetCredentialLifetime(900));
  testsupport::FakeClock clock(RealNow());
  auto gateway = GatewayWithClock(clock);
  ASSERT_NE(gateway, nullptr);
  auto list = [&] {
    return gateway->ListEndpointsWithEndpointNameContains(ctx_, "a", std::nullopt);
  };
  ASSERT_TRUE(list());
  clock.Advance(4min);
  ASSERT_TRUE(list());
  clock.Advance(4min);  // under half of the 15 minutes left
  ASSERT_TRUE(list());
  clock.Advance(1min);
  ASSERT_TRUE(list());
  json log = Log();
  EXPECT_THAT(Operations(log),
              ElementsAre("sts:AssumeRoleWithWebIdentity", "sagemaker:ListEndpoints",
                          "sagemaker:ListEndpoints", "sts:AssumeRoleWithWebIdentity",
                          "sagemaker:ListEndpoints", "sagemaker:ListEndpoints"));
  EXPECT_EQ(log[3]["form"], log[0]["form"]);  // the same token, as its redacted digest shows
  EXPECT_EQ(log[3]["form"]["WebIdentityToken"], AsLoggedByTheEmulator(kToken));

  // The CI token has expired by the next renewal: the credentials serve while more than a
  // minute of them is left, and each call tries again.
  ASSERT_TRUE(moto_->ExpectWebIdentityToken("a-newer-token"));
  clock.Advance(3min);
  ASSERT_TRUE(list());
  clock.Advance(1min);
  ASSERT_TRUE(list());
  clock.Advance(1min + 30s);  // 30 s left
  auto renewal = list();
  ASSERT_FALSE(renewal);
  EXPECT_THAT(renewal.error().message(),
              AllOf(HasSubstr("could not renew the AWS credentials, which expire at "),
                    HasSubstr("STS AssumeRoleWithWebIdentity failed: HTTP 400"),
                    HasSubstr("InvalidIdentityToken"), Not(HasSubstr(kToken))));
  log = Log();
  const std::vector<std::string> operations = Operations(log);
  EXPECT_THAT(std::vector<std::string>(operations.begin() + 6, operations.end()),
              ElementsAre("sts:AssumeRoleWithWebIdentity", "sagemaker:ListEndpoints",
                          "sts:AssumeRoleWithWebIdentity", "sagemaker:ListEndpoints",
                          "sts:AssumeRoleWithWebIdentity"));
  // The rejected exchanges did carry our token, which the error above does not show.
  EXPECT_EQ(log.back()["form"]["WebIdentityToken"], AsLoggedByTheEmulator(kToken));
  EXPECT_EQ(log.back()["error_type"], "InvalidIdentityToken");
}

// A machine clock two hours ahead: the emulator's hour-long credentials have expired by it
// when they arrive, so the operation fails naming the clock and nothing is signed with them.
TEST_F(GatewayIntegrationTest, CredentialsExpiredByTheMachinesClockFailTheOperation) {
  testsupport::FakeClock clock(RealNow() + 2h);
  auto gateway = GatewayWithClock(clock);
  ASSERT_NE(gateway, nullptr);
  auto listed = gateway->ListEndpointsWithEndpointNameContains(ctx_, "a", std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_THAT(
      listed.error().message(),
      AllOf(HasSubstr("could not get AWS credentials: web identity role "),
            HasSubstr("which has already passed by this machine's clock"), Not(HasSubstr(kToken))));
  EXPECT_THAT(Operations(Log()), ElementsAre("sts:AssumeRoleWithWebIdentity"));
}

TEST_F(GatewayIntegrationTest, EndpointPathIsSignedAsItIsSent) {
  // The emulator checks the signature against the path it received, then hands the request to
  // moto, which serves SageMaker at "/" only: a 404 from moto, not the emulator's 403, shows that
  // the signature held.
  env_["AWS_ENDPOINT_URL_SAGEMAKER"] = moto_->base_url() + "/aws/sage.maker~1/";
  auto gateway = Gateway();
  ASSERT_NE(gateway, nullptr);
  auto endpoints = gateway->ListEndpointsWithEndpointNameContains(ctx_, "churn", std::nullopt);
  ASSERT_FALSE(endpoints);
  EXPECT_THAT(endpoints.error().message(), HasSubstr("HTTP 404"));
  json log = Log();
  ASSERT_THAT(Operations(log),
              ElementsAre("sts:AssumeRoleWithWebIdentity", "sagemaker:ListEndpoints"));
  EXPECT_EQ(log[1]["path"], "/aws/sage.maker~1/");
  EXPECT_EQ(log[1]["answered_by"], "moto");
  EXPECT_EQ(log[1]["status"], 404);

  // libcurl would send "/" for this one, signed for "/x/../": it is refused before any request.
  env_["AWS_ENDPOINT_URL_SAGEMAKER"] = moto_->base_url() + "/x/../";
  auto refused = NewSagemaker(ctx_, kRegion, kRole, kToken, base::MapEnv(env_));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(),
              HasSubstr("AWS_ENDPOINT_URL_SAGEMAKER: the endpoint URL path must not contain empty, "
                        "\".\" or \"..\" segments"));
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(GatewayIntegrationTest, RejectedTokenFailsTheFirstOperationAndIsNeverShown) {
  ASSERT_TRUE(moto_->ExpectWebIdentityToken("the-right-token"));
  auto gateway = Gateway();
  ASSERT_NE(gateway, nullptr);
  auto status = gateway->CreateEndpoint(ctx_, "churn-prod", "churn-prod-4f2a");
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(),
              AllOf(HasSubstr("could not get AWS credentials: web identity role "),
                    HasSubstr("InvalidIdentityToken"), Not(HasSubstr(kToken)),
                    Not(HasSubstr("the-right-token"))));
  const json log = Log();
  EXPECT_THAT(Operations(log), ElementsAre("sts:AssumeRoleWithWebIdentity"));
  // The token was sent, and rejected, yet the error text holds neither it nor the expected one.
  EXPECT_EQ(log[0]["form"]["WebIdentityToken"], AsLoggedByTheEmulator(kToken));
  EXPECT_EQ(log[0]["error_type"], "InvalidIdentityToken");
  EXPECT_THAT(Messages(), IsEmpty());
}

}  // namespace
}  // namespace plrai::client
