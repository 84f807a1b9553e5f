// CloudWatch's answers to DescribeAlarms through the query client and the gateway: what comes
// back is a list of named alarms or an error, and no error carries the session token, the
// secret key or the OIDC token, whatever the answer echoes.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "internal/aws/query_client.hpp"
#include "internal/base/context.hpp"
#include "internal/client/cloudwatch.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_transport.hpp"

namespace {

using namespace plrai;

constexpr std::string_view kSessionToken = "IQoJsessionTOKENsecret42xyz";
constexpr std::string_view kSecretKey = "wJalrXUtnFEMIsecretKEY42";
constexpr std::string_view kOidc = "oidcTOKENsecret42abcdef";

constexpr int kStatuses[] = {200, 200, 400, 403, 500, 503, 302, 204};

class FixedCredentials : public aws::CredentialsProvider {
 public:
  base::Result<aws::Credentials> Retrieve(const base::Context&) override {
    return aws::Credentials{"ASIAEXAMPLE", std::string(kSecretKey), std::string(kSessionToken),
                            std::nullopt};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const int status = kStatuses[input.Byte() % std::size(kStatuses)];
  const std::string body(input.Rest());

  if (auto alarms = client::ParseDescribeAlarmsResponse(body)) {
    for (const client::AlarmSummary& alarm : *alarms) FUZZ_CHECK(!alarm.AlarmName.empty());
  }

  auto transport = std::make_shared<testsupport::FakeTransport>();
  for (int i = 0; i < 3; ++i) transport->Push(testsupport::FakeTransport::Reply(status, body));
  testsupport::FakeClock clock;
  auto query = aws::NewQueryClient(
      {"CloudWatch", "2010-08-01", "monitoring", 3},
      aws::Endpoint{"https://monitoring.eu-west-1.amazonaws.com", "eu-west-1"}, transport,
      std::make_shared<FixedCredentials>(), clock, [] { return 0.5; });
  auto cloudwatch = client::NewCloudWatch(std::move(query), {std::string(kOidc)});
  const auto result = cloudwatch->DescribeAlarms(base::Context::Background(), {"churn-5xx"});
  if (!result) {
    const std::string& message = result.error().message();
    for (std::string_view secret : {kSessionToken, kSecretKey, kOidc}) {
      FUZZ_CHECK(!fuzz::Contains(message, secret));
    }
  }
  FUZZ_CHECK(transport->requests().size() >= 1 && transport->requests().size() <= 3);
  return 0;
}
