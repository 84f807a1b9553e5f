#include "internal/base/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/scoped_env.hpp"

namespace plrai::base {
namespace {

TEST(EnvTest, UnsetAndEmptyAreBothAbsent) {
  testsupport::ScopedEnv scoped;
  scoped.Set("PLRAI_ENV_TEST_SET", "value");
  scoped.Set("PLRAI_ENV_TEST_EMPTY", "");
  scoped.Unset("PLRAI_ENV_TEST_UNSET");
  const EnvLookup lookups[] = {
      ProcessEnv(),
      MapEnv({{"PLRAI_ENV_TEST_SET", "value"}, {"PLRAI_ENV_TEST_EMPTY", ""}}),
  };
  for (const EnvLookup& env : lookups) {
    EXPECT_EQ(env("PLRAI_ENV_TEST_SET"), "value");
    EXPECT_EQ(env("PLRAI_ENV_TEST_EMPTY"), std::nullopt);
    EXPECT_EQ(env("PLRAI_ENV_TEST_UNSET"), std::nullopt);
  }
}

TEST(EnvTest, ProcessEnvReadsAtEachCall) {
  testsupport::ScopedEnv scoped;
  const EnvLookup env = ProcessEnv();
  scoped.Set("PLRAI_ENV_TEST_LATE", "first");
  EXPECT_EQ(env("PLRAI_ENV_TEST_LATE"), "first");
  scoped.Set("PLRAI_ENV_TEST_LATE", "second");
  EXPECT_EQ(env("PLRAI_ENV_TEST_LATE"), "second");
}

}  // namespace
}  // namespace plrai::base
