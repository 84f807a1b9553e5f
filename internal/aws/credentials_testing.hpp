#pragma once

// Credentials the unit tests of the signed clients share; included by tests only.

#include <optional>
#include <string>

#include "internal/aws/credentials.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"

namespace plrai::aws {

// Shaped like real ones: "+/=" are what a form or a URL would percent-encode.
inline constexpr char kTestSecretKey[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
inline constexpr char kTestSessionToken[] = "IQoJb3JpZ2luX2VjEJr//////////wEaCWV1+session=token";

// Hands out the two secrets above, counting the calls, or fails with `error` when it is set.
class FixedCredentials : public CredentialsProvider {
 public:
  base::Result<Credentials> Retrieve(const base::Context&) override {
    ++calls;
    if (error) return base::Fail(*error);
    return Credentials{"ASIAEXAMPLE", kTestSecretKey, kTestSessionToken, std::nullopt};
  }
  std::optional<std::string> error;
  int calls = 0;
};

}  // namespace plrai::aws
