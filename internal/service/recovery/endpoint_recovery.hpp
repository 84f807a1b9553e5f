#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/service/recovery/failure_run.hpp"

// The endpoint step meets an endpoint that is already doing what it asks when an answer was lost
// (our retry of a CreateEndpoint or UpdateEndpoint that was carried out is refused, or every
// attempt lost its answer) or when a cancelled job is run again while SageMaker goes on. Such a
// failure is followed by a look at the endpoint (look_again.hpp), and the step goes on to poll
// only when the endpoint is being created or updated to this run's configuration, or is already
// on it; a deployment of another configuration fails at once, naming both. The poll itself rides
// out DescribeEndpoint outages of up to kTransientDescribeOutageEnd.
namespace plrai::service::recovery {

// How long the poll rides out transient describe failures in a row, counted from the first of
// them on the poll's clock. SageMaker goes on deploying while its API is throttled or down, and
// an outage of a minute or two is ordinary; giving up then would fail a deployment that ends in
// service. Past five minutes the run says so and ends rather than wait on blind.
inline constexpr std::chrono::minutes kTransientDescribeOutageEnd{5};

// True for SageMaker's refusal of an UpdateEndpoint while the endpoint is changing: a
// ValidationException whose message begins "Cannot update in-progress endpoint".
[[nodiscard]] bool IsUpdateInProgress(const base::Error& error);

// Whether a refused CreateEndpoint (`updating` false) or UpdateEndpoint found, in `described`,
// the endpoint doing what this run asked: success (after a progress line saying so) when the
// poll should follow as after an accepted request; else the error to end the step with. For a
// create refused as already existing: the endpoint, or the deployment under way, is on
// `endpointConfigName` and its status is no failure. For an update refused as in progress: the
// deployment under way is of `endpointConfigName`, or the endpoint is still being created with
// it, or it is already InService on it (the update ended before the look); another configuration
// rolling out is an error naming both; with nothing to tell, `refusal` is returned unchanged.
[[nodiscard]] base::Status JudgeRefusedEndpointRequest(
    bool updating, const base::Error& refusal, const client::DescribeEndpointResult& described,
    std::string_view endpointName, std::string_view endpointConfigName);

// Whether a CreateEndpoint (`updating` false) or UpdateEndpoint whose answer was lost on every
// attempt (`lost`, a passing failure) was carried out, as `described` shows: the endpoint is no
// failure and is on `endpointConfigName`, or rolling it out when anything rolls out. Then success,
// after a line saying the answer was lost; else `lost` unchanged.
[[nodiscard]] base::Status JudgeLostEndpointAnswer(bool updating, const base::Error& lost,
                                                   const client::DescribeEndpointResult& described,
                                                   std::string_view endpointConfigName);

// What follows a failed CreateEndpoint or UpdateEndpoint: for the two refusals above, and for a
// passing failure (the answer may have been lost after SageMaker carried the request out), a look
// at the endpoint (LookAgain, waiting on `clock`) judged as JudgeRefusedEndpointRequest or
// JudgeLostEndpointAnswer does; any other error is returned unchanged, and so is the first error
// when the look fails (with the look's error added).
[[nodiscard]] base::Status RecoverRefusedEndpointRequest(
    const base::Context& ctx, client::Sagemaker& sagemakerClient, base::Clock& clock, bool updating,
    base::Error refusal, std::string_view endpointName, std::string_view endpointConfigName);

// True for a describe failure the standard retry treats as passing, after it gave up
// (client::IsPassingFailure).
[[nodiscard]] bool IsTransientDescribeFailure(const base::Error& error);

// Whether the poll goes on after a describe that failed with `error` and came back at `now`.
// `run` holds the transient failures in a row before it and is updated: a transient failure
// less than kTransientDescribeOutageEnd after the first of its run is written as a warning line
// and the poll goes on; any other failure ends it. The poll clears `run` on every answer.
// `kind` names what is described ("inference component" for a component's poll).
[[nodiscard]] bool RideOutDescribeFailure(const base::Error& error, base::SysNanos now,
                                          FailureRun& run, std::string_view kind = "endpoint");

// The error that ends the poll of `endpointName` on a transient failure, `last`, that came back
// kTransientDescribeOutageEnd or more after the first of `run`: how long the describes failed,
// then `last`.
// `kind` names what was described ("inference component" for a component's poll).
[[nodiscard]] base::Error DescribeOutageError(std::string_view endpointName, base::Error last,
                                              const FailureRun& run, base::SysNanos now,
                                              std::string_view kind = "endpoint");

}  // namespace plrai::service::recovery
