// The audio of one session on its way from the microphone to the recognizer:
// chunks of interleaved 16-bit samples at the device's rate.
//
//   auto queue = std::make_shared<dictation::AudioQueue>();
//   queue->push(std::move(chunk));        // the audio callback; never waits
//   auto next = queue->pop(stop);         // the sender; nothing once closed and drained
//   queue->close();                       // the release: no more audio comes
//
// The queue holds at most `capacity` chunks (at 10 ms a chunk the default is
// a minute of audio). A push into a full queue drops the oldest chunk and
// counts it; the sender reports the count, so the device never stalls when
// the network does.
//
// Thread-safe. The lock is held only to move a chunk in or out; nobody holds
// it while waiting on the network or the device.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace dictation {

using AudioChunk = std::vector<int16_t>;

class AudioQueue {
 public:
  static constexpr size_t DEFAULT_CAPACITY = 6000;

  explicit AudioQueue(size_t capacity = DEFAULT_CAPACITY) : capacity_(capacity == 0 ? 1 : capacity) {}

  // False when the queue is closed (the chunk is dropped).
  bool push(AudioChunk chunk) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return false;
      if (chunks_.size() >= capacity_) {
        chunks_.pop_front();
        ++dropped_;
      }
      chunks_.push_back(std::move(chunk));
    }
    ready_.notify_one();
    return true;
  }

  // No more pushes; pop drains what is left and then answers nothing.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Wakes a waiting pop, which then answers nothing although the queue is open.
  void interrupt() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      interrupted_ = true;
    }
    ready_.notify_all();
  }

  // The next chunk, waiting while the queue is empty and open; nothing once
  // it is closed and drained, or interrupted.
  std::optional<AudioChunk> pop() {
    std::unique_lock<std::mutex> lock(mu_);
    ready_.wait(lock, [this] { return !chunks_.empty() || closed_ || interrupted_; });
    if (interrupted_ || chunks_.empty()) return std::nullopt;
    AudioChunk out = std::move(chunks_.front());
    chunks_.pop_front();
    return out;
  }

  bool closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  // Chunks dropped because the queue was full.
  uint64_t dropped() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dropped_;
  }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable ready_;
  std::deque<AudioChunk> chunks_;
  bool closed_ = false;
  bool interrupted_ = false;
  uint64_t dropped_ = 0;
};

}  // namespace dictation
