// Another application to dictate into, on the private X display of the test
// session: a Chromium window holding one text area, made the active window
// (through the window manager when one runs). The page copies the text area's
// contents into its title, so the test reads it back from the window's
// _NET_WM_NAME with Xlib, no browser protocol needed (live_text() asks the
// page over DevTools instead, for timings). Also an XTest keyboard
// for the keys a person would hold.
//
//   std::string why_not;
//   auto area = testkit::ChromiumTextArea::open(&why_not);   // null and a reason when it cannot start
//   ... Ctrl+V arrives ...
//   ASSERT_TRUE(area->wait_for_text("Hello, world.", 10s));
//
//   testkit::XKeyboard keys;
//   keys.press("Alt_L"); keys.press("space"); ... keys.release("space"); keys.release("Alt_L");
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testkit {

class ChromiumTextArea {
 public:
  static constexpr const char* CHROMIUM = "/usr/bin/chromium";

  // Starts Chromium on $DISPLAY and waits (at most 30 s) for its window with
  // the page loaded, then focuses it and makes it the active window.
  static std::unique_ptr<ChromiumTextArea> open(std::string* why_not);
  ~ChromiumTextArea();
  ChromiumTextArea(const ChromiumTextArea&) = delete;
  ChromiumTextArea& operator=(const ChromiumTextArea&) = delete;

  // What the text area holds now; nothing when the window is gone. Read from
  // the window title, which Chromium updates a few hundred milliseconds late.
  std::optional<std::string> text() const;
  // The same, asked of the page itself over Chromium's DevTools protocol: a
  // loopback round trip of a millisecond or two, for timing. One caller at a
  // time; nothing when the page does not answer.
  std::optional<std::string> live_text();
  // Polls text() until it is `expected`; false when the deadline passes.
  bool wait_for_text(const std::string& expected, std::chrono::milliseconds deadline) const;
  // Makes the window the active, focused window again.
  void focus() const;
  // The X window that shows the page.
  unsigned long window() const;

 private:
  ChromiumTextArea() = default;
  struct Impl;
  TempDir profile_;
  std::unique_ptr<ChildProcess> browser_;
  std::unique_ptr<Impl> impl_;
};

// Keys pressed and released through XTest on $DISPLAY, by keysym name
// ("Alt_L", "space", "Control_L"), each sent to the server at once.
class XKeyboard {
 public:
  XKeyboard();
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;
  bool ok() const { return display_ != nullptr; }
  void press(const char* keysym) { send(keysym, true); }
  void release(const char* keysym) { send(keysym, false); }

 private:
  void send(const char* keysym, bool down);
  void* display_ = nullptr;
};

}  // namespace testkit
