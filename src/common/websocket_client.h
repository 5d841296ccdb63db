// The program's WebSocket client: wss:// with the system's trust store, or
// ws:// to a loopback address (the test kit's servers). One connection per
// call; a reading half and a writing half that never wait for each other.
//
//   common::ws::Options options;                       // 10 s to connect, 5 s to close
//   auto socket = common::ws::connect(url, options);   // blocking, bounded
//   if (!socket) return socket.error();                // messages never carry the address
//   std::thread reader([&] { for (auto item = (*socket)->next(); ...; item = (*socket)->next()) ... });
//   (*socket)->send_text(frame);                       // the writer's thread
//   (*socket)->close();                                // close handshake, bounded
//
// Blocking calls: run them on plain threads or the blocking pool, never on
// the main thread. next() belongs to one reader thread, send_text and close to
// one writer thread; abort() may be called from anywhere and makes both
// return. Dropping the last handle cuts the connection.
//
// Failures are values with these codes:
//   "invalid_url"        not a ws:// or wss:// address
//   "insecure_url"       ws:// to a host that is not a loopback address; nothing was sent
//   "transport_timeout"  the connection (name lookup, TCP, TLS, handshake) took longer than allowed
//   "transport_connect"  no connection was made (refused, TLS, untrusted peer, handshake refused)
//   "transport_failed"   a send or close failed on an open connection
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace common::ws {

struct Options {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds close_timeout{5000};
  // A PEM file of trusted authorities instead of the system's store (tests only).
  std::string ca_file;
};

enum class ItemKind { Text, Binary, Close, End, Error };

struct Item {
  ItemKind kind = ItemKind::End;
  std::string data;                  // Text and Binary: the payload; Error: the error text
  std::optional<uint16_t> close_code;  // Close: the peer's code, when its frame carried one
  std::string close_reason;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // The next frame, the peer's close, the end of the stream without a close
  // frame, or a read error. After Close, End or Error it keeps answering End.
  virtual Item next() = 0;
  virtual Status send_text(const std::string& text) = 0;
  // Sends a close frame and waits (at most Options::close_timeout) for the peer's.
  virtual Status close() = 0;
  // Cuts the connection: pending and later calls return at once.
  virtual void abort() = 0;
};

Result<std::shared_ptr<Connection>> connect(const std::string& url, const Options& options);

}  // namespace common::ws
