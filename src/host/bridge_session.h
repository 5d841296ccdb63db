// One page's WebSocket on the bridge: frames in and out, the page's event
// subscriptions, its send queue, and exactly one answer per call.
//
//   auto page = std::make_shared<host::PageConnection>(std::move(ws), "main", hooks);
//   co_await page->run(std::move(upgrade_request));   // until the page or the bridge ends it
//   page->send(frame_text);                           // bridge thread only
//
// Every function runs on the bridge thread, but the answers a Responder
// delivers, which may come from any thread (they are posted over; an answer
// given on the bridge thread is queued at once).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "host/bridge_handlers.h"
#include "host/frame_budget.h"
#include "host/frame_parser.h"
#include "host/ipc.h"

namespace common::strict_json {
class DocumentParser;
}

namespace host {

// Page frames as read (docs/bridge.md), through the strict JSON reader.
struct InvokeFrame {
  std::string id;                     // the call's number, an integer's JSON text
  std::optional<std::string> cmd;     // nothing: answered with an error
  nlohmann::json args = nlohmann::json::object();
  bool raw = false;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};
struct ListenFrame {
  bool listen = true;
  std::string event;
};
struct EmitFrame {
  std::string event;
  nlohmann::json payload;
  std::optional<std::string> target;
};
using PageFrame = std::variant<InvokeFrame, ListenFrame, EmitFrame>;

// Nothing when the frame is malformed (the page loses its connection for it).
// With a document parser (common/strict_document.h), the frame is read
// through it, by the same rules, faster: for small frames, one parser per page.
std::optional<PageFrame> parse_text_frame(std::string_view text,
                                          common::strict_json::DocumentParser* reader = nullptr);
std::optional<PageFrame> parse_binary_frame(std::string_view bytes,
                                            common::strict_json::DocumentParser* reader = nullptr);

struct PageHooks {
  std::function<void(Invocation, Responder)> on_invoke;
  // Calls routed on the bridge thread (BridgeOptions::route_here).
  std::function<bool(const Invocation&)> route_here;
  std::function<void(Invocation, Responder)> on_invoke_here;
  std::function<void(const std::string& source, const std::string& event, nlohmann::json payload,
                     std::optional<std::string> target)>
      on_emit;
  // True once the bridge stops: answers arriving later are dropped.
  std::function<bool()> stopped;
  // The bridge's bound on frame bytes in flight; nothing: no bound but the frame's.
  std::shared_ptr<FrameBudget> budget;
  // Where frames larger than a chunk are parsed; nothing: on the bridge thread.
  std::shared_ptr<FrameParser> parser;
};

class PageConnection : public std::enable_shared_from_this<PageConnection> {
 public:
  // A plain socket of the bridge's own io_context: no per-operation timer
  // layer (the bridge's idle check and the WebSocket's own handshake limits
  // keep time), and no type-erased executor on every read and write.
  using TcpSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
  using Socket = boost::beast::websocket::stream<TcpSocket>;
  PageConnection(Socket ws, std::string label, PageHooks hooks);
  ~PageConnection();

  // Accepts the upgrade, greets the page, then reads until it ends.
  boost::asio::awaitable<void> run(HttpRequest upgrade, std::string hello);

  const std::string& label() const { return label_; }
  bool closing() const { return closing_; }
  bool listens_to(const std::string& event) const { return listening_.count(event) > 0; }

  // Queues a text frame; a page that stops reading is dropped.
  void send(std::shared_ptr<const std::string> frame);
  void close();
  // The bridge's periodic idle check: a page heard from since the last check
  // counts as heard now; one silent for half of `limit` is pinged, and one
  // silent for `limit` loses its connection.
  void check_idle(std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit);

 private:
  // Writes the queue's first frame, and on its completion the next, until
  // the queue is empty. Started by send() when no write is under way, so a
  // frame goes to the socket at once rather than through a waiting writer.
  void write_next();
  // Reads one whole frame into `buffer`, chunk by chunk within the budget;
  // answers the bytes it holds there and the frame's number (0: none), or
  // nothing when the connection ended meanwhile (the bytes are given back).
  struct ReadFrame {
    uint64_t frame = 0;
    size_t held = 0;
  };
  boost::asio::awaitable<std::optional<ReadFrame>> read_frame(boost::beast::flat_buffer& buffer);
  // The frame in `buffer` (taken), parsed on the parser's thread; resumes on the bridge thread.
  boost::asio::awaitable<std::optional<PageFrame>> parse_elsewhere(boost::beast::flat_buffer buffer, bool text);
  bool on_frame(PageFrame frame);
  void invoke(InvokeFrame frame);
  void reply(const std::string& id, bool ok, const std::string& value_json);

  Socket ws_;
  std::string label_;
  PageHooks hooks_;
  // Reads the frames parsed on the bridge thread (small ones): its buffers
  // stay with it from frame to frame.
  std::unique_ptr<common::strict_json::DocumentParser> reader_;
  std::set<std::string> listening_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queued_bytes_ = 0;
  bool accepted_ = false;  // the upgrade is done: frames may be written
  bool writing_ = false;   // a write of queue_.front() is under way
  boost::asio::steady_timer budget_wait_;  // parked in the budget while it is full
  bool closing_ = false;
  // Idle tracking: reads only raise heard_, so a frame costs no clock read
  // and no timer; check_idle turns it into last_heard_.
  bool heard_ = true;
  bool pinged_ = false;
  std::chrono::steady_clock::time_point last_heard_{};
  // Calls handed to on_invoke and not answered yet: while there are any, the
  // page's later calls follow them there, so they start in order.
  size_t unanswered_elsewhere_ = 0;
};

}  // namespace host
