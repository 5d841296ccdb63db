/*
 * Turns Beast's asynchronous WebSocket calls into blocking ones, over TLS or plain TCP. connect()
 * checks the address, starts a loop with its own thread, has open() run the connection steps there
 * and hands loop, TLS context and stream to a ConnectionImpl. From then on a call posts its work
 * to that thread and waits on a promise. The posted handlers refer to the waiting caller's stack,
 * so a call must not return before its handler has run.
 */
#include "common/websocket_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <future>
#include <thread>

namespace common::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct ParsedUrl {
  bool secure = false;
  std::string host;
  std::string port;
  std::string target;  // path and query
};

std::optional<ParsedUrl> parse_url(const std::string& url) {
  ParsedUrl out;
  std::string_view rest(url);
  if (rest.starts_with("wss://")) {
    out.secure = true;
    rest.remove_prefix(6);
  } else if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (out.target.front() == '?') out.target = "/" + out.target;
  // With user information let through, the port split below would go wrong: "user:pw@h" would give
  // the host "user".
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  // An IPv6 literal has colons of its own, so it is taken from between its brackets and only a
  // port may follow: "[::1]:8080" gives host "::1" and port "8080".
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty()) {
      if (authority.front() != ':') return std::nullopt;
      out.port = std::string(authority.substr(1));
    }
  } else {
    const size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) out.port = std::string(authority.substr(colon + 1));
  }
  if (out.host.empty()) return std::nullopt;
  if (out.port.empty()) out.port = out.secure ? "443" : "80";
  // The resolver also takes service names such as "http"; only digits get through to it.
  for (char c : out.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return out;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost") return true;
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

// The thread that runs one connection's I/O.
class Loop {
 public:
  // The work guard keeps run() from returning while no operation is pending, as between two calls
  // on a quiet connection.
  Loop() : work_(asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}
  ~Loop() { stop(); }
  // Ends the thread; the context stays until the Loop goes.
  void stop() {
    // Handlers still queued at stop() do not run, so no caller may be waiting for one. The
    // joinable() test makes a second call harmless, as when the destructor follows an explicit
    // stop. Calling this on the loop's own thread would make it join itself.
    work_.reset();
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }
  asio::io_context& ioc() { return ioc_; }

 private:
  // Members are built in this order: the thread comes last because it uses the context at once and
  // needs the guard in place.
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Takes over a stream whose handshake is done. Beast allows one read and one write to be
// outstanding at a time, hence one thread for next() and one for sending.
template <typename Stream>
class ConnectionImpl final : public Connection, public std::enable_shared_from_this<ConnectionImpl<Stream>> {
 public:
  ConnectionImpl(std::unique_ptr<Loop> loop, std::unique_ptr<asio::ssl::context> tls, std::unique_ptr<Stream> ws,
                 Options options)
      : loop_(std::move(loop)), tls_(std::move(tls)), ws_(std::move(ws)), options_(options) {}

  ~ConnectionImpl() override {
    // Needs the loop still running, since it waits for a handler there.
    abort();
    // The thread stops first, then the stream goes, then the context it was made on.
    loop_->stop();
    ws_.reset();
    loop_.reset();
  }

  Item next() override {
    if (finished_.load()) return Item{ItemKind::End};
    std::promise<Item> done;
    auto answer = done.get_future();
    asio::post(loop_->ioc(), [this, &done] {
      // async_read appends to the buffer, so the last message has to go first. It completes on a
      // whole message, however many frames carried it.
      buffer_.clear();
      ws_->async_read(buffer_, [this, &done](beast::error_code ec, size_t) {
        Item item;
        if (!ec) {
          item.kind = ws_->got_text() ? ItemKind::Text : ItemKind::Binary;
          item.data = beast::buffers_to_string(buffer_.data());
        } else if (ec == websocket::error::closed || (closing_ && ec == asio::error::operation_aborted)) {
          // A read aborted during our own close handshake counts as Close; without closing_ the
          // same error means the connection was cut and gives End.
          item.kind = ItemKind::Close;
          const auto& reason = ws_->reason();
          // The code is none when no status was received; close_code then stays empty instead of
          // holding 0.
          if (reason.code != websocket::close_code::none) item.close_code = static_cast<uint16_t>(reason.code);
          item.close_reason = std::string(reason.reason.c_str());
        } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
                   ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
                   ec == beast::error::timeout) {
          // The stream ended without a close frame, through the peer, the network or abort(). That
          // is an ordinary end for the reader, not an Error.
          item.kind = ItemKind::End;
        } else {
          item.kind = ItemKind::Error;
          item.data = ec.message();
        }
        done.set_value(std::move(item));
      });
    });
    Item item = answer.get();
    // The first item that is not a message is the last one taken from the stream; later calls
    // return at the top without starting a read.
    if (item.kind != ItemKind::Text && item.kind != ItemKind::Binary) finished_.store(true);
    return item;
  }

  Status send_text(const std::string& text) override {
    if (aborted_.load()) return Error("transport_failed", "The connection is closed.");
    std::promise<beast::error_code> done;
    auto answer = done.get_future();
    // text is captured by reference and not copied, which holds because both ways out below wait
    // for the write's handler.
    asio::post(loop_->ioc(), [this, &done, &text] {
      ws_->text(true);
      ws_->async_write(asio::buffer(text), [&done](beast::error_code ec, size_t) { done.set_value(ec); });
    });
    // By default this allows 5 s + 10 s = 15 s. After that abort() closes the socket, the write
    // fails, and the second wait lets its handler set the promise before the promise leaves the
    // stack.
    if (answer.wait_for(options_.close_timeout + options_.connect_timeout) != std::future_status::ready) {
      abort();
      answer.wait();
      return Error("transport_failed", "Sending took too long; the connection was cut.");
    }
    const auto ec = answer.get();
    if (ec) return Error("transport_failed", ec.message());
    return ok_status();
  }

  Status close() override {
    // After a cut there is no peer left to shake hands with, so closing counts as done.
    if (aborted_.load()) return ok_status();
    std::promise<beast::error_code> done;
    auto answer = done.get_future();
    asio::post(loop_->ioc(), [this, &done] {
      // Set on the loop's thread before the close starts, so a read that ends because of it
      // already sees the flag.
      closing_ = true;
      ws_->async_close(websocket::close_code::normal, [&done](beast::error_code ec) { done.set_value(ec); });
    });
    // Beast's own limit on the handshake is close_timeout, set in open(). The extra second lets
    // that limit report first: 5 s against 6 s by default.
    if (answer.wait_for(options_.close_timeout + std::chrono::seconds(1)) != std::future_status::ready) {
      abort();
      answer.wait();
      return Error("transport_failed", "The close handshake took too long.");
    }
    const auto ec = answer.get();
    // error::closed means the two sides have closed in order, which is success here.
    if (ec && ec != websocket::error::closed) return Error("transport_failed", ec.message());
    return ok_status();
  }

  void abort() override {
    // Only the first caller cuts the socket; a later one returns at once, perhaps before the cut
    // is done. Not for the loop's own thread, which would wait for itself.
    if (aborted_.exchange(true)) return;
    std::promise<void> done;
    auto answer = done.get_future();
    asio::post(loop_->ioc(), [this, &done] {
      beast::error_code ignored;
      // No close frame is sent. Closing the socket makes a pending read or write complete with an
      // error, which releases the threads waiting in next() and send_text().
      beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(*ws_).socket().close(ignored);
      done.set_value();
    });
    answer.wait();
  }

 private:
  std::unique_ptr<Loop> loop_;
  // Null for a plain stream.
  std::unique_ptr<asio::ssl::context> tls_;
  std::unique_ptr<Stream> ws_;
  const Options options_;
  beast::flat_buffer buffer_;  // used on the loop's thread only
  bool closing_ = false;       // we started the close handshake; loop's thread only
  // Kept apart from finished_: after the peer's Close the reader is finished, yet close() may
  // still run on the connection.
  std::atomic<bool> aborted_{false};
  std::atomic<bool> finished_{false};
};

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Runs the whole connection sequence on the loop, cut off at the deadline.
template <typename Stream>
Status open(Loop& loop, Stream& ws, const ParsedUrl& url, const Options& options) {
  std::promise<beast::error_code> done;
  auto answer = done.get_future();
  std::atomic<bool> timed_out{false};
  tcp::resolver resolver(loop.ioc());
  asio::steady_timer deadline(loop.ioc());
  // Capturing this frame by reference works because answer.get() holds open() here until finish
  // has run.
  asio::post(loop.ioc(), [&] {
    deadline.expires_after(options.connect_timeout);
    deadline.async_wait([&](beast::error_code ec) {
      if (ec) return;
      // Closing the socket makes the step in flight fail with an ordinary error that reaches
      // finish. The flag is what later tells a timeout from a refused connection.
      timed_out = true;
      resolver.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
    // Handlers copy finish because it is local to this posted function, which returns before they
    // run. A step either calls finish or starts the next one, so the promise is set once.
    auto finish = [&](beast::error_code ec) {
      // Comes before set_value: once the value is there, open() may return and destroy the timer.
      deadline.cancel();
      done.set_value(ec);
    };
    resolver.async_resolve(url.host, url.port, [&, finish](beast::error_code ec, tcp::resolver::results_type results) {
      if (ec) return finish(ec);
      beast::get_lowest_layer(ws).async_connect(results, [&, finish](beast::error_code ec, const tcp::endpoint&) {
        if (ec) return finish(ec);
        // Audio goes out as many small frames, and a commit follows its last
        // block at once: without this Nagle's algorithm holds each small write
        // until the service acknowledges the one before it.
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
        auto handshake = [&, finish](beast::error_code ec) {
          if (ec) return finish(ec);
          websocket::stream_base::timeout timeouts{};
          // Limits the closing handshake as well as the opening one. With no idle timeout a quiet
          // connection stays open.
          timeouts.handshake_timeout = options.close_timeout;
          timeouts.idle_timeout = websocket::stream_base::none();
          timeouts.keep_alive_pings = false;
          ws.set_option(timeouts);
          ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
            req.set(beast::http::field::user_agent, "Sorvane");
          }));
          const std::string host = url.host + ":" + url.port;
          ws.async_handshake(host, url.target, finish);
        };
        if constexpr (std::is_same_v<Stream, TlsStream>) {
          // Sends the host name in the TLS greeting, so a server with several certificates can
          // pick the right one.
          if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), url.host.c_str())) {
            return finish(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
          }
          // verify_peer alone checks the chain of trust; this also requires the certificate to be
          // issued for the host asked for. It must be set before the handshake starts.
          ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(url.host));
          ws.next_layer().async_handshake(asio::ssl::stream_base::client, handshake);
        } else {
          handshake({});
        }
      });
    });
  });
  const auto ec = answer.get();
  if (timed_out.load()) return Error("transport_timeout", "The connection attempt took longer than allowed.");
  if (ec) return Error("transport_connect", ec.message());
  return ok_status();
}

}  // namespace

Result<std::shared_ptr<Connection>> connect(const std::string& url, const Options& options) {
  auto parsed = parse_url(url);
  if (!parsed) return Error("invalid_url", "The address is not a ws:// or wss:// address.");
  // Refused before a loop or resolver exists, so not even a name lookup goes out.
  if (!parsed->secure && !is_loopback(parsed->host)) {
    return Error("insecure_url", "Plain ws:// is only allowed to a loopback address.");
  }
  auto loop = std::make_unique<Loop>();
  if (!parsed->secure) {
    auto ws = std::make_unique<PlainStream>(loop->ioc());
    if (auto opened = open(*loop, *ws, *parsed, options); !opened) return opened.take_error();
    return std::shared_ptr<Connection>(
        std::make_shared<ConnectionImpl<PlainStream>>(std::move(loop), nullptr, std::move(ws), options));
  }
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  beast::error_code ec;
  // A given file replaces the system's store and does not add to it.
  if (options.ca_file.empty()) {
    tls->set_default_verify_paths(ec);
  } else {
    tls->load_verify_file(options.ca_file, ec);
  }
  if (ec) return Error("transport_connect", "The trust store cannot be read: " + ec.message());
  // A TLS client context does not verify the peer by default; without this an untrusted
  // certificate would be accepted.
  tls->set_verify_mode(asio::ssl::verify_peer);
  auto ws = std::make_unique<TlsStream>(loop->ioc(), *tls);
  if (auto opened = open(*loop, *ws, *parsed, options); !opened) return opened.take_error();
  return std::shared_ptr<Connection>(
      std::make_shared<ConnectionImpl<TlsStream>>(std::move(loop), std::move(tls), std::move(ws), options));
}

}  // namespace common::ws
