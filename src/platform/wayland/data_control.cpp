/*
 * Serves and reads the seat's selection through either of two Wayland protocols, with one template
 * written against a small traits struct per protocol. Public calls hand a task to the loop's
 * thread, which owns the protocol objects, and wait for its answer; the compositor's events arrive
 * on that thread and update the same State. take() makes our data the selection, on_send() hands
 * it to whoever asks, and on_selection() notes each new owner. Pipe transfers stay off the loop:
 * the caller's thread reads, and a detached thread writes.
 */
#include "platform/wayland/data_control.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wayland-client.h>

#include "ext-data-control-v1-client-protocol.h"
#include "platform/wayland/loop.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace platform::wayland {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The two protocols are one in shape; each names its own objects.
struct Wlr {
  using Manager = zwlr_data_control_manager_v1;
  using Device = zwlr_data_control_device_v1;
  using Source = zwlr_data_control_source_v1;
  using Offer = zwlr_data_control_offer_v1;
  using DeviceListener = zwlr_data_control_device_v1_listener;
  using SourceListener = zwlr_data_control_source_v1_listener;
  using OfferListener = zwlr_data_control_offer_v1_listener;
  static constexpr const wl_interface* MANAGER = &zwlr_data_control_manager_v1_interface;
  // The highest version to ask for; bind() lowers it to what the compositor announced, since
  // binding a higher one is a protocol error. Version 2 is where this protocol gained the primary
  // selection event; the ext protocol has it from version 1.
  static constexpr uint32_t VERSION = 2;
  static Device* device(Manager* m, wl_seat* seat) { return zwlr_data_control_manager_v1_get_data_device(m, seat); }
  static Source* source(Manager* m) { return zwlr_data_control_manager_v1_create_data_source(m); }
  static void offer(Source* s, const char* mime) { zwlr_data_control_source_v1_offer(s, mime); }
  static void set_selection(Device* d, Source* s) { zwlr_data_control_device_v1_set_selection(d, s); }
  static void destroy(Source* s) { zwlr_data_control_source_v1_destroy(s); }
  static void destroy(Offer* o) { zwlr_data_control_offer_v1_destroy(o); }
  static void destroy(Device* d) { zwlr_data_control_device_v1_destroy(d); }
  static void destroy(Manager* m) { zwlr_data_control_manager_v1_destroy(m); }
  static void receive(Offer* o, const char* mime, int fd) { zwlr_data_control_offer_v1_receive(o, mime, fd); }
  static void listen(Device* d, const DeviceListener* l, void* data) { zwlr_data_control_device_v1_add_listener(d, l, data); }
  static void listen(Source* s, const SourceListener* l, void* data) { zwlr_data_control_source_v1_add_listener(s, l, data); }
  static void listen(Offer* o, const OfferListener* l, void* data) { zwlr_data_control_offer_v1_add_listener(o, l, data); }
};

struct Ext {
  using Manager = ext_data_control_manager_v1;
  using Device = ext_data_control_device_v1;
  using Source = ext_data_control_source_v1;
  using Offer = ext_data_control_offer_v1;
  using DeviceListener = ext_data_control_device_v1_listener;
  using SourceListener = ext_data_control_source_v1_listener;
  using OfferListener = ext_data_control_offer_v1_listener;
  static constexpr const wl_interface* MANAGER = &ext_data_control_manager_v1_interface;
  static constexpr uint32_t VERSION = 1;
  static Device* device(Manager* m, wl_seat* seat) { return ext_data_control_manager_v1_get_data_device(m, seat); }
  static Source* source(Manager* m) { return ext_data_control_manager_v1_create_data_source(m); }
  static void offer(Source* s, const char* mime) { ext_data_control_source_v1_offer(s, mime); }
  static void set_selection(Device* d, Source* s) { ext_data_control_device_v1_set_selection(d, s); }
  static void destroy(Source* s) { ext_data_control_source_v1_destroy(s); }
  static void destroy(Offer* o) { ext_data_control_offer_v1_destroy(o); }
  static void destroy(Device* d) { ext_data_control_device_v1_destroy(d); }
  static void destroy(Manager* m) { ext_data_control_manager_v1_destroy(m); }
  static void receive(Offer* o, const char* mime, int fd) { ext_data_control_offer_v1_receive(o, mime, fd); }
  static void listen(Device* d, const DeviceListener* l, void* data) { ext_data_control_device_v1_add_listener(d, l, data); }
  static void listen(Source* s, const SourceListener* l, void* data) { ext_data_control_source_v1_add_listener(s, l, data); }
  static void listen(Offer* o, const OfferListener* l, void* data) { ext_data_control_offer_v1_add_listener(o, l, data); }
};

common::Error lost() { return common::Error("clipboard_lost", "another application took the clipboard"); }
common::Error gone() { return common::Error("clipboard_timeout", "the Wayland compositor did not answer in time"); }

// Writes `data` to `fd` and closes it, giving the reader at most SEND_LIMIT.
void send_bytes(int fd, std::shared_ptr<const std::string> data) {
  // The thread is detached and owns both `fd` and a share of the bytes, so the loop goes on
  // dispatching and the source may be cancelled while the transfer is still running.
  std::thread([fd, data = std::move(data)] {
    // A reader that goes away must not end the program: the write's SIGPIPE
    // stays pending on this thread, and goes with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // One deadline covers the whole transfer: a reader that takes a little at a time does not get
    // a fresh allowance with each write.
    const auto until = Steady::now() + SEND_LIMIT;
    size_t off = 0;
    while (off < data->size()) {
      const ssize_t n = ::write(fd, data->data() + off, data->size() - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN means the pipe is full, so control falls through to poll for the time that is left.
      // Other errors, such as EPIPE from a reader that closed its end, finish the transfer.
      if (n < 0 && errno != EAGAIN) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    }
    ::close(fd);
  }).detach();
}

// Reads `fd` to its end within `limit`, then closes it.
common::Result<std::string> read_until_end(int fd, std::chrono::milliseconds limit) {
  const auto until = Steady::now() + limit;
  std::string out;
  char buf[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
    if (left <= 0) {
      ::close(fd);
      return common::Error("clipboard_timeout", "the clipboard's owner did not hand its data over in time");
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // A poll that timed out goes back to the top, where the spent deadline closes the pipe and
    // returns the timeout error.
    if (r <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero bytes means that no write end is open any more, which is how the owner marks the end of
    // its data.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The clipboard over protocol P, which supplies the object types and calls. State is a separate
// shared object because tasks queued on the loop, and the listeners' raw pointers, need it after
// this object has gone.
template <typename P>
class DataControl final : public SelectionClipboard {
 public:
  using Manager = typename P::Manager;
  using Device = typename P::Device;
  using Source = typename P::Source;
  using Offer = typename P::Offer;

  // Everything below lives on the loop's thread, except `count` and the watch.
  struct State {
    Manager* manager = nullptr;
    Device* device = nullptr;
    Offer* selection = nullptr;
    Offer* primary = nullptr;
    // The MIME types of each live offer, collected by on_offer() before a selection event names
    // the offer.
    std::map<Offer*, std::vector<std::string>> offered;
    Source* own_source = nullptr;
    // What each of our sources hands out. An entry stays until its source is cancelled, so a
    // request for a source that was just replaced still gets that source's data.
    std::map<Source*, std::shared_ptr<const ClipboardTargets>> served;
    // Empty optional: the selection is not ours. An empty list inside it: we cleared the selection
    // ourselves, which still counts as owning it.
    std::optional<ClipboardTargets> owned;
    // Set by take() and used up by the next on_selection(), to tell the echo of our own request
    // from another client's selection; `own_counts` says whether that echo raises `count`.
    bool expecting_own = false;
    bool own_counts = false;
    bool finished = false;
    // Atomic because change_count() reads it on the caller's thread without going through the
    // loop.
    std::atomic<int64_t> count{0};
    std::mutex watch_mutex;
    std::function<void()> watch;  // guarded by watch_mutex
  };

  DataControl(std::shared_ptr<Loop> loop, std::shared_ptr<State> state)
      : loop_(std::move(loop)), state_(std::move(state)) {}

  ~DataControl() override {
    // The objects go on the loop's thread; the state goes with the last task.
    loop_->post([state = state_](wl_display* d) {
      for (auto& [source, data] : state->served) P::destroy(source);
      state->served.clear();
      if (state->selection) P::destroy(state->selection);
      // One offer may stand in both places and must be destroyed once.
      if (state->primary && state->primary != state->selection) P::destroy(state->primary);
      if (state->device) P::destroy(state->device);
      if (state->manager) P::destroy(state->manager);
      wl_display_flush(d);
    });
  }

  static std::shared_ptr<State> bind(wl_registry* registry, const DataControlGlobal& global, wl_seat* seat) {
    auto state = std::make_shared<State>();
    state->manager = static_cast<Manager*>(
        wl_registry_bind(registry, global.name, P::MANAGER, std::min(global.version, P::VERSION)));
    state->device = P::device(state->manager, seat);
    // The listener keeps a raw pointer to the state, so the state must outlive the device. The
    // destructor's task ensures this by holding a share while it destroys the device.
    P::listen(state->device, &DEVICE_LISTENER, state.get());
    return state;
  }

  int64_t change_count() override { return state_->count.load(); }

  common::Result<int64_t> own(ClipboardTargets targets) override {
    auto done = loop_->run([state = state_, targets = std::move(targets)](wl_display* d) mutable {
      take(*state, d, std::move(targets), true);
      // Read in the same task as the change, so no later selection can slip in between and the
      // caller gets the count that belongs to its own data.
      return state->count.load();
    }, CALL_LIMIT);
    if (!done) return gone();
    return *done;
  }

  common::Status set_targets(ClipboardTargets targets) override {
    auto done = loop_->run([state = state_, targets = std::move(targets)](wl_display* d) mutable {
      // Checked on the loop together with the replacement: once another client has the selection,
      // this must not take it back, and the caller gets "clipboard_lost".
      if (!state->owned) return false;
      take(*state, d, std::move(targets), false);
      return true;
    }, CALL_LIMIT);
    if (!done) return gone();
    if (!*done) return lost();
    return common::ok_status();
  }

  std::optional<ClipboardTargets> owned() override {
    auto got = loop_->run([state = state_](wl_display*) { return state->owned; }, CALL_LIMIT);
    // No answer from the loop within CALL_LIMIT reads the same as not owning the selection.
    return got ? *got : std::nullopt;
  }

  common::Result<std::vector<std::string>> targets(std::chrono::milliseconds limit) override {
    auto got = loop_->run([state = state_](wl_display*) {
      std::vector<std::string> out;
      // Our own selection comes back from the compositor as an offer too. Looking at `owned` first
      // answers from memory instead of asking ourselves through a pipe.
      if (state->owned) {
        for (const auto& [name, data] : *state->owned) out.push_back(name);
      } else if (state->selection) {
        out = state->offered[state->selection];
      }
      return out;
    }, limit);
    if (!got) return gone();
    return *got;
  }

  common::Result<std::string> read(std::string_view target, std::chrono::milliseconds limit) override {
    const auto until = Steady::now() + limit;
    struct Started {
      std::optional<std::string> own;
      int fd = -1;
      bool offered = false;
    };
    // The loop's part is short: find the data in memory, or ask the owner to write into a new
    // pipe. The wait for the bytes happens afterwards on the caller's thread, so a slow owner does
    // not stall the loop.
    auto started = loop_->run([state = state_, target = std::string(target)](wl_display* d) {
      Started s;
      if (state->owned) {
        for (const auto& [name, data] : *state->owned) {
          if (name == target) s.own = data;
        }
        s.offered = s.own.has_value();
        return s;
      }
      if (!state->selection) return s;
      const auto& types = state->offered[state->selection];
      if (std::find(types.begin(), types.end(), target) == types.end()) return s;
      s.offered = true;
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return s;
      P::receive(state->selection, target.c_str(), fds[1]);
      // The flush sends the request and the write end to the compositor. Our copy of that end is
      // closed next; were it left open, read_until_end() would never see the end of the data.
      wl_display_flush(d);
      ::close(fds[1]);
      s.fd = fds[0];
      return s;
    }, limit);
    if (!started) return gone();
    if (started->own) return std::move(*started->own);
    if (!started->offered || started->fd < 0) {
      return common::Error("clipboard_no_data", "the clipboard holds nothing as " + std::string(target));
    }
    // What the loop's task used comes off the limit: of 500 ms with 120 ms spent, 380 ms remain
    // for the pipe. The floor of 1 ms still allows one look at it.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()), 1ms);
    return read_until_end(started->fd, left);
  }

  // The types are read one after another under a shared deadline. With 1000 ms and a first type
  // that took 700 ms, the next has 300 ms.
  common::Result<ClipboardTargets> read_all(std::chrono::milliseconds limit) override {
    const auto until = Steady::now() + limit;
    if (auto mine = owned()) return std::move(*mine);
    auto names = targets(limit);
    if (!names) return names.error();
    ClipboardTargets out;
    for (const auto& name : *names) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now());
      if (left <= 0ms) return common::Error("clipboard_timeout", "the clipboard's owner did not hand its data over in time");
      auto data = read(name, left);
      if (data) {
        // A timeout ends the whole read, while a type that fails for another reason, such as a
        // selection that changed since the names were listed, is left out and the rest are still
        // tried.
        out.emplace_back(name, std::move(*data));
      } else if (data.error().code == "clipboard_timeout") {
        return data.error();
      }
    }
    return out;
  }

  void watch_requests(std::function<void()> seen) override {
    std::lock_guard lock(state_->watch_mutex);
    state_->watch = std::move(seen);
  }

  void stop_watching() override {
    std::lock_guard lock(state_->watch_mutex);
    state_->watch = nullptr;
  }

 private:
  static constexpr std::chrono::milliseconds CALL_LIMIT{2000};

  // On the loop: a new source serving `targets` (none: the selection
  // cleared) becomes the selection, and the compositor's word on it has
  // arrived before this returns. `new_owner` counts as a change; a
  // replacement of what we own does not.
  static void take(State& state, wl_display* d, ClipboardTargets targets, bool new_owner) {
    Source* source = nullptr;
    if (!targets.empty()) {
      // The MIME types must be offered before set_selection; the protocol treats a later offer on
      // that source as an error.
      source = P::source(state.manager);
      P::listen(source, &SOURCE_LISTENER, &state);
      // A copy for `served`, because `targets` itself moves into `owned` below.
      auto data = std::make_shared<const ClipboardTargets>(targets);
      for (const auto& [name, bytes] : *data) P::offer(source, name.c_str());
      state.served[source] = std::move(data);
    }
    // These fields are set before the request goes out, since the roundtrip runs on_selection()
    // and on_cancelled() inside this call. With `own_source` already naming the new source, the
    // old one's cancellation leaves `owned` alone. From a count of 7, own() ends at 8 and
    // set_targets() stays at 7.
    state.expecting_own = true;
    state.own_counts = new_owner;
    state.own_source = source;
    state.owned = std::move(targets);
    P::set_selection(state.device, source);
    wl_display_roundtrip(d);
    // A selection that was already empty is not announced again.
    if (state.expecting_own) {
      state.expecting_own = false;
      if (new_owner) ++state.count;
    }
  }

  static void on_data_offer(void* data, Device*, Offer* offer) {
    auto& state = *static_cast<State*>(data);
    // Creates the empty list, so that an offer without types is known as well.
    state.offered[offer];
    P::listen(offer, &OFFER_LISTENER, &state);
  }

  static void on_offer(void* data, Offer* offer, const char* mime) {
    static_cast<State*>(data)->offered[offer].emplace_back(mime);
  }

  // Destroys an offer that neither selection uses any more. Callers store the new offer first;
  // otherwise the old one would still look in use and be kept.
  static void forget(State& state, Offer* offer) {
    if (offer == nullptr || offer == state.selection || offer == state.primary) return;
    state.offered.erase(offer);
    P::destroy(offer);
  }

  static void on_selection(void* data, Device*, Offer* offer) {
    auto& state = *static_cast<State*>(data);
    Offer* old = state.selection;
    state.selection = offer;
    forget(state, old);
    if (state.expecting_own) {
      state.expecting_own = false;
      if (state.own_counts) ++state.count;
      return;
    }
    // Another client set or cleared the selection, so what we held is no longer on the clipboard.
    ++state.count;
    state.owned.reset();
    state.own_source = nullptr;
  }

  // The primary selection is tracked just to release its offers; it does not touch `count` or
  // `owned`.
  static void on_primary(void* data, Device*, Offer* offer) {
    auto& state = *static_cast<State*>(data);
    Offer* old = state.primary;
    state.primary = offer;
    forget(state, old);
  }

  static void on_finished(void* data, Device*) {
    auto& state = *static_cast<State*>(data);
    state.finished = true;
    state.owned.reset();
  }

  static void on_send(void* data, Source* source, const char* mime, int32_t fd) {
    auto& state = *static_cast<State*>(data);
    std::shared_ptr<const std::string> bytes;
    // Looked up by source rather than in `owned`, which may already hold newer data.
    if (auto it = state.served.find(source); it != state.served.end()) {
      for (const auto& [name, value] : *it->second) {
        if (name == mime) bytes = std::make_shared<const std::string>(value);
      }
    }
    // Closing without writing lets the requester see an empty result instead of waiting.
    if (!bytes) {
      ::close(fd);
      return;
    }
    send_bytes(fd, std::move(bytes));
    std::function<void()> seen;
    {
      // The watch fires once per registration. It is moved out under the lock and called after it
      // is released, so the callback can register again without deadlock.
      std::lock_guard lock(state.watch_mutex);
      seen = std::move(state.watch);
      state.watch = nullptr;
    }
    if (seen) seen();
  }

  static void on_cancelled(void* data, Source* source) {
    auto& state = *static_cast<State*>(data);
    state.served.erase(source);
    // A source that was merely replaced by take() is no longer `own_source`, so only the loss of
    // the current one ends ownership.
    if (state.own_source == source) {
      state.own_source = nullptr;
      state.owned.reset();
    }
    P::destroy(source);
  }

  // The order follows the protocol's events. The selection and primary handlers have the same
  // signature, so swapping them would compile and mix up the two.
  static constexpr typename P::DeviceListener DEVICE_LISTENER{&on_data_offer, &on_selection, &on_finished, &on_primary};
  static constexpr typename P::SourceListener SOURCE_LISTENER{&on_send, &on_cancelled};
  static constexpr typename P::OfferListener OFFER_LISTENER{&on_offer};

  const std::shared_ptr<Loop> loop_;
  const std::shared_ptr<State> state_;
};

template <typename P>
std::shared_ptr<SelectionClipboard> make(std::shared_ptr<Loop> loop, wl_registry* registry,
                                         const DataControlGlobal& global, wl_seat* seat) {
  auto state = DataControl<P>::bind(registry, global, seat);
  // The first selection arrives with the device.
  wl_display_roundtrip(loop->display());
  return std::make_shared<DataControl<P>>(std::move(loop), std::move(state));
}

}  // namespace

std::shared_ptr<SelectionClipboard> data_control(std::shared_ptr<Loop> loop, wl_registry* registry,
                                                 DataControlGlobal global, wl_seat* seat, std::string* why_not) {
  auto clipboard = global.ext ? make<Ext>(loop, registry, global, seat) : make<Wlr>(loop, registry, global, seat);
  // A protocol error is fatal to a Wayland connection, so a refused bind shows up here, after the
  // roundtrip in make().
  if (wl_display_get_error(loop->display()) != 0) {
    if (why_not) *why_not = "the compositor refused the data-control device";
    return nullptr;
  }
  return clipboard;
}

}  // namespace platform::wayland
