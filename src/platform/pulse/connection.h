// A short-lived connection to the sound server for the PulseAudio module's
// queries and streams: its own main loop, iterated by the thread that made
// it, never autospawning a server.
//
//   pulse::Connection conn;
//   const auto deadline = std::chrono::steady_clock::now() + pulse::QUERY_BUDGET;
//   if (auto error = conn.connect(deadline)) return fail(*error);
//   conn.finish(pa_context_get_server_info(conn.context(), on_info, &out), deadline);
//
// One thread at a time.
#pragma once

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::pulse {

inline constexpr std::chrono::seconds QUERY_BUDGET{2};
inline constexpr const char* CLIENT_NAME = "Sorvane";

// One connection on a main loop that the calling thread iterates.
class Connection {
 public:
  Connection() : loop_(pa_mainloop_new()) {
    context_ = pa_context_new(pa_mainloop_get_api(loop_), CLIENT_NAME);
  }
  ~Connection() {
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects within the budget; the error text otherwise.
  std::optional<std::string> connect(std::chrono::steady_clock::time_point deadline) {
    if (context_ == nullptr) return "the sound server client cannot start";
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return error_text();
    for (;;) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return std::nullopt;
      if (!PA_CONTEXT_IS_GOOD(state)) return error_text();
      if (!iterate_until(deadline)) return "the sound server did not answer in time";
    }
  }

  // Runs an operation to its end within the budget.
  bool finish(pa_operation* op, std::chrono::steady_clock::time_point deadline) {
    if (op == nullptr) return false;
    bool ok = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!iterate_until(deadline)) {
        pa_operation_cancel(op);
        ok = false;
        break;
      }
    }
    pa_operation_unref(op);
    return ok;
  }

  std::string error_text() const {
    return context_ == nullptr ? "no sound server" : pa_strerror(pa_context_errno(context_));
  }
  pa_context* context() const { return context_; }
  pa_mainloop* loop() const { return loop_; }

  // One iteration that waits at most until the deadline; false once it passed.
  bool iterate_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<int64_t>(left.count(), 100000))) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

 private:
  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
};

}  // namespace platform::pulse
