// SageMaker's JSON answers, successes and errors, through the whole gateway: web-identity
// credentials, signing, retries on a fake clock, and every operation reading the answer.
// No error text and no log record may carry the secret key or the session token, even when the
// answer echoes them. (The OIDC token goes only to STS, so SageMaker cannot echo it.)
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/client/sagemaker_impl.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/logging/json_logger.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_transport.hpp"

namespace {

using namespace plrai;

constexpr std::string_view kToken = "oidcTOKENsecret42";
constexpr std::string_view kSecretKey = "SECRETkeyWJALRXUTNFEMI";
constexpr std::string_view kSessionToken = "SESSIONtokenFQoGZXIvYXdz";

constexpr int kStatuses[] = {200, 200, 200, 400, 400, 403, 404, 413, 429, 500, 502, 503, 504, 301};

bool HasSecret(std::string_view text) {
  return fuzz::Contains(text, kSecretKey) || fuzz::Contains(text, kSessionToken);
}

class CheckingSink : public logging::Sink {
 public:
  void Write(std::string_view record) override { FUZZ_CHECK_TEXT(!HasSecret(record), record); }
};

std::string StsAnswer() {
  return "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
         "<AccessKeyId>ASIAFUZZ</AccessKeyId><SecretAccessKey>" +
         std::string(kSecretKey) + "</SecretAccessKey><SessionToken>" + std::string(kSessionToken) +
         "</SessionToken><Expiration>2099-01-01T00:00:00Z</Expiration></Credentials>"
         "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>";
}

template <typename T>
void CheckResult(const base::Result<T>& result) {
  if (!result) FUZZ_CHECK_TEXT(!HasSecret(result.error().message()), result.error().message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool logger_installed = [] {
    logging::SetDefault(std::make_shared<logging::Logger>(std::make_shared<CheckingSink>(),
                                                          [] { return logging::Level::kDebug; }));
    return true;
  }();
  (void)logger_installed;

  fuzz::Input input(data, size);
  const uint8_t operation = input.Byte();
  const int status = kStatuses[input.Byte() % std::size(kStatuses)];
  const std::string_view error_type = input.Until('\n');
  const std::string_view request_id = input.Until('\n');
  http::Response answer = testsupport::FakeTransport::Reply(status, std::string(input.Rest()));
  if (!error_type.empty()) answer.headers.emplace_back("x-amzn-ErrorType", error_type);
  if (!request_id.empty()) answer.headers.emplace_back("x-amzn-RequestId", request_id);

  auto transport = std::make_shared<testsupport::FakeTransport>();
  transport->Push([answer](const http::Request& request) -> testsupport::FakeTransport::Answer {
    if (request.url.starts_with("https://sts."))
      return testsupport::FakeTransport::Reply(200, StsAnswer());
    return answer;
  });
  testsupport::FakeClock clock;
  const base::EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_CONFIG_FILE" || name == "AWS_SHARED_CREDENTIALS_FILE") {
      return "/nonexistent/plrai-fuzz";
    }
    return std::nullopt;
  };
  auto gateway = client::NewSagemaker(
      base::Context::Background(), "eu-west-1", "arn:aws:iam::123456789012:role/ci", kToken,
      client::SagemakerDeps{env, transport, &clock, [] { return 0.5; }});
  FUZZ_CHECK(gateway.has_value());
  client::Sagemaker& sagemaker = **gateway;
  const base::Context ctx = base::Context::Background();

  switch (operation % 9) {
    case 0: {
      const auto packages = sagemaker.ListModelPackagesSortedByLatestCreationTime(ctx, "churn");
      CheckResult(packages);
      break;
    }
    case 1: {
      client::CreateModelInput model;
      model.ModelName = "churn-42";
      model.PrimaryContainer = client::ContainerDefinition{.ModelPackageName = "arn:pkg"};
      model.ExecutionRoleArn = "arn:aws:iam::123456789012:role/ci";
      CheckResult(sagemaker.CreateModel(ctx, model));
      break;
    }
    case 2: {
      client::CreateEndpointConfigInput config;
      config.EndpointConfigName = "churn-42-prod";
      config.ProductionVariants.push_back(client::ProductionVariant{.VariantName = "AllTraffic",
                                                                    .ModelName = "churn-42",
                                                                    .InitialInstanceCount = 1,
                                                                    .InstanceType = "ml.m5.large",
                                                                    .InitialVariantWeight = 1.0f});
      CheckResult(sagemaker.CreateEndpointConfig(ctx, config));
      break;
    }
    case 3: {
      const auto page =
          sagemaker.ListEndpointsWithEndpointNameContains(ctx, "churn-prod", std::nullopt);
      CheckResult(page);
      if (page && page->NextToken) FUZZ_CHECK(!page->NextToken->empty());
      break;
    }
    case 4:
      CheckResult(sagemaker.CreateEndpoint(ctx, "churn-prod", "churn-42-prod"));
      break;
    case 5:
      CheckResult(sagemaker.UpdateEndoint(ctx, "churn-prod", "churn-42-prod", {}));
      break;
    case 6:
      CheckResult(sagemaker.DescribeModel(ctx, client::DescribeModelInput{"churn-42"}));
      break;
    case 7:
      CheckResult(sagemaker.DescribeEndpointConfig(
          ctx, client::DescribeEndpointConfigInput{"churn-42-prod"}));
      break;
    default:
      CheckResult(sagemaker.DescribeEndpoint(ctx, client::DescribeEndpointInput{"churn-prod"}));
      break;
  }
  // One exchange with STS, then the attempts the standard retry mode allows.
  const size_t requests = transport->requests().size();
  FUZZ_CHECK(requests >= 2 && requests <= 4);
  return 0;
}
