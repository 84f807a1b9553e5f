#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/fixtures/tls_server.hpp"
#include "tests/support/pipeline_env.hpp"
#include "tests/support/temp_file.hpp"
#include "tests/support/tool_run.hpp"

namespace plrai {
namespace {

using fixtures::CertificateOptions;
using fixtures::MakeTestCertificates;
using fixtures::TestCertificates;
using fixtures::TlsServer;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Env;
using testsupport::TempFile;

constexpr char kOidcToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ0bHMifQ.c2lnLXRscy10ZXN0";

Env StepEnv(const std::string& url) {
  testsupport::Pipeline pipeline;
  pipeline.oidc_token = kOidcToken;
  pipeline.pipeline_id = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  pipeline.aws_url = url;
  return testsupport::PipelineEnv(pipeline);
}

// Where the run's CA bundle is set.
enum class Bundle { kNone, kVariable, kProfile };

struct TlsMistake {
  const char* name;
  CertificateOptions certificate;
  Bundle bundle;
  bool bundle_trusts_server;  // else it holds another authority, or no PEM at all
  bool bundle_is_pem;
  const char* fix;
};

TEST(TlsIntegrationTest, MistakesAreReportedAtTheFirstConnectionWithTheFix) {
  const TlsMistake cases[] = {
      {"private authority, system roots",
       {},
       Bundle::kNone,
       false,
       true,
       "install ca-certificates (apt-get install ca-certificates) for a public authority, or, for "
       "a private one, set AWS_CA_BUNDLE (or the profile's ca_bundle) to a PEM file"},
      {"AWS_CA_BUNDLE of another authority",
       {},
       Bundle::kVariable,
       false,
       true,
       "(AWS_CA_BUNDLE) holds no certificate authority that signed the certificate of 127.0.0.1: "
       "set AWS_CA_BUNDLE to a PEM file"},
      {"AWS_CA_BUNDLE not PEM",
       {},
       Bundle::kVariable,
       false,
       false,
       "(AWS_CA_BUNDLE) holds no PEM certificate that can be read: set AWS_CA_BUNDLE to a PEM "
       "file"},
      {"profile's ca_bundle not PEM",
       {},
       Bundle::kProfile,
       false,
       false,
       "holds no PEM certificate that can be read: set ca_bundle in profile"},
      {"expired",
       {"IP:127.0.0.1", -std::chrono::hours(48), -std::chrono::hours(1)},
       Bundle::kVariable,
       true,
       true,
       "is outside its validity period by this machine's clock"},
      {"another host's",
       {"DNS:other.example"},
       Bundle::kVariable,
       true,
       true,
       "the server's certificate is not for 127.0.0.1: connect by a host name the certificate "
       "holds"},
  };
  const TestCertificates other = MakeTestCertificates();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestCertificates certificates = MakeTestCertificates(c.certificate);
    TlsServer server(certificates);
    const std::string bundle_text = !c.bundle_is_pem         ? "-----BEGIN NOTHING-----\n"
                                    : c.bundle_trusts_server ? certificates.ca_pem
                                                             : other.ca_pem;
    TempFile bundle("bundle.pem", bundle_text);
    TempFile config("config", "[default]\nca_bundle = " + bundle.path() + "\n");
    Env env = StepEnv(server.Url());
    if (c.bundle == Bundle::kVariable) env["AWS_CA_BUNDLE"] = bundle.path();
    if (c.bundle == Bundle::kProfile) env["AWS_CONFIG_FILE"] = config.path();

    const testsupport::ToolRun run =
        testsupport::RunTool({"s", "cm"}, env, {.secrets = {kOidcToken}});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(server.ConnectionsOnceAtLeast(1, std::chrono::seconds(5)), 1);
    ASSERT_FALSE(run.messages.empty()) << run.err;
    const std::string& last = run.messages.back();
    EXPECT_THAT(last,
                HasSubstr("STS AssumeRoleWithWebIdentity: cannot verify the TLS connection to "
                          "https://127.0.0.1:"));
    EXPECT_THAT(last, HasSubstr(c.fix));
    EXPECT_THAT(last, Not(HasSubstr("attempt")));
  }
}

TEST(TlsIntegrationTest, ResetDuringTheHandshakeIsRetried) {
  TlsServer server(MakeTestCertificates(), fixtures::TlsServerMode::kResetInHandshake);
  const testsupport::ToolRun run = testsupport::RunTool({"s", "cm"}, StepEnv(server.Url()));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(server.ConnectionsOnceAtLeast(3, std::chrono::seconds(5)), 3);
  ASSERT_FALSE(run.messages.empty()) << run.err;
  EXPECT_THAT(run.messages.back(), HasSubstr("gave up after 3 attempts"));
  EXPECT_THAT(run.messages.back(), Not(HasSubstr("cannot verify")));
}

}  // namespace
}  // namespace plrai
