// The bridge's HTTP answers as plain functions: a parsed request in, what to do
// with it out. No sockets, so each rule is tested on its own:
//
//   host::RequestHandlers handlers(site, files, auth, options);
//   auto outcome = handlers.handle(request);
//   if (auto* a = std::get_if<host::HttpAnswer>(&outcome)) write(a->response);
//
// Rules (docs/bridge.md): only our own Host header; only GET and HEAD but on
// the test-control channel; a page address with a launch token is exchanged
// for the window's cookie and redirected to the clean address; the bridge
// socket needs the window's cookie and our own Origin; the local-file protocol
// serves media below one folder to holders of a window cookie.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/beast/http.hpp>

#include "host/assets.h"
#include "host/bridge_auth.h"

namespace host {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

struct HttpAnswer {
  HttpResponse response;
  bool close = false;  // end the connection after writing it
};
// The request asks for the bridge socket of this window, and may have it.
struct UpgradeToPage {
  std::string label;
};
struct TestControlCall {
  std::string method, path, body;
};
// A whole file too large to answer from memory: `head` has every header.
struct FileStream {
  HttpResponse head;
  std::filesystem::path file;
};
using HttpOutcome = std::variant<HttpAnswer, UpgradeToPage, TestControlCall, FileStream>;

struct HandlerOptions {
  uint16_t port = 0;
  EmbeddedFiles files;
  std::string test_control_token;  // empty: no test-control channel
  std::function<std::optional<std::filesystem::path>()> local_file_root;
  std::function<bool(const std::filesystem::path& relative)> local_file_allowed;  // unset: every media file
  std::function<std::chrono::steady_clock::time_point()> now;
  std::map<std::string, PageSources> page_sources;  // by window label
};

class RequestHandlers {
 public:
  RequestHandlers(HandlerOptions options, BridgeAuth& auth);

  HttpOutcome handle(const HttpRequest& req) const;

  std::string host() const { return host_; }      // "127.0.0.1:<port>"
  std::string origin() const { return origin_; }  // "http://127.0.0.1:<port>"

 private:
  HttpOutcome page_or_asset(const HttpRequest& req, std::string_view target) const;
  HttpOutcome local_file(const HttpRequest& req, std::string_view target) const;
  HttpOutcome upgrade(const HttpRequest& req, std::string_view target) const;
  // The window a page load proves it is for: by its page key where the window
  // has one (its pages share a cookie jar with other windows'), else by the
  // window's cookie; nothing when the load proves none. The label in the
  // address alone proves nothing.
  std::optional<std::string> page_window(const HttpRequest& req, std::string_view target) const;
  // The page's policy; the window's own sources (if a window) join ours.
  std::string content_security_policy(const std::optional<std::string>& window) const;

  HandlerOptions opts_;
  BridgeAuth& auth_;
  std::string host_, origin_;
};

// A plain-text (or `type`) answer with the headers every answer carries.
HttpResponse plain_response(const HttpRequest& req, boost::beast::http::status status, std::string body,
                            std::string_view type = "text/plain; charset=utf-8");

// A Range header against a file of `size` bytes (one range only; RFC 7233).
struct ByteRange {
  enum Kind { Whole, Partial, Unsatisfiable } kind = Whole;
  uint64_t first = 0, last = 0;  // inclusive, when Partial
};
ByteRange parse_range(std::string_view header, uint64_t size);

// The type the local-file protocol serves a path as: audio, video and images
// other than SVG, by extension (any case). Nothing for every other file.
std::optional<std::string_view> local_media_type(std::string_view path);

// Query parameter `name` of a request target, percent-decoded; nothing when
// absent or badly escaped.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

// Events only the core raises; a page's emit of one is refused.
bool page_may_emit(std::string_view event);

}  // namespace host
