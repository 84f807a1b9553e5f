#include "internal/aws/endpoints.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/python_oracle.hpp"

namespace plrai::aws {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct RegionCase {
  const char* region;
  const char* sagemaker;
  const char* sts;
  const char* sts_signing_region;
};

// The URLs botocore's endpoint rule sets give for these regions.
TEST(EndpointsTest, DefaultEndpointsFollowThePartitionTable) {
  const RegionCase cases[] = {
      {"us-east-1", "https://api.sagemaker.us-east-1.amazonaws.com",
       "https://sts.us-east-1.amazonaws.com", "us-east-1"},
      {"eu-west-3", "https://api.sagemaker.eu-west-3.amazonaws.com",
       "https://sts.eu-west-3.amazonaws.com", "eu-west-3"},
      {"cn-northwest-1", "https://api.sagemaker.cn-northwest-1.amazonaws.com.cn",
       "https://sts.cn-northwest-1.amazonaws.com.cn", "cn-northwest-1"},
      {"us-gov-west-1", "https://api.sagemaker.us-gov-west-1.amazonaws.com",
       "https://sts.us-gov-west-1.amazonaws.com", "us-gov-west-1"},
      {"us-iso-east-1", "https://api.sagemaker.us-iso-east-1.c2s.ic.gov",
       "https://sts.us-iso-east-1.c2s.ic.gov", "us-iso-east-1"},
      {"us-isob-east-1", "https://api.sagemaker.us-isob-east-1.sc2s.sgov.gov",
       "https://sts.us-isob-east-1.sc2s.sgov.gov", "us-isob-east-1"},
      {"eu-isoe-west-1", "https://api.sagemaker.eu-isoe-west-1.cloud.adc-e.uk",
       "https://sts.eu-isoe-west-1.cloud.adc-e.uk", "eu-isoe-west-1"},
      {"us-isof-south-1", "https://api.sagemaker.us-isof-south-1.csp.hci.ic.gov",
       "https://sts.us-isof-south-1.csp.hci.ic.gov", "us-isof-south-1"},
      {"eusc-de-east-1", "https://api.sagemaker.eusc-de-east-1.amazonaws.eu",
       "https://sts.eusc-de-east-1.amazonaws.eu", "eusc-de-east-1"},
      {"xx-future-1", "https://api.sagemaker.xx-future-1.amazonaws.com",
       "https://sts.xx-future-1.amazonaws.com", "xx-future-1"},
      {"aws-global", "https://api.sagemaker.aws-global.amazonaws.com", "https://sts.amazonaws.com",
       "us-east-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    auto sagemaker = ResolveSagemakerEndpoint(c.region, std::nullopt);
    ASSERT_TRUE(sagemaker) << sagemaker.error().message();
    EXPECT_EQ(sagemaker->url, c.sagemaker);
    EXPECT_EQ(sagemaker->signing_region, c.region);
    auto sts = ResolveStsEndpoint(c.region, std::nullopt);
    ASSERT_TRUE(sts) << sts.error().message();
    EXPECT_EQ(sts->url, c.sts);
    EXPECT_EQ(sts->signing_region, c.sts_signing_region);
  }
}

TEST(EndpointsTest, ConsoleHostOfThePartition) {
  const std::pair<const char*, const char*> cases[] = {
      {"eu-west-1", "console.aws.amazon.com"},
      {"cn-north-1", "console.amazonaws.cn"},
      {"aws-cn-global", "console.amazonaws.cn"},
      {"us-gov-west-1", "console.amazonaws-us-gov.com"},
      // The partitions without a console of their own, and a region no partition claims.
      {"us-iso-east-1", "console.aws.amazon.com"},
      {"eusc-de-east-1", "console.aws.amazon.com"},
      {"xx-future-1", "console.aws.amazon.com"},
  };
  for (const auto& [region, host] : cases) {
    SCOPED_TRACE(region);
    EXPECT_EQ(ConsoleHost(region), host);
  }
}

struct VariantCase {
  const char* region;
  EndpointVariant variant;
  const char* sagemaker;  // nullptr: no such endpoint
  const char* sts;
};

constexpr EndpointVariant kFips{true, false};
constexpr EndpointVariant kDualStack{false, true};
constexpr EndpointVariant kBoth{true, true};

// What botocore's resolver gives for these; BotocoreAgreesOnEveryPartitionAndVariant below
// checks many more against botocore itself.
TEST(EndpointsTest, FipsAndDualStackEndpoints) {
  const VariantCase cases[] = {
      {"us-east-1", kFips, "https://api-fips.sagemaker.us-east-1.amazonaws.com",
       "https://sts-fips.us-east-1.amazonaws.com"},
      {"us-east-1", kDualStack, "https://api.sagemaker.us-east-1.api.aws",
       "https://sts.us-east-1.api.aws"},
      {"us-east-1", kBoth, "https://api.sagemaker-fips.us-east-1.api.aws",
       "https://sts-fips.us-east-1.api.aws"},
      {"us-gov-west-1", kFips, "https://api-fips.sagemaker.us-gov-west-1.amazonaws.com",
       "https://sts.us-gov-west-1.amazonaws.com"},
      {"us-gov-west-1", kBoth, "https://api.sagemaker-fips.us-gov-west-1.api.aws",
       "https://sts-fips.us-gov-west-1.api.aws"},
      {"cn-north-1", kFips, "https://api.sagemaker-fips.cn-north-1.amazonaws.com.cn",
       "https://sts-fips.cn-north-1.amazonaws.com.cn"},
      {"cn-north-1", kDualStack, "https://api.sagemaker.cn-north-1.api.amazonwebservices.com.cn",
       "https://sts.cn-north-1.api.amazonwebservices.com.cn"},
      {"us-iso-east-1", kDualStack, "https://api.sagemaker.us-iso-east-1.api.aws.ic.gov",
       "https://sts.us-iso-east-1.api.aws.ic.gov"},
      {"eu-isoe-west-1", kFips, "https://api.sagemaker-fips.eu-isoe-west-1.cloud.adc-e.uk",
       "https://sts-fips.eu-isoe-west-1.cloud.adc-e.uk"},
      {"eu-isoe-west-1", kDualStack, nullptr, nullptr},
      {"us-isof-south-1", kBoth, nullptr, nullptr},
      {"aws-global", kFips, "https://api-fips.sagemaker.aws-global.amazonaws.com",
       "https://sts-fips.aws-global.amazonaws.com"},
      {"xx-future-1", kDualStack, "https://api.sagemaker.xx-future-1.api.aws",
       "https://sts.xx-future-1.api.aws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        fmt::format("{} fips={} dual-stack={}", c.region, c.variant.fips, c.variant.dual_stack));
    auto sagemaker = ResolveSagemakerEndpoint(c.region, std::nullopt, c.variant);
    auto sts = ResolveStsEndpoint(c.region, std::nullopt, c.variant);
    if (c.sagemaker == nullptr) {
      ASSERT_FALSE(sagemaker);
      EXPECT_THAT(sagemaker.error().message(), HasSubstr("has no dual-stack endpoints"));
      ASSERT_FALSE(sts);
      EXPECT_FALSE(HasEndpointVariant(c.region, c.variant));
      continue;
    }
    EXPECT_TRUE(HasEndpointVariant(c.region, c.variant));
    ASSERT_TRUE(sagemaker) << sagemaker.error().message();
    EXPECT_EQ(sagemaker->url, c.sagemaker);
    EXPECT_EQ(sagemaker->signing_region, c.region);
    ASSERT_TRUE(sts) << sts.error().message();
    EXPECT_EQ(sts->url, c.sts);
    EXPECT_EQ(sts->signing_region,
              std::string_view(c.region) == "aws-global" ? "us-east-1" : c.region);
  }
}

// botocore's resolver as the reference peer: a client of each service per region and variant,
// whose first request is caught before it is sent.
constexpr char kBotocoreResolver[] = R"PY(
import json, sys
try:
    import botocore.config, botocore.session
    from botocore.awsrequest import AWSResponse
except ImportError:
    sys.exit(77)
session = botocore.session.Session()
session.set_credentials("AKIDEXAMPLE", "secret")
out = []
for case in json.load(open(sys.argv[1])):
    config = botocore.config.Config(use_fips_endpoint=case["fips"],
                                    use_dualstack_endpoint=case["dual_stack"])
    try:
        client = session.create_client(case["service"], region_name=case["region"], config=config)
    except Exception as e:
        out.append({"error": str(e)})
        continue
    seen = {}
    def before_send(request, **kwargs):
        seen["url"] = request.url.split("/endpoints/")[0].rstrip("/")
        seen["region"] = request.headers["Authorization"].decode().split("/")[2]
        return AWSResponse(request.url, 200, {}, None)
    client.meta.events.register("before-send", before_send)
    try:
        if case["service"] == "sts":
            client.get_caller_identity()
        elif case["service"] == "sagemaker-runtime":
            client.invoke_endpoint(EndpointName="e", Body=b"{}")
        elif case["service"] == "cloudwatch":
            client.describe_alarms()
        elif case["service"] == "application-autoscaling":
            client.describe_scalable_targets(ServiceNamespace="sagemaker")
        else:
            client.list_endpoints()
    except Exception as e:
        if not seen:
            seen["error"] = str(e)
    out.append(seen)
print(json.dumps(out))
)PY";

// Runs botocore on `cases`; absent when python3 or botocore is not installed.
std::optional<nlohmann::json> BotocoreEndpoints(const nlohmann::json& cases) {
  auto run = testsupport::RunPython(kBotocoreResolver, cases.dump());
  if (!run) return std::nullopt;
  EXPECT_EQ(run->status, 0) << run->out;
  return nlohmann::json::parse(run->out, nullptr, false);
}

TEST(EndpointsTest, BotocoreAgreesOnEveryPartitionAndVariant) {
  const char* regions[] = {
      "us-east-1",     "eu-west-3",      "ap-southeast-2", "cn-northwest-1",    "us-gov-west-1",
      "us-iso-east-1", "us-isob-east-1", "eu-isoe-west-1", "us-isof-south-1",   "eusc-de-east-1",
      "xx-future-1",   "aws-global",     "aws-cn-global",  "aws-us-gov-global", "aws-iso-e-global",
  };
  nlohmann::json cases = nlohmann::json::array();
  for (const char* service :
       {"sagemaker", "sts", "cloudwatch", "application-autoscaling", "sagemaker-runtime"}) {
    for (const char* region : regions) {
      for (const EndpointVariant variant : {EndpointVariant{}, kFips, kDualStack, kBoth}) {
        cases.push_back({{"service", service},
                         {"region", region},
                         {"fips", variant.fips},
                         {"dual_stack", variant.dual_stack}});
      }
    }
  }
  auto reference = BotocoreEndpoints(cases);
  if (!reference) GTEST_SKIP() << "python3 with botocore is not installed";
  ASSERT_TRUE(reference->is_array());
  ASSERT_EQ(reference->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const nlohmann::json& c = cases[i];
    const nlohmann::json& want = (*reference)[i];
    SCOPED_TRACE(c.dump());
    const std::string region = c["region"];
    const EndpointVariant variant{c["fips"], c["dual_stack"]};
    auto ours = c["service"] == "sts" ? ResolveStsEndpoint(region, std::nullopt, variant)
                : c["service"] == "sagemaker-runtime"
                    ? ResolveSagemakerRuntimeEndpoint(region, std::nullopt, variant)
                : c["service"] == "cloudwatch"
                    ? ResolveCloudWatchEndpoint(region, std::nullopt, variant)
                : c["service"] == "application-autoscaling"
                    ? ResolveApplicationAutoScalingEndpoint(region, std::nullopt, variant)
                    : ResolveSagemakerEndpoint(region, std::nullopt, variant);
    if (want.contains("error")) {
      EXPECT_FALSE(ours) << "botocore: " << want["error"] << "; ours: " << ours->url;
      continue;
    }
    if (!ours) {
      ADD_FAILURE() << ours.error().message();
      continue;
    }
    EXPECT_EQ(ours->url, want.value("url", ""));
    EXPECT_EQ(ours->signing_region, want.value("region", ""));
  }
}

TEST(EndpointsTest, ConfiguredUrlWinsAndIsSignedForTheRegion) {
  auto endpoint = ResolveSagemakerEndpoint("cn-north-1", "http://127.0.0.1:5000");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->url, "http://127.0.0.1:5000");
  EXPECT_EQ(endpoint->signing_region, "cn-north-1");
  // As with botocore, a configured URL is used as it stands whatever the variant.
  for (const EndpointVariant variant : {kFips, kDualStack, kBoth}) {
    auto sts = ResolveStsEndpoint("us-east-1", "http://127.0.0.1:5000", variant);
    ASSERT_TRUE(sts);
    EXPECT_EQ(sts->url, "http://127.0.0.1:5000");
  }
}

TEST(EndpointsTest, RegionMustBeADnsLabel) {
  const char* cases[] = {"", "eu-west-1/evil", "-eu", "eu west"};
  for (const char* region : cases) {
    SCOPED_TRACE(region);
    auto endpoint = ResolveStsEndpoint(region, std::nullopt);
    ASSERT_FALSE(endpoint);
    EXPECT_THAT(endpoint.error().message(), HasSubstr("AWS endpoint: "));
  }
}

struct UrlCase {
  const char* url;
  const char* scheme;
  const char* authority;
  const char* path;
};

TEST(EndpointsTest, SplitUrl) {
  const UrlCase cases[] = {
      {"https://api.sagemaker.eu-west-1.amazonaws.com/", "https",
       "api.sagemaker.eu-west-1.amazonaws.com", "/"},
      {"HTTPS://Host.Example:443", "https", "host.example", "/"},
      {"http://127.0.0.1:5000/prefix/?q=1", "http", "127.0.0.1:5000", "/prefix/"},
      {"http://[::1]:80/a%20b", "http", "[::1]", "/a%20b"},
      {"http://user:pw@host:8080?x", "http", "host:8080", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = SplitUrl(c.url);
    ASSERT_TRUE(parts) << parts.error().message();
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->authority, c.authority);
    EXPECT_EQ(parts->path, c.path);
  }
  for (const char* bad : {"localhost:5000", "ftp://host/", "http:///path", "ftp://u:pw@host/",
                          "http://:80", "https://u:pw@:8443/"}) {
    SCOPED_TRACE(bad);
    auto parts = SplitUrl(bad);
    ASSERT_FALSE(parts);
    EXPECT_THAT(parts.error().message(), Not(HasSubstr("pw")));
  }
}

TEST(EndpointsTest, UrlForDisplayKeepsSchemeHostPortAndPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://sts.eu-west-1.amazonaws.com", "https://sts.eu-west-1.amazonaws.com"},
      {"http://127.0.0.1:5000/prefix/", "http://127.0.0.1:5000/prefix/"},
      {"https://ci:pw@proxy:8443/aws", "https://proxy:8443/aws"},
      {"https://ci:p@ss@proxy", "https://proxy"},
      {"https://ci:p?w#d@proxy/aws", "https://proxy/aws"},  // no part of the password is left
      {"http://host/a@b?X-Amz-Signature=s#top", "http://host/a@b"},
      {"ci:pw@localhost:5000", "localhost:5000"},
      {"//ci:pw@localhost:5000/x", "//localhost:5000/x"},
      {"http:/ci:pw@localhost/x", "http:/localhost/x"},
      {"http:///ci:pw@localhost", "http:///localhost"},
      {"1tpt://ci:pw@localhost:8434/b", "1tpt://localhost:8434/b"},
      {"/x/ci:pw@localhost", "/x/ci:pw@localhost"},  // a path, not user information
  };
  for (const auto& [url, shown] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(UrlForDisplay(url), shown);
  }
}

}  // namespace
}  // namespace plrai::aws
