#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/service/recovery/failure_run.hpp"

// Waiting for an endpoint to settle: one DescribeEndpoint every kEndpointPollInterval, its
// status written as a line, until the answers end the wait, a describe fails for good, the wait
// has taken its bound or the run is interrupted. What ends the wait and how each end is worded
// belong to the step that waits (the endpoint step, the smoke test's rollback).
namespace plrai::service {

// Where SageMaker writes what the endpoint's containers said.
[[nodiscard]] std::string LogGroupHint(std::string_view endpointName);

// "last status \"Updating\"", or "no status seen yet" before the first answer.
[[nodiscard]] std::string LastStatusText(const std::optional<std::string>& status);

// The lines a successful endpoint step ends with: that the endpoint `endpointArn` is updated,
// and `endpointLink`.
void WriteEndpointUpdated(std::string_view endpointArn, std::string_view endpointLink);

// An interrupted wait's or request's error: what stopped it while `doing` `what` ("endpoint
// churn-prod"), the last status seen, and that SageMaker carries `changing` ("the endpoint", "it")
// on regardless.
[[nodiscard]] base::Error InterruptedWhile(const base::Error& cause, std::string_view doing,
                                           std::string_view what, std::string_view lastStatus,
                                           std::string_view changing);

// The lines a failed endpoint step ends with, the red mark and `endpointLink`, then `error`.
[[nodiscard]] base::Status FailEndpointStep(std::string_view endpointLink, base::Error error);

// One wait on one resource that SageMaker changes in the background (an endpoint, an inference
// component). The step that waits derives from it, says how to describe the resource, what the
// answers mean and how each end is worded; the status lines, riding out describe outages of up
// to kTransientDescribeOutageEnd (RideOutDescribeFailure), the bound and the pace are the same
// for every wait. The bound holds during an outage too: one still under way when the wait has
// taken `maxWait` ends it as a time-out.
class StatusPoll {
 public:
  // The wait on `kind` ("endpoint", "inference component") `name` starts now; `maxWait` bounds
  // it, and `link` is the console page a failed step's lines end with.
  StatusPoll(const base::Context& ctx, base::Clock& clock, std::string_view kind, std::string name,
             std::string link, std::chrono::seconds maxWait);
  virtual ~StatusPoll() = default;
  StatusPoll(const StatusPoll&) = delete;
  StatusPoll& operator=(const StatusPoll&) = delete;

  // Describes until one of the ends above; an error end is returned after FailEndpointStep's
  // lines.
  [[nodiscard]] base::Status Run();

 protected:
  // One describe: the status answered, the answer kept for OnStatus, or the describe's error.
  virtual base::Result<std::string> Describe() = 0;
  // The end of the poll that the last answer means (success, or an error), or nothing to poll
  // on; its status line is written already.
  virtual std::optional<base::Status> OnStatus() = 0;
  // The end for a describe that failed with `error`, neither ridden out nor interrupted.
  virtual base::Error OnDescribeFailed(base::Error error) = 0;
  // The end for an interrupt, `cause` being the context's error.
  virtual base::Error OnInterrupted(const base::Error& cause) = 0;
  // The end once the wait has taken `maxWait`.
  virtual base::Error OnTimedOut() = 0;
  // The end for a describe that failed with `error` before it is ridden out or taken for a
  // failure: a wait for the endpoint to be gone ends when SageMaker no longer knows it. Nothing
  // by default.
  virtual std::optional<base::Status> OnRefused(const base::Error& error);
  // How an error end is written: FailEndpointStep's lines by default.
  virtual base::Status End(base::Error error);

  const base::Context& ctx() const { return ctx_; }
  const std::string& name() const { return name_; }
  const std::string& link() const { return link_; }
  std::chrono::seconds maxWait() const { return maxWait_; }
  std::string LastStatus() const { return LastStatusText(lastStatus_); }

 private:
  [[nodiscard]] std::optional<base::Status> OnFailure(base::Error error);

  const base::Context& ctx_;
  base::Clock& clock_;
  const std::string kind_;
  const std::string name_;
  const std::string link_;
  const std::chrono::seconds maxWait_;
  const base::SysNanos start_;
  std::optional<std::string> lastStatus_;
  recovery::FailureRun transientFailures_;  // in a row, since the last answer
};

// The wait on one endpoint, one DescribeEndpoint a pass.
class EndpointPoll : public StatusPoll {
 public:
  EndpointPoll(const base::Context& ctx, client::Sagemaker& gateway, base::Clock& clock,
               std::string endpointName, std::string endpointLink, std::chrono::seconds maxWait);

 protected:
  // The end of the poll that `described` means (success, or an error), or nothing to poll on;
  // its status line is written already.
  virtual std::optional<base::Status> OnAnswer(const client::DescribeEndpointResult& described) = 0;

  const std::string& endpointName() const { return name(); }
  const std::string& endpointLink() const { return link(); }

 private:
  base::Result<std::string> Describe() final;
  std::optional<base::Status> OnStatus() final { return OnAnswer(*described_); }

  client::Sagemaker& gateway_;
  std::optional<client::DescribeEndpointResult> described_;
};

}  // namespace plrai::service
