#pragma once

#include <gtest/gtest.h>

#include <memory>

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

  static inline std::unique_ptr<fixtures::MotoProcess> moto_;
};

}  // namespace plrai::testsupport
