#include "internal/http/curl_transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fixtures/hostile_server.hpp"
#include "tests/fixtures/tls_server.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_file.hpp"

namespace plrai::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

TransportOptions Options() {
  TransportOptions options;
  options.connect_timeout = 1000ms;
  options.request_timeout = 1000ms;
  return options;
}

// For the cases that wait for a time limit to run out.
TransportOptions ShortOptions() {
  TransportOptions options;
  options.connect_timeout = 300ms;
  options.request_timeout = 300ms;
  return options;
}

Request MakeRequest(std::string method, std::string url, Headers headers = {},
                    std::string body = {}) {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

std::optional<std::string> Find(const Headers& headers, std::string_view name) {
  Response response;
  response.headers = headers;
  const std::string* value = response.Header(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(*value);
}

struct RawRequest {
  std::string request_line;
  Headers headers;
  std::string body;
};

// What a RawServer does once it has written its answer.
enum class AfterAnswer {
  kReadNext,  // keep the connection and serve the next request on it
  kClose,
  kHoldOpen,  // write nothing more and keep the connection open until the server goes
};

// A loopback server that answers every request with the same bytes, for the answers cpp-httplib
// cannot give: a stall mid-body, an unfinished header block, a reason phrase of our choosing.
// It also keeps the request exactly as received, header order included.
class RawServer {
 public:
  RawServer(std::string answer, AfterAnswer after) : answer_(std::move(answer)), after_(after) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listen_fd_, 16), 0);
    EXPECT_EQ(getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { Serve(); });
  }

  ~RawServer() {
    char byte = 0;
    EXPECT_EQ(write(stop_[1], &byte, 1), 1);
    thread_.join();
    close(listen_fd_);
    close(stop_[0]);
    close(stop_[1]);
  }

  int port() const { return port_; }
  std::string Url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // True when `fd` can be read, false once the server is stopping. fd -1 waits for the stop.
  bool WaitReadable(int fd) {
    pollfd fds[] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
  }

  bool ReadMore(int fd, std::string& buffer) {
    if (!WaitReadable(fd)) return false;
    char chunk[65536];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  std::optional<RawRequest> ReadRequest(int fd, std::string& buffer) {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(fd, buffer)) return std::nullopt;
    }
    RawRequest request;
    std::string_view head(buffer.data(), head_end);
    size_t line_end = head.find("\r\n");
    request.request_line = std::string(head.substr(0, line_end));
    while (line_end != std::string_view::npos) {
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      size_t colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    std::optional<std::string> length = Find(request.headers, "Content-Length");
    size_t body_size = length ? std::stoul(*length) : 0;
    size_t body_start = head_end + 4;
    while (buffer.size() < body_start + body_size) {
      if (!ReadMore(fd, buffer)) return std::nullopt;
    }
    request.body = buffer.substr(body_start, body_size);
    buffer.erase(0, body_start + body_size);
    return request;
  }

  void ServeConnection(int fd) {
    std::string buffer;
    while (std::optional<RawRequest> request = ReadRequest(fd, buffer)) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(std::move(*request));
      }
      for (size_t sent = 0; sent < answer_.size();) {
        ssize_t n = send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
      if (after_ == AfterAnswer::kClose) return;
      if (after_ == AfterAnswer::kHoldOpen) {
        WaitReadable(-1);
        return;
      }
    }
  }

  void Serve() {
    while (WaitReadable(listen_fd_)) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ServeConnection(fd);
      close(fd);
    }
  }

  const std::string answer_;
  const AfterAnswer after_;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<RawRequest> requests_;
};

// The received headers without the ones curl adds itself.
Headers CallerHeaders(const Headers& received) {
  Headers out;
  for (const auto& header : received) {
    if (header.first != "Host" && header.first != "Content-Length" &&
        header.first != "Accept-Encoding") {
      out.push_back(header);
    }
  }
  return out;
}

struct SentCase {
  const char* name;
  const char* method;
  Headers headers;
  std::string body;
  const char* content_length;  // what the server must see; nullptr: no such header
};

TEST(CurlTransportTest, SendsMethodHeadersAndBodyExactly) {
  const SentCase cases[] = {
      {"POST keeps header order, empty values and bytes after a NUL",
       "POST",
       {{"X-Zulu", "2"}, {"Authorization", "Bearer tok"}, {"X-Empty", ""}, {"X-Alpha", "1"}},
       std::string("a\0b", 3),
       "3"},
      {"PUT with an empty body still says how long it is", "PUT", {{"X-Amz-Target", "T"}}, "", "0"},
      {"GET sends no length", "GET", {}, "", nullptr},
      {"DELETE sends no length", "DELETE", {{"X-Request", "9"}}, "", nullptr},
      {"large POST goes without Expect or a form Content-Type",
       "POST",
       {},
       std::string(2 * 1024 * 1024, 'z'),
       "2097152"},
      {"caller's own Accept and Content-Type are sent as given",
       "POST",
       {{"Content-Type", "application/x-amz-json-1.1"}, {"Accept", "application/json"}},
       "{}",
       "2"},
  };
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", AfterAnswer::kReadNext);
  auto transport = NewCurlTransport(Options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server.requests().size();
    auto response = transport->RoundTrip(
        MakeRequest(c.method, server.Url("/upload?part=1"), c.headers, c.body));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->body, "ok");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const RawRequest& got = requests.back();
    EXPECT_EQ(got.request_line, std::string(c.method) + " /upload?part=1 HTTP/1.1");
    EXPECT_EQ(CallerHeaders(got.headers), c.headers);
    EXPECT_EQ(Find(got.headers, "Content-Length"),
              c.content_length ? std::optional<std::string>(c.content_length) : std::nullopt);
    EXPECT_TRUE(got.body == c.body);  // no dump of 2 MiB on failure
    EXPECT_EQ(Find(got.headers, "Host"), "127.0.0.1:" + std::to_string(server.port()));
  }
}

struct MalformedCase {
  const char* name;
  const char* method;
  Headers headers;
};

TEST(CurlTransportTest, RejectsRequestsThatWouldBeMalformedOnTheWire) {
  const MalformedCase cases[] = {
      {"line break in a header value", "GET", {{"X-Token", "secret-value\r\nX-Injected: 1"}}},
      {"next line in a header value", "GET", {{"X-Token", "secret-value\u0085X-Injected: 1"}}},
      {"line separator in a header value", "GET", {{"X-Token", "secret-value\u2028X: 1"}}},
      {"paragraph separator in a header name", "GET", {{"X-A\u2029B", "secret-value"}}},
      {"form feed in a header value", "GET", {{"X-Token", "secret-value\fX-Injected: 1"}}},
      // libcurl would read the value up to the NUL and send the rest of it nowhere.
      {"NUL in a header value", "GET", {{"X-Token", std::string("secret-value\0tail", 17)}}},
      {"NUL in a header name", "GET", {{std::string("X-A\0B", 5), "secret-value"}}},
      {"colon in a header name", "GET", {{"X-A:B", "secret-value"}}},
      {"empty header name", "GET", {{"", "secret-value"}}},
      {"empty method", "", {{"X-Token", "secret-value"}}},
      {"method with a request line in it", "GET / HTTP/1.1\r\nX: y", {{"X-Token", "secret-value"}}},
  };
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", AfterAnswer::kReadNext);
  auto transport = NewCurlTransport(Options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = transport->RoundTrip(MakeRequest(c.method, server.Url(), c.headers));
    ASSERT_FALSE(response.has_value());
    EXPECT_THAT(response.error().message(), Not(HasSubstr("secret-value")));
  }
  EXPECT_TRUE(server.requests().empty());
}

struct AnswerCase {
  const char* name;
  const char* method;
  const char* answer;
  int status;
  const char* status_text;
  Headers headers;
  const char* body;
};

TEST(CurlTransportTest, ReadsStatusLineAndHeadersAsSent) {
  const AnswerCase cases[] = {
      {"interim answer's headers are dropped",
       "POST",
       "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
       "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 2\r\nContent-Length: 4\r\n\r\nbusy",
       503,
       "503 Service Unavailable",
       {{"Retry-After", "2"}, {"Content-Length", "4"}},
       "busy"},
      {"reason phrase of the server's own, padded and folded values",
       "GET",
       "HTTP/1.1 200 Fine, Thanks\r\nx-amzn-RequestId:   r-1  \r\nX-Folded: a\r\n b\r\n"
       "Content-Length: 0\r\n\r\n",
       200,
       "200 Fine, Thanks",
       {{"x-amzn-RequestId", "r-1"}, {"X-Folded", "a b"}, {"Content-Length", "0"}},
       ""},
      {"no reason phrase", "GET", "HTTP/1.1 204 \r\n\r\n", 204, "204", {}, ""},
      {"HEAD does not wait for the announced body",
       "HEAD",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
       200,
       "200 OK",
       {{"Content-Length", "5"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held open, so an answer is only complete if curl ends it by its framing.
    RawServer server(c.answer, AfterAnswer::kHoldOpen);
    auto response = NewCurlTransport(Options())->RoundTrip(MakeRequest(c.method, server.Url()));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->status_text, c.status_text);
    EXPECT_EQ(response->headers, c.headers);
    EXPECT_EQ(response->body, c.body);
    EXPECT_FALSE(response->truncated);
    EXPECT_FALSE(response->body_error.has_value()) << response->body_error->message();
  }
}

TEST(CurlTransportTest, LooksUpHeadersIgnoringCase) {
  Response response;
  response.headers = {{"Content-Type", "a"}, {"content-type", "b"}, {"X-Amzn-ErrorType", "c"}};
  ASSERT_NE(response.Header("CONTENT-TYPE"), nullptr);
  EXPECT_EQ(*response.Header("CONTENT-TYPE"), "a");
  ASSERT_NE(response.Header("x-amzn-errortype"), nullptr);
  EXPECT_EQ(*response.Header("x-amzn-errortype"), "c");
  EXPECT_EQ(response.Header("Content"), nullptr);
}

struct FailureCase {
  const char* name;
  const char* answer;
  AfterAnswer after;
  bool answered;  // the header block was complete: a Response with body_error, not an error
  bool timeout;
  const char* body;
};

TEST(CurlTransportTest, TellsNoAnswerFromAnAnswerWhoseBodyFailed) {
  const FailureCase cases[] = {
      {"nothing sent", "", AfterAnswer::kHoldOpen, false, true, ""},
      {"header block unfinished", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n",
       AfterAnswer::kHoldOpen, false, true, ""},
      {"only an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", AfterAnswer::kHoldOpen, false,
       true, ""},
      {"closed without answering", "", AfterAnswer::kClose, false, false, ""},
      {"body stalls", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", AfterAnswer::kHoldOpen,
       true, true, "abc"},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", AfterAnswer::kClose,
       true, false, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.answer, c.after);
    auto response = NewCurlTransport(ShortOptions())->RoundTrip(MakeRequest("GET", server.Url()));
    if (!c.answered) {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().Is(base::ErrorKind::kTimeout), c.timeout)
          << response.error().message();
      EXPECT_FALSE(response.error().message().empty());
      continue;
    }
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.body);
    ASSERT_TRUE(response->body_error.has_value());
    EXPECT_EQ(response->body_error->Is(base::ErrorKind::kTimeout), c.timeout)
        << response->body_error->message();
  }
}

TEST(CurlTransportTest, EndedContextAbandonsTheTransfer) {
  TransportOptions options;
  options.connect_timeout = 30s;
  options.request_timeout = 30s;
  const std::pair<const char*, const char*> cases[] = {
      {"waiting for the answer", ""},
      {"in the middle of the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    RawServer server(answer, AfterAnswer::kHoldOpen);
    Request request = MakeRequest("GET", server.Url());
    request.context = base::Context::Background().WithCancel();
    std::thread canceler([ctx = request.context] {
      std::this_thread::sleep_for(100ms);
      ctx.Cancel("interrupted by SIGTERM");
    });
    const auto start = std::chrono::steady_clock::now();
    auto response = NewCurlTransport(options)->RoundTrip(request);
    canceler.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message(), "interrupted by SIGTERM");
    EXPECT_TRUE(response.error().Is(base::ErrorKind::kCanceled));
  }
  // An ended context sends nothing at all.
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", AfterAnswer::kClose);
  Request request = MakeRequest("GET", server.Url());
  request.context = base::Context::Background().WithCancel();
  request.context.Cancel();
  EXPECT_FALSE(NewCurlTransport(options)->RoundTrip(request).has_value());
  EXPECT_TRUE(server.requests().empty());
}

struct CredentialsCase {
  const char* user_info;
  const char* secret;  // nullptr: too short to look for, it occurs in the text anyway
};

TEST(CurlTransportTest, RefusedConnectionIsAnErrorWithoutSecrets) {
  const CredentialsCase cases[] = {
      {"deploy:s3cret-pw", "s3cret-pw"},
      // A short password must not mask the digits of the address and port.
      {"ci:1", nullptr},
      {"ci:0", nullptr},
      {"1", nullptr},
  };
  const std::string port = std::to_string(testsupport::UnusedLoopbackPort());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_info);
    const std::string url = std::string("http://") + c.user_info + "@127.0.0.1:" + port + "/x";
    auto response =
        NewCurlTransport(ShortOptions())
            ->RoundTrip(MakeRequest("POST", url, {{"Authorization", "Bearer tok-123"}}, "{}"));
    ASSERT_FALSE(response.has_value());
    const std::string& message = response.error().message();
    EXPECT_FALSE(response.error().Is(base::ErrorKind::kTimeout)) << message;
    EXPECT_THAT(message, HasSubstr("127.0.0.1 port " + port));
    EXPECT_THAT(message, Not(HasSubstr("***")));
    if (c.secret != nullptr) {
      EXPECT_THAT(message, Not(HasSubstr(c.secret)));
    }
    EXPECT_THAT(message, Not(HasSubstr("tok-123")));
  }
}

// Which roots the client trusts in a TLS case.
enum class Roots { kSystem, kTestAuthority, kOtherAuthority, kNotPem };

struct TlsCase {
  const char* name;
  fixtures::CertificateOptions certificate;
  Roots roots;
  const char* curl_says;  // libcurl's own reason, kept in the text
  const char* fix;        // what the text tells to change
};

TEST(CurlTransportTest, CertificateFailuresSayWhatToChange) {
  const TlsCase cases[] = {
      {"untrusted, system roots",
       {},
       Roots::kSystem,
       "unable to get local issuer certificate",
       "install ca-certificates (apt-get install ca-certificates) for a public authority, or, for "
       "a private one, set AWS_CA_BUNDLE to a PEM file that holds it"},
      {"untrusted, another authority's bundle",
       {},
       Roots::kOtherAuthority,
       "unable to get local issuer certificate",
       "holds no certificate authority that signed the certificate of 127.0.0.1: set "
       "AWS_CA_BUNDLE to a PEM file"},
      {"expired",
       {"IP:127.0.0.1", -std::chrono::hours(48), -std::chrono::hours(1)},
       Roots::kTestAuthority,
       "certificate has expired",
       "renew the certificate on the server, or set this machine's clock right"},
      {"not valid yet",
       {"IP:127.0.0.1", std::chrono::hours(1), std::chrono::hours(48)},
       Roots::kTestAuthority,
       "certificate is not yet valid",
       "outside its validity period"},
      {"another host's",
       {"DNS:other.example"},
       Roots::kTestAuthority,
       "no alternative certificate subject name matches",
       "is not for 127.0.0.1"},
      {"bundle not PEM",
       {},
       Roots::kNotPem,
       "error setting certificate file",
       "holds no PEM certificate that can be read: set AWS_CA_BUNDLE to a PEM file"},
  };
  const fixtures::TestCertificates other = fixtures::MakeTestCertificates();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::TestCertificates certificates = fixtures::MakeTestCertificates(c.certificate);
    fixtures::TlsServer server(certificates);
    const std::string bundle_text = c.roots == Roots::kTestAuthority    ? certificates.ca_pem
                                    : c.roots == Roots::kOtherAuthority ? other.ca_pem
                                                                        : "not a certificate\n";
    testsupport::TempFile bundle("ca.pem", bundle_text);
    TransportOptions options = Options();
    if (c.roots != Roots::kSystem) options.ca_bundle = bundle.path();
    options.ca_bundle_setting = "AWS_CA_BUNDLE";
    auto response = NewCurlTransport(options)->RoundTrip(MakeRequest("GET", server.Url()));
    ASSERT_FALSE(response.has_value());
    const std::string& message = response.error().message();
    EXPECT_TRUE(response.error().Is(base::ErrorKind::kTlsVerification)) << message;
    EXPECT_THAT(message, HasSubstr(c.curl_says));
    EXPECT_THAT(message, HasSubstr(c.fix));
    if (c.roots == Roots::kOtherAuthority || c.roots == Roots::kNotPem) {
      EXPECT_THAT(message, HasSubstr(bundle.path()));
    }
  }
}

TEST(CurlTransportTest, TlsThatVerifiesOrIsCutShortIsNoVerificationFailure) {
  const fixtures::TestCertificates certificates = fixtures::MakeTestCertificates();
  testsupport::TempFile bundle("ca.pem", certificates.ca_pem);
  TransportOptions options = Options();
  options.ca_bundle = bundle.path();
  {
    fixtures::TlsServer server(certificates);
    auto response = NewCurlTransport(options)->RoundTrip(MakeRequest("GET", server.Url()));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 200);
  }
  // A reset during the handshake may not happen again: it stays an ordinary failure.
  fixtures::TlsServer server(certificates, fixtures::TlsServerMode::kResetInHandshake);
  auto response = NewCurlTransport(options)->RoundTrip(MakeRequest("GET", server.Url()));
  ASSERT_FALSE(response.has_value());
  EXPECT_FALSE(response.error().Is(base::ErrorKind::kTlsVerification))
      << response.error().message();
  EXPECT_EQ(server.connections(), 1);
}

constexpr size_t kBigSize = 100'000;

std::string BigBody() {
  std::string body(kBigSize, '\0');
  for (size_t i = 0; i < kBigSize; ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}

// A cpp-httplib server on an ephemeral loopback port, for the ordinary answers.
class HttplibTest : public ::testing::Test {
 protected:
  HttplibTest() {
    server_.set_keep_alive_timeout(1);
    server_.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(BigBody(), "application/octet-stream");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "application/octet-stream");
    });
    server_.Get("/text", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Saw-Accept-Encoding", req.get_header_value("Accept-Encoding"));
      res.set_content(Text(), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }

  ~HttplibTest() override {
    server_.stop();
    thread_.join();
  }

  static std::string Text() {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "compress me please ";
    return text;
  }

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttplibTest, DecodesGzipOnlyWhenOffered) {
  for (bool accept_gzip : {true, false}) {
    SCOPED_TRACE(accept_gzip ? "offered" : "not offered");
    TransportOptions options = Options();
    options.accept_gzip = accept_gzip;
    auto response = NewCurlTransport(options)->RoundTrip(MakeRequest("GET", Url("/text")));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->body, Text());
    ASSERT_NE(response->Header("X-Saw-Accept-Encoding"), nullptr);
    EXPECT_EQ(*response->Header("X-Saw-Accept-Encoding"), accept_gzip ? "gzip" : "");
    const std::string* encoding = response->Header("Content-Encoding");
    EXPECT_EQ(encoding != nullptr && *encoding == "gzip", accept_gzip);
  }
}

struct LimitCase {
  const char* name;
  const char* path;
  std::optional<size_t> limit;  // nullopt: no body_limit
  size_t size;
  bool truncated;
};

TEST_F(HttplibTest, BodyLimitStopsTheReadQuietly) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  const LimitCase cases[] = {
      {"no limit", "/big", std::nullopt, kBigSize, false},
      {"limit beyond the body", "/big", kMax, kBigSize, false},
      {"limit equal to the body", "/big", kBigSize, kBigSize, false},
      {"limit inside the body, over several reads", "/big", 50'000, 50'000, true},
      {"next request on the same transport is whole again", "/big", std::nullopt, kBigSize, false},
      {"zero", "/big", 0, 0, true},
      {"error answer", "/missing", 3, 3, true},
  };
  auto transport = NewCurlTransport(Options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> statuses;
    Request request = MakeRequest("GET", Url(c.path));
    if (c.limit) {
      request.body_limit = [&statuses, limit = *c.limit](int status) {
        statuses.push_back(status);
        return limit;
      };
    }
    auto response = transport->RoundTrip(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->truncated, c.truncated);
    EXPECT_FALSE(response->body_error.has_value()) << response->body_error->message();
    std::string whole = std::string(c.path) == "/big" ? BigBody() : "not here";
    EXPECT_TRUE(response->body == whole.substr(0, c.size)) << "got " << response->body.size();
    if (c.limit) {
      EXPECT_EQ(statuses, std::vector<int>{response->status});
    }
  }
}

TEST_F(HttplibTest, ProxyVariablesApplyOnlyWhenAskedFor) {
  testsupport::ScopedEnv env;
  std::string dead_proxy = "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env.Set(name, dead_proxy);
  }
  env.Unset("no_proxy");
  env.Unset("NO_PROXY");
  for (bool from_environment : {false, true}) {
    SCOPED_TRACE(from_environment ? "from environment" : "ignored");
    TransportOptions options = ShortOptions();
    options.proxy_from_environment = from_environment;
    auto response = NewCurlTransport(options)->RoundTrip(MakeRequest("GET", Url("/port")));
    // Through the dead proxy the request cannot get anywhere.
    EXPECT_EQ(response.has_value(), !from_environment);
  }
}

TEST_F(HttplibTest, ReusesTheConnectionOnlyWhenAskedTo) {
  for (bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "reuse" : "fresh");
    TransportOptions options = Options();
    options.reuse_connections = reuse;
    auto transport = NewCurlTransport(options);
    // The server sees the client's port: the same port is the same connection.
    std::vector<std::string> ports;
    for (int i = 0; i < 3; ++i) {
      auto response = transport->RoundTrip(MakeRequest("GET", Url("/port")));
      ASSERT_TRUE(response.has_value()) << response.error().message();
      ports.push_back(response->body);
    }
    EXPECT_EQ(ports[0] == ports[1] && ports[1] == ports[2], reuse);
    EXPECT_EQ(ports[0] != ports[1] && ports[1] != ports[2] && ports[0] != ports[2], !reuse);
  }
}

TEST_F(HttplibTest, SharedBetweenThreads) {
  auto transport = NewCurlTransport(Options());
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<std::string> failures;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto response = transport->RoundTrip(MakeRequest("GET", Url("/big")));
        if (!response || response->body.size() != kBigSize) {
          std::lock_guard lock(mu);
          failures.push_back(response ? "short body" : response.error().message());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(failures, ::testing::IsEmpty());
}

struct BodyCapCase {
  const char* name;
  fixtures::HostileAnswer answer;
  size_t max_body_bytes;
  std::optional<size_t> drain;  // body_limit, when set
  size_t kept;                  // body bytes handed back
  bool too_large;
  bool truncated;
};

// The cap counts what the body unpacks to, stops an endless body at once, and leaves the quiet
// drain limit of retried answers as it was.
TEST(CurlTransportTest, BodyLargerThanTheCapIsABodyError) {
  constexpr size_t kMiB = size_t{1} << 20;
  const std::string exact_body(4096, 'b');
  const BodyCapCase cases[] = {
      {"endless error answer",
       {.head = "HTTP/1.1 400 Bad Request", .body = fixtures::HostileBody::kEndless},
       kMiB,
       std::nullopt,
       kMiB,
       true,
       false},
      {"endless success answer",
       {.head = "HTTP/1.1 200 OK", .body = fixtures::HostileBody::kEndless},
       4 * kMiB,
       std::nullopt,
       4 * kMiB,
       true,
       false},
      {"gzip bomb of 4 GiB",
       {.head = "HTTP/1.1 200 OK", .body = fixtures::HostileBody::kGzipBomb},
       kMiB,
       std::nullopt,
       kMiB,
       true,
       false},
      // About 2 KiB on the wire, far below the cap.
      {"gzip that unpacks to twice the cap",
       {.head = "HTTP/1.1 200 OK",
        .body = fixtures::HostileBody::kGzipBomb,
        .unpacked_bytes = 2 * kMiB},
       kMiB,
       std::nullopt,
       kMiB,
       true,
       false},
      {"gzip that unpacks to the cap exactly",
       {.head = "HTTP/1.1 200 OK",
        .body = fixtures::HostileBody::kGzipBomb,
        .unpacked_bytes = kMiB},
       kMiB,
       std::nullopt,
       kMiB,
       false,
       false},
      {"body of the cap's size",
       {.head = "HTTP/1.1 200 OK\r\nContent-Length: 4096", .body_text = exact_body},
       4096,
       std::nullopt,
       4096,
       false,
       false},
      {"one byte more than the cap",
       {.head = "HTTP/1.1 200 OK\r\nContent-Length: 4096", .body_text = exact_body},
       4095,
       std::nullopt,
       4095,
       true,
       false},
      {"drain limit below the cap stays quiet",
       {.head = "HTTP/1.1 503 Service Unavailable", .body = fixtures::HostileBody::kEndless},
       kMiB,
       4096,
       4096,
       false,
       true},
      {"drain limit above the cap",
       {.head = "HTTP/1.1 503 Service Unavailable", .body = fixtures::HostileBody::kEndless},
       4096,
       kMiB,
       4096,
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::HostileServer server(c.answer);
    Request request = MakeRequest("GET", server.Url() + "/");
    request.max_body_bytes = c.max_body_bytes;
    if (c.drain) request.body_limit = [drain = *c.drain](int) { return drain; };
    auto response = NewCurlTransport(Options())->RoundTrip(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->body.size(), c.kept);
    EXPECT_EQ(response->too_large, c.too_large);
    EXPECT_EQ(response->truncated, c.truncated);
    if (c.too_large) {
      ASSERT_TRUE(response->body_error.has_value());
      EXPECT_EQ(response->body_error->message(),
                "the answer's body is larger than the " + std::to_string(c.max_body_bytes) +
                    " bytes accepted (counted after decompression)");
      // Stopped by the cap, not by the time limit.
      EXPECT_FALSE(response->body_error->Is(base::ErrorKind::kTimeout));
    } else {
      EXPECT_FALSE(response->body_error.has_value()) << response->body_error->message();
    }
  }
}

// libcurl refuses a status code below 100 at the status line; the answer still comes back as
// one with status 0, so that a retry policy can judge it.
TEST(CurlTransportTest, StatusCodeZeroIsAnAnswerWithStatusZero) {
  const char* answers[] = {
      "HTTP/1.1 000 Weird\r\nContent-Length: 2\r\n\r\nok",
      "HTTP/1.1 000\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 099 Early\r\nContent-Length: 0\r\n\r\n",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    RawServer server(answer, AfterAnswer::kClose);
    auto response = NewCurlTransport(Options())->RoundTrip(MakeRequest("PUT", server.Url()));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 0);
    EXPECT_EQ(response->status_text, "000");
    ASSERT_TRUE(response->body_error.has_value());
    EXPECT_THAT(response->body_error->message(), HasSubstr("Unsupported response code"));
  }
  // Other refusals of libcurl's stay errors without an answer, those of what a peer sent too:
  // libcurl gives them the same code.
  auto response = NewCurlTransport(Options())->RoundTrip(MakeRequest("GET", "ftp://127.0.0.1/"));
  EXPECT_FALSE(response.has_value());
  for (const char* answer : {"garbage\r\n\r\n", "HTTP/4.0 200 OK\r\nContent-Length: 0\r\n\r\n"}) {
    SCOPED_TRACE(answer);
    RawServer server(answer, AfterAnswer::kClose);
    auto refused = NewCurlTransport(Options())->RoundTrip(MakeRequest("PUT", server.Url()));
    EXPECT_FALSE(refused.has_value());
  }
}

}  // namespace
}  // namespace plrai::http
