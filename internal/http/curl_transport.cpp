#include "internal/http/curl_transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/strconv.hpp"
#include "internal/base/unicode.hpp"
#include "internal/base/utf8.hpp"
#include "internal/http/tls_failure.hpp"
#include "internal/http/url.hpp"

namespace plrai::http {

namespace {

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

// curl_global_init is not thread-safe and must run before any handle exists; it is never undone
// because other transports may still be alive at exit.
CURLcode GlobalInit() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

// Header lines as libcurl hands them over end in CRLF.
std::string_view Trim(std::string_view s) { return base::Trim(s, " \t\r\n"); }

// The three digits that start "503 Service Unavailable"; 0 when they are not there.
int ParseStatusCode(std::string_view status_text) {
  if (status_text.size() < 3) return 0;
  int code = 0;
  for (char c : status_text.substr(0, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// How early libcurl's time limit may run out against the context's deadline it was set from.
constexpr std::chrono::milliseconds kDeadlineTolerance{100};

// The time until the context's deadline, at least a millisecond (0 would mean no limit to
// libcurl); the longest a limit can be without one.
std::chrono::milliseconds TimeLeft(const base::Context& ctx) {
  const std::optional<base::Context::TimePoint> deadline = ctx.Deadline();
  if (!deadline) return std::chrono::milliseconds::max();
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::system_clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

// What the callbacks of one transfer fill in.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  // The final (non-1xx) header block has ended: from here on a failure concerns the body only.
  bool headers_complete = false;
  size_t body_limit = std::numeric_limits<size_t>::max();  // quiet truncation
  size_t max_body = std::numeric_limits<size_t>::max();    // beyond it the body is an error
  // An exception must not unwind through libcurl's C frames; it is kept here and reported.
  std::optional<std::string> callback_failure;
  // The request's context ended while the transfer ran.
  std::optional<base::Error> abandoned;
};

void HandleHeaderLine(Transfer& t, std::string_view line) {
  Response& r = t.response;
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new answer: the previous block was a 1xx interim one.
    r.headers.clear();
    std::string_view text = Trim(line);
    size_t space = text.find(' ');
    r.status_text = space == std::string_view::npos ? "" : std::string(Trim(text.substr(space)));
    r.status = ParseStatusCode(r.status_text);
    return;
  }
  if (line == "\r\n" || line == "\n") {
    if (r.status >= 200) {
      t.headers_complete = true;
      if (t.request->body_limit) t.body_limit = t.request->body_limit(r.status);
    }
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !r.headers.empty()) {
    // An obsolete folded continuation of the previous header's value.
    std::string_view more = Trim(line);
    if (!more.empty()) r.headers.back().second.append(" ").append(more);
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  r.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                         std::string(Trim(line.substr(colon + 1))));
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  // Trailers after a chunked body are not part of the answer's header block.
  if (n == 0 || t.headers_complete) return n;
  try {
    HandleHeaderLine(t, std::string_view(data, n));
  } catch (const std::exception& e) {
    t.callback_failure = fmt::format("reading the answer's headers failed: {}", e.what());
    return 0;
  }
  return n;
}

// libcurl hands over the body after undoing its Content-Encoding, so the limits count the bytes
// the answer unpacks to; a gzip bomb is stopped one decompressed chunk past the limit.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string& body = t.response.body;
  const bool quiet = t.body_limit <= t.max_body;
  size_t room = std::min(t.body_limit, t.max_body) - body.size();
  try {
    if (n <= room) {
      body.append(data, n);
      return n;
    }
    body.append(data, room);
  } catch (const std::exception& e) {
    t.callback_failure = fmt::format("reading the answer's body failed: {}", e.what());
    return 0;
  }
  // A short count makes curl stop the transfer; the answer is kept as it is.
  if (quiet) {
    t.response.truncated = true;
  } else {
    t.response.too_large = true;
  }
  return room;
}

// libcurl calls this often while data moves and about once a second while it waits.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (std::optional<base::Error> err = t.request->context.Err()) {
    t.abandoned = std::move(*err);
    return 1;
  }
  return 0;
}

// A line break would start a new header; libcurl reads the text up to a NUL, so one would cut
// the header short without a word. The Unicode line breaks (U+0085, U+2028, U+2029) count too,
// for a reader that decodes the header as text and splits it into lines there; a byte that is
// not UTF-8 is not a character and is left to the header.
bool HasLineBreakOrNul(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    char32_t rune = 0;
    const size_t n = base::DecodeUtf8(s.substr(at), rune);
    if (n != 0 && (rune == 0 || base::IsLineBreak(rune))) return true;
    at += n == 0 ? 1 : n;
  }
  return false;
}

// The caller's headers in their order, and nothing of curl's own beyond Host, Content-Length and
// Accept-Encoding: signed requests must carry exactly the headers that were signed.
base::Result<Slist> HeaderList(const Headers& headers) {
  Slist list;
  auto append = [&list](const std::string& line) {
    // curl_slist_append returns the list's head, which only changes from empty to the new item.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return false;
    if (list == nullptr) list.reset(head);
    return true;
  };
  constexpr const char* kOutOfMemory = "out of memory building the request headers";
  bool has_accept = false;
  bool has_expect = false;
  bool has_content_type = false;
  for (const auto& [name, value] : headers) {
    if (name.empty() || name.find(':') != std::string::npos || HasLineBreakOrNul(name)) {
      return base::Fail(
          "a request header has an empty name or one with ':', a line break or a NUL byte");
    }
    // The value stays out of the message: it may be a token or a signature.
    if (HasLineBreakOrNul(value)) {
      return base::Fail(
          fmt::format("request header {} has a line break or a NUL byte in its value", name));
    }
    has_accept = has_accept || base::EqualFoldAscii(name, "Accept");
    has_expect = has_expect || base::EqualFoldAscii(name, "Expect");
    has_content_type = has_content_type || base::EqualFoldAscii(name, "Content-Type");
    // "Name:" would tell curl to drop the header; "Name;" sends it with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return base::Fail(kOutOfMemory);
  }
  // Drop the headers curl would add itself: "Accept: */*", "Expect: 100-continue" for large
  // bodies (one more round trip, and some servers never answer it), and the form Content-Type
  // curl assumes for any body.
  const std::pair<const char*, bool> own[] = {
      {"Accept:", has_accept}, {"Expect:", has_expect}, {"Content-Type:", has_content_type}};
  for (const auto& [removal, caller_has_it] : own) {
    if (!caller_has_it && !append(removal)) return base::Fail(kOutOfMemory);
  }
  return list;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

// curl's texts name hosts and ports, not the URL, but the URL's user information must never reach
// a log even if a future curl starts quoting it. Only the whole "user:password@" is replaced: a
// short password on its own ("1") also occurs in host names and port numbers.
std::string WithoutCredentials(std::string text, std::string_view url) {
  const std::optional<UserInfoSpan> user_info = FindUserInfo(url);
  if (!user_info) return text;
  ReplaceAll(text, url.substr(user_info->begin, user_info->at + 1 - user_info->begin), "***@");
  return text;
}

// A status code below 100: libcurl stops at the status line, before any of the answer reaches the
// callbacks. Only its text tells this from an answer that is not HTTP or an HTTP version it does
// not speak: all three are CURLE_UNSUPPORTED_PROTOCOL with the same transfer information.
bool RefusedStatusCode(CURLcode code, const Transfer& transfer, std::string_view text) {
  return code == CURLE_UNSUPPORTED_PROTOCOL && !transfer.headers_complete &&
         text.find("response code") != std::string_view::npos;
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(std::move(options)) {}

  base::Result<Response> RoundTrip(const Request& request) override;

 private:
  CURLcode Configure(CURL* easy, const Request& request, curl_slist* headers, Transfer& transfer,
                     char* error_buffer) const;
  // What a finished transfer amounts to: an answer, perhaps with its body's failure, or an error.
  base::Result<Response> Outcome(CURLcode code, const Request& request, Transfer& transfer,
                                 const char* error_buffer) const;

  const TransportOptions options_;
  std::mutex mu_;
  Easy easy_;  // created on first use; keeps the connection cache between requests
};

CURLcode CurlTransport::Configure(CURL* easy, const Request& request, curl_slist* headers,
                                  Transfer& transfer, char* error_buffer) const {
  CURLcode first = CURLE_OK;
  auto set = [&first](CURLcode code) {
    if (first == CURLE_OK) first = code;
  };
  set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()));
#if LIBCURL_VERSION_NUM >= 0x075500
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
#else
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS}));
#endif
  // Signals would interrupt other threads' work; time limits are enforced without them.
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  if (request.method == "HEAD") {
    // Without this curl would wait for the body that Content-Length announces.
    set(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
  } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
             request.method == "PATCH") {
    // A known size gives Content-Length (0 for an empty body) rather than chunked encoding.
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size())));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data()));
  }
  set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
  // The request's headers (credentials among them) never go to a proxy in its CONNECT.
  set(curl_easy_setopt(easy, CURLOPT_HEADEROPT, long{CURLHEADER_SEPARATE}));
  set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  // A deadline of the request's context that comes before a limit is the limit.
  const std::chrono::milliseconds left = TimeLeft(request.context);
  set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::min(options_.connect_timeout, left).count())));
  set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::min(options_.request_timeout, left).count())));
  if (options_.http1_only) {
    set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}));
  }
  if (options_.accept_gzip) set(curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip"));
  if (!options_.ca_bundle.empty()) {
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_bundle.c_str()));
  }
  // An empty proxy string turns off curl's reading of the proxy variables.
  if (!options_.proxy_from_environment) set(curl_easy_setopt(easy, CURLOPT_PROXY, ""));
  if (!options_.reuse_connections) {
    set(curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L));
    set(curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L));
  }
  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
  set(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress));
  set(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer));
  set(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
  return first;
}

base::Result<Response> CurlTransport::RoundTrip(const Request& request) {
  if (CURLcode code = GlobalInit(); code != CURLE_OK) {
    return base::Fail(fmt::format("could not initialise libcurl: {}", curl_easy_strerror(code)));
  }
  if (request.method.empty() || request.method.find_first_of(" \t\r\n") != std::string::npos) {
    return base::Fail("the request method is empty or holds a space or line break");
  }
  PLRAI_ASSIGN_OR_RETURN(Slist headers, HeaderList(request.headers));
  if (std::optional<base::Error> err = request.context.Err()) return base::Fail(std::move(*err));

  std::lock_guard lock(mu_);
  if (easy_ == nullptr) {
    easy_.reset(curl_easy_init());
    if (easy_ == nullptr) return base::Fail("could not create a libcurl handle");
  }
  CURL* easy = easy_.get();
  // Clears this request's options, pointers into this frame among them; kept-alive connections
  // stay in the handle for the next request.
  struct ResetAfter {
    CURL* easy;
    ~ResetAfter() { curl_easy_reset(easy); }
  } reset_after{easy};

  Transfer transfer;
  transfer.request = &request;
  transfer.max_body = request.max_body_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  if (CURLcode code = Configure(easy, request, headers.get(), transfer, error_buffer);
      code != CURLE_OK) {
    return base::Fail(fmt::format("could not configure libcurl: {}", curl_easy_strerror(code)));
  }
  const CURLcode code = curl_easy_perform(easy);
  return Outcome(code, request, transfer, error_buffer);
}

base::Result<Response> CurlTransport::Outcome(CURLcode code, const Request& request,
                                              Transfer& transfer, const char* error_buffer) const {
  if (transfer.callback_failure) return base::Fail(std::move(*transfer.callback_failure));
  if (transfer.abandoned) return base::Fail(std::move(*transfer.abandoned));
  // The time limit that ran out was the context's deadline. libcurl's timer, on its own clock,
  // may go off a little before ours reaches the deadline it was set from.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    if (std::optional<base::Error> err =
            request.context.ErrAt(std::chrono::system_clock::now() + kDeadlineTolerance)) {
      return base::Fail(std::move(*err));
    }
  }
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.response.truncated)) {
    return std::move(transfer.response);
  }
  if (code == CURLE_WRITE_ERROR && transfer.response.too_large) {
    transfer.response.body_error = base::Error(fmt::format(
        "the answer's body is larger than the {} bytes accepted (counted after decompression)",
        request.max_body_bytes));
    return std::move(transfer.response);
  }
  std::string text = error_buffer[0] != '\0' ? std::string(Trim(error_buffer))
                                             : std::string(curl_easy_strerror(code));
  if (RefusedStatusCode(code, transfer, text)) {
    // The answer is reported as the status-0 answer it is, so that retry rules can judge it.
    Response response;
    response.status = 0;
    response.status_text = "000";
    response.body_error = base::Error(std::move(text));
    return response;
  }
  if (const std::optional<TlsFailure> tls = ClassifyTlsFailure(code, text)) {
    // The same handshake would fail again: the error says at once what to change.
    const base::Result<ParsedUrl> url = ParseUrl(request.url);
    const std::string advice =
        TlsFailureAdvice(*tls, url ? std::string_view(url->host) : std::string_view("the server"),
                         {options_.ca_bundle, options_.ca_bundle_setting});
    return base::Fail(
        base::Error(WithoutCredentials(fmt::format("{}; {}", text, advice), request.url),
                    base::ErrorKind::kTlsVerification));
  }
  base::Error error(
      WithoutCredentials(std::move(text), request.url),
      code == CURLE_OPERATION_TIMEDOUT ? base::ErrorKind::kTimeout : base::ErrorKind::kOther);
  if (transfer.headers_complete) {
    transfer.response.body_error = std::move(error);
    return std::move(transfer.response);
  }
  return base::Fail(std::move(error));
}

}  // namespace

std::unique_ptr<Transport> NewCurlTransport(TransportOptions options) {
  return std::make_unique<CurlTransport>(std::move(options));
}

}  // namespace plrai::http
