#include "support/page_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace testkit {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// One connection per request. Connecting, writing and reading are given no error_code, so a
// failure in them throws instead of coming back as a status.
HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                       const std::map<std::string, std::string>& headers, const std::string& body) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(10));
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // Allows bodies up to 256 MB; Beast's own default for responses is 8 MB, and a larger reply
  // would fail the read.
  parser.body_limit(256u << 20);
  // A HEAD reply may announce a Content-Length with no body behind it; without the skip the parser
  // would wait for bytes that never come.
  if (method == "HEAD") parser.skip(true);
  http::read(stream, buf, parser);
  auto res = parser.release();
  HttpReply out;
  out.status = static_cast<int>(res.result_int());
  // Names are lower-cased so that a lookup such as "set-cookie" succeeds however the server spells
  // it. A header sent twice keeps only its last value.
  for (const auto& f : res) out.headers[lower(std::string(f.name_string()))] = std::string(f.value());
  out.body = res.body();
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return out;
}

std::optional<PageAddress> parse_page_url(const std::string& address) {
  // A browser keeps the "#..." to itself.
  const std::string url = address.substr(0, address.find('#'));
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  PageAddress a;
  size_t slash = url.find('/', prefix.size());
  if (slash == std::string::npos) return std::nullopt;
  a.port = static_cast<uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
  a.target = url.substr(slash);
  auto get = [&](const std::string& key) -> std::string {
    auto q = url.find('?');
    if (q == std::string::npos) return {};
    for (size_t p = q + 1; p < url.size();) {
      auto end = url.find('&', p);
      std::string pair = url.substr(p, end == std::string::npos ? std::string::npos : end - p);
      // Comparing with the "=" included, at the start of the pair, keeps "t" from matching
      // "target=1". The value is returned as written, percent escapes included.
      if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
      if (end == std::string::npos) break;
      p = end + 1;
    }
    return {};
  };
  a.label = get("label");
  a.token = get("t");
  return a;
}

// Keeps only the name=value part of the cookie: "sid=abc; Path=/" becomes "sid=abc". The reply is
// stored before the cookie is looked for, so a caller can inspect a response that set none.
std::optional<std::string> exchange_page_token(const std::string& url, HttpReply* reply) {
  auto address = parse_page_url(url);
  if (!address) return std::nullopt;
  HttpReply r = http_request(address->port, "GET", address->target);
  if (reply) *reply = r;
  auto it = r.headers.find("set-cookie");
  if (it == r.headers.end()) return std::nullopt;
  return it->second.substr(0, it->second.find(';'));
}

// Reads and writes run on one I/O thread (a Beast stream allows one read and
// one write in flight, never two threads at once).
struct PageClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::thread thread;
  std::mutex mu;  // guards events, replies, closed
  std::condition_variable cv;
  // next_event and next_event_text drain this same queue, so an event taken by one is gone for the
  // other.
  std::deque<std::pair<nlohmann::json, std::string>> events;  // (parsed, as it arrived)
  // A multimap, so that a second reply to the same id is kept and count_replies can show it.
  std::multimap<int64_t, nlohmann::json> replies;
  std::map<int64_t, std::string> reply_texts;  // the first reply of each id, as it arrived
  bool closed = false;
  // I/O thread only.
  beast::flat_buffer read_buf;
  // The front frame is the one being written. It stays queued until its write completes, because
  // async_write only borrows the bytes; appending to a deque leaves that reference valid.
  std::deque<std::pair<bool, std::string>> out;  // (binary, bytes)

  // Keeps one read pending: each completion files its frame and starts the next read. The first
  // error ends the chain and marks the client closed, which wakes the waiting threads.
  void read_next() {
    // The bridge writes small frames back to back (a reply, then an event
    // it raised): acknowledging at once lets its next frame out without
    // waiting for a delayed ACK. Linux drops the quick mode after a while,
    // so it is asked for before every read.
    const int quick = 1;
    (void)::setsockopt(ws.next_layer().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
    ws.async_read(read_buf, [this](beast::error_code ec, size_t) {
      if (ec) {
        std::lock_guard<std::mutex> lock(mu);
        closed = true;
        cv.notify_all();
        return;
      }
      std::string text = beast::buffers_to_string(read_buf.data());
      auto msg = nlohmann::json::parse(text, nullptr, false);
      // Each read appends to the buffer, so without this the next message would begin with the old
      // one.
      read_buf.clear();
      {
        std::lock_guard<std::mutex> lock(mu);
        // Text that does not parse yields a discarded value, which is not an object, so it is
        // dropped here like any frame of another kind.
        if (msg.is_object() && msg.value("kind", "") == "reply") {
          const auto id = msg["id"].get<int64_t>();
          replies.emplace(id, msg);
          reply_texts.emplace(id, std::move(text));
        } else if (msg.is_object() && msg.value("kind", "") == "event") {
          events.emplace_back(std::move(msg), std::move(text));
        }
        // Wakes all waiters, since each may be waiting for a different id, an event or the close.
        cv.notify_all();
      }
      read_next();
    });
  }

  // May be called from a test thread: the queue itself is touched only by the posted handler, on
  // the I/O thread.
  void send(bool binary, std::string bytes) {
    asio::post(io, [this, binary, bytes = std::move(bytes)]() mutable {
      out.emplace_back(binary, std::move(bytes));
      // A size of 1 means no write was in flight. With two quick sends, the first starts writing;
      // the second finds size 2 and is left for the first one's completion handler to start.
      if (out.size() == 1) write_next();
    });
  }

  void write_next() {
    ws.binary(out.front().first);
    ws.async_write(asio::buffer(out.front().second), [this](beast::error_code ec, size_t) {
      out.pop_front();
      if (!ec && !out.empty()) write_next();
    });
  }
};

std::unique_ptr<PageClient> PageClient::open(const std::string& page_url) {
  auto address = parse_page_url(page_url);
  if (!address) return nullptr;
  auto cookie = exchange_page_token(page_url);
  if (!cookie) return nullptr;
  return connect(address->port, address->label, *cookie);
}

// Without an origin the page's own is sent; an empty origin or cookie leaves that header out, so a
// test can try the handshake without it. The HTTP status is stored even when the handshake is
// refused and null is returned.
std::unique_ptr<PageClient> PageClient::connect(uint16_t port, const std::string& label, const std::string& cookie,
                                                std::optional<std::string> origin, int* status) {
  std::unique_ptr<PageClient> c(new PageClient());
  c->impl_ = std::make_unique<Impl>();
  auto& im = *c->impl_;
  im.ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Frames go out as they are written: a page sends small frames back to
  // back (a listen and the invoke that reads it through), and Nagle's
  // algorithm would hold the second until the bridge's delayed ACK came.
  im.ws.next_layer().set_option(tcp::no_delay(true));
  const std::string org = origin.value_or("http://127.0.0.1:" + std::to_string(port));
  // The stream keeps this decorator and runs it during the handshake, so it must be set before
  // that; it captures copies.
  im.ws.set_option(websocket::stream_base::decorator([org, cookie](websocket::request_type& req) {
    if (!org.empty()) req.set(http::field::origin, org);
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
  }));
  websocket::response_type res;
  beast::error_code ec;
  im.ws.handshake(res, "127.0.0.1:" + std::to_string(port), "/bridge?label=" + label, ec);
  if (status) *status = static_cast<int>(res.result_int());
  if (ec) {
    c->impl_.reset();
    return nullptr;
  }
  // The first frame is the hello.
  beast::flat_buffer buf;
  // Read before the I/O thread exists, so hello_ needs no lock and is filled when connect returns.
  im.ws.read(buf, ec);
  if (ec) {
    c->impl_.reset();
    return nullptr;
  }
  c->hello_ = nlohmann::json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
  // Must come before run(): an io_context without pending work returns at once, and the thread
  // would end. The pending read keeps it running.
  im.read_next();
  Impl* raw = &im;
  im.thread = std::thread([raw] { raw->io.run(); });
  return c;
}

// Closing the socket makes the pending read fail, which ends the read chain; run() then has no
// work left and the join returns. The close is posted because the socket belongs to the I/O
// thread. A client whose connect failed has no impl_ and nothing to stop.
PageClient::~PageClient() {
  if (!impl_) return;
  asio::post(impl_->io, [im = impl_.get()] {
    beast::error_code ec;
    im->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    im->ws.next_layer().close(ec);
  });
  if (impl_->thread.joinable()) impl_->thread.join();
}

void PageClient::send_text(const std::string& text) { impl_->send(false, text); }

void PageClient::send_binary(const std::string& bytes) { impl_->send(true, bytes); }

int64_t PageClient::send_invoke(const std::string& cmd, const nlohmann::json& args) {
  int64_t id = next_id_++;
  send_text(nlohmann::json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  return id;
}

// Returns a copy and leaves the reply stored, so asking again for the same id succeeds at once. A
// close ends the wait early, but the map is looked at afterwards, so a reply that arrived before
// the close is still returned. Nothing means either timeout or close.
std::optional<nlohmann::json> PageClient::wait_reply(int64_t id, std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, deadline, [&] { return impl_->replies.count(id) > 0 || impl_->closed; })) {
    return std::nullopt;
  }
  auto it = impl_->replies.find(id);
  if (it == impl_->replies.end()) return std::nullopt;
  return it->second;
}

size_t PageClient::count_replies(int64_t id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->replies.count(id);
}

std::optional<std::string> PageClient::invoke_text(const std::string& cmd, const nlohmann::json& args,
                                                   std::chrono::milliseconds deadline) {
  const int64_t id = send_invoke(cmd, args);
  if (!wait_reply(id, deadline)) return std::nullopt;
  // wait_reply has released the mutex by now, but the text is filed under the same lock as the
  // reply and never erased, so at() finds it.
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->reply_texts.at(id);
}

std::optional<nlohmann::json> PageClient::invoke(const std::string& cmd, const nlohmann::json& args,
                                                 std::chrono::milliseconds deadline) {
  return wait_reply(send_invoke(cmd, args), deadline);
}

std::optional<nlohmann::json> PageClient::invoke_raw(const std::string& cmd, const std::string& body,
                                                     const std::map<std::string, std::string>& headers,
                                                     std::chrono::milliseconds deadline) {
  int64_t id = next_id_++;
  std::string header = nlohmann::json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"headers", headers}}.dump();
  std::string frame;
  // The binary frame is a four-byte big-endian header length, the JSON header, then the raw body.
  // A 300-byte header gives 00 00 01 2c. The length is what separates header from body, so it must
  // count bytes of the dumped JSON exactly.
  uint32_t n = static_cast<uint32_t>(header.size());
  frame += static_cast<char>((n >> 24) & 0xff);
  frame += static_cast<char>((n >> 16) & 0xff);
  frame += static_cast<char>((n >> 8) & 0xff);
  frame += static_cast<char>(n & 0xff);
  frame += header;
  frame += body;
  send_binary(frame);
  return wait_reply(id, deadline);
}

// Sends an invoke without a command, numbered `id`, and waits (bounded) for
// its answer. The bridge reads a page's frames in order and answers such an
// invoke itself, calling nothing: once the answer is here, every frame sent
// before it has been read.
namespace {
void read_through(PageClient& page, int64_t id) {
  page.send_text(nlohmann::json{{"kind", "invoke"}, {"id", id}}.dump());
  page.wait_reply(id, std::chrono::seconds(5));
}
}  // namespace

// Both are in effect when they return: an event raised afterwards reaches
// this page (or no longer does).
void PageClient::listen(const std::string& event) {
  send_text(nlohmann::json{{"kind", "listen"}, {"event", event}}.dump());
  read_through(*this, next_id_++);
}

void PageClient::unlisten(const std::string& event) {
  send_text(nlohmann::json{{"kind", "unlisten"}, {"event", event}}.dump());
  read_through(*this, next_id_++);
}

// Unlike listen, returns as soon as the frame is queued. Without a target the key is left out
// altogether, not sent as null.
void PageClient::emit(const std::string& event, const nlohmann::json& payload, std::optional<std::string> target) {
  nlohmann::json f = {{"kind", "emit"}, {"event", event}, {"payload", payload}};
  if (target) f["target"] = *target;
  send_text(f.dump());
}

// Events already queued are still handed out after the connection has closed.
std::optional<nlohmann::json> PageClient::next_event(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, deadline, [&] { return !impl_->events.empty(); })) return std::nullopt;
  auto e = std::move(impl_->events.front().first);
  impl_->events.pop_front();
  return e;
}

std::optional<std::string> PageClient::next_event_text(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, deadline, [&] { return !impl_->events.empty(); })) return std::nullopt;
  auto e = std::move(impl_->events.front().second);
  impl_->events.pop_front();
  return e;
}

// Only a failed read sets closed, and that ends the read chain, so once this returns true no
// further reply or event will be filed.
bool PageClient::wait_closed(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, deadline, [&] { return impl_->closed; });
}

}  // namespace testkit
