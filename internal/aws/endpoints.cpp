#include "internal/aws/endpoints.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

#include "internal/base/strconv.hpp"

namespace plrai::aws {
namespace {

struct Partition {
  std::string_view name;
  const char* global_region;  // the partition's pseudo-region, claimed before any pattern
  const char* pattern;
  std::string_view dns_suffix;
  std::string_view dual_stack_dns_suffix;
  // botocore refuses dual-stack endpoints in the regions of a partition that its endpoint data
  // gives none, though the rule sets would name them; the pseudo-region is not refused.
  bool has_dual_stack;
  // The AWS management console's host; the partitions without a console of their own have the
  // commercial one.
  std::string_view console_host;
};

constexpr std::string_view kConsole = "console.aws.amazon.com";

// From the partition table the AWS endpoint rule sets share, in its order.
const Partition kPartitions[] = {
    {"aws", "aws-global", R"(^(us|eu|ap|sa|ca|me|af|il|mx)\-\w+\-\d+$)", "amazonaws.com", "api.aws",
     true, kConsole},
    {"aws-cn", "aws-cn-global", R"(^cn\-\w+\-\d+$)", "amazonaws.com.cn",
     "api.amazonwebservices.com.cn", true, "console.amazonaws.cn"},
    {"aws-eusc", "", R"(^eusc\-(de)\-\w+\-\d+$)", "amazonaws.eu", "api.amazonwebservices.eu", true,
     kConsole},
    {"aws-iso", "aws-iso-global", R"(^us\-iso\-\w+\-\d+$)", "c2s.ic.gov", "api.aws.ic.gov", true,
     kConsole},
    {"aws-iso-b", "aws-iso-b-global", R"(^us\-isob\-\w+\-\d+$)", "sc2s.sgov.gov", "api.aws.scloud",
     true, kConsole},
    {"aws-iso-e", "aws-iso-e-global", R"(^eu\-isoe\-\w+\-\d+$)", "cloud.adc-e.uk",
     "api.cloud-aws.adc-e.uk", false, kConsole},
    {"aws-iso-f", "aws-iso-f-global", R"(^us\-isof\-\w+\-\d+$)", "csp.hci.ic.gov",
     "api.aws.hci.ic.gov", false, kConsole},
    {"aws-us-gov", "aws-us-gov-global", R"(^us\-gov\-\w+\-\d+$)", "amazonaws.com", "api.aws", true,
     "console.amazonaws-us-gov.com"},
};

// The partition of `region`; the first, aws, for a region no partition claims.
const Partition& PartitionOf(std::string_view region) {
  for (const Partition& p : kPartitions) {
    if (region == p.global_region) return p;
  }
  const std::string text(region);
  for (const Partition& p : kPartitions) {
    if (std::regex_match(text, std::regex(p.pattern))) return p;
  }
  return kPartitions[0];
}

bool IsHostLabel(std::string_view s) {
  if (s.empty() || s.size() > 63 || s.front() == '-') return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// A URL scheme as libcurl reads one: any run of letters, digits, "+", "-" and ".", so that
// "1http://" has one too, as http::FindUserInfo sees it.
bool IsSchemeName(std::string_view s) {
  if (s.empty()) return false;
  return std::ranges::all_of(s, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  });
}

// The region must be a DNS label whose partition has endpoints of `variant`.
base::Status CheckRegion(std::string_view region, EndpointVariant variant) {
  if (region.empty()) return base::Fail("AWS endpoint: no region was configured");
  if (!IsHostLabel(region)) {
    return base::Fail(
        fmt::format("AWS endpoint: region {} is not a valid region name", base::Quote(region)));
  }
  if (!HasEndpointVariant(region, variant)) {
    return base::Fail(
        fmt::format("AWS endpoint: partition {} of region {} has no dual-stack endpoints",
                    PartitionOf(region).name, base::Quote(region)));
  }
  return {};
}

// A partition where a service's FIPS endpoints have a host of their own.
struct FipsHostIn {
  std::string_view partition;  // empty: an unused entry
  std::string_view host;
  bool with_dual_stack = false;  // also when dual stack is asked
};

// The hosts of one service's default endpoints, https://{host}.{region}.{dnsSuffix} (the
// partition's dual-stack suffix where dual stack is asked), as its botocore rule set names them.
struct ServiceHosts {
  std::string_view host;
  std::string_view fips_host;
  std::array<FipsHostIn, 2> fips_hosts_in{};
};

constexpr ServiceHosts kSagemakerHosts{
    "api.sagemaker",
    "api.sagemaker-fips",
    {{{"aws", "api-fips.sagemaker"}, {"aws-us-gov", "api-fips.sagemaker"}}},
};
// GovCloud's plain hosts are FIPS-validated already.
constexpr ServiceHosts kStsHosts{"sts", "sts-fips", {{{"aws-us-gov", "sts"}}}};
constexpr ServiceHosts kSagemakerRuntimeHosts{
    "runtime.sagemaker",
    "runtime.sagemaker-fips",
    {{{"aws", "runtime-fips.sagemaker"}, {"aws-us-gov", "runtime.sagemaker"}}},
};
// GovCloud's default endpoints are FIPS-validated already, dual-stack ones too.
constexpr ServiceHosts kCloudWatchHosts{
    "monitoring", "monitoring-fips", {{{"aws-us-gov", "monitoring", true}}}};
constexpr ServiceHosts kApplicationAutoScalingHosts{
    "application-autoscaling",
    "application-autoscaling-fips",
    {{{"aws-us-gov", "application-autoscaling"}}},
};

// `configured` when set, whatever the variant; else the service's default endpoint of `variant`.
// Both are signed for `region`.
base::Result<Endpoint> Resolve(const ServiceHosts& service, std::string_view region,
                               const std::optional<std::string>& configured,
                               EndpointVariant variant) {
  PLRAI_TRY(CheckRegion(region, configured ? EndpointVariant{} : variant));
  if (configured) return Endpoint{*configured, std::string(region)};
  const Partition& p = PartitionOf(region);
  std::string_view host = variant.fips ? service.fips_host : service.host;
  for (const FipsHostIn& in : service.fips_hosts_in) {
    if (variant.fips && in.partition == p.name && (!variant.dual_stack || in.with_dual_stack)) {
      host = in.host;
    }
  }
  const std::string_view suffix = variant.dual_stack ? p.dual_stack_dns_suffix : p.dns_suffix;
  return Endpoint{fmt::format("https://{}.{}.{}", host, region, suffix), std::string(region)};
}

}  // namespace

std::string_view PartitionName(std::string_view region) { return PartitionOf(region).name; }

std::string_view ConsoleHost(std::string_view region) { return PartitionOf(region).console_host; }

bool HasEndpointVariant(std::string_view region, EndpointVariant variant) {
  const Partition& partition = PartitionOf(region);
  return !variant.dual_stack || partition.has_dual_stack || region == partition.global_region;
}

base::Result<Endpoint> ResolveSagemakerEndpoint(std::string_view region,
                                                const std::optional<std::string>& configured,
                                                EndpointVariant variant) {
  return Resolve(kSagemakerHosts, region, configured, variant);
}

base::Result<Endpoint> ResolveStsEndpoint(std::string_view region,
                                          const std::optional<std::string>& configured,
                                          EndpointVariant variant) {
  auto endpoint = Resolve(kStsHosts, region, configured, variant);
  if (!endpoint || configured || region != "aws-global") return endpoint;
  // The global pseudo-region is signed for us-east-1 whichever host it names.
  endpoint->signing_region = "us-east-1";
  if (!variant.fips && !variant.dual_stack) endpoint->url = "https://sts.amazonaws.com";
  return endpoint;
}

base::Result<Endpoint> ResolveSagemakerRuntimeEndpoint(std::string_view region,
                                                       const std::optional<std::string>& configured,
                                                       EndpointVariant variant) {
  return Resolve(kSagemakerRuntimeHosts, region, configured, variant);
}

base::Result<Endpoint> ResolveCloudWatchEndpoint(std::string_view region,
                                                 const std::optional<std::string>& configured,
                                                 EndpointVariant variant) {
  return Resolve(kCloudWatchHosts, region, configured, variant);
}

base::Result<Endpoint> ResolveApplicationAutoScalingEndpoint(
    std::string_view region, const std::optional<std::string>& configured,
    EndpointVariant variant) {
  return Resolve(kApplicationAutoScalingHosts, region, configured, variant);
}

base::Result<UrlParts> SplitUrl(std::string_view url) {
  UrlParts parts;
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) {
    return base::Fail(fmt::format("URL {} has no scheme", base::Quote(UrlForDisplay(url))));
  }
  parts.scheme = base::AsciiLower(url.substr(0, colon));
  if (parts.scheme != "http" && parts.scheme != "https") {
    return base::Fail(fmt::format("URL {} is not http or https", base::Quote(UrlForDisplay(url))));
  }
  std::string_view rest = url.substr(colon + 3);
  const size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // user info is not part of the Host header
  }
  if (authority.empty() || authority.front() == ':')  // "http://:8080" names a port only
    return base::Fail(fmt::format("URL {} has no host", base::Quote(UrlForDisplay(url))));
  const std::string_view default_port = parts.scheme == "https" ? ":443" : ":80";
  if (authority.ends_with(default_port)) authority.remove_suffix(default_port.size());
  parts.authority = base::AsciiLower(authority);
  if (slash == std::string_view::npos || rest[slash] != '/') {
    parts.path.assign(1, '/');  // assign() sidesteps a g++ 12 -Wrestrict false positive
  } else {
    std::string_view path = rest.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
    parts.path = std::string(path);
  }
  return parts;
}

std::string UrlForDisplay(std::string_view url) {
  // The authority begins after "scheme:" and however many slashes follow it (libcurl takes one
  // to three), or after the leading slashes of a URL without a scheme, so that "//ci:pw@host"
  // and "http:/ci:pw@host" hide their user information too.
  size_t host = 0;
  if (const size_t colon = url.find(':'); colon != std::string_view::npos && colon > 0 &&
                                          colon + 1 < url.size() && url[colon + 1] == '/' &&
                                          IsSchemeName(url.substr(0, colon))) {
    host = colon + 1;
  }
  while (host < url.size() && url[host] == '/') ++host;
  // Everything up to the last "@" before the path is taken for user information, also when a
  // "?" or "#" comes first, so that no part of a password is left over.
  const size_t path = std::min(url.find('/', host), url.size());
  std::string out(url.substr(0, host));
  std::string_view rest = url.substr(host);
  if (const size_t at = url.substr(host, path - host).rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  out += rest.substr(0, rest.find_first_of("?#"));
  return out;
}

}  // namespace plrai::aws
