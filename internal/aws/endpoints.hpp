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

// The DNS suffix of the partition `region` belongs to, as the AWS partition table says:
// amazonaws.com.cn for cn- regions, c2s.ic.gov for us-iso-, and amazonaws.com for a region no
// partition claims.
std::string_view PartitionDnsSuffix(std::string_view region);

// The endpoint of SageMaker or STS in `region`: `configured` when set, else
// https://api.sagemaker.{region}.{dnsSuffix} or https://sts.{region}.{dnsSuffix} (STS's
// "aws-global" pseudo-region is https://sts.amazonaws.com, signed for us-east-1). Fails on an
// empty region or one that is not a DNS label.
[[nodiscard]] base::Result<Endpoint> ResolveSagemakerEndpoint(
    std::string_view region, const std::optional<std::string>& configured);
[[nodiscard]] base::Result<Endpoint> ResolveStsEndpoint(
    std::string_view region, const std::optional<std::string>& configured);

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
