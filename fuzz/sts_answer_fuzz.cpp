// STS's answers to AssumeRoleWithWebIdentity: the XML of a success, the XML of an error, the
// expiration time, and the client around them, whose errors never carry the OIDC token.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "internal/aws/sts_web_identity.hpp"
#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/rfc3339.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_transport.hpp"

namespace {

using namespace plrai;

constexpr std::string_view kToken = "oidcTOKENsecret42";

constexpr int kStatuses[] = {200, 200, 400, 403, 500, 503, 302, 204};

void CheckTime(std::string_view text) {
  const auto parsed = aws::ParseIso8601(text);
  if (!parsed) return;
  // An instant it accepts prints as RFC 3339 and reads back as the same instant.
  const base::Instant instant = base::Instant::Utc(*parsed);
  FUZZ_CHECK(base::HasFourDigitYear(instant));
  const auto again = aws::ParseIso8601(base::FormatRfc3339Nano(instant));
  FUZZ_CHECK(again && *again == *parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const int status = kStatuses[input.Byte() % std::size(kStatuses)];
  const std::string_view request_id = input.Until('\n');
  const std::string body(input.Rest());

  CheckTime(std::string_view(body).substr(0, body.find('\n')));

  if (auto credentials = aws::ParseAssumeRoleWithWebIdentityResponse(body)) {
    FUZZ_CHECK(!credentials->access_key_id.empty() && !credentials->secret_access_key.empty() &&
               !credentials->session_token.empty() && credentials->expires.has_value());
    CheckTime(base::FormatRfc3339Nano(base::Instant::Utc(*credentials->expires)));
  }

  http::Response response = testsupport::FakeTransport::Reply(status, body);
  if (!request_id.empty()) response.headers.emplace_back("x-amzn-RequestId", request_id);
  const aws::ApiError error = aws::ParseStsErrorResponse("AssumeRoleWithWebIdentity", response);
  FUZZ_CHECK(error.status == status);
  (void)aws::DescribeApiError(error);

  // The whole exchange, retried on the fake clock as the answer says.
  auto transport = std::make_shared<testsupport::FakeTransport>();
  transport->Push(response);
  testsupport::FakeClock clock;
  aws::StsClient sts(aws::Endpoint{"https://sts.eu-west-1.amazonaws.com", "eu-west-1"}, transport,
                     3, clock, [] { return 0.5; });
  const auto result = sts.AssumeRoleWithWebIdentity(
      base::Context::Background(),
      aws::AssumeRoleWithWebIdentityInput{"arn:aws:iam::123456789012:role/ci", "assume-role",
                                          std::string(kToken)});
  if (!result) FUZZ_CHECK(!fuzz::Contains(result.error().message(), kToken));
  FUZZ_CHECK(transport->requests().size() >= 1 && transport->requests().size() <= 3);
  return 0;
}
