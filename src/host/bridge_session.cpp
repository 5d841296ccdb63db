#include "host/bridge_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "common/log.h"
#include "common/strict_document.h"
#include "common/strict_json.h"

namespace host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

constexpr size_t MAX_TEXT_FRAME_BYTES = 4u << 20;        // an account operation's body alone may be 2 MiB
constexpr size_t MAX_BINARY_FRAME_BYTES = 64u << 20;     // raw bodies (saved files)
constexpr size_t MAX_QUEUED_BYTES_PER_PAGE = 64u << 20;  // a page that stops reading is dropped
constexpr size_t READ_CHUNK_BYTES = 64u << 10;           // a frame is read in pieces of this size
constexpr size_t KEPT_BUFFER_BYTES = 1u << 20;           // a larger read buffer is given back after its frame
// A frame longer than this is parsed off the bridge thread: parsing megabytes
// takes long enough to keep every other page waiting.
constexpr size_t PARSE_HERE_BYTES = READ_CHUNK_BYTES;

// The value of `e`, as the strict reader would have built it from its text.
// The document parser has bounded the nesting already.
nlohmann::json to_value(common::strict_json::Element e) {
  using Type = simdjson::dom::element_type;
  switch (e.type()) {
    case Type::OBJECT: {
      auto out = nlohmann::json::object();
      for (auto [key, value] : simdjson::dom::object(e)) out.emplace(std::string(key), to_value(value));
      return out;
    }
    case Type::ARRAY: {
      auto out = nlohmann::json::array();
      for (auto value : simdjson::dom::array(e)) out.push_back(to_value(value));
      return out;
    }
    case Type::INT64: {
      // An integer without a sign is unsigned there.
      const int64_t v = e.get_int64().value_unsafe();
      return v >= 0 ? nlohmann::json(static_cast<uint64_t>(v)) : nlohmann::json(v);
    }
    case Type::UINT64: return e.get_uint64().value_unsafe();
    case Type::DOUBLE: return e.get_double().value_unsafe();
    case Type::STRING: return std::string(e.get_string().value_unsafe());
    case Type::BOOL: return e.get_bool().value_unsafe();
    case Type::NULL_VALUE: return nullptr;
  }
  return nullptr;
}

std::optional<nlohmann::json> read_object(std::string_view text, common::strict_json::DocumentParser* reader) {
  if (text.size() > MAX_TEXT_FRAME_BYTES) return std::nullopt;
  // Both readers keep the same rules; their depth limit keeps a deeply nested
  // payload from ever reaching code that recurses over it. The document
  // parser, kept by the page, reads a small frame in a fraction of the time.
  if (reader) {
    auto root = reader->parse(text);
    if (!root || root->type() != simdjson::dom::element_type::OBJECT) return std::nullopt;
    return to_value(*root);
  }
  auto value = common::strict_json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

// The member `name` of `o` when it is a string, else nothing.
const std::string* string_member(const nlohmann::json& o, std::string_view name) {
  auto it = o.find(name);
  return it != o.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A call's number as it goes back in the answer: the integer's own text.
std::optional<std::string> call_id(const nlohmann::json& o) {
  auto it = o.find("id");
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  return it->is_number_unsigned() ? std::to_string(it->get<uint64_t>()) : std::to_string(it->get<int64_t>());
}

std::optional<PageFrame> parse_frame(const beast::flat_buffer& buffer, bool text,
                                     common::strict_json::DocumentParser* reader = nullptr) {
  const auto bytes = buffer.cdata();
  const std::string_view data(static_cast<const char*>(bytes.data()), bytes.size());
  return text ? parse_text_frame(data, reader) : parse_binary_frame(data, reader);
}

// Hands the frame to the parser's thread and its result back to the page's
// executor. A named initiation rather than a lambda: GCC 12 mishandles
// lambdas with captures inside co_await expressions.
struct ParseInitiation {
  FrameParser* parser;
  asio::any_io_executor executor;
  std::shared_ptr<beast::flat_buffer> buffer;
  bool text;
  template <typename Handler>
  void operator()(Handler handler) {
    auto h = std::make_shared<Handler>(std::move(handler));
    parser->post([h, executor = executor, buffer = buffer, text = text] {
      auto frame = parse_frame(*buffer, text);
      *buffer = beast::flat_buffer();  // the frame's bytes are freed here, off the bridge thread
      asio::post(executor, [h, frame = std::move(frame)]() mutable { (*h)(std::move(frame)); });
    });
  }
};

}  // namespace

std::optional<PageFrame> parse_text_frame(std::string_view text, common::strict_json::DocumentParser* reader) {
  auto msg = read_object(text, reader);
  if (!msg) return std::nullopt;
  const std::string* kind = string_member(*msg, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "invoke") {
    auto id = call_id(*msg);
    if (!id) return std::nullopt;
    InvokeFrame f;
    f.id = std::move(*id);
    if (const std::string* cmd = string_member(*msg, "cmd")) f.cmd = *cmd;
    if (auto args = msg->find("args"); args != msg->end()) f.args = std::move(*args);
    return f;
  }
  if (*kind == "listen" || *kind == "unlisten") {
    const std::string* event = string_member(*msg, "event");
    if (!event) return std::nullopt;
    return ListenFrame{*kind == "listen", *event};
  }
  if (*kind == "emit") {
    const std::string* event = string_member(*msg, "event");
    if (!event) return std::nullopt;
    EmitFrame f;
    f.event = *event;
    if (const std::string* target = string_member(*msg, "target")) f.target = *target;
    auto payload = msg->find("payload");
    f.payload = payload != msg->end() ? std::move(*payload) : nlohmann::json(nullptr);
    return f;
  }
  return std::nullopt;
}

std::optional<PageFrame> parse_binary_frame(std::string_view data, common::strict_json::DocumentParser* reader) {
  if (data.size() < 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  size_t header_len = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | size_t(b[3]);
  if (header_len > MAX_TEXT_FRAME_BYTES || header_len > data.size() - 4) return std::nullopt;
  auto header = read_object(data.substr(4, header_len), reader);
  if (!header) return std::nullopt;
  const std::string* kind = string_member(*header, "kind");
  if (!kind || *kind != "invoke") return std::nullopt;
  auto id = call_id(*header);
  const std::string* cmd = string_member(*header, "cmd");
  if (!id || !cmd) return std::nullopt;
  InvokeFrame f;
  f.id = std::move(*id);
  f.cmd = *cmd;
  f.raw = true;
  f.body = std::string(data.substr(4 + header_len));
  if (auto headers = header->find("headers"); headers != header->end() && headers->is_object()) {
    for (auto& [k, v] : headers->items()) {
      if (!v.is_string()) continue;
      std::string name = k;
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      f.headers[name] = v.get<std::string>();
    }
  }
  return f;
}

PageConnection::PageConnection(Socket ws, std::string label, PageHooks hooks)
    : ws_(std::move(ws)),
      label_(std::move(label)),
      hooks_(std::move(hooks)),
      reader_(std::make_unique<common::strict_json::DocumentParser>()),
      budget_wait_(ws_.get_executor()) {}

PageConnection::~PageConnection() = default;

asio::awaitable<std::optional<PageConnection::ReadFrame>> PageConnection::read_frame(beast::flat_buffer& buffer) {
  ReadFrame read;
  FrameBudget* budget = hooks_.budget.get();
  auto give_back = [&] {
    if (budget) budget->close_frame(read.frame, read.held);
  };
  for (;;) {
    while (budget && read.frame != 0 && !budget->may_read(read.frame)) {
      if (closing_) break;
      budget_wait_.expires_at(asio::steady_timer::time_point::max());
      budget->park(&budget_wait_);
      co_await budget_wait_.async_wait(tuple_awaitable);
      budget->unpark(&budget_wait_);
    }
    if (closing_) {
      give_back();
      co_return std::nullopt;
    }
    auto [ec, n] = co_await ws_.async_read_some(buffer, READ_CHUNK_BYTES, tuple_awaitable);
    heard_ = true;
    if (budget) budget->add(n);
    read.held += n;
    // A text frame past its cap is malformed already: no need to read the rest.
    if (ec || (ws_.got_text() && read.held > MAX_TEXT_FRAME_BYTES)) {
      give_back();
      co_return std::nullopt;
    }
    if (ws_.is_message_done()) co_return read;
    if (budget && read.frame == 0) read.frame = budget->open_frame();
  }
}

asio::awaitable<void> PageConnection::run(HttpRequest upgrade, std::string hello) {
  auto self = shared_from_this();
  // Beast's own idle timeout re-arms a timer on every read, a good part of
  // a call's cost: the bridge's idle check (check_idle) stands in for it.
  // The opening and closing handshakes keep Beast's time limit.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws_.set_option(timeouts);
  // Control frames are read inside a read, which completes only with data:
  // a pong (or ping) is heard here.
  ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard_ = true; });
  ws_.read_message_max(MAX_BINARY_FRAME_BYTES);
  auto [aec] = co_await ws_.async_accept(upgrade, tuple_awaitable);
  if (aec) co_return;
  accepted_ = true;
  write_next();  // anything queued while the upgrade was under way
  send(std::make_shared<const std::string>(std::move(hello)));
  beast::flat_buffer buffer;
  while (!closing_) {
    buffer.clear();
    if (buffer.capacity() > KEPT_BUFFER_BYTES) buffer.shrink_to_fit();
    auto read = co_await read_frame(buffer);
    if (!read) break;
    std::optional<PageFrame> frame;
    if (hooks_.parser && buffer.size() > PARSE_HERE_BYTES) {
      // This page reads its next frame once this one is parsed: its frames
      // stay in order, and the bridge thread serves the other pages meanwhile.
      frame = co_await parse_elsewhere(std::move(buffer), ws_.got_text());
      buffer = beast::flat_buffer();
    } else {
      // Only small frames here: the reader keeps the room its largest frame took.
      frame = parse_frame(buffer, ws_.got_text(), buffer.size() <= PARSE_HERE_BYTES ? reader_.get() : nullptr);
    }
    // Parsed: the frame's bytes leave the budget (what it carries is the command's now).
    if (hooks_.budget) hooks_.budget->close_frame(read->frame, read->held);
    if (closing_) break;
    if (!frame || !on_frame(std::move(*frame))) break;  // malformed: the page loses its connection
  }
  close();
}

asio::awaitable<std::optional<PageFrame>> PageConnection::parse_elsewhere(beast::flat_buffer buffer, bool text) {
  ParseInitiation init{hooks_.parser.get(), ws_.get_executor(),
                       std::make_shared<beast::flat_buffer>(std::move(buffer)), text};
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<PageFrame>)>(
      std::move(init), asio::use_awaitable);
}

void PageConnection::write_next() {
  if (!accepted_ || closing_ || queue_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  ws_.text(true);
  ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
    self->queued_bytes_ -= self->queue_.front()->size();
    self->queue_.pop_front();
    if (ec) {
      self->writing_ = false;
      self->closing_ = true;
      return;
    }
    self->write_next();
  });
}

void PageConnection::send(std::shared_ptr<const std::string> msg) {
  if (closing_) return;
  if (queued_bytes_ + msg->size() > MAX_QUEUED_BYTES_PER_PAGE) {
    common::log_err("Host", "page of window " + label_ + " stopped reading; closing it");
    close();
    return;
  }
  queued_bytes_ += msg->size();
  queue_.push_back(std::move(msg));
  if (!writing_) write_next();
}

void PageConnection::close() {
  if (closing_) return;
  closing_ = true;
  budget_wait_.cancel();
  ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](boost::system::error_code) {
    boost::system::error_code ignored;
    self->ws_.next_layer().close(ignored);
  });
}

void PageConnection::check_idle(std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit) {
  if (!accepted_ || closing_) return;
  if (heard_) {
    heard_ = false;
    pinged_ = false;
    last_heard_ = now;
    return;
  }
  const auto silent = now - last_heard_;
  if (silent >= limit) {
    // Not answering pings, the peer is gone or stuck: no closing handshake
    // to wait for, the socket goes at once (the read ends, and with it run()).
    common::log_err("Host", "page of window " + label_ + " went silent; closing it");
    closing_ = true;
    budget_wait_.cancel();
    boost::system::error_code ignored;
    ws_.next_layer().close(ignored);
    return;
  }
  if (silent >= limit / 2 && !pinged_) {
    pinged_ = true;
    ws_.async_ping({}, [self = shared_from_this()](beast::error_code) {});
  }
}

bool PageConnection::on_frame(PageFrame frame) {
  if (auto* inv = std::get_if<InvokeFrame>(&frame)) {
    if (!inv->cmd) {
      reply(inv->id, false, "\"invoke without a command name\"");
      return true;
    }
    invoke(std::move(*inv));
    return true;
  }
  if (auto* l = std::get_if<ListenFrame>(&frame)) {
    if (l->listen) {
      listening_.insert(l->event);
    } else {
      listening_.erase(l->event);
    }
    return true;
  }
  auto& e = std::get<EmitFrame>(frame);
  if (!page_may_emit(e.event)) {
    // Only the core raises these; a page that tries is not believed.
    common::log_err("Host", "window " + label_ + " tried to raise the core's event " + e.event + "; dropped");
    return true;
  }
  if (hooks_.on_emit) hooks_.on_emit(label_, e.event, std::move(e.payload), e.target);
  return true;
}

void PageConnection::reply(const std::string& id, bool ok, const std::string& value_json) {
  // The answer arrives serialised (its members may have an order to keep):
  // the frame is written around it, as it is.
  std::string text;
  text.reserve(value_json.size() + 64);
  text += "{\"kind\":\"reply\",\"id\":";
  text += id;
  text += ok ? ",\"ok\":true,\"data\":" : ",\"ok\":false,\"error\":";
  text += value_json;
  text += '}';
  send(std::make_shared<const std::string>(std::move(text)));
}

void PageConnection::invoke(InvokeFrame frame) {
  Invocation inv;
  inv.window = label_;
  inv.command = std::move(*frame.cmd);
  inv.args = std::move(frame.args);
  inv.raw = frame.raw;
  inv.body = std::move(frame.body);
  inv.headers = std::move(frame.headers);
  const bool here =
      unanswered_elsewhere_ == 0 && hooks_.route_here && hooks_.on_invoke_here && hooks_.route_here(inv);
  if (!here) ++unanswered_elsewhere_;
  std::weak_ptr<PageConnection> weak = weak_from_this();
  auto stopped = hooks_.stopped;
  auto executor = ws_.get_executor();
  Responder responder([weak, stopped, executor, here, id = frame.id](bool ok, std::string value_json) {
    if (stopped && stopped()) return;
    auto deliver = [weak, here, id, ok, value_json = std::move(value_json)] {
      auto page = weak.lock();
      if (!page) return;
      if (!here) --page->unanswered_elsewhere_;
      page->reply(id, ok, value_json);
    };
    // The page object is touched on the bridge thread only: an answer given
    // there (an Inline row's) is written at once, any other is posted over.
    if (executor.running_in_this_thread()) {
      deliver();
    } else {
      asio::post(executor, std::move(deliver));
    }
  });
  if (here) {
    hooks_.on_invoke_here(std::move(inv), std::move(responder));
  } else if (hooks_.on_invoke) {
    hooks_.on_invoke(std::move(inv), std::move(responder));
  } else {
    responder.error("commands are not available");
  }
}

}  // namespace host
