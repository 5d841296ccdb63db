// Every key press and release on an X11 display, whichever window has the
// focus, through XInput2 raw key events on the root window: a listen-only
// view (no grab), so the keys still reach the application they were meant for
// and nothing is swallowed. The base of the modifier-key watcher and the key
// monitors.
//
//   auto keys = platform::x11::RawKeys::open(&why_not);      // nothing without XInput 2.1
//   std::thread t([&] { keys->run([](const RawKey& k) { ... }); });   // until stop()
//   keys->stop();                                             // any thread, more than once
//
// Each RawKeys has a connection of its own, used only by the thread inside
// run(); events that arrive between open() and run() wait for run().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace platform::x11 {

struct RawKey {
  uint32_t keysym = 0;  // the key's unshifted keysym (level 0 of the first group); 0 when it has none
  bool down = false;    // pressed; false: released
  bool repeat = false;  // an auto-repeat of a held key
};

class RawKeys {
 public:
  // Nothing, with the reason in `why_not`, without a display or without
  // XInput 2.1 (which delivers raw events to any client of the root window).
  static std::unique_ptr<RawKeys> open(std::string* why_not = nullptr);
  ~RawKeys();
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;

  // Calls `on_key` for each key event, on this thread, until stop(); returns
  // at once when stop() came first. Once only.
  void run(const std::function<void(const RawKey&)>& on_key);
  void stop();

  // The keysyms of the keys held down, and whether caps lock was on, when the
  // watch began (open()).
  const std::vector<uint32_t>& held_at_open() const { return held_at_open_; }
  bool caps_lock_at_open() const { return caps_lock_at_open_; }

 private:
  RawKeys(Display* display, int xi_opcode, int wake_fd);

  Display* const display_;
  const int xi_opcode_;
  const int wake_fd_;
  std::atomic<bool> stopped_{false};
  std::vector<uint32_t> held_at_open_;
  bool caps_lock_at_open_ = false;
};

}  // namespace platform::x11
