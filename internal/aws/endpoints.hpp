#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.hpp"

namespace plrai::aws {

// Where requests of one service go and the region their signatures name.
struct Endpoint {
  std::string url;  // "https://api.sagemaker.eu-west-1.amazonaws.com", no trailing "/"
  std::string signing_region;
};

// Which of a service's default endpoints requests go to (AWS_USE_FIPS_ENDPOINT,
// AWS_USE_DUALSTACK_ENDPOINT).
struct EndpointVariant {
  bool fips = false;        // FIPS 140-validated
  bool dual_stack = false;  // reachable over IPv4 and IPv6
  bool operator==(const EndpointVariant&) const = default;
};

// The partition `region` belongs to, as the AWS partition table says: "aws-cn" for cn- regions,
// "aws-iso" for us-iso-, ..., and "aws" for a region no partition claims.
std::string_view PartitionName(std::string_view region);

// The AWS management console host of the partition of `region`.
std::string_view ConsoleHost(std::string_view region);

// Whether the partition of `region` has endpoints of `variant`, as botocore judges it: every
// partition has FIPS endpoints, but the regions of aws-iso-e and aws-iso-f have no dual-stack
// ones.
bool HasEndpointVariant(std::string_view region, EndpointVariant variant);

// The endpoint of SageMaker or STS in `region`: `configured` when set, whatever the variant, as
// botocore does; else the default endpoint of `variant`, as botocore's endpoint rule sets give
// it: https://api.sagemaker.{region}.{dnsSuffix} or https://sts.{region}.{dnsSuffix} (STS's
// "aws-global" pseudo-region is https://sts.amazonaws.com, signed for us-east-1), with "-fips"
// and the partition's dual-stack suffix where asked. Fails on an empty region, one that is not a
// DNS label, or a variant the partition has no endpoints of.
[[nodiscard]] base::Result<Endpoint> ResolveSagemakerEndpoint(
    std::string_view region, const std::optional<std::string>& configured,
    EndpointVariant variant = {});
[[nodiscard]] base::Result<Endpoint> ResolveStsEndpoint(
    std::string_view region, const std::optional<std::string>& configured,
    EndpointVariant variant = {});
// SageMaker Runtime, whose requests are signed as "sagemaker": https://runtime.sagemaker.{region}.
// {dnsSuffix}, FIPS as runtime-fips.sagemaker in aws, the plain host in aws-us-gov (already
// FIPS-validated) and runtime.sagemaker-fips elsewhere, as botocore's rule set has it.
[[nodiscard]] base::Result<Endpoint> ResolveSagemakerRuntimeEndpoint(
    std::string_view region, const std::optional<std::string>& configured,
    EndpointVariant variant = {});

// The endpoint of Application Auto Scaling in `region`, as botocore's rule set gives it:
// https://application-autoscaling.{region}.{dnsSuffix}, "-fips" after the service name where
// asked (GovCloud's plain hosts are FIPS-validated already) and the partition's dual-stack suffix;
// `configured` when set. Fails as ResolveSagemakerEndpoint does.
[[nodiscard]] base::Result<Endpoint> ResolveApplicationAutoScalingEndpoint(
    std::string_view region, const std::optional<std::string>& configured,
    EndpointVariant variant = {});

// The endpoint of CloudWatch (signing name "monitoring") in `region`, resolved as above from
// botocore's rule set: https://monitoring.{region}.{dnsSuffix}, "monitoring-fips" where FIPS is
// asked (not in GovCloud, whose endpoints are FIPS-validated already), the dual-stack suffix
// where dual stack is.
[[nodiscard]] base::Result<Endpoint> ResolveCloudWatchEndpoint(
    std::string_view region, const std::optional<std::string>& configured,
    EndpointVariant variant = {});

// An http(s) URL split for sending and signing.
struct UrlParts {
  std::string scheme;     // "http" or "https"
  std::string authority;  // the Host header: host, with ":port" unless it is the scheme's default
  std::string path;       // "/" when the URL has none
};
// Errors quote the URL as UrlForDisplay shows it.
[[nodiscard]] base::Result<UrlParts> SplitUrl(std::string_view url);

// `url` as error texts show it: scheme://host[:port][path], without user information, query or
// fragment, so that naming an endpoint never puts a password or a signed query into a log.
std::string UrlForDisplay(std::string_view url);

}  // namespace plrai::aws
