#pragma once

#include <string>
#include <string_view>

#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/service/step_outputs.hpp"

// PLRAI_DRY_RUN: a run that reads what the real one would read, checks what it would check and
// says what it would change, one fact a line, without changing anything. The gateways refuse every
// write while dry (dry_run/read_only_gateways.hpp); the steps and options stop short of theirs and
// say what they would have sent.
namespace plrai::service {

inline constexpr char kDryRunVariable[] = "PLRAI_DRY_RUN";
// Every fact of a dry run begins so, on a line of its own.
inline constexpr std::string_view kDryRunLead = "dry run: ";

// true or false in any case; unset or empty is false. Read at start-up, before any request.
[[nodiscard]] base::Result<bool> LoadDryRun(const base::EnvLookup& env);

// Writes "dry run: <fact>" and keeps the fact for the step's report (the CI summary), when
// `outputs` is given.
void DryRunFact(StepOutputs* outputs, std::string_view fact);

// "ml.m5.large x2", or the serverless settings of a variant.
[[nodiscard]] std::string VariantText(const client::ProductionVariant& variant);

}  // namespace plrai::service
