// The bridge's listener: binds loopback, accepts connections within their
// limits, reads HTTP requests and hands them to the request handlers
// (bridge_handlers.h); an accepted upgrade becomes a page (bridge_session.h).
#include "host/bridge.h"

#include <pthread.h>
#include <unistd.h>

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
#include <future>
#include <memory>
#include <fstream>
#include <map>
#include <list>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "host/bridge_auth.h"
#include "host/bridge_handlers.h"
#include "host/bridge_session.h"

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

constexpr size_t MAX_HTTP_BODY_BYTES = 1u << 20;  // test-control requests
constexpr auto WRITE_DEADLINE = std::chrono::seconds(30);

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::no_buffer_space || ec == boost::system::errc::not_enough_memory;
}

class BridgeImpl final : public Bridge {
 public:
  explicit BridgeImpl(BridgeOptions o)
      : opts_(std::move(o)),
        auth_(opts_.limits.launch_token_lifetime),
        acceptor_(io_),
        budget_(std::make_shared<FrameBudget>(opts_.limits.frame_bytes_in_flight)) {
    if (!opts_.now) opts_.now = [] { return std::chrono::steady_clock::now(); };
  }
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
    HandlerOptions ho;
    ho.port = port_;
    ho.files = opts_.files;
    ho.test_control_token = opts_.test_control_token;
    ho.local_file_root = opts_.local_file_root;
    ho.local_file_allowed = opts_.local_file_allowed;
    ho.now = opts_.now;
    ho.page_sources = opts_.page_sources;
    handlers_.emplace(std::move(ho), auth_);
    asio::co_spawn(io_, accept_loop(), asio::detached);
    asio::co_spawn(io_, idle_loop(), asio::detached);
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "bridge");
      io_.run();
    });
    return common::ok_status();
  }

  uint16_t port() const override { return port_; }
  std::string origin() const override { return handlers_->origin(); }

  std::string add_window(const std::string& label) override {
    auth_.add_window(label);
    return *page_url(label);
  }

  void remove_window(const std::string& label) override {
    if (!auth_.has_window(label)) return;
    auth_.remove_window(label);
    asio::post(io_, [this, label] {
      for (auto& p : pages_) {
        if (p->label() == label) p->close();
      }
    });
  }

  std::optional<std::string> page_url(const std::string& label) const override {
    auto token = auth_.mint_token(label, opts_.now());
    if (!token) return std::nullopt;
    return handlers_->origin() + "/index.html?label=" + label + "&t=" + *token;
  }

  std::optional<std::string> page_key(const std::string& label) override { return auth_.page_key(label); }

  std::optional<std::string> clean_page_url(const std::string& label) const override {
    if (!auth_.has_window(label)) return std::nullopt;
    return handlers_->origin() + "/index.html?label=" + label;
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
    auto deliver = [this, target, event, msg] {
      for (auto& p : pages_) {
        if (target && p->label() != *target) continue;
        if (!p->listens_to(event)) continue;
        p->send(msg);
      }
    };
    // Raised on the bridge thread (by an Inline body), the event is queued at
    // once, as that body's answer is: it reaches the page before the answer.
    if (io_.get_executor().running_in_this_thread()) {
      deliver();
    } else {
      asio::post(io_, std::move(deliver));
    }
  }

  size_t connection_count(const std::string& label) const override {
    if (stopped_) return 0;
    std::promise<size_t> count;
    auto fut = count.get_future();
    asio::post(io_, [this, &count, label] {
      size_t n = 0;
      for (auto& p : pages_) n += (p->label() == label && !p->closing()) ? 1 : 0;
      count.set_value(n);
    });
    return fut.get();
  }

  size_t listening_pages(const std::string& label, const std::string& event) const override {
    if (stopped_) return 0;
    // Shared: an answer that comes after the bridge stopped must not reach a gone promise.
    auto count = std::make_shared<std::promise<size_t>>();
    auto fut = count->get_future();
    asio::post(io_, [this, count, label, event] {
      size_t n = 0;
      for (auto& p : pages_) n += (p->label() == label && !p->closing() && p->listens_to(event)) ? 1 : 0;
      count->set_value(n);
    });
    if (fut.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return 0;
    return fut.get();
  }

  size_t frame_bytes_peak() const override { return budget_->peak(); }
  size_t frame_bytes_held() const override { return budget_->held(); }
  uint64_t idle_checks() const override { return idle_checks_.load(); }

  size_t connections_opened(const std::string& label) const override {
    if (stopped_) return 0;
    std::promise<size_t> count;
    auto fut = count.get_future();
    asio::post(io_, [this, &count, label] {
      auto it = opened_.find(label);
      count.set_value(it == opened_.end() ? 0 : it->second);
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
      backoff_.cancel();
      idle_timer_.cancel();
      for (auto& p : pages_) p->close();
      for (auto& c : waiting_) c.stream->close();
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
    parser_->stop();
  }

 private:
  // A connection that is not a page (yet): counted against the limits, and
  // the first to go when room is needed.
  struct Waiting {
    uint64_t id;
    std::string peer;
    beast::tcp_stream* stream;
    // While a request is awaited: when the connection is closed unless one
    // has arrived by then (time_point::max(): not waiting for one).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // What the session has read of its next request, and whether that
    // request has begun: a request that began near the end of an idle
    // keep-alive connection's time is on its way, not idle, and gets a
    // whole allowance of its own from there.
    const beast::flat_buffer* read = nullptr;
    const http::request_parser<http::string_body>* parser = nullptr;
    bool begun = false;
  };

  static common::Error fail(const std::string& step, const boost::system::error_code& ec) {
    return common::Error("bridge_unavailable", "bridge " + step + ": " + ec.message());
  }

  awaitable<void> accept_loop() {
    auto backoff = opts_.limits.accept_backoff;
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(tuple_awaitable);
      if (stopped_ || !acceptor_.is_open() || ec == asio::error::operation_aborted) co_return;
      if (ec) {
        if (!out_of_descriptors(ec)) continue;  // that one connection failed
        // Out of descriptors: the waiting connection stays queued and would
        // fail again at once. Free one, and wait before trying again.
        if (!waiting_.empty()) waiting_.front().stream->close();
        backoff_.expires_after(backoff);
        co_await backoff_.async_wait(tuple_awaitable);
        backoff = std::min(backoff * 2, opts_.limits.accept_backoff * 10);
        continue;
      }
      backoff = opts_.limits.accept_backoff;
      asio::co_spawn(io_, http_session(std::move(sock)), asio::detached);
    }
  }

  // Every idle_check, on the clock of the launch tokens: waiting connections
  // past their deadline are closed, and pages are checked for silence
  // (PageConnection::check_idle). One timer for every connection keeps the
  // cost off each read.
  awaitable<void> idle_loop() {
    for (;;) {
      idle_timer_.expires_after(opts_.limits.idle_check);
      auto [ec] = co_await idle_timer_.async_wait(tuple_awaitable);
      if (ec || stopped_) co_return;
      const auto now = opts_.now();
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (now < it->deadline) {
          ++it;
          continue;
        }
        if (!it->begun && request_begun(*it)) {
          it->begun = true;
          it->deadline = now + opts_.limits.unauthenticated_idle;
          ++it;
          continue;
        }
        it->stream->close();
        it = waiting_.erase(it);
      }
      for (auto& p : pages_) p->check_idle(now, opts_.limits.page_idle);
      ++idle_checks_;
    }
  }

  // Bytes of the connection's next request have come: read into its buffer,
  // or still in the socket's.
  static bool request_begun(const Waiting& w) {
    if ((w.read && w.read->size() > 0) || (w.parser && w.parser->got_some())) return true;
    boost::system::error_code ec;
    return w.stream->socket().available(ec) > 0 && !ec;
  }

  // The waiting connection `id` must deliver its next request (read into
  // `read` by `parser`) within the limit (true), or need not for now (false).
  void await_request(uint64_t id, bool limited, const beast::flat_buffer* read = nullptr,
                     const http::request_parser<http::string_body>* parser = nullptr) {
    for (auto& w : waiting_) {
      if (w.id != id) continue;
      w.deadline = limited ? opts_.now() + opts_.limits.unauthenticated_idle
                           : std::chrono::steady_clock::time_point::max();
      w.read = read;
      w.parser = parser;
      w.begun = false;
    }
  }

  // Makes room for one more waiting connection from `peer`.
  void make_room(const std::string& peer) {
    size_t from_peer = 0;
    for (const auto& w : waiting_) from_peer += w.peer == peer ? 1 : 0;
    if (from_peer >= opts_.limits.max_unauthenticated_per_peer) {
      auto oldest = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.peer == peer; });
      oldest->stream->close();
      waiting_.erase(oldest);
    }
    if (waiting_.size() >= opts_.limits.max_unauthenticated && !waiting_.empty()) {
      waiting_.front().stream->close();
      waiting_.pop_front();
    }
  }

  void forget(uint64_t id) {
    waiting_.remove_if([id](const Waiting& w) { return w.id == id; });
  }

  template <typename Body>
  awaitable<bool> write(beast::tcp_stream& stream, http::response<Body>& res) {
    stream.expires_after(WRITE_DEADLINE);
    auto [ec, n] = co_await http::async_write(stream, res, tuple_awaitable);
    co_return !ec && res.keep_alive();
  }

  awaitable<void> http_session(tcp::socket sock) {
    boost::system::error_code pec;
    const auto peer = sock.remote_endpoint(pec);
    beast::tcp_stream stream(std::move(sock));
    const uint64_t id = next_id_++;
    const std::string peer_address = pec ? std::string() : peer.address().to_string();
    make_room(peer_address);
    waiting_.push_back({id, peer_address, &stream});
    beast::flat_buffer buffer;
    for (;;) {
      // A client that says nothing (or trickles) loses its connection soon
      // (idle_loop closes it). The last answer's write deadline is done with.
      stream.expires_never();
      http::request_parser<http::string_body> parser;
      parser.body_limit(MAX_HTTP_BODY_BYTES);
      parser.header_limit(16 * 1024);
      await_request(id, true, &buffer, &parser);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
      if (ec || stopped_) break;
      // Answering has its own limits (the write deadline; none while a test-control request runs).
      await_request(id, false);
      HttpRequest req = parser.release();
      HttpOutcome outcome = handlers_->handle(req);

      if (auto* up = std::get_if<UpgradeToPage>(&outcome)) {
        forget(id);
        co_await become_page(std::move(stream), std::move(req), up->label);
        co_return;
      }
      bool keep = false;
      if (auto* a = std::get_if<HttpAnswer>(&outcome)) {
        if (a->close) a->response.keep_alive(false);
        keep = co_await write(stream, a->response);
      } else if (auto* call = std::get_if<TestControlCall>(&outcome)) {
        // The main thread may take a while: no idle limit meanwhile.
        TestControlReply reply = co_await test_control(std::move(*call));
        auto res = plain_response(req, static_cast<http::status>(reply.status), reply.body, "application/json");
        keep = co_await write(stream, res);
      } else if (auto* fs = std::get_if<FileStream>(&outcome)) {
        http::response<http::file_body> res{fs->head.result(), fs->head.version()};
        for (const auto& field : fs->head) res.set(field.name_string(), field.value());
        beast::error_code bec;
        res.body().open(fs->file.c_str(), beast::file_mode::scan, bec);
        if (bec) {
          auto missing = plain_response(req, http::status::not_found, "not found\n");
          keep = co_await write(stream, missing);
        } else {
          res.keep_alive(req.keep_alive());
          res.prepare_payload();
          keep = co_await write(stream, res);
        }
      }
      if (!keep) break;
    }
    forget(id);
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  awaitable<void> become_page(beast::tcp_stream stream, HttpRequest req, std::string label) {
    size_t open = 0;
    for (auto& p : pages_) open += p->closing() ? 0 : 1;
    if (open >= opts_.limits.max_pages || stopped_) {
      auto res = plain_response(req, http::status::service_unavailable, "too many pages\n");
      res.keep_alive(false);
      co_await write(stream, res);
      co_return;
    }
    stream.expires_never();
    // Frames are small and answered one by one: each goes out as it is written.
    boost::system::error_code nec;
    stream.socket().set_option(tcp::no_delay(true), nec);
    PageHooks hooks;
    hooks.on_invoke = opts_.on_invoke;
    hooks.route_here = opts_.route_here;
    hooks.on_invoke_here = opts_.on_invoke_here;
    hooks.on_emit = opts_.on_emit;
    hooks.stopped = [this] { return stopped_.load(); };
    hooks.budget = budget_;
    hooks.parser = parser_;
    // The connection's socket goes over to the page's own socket type (bound
    // to this io_context), descriptor and all.
    tcp::socket plain = stream.release_socket();
    boost::system::error_code rec;
    const auto fd = plain.release(rec);
    if (rec) co_return;
    PageConnection::TcpSocket socket(io_.get_executor());
    socket.assign(tcp::v4(), fd, rec);
    if (rec) {
      ::close(fd);
      co_return;
    }
    auto page = std::make_shared<PageConnection>(PageConnection::Socket(std::move(socket)), label, std::move(hooks));
    pages_.push_back(page);
    ++opened_[page->label()];
    std::string hello = nlohmann::json{{"kind", "hello"}, {"label", label}, {"version", SORVANE_VERSION}}.dump();
    co_await page->run(std::move(req), std::move(hello));
    page->close();
    pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
  }

  // Hands a test-control request to its handler and resumes on the bridge
  // thread with the answer. A named initiation rather than a lambda: GCC 12
  // mishandles lambdas with captures inside co_await expressions.
  struct TestControlInitiation {
    BridgeImpl* self;
    asio::any_io_executor ex;
    TestControlCall call;
    template <typename Handler>
    void operator()(Handler handler) {
      auto h = std::make_shared<Handler>(std::move(handler));
      auto exec = ex;
      self->opts_.on_test_control(call.method, call.path, call.body, [h, exec](TestControlReply r) {
        asio::post(exec, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
      });
    }
  };

  awaitable<TestControlReply> test_control(TestControlCall call) {
    if (!opts_.on_test_control) co_return TestControlReply{404, "{}"};
    auto ex = co_await asio::this_coro::executor;
    TestControlInitiation init{this, ex, std::move(call)};
    TestControlReply reply =
        co_await asio::async_initiate<decltype(use_awaitable), void(TestControlReply)>(std::move(init), use_awaitable);
    co_return reply;
  }

  BridgeOptions opts_;
  mutable BridgeAuth auth_;
  // One thread runs it, and every socket is touched on that thread only:
  // no locking around each socket's operations.
  mutable asio::io_context io_{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  tcp::acceptor acceptor_;
  asio::steady_timer backoff_{io_};
  asio::steady_timer idle_timer_{io_};
  std::atomic<uint64_t> idle_checks_{0};
  std::thread thread_;
  uint16_t port_ = 0;
  std::optional<RequestHandlers> handlers_;

  // Touched only on the bridge thread.
  std::vector<std::shared_ptr<PageConnection>> pages_;
  std::shared_ptr<FrameBudget> budget_;
  std::shared_ptr<FrameParser> parser_ = std::make_shared<FrameParser>();
  std::map<std::string, size_t> opened_;  // page connections ever opened, by label
  std::list<Waiting> waiting_;  // oldest first
  uint64_t next_id_ = 1;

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
