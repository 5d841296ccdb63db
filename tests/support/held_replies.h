// Holds a loopback server's replies to one path until the test lets them go:
// the caller stays mid-call for exactly as long as the test needs it to, with
// no fixed delay to guess.
//
//   testkit::HeldReplies held(cloud.server(), "/v1/meetings/summarize");
//   app.ok("meeting_summarize", {{"id", id}});
//   ASSERT_TRUE(held.wait_held(1));     // the request is in, its reply waits
//   ... what holds while the call is under way ...
//   held.release();                     // the held replies go out, and every later one at once
//
//   testkit::HeldReplies first(server, "/v1/meetings/ask", 1);   // only the first reply waits
//
// It takes the server's reply listener for its life. A reply is held at most
// `longest`, so that a test that fails before its release still ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "support/scripted_https_server.h"

namespace testkit {

class HeldReplies {
 public:
  // Holds the first `count` replies to `path`; later ones go out as they come.
  HeldReplies(ScriptedHttpsServer& server, std::string path, size_t count = SIZE_MAX,
              std::chrono::milliseconds longest = std::chrono::seconds(30))
      : server_(server) {
    // Shared with the listener: a connection's thread may still be leaving it after this object went.
    server_.set_reply_listener([gate = gate_, path = std::move(path), count, longest](const RecordedRequest& request,
                                                                                     const ScriptedReply&) {
      if (request.path != path) return;
      std::unique_lock lock(gate->mu);
      if (gate->taken == count) return;
      ++gate->taken;
      ++gate->held;
      gate->changed.notify_all();
      gate->changed.wait_for(lock, longest, [&] { return gate->released; });
      --gate->held;
    });
  }
  ~HeldReplies() {
    release();
    server_.set_reply_listener(nullptr);
  }
  HeldReplies(const HeldReplies&) = delete;
  HeldReplies& operator=(const HeldReplies&) = delete;

  // Whether at least `count` replies are being held, within `deadline`.
  bool wait_held(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(gate_->mu);
    return gate_->changed.wait_for(lock, deadline, [&] { return gate_->held >= count; });
  }
  void release() {
    {
      std::lock_guard lock(gate_->mu);
      gate_->released = true;
    }
    gate_->changed.notify_all();
  }

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable changed;
    size_t taken = 0;  // replies held so far, let go or not
    size_t held = 0;   // being held now
    bool released = false;
  };
  ScriptedHttpsServer& server_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace testkit
