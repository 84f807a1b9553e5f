#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/main/command_tree.hpp"
#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/interrupt.hpp"
#include "internal/base/redactor.hpp"
#include "internal/logging/context_logger.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/logging/json_logger.hpp"
#include "internal/service/assembly/assembly.hpp"
#include "internal/service/sagemaker.hpp"
#include "internal/service/sagemaker_config.hpp"
#include "internal/service/sagemaker_with_releases.hpp"

#ifndef PLRAI_VERSION
#error "PLRAI_VERSION is set by the build"
#endif

namespace {

const std::string version = PLRAI_VERSION;

// One INFO record through the plain logger, then status 1.
[[noreturn]] void Fatal(const std::string& message) {
  std::cout.flush();
  plrai::logging::PlainLog(message);
  std::_Exit(1);
}

plrai::cli::App BuildApp(const std::shared_ptr<plrai::service::Sagemaker>& svc,
                         const plrai::base::Context& ctx) {
  using plrai::cli::Command;
  auto run = [svc, ctx](auto operation) {
    return [svc, ctx, operation] { return ((*svc).*operation)(ctx); };
  };
  Command group{"sagemaker", {"s"}, "plrai sagemaker", nullptr, {}};
  group.subcommands = {
      Command{
          "create-model", {"cm"}, "plrai s cm", run(&plrai::service::Sagemaker::CreateModel), {}},
      Command{"create-endpoint-configuration",
              {"cec"},
              "plrai s cec",
              run(&plrai::service::Sagemaker::CreateEndpointConfig),
              {}},
      Command{"upsert-endpoint",
              {"ue"},
              "plrai s ue",
              run(&plrai::service::Sagemaker::UpsertEndpoint),
              {}},
      Command{"rollback-endpoint",
              {"re"},
              "plrai s re",
              run(&plrai::service::Sagemaker::RollbackEndpoint),
              {}},
      Command{"delete-endpoint",
              {"de"},
              "plrai s de",
              run(&plrai::service::Sagemaker::DeleteEndpoint),
              {}},
  };
  return plrai::cli::App{"plrai", "A CLI used to facilitate sagemaker deployments", {group}};
}

}  // namespace

int main(int argc, char** argv) {
  // A CI system cancels a job with SIGINT or SIGTERM. The first cancels the command's context,
  // so the step stops waiting, abandons its request and fails naming the signal; a second ends
  // the process at once with status 1. Without a signal the context is never cancelled. Installed
  // first, so that as little of the start as possible runs under the default action; a failure is
  // reported once the logger exists.
  const plrai::base::Context ctx = plrai::base::Context::Background().WithCancel();
  auto interrupts = plrai::base::InterruptHandler::Install(ctx);

  // The one place the process environment is taken; everything below reads it through `env`.
  const plrai::base::EnvLookup env = plrai::base::ProcessEnv();
  // Every text the process writes goes through this one redactor of its secrets: each record of
  // both loggers (the only writers of standard output and standard error besides the help texts
  // below), the help texts, and the CI outputs.
  const std::shared_ptr<const plrai::base::Redactor> redact =
      plrai::service::NewSecretsRedactor(env);
  // Reads LOG_LEVEL once, before any work.
  plrai::logging::InitContextLogger(env, redact);

  auto logger = std::make_shared<const plrai::logging::Logger>(
      plrai::service::assembly::StdoutSinkFor(env), [] { return plrai::logging::Level::kInfo; },
      nullptr, redact);
  plrai::logging::SetDefault(logger);

  if (!interrupts) Fatal("error before running cli: " + interrupts.error().message());

  plrai::service::SagemakerConfig sagemakerCfg;
  if (auto status = sagemakerCfg.LoadFromEnv(env); !status) {
    // A base variable that is set but malformed is not missing, and saying so would send the
    // reader looking for the wrong mistake.
    const std::string& message = status.error().message();
    Fatal((message.starts_with("missing env var") ? "missing env vars: "
                                                  : "error before running cli: ") +
          message);
  }
  sagemakerCfg.CLIVersion = version;

  auto svc = plrai::service::NewSagemakerSVCWithReleases(plrai::base::Context::Background(),
                                                         &sagemakerCfg, logger, env, redact);
  if (!svc) Fatal("error before running cli: " + svc.error().message());

  plrai::cli::App app = BuildApp(*svc, ctx);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The help and usage texts quote the command line; they are written once the run is over,
  // redacted. A step writes nothing to them, only log records, so nothing comes out of order.
  std::ostringstream help;
  std::ostringstream helpErrors;
  auto result = plrai::cli::Run(app, args, help, helpErrors);
  std::cout << (*redact)(std::move(help).str());
  std::cerr << (*redact)(std::move(helpErrors).str());
  std::cout.flush();
  std::cerr.flush();
  switch (result.outcome) {
    case plrai::cli::RunResult::Outcome::kDone:
      return 0;
    case plrai::cli::RunResult::Outcome::kNoHelpTopic:
      std::_Exit(3);
    case plrai::cli::RunResult::Outcome::kFailed:
      Fatal("error while running cli: " + result.error->message());
  }
  return 0;
}
