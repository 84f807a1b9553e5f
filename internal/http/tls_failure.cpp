#include "internal/http/tls_failure.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

namespace plrai::http {

std::optional<TlsFailure> ClassifyTlsFailure(int curl_code, std::string_view curl_text) {
  switch (curl_code) {
    case CURLE_SSL_CACERT_BADFILE:
      return TlsFailure::kUnreadableRoots;
    case CURLE_SSL_ISSUER_ERROR:
      return TlsFailure::kUntrustedIssuer;
    case CURLE_PEER_FAILED_VERIFICATION:
      // One code for every verification failure; only OpenSSL's reason, which libcurl quotes,
      // tells them apart.
      if (curl_text.find("has expired") != std::string_view::npos ||
          curl_text.find("not yet valid") != std::string_view::npos) {
        return TlsFailure::kOutsideValidity;
      }
      if (curl_text.find("subject name") != std::string_view::npos ||
          curl_text.find("does not match") != std::string_view::npos) {
        return TlsFailure::kWrongHost;
      }
      return TlsFailure::kUntrustedIssuer;
    default:
      return std::nullopt;
  }
}

std::string TlsFailureAdvice(TlsFailure failure, std::string_view host, TrustedRoots roots) {
  const bool own_bundle = !roots.ca_bundle.empty();
  const std::string bundle =
      roots.setting.empty() ? fmt::format("the CA bundle {}", roots.ca_bundle)
                            : fmt::format("the CA bundle {} ({})", roots.ca_bundle, roots.setting);
  const std::string_view target = roots.setting.empty() ? "the CA bundle" : roots.setting;
  switch (failure) {
    case TlsFailure::kUntrustedIssuer:
      if (own_bundle) {
        return fmt::format(
            "{} holds no certificate authority that signed the certificate of {}: set {} to a PEM "
            "file with the authority that issued it",
            bundle, host, target);
      }
      if (roots.setting.empty()) {
        return fmt::format(
            "no certificate authority of the system's store signed the certificate of {}: install "
            "ca-certificates (apt-get install ca-certificates) and check that the host is the one "
            "meant",
            host);
      }
      return fmt::format(
          "no certificate authority of the system's store signed the certificate of {}: install "
          "ca-certificates (apt-get install ca-certificates) for a public authority, or, for a "
          "private one, set {} to a PEM file that holds it",
          host, roots.setting);
    case TlsFailure::kOutsideValidity:
      return fmt::format(
          "the certificate of {} is outside its validity period by this machine's clock: renew "
          "the certificate on the server, or set this machine's clock right",
          host);
    case TlsFailure::kWrongHost:
      return fmt::format(
          "the server's certificate is not for {}: connect by a host name the certificate holds "
          "(check the endpoint URL)",
          host);
    case TlsFailure::kUnreadableRoots:
      if (own_bundle) {
        return fmt::format(
            "{} holds no PEM certificate that can be read: set {} to a PEM file of certificate "
            "authorities (\"-----BEGIN CERTIFICATE-----\" blocks)",
            bundle, target);
      }
      return "the system's certificate store cannot be read: install ca-certificates (apt-get "
             "install ca-certificates)";
  }
  return {};
}

}  // namespace plrai::http
