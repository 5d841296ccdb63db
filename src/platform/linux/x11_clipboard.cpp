#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
// Xlib's macro for its own return type would hide common::Status below.
#undef Status
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/x11_display.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Largest piece put in one property; more goes in INCR chunks of this size.
constexpr size_t MAX_CHUNK = 256 * 1024;

class Clipboard final : public X11Clipboard {
 public:
  Clipboard(Display* d, int xfixes_event_base, int wake_fd)
      : d_(d), xfixes_event_base_(xfixes_event_base), wake_fd_(wake_fd) {
    const Window root = DefaultRootWindow(d_);
    win_ = XCreateSimpleWindow(d_, root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d_, win_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
    targets_atom_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    incr_ = atom("INCR");
    multiple_ = atom("MULTIPLE");
    read_property_ = atom("SORVANE_CLIPBOARD");
    time_property_ = atom("SORVANE_TIME");
    XFixesSelectSelectionInput(d_, root, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(d_);
    chunk_ = std::min<size_t>(MAX_CHUNK, static_cast<size_t>(XMaxRequestSize(d_)) * 4 - 1024);
    thread_ = std::thread([this] { loop(); });
  }

  ~Clipboard() override {
    stop_.store(true);
    wake();
    thread_.join();
    XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
    ::close(wake_fd_);
  }

  int64_t change_count() override { return count_.load(); }

  common::Result<int64_t> own(ClipboardTargets targets) override {
    return on_loop<common::Result<int64_t>>([this, targets = std::move(targets)]() mutable -> common::Result<int64_t> {
      const Time t = server_time();
      XSetSelectionOwner(d_, clipboard_, win_, t);
      if (XGetSelectionOwner(d_, clipboard_) != win_) {
        return common::Error("clipboard_refused", "the display did not give us the clipboard");
      }
      owned_ = std::move(targets);
      owning_ = true;
      owned_time_ = t;
      return ++count_;
    });
  }

  common::Status set_targets(ClipboardTargets targets) override {
    return on_loop<common::Status>([this, targets = std::move(targets)]() mutable -> common::Status {
      if (!owning_) return common::Error("clipboard_lost", "another application has taken the clipboard");
      owned_ = std::move(targets);
      return common::ok_status();
    });
  }

  std::optional<ClipboardTargets> owned() override {
    return on_loop<std::optional<ClipboardTargets>>([this]() -> std::optional<ClipboardTargets> {
      if (!owning_) return std::nullopt;
      return owned_;
    });
  }

  common::Result<std::vector<std::string>> targets(std::chrono::milliseconds limit) override {
    return targets_until(Clock::now() + limit);
  }

  common::Result<std::string> read(std::string_view target, std::chrono::milliseconds limit) override {
    std::lock_guard lock(read_mutex_);
    return read_until(std::string(target), Clock::now() + limit);
  }

  common::Result<ClipboardTargets> read_all(std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    auto names = targets_until(deadline);
    if (!names) return names.take_error();
    std::lock_guard lock(read_mutex_);
    ClipboardTargets out;
    for (const auto& name : *names) {
      auto data = read_until(name, deadline);
      if (data) {
        out.emplace_back(name, std::move(*data));
      } else if (data.error().code != "clipboard_no_data") {
        return data.take_error();
      }
    }
    return out;
  }

 private:
  // --- calls from other threads -------------------------------------------

  template <typename R, typename F>
  R on_loop(F&& f) {
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto answer = task->get_future();
    {
      std::lock_guard lock(jobs_mutex_);
      jobs_.push_back([task] { (*task)(); });
    }
    wake();
    return answer.get();
  }

  common::Result<std::vector<std::string>> targets_until(Clock::time_point deadline) {
    common::Result<std::string> raw = [&] {
      std::lock_guard lock(read_mutex_);
      return read_until("TARGETS", deadline);
    }();
    if (!raw) {
      if (raw.error().code == "clipboard_no_data") return std::vector<std::string>{};
      return raw.take_error();
    }
    return on_loop<std::vector<std::string>>([this, bytes = std::move(*raw)] {
      std::vector<std::string> names;
      const size_t n = bytes.size() / sizeof(Atom);
      for (size_t i = 0; i < n; ++i) {
        Atom a = 0;
        std::memcpy(&a, bytes.data() + i * sizeof(Atom), sizeof(Atom));
        if (a == None) continue;
        char* name = XGetAtomName(d_, a);
        if (name == nullptr) continue;
        if (!is_protocol_target(name) && std::find(names.begin(), names.end(), name) == names.end()) {
          names.emplace_back(name);
        }
        XFree(name);
      }
      return names;
    });
  }

  // With read_mutex_ held: one conversion at a time.
  common::Result<std::string> read_until(const std::string& target, Clock::time_point deadline) {
    std::promise<common::Result<std::string>> promise;
    auto answer = promise.get_future();
    on_loop<void>([this, &promise, &target, deadline] { start_read(target, deadline, std::move(promise)); });
    return answer.get();
  }

  void wake() {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  // --- the loop thread ------------------------------------------------------

  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  // A timestamp of the server's clock, as selection ownership wants: the time
  // of a property change on our own window.
  Time server_time() {
    XChangeProperty(d_, win_, time_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    struct Match {
      Window w;
      Atom a;
    } match{win_, time_property_};
    XIfEvent(
        d_, &ev,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
          auto* m = reinterpret_cast<Match*>(arg);
          return e->type == PropertyNotify && e->xproperty.window == m->w && e->xproperty.atom == m->a;
        },
        reinterpret_cast<XPointer>(&match));
    return ev.xproperty.time;
  }

  struct Reading {
    std::string target;
    Clock::time_point deadline;
    std::promise<common::Result<std::string>> promise;
    bool incr = false;
    std::string data;
  };

  void start_read(const std::string& target, Clock::time_point deadline,
                  std::promise<common::Result<std::string>> promise) {
    // What we own ourselves is answered from memory.
    if (owning_) {
      if (target == "TARGETS") {
        std::vector<Atom> atoms;
        for (const auto& [name, data] : owned_) atoms.push_back(atom(name.c_str()));
        promise.set_value(std::string(reinterpret_cast<const char*>(atoms.data()), atoms.size() * sizeof(Atom)));
        return;
      }
      for (const auto& [name, data] : owned_) {
        if (name == target) {
          promise.set_value(data);
          return;
        }
      }
      promise.set_value(common::Error("clipboard_no_data", "the clipboard holds no " + target));
      return;
    }
    if (XGetSelectionOwner(d_, clipboard_) == None) {
      promise.set_value(common::Error("clipboard_no_data", "nobody owns the clipboard"));
      return;
    }
    XDeleteProperty(d_, win_, read_property_);
    XConvertSelection(d_, clipboard_, atom(target.c_str()), read_property_, win_, CurrentTime);
    reading_.emplace(Reading{target, deadline, std::move(promise)});
  }

  void finish_read(common::Result<std::string> result) {
    if (!reading_) return;
    reading_->promise.set_value(std::move(result));
    reading_.reset();
  }

  // The property's bytes (32-bit items as Xlib hands them over: one long
  // each), deleting it; nothing when it is gone.
  std::optional<std::pair<Atom, std::string>> take_property(Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success) {
      return std::nullopt;
    }
    std::pair<Atom, std::string> out{type, {}};
    if (data != nullptr) {
      const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
      out.second.assign(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    if (type == None) return std::nullopt;
    return out;
  }

  void on_selection_notify(const XSelectionEvent& e) {
    if (!reading_ || e.requestor != win_) return;
    if (e.property == None) {
      finish_read(common::Error("clipboard_no_data", "the clipboard's owner has no " + reading_->target));
      return;
    }
    auto got = take_property(win_, e.property);
    if (!got) {
      finish_read(common::Error("clipboard_no_data", "the clipboard's owner sent nothing"));
      return;
    }
    if (got->first == incr_) {
      reading_->incr = true;  // the pieces follow as property changes
      return;
    }
    finish_read(std::move(got->second));
  }

  void on_property_notify(const XPropertyEvent& e) {
    if (e.window == win_) {
      if (reading_ && reading_->incr && e.atom == read_property_ && e.state == PropertyNewValue) {
        auto piece = take_property(win_, read_property_);
        if (!piece || piece->second.empty()) {
          finish_read(std::move(reading_->data));
        } else {
          reading_->data += piece->second;
        }
      }
      return;
    }
    // A requestor took an INCR piece of ours: the next one, or the end.
    if (e.state != PropertyDelete) return;
    for (auto it = sends_.begin(); it != sends_.end(); ++it) {
      if (it->requestor != e.window || it->property != e.atom) continue;
      const size_t n = std::min(chunk_, it->data.size() - it->offset);
      XChangeProperty(d_, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->offset), static_cast<int>(n));
      it->offset += n;
      if (n == 0) {
        XSelectInput(d_, it->requestor, NoEventMask);
        sends_.erase(it);
      }
      return;
    }
  }

  void on_selection_request(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    // Clients that leave the property out are old ones: the target names it.
    const Atom property = r.property == None ? r.target : r.property;
    if (owning_ && r.selection == clipboard_ && r.owner == win_) {
      if (r.target == targets_atom_) {
        std::vector<long> atoms{static_cast<long>(targets_atom_), static_cast<long>(timestamp_)};
        for (const auto& [name, data] : owned_) atoms.push_back(static_cast<long>(atom(name.c_str())));
        XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        reply.property = property;
      } else if (r.target == timestamp_) {
        long t = static_cast<long>(owned_time_);
        XChangeProperty(d_, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        reply.property = property;
      } else if (r.target != multiple_) {
        for (const auto& [name, data] : owned_) {
          if (atom(name.c_str()) != r.target) continue;
          if (data.size() > chunk_) {
            long size = static_cast<long>(data.size());
            XSelectInput(d_, r.requestor, PropertyChangeMask);
            XChangeProperty(d_, r.requestor, property, incr_, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            sends_.push_back(Send{r.requestor, property, r.target, data, 0});
          } else {
            XChangeProperty(d_, r.requestor, property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
          }
          reply.property = property;
          break;
        }
      }
    }
    XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  void handle(XEvent& ev) {
    if (ev.type == xfixes_event_base_ + XFixesSelectionNotify) {
      const auto& n = *reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
      if (n.selection != clipboard_) return;
      // Our own taking of the clipboard was counted when it happened.
      if (n.owner == win_ && n.selection_timestamp == owned_time_) return;
      ++count_;
      return;
    }
    switch (ev.type) {
      case SelectionRequest:
        on_selection_request(ev.xselectionrequest);
        break;
      case SelectionClear:
        if (ev.xselectionclear.selection == clipboard_) {
          owning_ = false;
          owned_.clear();
        }
        break;
      case SelectionNotify:
        on_selection_notify(ev.xselection);
        break;
      case PropertyNotify:
        on_property_notify(ev.xproperty);
        break;
      default:
        break;
    }
  }

  void loop() {
    const int xfd = ConnectionNumber(d_);
    while (!stop_.load()) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(jobs_mutex_);
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        handle(ev);
      }
      if (reading_ && Clock::now() >= reading_->deadline) {
        finish_read(common::Error("clipboard_timeout", "the clipboard's owner did not answer in time"));
      }
      int wait_ms = 1000;
      if (reading_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(reading_->deadline - Clock::now());
        wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1000));
      }
      {
        std::lock_guard lock(jobs_mutex_);
        if (!jobs_.empty()) wait_ms = 0;
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, wait_ms) > 0 && (fds[1].revents & POLLIN)) {
        uint64_t drained = 0;
        (void)!::read(wake_fd_, &drained, sizeof drained);
      }
    }
    // Whoever still waits gets an answer.
    std::lock_guard lock(jobs_mutex_);
    for (auto& job : jobs_) job();
    jobs_.clear();
    if (reading_) finish_read(common::Error("clipboard_timeout", "the clipboard is closing"));
  }

  struct Send {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    size_t offset;
  };

  Display* const d_;
  const int xfixes_event_base_;
  const int wake_fd_;
  Window win_ = None;
  Atom clipboard_ = None, targets_atom_ = None, timestamp_ = None, incr_ = None, multiple_ = None;
  Atom read_property_ = None, time_property_ = None;
  size_t chunk_ = MAX_CHUNK;

  std::atomic<int64_t> count_{0};
  std::atomic<bool> stop_{false};
  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
  std::mutex read_mutex_;

  // The loop thread's own.
  ClipboardTargets owned_;
  bool owning_ = false;
  Time owned_time_ = CurrentTime;
  std::optional<Reading> reading_;
  std::vector<Send> sends_;

  std::thread thread_;
};

}  // namespace

bool X11Clipboard::is_protocol_target(std::string_view target) {
  return target == "TARGETS" || target == "TIMESTAMP" || target == "MULTIPLE" || target == "SAVE_TARGETS" ||
         target == "DELETE" || target == "INSERT_SELECTION" || target == "INSERT_PROPERTY";
}

std::unique_ptr<X11Clipboard> X11Clipboard::open(std::string* why_not) {
  Display* d = x11::open_display(why_not);
  if (d == nullptr) return nullptr;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) {
    if (why_not) *why_not = "the display has no XFIXES extension";
    XCloseDisplay(d);
    return nullptr;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    if (why_not) *why_not = std::string("no event descriptor: ") + std::strerror(errno);
    XCloseDisplay(d);
    return nullptr;
  }
  return std::make_unique<Clipboard>(d, event_base, wake);
}

}  // namespace platform
