#include "internal/aws/endpoints.hpp"

#include <fmt/format.h>

#include <algorithm>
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
  PLRAI_TRY(CheckRegion(region, configured ? EndpointVariant{} : variant));
  if (configured) return Endpoint{*configured, std::string(region)};
  const Partition& p = PartitionOf(region);
  std::string url;
  if (variant.fips && variant.dual_stack) {
    url = fmt::format("https://api.sagemaker-fips.{}.{}", region, p.dual_stack_dns_suffix);
  } else if (variant.fips && (p.name == "aws" || p.name == "aws-us-gov")) {
    url = fmt::format("https://api-fips.sagemaker.{}.amazonaws.com", region);
  } else if (variant.fips) {
    url = fmt::format("https://api.sagemaker-fips.{}.{}", region, p.dns_suffix);
  } else if (variant.dual_stack) {
    url = fmt::format("https://api.sagemaker.{}.{}", region, p.dual_stack_dns_suffix);
  } else {
    url = fmt::format("https://api.sagemaker.{}.{}", region, p.dns_suffix);
  }
  return Endpoint{std::move(url), std::string(region)};
}

base::Result<Endpoint> ResolveStsEndpoint(std::string_view region,
                                          const std::optional<std::string>& configured,
                                          EndpointVariant variant) {
  PLRAI_TRY(CheckRegion(region, configured ? EndpointVariant{} : variant));
  if (configured) return Endpoint{*configured, std::string(region)};
  const Partition& p = PartitionOf(region);
  // The global pseudo-region is signed for us-east-1 whichever host it names.
  std::string signing_region(region == "aws-global" ? "us-east-1" : region);
  std::string url;
  if (variant.fips && variant.dual_stack) {
    url = fmt::format("https://sts-fips.{}.{}", region, p.dual_stack_dns_suffix);
  } else if (variant.fips && p.name == "aws-us-gov") {
    url = fmt::format("https://sts.{}.amazonaws.com", region);  // GovCloud's are FIPS-validated
  } else if (variant.fips) {
    url = fmt::format("https://sts-fips.{}.{}", region, p.dns_suffix);
  } else if (variant.dual_stack) {
    url = fmt::format("https://sts.{}.{}", region, p.dual_stack_dns_suffix);
  } else if (region == "aws-global") {
    url = "https://sts.amazonaws.com";
  } else {
    url = fmt::format("https://sts.{}.{}", region, p.dns_suffix);
  }
  return Endpoint{std::move(url), std::move(signing_region)};
}

base::Result<Endpoint> ResolveSagemakerRuntimeEndpoint(std::string_view region,
                                                       const std::optional<std::string>& configured,
                                                       EndpointVariant variant) {
  PLRAI_TRY(CheckRegion(region, configured ? EndpointVariant{} : variant));
  if (configured) return Endpoint{*configured, std::string(region)};
  const Partition& p = PartitionOf(region);
  std::string url;
  if (variant.fips && variant.dual_stack) {
    url = fmt::format("https://runtime.sagemaker-fips.{}.{}", region, p.dual_stack_dns_suffix);
  } else if (variant.fips && p.name == "aws") {
    url = fmt::format("https://runtime-fips.sagemaker.{}.amazonaws.com", region);
  } else if (variant.fips && p.name == "aws-us-gov") {
    url = fmt::format("https://runtime.sagemaker.{}.amazonaws.com", region);
  } else if (variant.fips) {
    url = fmt::format("https://runtime.sagemaker-fips.{}.{}", region, p.dns_suffix);
  } else if (variant.dual_stack) {
    url = fmt::format("https://runtime.sagemaker.{}.{}", region, p.dual_stack_dns_suffix);
  } else {
    url = fmt::format("https://runtime.sagemaker.{}.{}", region, p.dns_suffix);
  }
  return Endpoint{std::move(url), std::string(region)};
}

base::Result<Endpoint> ResolveCloudWatchEndpoint(std::string_view region,
                                                 const std::optional<std::string>& configured,
                                                 EndpointVariant variant) {
  PLRAI_TRY(CheckRegion(region, configured ? EndpointVariant{} : variant));
  if (configured) return Endpoint{*configured, std::string(region)};
  const Partition& p = PartitionOf(region);
  // GovCloud's default endpoints are FIPS-validated already, dual-stack ones too.
  const bool fips = variant.fips && p.name != "aws-us-gov";
  const std::string_view suffix = variant.dual_stack ? p.dual_stack_dns_suffix : p.dns_suffix;
  return Endpoint{fmt::format("https://monitoring{}.{}.{}", fips ? "-fips" : "", region, suffix),
                  std::string(region)};
}

base::Result<Endpoint> ResolveApplicationAutoScalingEndpoint(
    std::string_view region, const std::optional<std::string>& configured,
    EndpointVariant variant) {
  PLRAI_TRY(CheckRegion(region, configured ? EndpointVariant{} : variant));
  if (configured) return Endpoint{*configured, std::string(region)};
  const Partition& p = PartitionOf(region);
  std::string url;
  if (variant.fips && variant.dual_stack) {
    url =
        fmt::format("https://application-autoscaling-fips.{}.{}", region, p.dual_stack_dns_suffix);
  } else if (variant.fips && p.name == "aws-us-gov") {
    url = fmt::format("https://application-autoscaling.{}.amazonaws.com", region);
  } else if (variant.fips) {
    url = fmt::format("https://application-autoscaling-fips.{}.{}", region, p.dns_suffix);
  } else if (variant.dual_stack) {
    url = fmt::format("https://application-autoscaling.{}.{}", region, p.dual_stack_dns_suffix);
  } else {
    url = fmt::format("https://application-autoscaling.{}.{}", region, p.dns_suffix);
  }
  return Endpoint{std::move(url), std::string(region)};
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
