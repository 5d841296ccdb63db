#include "support/speech_server.h"

#include <openssl/evp.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/tls_test_ca.h"

namespace testkit {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The 16-bit little-endian samples of a base64 text.
std::vector<int16_t> decoded_samples(const std::string& b64) {
  if (b64.empty()) return {};
  std::string out(b64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as data, so each trailing '=' takes one byte off. "AQI="
  // decodes to 3 bytes, less 1 gives 01 02, which is one sample of 0x0201 = 513. Empty or
  // undecodable text gives no samples, and an odd last byte is dropped.
  size_t bytes = static_cast<size_t>(n);
  if (b64.size() >= 1 && b64.back() == '=') --bytes;
  if (b64.size() >= 2 && b64[b64.size() - 2] == '=') --bytes;
  std::vector<int16_t> samples(bytes / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto lo = static_cast<unsigned char>(out[2 * i]);
    const auto hi = static_cast<unsigned char>(out[2 * i + 1]);
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  return samples;
}

// A client that asked for word timestamps gets every committed text in the
// timestamped form, as the service sends it then: one "word" entry per word,
// 0.3 s apart from the connection's start.
void add_timestamps(std::vector<SpeechStep>& steps) {
  for (auto& step : steps) {
    if (step.kind != SpeechStep::Kind::Send) continue;
    auto message = nlohmann::json::parse(step.text, nullptr, false);
    if (!message.is_object() || message.value("message_type", "") != "committed_transcript") continue;
    message["message_type"] = "committed_transcript_with_timestamps";
    auto words = nlohmann::json::array();
    std::istringstream in(message.value("text", ""));
    std::string word;
    // The word index restarts with each message: "late words" gives 0 to 0.25 and 0.3 to 0.55.
    for (int i = 0; in >> word; ++i) {
      words.push_back({{"text", word}, {"type", "word"}, {"start", 0.3 * i}, {"end", 0.3 * i + 0.25}});
    }
    message["words"] = words;
    step.text = message.dump();
  }
}

void add_timestamps(SpeechScript& script) {
  add_timestamps(script.on_open);
  for (auto& [after, steps] : script.after_chunks) add_timestamps(steps);
  add_timestamps(script.on_final_commit);
}

}  // namespace

void SpeechGate::open() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
  }
  changed_.notify_all();
}

bool SpeechGate::wait_open(std::chrono::milliseconds deadline, const std::function<bool()>& stop) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // `stop` runs with mu_ held, so it must not call open() on this gate.
  std::unique_lock<std::mutex> lock(mu_);
  // The server's stop is looked at between short waits: it does not know this gate.
  while (!open_ && !stop() && std::chrono::steady_clock::now() < until) {
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return open_;
}

struct SpeechServer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::unique_ptr<asio::ssl::context> tls;
  uint16_t port = 0;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;  // guards everything below
  mutable std::condition_variable changed;
  SpeechScript script;
  std::deque<SpeechScript> queued;
  std::function<void(const SpeechConnection&)> listener;
  // Only grows: a connection's index is its place in accept order and stays valid when the vector
  // reallocates, which a reference would not.
  std::vector<SpeechConnection> records;
  std::vector<int> open_fds;
  std::vector<std::thread> threads;

  // `change` runs under mu, so it must not lock it again; waiters are woken after it is released.
  void update(size_t index, const std::function<void(SpeechConnection&)>& change) {
    {
      std::lock_guard<std::mutex> lock(mu);
      change(records[index]);
    }
    changed.notify_all();
  }

  // Hands the listener a copy of the connection's record.
  void tell(size_t index) {
    // The call is made on copies with mu released, so a listener may use the server's own members
    // without deadlock.
    std::function<void(const SpeechConnection&)> heard;
    SpeechConnection record;
    {
      std::lock_guard<std::mutex> lock(mu);
      heard = listener;
      record = records[index];
    }
    if (heard) heard(record);
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(ioc);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // Tested before the error, because the destructor wakes this accept with a connection that
      // must not be recorded.
      if (stopping.load()) return;
      if (ec) continue;
      socket.set_option(tcp::no_delay(true), ec);  // frames go out as written, not after an ACK
      std::lock_guard<std::mutex> lock(mu);
      const size_t index = records.size();
      records.emplace_back();
      open_fds.push_back(socket.native_handle());
      // The script is fixed at accept time: a later set_script leaves this connection alone, and a
      // queued script replaces the default for it.
      SpeechScript copy = script;
      if (!queued.empty()) {
        copy = std::move(queued.front());
        queued.pop_front();
      }
      threads.emplace_back([this, index, copy = std::move(copy), s = std::move(socket)]() mutable {
        const int fd = s.native_handle();
        // The descriptor leaves the list before the socket closes, so the
        // destructor never shuts down a number the system has reused.
        auto forget = [this, fd] {
          std::lock_guard<std::mutex> lock(mu);
          std::erase(open_fds, fd);
        };
        if (tls) {
          websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(s), *tls);
          beast::error_code hec;
          ws.next_layer().handshake(asio::ssl::stream_base::server, hec);
          if (!hec) serve(ws, index, copy);
          forget();
        } else {
          websocket::stream<tcp::socket> ws(std::move(s));
          serve(ws, index, copy);
          forget();
        }
        // Marked before the listener hears of it, so its last call carries ended = true. A refused
        // or hung upgrade gets this call alone.
        update(index, [](SpeechConnection& c) { c.ended = true; });
        tell(index);
      });
    }
  }

  // Runs steps; false when the connection is over.
  template <typename Ws>
  bool run(Ws& ws, const std::vector<SpeechStep>& steps) {
    for (const auto& step : steps) {
      beast::error_code ec;
      switch (step.kind) {
        case SpeechStep::Kind::Send:
          ws.text(true);
          ws.write(asio::buffer(step.text), ec);
          if (ec) return false;
          break;
        case SpeechStep::Kind::Wait: {
          std::unique_lock<std::mutex> lock(mu);
          // Record updates on other connections also notify `changed`; the predicate keeps them
          // from cutting the pause short.
          changed.wait_for(lock, step.wait, [this] { return stopping.load(); });
          break;
        }
        case SpeechStep::Kind::Hold:
          // The result is ignored: after 30 s the remaining steps run as if the gate had opened.
          step.gate->wait_open(std::chrono::seconds(30), [this] { return stopping.load(); });
          break;
        case SpeechStep::Kind::Close: {
          websocket::close_reason reason;
          if (step.code) {
            reason.code = *step.code;
            reason.reason = step.reason;
          }
          // Beast sends the close frame and then reads until the client's own arrives, so serve
          // never sees it and client_closed stays false.
          ws.close(reason, ec);
          return false;
        }
        case SpeechStep::Kind::Drop: {
          // Shuts down the TCP socket beneath WebSocket and TLS, so neither layer sends its
          // closing message.
          auto& socket = beast::get_lowest_layer(ws);
          socket.shutdown(tcp::socket::shutdown_both, ec);
          return false;
        }
      }
    }
    return true;
  }

  template <typename Ws>
  void serve(Ws& ws, size_t index, SpeechScript script) {
    beast::error_code ec;
    std::string target;
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    // The request is read here rather than by accept, since its target decides the timestamps and
    // the script may refuse or hang.
    beast::http::read(ws.next_layer(), buffer, request, ec);
    if (ec) return;
    update(index, [&](SpeechConnection& c) { c.target = std::string(request.target()); });
    if (std::string_view(request.target()).find("include_timestamps=true") != std::string_view::npos) {
      add_timestamps(script);
    }
    if (script.hang_handshake) {
      std::unique_lock<std::mutex> lock(mu);
      changed.wait(lock, [this] { return stopping.load(); });
      return;
    }
    if (script.refuse_status) {
      beast::http::response<beast::http::string_body> refusal{
          static_cast<beast::http::status>(*script.refuse_status), request.version()};
      refusal.set(beast::http::field::content_type, "application/json");
      refusal.body() = R"({"error":"refused"})";
      refusal.prepare_payload();
      beast::http::write(ws.next_layer(), refusal, ec);
      return;
    }
    ws.accept(request, ec);
    if (ec) return;
    tell(index);
    if (!run(ws, script.on_open)) return;
    size_t chunks = 0;
    for (;;) {
      beast::flat_buffer frame;
      ws.read(frame, ec);
      // Beast reports a completed close handshake as this error; a client that just vanishes gives
      // another one, which leaves client_closed false.
      if (ec == websocket::error::closed) {
        update(index, [](SpeechConnection& c) { c.client_closed = true; });
        return;
      }
      if (ec) return;
      const std::string text = beast::buffers_to_string(frame.data());
      nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
      if (parsed.is_discarded()) parsed = text;
      const bool is_audio = parsed.is_object() && parsed.value("message_type", "") == "input_audio_chunk";
      const bool commit = is_audio && parsed.value("commit", false);
      const std::vector<int16_t> samples =
          is_audio && !commit ? decoded_samples(parsed.value("audio_base_64", "")) : std::vector<int16_t>{};
      // All fields change in one locked step, so a waiting test never sees half a frame. This
      // comes before the scripted replies: a client that has its answer finds the frame already
      // recorded.
      update(index, [&](SpeechConnection& c) {
        c.frames.push_back(parsed);
        c.raw_frames.push_back(text);
        if (is_audio && !commit) {
          ++c.audio_chunks;
          c.pcm_samples += samples.size();
          c.pcm.insert(c.pcm.end(), samples.begin(), samples.end());
        }
        if (commit) c.final_commit = true;
      });
      if (is_audio && !commit) {
        ++chunks;
        // With {{3, steps}} the steps run when `chunks` becomes 3, and not again. Entries with the
        // same number run one after another; a false from run ends the connection.
        for (const auto& [after, steps] : script.after_chunks) {
          if (after == chunks && !run(ws, steps)) return;
        }
      }
      if (commit && !run(ws, script.on_final_commit)) return;
    }
  }
};

namespace {

// Port 0 lets the system choose a free port, which is read back for base_url(). The accept thread
// starts last because it uses `tls` and the acceptor without a lock.
void listen(SpeechServer::Impl& impl) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl.acceptor.open(endpoint.protocol());
  impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl.acceptor.bind(endpoint);
  impl.acceptor.listen();
  impl.port = impl.acceptor.local_endpoint().port();
  impl.accept_thread = std::thread([&impl] { impl.accept_loop(); });
}

}  // namespace

SpeechServer::SpeechServer() : impl_(std::make_unique<Impl>()) { listen(*impl_); }

SpeechServer::SpeechServer(const TlsTestCa& ca) : impl_(std::make_unique<Impl>()) {
  const auto leaf = ca.issue_server_certificate();
  impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  impl_->tls->use_certificate_chain(asio::buffer(leaf.certificate_pem));
  impl_->tls->use_private_key(asio::buffer(leaf.private_key_pem), asio::ssl::context::pem);
  listen(*impl_);
}

// The order matters: the stop flag goes up first, then the acceptor is woken and joined, so no new
// thread or descriptor can appear while the open ones are dealt with.
SpeechServer::~SpeechServer() {
  impl_->stopping = true;
  impl_->changed.notify_all();
  {
    // Wakes the accept with a connection of our own.
    beast::error_code ec;
    tcp::socket poke(impl_->ioc);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // shutdown() rather than close(): blocked reads return, while the connection's thread still
    // owns the descriptor.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so that joining happens without mu, which they need to finish.
    threads.swap(impl_->threads);
  }
  // Catches a waiter that tested `stopping` just before it was set: since mu has been taken in
  // between, that waiter is asleep by now.
  impl_->changed.notify_all();
  for (auto& t : threads) t.join();
}

std::string SpeechServer::base_url() const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void SpeechServer::set_script(SpeechScript script) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->script = std::move(script);
}

void SpeechServer::queue_script(SpeechScript script) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->queued.push_back(std::move(script));
}

void SpeechServer::set_listener(std::function<void(const SpeechConnection&)> listener) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->listener = std::move(listener);
}

std::vector<SpeechConnection> SpeechServer::connections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->records;
}

bool SpeechServer::wait_until(const std::function<bool(const std::vector<SpeechConnection>&)>& done,
                              std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // `done` runs under the mutex, at once and after each notification, so it must read its argument
  // and not call the server's members.
  return impl_->changed.wait_for(lock, deadline, [&] { return done(impl_->records); });
}

}  // namespace testkit
