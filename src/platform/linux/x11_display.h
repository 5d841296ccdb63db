// One connection to the X display, shared by the X11 backends of the desktop
// facilities (workspace, screens, ...). Xlib is not safe to use from two
// threads at once, so every use goes through `with`, which holds the
// connection's lock for the length of the call: keep the work inside short
// (property reads, no waiting for events).
//
//   auto x = platform::x11::Connection::open();          // nothing without a display
//   auto title = x->with([](Display* d) { return read_title(d); });
//
// The connection is closed when the last holder lets go. An X error (a window
// that went away between two reads, say) does not end the process, as Xlib's
// default handler would: the request that caused it answers a failure, which
// the helpers below turn into nothing.
//
// Xlib's header defines macros (Status, None, Bool, ...) that break other
// headers, so it stays out of this one: the property helpers that need its
// types are in x11_properties.h, for the backends' .cpp files only.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Xlib's own name for a connection.
typedef struct _XDisplay Display;

namespace platform::x11 {

class Connection {
 public:
  // Opens DISPLAY; nothing (and the reason in `why_not`) when no display answers.
  static std::shared_ptr<Connection> open(std::string* why_not = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(display_);
  }

  const std::string& name() const { return name_; }

 private:
  Connection(Display* display, std::string name);

  std::mutex mutex_;
  Display* const display_;
  const std::string name_;
};

// A new Xlib connection to DISPLAY with the handler below installed; nothing,
// with the reason in `why_not`, when DISPLAY is unset or does not answer.
// For backends that need a connection of their own (one serving events on
// its own thread); the others share a Connection.
Display* open_display(std::string* why_not);

// Xlib's default handler ends the process on any protocol error; this one
// lets the failed request answer its failure instead. Process-wide (Xlib has
// one handler); every X11 backend installs it before its first request.
void keep_going_on_errors();

}  // namespace platform::x11
