#include "internal/service/credentials_lifetime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/aws/api_error.hpp"

namespace plrai::service {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(CredentialsLifetimeTest, CredentialsWarningOnlyWhenTheWaitOutlastsThem) {
  EXPECT_EQ(CredentialsLifetimeWarning(1h, std::nullopt), std::nullopt);
  EXPECT_EQ(CredentialsLifetimeWarning(95min, 7200), std::nullopt);
  auto warning = CredentialsLifetimeWarning(95min, std::nullopt);
  ASSERT_TRUE(warning);
  EXPECT_THAT(*warning, HasSubstr("up to 95 minutes, longer than the 60 minutes"));
  EXPECT_THAT(*warning, HasSubstr("set ROLE_SESSION_DURATION_SECONDS to 5700"));
  warning = CredentialsLifetimeWarning(20h, 43200);
  ASSERT_TRUE(warning);
  EXPECT_THAT(*warning, HasSubstr("720 minutes the AWS credentials last"));
  EXPECT_THAT(*warning, HasSubstr("ROLE_SESSION_DURATION_SECONDS to 43200"));
}

TEST(CredentialsLifetimeTest, OnlyAnStsRefusalIsARefusedRenewal) {
  base::ServiceRefusal sts{"STS",
                           "AssumeRoleWithWebIdentity",
                           400,
                           "r-1",
                           "ExpiredTokenException",
                           "Token expired: current date/time 1700000000 must be before the "
                           "expiration date/time 1699999000"};
  const base::Error renewal = base::Error::Wrap(
      "could not renew the AWS credentials, which expire at 2026-12-20T20:00:00Z: ",
      base::Error::Wrap("web identity role arn:aws:iam::123456789012:role/deploy: ",
                        aws::RefusalError(sts, {})));
  auto mapped = RenewalRefused(renewal, "churn-prod", "last status \"Updating\"");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->message(),
            "the AWS credentials could not be renewed while waiting for endpoint churn-prod (last "
            "status \"Updating\"): " +
                renewal.message() +
                "; the endpoint keeps changing on SageMaker's side, so check it in the console; "
                "to make the credentials last the whole wait, set ROLE_SESSION_DURATION_SECONDS "
                "(900 to 43200 seconds, within the role's maximum session duration)");
  ASSERT_NE(mapped->Refusal(), nullptr);
  EXPECT_EQ(mapped->Refusal()->code, "ExpiredTokenException");

  base::ServiceRefusal sagemaker{"SageMaker", "DescribeEndpoint",    400,
                                 "r-2",       "ValidationException", "Could not find endpoint"};
  EXPECT_EQ(RenewalRefused(aws::RefusalError(sagemaker, {}), "churn-prod", ""), std::nullopt);
  EXPECT_EQ(RenewalRefused(base::Error("no answer from STS"), "churn-prod", ""), std::nullopt);
}

}  // namespace
}  // namespace plrai::service
