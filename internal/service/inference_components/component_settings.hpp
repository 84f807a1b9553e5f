#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"

// Inference components: the model deployed as a component of an endpoint made for components,
// with its own memory, cores, accelerators and copies, instead of as the endpoint's variant.
// INFERENCE_COMPONENT_MEMORY_MB turns the mode on; its variables are read and checked here,
// before any request, and turned into the members the requests carry.
namespace plrai::service::inference_components {

inline constexpr char kMemoryVariable[] = "INFERENCE_COMPONENT_MEMORY_MB";
inline constexpr char kCpuCoresVariable[] = "INFERENCE_COMPONENT_CPU_CORES";
inline constexpr char kAcceleratorsVariable[] = "INFERENCE_COMPONENT_ACCELERATORS";
inline constexpr char kCopiesVariable[] = "INFERENCE_COMPONENT_COPIES";
inline constexpr char kEndpointVariable[] = "INFERENCE_COMPONENT_ENDPOINT";
inline constexpr char kManagedMinVariable[] = "ENDPOINT_MANAGED_SCALING_MIN_INSTANCES";
inline constexpr char kManagedMaxVariable[] = "ENDPOINT_MANAGED_SCALING_MAX_INSTANCES";

// The instances SageMaker may scale the endpoint between as the copies need them.
struct ManagedScaling {
  int32_t minInstances = 0;
  int32_t maxInstances = 0;
  bool operator==(const ManagedScaling&) const = default;
};

// What the configuration step needs of the mode.
struct ComponentEndpointSettings {
  std::optional<ManagedScaling> managedScaling;
  bool operator==(const ComponentEndpointSettings&) const = default;
};

// What the endpoint step needs of the mode.
struct ComponentSettings {
  int32_t memoryMb = 0;
  std::optional<double> cpuCores;
  std::optional<int32_t> accelerators;
  int32_t copies = 1;
  // INFERENCE_COMPONENT_ENDPOINT: an endpoint of another pipeline's that this step never writes.
  std::optional<std::string> sharedEndpoint;
  bool operator==(const ComponentSettings&) const = default;
};

// True when INFERENCE_COMPONENT_MEMORY_MB is set.
[[nodiscard]] bool ComponentsRequested(const base::EnvLookup& env);

// The configuration step's settings, nullopt with the mode off. `serverless` and `async` say
// whether ENDPOINT_SERVERLESS_MEMORY_MB and ENDPOINT_ASYNC_OUTPUT_PATH are set, which SageMaker's
// endpoints of components do not take. The managed scaling variables come both or neither,
// minimum at least 0, maximum at least 1 and not below the minimum, and only in the mode.
[[nodiscard]] base::Result<std::optional<ComponentEndpointSettings>> LoadComponentEndpointSettings(
    const base::EnvLookup& env, bool serverless, bool async);

// The endpoint step's settings, nullopt with the mode off: memory at least 128 MB, cores a
// decimal of at least 0.25, accelerators at least 1, copies at least 0 (default 1), the shared
// endpoint's name as SageMaker takes it. A component variable set without the mode is refused,
// as are, in the mode, the options it does not carry yet (the guarded strategies, autoscaling
// and the smoke test), each naming its variable.
[[nodiscard]] base::Result<std::optional<ComponentSettings>> LoadComponentSettings(
    const base::EnvLookup& env);

// The component's name as SageMaker takes it: at most 63 letters, digits and inner hyphens.
[[nodiscard]] base::Status CheckComponentName(std::string_view name);

// The configuration's variant and members in the mode: no model, the execution role
// `executionRoleArn`, and managed scaling when set.
void ApplyComponentEndpoint(const ComponentEndpointSettings& settings,
                            std::string_view executionRoleArn,
                            client::CreateEndpointConfigInput& request);

// What the component hosts: `modelName` with the resources each copy needs.
[[nodiscard]] client::InferenceComponentSpec SpecOf(const ComponentSettings& settings,
                                                    std::string_view modelName);

// The first variant of `config` that names a model, whose endpoint cannot take components.
[[nodiscard]] const client::ProductionVariant* ModelVariant(
    const client::DescribeEndpointConfigResult& config);

// How the instances `wanted` sets differ from those `serving` sets (type, count, managed
// scaling), one text each ("instance type ml.m5.large, not ml.g5.xlarge"); empty when alike.
[[nodiscard]] std::vector<std::string> FleetDifferences(
    const client::DescribeEndpointConfigResult& serving,
    const client::DescribeEndpointConfigResult& wanted);

// "ml.g5.xlarge × 2", with ", managed scaling 1 to 4" when set: the fleet of `config`.
[[nodiscard]] std::string FleetText(const client::DescribeEndpointConfigResult& config);

// True when `error` is SageMaker's answer for a component that does not exist.
[[nodiscard]] bool IsMissingComponent(const base::Error& error);

}  // namespace plrai::service::inference_components
