#include "internal/http/tls_failure.hpp"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plrai::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct ClassifyCase {
  int code;
  const char* text;
  std::optional<TlsFailure> failure;
};

// The handshakes the transport tests cannot stage against a loopback server.
TEST(TlsFailureTest, OnlyVerificationFailuresAreTold) {
  const ClassifyCase cases[] = {
      {CURLE_SSL_CACERT_BADFILE,
       "error setting certificate file: /etc/ssl/certs/ca-certificates.crt",
       TlsFailure::kUnreadableRoots},
      {CURLE_SSL_ISSUER_ERROR, "issuer check failed", TlsFailure::kUntrustedIssuer},
      {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate",
       TlsFailure::kUntrustedIssuer},
      {CURLE_PEER_FAILED_VERIFICATION,
       "SSL: certificate subject name 'a.example' does not match target host name 'b.example'",
       TlsFailure::kWrongHost},
      {CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: Connection reset by peer", std::nullopt},
      {CURLE_OPERATION_TIMEDOUT, "SSL connection timeout", std::nullopt},
      {CURLE_RECV_ERROR, "OpenSSL SSL_read: unexpected eof while reading", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ClassifyTlsFailure(c.code, c.text), c.failure);
  }
}

TEST(TlsFailureTest, WithoutABundleSettingOnlyTheSystemStoreIsNamed) {
  // The release tracker's transport has no setting for a CA bundle.
  const std::string untrusted =
      TlsFailureAdvice(TlsFailure::kUntrustedIssuer, "tracker.example", {"", ""});
  EXPECT_THAT(untrusted, HasSubstr("install ca-certificates"));
  EXPECT_THAT(untrusted, Not(HasSubstr("set ")));
  EXPECT_EQ(TlsFailureAdvice(TlsFailure::kUnreadableRoots, "h", {"", "AWS_CA_BUNDLE"}),
            "the system's certificate store cannot be read: install ca-certificates (apt-get "
            "install ca-certificates)");
}

}  // namespace
}  // namespace plrai::http
