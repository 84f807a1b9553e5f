#include "internal/aws/endpoints.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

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

TEST(EndpointsTest, ConfiguredUrlWinsAndIsSignedForTheRegion) {
  auto endpoint = ResolveSagemakerEndpoint("cn-north-1", "http://127.0.0.1:5000");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->url, "http://127.0.0.1:5000");
  EXPECT_EQ(endpoint->signing_region, "cn-north-1");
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
