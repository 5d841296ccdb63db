// A keyboard a test holds on a Wayland compositor (its virtual keyboard
// protocol, a US keymap): keys go down and come up when the test says, as a
// person's would, so the compositor's own bindings see them (sway's
// bindsym, with --release too).
//
//   testkit::WaylandKeyboard keys(sway->wayland_display());
//   ASSERT_TRUE(keys.ok()) << keys.why_not();
//   keys.press("Alt_L"); keys.press("space"); ... keys.release("space"); keys.release("Alt_L");
#pragma once

#include <memory>
#include <string>

namespace testkit {

class WaylandKeyboard {
 public:
  explicit WaylandKeyboard(const std::string& display);
  ~WaylandKeyboard();
  WaylandKeyboard(const WaylandKeyboard&) = delete;
  WaylandKeyboard& operator=(const WaylandKeyboard&) = delete;

  bool ok() const;
  const std::string& why_not() const;
  // A key by its keysym name ("space", "Alt_L", "F9"); false when the keymap has none.
  bool press(const std::string& keysym);
  bool release(const std::string& keysym);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace testkit
