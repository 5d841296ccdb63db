#include "host/bridge.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/encoding.h"
#include "common/log.h"
#include "common/random.h"

namespace host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

constexpr size_t MAX_TEXT_FRAME_BYTES = 1u << 20;        // commands and events are small
constexpr size_t MAX_BINARY_FRAME_BYTES = 64u << 20;     // raw bodies (saved files)
constexpr size_t MAX_HTTP_BODY_BYTES = 1u << 20;         // test-control requests
constexpr size_t MAX_QUEUED_BYTES_PER_PAGE = 64u << 20;  // a page that stops reading is dropped
constexpr size_t MAX_RANGE_CHUNK_BYTES = 4u << 20;       // one answer to an open range request
constexpr auto HTTP_DEADLINE = std::chrono::seconds(30);

std::string random_secret() {
  auto bytes = common::random_bytes(16);
  if (!bytes) {
    // Without a random source no secret can be trusted; this cannot happen on
    // a working system, and the bridge must not run with a guessable one.
    std::abort();
  }
  return common::hex_lower(*bytes);
}

bool equal_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Splits "/path?query" and reads one query parameter, percent-decoded.
std::string_view path_of(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return std::nullopt;
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      if (eq == std::string_view::npos) return std::string();
      return percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Static paths of the front end are plain: no dot segments, no escapes.
bool is_safe_static_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find("..") != std::string_view::npos) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (path.find('%') != std::string_view::npos) return false;
  if (path.find("//") != std::string_view::npos) return false;
  return true;
}

struct Page {
  explicit Page(websocket::stream<beast::tcp_stream> s, std::string l)
      : ws(std::move(s)), label(std::move(l)), wake(ws.get_executor()) {}
  websocket::stream<beast::tcp_stream> ws;
  std::string label;
  std::set<std::string> listening;
  std::deque<std::shared_ptr<const std::string>> queue;
  size_t queued_bytes = 0;
  asio::steady_timer wake;  // cancelled to wake the writer
  bool closing = false;
};

class BridgeImpl final : public Bridge {
 public:
  explicit BridgeImpl(BridgeOptions o) : opts_(std::move(o)), acceptor_(io_) {}
  ~BridgeImpl() override { stop(); }

  common::Status listen() {
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), opts_.port);
    acceptor_.open(ep.protocol(), ec);
    if (ec) return fail("open", ec);
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return fail("set reuse address", ec);
    acceptor_.bind(ep, ec);
    if (ec) return fail("bind 127.0.0.1:" + std::to_string(opts_.port), ec);
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen", ec);
    port_ = acceptor_.local_endpoint().port();
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    host_ = "127.0.0.1:" + std::to_string(port_);
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "bridge");
      io_.run();
    });
    return common::ok_status();
  }

  uint16_t port() const override { return port_; }
  std::string origin() const override { return origin_; }

  std::string add_window(const std::string& label) override {
    std::lock_guard<std::mutex> lock(secrets_mu_);
    auto it = secret_of_.find(label);
    if (it == secret_of_.end()) {
      auto s = random_secret();
      it = secret_of_.emplace(label, s).first;
      label_of_[s] = label;
    }
    return url_for(label, it->second);
  }

  void remove_window(const std::string& label) override {
    {
      std::lock_guard<std::mutex> lock(secrets_mu_);
      auto it = secret_of_.find(label);
      if (it == secret_of_.end()) return;
      label_of_.erase(it->second);
      secret_of_.erase(it);
    }
    asio::post(io_, [this, label] {
      for (auto& p : pages_) {
        if (p->label == label) close_page(p);
      }
    });
  }

  std::optional<std::string> page_url(const std::string& label) const override {
    std::lock_guard<std::mutex> lock(secrets_mu_);
    auto it = secret_of_.find(label);
    if (it == secret_of_.end()) return std::nullopt;
    return url_for(label, it->second);
  }

  void send_event(const std::optional<std::string>& target, const std::string& event,
                  const std::string& payload_json, const std::string& source) override {
    nlohmann::json frame = {{"kind", "event"}, {"event", event}, {"source", source}};
    // The payload arrives serialised; splice it in without parsing it again.
    std::string text = frame.dump();
    text.pop_back();  // '}'
    text += ",\"payload\":";
    text += payload_json;
    text += '}';
    auto msg = std::make_shared<const std::string>(std::move(text));
    asio::post(io_, [this, target, event, msg] {
      for (auto& p : pages_) {
        if (target && p->label != *target) continue;
        if (!p->listening.count(event)) continue;
        enqueue(p, msg);
      }
    });
  }

  size_t connection_count(const std::string& label) const override {
    std::promise<size_t> count;
    auto fut = count.get_future();
    if (stopped_) return 0;
    asio::post(io_, [this, &count, label] {
      size_t n = 0;
      for (auto& p : pages_) n += (p->label == label && !p->closing) ? 1 : 0;
      count.set_value(n);
    });
    return fut.get();
  }

  void stop() override {
    std::lock_guard<std::mutex> lock(stop_mu_);
    if (stopped_) return;
    stopped_ = true;
    asio::post(io_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      for (auto& p : pages_) close_page(p);
    });
    // Give pages a moment to receive their close frames, then end the loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < deadline) {
      // Shared: a check that answers after its wait gave up must not reach
      // the next round's promise.
      auto empty = std::make_shared<std::promise<bool>>();
      auto fut = empty->get_future();
      asio::post(io_, [this, empty] { empty->set_value(pages_.empty()); });
      if (fut.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready && fut.get()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static common::Error fail(const std::string& step, const boost::system::error_code& ec) {
    return common::Error("bridge_unavailable", "bridge " + step + ": " + ec.message());
  }

  std::string url_for(const std::string& label, const std::string& secret) const {
    return origin_ + "/index.html?label=" + label + "&t=" + secret;
  }

  std::optional<std::string> label_for_secret(const std::string& secret) const {
    std::lock_guard<std::mutex> lock(secrets_mu_);
    for (const auto& [s, label] : label_of_) {
      if (equal_secret(s, secret)) return label;
    }
    return std::nullopt;
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(tuple_awaitable);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        continue;
      }
      asio::co_spawn(io_, http_session(std::move(sock)), asio::detached);
    }
  }

  using Request = http::request<http::string_body>;
  using Response = http::response<http::string_body>;

  Response plain(const Request& req, http::status status, std::string body,
                 std::string_view type = "text/plain; charset=utf-8") {
    Response res{status, req.version()};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  awaitable<void> http_session(tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    beast::flat_buffer buffer;
    for (;;) {
      stream.expires_after(HTTP_DEADLINE);
      http::request_parser<http::string_body> parser;
      parser.body_limit(MAX_HTTP_BODY_BYTES);
      parser.header_limit(16 * 1024);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
      if (ec) break;
      Request req = parser.release();

      if (req[http::field::host] != host_) {
        // Another host name pointing here (DNS rebinding) is not our page.
        auto res = plain(req, http::status::misdirected_request, "wrong host\n");
        res.keep_alive(false);
        co_await http::async_write(stream, res, tuple_awaitable);
        break;
      }
      if (websocket::is_upgrade(req)) {
        co_await upgrade(std::move(stream), std::move(req));
        co_return;
      }
      std::string_view target(req.target().data(), req.target().size());
      std::string_view path = path_of(target);
      if (path.starts_with("/__test/") && !opts_.test_control_token.empty() &&
          equal_secret(std::string(req["x-sorvane-test-token"]), opts_.test_control_token)) {
        std::string method(req.method_string().data(), req.method_string().size());
        TestControlReply reply = co_await test_control(std::move(method), std::string(path), req.body());
        auto res = plain(req, static_cast<http::status>(reply.status), reply.body, "application/json");
        auto [wec, wn] = co_await http::async_write(stream, res, tuple_awaitable);
        if (wec || !res.keep_alive()) break;
        continue;
      }
      if (req.method() != http::verb::get && req.method() != http::verb::head) {
        auto res = plain(req, http::status::method_not_allowed, "method not allowed\n");
        auto [wec, wn] = co_await http::async_write(stream, res, tuple_awaitable);
        if (wec || !res.keep_alive()) break;
        continue;
      }
      if (path == "/local-file") {
        bool keep = co_await serve_local_file(stream, req, target);
        if (!keep) break;
        continue;
      }
      auto res = static_file(req, path);
      auto [wec, wn] = co_await http::async_write(stream, res, tuple_awaitable);
      if (wec || !res.keep_alive()) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  Response static_file(const Request& req, std::string_view path) {
    if (path == "/") path = "/index.html";
    if (!is_safe_static_path(path)) return plain(req, http::status::bad_request, "bad path\n");
    auto body = read_asset(opts_.files, path);
    if (!body) return plain(req, http::status::not_found, "not found\n");
    auto type = content_type_for(path);
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, type);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    if (type.starts_with("text/html")) {
      res.set(http::field::cache_control, "no-store");
      res.set("Content-Security-Policy", content_security_policy());
      res.set("X-Frame-Options", "DENY");
    } else {
      res.set(http::field::cache_control, "no-cache");
    }
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
      res.content_length(body->size());
    } else {
      res.body() = std::move(*body);
      res.prepare_payload();
    }
    return res;
  }

  std::string content_security_policy() const {
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' blob:; "
           "connect-src 'self' ws://" + host_ + "; object-src 'none'; base-uri 'none'; "
           "frame-ancestors 'none'; form-action 'none'";
  }

  awaitable<bool> refuse(beast::tcp_stream& stream, const Request& req, http::status st, std::string why) {
    Response res = plain(req, st, std::move(why));
    auto [ec, n] = co_await http::async_write(stream, res, tuple_awaitable);
    co_return !ec && res.keep_alive();
  }

  // The local-file protocol: a page reads a file below the allowed folder by
  // its path. Only pages of our windows (their secret) may ask.
  awaitable<bool> serve_local_file(beast::tcp_stream& stream, const Request& req, std::string_view target) {
    auto secret = query_param(target, "t");
    if (!secret || !label_for_secret(*secret)) co_return co_await refuse(stream, req, http::status::forbidden, "forbidden\n");
    auto raw_path = query_param(target, "path");
    auto root = opts_.local_file_root ? opts_.local_file_root() : std::nullopt;
    if (!raw_path || raw_path->empty() || !root) co_return co_await refuse(stream, req, http::status::not_found, "not found\n");

    std::error_code fec;
    auto file = std::filesystem::canonical(*raw_path, fec);
    if (fec) co_return co_await refuse(stream, req, http::status::not_found, "not found\n");
    auto base = std::filesystem::canonical(*root, fec);
    if (fec) co_return co_await refuse(stream, req, http::status::forbidden, "forbidden\n");
    std::string file_s = file.string(), base_s = base.string() + "/";
    if (!file_s.starts_with(base_s) || !std::filesystem::is_regular_file(file, fec)) {
      co_return co_await refuse(stream, req, http::status::forbidden, "forbidden\n");
    }
    const uint64_t size = std::filesystem::file_size(file, fec);
    if (fec) co_return co_await refuse(stream, req, http::status::not_found, "not found\n");

    // Media elements ask for ranges; an open range is answered in chunks.
    std::string_view range(req[http::field::range].data(), req[http::field::range].size());
    uint64_t first = 0, last = size == 0 ? 0 : size - 1;
    bool partial = false;
    if (range.starts_with("bytes=") && range.find(',') == std::string_view::npos) {
      auto ranges = range.substr(6);
      auto dash = ranges.find('-');
      if (dash != std::string_view::npos) {
        try {
          std::string a(ranges.substr(0, dash)), b(ranges.substr(dash + 1));
          if (a.empty() && !b.empty()) {
            uint64_t suffix = std::stoull(b);
            first = suffix >= size ? 0 : size - suffix;
          } else {
            first = std::stoull(a);
            if (!b.empty()) last = std::min<uint64_t>(std::stoull(b), last);
          }
          partial = true;
        } catch (...) {
          partial = false;
        }
      }
      if (partial && (size == 0 || first > last || first >= size)) {
        auto res = plain(req, http::status::range_not_satisfiable, "");
        res.set(http::field::content_range, "bytes */" + std::to_string(size));
        auto [ec, n] = co_await http::async_write(stream, res, tuple_awaitable);
        co_return !ec && res.keep_alive();
      }
      if (partial && last - first + 1 > MAX_RANGE_CHUNK_BYTES) last = first + MAX_RANGE_CHUNK_BYTES - 1;
    }
    if (!partial && size > MAX_RANGE_CHUNK_BYTES) {
      // A whole large file streams from disk.
      http::response<http::file_body> res{http::status::ok, req.version()};
      beast::error_code bec;
      res.body().open(file.c_str(), beast::file_mode::scan, bec);
      if (bec) co_return co_await refuse(stream, req, http::status::not_found, "not found\n");
      res.set(http::field::content_type, content_type_for(file_s));
      res.set(http::field::accept_ranges, "bytes");
      res.set("X-Content-Type-Options", "nosniff");
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      auto [ec, n] = co_await http::async_write(stream, res, tuple_awaitable);
      co_return !ec && res.keep_alive();
    }
    std::ifstream in(file, std::ios::binary);
    std::string body(size == 0 ? 0 : last - first + 1, '\0');
    in.seekg(static_cast<std::streamoff>(first));
    in.read(body.data(), static_cast<std::streamsize>(body.size()));
    if (!in && !body.empty()) co_return co_await refuse(stream, req, http::status::internal_server_error, "read failed\n");
    Response res{partial ? http::status::partial_content : http::status::ok, req.version()};
    res.set(http::field::content_type, content_type_for(file_s));
    res.set(http::field::accept_ranges, "bytes");
    res.set("X-Content-Type-Options", "nosniff");
    if (partial) {
      res.set(http::field::content_range, "bytes " + std::to_string(first) + "-" +
                                              std::to_string(last) + "/" + std::to_string(size));
    }
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    auto [ec, n] = co_await http::async_write(stream, res, tuple_awaitable);
    co_return !ec && res.keep_alive();
  }

  // Hands a test-control request to its handler and resumes on the bridge
  // thread with the answer. A named initiation rather than a lambda: GCC 12
  // mishandles lambdas with captures inside co_await expressions.
  struct TestControlInitiation {
    BridgeImpl* self;
    asio::any_io_executor ex;
    std::string method, path, body;
    template <typename Handler>
    void operator()(Handler handler) {
      auto h = std::make_shared<Handler>(std::move(handler));
      auto exec = ex;
      self->opts_.on_test_control(method, path, body, [h, exec](TestControlReply r) {
        asio::post(exec, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
      });
    }
  };

  awaitable<TestControlReply> test_control(std::string method, std::string path, std::string body) {
    if (!opts_.on_test_control) co_return TestControlReply{404, "{}"};
    auto ex = co_await asio::this_coro::executor;
    TestControlInitiation init{this, ex, std::move(method), std::move(path), std::move(body)};
    TestControlReply reply =
        co_await asio::async_initiate<decltype(use_awaitable), void(TestControlReply)>(std::move(init), use_awaitable);
    co_return reply;
  }

  awaitable<void> upgrade(beast::tcp_stream stream, Request req) {
    std::string_view target(req.target().data(), req.target().size());
    auto secret = query_param(target, "t");
    std::optional<std::string> label;
    if (path_of(target) == "/bridge" && secret) label = label_for_secret(*secret);
    // Pages of our windows only: their secret, from our own origin.
    if (!label || req[http::field::origin] != origin_) {
      auto res = plain(req, http::status::forbidden, "forbidden\n");
      res.keep_alive(false);
      co_await http::async_write(stream, res, tuple_awaitable);
      boost::system::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    beast::get_lowest_layer(stream).expires_never();
    auto page = std::make_shared<Page>(websocket::stream<beast::tcp_stream>(std::move(stream)), *label);
    page->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    page->ws.read_message_max(MAX_BINARY_FRAME_BYTES);
    auto [ec] = co_await page->ws.async_accept(req, tuple_awaitable);
    if (ec) co_return;
    if (stopped_) co_return;
    pages_.push_back(page);
    page->wake.expires_at(asio::steady_timer::time_point::max());
    asio::co_spawn(io_, writer(page), asio::detached);
    enqueue(page, std::make_shared<const std::string>(
                      nlohmann::json{{"kind", "hello"}, {"label", *label}, {"version", SORVANE_VERSION}}.dump()));
    co_await reader(page);
    close_page(page);
    pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
  }

  awaitable<void> reader(std::shared_ptr<Page> page) {
    beast::flat_buffer buffer;
    while (!page->closing) {
      buffer.clear();
      auto [ec, n] = co_await page->ws.async_read(buffer, tuple_awaitable);
      if (ec) co_return;
      std::string data = beast::buffers_to_string(buffer.data());
      bool ok = page->ws.got_text() ? on_text(page, data) : on_binary(page, data);
      if (!ok) co_return;  // malformed: the page loses its connection
    }
  }

  awaitable<void> writer(std::shared_ptr<Page> page) {
    while (!page->closing) {
      if (page->queue.empty()) {
        page->wake.expires_at(asio::steady_timer::time_point::max());
        co_await page->wake.async_wait(tuple_awaitable);
        continue;
      }
      auto msg = page->queue.front();
      page->ws.text(true);
      auto [ec, n] = co_await page->ws.async_write(asio::buffer(*msg), tuple_awaitable);
      page->queue.pop_front();
      page->queued_bytes -= msg->size();
      if (ec) {
        page->closing = true;
        co_return;
      }
    }
  }

  void enqueue(const std::shared_ptr<Page>& page, std::shared_ptr<const std::string> msg) {
    if (page->closing) return;
    if (page->queued_bytes + msg->size() > MAX_QUEUED_BYTES_PER_PAGE) {
      common::log_err("Host", "page of window " + page->label + " stopped reading; closing it");
      close_page(page);
      return;
    }
    page->queued_bytes += msg->size();
    page->queue.push_back(std::move(msg));
    page->wake.cancel();
  }

  void close_page(const std::shared_ptr<Page>& page) {
    if (page->closing) return;
    page->closing = true;
    page->wake.cancel();
    page->ws.async_close(websocket::close_code::normal, [page](boost::system::error_code) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(page->ws).socket().close(ignored);
    });
  }

  void reply(const std::weak_ptr<Page>& weak, const nlohmann::json& id, bool ok, const std::string& value_json) {
    // The answer arrives serialised (its members may have an order to keep);
    // splice it into the frame as it is.
    std::string text = nlohmann::json{{"kind", "reply"}, {"id", id}, {"ok", ok}}.dump();
    text.pop_back();  // '}'
    text += ok ? ",\"data\":" : ",\"error\":";
    text += value_json;
    text += '}';
    auto msg = std::make_shared<const std::string>(std::move(text));
    asio::post(io_, [this, weak, msg] {
      if (auto page = weak.lock()) enqueue(page, msg);
    });
  }

  void invoke(const std::shared_ptr<Page>& page, Invocation inv, const nlohmann::json& id) {
    std::weak_ptr<Page> weak = page;
    Responder responder([this, weak, id](bool ok, std::string value_json) {
      if (!stopped_) reply(weak, id, ok, value_json);
    });
    if (opts_.on_invoke) {
      opts_.on_invoke(std::move(inv), std::move(responder));
    } else {
      responder.error("commands are not available");
    }
  }

  bool on_text(const std::shared_ptr<Page>& page, const std::string& data) {
    if (data.size() > MAX_TEXT_FRAME_BYTES) return false;
    auto msg = nlohmann::json::parse(data, nullptr, false);
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) {
      return false;
    }
    const std::string kind = msg["kind"];
    if (kind == "invoke") {
      if (!msg.contains("id") || !msg["id"].is_number_integer()) return false;
      if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
        reply(page, msg["id"], false, "\"invoke without a command name\"");
        return true;
      }
      Invocation inv;
      inv.window = page->label;
      inv.command = msg["cmd"];
      if (msg.contains("args")) inv.args = std::move(msg["args"]);
      invoke(page, std::move(inv), msg["id"]);
      return true;
    }
    if (kind == "listen" || kind == "unlisten") {
      if (!msg.contains("event") || !msg["event"].is_string()) return false;
      if (kind == "listen") {
        page->listening.insert(msg["event"].get<std::string>());
      } else {
        page->listening.erase(msg["event"].get<std::string>());
      }
      return true;
    }
    if (kind == "emit") {
      if (!msg.contains("event") || !msg["event"].is_string()) return false;
      std::optional<std::string> target;
      if (msg.contains("target") && msg["target"].is_string()) target = msg["target"].get<std::string>();
      nlohmann::json payload = msg.contains("payload") ? std::move(msg["payload"]) : nlohmann::json(nullptr);
      if (opts_.on_emit) opts_.on_emit(page->label, msg["event"], std::move(payload), target);
      return true;
    }
    return false;
  }

  bool on_binary(const std::shared_ptr<Page>& page, const std::string& data) {
    if (data.size() < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(data.data());
    size_t header_len = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | size_t(b[3]);
    if (header_len > MAX_TEXT_FRAME_BYTES || header_len > data.size() - 4) return false;
    auto header = nlohmann::json::parse(data.substr(4, header_len), nullptr, false);
    if (header.is_discarded() || !header.is_object() || header.value("kind", "") != "invoke") return false;
    if (!header.contains("id") || !header["id"].is_number_integer()) return false;
    if (!header.contains("cmd") || !header["cmd"].is_string()) return false;
    Invocation inv;
    inv.window = page->label;
    inv.command = header["cmd"];
    inv.raw = true;
    inv.body = data.substr(4 + header_len);
    if (header.contains("headers") && header["headers"].is_object()) {
      for (auto& [k, v] : header["headers"].items()) {
        if (!v.is_string()) continue;
        std::string name = k;
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        inv.headers[name] = v.get<std::string>();
      }
    }
    invoke(page, std::move(inv), header["id"]);
    return true;
  }

  BridgeOptions opts_;
  mutable asio::io_context io_{1};
  tcp::acceptor acceptor_;
  std::thread thread_;
  uint16_t port_ = 0;
  std::string origin_, host_;

  // Touched only on the bridge thread.
  std::vector<std::shared_ptr<Page>> pages_;

  mutable std::mutex secrets_mu_;  // guards both maps; add/remove come from any thread
  std::map<std::string, std::string> secret_of_;  // label -> secret
  std::map<std::string, std::string> label_of_;   // secret -> label

  std::mutex stop_mu_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

common::Result<std::unique_ptr<Bridge>> Bridge::start(BridgeOptions options) {
  auto impl = std::make_unique<BridgeImpl>(std::move(options));
  auto st = impl->listen();
  if (!st) return st.take_error();
  return std::unique_ptr<Bridge>(std::move(impl));
}

}  // namespace host
