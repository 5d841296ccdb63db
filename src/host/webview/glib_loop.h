// The native windows' main loop: GLib's, on the main thread, which runs the
// core's queued main-thread work too (host::MainLoopDriver). wake and quit
// may be called from any thread.
#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>

#include "host/main_loop.h"

namespace host::webview {

class GLibLoop final : public MainLoopDriver, public std::enable_shared_from_this<GLibLoop> {
 public:
  GLibLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GLibLoop() override { g_main_loop_unref(loop_); }

  void run(std::function<void()> drain) override {
    drain_ = std::move(drain);
    g_main_loop_run(loop_);
  }

  void wake() override {
    if (scheduled_.exchange(true)) return;
    // An idle source, never a call in place: work posted on the main thread
    // waits its turn. It holds the loop weakly: a wake may outlive it.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GLibLoop::drain_now, new std::weak_ptr<GLibLoop>(weak_from_this()),
                    [](gpointer p) { delete static_cast<std::weak_ptr<GLibLoop>*>(p); });
  }

  void quit() override { g_main_loop_quit(loop_); }

 private:
  static gboolean drain_now(gpointer p) {
    if (auto self = static_cast<std::weak_ptr<GLibLoop>*>(p)->lock()) {
      self->scheduled_.store(false);
      if (self->drain_) self->drain_();
    }
    return G_SOURCE_REMOVE;
  }

  GMainLoop* loop_;
  std::function<void()> drain_;
  std::atomic<bool> scheduled_{false};
};

}  // namespace host::webview
