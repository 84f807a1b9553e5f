#include "internal/aws/sts_web_identity.hpp"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <utility>

#include "internal/aws/answer_limits.hpp"
#include "internal/aws/query_client.hpp"
#include "internal/aws/sigv4.hpp"
#include "internal/base/redactor.hpp"
#include "internal/base/rfc3339.hpp"
#include "internal/base/strconv.hpp"

namespace plrai::aws {
namespace {

constexpr std::string_view kService = "STS";
constexpr std::string_view kOperation = "AssumeRoleWithWebIdentity";
constexpr std::string_view kApiVersion = "2011-06-15";

std::string ChildText(const pugi::xml_node& node, const char* name) {
  return node.child(name).text().as_string();
}

// Reads `digits` decimal digits at `pos`, advancing it.
std::optional<int> Digits(std::string_view text, size_t& pos, size_t digits) {
  if (pos + digits > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  return value;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// `seconds` and `nanos` (0 to 999'999'999) since the epoch as one nanosecond count, or nothing
// when that falls outside what 64 bits hold (1677-09-21 to 2262-04-11).
std::optional<base::SysNanos> ToNanos(int64_t seconds, int64_t nanos) {
  constexpr int64_t kPerSecond = 1'000'000'000;
  // Counted from the next second before the epoch, so that the earliest instants, whose whole
  // second alone would not fit, still do.
  if (seconds < 0 && nanos > 0) {
    ++seconds;
    nanos -= kPerSecond;
  }
  int64_t count = 0;
  if (__builtin_mul_overflow(seconds, kPerSecond, &count) ||
      __builtin_add_overflow(count, nanos, &count)) {
    return std::nullopt;
  }
  return base::SysNanos(std::chrono::nanoseconds(count));
}

}  // namespace

std::string BuildAssumeRoleWithWebIdentityBody(const AssumeRoleWithWebIdentityInput& input) {
  std::string body =
      fmt::format("Action={}&Version={}&RoleArn={}&RoleSessionName={}&WebIdentityToken={}",
                  kOperation, kApiVersion, base::PercentEncode(input.role_arn, false),
                  base::PercentEncode(input.role_session_name, false),
                  base::PercentEncode(input.web_identity_token, false));
  if (input.duration_seconds) body += fmt::format("&DurationSeconds={}", *input.duration_seconds);
  return body;
}

base::Result<base::SysNanos> ParseIso8601(std::string_view text) {
  auto bad = [&] { return base::Fail(fmt::format("time {} is not an ISO 8601 UTC time", text)); };
  size_t pos = 0;
  const auto year = Digits(text, pos, 4);
  if (!year || !Expect(text, pos, '-')) return bad();
  const auto month = Digits(text, pos, 2);
  if (!month || !Expect(text, pos, '-')) return bad();
  const auto day = Digits(text, pos, 2);
  if (!day || pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return bad();
  ++pos;
  const auto hour = Digits(text, pos, 2);
  if (!hour || !Expect(text, pos, ':')) return bad();
  const auto minute = Digits(text, pos, 2);
  if (!minute || !Expect(text, pos, ':')) return bad();
  const auto second = Digits(text, pos, 2);
  if (!second) return bad();
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int64_t scale = 100'000'000;
    size_t count = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
      ++count;
    }
    if (count == 0) return bad();
  }
  std::chrono::seconds offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    const auto oh = Digits(text, pos, 2);
    if (!oh || !Expect(text, pos, ':')) return bad();
    const auto om = Digits(text, pos, 2);
    if (!om) return bad();
    offset = std::chrono::seconds(sign * (*oh * 3600 + *om * 60));
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  const std::chrono::year_month_day ymd{std::chrono::year(*year),
                                        std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return bad();
  // Whole seconds of any four-digit year fit in 64 bits; nanoseconds do not.
  const std::chrono::sys_seconds whole = std::chrono::sys_days(ymd) + std::chrono::hours(*hour) +
                                         std::chrono::minutes(*minute) +
                                         std::chrono::seconds(*second) - offset;
  const auto instant = ToNanos(whole.time_since_epoch().count(), nanos);
  if (!instant) return bad();
  return *instant;
}

base::Result<Credentials> ParseAssumeRoleWithWebIdentityResponse(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    return base::Fail(
        fmt::format("STS {} answer is not XML: {}", kOperation, parsed.description()));
  }
  const pugi::xml_node node = doc.child("AssumeRoleWithWebIdentityResponse")
                                  .child("AssumeRoleWithWebIdentityResult")
                                  .child("Credentials");
  Credentials credentials;
  credentials.access_key_id = ChildText(node, "AccessKeyId");
  credentials.secret_access_key = ChildText(node, "SecretAccessKey");
  credentials.session_token = ChildText(node, "SessionToken");
  const std::string expiration = ChildText(node, "Expiration");
  if (credentials.access_key_id.empty() || credentials.secret_access_key.empty() ||
      credentials.session_token.empty() || expiration.empty()) {
    return base::Fail(
        fmt::format("STS {} answer lacks AccessKeyId, SecretAccessKey, SessionToken or Expiration",
                    kOperation));
  }
  auto expires = ParseIso8601(expiration);
  if (!expires) {
    return base::Fail(
        fmt::format("STS {} answer: Expiration: {}", kOperation, expires.error().message()));
  }
  credentials.expires = *expires;
  return credentials;
}

ApiError ParseStsErrorResponse(std::string_view operation, const http::Response& response) {
  return ParseQueryErrorResponse(kService, operation, response);
}

StsClient::StsClient(base::Result<Endpoint> endpoint, std::shared_ptr<http::Transport> transport,
                     int max_attempts, base::Clock& clock, RandomSource random)
    : endpoint_(std::move(endpoint)),
      transport_(std::move(transport)),
      clock_(clock),
      retryer_(max_attempts, clock, std::move(random)) {}

base::Result<Credentials> StsClient::AssumeRoleWithWebIdentity(
    const base::Context& ctx, const AssumeRoleWithWebIdentityInput& input) {
  if (!endpoint_) return base::Fail(endpoint_.error());
  const std::string_view token = input.web_identity_token;
  http::Request request;
  request.method = "POST";
  request.url = endpoint_->url + "/";
  request.headers = {
      {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
      {"User-Agent", "plrai"},
  };
  request.body = BuildAssumeRoleWithWebIdentityBody(input);
  request.context = ctx;
  request.max_body_bytes = kMaxAnswerBytes;

  Credentials credentials;
  PLRAI_TRY(retryer_.Run(ctx, [&](int) -> AttemptResult {
    auto response = transport_->RoundTrip(request);
    if (response && response->too_large) {
      // The same answer would come again: not worth a retry.
      return std::unexpected(AttemptFailure{base::Error(
          fmt::format("{} {}: HTTP {} answer from {}: {}", kService, kOperation, response->status,
                      UrlForDisplay(endpoint_->url), response->body_error->message()))});
    }
    if (!response || response->body_error) {
      base::Error cause = response ? *response->body_error : std::move(response).error();
      if (cause.Is(base::ErrorKind::kTlsVerification)) {
        // The next handshake would fail the same way; the text says what to change.
        return std::unexpected(AttemptFailure{
            base::Error(
                base::Redact(
                    fmt::format("{} {}: cannot verify the TLS connection to {}: {}", kService,
                                kOperation, UrlForDisplay(endpoint_->url), cause.message()),
                    {token}),
                base::ErrorKind::kTlsVerification),
            ErrorClass::kTerminal});
      }
      const bool timeout = cause.Is(base::ErrorKind::kTimeout);
      return std::unexpected(AttemptFailure{
          base::Error(base::Redact(fmt::format("{} {}: no answer from {}: {}", kService, kOperation,
                                               UrlForDisplay(endpoint_->url), cause.message()),
                                   {token}),
                      cause.kind()),
          ErrorClass::kTransient, timeout});
    }
    if (response->status >= 200 && response->status < 300) {
      auto parsed = ParseAssumeRoleWithWebIdentityResponse(response->body);
      if (!parsed) {
        return std::unexpected(
            AttemptFailure{base::Error(base::Redact(parsed.error().message(), {token}))});
      }
      // Signing with them would only earn an ExpiredToken answer, and exchanging again at every
      // call would not help: asking again gives the same answer while the clock is off.
      if (const base::SysNanos now = clock_.Now(); parsed->expires && *parsed->expires <= now) {
        return std::unexpected(AttemptFailure{base::Error(fmt::format(
            "STS {} answer: the credentials expire at {}, which has already passed by this "
            "machine's clock ({}); check that the machine's clock is right",
            kOperation, base::FormatRfc3339Nano(base::Instant::Utc(*parsed->expires)),
            base::FormatRfc3339Nano(base::Instant::Utc(now))))});
      }
      credentials = std::move(*parsed);
      return {};
    }
    ApiError error = ParseStsErrorResponse(kOperation, *response);
    const ErrorClass error_class = error.code == "IDPCommunicationError"
                                       ? ErrorClass::kTransient
                                       : ClassifyErrorResponse(error.status, error.code);
    return std::unexpected(AttemptFailure{RefusalError(std::move(error), {token}), error_class});
  }));
  return credentials;
}

WebIdentityRoleProvider::WebIdentityRoleProvider(std::shared_ptr<StsClient> sts,
                                                 std::string role_arn,
                                                 std::string role_session_name,
                                                 std::shared_ptr<TokenSource> tokens,
                                                 std::optional<int32_t> duration_seconds)
    : sts_(std::move(sts)),
      role_arn_(std::move(role_arn)),
      role_session_name_(std::move(role_session_name)),
      tokens_(std::move(tokens)),
      duration_seconds_(duration_seconds) {}

base::Result<Credentials> WebIdentityRoleProvider::Retrieve(const base::Context& ctx) {
  const std::string prefix = fmt::format("web identity role {}: ", role_arn_);
  auto token = tokens_->GetIdentityToken();
  if (!token) return base::Fail(base::Error::Wrap(prefix, std::move(token).error()));
  auto credentials = sts_->AssumeRoleWithWebIdentity(
      ctx, AssumeRoleWithWebIdentityInput{role_arn_, role_session_name_, std::move(*token),
                                          duration_seconds_});
  if (!credentials) return base::Fail(base::Error::Wrap(prefix, std::move(credentials).error()));
  return credentials;
}

}  // namespace plrai::aws
