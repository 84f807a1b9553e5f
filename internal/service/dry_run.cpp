// What a dry run shares between the steps and the options: its setting and its fact lines.
#include "internal/service/dry_run.hpp"

#include <fmt/format.h>

#include "internal/base/option_values.hpp"
#include "internal/logging/default_logger.hpp"

namespace plrai::service {

base::Result<bool> LoadDryRun(const base::EnvLookup& env) {
  const std::string text = base::EnvOrEmpty(env, kDryRunVariable);
  if (text.empty()) return false;
  return base::ParseBoolean(kDryRunVariable, text);
}

void DryRunFact(StepOutputs* outputs, std::string_view fact) {
  logging::PlainLog(fmt::format("{}{}", kDryRunLead, fact));
  if (outputs != nullptr) outputs->AddFact(std::string(fact));
}

std::string VariantText(const client::ProductionVariant& variant) {
  if (variant.ServerlessConfig) {
    const client::ProductionVariantServerlessConfig& s = *variant.ServerlessConfig;
    std::string text = fmt::format("serverless, {} MB, at most {} requests at once",
                                   s.MemorySizeInMB, s.MaxConcurrency);
    if (s.ProvisionedConcurrency) text += fmt::format(", {} kept warm", *s.ProvisionedConcurrency);
    return text;
  }
  return fmt::format("{} x{}", variant.InstanceType.value_or("?"),
                     variant.InitialInstanceCount.value_or(0));
}

}  // namespace plrai::service
