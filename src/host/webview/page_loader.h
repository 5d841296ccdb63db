// The native windows' pages: the web context and settings every view shares,
// the views (each with its window's page key, the tests' scripts and style,
// and a clear background for a transparent window), their loads from the
// loopback bridge, the watch that loads a page again when it does not come,
// the hold that keeps a shown window unmapped until its first page commits,
// and the order of the first loads (the pill's page after the shown window's).
//
// Memory: every view after the first shares the first one's web process
// ("related-view"), and the views draw without accelerated compositing,
// which on software rendering costs twice the memory and a slower first frame.
// A web process (and a network process) per window would cost about 50 MiB
// each.
//
// Sharing a web process means sharing one cookie jar: every page holds every
// window's cookie. So each view also gets its window's page key
// (host/bridge_auth.h) in a script that runs before its page's own, in that
// view alone; the page hands it to its bridge socket, which needs it. Another
// window's page, holding the cookie but not the key, is refused.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/webview/native_window.h"
#include "host/window_backend.h"

namespace host::webview {

class PageLoader {
 public:
  // `show` maps a window whose hold ended (and does what mapping it takes).
  PageLoader(const WindowHost& host, const WebviewOptions& options, std::function<void(NativeWindow&)> show)
      : host_(host), options_(options), show_(std::move(show)) {}

  // Makes the web context and settings; with the web content's sandbox when
  // `sandbox`. `hold_maps`: shown windows wait for their first page.
  void start(bool sandbox, bool hold_maps);

  // A view for the window `label`, sharing `related`'s web process when
  // given; `transparent`: the page's own background is cleared.
  WebKitWebView* make_view(const std::string& label, bool transparent, WebKitWebView* related);
  // Connects the view's signals (loads, crashes, navigation, permissions).
  void connect(NativeWindow& w);

  // Loads the window's page afresh (a fresh address each time) and watches it.
  void load(NativeWindow& w);
  // Loads the page of a window shown as it opens. The first such page leads:
  // pages wanted soon wait for it (load_after_lead).
  void load_shown(NativeWindow& w);
  // Loads the page of a window that opens hidden but may show any moment
  // (the pill) once the leading page has loaded, or at once when none is
  // loading: the views share one web process, whose one thread would
  // otherwise run both pages' scripts while the user waits for the first.
  void load_after_lead(NativeWindow& w);
  // The record asked for a reload.
  void reload(NativeWindow& w);
  // The record shows the window: it maps now, or once its page commits.
  // Answers whether it waits.
  bool hold(NativeWindow& w);
  // Ends the hold; maps the window when `show` and its record shows it.
  void release(NativeWindow& w, bool show);
  // The window goes: its timers end.
  void forget(NativeWindow& w);

 private:
  void watch(NativeWindow& w);
  void arrived(NativeWindow& w);
  void time_hold(NativeWindow& w);
  // The leading page has loaded (or failed, or its window went): the pages
  // waiting for it load now.
  void lead_done(NativeWindow* w);

  const WindowHost& host_;
  const WebviewOptions& options_;
  std::function<void(NativeWindow&)> show_;
  bool hold_maps_ = false;  // shown windows wait for their first page (not on Wayland)
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::string origin_;  // the pages' origin, "http://127.0.0.1:<port>/"
  NativeWindow* leading_ = nullptr;     // the shown window whose first page loads first
  std::vector<NativeWindow*> after_;    // windows whose pages wait for it
  guint lead_timer_ = 0;                // bounds that wait
};

}  // namespace host::webview
