// Sends one request of the tool's own clients and prints how it ended, for tests that point it at
// hostile servers and look at the error and at the memory the process needed:
//   bounds_probe tracker BASE_URL   one release upsert to the tracker at BASE_URL
//   bounds_probe sagemaker          one ListModelPackages call, AWS settings from the environment
// Prints one JSON object: {"error": text or null, "vm_hwm_kb": peak resident set since exec}.
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/http_client.hpp"
#include "internal/client/release_tracker_client.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/entity/release_tracker.hpp"
#include "internal/logging/json_logger.hpp"

namespace {

using namespace plrai;

// VmHWM of /proc/self/status: unlike getrusage, it does not count what the forked parent had
// resident before exec.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

entity::Release Running() {
  entity::Version version;
  version.Name = "churn-prod-v7";
  version.PipelineID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  version.WorkflowID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  version.JobNumber = "42";
  version.DesiredReplicas = 1;
  entity::Release release;
  release.ComponentSlug = "eu-west-1.churn-prod";
  release.Type = entity::ReleaseType(entity::kReleaseTypeDeployment);
  release.TargetVersion = version;
  release.DetectedAt = base::Instant::Utc(base::SysNanos(std::chrono::seconds(1'790'000'000)));
  release.Status = entity::ReleaseStatus(entity::kReleaseStatusRunning);
  return release;
}

std::optional<base::Error> Tracker(const std::string& base_url) {
  logging::Logger logger(logging::StdoutSink(), [] { return logging::Level::kInfo; });
  auto tracker = client::NewReleaseTrackerClient(
      "Pelorin-Tarvik/probe", client::NewReleaseTrackerClientConfig(base_url, "probe-token"),
      logger);
  auto status = tracker->UpsertRelease(base::Context::Background(), Running());
  if (!status) return status.error();
  return std::nullopt;
}

std::optional<base::Error> Sagemaker() {
  const base::Context ctx = base::Context::Background();
  auto gateway = client::NewSagemaker(ctx, "eu-west-1", "arn:aws:iam::123456789012:role/deploy",
                                      "probe-oidc-token", base::ProcessEnv());
  if (!gateway) return gateway.error();
  auto packages = (*gateway)->ListModelPackagesSortedByLatestCreationTime(ctx, "churn");
  if (!packages) return packages.error();
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::optional<base::Error> error;
  if (mode == "tracker" && argc == 3) {
    error = Tracker(argv[2]);
  } else if (mode == "sagemaker" && argc == 2) {
    error = Sagemaker();
  } else {
    std::cerr << "usage: bounds_probe tracker BASE_URL | bounds_probe sagemaker\n";
    return 2;
  }
  nlohmann::json out = {{"error", nullptr}, {"vm_hwm_kb", PeakResidentKb()}};
  if (error) out["error"] = error->message();
  std::cout << out.dump() << std::endl;
  return 0;
}
