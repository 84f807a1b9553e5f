// The gateway's operations on inference components: creating, updating, describing, deleting and
// listing them.

#include <nlohmann/json.hpp>
#include <utility>

#include "internal/base/json_writer.hpp"
#include "internal/client/sagemaker_answers.hpp"
#include "internal/client/sagemaker_impl.hpp"
#include "internal/client/sagemaker_requests.hpp"

namespace plrai::client {
namespace {

using base::JsonWriter;
using nlohmann::json;

std::optional<InferenceComponentSpec> ReadSpec(const json& out) {
  const json* spec = ObjectMember(out, kComponentSpecMember);
  if (spec == nullptr) return std::nullopt;
  InferenceComponentSpec read;
  read.ModelName = StringMember(*spec, "ModelName");
  if (const json* need = ObjectMember(*spec, "ComputeResourceRequirements")) {
    InferenceComponentComputeResourceRequirements& r = read.ComputeResourceRequirements;
    r.NumberOfCpuCoresRequired = NumberMember(*need, "NumberOfCpuCoresRequired");
    r.NumberOfAcceleratorDevicesRequired =
        NumberMember(*need, "NumberOfAcceleratorDevicesRequired");
    r.MinMemoryRequiredInMb = Int32Member(*need, "MinMemoryRequiredInMb").value_or(0);
  }
  return read;
}

}  // namespace

// Both answer with the component's ARN alone.
base::Result<std::string> SagemakerImpl::CreateInferenceComponent(
    const base::Context& ctx, const CreateInferenceComponentInput& input) {
  return CallForObject(*client_, ctx, "CreateInferenceComponent", "CreateInferenceComponent",
                       SerializeCreateInferenceComponentInput(input), [](const json& out) {
                         return RequiredString(out, "InferenceComponentArn",
                                               "internal: CreateInferenceComponent answer has no "
                                               "InferenceComponentArn");
                       });
}

base::Result<std::string> SagemakerImpl::UpdateInferenceComponent(
    const base::Context& ctx, const UpdateInferenceComponentInput& input) {
  return CallForObject(*client_, ctx, "UpdateInferenceComponent", "UpdateInferenceComponent",
                       SerializeUpdateInferenceComponentInput(input), [](const json& out) {
                         return RequiredString(out, "InferenceComponentArn",
                                               "internal: UpdateInferenceComponent answer has no "
                                               "InferenceComponentArn");
                       });
}

base::Result<DescribeInferenceComponentResult> SagemakerImpl::DescribeInferenceComponent(
    const base::Context& ctx, std::string_view inferenceComponentName) {
  return CallForObject(
      *client_, ctx, "DescribeInferenceComponent", "DescribeInferenceComponent",
      NameBody("InferenceComponentName", inferenceComponentName),
      [](const json& out) -> base::Result<DescribeInferenceComponentResult> {
        DescribeInferenceComponentResult result;
        PLRAI_ASSIGN_OR_RETURN(result.InferenceComponentArn,
                               RequiredString(out, "InferenceComponentArn",
                                              "internal: DescribeInferenceComponent answer has no "
                                              "InferenceComponentArn"));
        result.InferenceComponentName = StringMember(out, "InferenceComponentName").value_or("");
        result.EndpointName = StringMember(out, "EndpointName").value_or("");
        result.VariantName = StringMember(out, "VariantName");
        result.FailureReason = ReadNonEmptyString(out, "FailureReason");
        result.Spec = ReadSpec(out);
        if (const json* runtime = ObjectMember(out, "RuntimeConfig")) {
          result.DesiredCopyCount = Int32Member(*runtime, "DesiredCopyCount");
          result.CurrentCopyCount = Int32Member(*runtime, "CurrentCopyCount");
        }
        result.InferenceComponentStatus =
            StringMember(out, "InferenceComponentStatus").value_or("");
        return result;
      });
}

// The answer carries no members, and SageMaker may send no body at all.
base::Status SagemakerImpl::DeleteInferenceComponent(const base::Context& ctx,
                                                     std::string_view inferenceComponentName) {
  PLRAI_TRY(client_->Call(ctx, "DeleteInferenceComponent",
                          NameBody("InferenceComponentName", inferenceComponentName)));
  return {};
}

base::Result<ListInferenceComponentsPage> SagemakerImpl::ListInferenceComponents(
    const base::Context& ctx, std::string_view endpointName,
    const std::optional<std::string>& nextToken) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject();
  if (nextToken) w.Key("NextToken").String(*nextToken);
  w.Key("MaxResults").Int(100).Key("EndpointNameEquals").String(endpointName).EndObject();
  return CallForObject(
      *client_, ctx, "ListInferenceComponents", "ListInferenceComponents", w.Take(),
      [](const json& out) -> base::Result<ListInferenceComponentsPage> {
        ListInferenceComponentsPage page;
        if (const json* list = ArrayMember(out, "InferenceComponents")) {
          for (const json& item : *list) {
            if (!item.is_object()) continue;
            auto name = StringMember(item, "InferenceComponentName");
            if (!name || name->empty()) continue;
            page.InferenceComponents.push_back(InferenceComponentSummary{
                *std::move(name), StringMember(item, "InferenceComponentArn").value_or(""),
                StringMember(item, "EndpointName").value_or(""),
                StringMember(item, "InferenceComponentStatus").value_or("")});
          }
        }
        page.NextToken = NextTokenMember(out);
        return page;
      });
}

}  // namespace plrai::client
