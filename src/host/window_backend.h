// Window backends: what makes the desktop's windows match the window records.
//
// The records (host/window.h) are the source of truth. After any change the
// App hands the backend the window's whole record on the main thread, and the
// backend applies what differs from what it last applied; what the user does
// to a desktop window (closes, focuses, moves it) comes back through the
// WindowHost it was given, which updates the record.
//
//   open(record)     a window was made (or made again)
//   update(record)   its record changed: frame, visibility, focus, flags, reloads...
//   close(label)     it was destroyed
//
// Two backends exist: the records-only one (host/app.cpp: tests, headless
// runs, Chromium app mode through SORVANE_BROWSER) and the native web view of
// a desktop session (host/webview/: WebKitGTK), a module loaded at start-up
// only where a display exists (host/webview_module.h). The module links none
// of the core: everything it needs of the core comes through WindowHost and
// everything the core needs of it through this header's classes, which are
// therefore header-only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/main_loop.h"
#include "host/window.h"
#include "platform/screens.h"

namespace host {

// The core as a backend sees it. Every member is set; any thread may call
// them unless noted.
struct WindowHost {
  // A fresh single-use address of the window's page (its launch token is
  // spent by the first load), or nothing for a window without one.
  std::function<std::optional<std::string>(const std::string& label)> page_address;
  // The window's page key (host/bridge_auth.h): pages sharing a cookie jar
  // with other windows' hand it to their bridge socket. Once asked for, the
  // window's socket needs it. Only that window's page may ever see it.
  std::function<std::optional<std::string>(const std::string& label)> page_key;
  // The user's doing, as host::user_close, user_focus, user_blur and user_moved.
  std::function<void(const std::string& label)> user_close;
  std::function<void(const std::string& label)> user_focus;
  std::function<void(const std::string& label)> user_blur;
  std::function<void(const std::string& label, Point position, Size size)> user_moved;
  // A log line of the area "Window" (error: to standard error).
  std::function<void(const std::string& line, bool error)> log;
  // A routine line of the area "Window", written only at the debug level
  // (empty: not written).
  std::function<void(const std::string& line)> debug;
  // The display's screens as the windows see them, the main one first, each
  // time they change; reported only where nothing else tells the program
  // (a Wayland display). May be unset.
  std::function<void(std::vector<platform::Screen> screens)> screens;
};

// How the native web views run.
struct WebviewOptions {
  // The web content's sandbox; off only for tests.
  bool sandbox = true;
  // Tests only: a style sheet added to every page, and scripts run at the
  // start of the pages of the windows they are labelled for (pictures of the
  // windows that hold still).
  std::string page_style;
  std::map<std::string, std::string> page_scripts;
  // Tests only, and only in-process: WebKit's made-up camera, microphone and
  // screen in place of the machine's (a test machine has no camera), so that
  // what the pages may capture can be tried. Nothing a person runs sets it.
  bool mock_capture_devices = false;
  // How long a shown window waits for its first page to commit before it
  // maps anyway.
  std::chrono::milliseconds map_hold{1000};
  // How long a page the backend loads may take to commit before it is loaded
  // again (then twice as long, and so on).
  std::chrono::milliseconds page_patience{6000};
};

// Main thread only, except as noted.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual std::string name() const = 0;
  virtual void open(const WindowSnapshot& window) = 0;
  virtual void update(const WindowSnapshot& window) = 0;
  virtual void close(const std::string& label) = 0;
  // The loop this backend needs, or nullptr for the host's own. Asked once,
  // before the loop runs.
  virtual std::shared_ptr<MainLoopDriver> main_loop() { return nullptr; }
  // Called once when the loop has ended, before the backend is dropped.
  virtual void shut_down() {}
};

}  // namespace host
