// The HTTP transport behind common/http_client.h, in the network module
// (common/net_entry.h): libcurl and the libraries it pulls in load with it,
// the first time the program makes an HTTP client.
#include "common/net_entry.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace common::http {
namespace {

bool init_library() {
  static const bool OK = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
  }();
  return OK;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// RFC 9110 token characters: what a method or header name may hold.
std::string trim_ows(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// A reply libcurl follows when it follows redirects: a redirect status with a
// target.
bool is_redirect(const ResponseHead& head) {
  const int s = head.status;
  if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return false;
  for (const auto& [name, value] : head.headers) {
    if (name == "location") return true;
  }
  return false;
}

// "https" or "http", the scheme the request's address starts with.
const char* scheme_of(std::string_view url) { return starts_with_ci(url, "https://") ? "https" : "http"; }

// What one call has seen so far; owned by `send` on the calling thread and
// reached from libcurl's callbacks through their user pointer.
struct CallState {
  const Handlers* handlers = nullptr;
  bool follows_redirects = false;
  size_t max_body_bytes = 0;
  ResponseHead head;
  bool in_head = false;      // a status line started a head that has not ended
  bool head_delivered = false;
  size_t body_bytes = 0;
  bool stopped = false;
  bool too_large = false;
  bool cancelled = false;
  // The read time-out: when bytes of the reply last arrived (or the call began).
  std::chrono::milliseconds read_timeout{0};
  std::chrono::steady_clock::time_point last_bytes = std::chrono::steady_clock::now();
  curl_off_t seen_bytes = 0;
  bool read_timed_out = false;
  // A streamed body: how much of it was handed over, and why reading it failed.
  const BodyStream* stream = nullptr;
  uint64_t stream_sent = 0;
  std::string stream_error;

  // Asks the caller's cancellation check (once it said yes, the answer stays).
  bool cancel_requested() {
    if (!cancelled && handlers->cancelled && handlers->cancelled()) cancelled = true;
    return cancelled;
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<CallState*>(user);
  const size_t n = size * count;
  st->last_bytes = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (starts_with_ci(line, "http/")) {  // a status line starts a (possibly interim) head
    st->head = ResponseHead{};
    st->in_head = true;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      int status = 0;
      for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;  // not HTTP: fail the call
        status = status * 10 + (line[i] - '0');
      }
      st->head.status = status;
    }
    return n;
  }
  if (!st->in_head) return n;
  if (line.empty()) {  // end of this head
    st->in_head = false;
    if (st->head.status >= 100 && st->head.status < 200) return n;  // interim: the real head follows
    if (st->follows_redirects && is_redirect(st->head)) return n;    // libcurl goes on to its target
    st->head_delivered = true;
    if (st->handlers->on_head && st->handlers->on_head(st->head) == Flow::Stop) {
      st->stopped = true;
      return 0;
    }
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !st->head.headers.empty()) {
    // An obsolete folded continuation of the previous value.
    auto& last = st->head.headers.back().second;
    last += ' ';
    last += trim_ows(line);
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  st->head.headers.emplace_back(std::move(name), trim_ows(line.substr(colon + 1)));
  return n;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<CallState*>(user);
  const size_t n = size * count;
  if (!st->head_delivered) return n;  // the body of a redirect being followed
  if (st->max_body_bytes != 0 && st->body_bytes + n > st->max_body_bytes) {
    st->too_large = true;
    return 0;
  }
  st->body_bytes += n;
  if (st->handlers->on_body && st->handlers->on_body(std::string_view(data, n)) == Flow::Stop) {
    st->stopped = true;
    return 0;
  }
  return n;
}

// The next piece of a streamed body, read straight into libcurl's buffer.
size_t on_read_body(char* buffer, size_t size, size_t count, void* user) {
  auto* st = static_cast<CallState*>(user);
  if (st->cancel_requested()) return CURL_READFUNC_ABORT;
  const uint64_t left = st->stream->length - st->stream_sent;
  if (left == 0) return 0;
  const size_t room = static_cast<size_t>(std::min<uint64_t>({size * count, STREAM_PIECE_BYTES, left}));
  auto got = st->stream->read(std::span<char>(buffer, room));
  if (!got) {
    st->stream_error = "reading the body failed: " + got.error().message;
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0 || *got > room) {
    st->stream_error = *got == 0 ? "the body ended after " + std::to_string(st->stream_sent) + " of " +
                                       std::to_string(st->stream->length) + " bytes"
                                 : std::string("the body's reader wrote past its piece");
    return CURL_READFUNC_ABORT;
  }
  st->stream_sent += *got;
  if (st->handlers->on_sent) st->handlers->on_sent(st->stream_sent, st->stream->length);
  return *got;
}

// Called on every turn of the transfer loop.
int on_progress(void* user, curl_off_t, curl_off_t now_down, curl_off_t, curl_off_t now_up) {
  auto* st = static_cast<CallState*>(user);
  if (st->cancel_requested()) return 1;
  if (st->read_timeout.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now_down + now_up != st->seen_bytes) {
      st->seen_bytes = now_down + now_up;
      st->last_bytes = now;
    } else if (now - st->last_bytes > st->read_timeout) {
      st->read_timed_out = true;
      return 1;
    }
  }
  return 0;
}

// The one place where libcurl's results become ours.
common::Error transport_error(CURLcode rc, bool head_received, const char* detail) {
  std::string why = detail && *detail ? detail : curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return common::Error("transport_timeout", "the call ran out of time: " + why);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return common::Error("transport_connect", "no connection: " + why);
    case CURLE_SEND_ERROR:
    case CURLE_READ_ERROR:
      return common::Error("transport_body", "sending failed: " + why);
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP2:
      if (head_received) return common::Error("transport_body", "receiving the body failed: " + why);
      return common::Error("transport_failed", "receiving the reply failed: " + why);
    default:
      return common::Error("transport_failed", "the call failed: " + why);
  }
}

// The call itself; the request was checked by Client::send.
common::Result<Outcome> perform(const ClientOptions& options_, const Request& request, const Handlers& handlers) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return common::Error("transport_failed", "the HTTP library could not make a connection handle");
  CURL* c = curl.get();

  CallState st;
  st.handlers = &handlers;
  st.follows_redirects = options_.max_redirects > 0;
  st.read_timeout = std::chrono::milliseconds(options_.read_timeout_ms);
  st.max_body_bytes = request.max_body_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next == nullptr) return false;
    header_list.release();
    header_list.reset(next);
    return true;
  };
  for (const auto& h : request.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    if (!add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return common::Error("transport_failed", "out of memory building the request");
    }
  }
  // No "Expect: 100-continue" round trip before a body: our peers answer at once.
  if (!add_header("Expect:")) return common::Error("transport_failed", "out of memory building the request");

  const char* protocols = options_.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // A redirect stays on the request's own scheme.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, scheme_of(request.url));
  if (options_.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(options_.max_redirects));
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Loopback servers are never reached through a proxy from the environment;
  // the user's own no_proxy list still counts (this option replaces it).
  std::string no_proxy = "127.0.0.1,localhost,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* env = std::getenv(name);
    if (env != nullptr && *env != '\0') {
      no_proxy = std::string(env) == "*" ? std::string("*") : no_proxy + "," + env;
      break;
    }
  }
  curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  if (options_.connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(options_.connect_timeout_ms));
  if (options_.total_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(options_.total_timeout_ms));

  if (options_.receive_buffer_bytes > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(options_.receive_buffer_bytes));

  // The environment never chooses whom to trust (SSL_CERT_FILE and the like
  // stay unread here); libcurl uses the system store it was built with.
  if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());

  static const std::string NO_BODY;
  const bool sends_body = request.body.has_value() || (request.method != "GET" && request.method != "HEAD");
  if (request.body_stream) {
    // An upload of a known size: "Content-Length", no chunked coding, and no
    // form Content-Type of libcurl's own.
    st.stream = &*request.body_stream;
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.body_stream->length));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read_body);
    curl_easy_setopt(c, CURLOPT_READDATA, &st);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, long(STREAM_PIECE_BYTES));
    if (request.method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (sends_body) {
    const std::string& body = request.body ? *request.body : NO_BODY;
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &st);

  // The transfer runs in libcurl's multi loop, whose waits this loop bounds,
  // so a cancellation ends the call within CANCEL_POLL even while the
  // connection waits for the peer (libcurl's own loop waits up to a second).
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) {
    return common::Error("transport_failed", "the HTTP library could not start the transfer");
  }
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), c};
  CURLcode rc = CURLE_OK;
  while (true) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc == CURLM_OK && running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) rc = msg->data.result;
      }
      break;
    }
    if (st.cancel_requested()) break;
    if (mc == CURLM_OK) {
      mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(CANCEL_POLL.count()), nullptr);
    }
    if (mc != CURLM_OK) {
      return common::Error("transport_failed", std::string("the call failed: ") + curl_multi_strerror(mc));
    }
  }
  if (st.cancelled) return Outcome::Cancelled;
  if (!st.stream_error.empty()) return common::Error("transport_body", st.stream_error);
  if (st.read_timed_out) {
    return common::Error("transport_timeout", "the call ran out of time: nothing arrived for " +
                                                  std::to_string(options_.read_timeout_ms) + " ms");
  }
  if (st.stopped) return Outcome::Stopped;
  if (st.too_large) {
    return common::Error("response_too_large",
                         "the reply body is larger than " + std::to_string(request.max_body_bytes) + " bytes");
  }
  if (rc != CURLE_OK) return transport_error(rc, st.head_delivered, error_buffer);
  if (!st.head_delivered) return common::Error("transport_failed", "the reply ended without a head");
  return Outcome::Completed;
}

bool absolute_url(const char* text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  return curl_url_set(u.get(), CURLUPART_URL, text, 0) == CURLUE_OK;
}

std::optional<net::UrlParts> url_parts(const char* text, const char* host) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text, 0) != CURLUE_OK) return std::nullopt;
  if (host != nullptr && curl_url_set(u.get(), CURLUPART_HOST, host, 0) != CURLUE_OK) return std::nullopt;
  auto get = [&](CURLUPart which) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(u.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::string value(raw);
    curl_free(raw);
    return value;
  };
  auto scheme = get(CURLUPART_SCHEME);
  auto parsed_host = get(CURLUPART_HOST);
  auto whole = get(CURLUPART_URL);
  if (!scheme || !parsed_host || !whole) return std::nullopt;
  return net::UrlParts{.scheme = std::move(*scheme), .host = std::move(*parsed_host), .url = std::move(*whole)};
}

const net::Entry TABLE{init_library, perform, absolute_url, url_parts};

}  // namespace
}  // namespace common::http

extern "C" __attribute__((visibility("default"))) const common::http::net::Entry* sorvane_net_http() {
  return &common::http::TABLE;
}
