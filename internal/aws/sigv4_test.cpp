#include "internal/aws/sigv4.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/aws/api_error.hpp"
#include "tests/support/python_oracle.hpp"

namespace plrai::aws::sigv4 {
namespace {

using ::testing::HasSubstr;

constexpr char kAccessKey[] = "AKIDEXAMPLE";
constexpr char kSecret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr char kSuiteToken[] = "6e86291e8372ff2a2260956d9b8aae1d763fbf315fa00fa31553b73ebf194267";
constexpr char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kScope[] = "20150830/us-east-1/service/aws4_request";
constexpr char kQueryAuth[] =
    "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIDEXAMPLE%2F20150830%2Fus-east-1%2F"
    "service%2Faws4_request&X-Amz-Date=20150830T123600Z";

// 2015-08-30T12:36:00Z, the time of the AWS SigV4 test suite.
base::SysNanos SuiteTime() {
  return base::SysNanos(std::chrono::sys_days(std::chrono::year(2015) / 8 / 30) +
                        std::chrono::hours(12) + std::chrono::minutes(36));
}

using Query = std::vector<std::pair<std::string, std::string>>;

Query WithQueryAuth(Query query, const char* signed_headers, bool expires = false) {
  query.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  query.emplace_back("X-Amz-Credential", std::string(kAccessKey) + "/" + kScope);
  query.emplace_back("X-Amz-Date", "20150830T123600Z");
  if (expires) query.emplace_back("X-Amz-Expires", "3600");
  query.emplace_back("X-Amz-SignedHeaders", signed_headers);
  return query;
}

struct CanonicalCase {
  const char* name;
  const char* path;
  Query query;
  http::Headers headers;
  std::string canonical;
  const char* string_to_sign_hash;  // last line of the suite's string to sign
};

// The suite's query-signing vectors: their canonical requests carry the X-Amz-* parameters,
// which are inputs here like any other query pair.
TEST(Sigv4Test, CanonicalRequestAndStringToSignMatchTheTestSuite) {
  const http::Headers host = {{"Host", "example.amazonaws.com"}};
  const CanonicalCase cases[] = {
      {"get-vanilla-query-order-key-case", "/",
       WithQueryAuth({{"Param2", "value2"}, {"Param1", "value1"}}, "host"), host,
       std::string("GET\n/\nParam1=value1&Param2=value2&") + kQueryAuth +
           "&X-Amz-SignedHeaders=host\nhost:example.amazonaws.com\n\nhost\n" + kEmptyHash,
       "eb1512f5ed1470925b7b1072c2108953680032d6bc3ccbef8eb7c6fdf1639827"},
      {"get-header-value-trim",
       "/",
       WithQueryAuth({}, "host;my-header1;my-header2"),
       {{"Host", "example.amazonaws.com"},
        {"My-Header1", " value1"},
        {"My-Header2", " \"a   b   c\""}},
       std::string("GET\n/\n") + kQueryAuth +
           "&X-Amz-SignedHeaders=host%3Bmy-header1%3Bmy-header2\nhost:example.amazonaws.com\n"
           "my-header1:value1\nmy-header2:\"a b c\"\n\nhost;my-header1;my-header2\n" +
           kEmptyHash,
       "79b6cafb02b93e8b4cfc53cbf6dcf562477c321fe4af691f077f9213ad23876e"},
      {"get-utf8", "/\xE1\x88\xB4", WithQueryAuth({}, "host"), host,
       std::string("GET\n/%E1%88%B4\n") + kQueryAuth +
           "&X-Amz-SignedHeaders=host\nhost:example.amazonaws.com\n\nhost\n" + kEmptyHash,
       "4148d48eedde44fc6b52c92dcab505640ab9350b6ac42891703d9e3575b770ab"},
      {"get-header-key-duplicate",
       "/",
       WithQueryAuth({}, "host;my-header1"),
       {{"Host", "example.amazonaws.com"},
        {"My-Header1", "value2"},
        {"My-Header1", "value2"},
        {"My-Header1", "value1"}},
       std::string("GET\n/\n") + kQueryAuth +
           "&X-Amz-SignedHeaders=host%3Bmy-header1\nhost:example.amazonaws.com\n"
           "my-header1:value2,value2,value1\n\nhost;my-header1\n" +
           kEmptyHash,
       "f886b1c161d47c16ca226b43daafb78d40e6d6a3c10a8fd89695498e2724ef70"},
      {"get-vanilla-with-session-token",
       "/",
       [] {
         Query q = WithQueryAuth({}, "host;x-amz-security-token", true);
         q.emplace_back("X-Amz-Security-Token", kSuiteToken);
         return q;
       }(),
       {{"Host", "example.amazonaws.com"}, {"X-Amz-Security-Token", kSuiteToken}},
       std::string("GET\n/\n") + kQueryAuth +
           "&X-Amz-Expires=3600&X-Amz-Security-Token=" + kSuiteToken +
           "&X-Amz-SignedHeaders=host%3Bx-amz-security-token\nhost:example.amazonaws.com\n"
           "x-amz-security-token:" +
           kSuiteToken + "\n\nhost;x-amz-security-token\n" + kEmptyHash,
       "3ccf911b8d0ca9c791608b8f1550af1402a28ccc3a68f0d2023d6d7e334f2e72"},
      {"get-vanilla-utf8-query", "/", WithQueryAuth({{"\xE1\x88\xB4", "bar"}}, "host", true), host,
       std::string("GET\n/\n") + kQueryAuth +
           "&X-Amz-Expires=3600&X-Amz-SignedHeaders=host&%E1%88%B4=bar\n"
           "host:example.amazonaws.com\n\nhost\n" +
           kEmptyHash,
       "77e9e6f2f8a275442b7af7f211236e91deb3ed9770c408805fc061032cc9fc0d"},
      {"get-unreserved", "/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
       WithQueryAuth({}, "host"), host,
       std::string("GET\n/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\n") +
           kQueryAuth + "&X-Amz-SignedHeaders=host\nhost:example.amazonaws.com\n\nhost\n" +
           kEmptyHash,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CanonicalRequest canonical =
        BuildCanonicalRequest({"GET", c.path, c.query, c.headers, kEmptyHash});
    EXPECT_EQ(canonical.text, c.canonical);
    if (c.string_to_sign_hash != nullptr) {
      EXPECT_EQ(StringToSign("20150830T123600Z", kScope, canonical.text),
                std::string("AWS4-HMAC-SHA256\n20150830T123600Z\n") + kScope + "\n" +
                    c.string_to_sign_hash);
    }
  }
}

TEST(Sigv4Test, SigningKeyAndSignatureMatchTheAwsExample) {
  const Key key = SigningKey(kSecret, "20150830", "us-east-1", "iam");
  EXPECT_EQ(HexEncode(key.data(), key.size()),
            "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
  EXPECT_EQ(Signature(key,
                      "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
                      "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59"),
            "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

struct SignedCase {
  const char* name;
  const char* method;
  const char* url;
  http::Headers headers;
  const char* token;
  const char* signed_headers;
  const char* signature;
};

// The suite's header-signing vectors, through the whole of SignRequest.
TEST(Sigv4Test, SignRequestMatchesTheTestSuite) {
  const SignedCase cases[] = {
      {"post-vanilla",
       "POST",
       "https://example.amazonaws.com/",
       {},
       "",
       "host;x-amz-date",
       "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
      {"get-vanilla-with-session-token",
       "GET",
       "https://example.amazonaws.com/",
       {},
       kSuiteToken,
       "host;x-amz-date;x-amz-security-token",
       "07ec1639c89043aa0e3e2de82b96708f198cceab042d4a97044c66dd9f74e7f8"},
      {"get-utf8",
       "GET",
       "https://example.amazonaws.com/\xE1\x88\xB4",
       {},
       "",
       "host;x-amz-date",
       "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
      {"get-unreserved",
       "GET",
       "https://example.amazonaws.com/"
       "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
       {},
       "",
       "host;x-amz-date",
       "07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f"},
      {"get-header-value-trim",
       "GET",
       "https://example.amazonaws.com/",
       {{"My-Header1", " value1 "}, {"My-Header2", " \"a   b   c\" "}},
       "",
       "host;my-header1;my-header2;x-amz-date",
       "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
      {"get-header-key-duplicate",
       "GET",
       "https://example.amazonaws.com/",
       {{"My-Header1", "value2"}, {"My-Header1", "value2"}, {"My-Header1", "value1"}},
       "",
       "host;my-header1;x-amz-date",
       "c9d5ea9f3f72853aea855b47ea873832890dbdd183b4468f858259531a5138ea"},
      {"get-header-value-order",
       "GET",
       "https://example.amazonaws.com/",
       {{"My-Header1", "value4"},
        {"My-Header1", "value1"},
        {"My-Header1", "value3"},
        {"My-Header1", "value2"}},
       "",
       "host;my-header1;x-amz-date",
       "08c7e5a9acfcfeb3ab6b2185e75ce8b1deb5e634ec47601a50643f830c755c01"},
      {"get-vanilla-query-order-key-case",
       "GET",
       "https://example.amazonaws.com/?Param2=value2&Param1=value1",
       {},
       "",
       "host;x-amz-date",
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"get-vanilla-empty-query-key",
       "GET",
       "https://example.amazonaws.com/?Param1=value1",
       {},
       "",
       "host;x-amz-date",
       "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
      {"get-vanilla-query-unreserved",
       "GET",
       "https://example.amazonaws.com/"
       "?-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz="
       "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
       {},
       "",
       "host;x-amz-date",
       "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
      {"get-vanilla-utf8-query",
       "GET",
       "https://example.amazonaws.com/?\xE1\x88\xB4=bar",
       {},
       "",
       "host;x-amz-date",
       "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request request{c.method, c.url, c.headers, "", nullptr};
    ASSERT_TRUE(SignRequest(request, {kAccessKey, kSecret, c.token, std::nullopt},
                            {"us-east-1", "service"}, SuiteTime()));
    const std::string* auth = http::FindHeader(request.headers, "Authorization");
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(*auth, std::string("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/") + kScope +
                         ", SignedHeaders=" + c.signed_headers + ", Signature=" + c.signature);
    EXPECT_EQ(*http::FindHeader(request.headers, "X-Amz-Date"), "20150830T123600Z");
    EXPECT_EQ(*http::FindHeader(request.headers, "Host"), "example.amazonaws.com");
    EXPECT_EQ(http::FindHeader(request.headers, "X-Amz-Security-Token") != nullptr,
              *c.token != '\0');
  }
}

TEST(Sigv4Test, UserAgentAndExpectAreNotSigned) {
  http::Request request{"POST",
                        "https://example.amazonaws.com/",
                        {{"User-Agent", "plrai"}, {"Expect", "100-continue"}},
                        "",
                        nullptr};
  ASSERT_TRUE(SignRequest(request, {kAccessKey, kSecret, "", std::nullopt},
                          {"us-east-1", "service"}, SuiteTime()));
  EXPECT_THAT(*http::FindHeader(request.headers, "Authorization"),
              HasSubstr("SignedHeaders=host;x-amz-date, Signature=5da7c1a2"));
}

// botocore's signer as the reference peer: the same request at the same time must carry the
// same Authorization header.
constexpr char kBotocoreSigner[] = R"PY(
import datetime, json, sys
try:
    import botocore.auth, botocore.awsrequest, botocore.credentials
except ImportError:
    sys.exit(77)
given = json.load(open(sys.argv[1]))
botocore.auth.get_current_datetime = lambda *a, **k: datetime.datetime(2015, 8, 30, 12, 36, 0)
creds = botocore.credentials.Credentials(given["access_key"], given["secret_key"], given["token"] or None)
request = botocore.awsrequest.AWSRequest(method="POST", url=given["url"],
                                         data=given["body"].encode("utf-8"), headers=given["headers"])
botocore.auth.SigV4Auth(creds, given["service"], given["region"]).add_auth(request)
print(json.dumps(dict(request.headers.items())))
)PY";

// Runs botocore on `given`; absent when python3 or botocore is not installed.
std::optional<nlohmann::json> BotocoreHeaders(const nlohmann::json& given) {
  auto run = testsupport::RunPython(kBotocoreSigner, given.dump());
  if (!run) return std::nullopt;
  EXPECT_EQ(run->status, 0) << run->out;
  return nlohmann::json::parse(run->out, nullptr, false);
}

struct BotocoreCase {
  const char* name;
  const char* url;
  const char* service;
  const char* region;
  http::Headers headers;
  const char* body;
  const char* token;
};

TEST(Sigv4Test, MatchesBotocoreForTheRequestsWeSend) {
  const BotocoreCase cases[] = {
      {"SageMaker JSON 1.1 with session token",
       "https://api.sagemaker.eu-west-1.amazonaws.com/",
       "sagemaker",
       "eu-west-1",
       {{"Content-Type", "application/x-amz-json-1.1"},
        {"X-Amz-Target", "SageMaker.DescribeEndpoint"}},
       R"({"EndpointName":"churn-prod"})",
       "FwoGZXIvYXdzEJr//////////wEaDH+/token=="},
      {"emulator on a port, non-ASCII body",
       "http://127.0.0.1:5000/",
       "sagemaker",
       "us-east-1",
       {{"Content-Type", "application/x-amz-json-1.1"}, {"X-Amz-Target", "SageMaker.CreateModel"}},
       "{\"ModelName\":\"m\\u003c\xC3\xA9\"}",
       "tok"},
      {"endpoint URL with a path",
       "https://proxy.example:8443/aws/sagemaker/",
       "sagemaker",
       "cn-north-1",
       {{"Content-Type", "application/x-amz-json-1.1"},
        {"X-Amz-Target", "SageMaker.ListEndpoints"}},
       R"({"NameContains":"m-prod"})",
       ""},
      // Endpoint paths the shared configuration accepts: libcurl sends each as written.
      {"endpoint path with dots that are no dot segments",
       "http://127.0.0.1:5000/a.b/..c/.../.d./~e/",
       "sagemaker",
       "us-east-1",
       {{"Content-Type", "application/x-amz-json-1.1"},
        {"X-Amz-Target", "SageMaker.ListEndpoints"}},
       "{}",
       "tok"},
      {"endpoint path percent-encoded",
       "http://127.0.0.1:5000/caf%C3%A9/%2e%2E/%2F/",
       "sagemaker",
       "us-east-1",
       {{"Content-Type", "application/x-amz-json-1.1"},
        {"X-Amz-Target", "SageMaker.ListEndpoints"}},
       "{}",
       "tok"},
      {"endpoint path with sub-delimiters",
       "http://127.0.0.1:5000/p!$&'()*+,;=:@[]/",
       "sagemaker",
       "us-east-1",
       {{"Content-Type", "application/x-amz-json-1.1"},
        {"X-Amz-Target", "SageMaker.ListEndpoints"}},
       "{}",
       "tok"},
      {"SageMaker Runtime raw body on an endpoint path",
       "https://runtime.sagemaker.eu-west-1.amazonaws.com/endpoints/churn-prod/invocations",
       "sagemaker",
       "eu-west-1",
       {{"Content-Type", "text/csv"}, {"Accept", "application/json"}},
       "14,gold,70.35\n",
       "tok"},
      {"query protocol form body",
       "https://sts.eu-west-1.amazonaws.com/",
       "sts",
       "eu-west-1",
       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
       "Action=GetCallerIdentity&Version=2011-06-15",
       "tok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [k, v] : c.headers) headers[k] = v;
    auto reference = BotocoreHeaders({{"access_key", "AKIDEXAMPLE"},
                                      {"secret_key", kSecret},
                                      {"token", c.token},
                                      {"url", c.url},
                                      {"service", c.service},
                                      {"region", c.region},
                                      {"headers", headers},
                                      {"body", c.body}});
    if (!reference) GTEST_SKIP() << "python3 with botocore is not installed";
    ASSERT_TRUE(reference->is_object());

    http::Request request{"POST", c.url, c.headers, c.body, nullptr};
    ASSERT_TRUE(SignRequest(request, {"AKIDEXAMPLE", kSecret, c.token, std::nullopt},
                            {c.region, c.service}, SuiteTime()));
    EXPECT_EQ(*http::FindHeader(request.headers, "Authorization"),
              reference->value("Authorization", "missing"));
    EXPECT_EQ(*http::FindHeader(request.headers, "X-Amz-Date"), reference->value("X-Amz-Date", ""));
  }
}

}  // namespace
}  // namespace plrai::aws::sigv4
