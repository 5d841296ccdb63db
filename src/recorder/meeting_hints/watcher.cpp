/*
 * Runs the thread that finds a meeting window, watches it and hands on the names read from its
 * highlighted tiles. Hints::start gives the thread a shared Stop and the desktop; Watcher::run
 * then alternates between searching and watch(), which keeps one window's learner, cache and text
 * reader as locals. Both pace themselves through Stop::wait_until, so setting the flag ends either
 * wait. The callbacks run on the thread without Stop's mutex held.
 */
#include "recorder/meeting_hints/watcher.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/time_limit.h"
#include "recorder/meeting_hints/highlights.h"
#include "recorder/meeting_hints/meeting_window.h"
#include "recorder/meeting_hints/name_reading.h"
#include "recorder/meeting_hints/names.h"
#include "recorder/meeting_hints/track.h"
#include "recorder/meeting_hints/watcher_testing.h"

namespace meeting_hints {

using namespace std::chrono_literals;
using track::Instant;

namespace {

constexpr auto SEARCH_PAUSE = 5s;
constexpr auto LEARNING_TICK = 1000ms;
constexpr auto LEARNED_TICK = 2500ms;
constexpr auto WINDOW_CHECK = 15s;
constexpr auto STATS_PERIOD = 60s;
constexpr size_t TILES_READ = 2;
// The name sits in the bottom strip of a tile.
constexpr float NAME_STRIP = 0.28f;

}  // namespace

// The stop flag the handle shares with the thread, and the thread's waits on
// the desktop's clock: a wait ends when its timer fires or the flag is set.
class Stop : public std::enable_shared_from_this<Stop> {
 public:
  explicit Stop(platform::Clock& clock) : clock_(clock) {}

  void set() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  bool is_set() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  bool waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }

  // Waits until the clock reaches `deadline`; true when stopped (at once when
  // already stopped).
  bool wait_until(Instant deadline) {
    std::unique_lock lock(mu_);
    // Each round arms one timer and then reads the clock again, so a late wake() left over from an
    // earlier timer costs another round and doesn't end the wait early.
    while (!stopped_) {
      const Instant now = clock_.steady_now();
      if (now >= deadline) return false;
      // Rounded up: 0.4 ms left becomes a 1 ms timer, where rounding down would arm 0 ms timers
      // until the deadline passed.
      const auto delay = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      // Cleared before the timer is armed: it may fire before the lock is taken back, and clearing
      // afterwards would lose that wake-up.
      woken_ = false;
      lock.unlock();
      // Armed without mu_, which wake() takes. The weak pointer lets a timer that outlives this
      // Stop do nothing; it needs the Stop to be held by a shared_ptr.
      const auto timer = clock_.after(delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->wake();
      });
      lock.lock();
      waiting_ = true;
      cv_.wait(lock, [&] { return stopped_ || woken_; });
      waiting_ = false;
      lock.unlock();
      clock_.cancel(timer);
      lock.lock();
    }
    return true;
  }

 private:
  void wake() {
    std::lock_guard lock(mu_);
    woken_ = true;
    // Cleared here, before the thread has resumed, so waiting() turns false as soon as the timer
    // fires and a test doesn't move the clock again too early.
    waiting_ = false;
    cv_.notify_all();
  }

  platform::Clock& clock_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  bool stopped_ = false;
  bool woken_ = false;
  bool waiting_ = false;
};

std::string_view state_word(HintsState state) {
  switch (state) {
    case HintsState::Looking:
      return "looking";
    case HintsState::Learning:
      return "learning";
    case HintsState::Learned:
      return "learned";
  }
  return "";
}

namespace {

// One run of the thread: the outer search and each window's watch.
class Watcher {
 public:
  Watcher(Stop& stop, platform::Desktop& desktop, const Callbacks& callbacks)
      : stop_(stop), desktop_(desktop), clock_(desktop.clock()), cb_(callbacks) {}

  void run() {
    while (!stop_.is_set()) {
      auto window = find_meeting_window(desktop_.window_list());
      if (!window) {
        report({HintsState::Looking, std::nullopt});
        pause();
        continue;
      }
      const std::string app(display_name(window->app));
      auto capturer = Capturer::open(desktop_.window_list(), desktop_.window_capture(), *window);
      if (!capturer) {
        cb_.log("[ScreenHints] Couldn't watch " + app + ": " + capturer.error().message);
        pause();
        continue;
      }
      cb_.log("[ScreenHints] Watching " + app);
      watch(*window, *capturer);
      cb_.log("[ScreenHints] Stopped watching " + app);
    }
  }

 private:
  void report(const HintsStatus& status) {
    // Called on every fruitless search and every tick, so repeats are dropped here. reported_
    // starts empty, which lets the first status through.
    if (reported_ == status) return;
    reported_ = status;
    cb_.on_status(status);
  }

  void pause() { stop_.wait_until(clock_.steady_now() + SEARCH_PAUSE); }

  // Ticks until the window goes or the watcher stops. Everything of this
  // watch (learner, cache, statistics, the recogniser) goes with it.
  void watch(const MeetingWindow& window, Capturer& capturer) {
    const Instant started = clock_.steady_now();
    track::Learner learner(started);
    track::TileCache cache;
    track::WatchStats stats;
    Instant period = started, checked = started;
    std::unique_ptr<platform::TextReader> reader;
    bool reader_failed = false;

    while (true) {
      const bool learned = learner.learned(clock_.steady_now());
      const HintsState state = learned ? HintsState::Learned : HintsState::Learning;
      report({state, window.app});
      // Waiting at the top means the `continue` for a missing frame below still pauses instead of
      // spinning.
      if (stop_.wait_until(clock_.steady_now() + (learned ? LEARNED_TICK : LEARNING_TICK))) return;

      Instant now = clock_.steady_now();
      if (now - checked >= WINDOW_CHECK) {
        checked = now;
        const auto again = find_meeting_window(desktop_.window_list());
        // A different window id ends the watch even within the same application, since the capture
        // was opened for the old window; run() then opens a new one.
        if (!again || again->window_id != window.window_id) return;
      }

      platform::Stopwatch capture_time(&clock_);
      const Frame* frame = capturer.frame();
      if (frame == nullptr) continue;
      ++stats.frames;
      stats.capture += capture_time.elapsed();
      platform::Stopwatch detect_time(&clock_);
      const auto tiles = highlights(*frame);
      stats.detect += detect_time.elapsed();
      // Read before any text recognition, so the sightings of both tiles carry a time close to the
      // frame's, not the time their reading finished.
      const double at = cb_.clock();

      for (size_t i = 0; i < std::min(TILES_READ, tiles.size()); ++i) {
        const Rect& tile = tiles[i];
        const auto key = track::tile_key(tile, frame->width, frame->height);
        now = clock_.steady_now();
        std::optional<NameReading> reading;
        // A fresh entry may hold no name and still counts as a hit, so a tile without a readable
        // name isn't recognised again every tick.
        if (auto cached = cache.fresh(key, now)) {
          reading = std::move(*cached);
        } else {
          // Opened at the first cache miss. A failure is logged once and not retried within this
          // watch; the next watch tries again.
          if (!reader && !reader_failed) {
            auto opened = desktop_.text_recognition().open();
            if (opened) {
              reader = std::move(*opened);
            } else {
              reader_failed = true;
              cb_.log("[ScreenHints] Couldn't read names: " + opened.error().message);
            }
          }
          platform::Stopwatch read_time(&clock_);
          // A tile with y 100 and h 200 gives a strip from y 244, 56 high.
          const Rect strip{tile.x, tile.y + (1.0f - NAME_STRIP) * tile.h, tile.w, NAME_STRIP * tile.h};
          if (reader) reading = pick_name(recognize(*reader, *frame, strip));
          ++stats.reads;
          stats.read += read_time.elapsed();
          cache.put(key, reading, now);
        }
        if (!reading) continue;
        // Cached readings reach the learner too. The user's own name is kept from it but still
        // handed on below.
        if (!reading->is_self && learner.saw(reading->name, now)) {
          cb_.log("[ScreenHints] Learned a name (" + std::to_string(learner.names()) + " so far)");
        }
        cb_.on_sighting({reading->name, at, reading->is_self});
      }

      now = clock_.steady_now();
      // Looked at only after a tick that had a frame, so a period can exceed 60 s; the line gets
      // its real length.
      if (now - period >= STATS_PERIOD) {
        cb_.log(track::stats_line(std::string(state_word(state)), stats, now - period));
        stats = {};
        period = now;
      }
    }
  }

  Stop& stop_;
  platform::Desktop& desktop_;
  platform::Clock& clock_;
  const Callbacks& cb_;
  std::optional<HintsStatus> reported_;
};

}  // namespace

std::unique_ptr<Hints> Hints::start(std::shared_ptr<platform::Desktop> desktop, Callbacks callbacks) {
  std::unique_ptr<Hints> hints(new Hints());
  hints->stop_ = std::make_shared<Stop>(desktop->clock());
  try {
    // The lambda owns the desktop and the callbacks and shares the Stop, because Watcher keeps
    // only references to them.
    hints->thread_ = std::thread([stop = hints->stop_, desktop = std::move(desktop), cb = std::move(callbacks)] {
      pthread_setname_np(pthread_self(), "meeting-hints");
      Watcher(*stop, *desktop, cb).run();
    });
  } catch (const std::system_error&) {
    // No thread: the handle stands and nothing watches.
  }
  return hints;
}

Hints::~Hints() {
  // Set before the join, which would otherwise wait on a thread that keeps watching. A callback
  // must not destroy the handle: it runs on the very thread being joined.
  if (stop_) stop_->set();
  if (thread_.joinable()) thread_.join();
}

bool HintsTesting::waiting(const Hints& hints) { return hints.stop_ && hints.stop_->waiting(); }

}  // namespace meeting_hints
