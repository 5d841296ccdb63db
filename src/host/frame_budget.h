// The bytes of page frames being read or parsed, across every page of the
// bridge at once (each frame alone is capped by the page connection).
//
//   FrameBudget budget(32u << 20);
//   uint64_t frame = budget.open_frame();     // a frame is under way
//   if (budget.may_read(frame)) ...           // before each further chunk
//   budget.add(n);                            // bytes read
//   budget.close_frame(frame, held);          // read and parsed: its bytes go
//
// A page reads a frame chunk by chunk. Its first chunk needs no leave (an idle
// page holds nothing); each further one waits while the bytes held are at the
// cap, except for the frame that began first, which may always go on: some
// frame always completes, so pages waiting on each other never lock up. The
// bytes held stay below the cap plus one frame plus a chunk per page.
//
// Bridge thread only, but for the figures, which tests and the state dump read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include <boost/asio/steady_timer.hpp>

namespace host {

class FrameBudget {
 public:
  explicit FrameBudget(size_t cap) : cap_(cap) {}

  uint64_t open_frame() {
    open_.insert(++last_frame_);
    return last_frame_;
  }
  bool may_read(uint64_t frame) const {
    return held_.load() < cap_ || (!open_.empty() && *open_.begin() == frame);
  }
  void add(size_t bytes) {
    const size_t now = held_.fetch_add(bytes) + bytes;
    if (now > peak_.load()) peak_.store(now);
  }
  // Frame 0: one that never needed a number (it came in one chunk).
  void close_frame(uint64_t frame, size_t bytes) {
    if (frame != 0) open_.erase(frame);
    held_.fetch_sub(bytes);
    wake_all();
  }

  // A page waiting for room parks its timer (expiring never) here; a closed
  // frame cancels every parked timer and each page asks again.
  void park(boost::asio::steady_timer* timer) { parked_.push_back(timer); }
  void unpark(boost::asio::steady_timer* timer) { std::erase(parked_, timer); }

  size_t held() const { return held_.load(); }
  size_t peak() const { return peak_.load(); }

 private:
  void wake_all() {
    for (auto* timer : parked_) timer->cancel();
  }

  const size_t cap_;
  std::atomic<size_t> held_{0};
  std::atomic<size_t> peak_{0};
  std::set<uint64_t> open_;
  uint64_t last_frame_ = 0;
  std::vector<boost::asio::steady_timer*> parked_;
};

}  // namespace host
