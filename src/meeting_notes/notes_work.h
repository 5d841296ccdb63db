// What the notes jobs and questions of one App share: their budgets and the
// wait for a dictation (swappable for tests), and the count of those at work
// so that the application's exit can wait for them.
//
//   auto ticket = state.work.enter();          // nothing: the App is exiting, start nothing
//   ... the work, polling state.work.stopping() where it waits ...
//   // the ticket goes: one less at work
//   state.work.stop_and_wait(10s);              // the area's exit
//
// Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace host {
class App;
}

namespace meeting_notes {

struct NotesOptions {
  // The whole exchange with the maker API.
  std::chrono::milliseconds summarize_budget{std::chrono::seconds(330)};
  std::chrono::milliseconds ask_budget{std::chrono::seconds(75)};
  // On-device requests wait while a dictation is under way: checked this
  // often, for at most this long (then the request goes anyway, so a
  // dictation cell left set can never hold the notes forever).
  std::chrono::milliseconds dictation_poll{std::chrono::milliseconds(250)};
  std::chrono::milliseconds dictation_wait{std::chrono::seconds(60)};
  // Whether a dictation is under way; nothing: the App's dictation
  // (dictation/activity_port.h).
  std::function<bool(host::App&)> dictation_busy;
};

class NotesWork {
 public:
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : work_(other.work_) { other.work_ = nullptr; }
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (work_) work_->leave();
    }

   private:
    friend class NotesWork;
    explicit Ticket(NotesWork* work) : work_(work) {}
    NotesWork* work_;
  };

  std::optional<Ticket> enter() {
    std::lock_guard<std::mutex> held(mu_);
    if (stopping_) return std::nullopt;
    ++running_;
    return Ticket(this);
  }
  bool stopping() const {
    std::lock_guard<std::mutex> held(mu_);
    return stopping_;
  }
  // No new work; waits at most `limit` for the running work to end (each
  // piece gives up its requests when it sees stopping()).
  void stop_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> held(mu_);
    stopping_ = true;
    idle_.wait_for(held, limit, [this] { return running_ == 0; });
  }
  std::size_t running() const {
    std::lock_guard<std::mutex> held(mu_);
    return running_;
  }

 private:
  void leave() {
    std::lock_guard<std::mutex> held(mu_);
    --running_;
    idle_.notify_all();
  }

  mutable std::mutex mu_;  // guards the members below
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace meeting_notes
