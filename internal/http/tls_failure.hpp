// TLS failures that a retry cannot get past, told apart from libcurl's results, and the change
// that fixes each, for the person reading the CI log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plrai::http {

enum class TlsFailure {
  kUntrustedIssuer,  // no trusted root signed the peer's certificate (self-signed, private CA)
  kOutsideValidity,  // the certificate has expired, or is not valid yet, by this machine's clock
  kWrongHost,        // the certificate names other hosts than the one connected to
  kUnreadableRoots,  // the CA bundle (or the system's store) is missing or holds no PEM roots
};

// The verification failure that libcurl's result `curl_code` with the text `curl_text` stands for,
// or none: a handshake cut short by a reset or a time-out may pass on the next attempt.
std::optional<TlsFailure> ClassifyTlsFailure(int curl_code, std::string_view curl_text);

// Where the trusted roots come from, as the error texts name them.
struct TrustedRoots {
  std::string_view ca_bundle;  // the PEM file given; empty: the system's store
  // The setting that named ca_bundle ("AWS_CA_BUNDLE"), or, with the system's store, the one that
  // could name a bundle; empty: there is none.
  std::string_view setting;
};

// What to change so that the connection to `host` verifies.
std::string TlsFailureAdvice(TlsFailure failure, std::string_view host, TrustedRoots roots);

}  // namespace plrai::http
