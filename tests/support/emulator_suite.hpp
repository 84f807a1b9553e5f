#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/moto_process.hpp"

namespace plrai::testsupport {

// A test suite with one emulator (tests/fixtures/moto_fixture.py) for all of its tests, started
// before the first and stopped after the last, and reset before each test. A suite whose own
// SetUp does more calls this one first and stops on its failure:
//
//   void SetUp() override {
//     EmulatorSuite::SetUp();
//     if (HasFatalFailure()) return;
//     ...
//   }
//
// Each test binary (each CTest entry) starts its own emulator on a port of its own.
class EmulatorSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = fixtures::MotoProcess::Start();
    ASSERT_TRUE(started) << started.error();
    moto_ = std::move(*started);
  }
  static void TearDownTestSuite() { moto_.reset(); }

  void SetUp() override {
    ASSERT_NE(moto_, nullptr);
    auto reset = moto_->Reset();
    ASSERT_TRUE(reset) << reset.error();
  }

  // How many requests the emulator has logged.
  static size_t RequestCount() {
    auto log = moto_->Requests();
    EXPECT_TRUE(log) << log.error();
    return log ? log->size() : 0;
  }

  // The SageMaker requests the emulator logged from entry `from` on, as "Operation status";
  // `from` moves to the end of the log.
  static std::vector<std::string> SagemakerRequestsSince(size_t& from) {
    auto log = moto_->Requests();
    EXPECT_TRUE(log) << log.error();
    std::vector<std::string> out;
    if (!log) return out;
    for (size_t i = from; i < log->size(); ++i) {
      const nlohmann::json& r = (*log)[i];
      if (r["service"] != "sagemaker") continue;
      out.push_back(r["operation"].get<std::string>() + " " +
                    std::to_string(r["status"].get<int>()));
    }
    from = log->size();
    return out;
  }

  static inline std::unique_ptr<fixtures::MotoProcess> moto_;
};

}  // namespace plrai::testsupport
