#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/service/configuration_ownership.hpp"

// The choice of the configuration a rollback returns the endpoint to, from what was read of the
// endpoint and its configurations. It sends nothing: the rollback step reads, and asks again
// where the choice needs more (the models of a candidate), around it.
namespace plrai::service {

// Names the configuration to return to; unset, the choice is made from the endpoint's own.
inline constexpr char kRollbackToVariable[] = "ENDPOINT_ROLLBACK_TO";
// At most this many lines say which configurations were considered and why each was left.
inline constexpr size_t kMaxRollbackReasonLines = 10;

// One configuration and what is known of it.
struct RollbackCandidate {
  std::string name;
  std::optional<double> creationTime;     // seconds since the epoch
  std::optional<std::string> versionTag;  // the "pelorin/version" value, when read and present
  // The models its variants name that no longer exist; unset while they are not looked at.
  std::optional<std::vector<std::string>> missingModels;
};

// The endpoint as a rollback needs it: InService and with no deployment under way, so that the
// update back is the only change. The error says why not, and that nothing was sent.
[[nodiscard]] base::Status CheckEndpointForRollback(
    std::string_view endpointName, const client::DescribeEndpointResult& described);

// What the choice asks for next.
struct RollbackChoice {
  enum class Kind {
    kTarget,       // `index` is the configuration to return to
    kCheckModels,  // the models of `index` must be looked at before choosing
    kRefused,      // `refusal` says why there is none
  };
  Kind kind = Kind::kRefused;
  size_t index = 0;
  std::string refusal;
};

// Without a named target: of `listing`, the newest (by creation time) of the endpoint's own
// configurations (own name and own version tag) whose version is older than `served`'s and whose
// models all exist. A candidate whose models are not known yet is asked for (kCheckModels) before
// any older one is taken. `served` carries its version tag when it has one; without an own one,
// nothing is chosen and the refusal lists the candidates to name. A refusal lists what was
// considered and why each was passed over, in at most kMaxRollbackReasonLines lines.
[[nodiscard]] RollbackChoice ChooseRollbackTarget(const EndpointScope& scope,
                                                  const RollbackCandidate& served,
                                                  const std::vector<RollbackCandidate>& listing);

// A target named by ENDPOINT_ROLLBACK_TO, which exists, with its models looked at: refused when
// the endpoint serves it already (case aside) or a model is missing. Otherwise a WARN text when
// it is not one of the endpoint's own configurations, saying whose it seems to be; else nothing.
[[nodiscard]] base::Result<std::optional<std::string>> CheckNamedRollbackTarget(
    const EndpointScope& scope, std::string_view servedName, const RollbackCandidate& target);

// "version 7" of an own version tag, or "no version" for a configuration without one.
[[nodiscard]] std::string RollbackVersionText(const EndpointScope& scope,
                                              const std::optional<std::string>& versionTag);

}  // namespace plrai::service
