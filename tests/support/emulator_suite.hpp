#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fixtures/moto_process.hpp"
#include "tests/support/pipeline_env.hpp"
#include "tests/support/tool_run.hpp"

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

  // The emulator's request log, oldest first.
  static nlohmann::json Log() {
    auto log = moto_->Requests();
    EXPECT_TRUE(log) << log.error();
    return log ? *log : nlohmann::json::array();
  }
  // The logged requests of `operation`, of any service, from entry `from` on and before `to`.
  static std::vector<nlohmann::json> Sent(std::string_view operation, size_t from,
                                          size_t to = SIZE_MAX) {
    std::vector<nlohmann::json> out;
    const nlohmann::json log = Log();
    for (size_t i = from; i < std::min(to, log.size()); ++i) {
      if (log[i]["operation"] == operation) out.push_back(log[i]);
    }
    return out;
  }
  // Their bodies, as sent.
  static std::vector<std::string> Bodies(std::string_view operation, size_t from,
                                         size_t to = SIZE_MAX) {
    std::vector<std::string> out;
    for (const nlohmann::json& r : Sent(operation, from, to)) out.push_back(r["body"]);
    return out;
  }
  // Every request from entry `from` on and before `to` but the STS exchanges, as "Operation
  // status".
  static std::vector<std::string> Operations(size_t from, size_t to = SIZE_MAX) {
    std::vector<std::string> out;
    const nlohmann::json log = Log();
    for (size_t i = from; i < std::min(to, log.size()); ++i) {
      if (log[i]["service"] == "sts") continue;
      out.push_back(log[i]["operation"].get<std::string>() + " " +
                    std::to_string(log[i]["status"].get<int>()));
    }
    return out;
  }

  // The same from the test's mark on: the end of the log at the last Mark(), else its start,
  // so that a test looks at its own requests and not at what its set-up sent.
  void Mark() { mark_ = Log().size(); }
  std::vector<nlohmann::json> Sent(std::string_view operation) const {
    return Sent(operation, mark_);
  }
  std::vector<std::string> Bodies(std::string_view operation) const {
    return Bodies(operation, mark_);
  }
  std::vector<std::string> Operations() const { return Operations(mark_); }

  static inline std::unique_ptr<fixtures::MotoProcess> moto_;
  size_t mark_ = 0;
};

// An EmulatorSuite whose tests run the tool's steps as a CI job does, against the emulator, which
// accepts the suite's OIDC token and no other for the exchange. A suite's SetUp calls this one
// first, as above.
class PipelineSuite : public EmulatorSuite {
 protected:
  // What the model package group churn holds when a test starts.
  enum class Packages { kOneApproved, kNone };

  explicit PipelineSuite(std::string oidc_token, Packages packages = Packages::kOneApproved)
      : run_options_{.timeout = std::chrono::seconds(120), .secrets = {oidc_token}},
        oidc_token_(std::move(oidc_token)),
        packages_(packages) {}

  void SetUp() override {
    EmulatorSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(moto_->ExpectWebIdentityToken(oidc_token_));
    if (packages_ == Packages::kNone) return;
    auto seeded = moto_->SeedModelPackages("churn", {"Approved"}, testsupport::Pipeline().region);
    ASSERT_TRUE(seeded) << seeded.error();
    package_arn_ = (*seeded)["ModelPackages"][0]["ModelPackageArn"];
  }

  // Build 318 with the suite's token, against the emulator.
  Pipeline Build318() const { return testsupport::Build318(oidc_token_, moto_->base_url()); }

  // Runs `plrai s <step>` with run_options_; `signal_when` as in ToolRunOptions.
  ToolRun Plrai(const std::string& step, const Env& env,
                std::function<bool(const std::string& out)> signal_when = nullptr) const {
    ToolRunOptions options = run_options_;
    options.signal_when = std::move(signal_when);
    return RunTool({"s", step}, env, options);
  }
  // The variables of build 318's pipeline `suffix` (MODEL_NAME_SUFFIX) with `more` set over them.
  Env PipelineOf(const std::string& suffix, const Env& more = {}) const {
    testsupport::Pipeline pipeline = Build318();
    pipeline.model_name_suffix = suffix;
    return With(PipelineEnv(pipeline), more);
  }
  // Runs a step that must fail with status 1; its last line, which carries its error.
  std::string Fail(const std::string& step, const Env& env) const {
    ToolRun run = Plrai(step, env);
    EXPECT_EQ(run.status, 1) << step << "\n" << run.out << run.err;
    return run.messages.empty() ? "" : run.messages.back();
  }
  // Runs a step that must succeed; its messages.
  std::vector<std::string> Succeed(const std::string& step, const Env& env) const {
    ToolRun run = Plrai(step, env);
    EXPECT_EQ(run.status, 0) << step << "\n" << run.out << run.err;
    return run.messages;
  }

  // The endpoint as the pipeline `first` left it, and the model and configuration of the
  // pipeline `second` made, as the second one's endpoint step finds them; marks the log after.
  void DeployFirstPrepareSecond(const Env& first, const Env& second) {
    for (const char* step : {"cm", "cec", "ue"}) {
      ToolRun run = Plrai(step, first);
      ASSERT_EQ(run.status, 0) << "first pipeline, " << step << "\n" << run.out << run.err;
    }
    for (const char* step : {"cm", "cec"}) {
      ToolRun run = Plrai(step, second);
      ASSERT_EQ(run.status, 0) << "second pipeline, " << step << "\n" << run.out << run.err;
    }
    Mark();
  }

  // How Plrai runs the tool: the suite's token is a secret no output may show, and a suite adds
  // its own (a tracker token) in its constructor.
  ToolRunOptions run_options_;
  std::string package_arn_;  // the approved package of Packages::kOneApproved

 private:
  std::string oidc_token_;
  Packages packages_;
};

}  // namespace plrai::testsupport
