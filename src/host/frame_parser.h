// Large page frames are parsed off the bridge thread, on a thread of their
// own ("bridge-parse"), so that a page sending frame after large frame never
// holds up the one thread that reads and answers every other page.
//
//   FrameParser parser;                       // the thread starts with the first job
//   parser.post([frame = std::move(bytes)] { ... parse, then post the result back ... });
//   parser.stop();                            // joins it; jobs not begun are dropped
//
// Jobs run one at a time in the order they came. A page has at most one frame
// here at a time (it reads its next frame once this one is parsed), so a job
// waits behind at most one frame of each other page: the pages take turns.
//
// post and stop from any thread but the parser's own (a job never stops it);
// stop is idempotent and runs on destruction.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace host {

class FrameParser {
 public:
  FrameParser() = default;
  ~FrameParser() { stop(); }
  FrameParser(const FrameParser&) = delete;
  FrameParser& operator=(const FrameParser&) = delete;

  // Queues `job`; nothing happens once stopped.
  void post(std::function<void()> job);
  void stop();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  bool stopped_ = false;                    // guarded by mu_
  std::thread thread_;                      // started by the first post, under mu_
};

}  // namespace host
