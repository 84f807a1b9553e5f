#pragma once

#include <memory>

#include "internal/http/transport.hpp"

namespace plrai::http {

// A Transport over one libcurl easy handle, kept for the transport's lifetime so that requests
// to the same host share a kept-alive connection when options.reuse_connections is set. Safe to
// share between threads; requests then go one at a time.
std::unique_ptr<Transport> NewCurlTransport(TransportOptions options);

}  // namespace plrai::http
