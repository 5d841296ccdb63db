/*
 * Owns, serves and reads the X11 CLIPBOARD and PRIMARY selections on one thread with its own
 * display connection. Calls that touch selection state are queued as jobs from other threads; an
 * eventfd wakes the loop and the caller waits for the result, so that state needs no lock. Each
 * round of the loop runs the jobs, handles X events, ends overdue reads and transfers, and sleeps
 * until the next deadline. Reading from another application spans several events, so a promise
 * carries the result back, one read at a time. Data too large for one property goes out in INCR
 * pieces, driven by the requestor deleting each one.
 */
#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>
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
#include "platform/linux/x11_properties.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Largest piece put in one property; more goes in INCR chunks of this size.
constexpr size_t MAX_CHUNK = 256 * 1024;

// One target we serve: its atom, and bytes that every transfer shares.
struct Served {
  // The name answers reads of our own selection, the atom matches requests from other clients.
  std::string name;
  Atom atom = None;
  // A transfer under way holds its own reference, so replacing the served list does not disturb
  // the bytes it is still sending.
  std::shared_ptr<const std::string> data;
};

// A selection we may own, and what we serve as it.
struct Selection {
  Atom atom = None;
  bool owning = false;
  // The server time at which ownership was taken: the answer to TIMESTAMP, the mark that tells our
  // own ownership event from others, and the time used to let PRIMARY go.
  Time time = CurrentTime;
  std::vector<Served> served;
};

// An INCR transfer under way: the requestor takes a piece by deleting the
// property, and we put the next one.
struct Send {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  Atom selection = None;
  std::shared_ptr<const std::string> data;
  // Bytes already put into the property; it reaches the data's size one step before the transfer
  // ends, because an empty piece must still follow.
  size_t offset = 0;
  // Pushed forward with each piece; once it has passed, the loop drops the transfer, so a
  // requestor that stops reading does not hold a slot for good.
  Clock::time_point idle_until;
};

class Clipboard final : public X11Clipboard {
 public:
  // Takes over the display and the event descriptor; the destructor closes both.
  Clipboard(Display* d, int xfixes_event_base, int wake_fd, X11ClipboardLimits limits)
      : d_(d), xfixes_event_base_(xfixes_event_base), wake_fd_(wake_fd), limits_(limits) {
    const Window root = DefaultRootWindow(d_);
    // This window is never mapped. It is the owner the server sees and also the requestor of our
    // reads.
    win_ = XCreateSimpleWindow(d_, root, -10, -10, 1, 1, 0, 0, 0);
    // server_time() and incoming INCR pieces both depend on property events for this window.
    XSelectInput(d_, win_, PropertyChangeMask);
    clipboard_.atom = atom("CLIPBOARD");
    primary_.atom = XA_PRIMARY;
    targets_atom_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    incr_ = atom("INCR");
    multiple_ = atom("MULTIPLE");
    read_property_ = atom("SORVANE_CLIPBOARD");
    time_property_ = atom("SORVANE_TIME");
    // The server gives each client the window numbers under one base: the
    // bits outside this mask tell whose a window is.
    client_mask_ = ~static_cast<XID>(xcb_get_setup(XGetXCBConnection(d_))->resource_id_mask);
    // An owner that destroys its window or closes its connection is reported too, so the change
    // count also moves when the clipboard is lost without a new owner.
    XFixesSelectSelectionInput(d_, root, clipboard_.atom,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(d_);
    // XMaxRequestSize counts four-byte units, and 1024 bytes are left for the request's own
    // header. With 65535 units this gives 262140 - 1024 = 261116, slightly below MAX_CHUNK, so the
    // smaller number wins.
    chunk_ = std::min<size_t>(MAX_CHUNK, static_cast<size_t>(XMaxRequestSize(d_)) * 4 - 1024);
    // Started last, since the loop uses the fields set above; from here until the join in the
    // destructor the display belongs to that thread.
    thread_ = std::thread([this] { loop(); });
  }

  ~Clipboard() override {
    // The flag is set before the wake so the loop sees it on its next round. The join must come
    // before the closes below, because the loop still uses the display and the descriptor.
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
      // A real server time instead of CurrentTime, because it is later served as TIMESTAMP and
      // compared in handle().
      const Time t = server_time();
      XSetSelectionOwner(d_, clipboard_.atom, win_, t);
      // XSetSelectionOwner reports nothing, and the server ignores a request whose time is out of
      // date, so the owner is asked back.
      if (XGetSelectionOwner(d_, clipboard_.atom) != win_) {
        return common::Error("clipboard_refused", "the display did not give us the clipboard");
      }
      // Transfers of the earlier contents end here; their requestors would otherwise go on
      // receiving data that is no longer the clipboard's.
      drop_sends(clipboard_.atom);
      clipboard_.served = served_from(targets);
      clipboard_.owning = true;
      clipboard_.time = t;
      // A PRIMARY mirror belonged to the previous contents, so it is undone with them.
      give_primary_back();
      // Counted here so the caller learns the number of its own change; handle() skips the
      // matching event, and one taking counts once.
      return ++count_;
    });
  }

  // Replaces the contents without taking ownership again, so the change count stays as it is and
  // INCR transfers under way finish with the old bytes.
  common::Status set_targets(ClipboardTargets targets) override {
    return on_loop<common::Status>([this, targets = std::move(targets)]() mutable -> common::Status {
      if (!clipboard_.owning) return common::Error("clipboard_lost", "another application has taken the clipboard");
      clipboard_.served = served_from(targets);
      // Keeps the mirror in step; the copied list shares the data rather than duplicating it.
      if (primary_mirrors_ && primary_.owning) primary_.served = clipboard_.served;
      return common::ok_status();
    });
  }

  std::optional<ClipboardTargets> owned() override {
    return on_loop<std::optional<ClipboardTargets>>([this]() -> std::optional<ClipboardTargets> {
      if (!clipboard_.owning) return std::nullopt;
      return targets_of(clipboard_.served);
    });
  }

  // The atom may be read from the calling thread because it is set in the constructor and not
  // changed afterwards.
  common::Result<std::vector<std::string>> targets(std::chrono::milliseconds limit) override {
    return targets_until(clipboard_.atom, Clock::now() + limit);
  }

  common::Result<std::string> read(std::string_view target, std::chrono::milliseconds limit) override {
    // read_until expects this lock to be held already; targets() leaves it to targets_until.
    std::lock_guard lock(read_mutex_);
    return read_until(clipboard_.atom, std::string(target), Clock::now() + limit);
  }

  // The limit becomes one deadline for the list of names and all the reads after it, not a fresh
  // limit for each target.
  common::Result<ClipboardTargets> read_all(std::chrono::milliseconds limit) override {
    return read_all_of(clipboard_.atom, Clock::now() + limit);
  }

  common::Result<ClipboardTargets> read_all_primary(std::chrono::milliseconds limit) override {
    return read_all_of(primary_.atom, Clock::now() + limit);
  }

  common::Status mirror_to_primary(std::chrono::milliseconds limit) override {
    // What PRIMARY holds is read first (an owner that does not answer in
    // time leaves nothing to give back); a mirror made before keeps what it
    // saved.
    const bool mirroring = on_loop<bool>([this] { return primary_mirrors_ && primary_.owning; });
    // Empty optional: keep what an earlier mirror saved. Present but without targets: there is
    // nothing to give back.
    std::optional<ClipboardTargets> saved;
    if (!mirroring) {
      // Read on the calling thread, not inside a job, because the loop must be free to handle the
      // events that bring the answer.
      auto held = read_all_of(primary_.atom, Clock::now() + limit);
      saved = held ? std::move(*held) : ClipboardTargets{};
    }
    return on_loop<common::Status>([this, saved = std::move(saved)]() mutable -> common::Status {
      // Ownership may have been lost while PRIMARY was being read, so it is checked in the same
      // job that takes PRIMARY.
      if (!clipboard_.owning) return common::Error("clipboard_lost", "another application has taken the clipboard");
      const Time t = server_time();
      XSetSelectionOwner(d_, primary_.atom, win_, t);
      if (XGetSelectionOwner(d_, primary_.atom) != win_) {
        return common::Error("clipboard_refused", "the display did not give us the primary selection");
      }
      drop_sends(primary_.atom);
      // Stored only after PRIMARY was really taken; a refusal leaves the earlier saved contents
      // alone.
      if (saved) primary_saved_ = std::move(*saved);
      primary_.served = clipboard_.served;
      primary_.owning = true;
      primary_.time = t;
      primary_mirrors_ = true;
      return common::ok_status();
    });
  }

  void watch_requests(std::function<void()> seen) override {
    on_loop<void>([this, seen = std::move(seen)]() mutable {
      watch_ = std::move(seen);
      // Cleared first: with no window found below it stays empty, and then a request from any
      // other client satisfies the watch.
      watch_client_.reset();
      // The same window the paste's keys go to.
      auto front = x11::keyboard_window(d_);
      if (!front) front = x11::window_property(d_, DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW");
      // Keeps the client's part of the window number, so any window of that application matches.
      // With a resource mask of 0x1fffff, window 0x2a00007 becomes 0x2a00000.
      if (front) watch_client_ = *front & client_mask_;
    });
  }

  void stop_watching() override {
    // Waits for the loop, so the callback is neither running nor able to start once this returns.
    // For the same reason it must not be called from the callback itself.
    on_loop<void>([this] { watch_ = nullptr; });
  }

  size_t transfers_in_flight() override { return in_flight_.load(); }

 private:
  // --- calls from other threads -------------------------------------------

  template <typename R, typename F>
  R on_loop(F&& f) {
    // packaged_task cannot be copied but std::function needs a copyable target, hence the shared
    // pointer. An exception in the job reaches the caller through the future. Calling on_loop from
    // the loop thread would wait on itself forever.
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto answer = task->get_future();
    {
      std::lock_guard lock(jobs_mutex_);
      jobs_.push_back([task] { (*task)(); });
    }
    wake();
    return answer.get();
  }

  common::Result<std::vector<std::string>> targets_until(Atom selection, Clock::time_point deadline) {
    // The lock covers the conversion alone and is released before the names are looked up.
    common::Result<std::string> raw = [&] {
      std::lock_guard lock(read_mutex_);
      return read_until(selection, "TARGETS", deadline);
    }();
    if (!raw) {
      // No owner, or an owner without TARGETS, means an empty list; a timeout is passed on as an
      // error.
      if (raw.error().code == "clipboard_no_data") return std::vector<std::string>{};
      return raw.take_error();
    }
    return on_loop<std::vector<std::string>>([this, bytes = std::move(*raw)] {
      std::vector<std::string> names;
      // The bytes are an array of Atoms in memory layout. With eight-byte Atoms, as on 64-bit
      // Linux, 24 bytes give three names; an incomplete item at the end is ignored.
      const size_t n = bytes.size() / sizeof(Atom);
      for (size_t i = 0; i < n; ++i) {
        Atom a = 0;
        std::memcpy(&a, bytes.data() + i * sizeof(Atom), sizeof(Atom));
        if (a == None) continue;
        char* name = XGetAtomName(d_, a);
        if (name == nullptr) continue;
        // Protocol targets carry no contents, and a name listed twice would be read twice by
        // read_all_of.
        if (!is_protocol_target(name) && std::find(names.begin(), names.end(), name) == names.end()) {
          names.emplace_back(name);
        }
        XFree(name);
      }
      return names;
    });
  }

  common::Result<ClipboardTargets> read_all_of(Atom selection, Clock::time_point deadline) {
    auto names = targets_until(selection, deadline);
    if (!names) return names.take_error();
    // Taken only now, because targets_until locks the same non-recursive mutex itself.
    std::lock_guard lock(read_mutex_);
    ClipboardTargets out;
    for (const auto& name : *names) {
      auto data = read_until(selection, name, deadline);
      if (data) {
        out.emplace_back(name, std::move(*data));
      } else if (data.error().code != "clipboard_no_data") {
        // A target that turns out to have no data is left out of the result, while any other
        // error, such as the shared deadline passing, gives up the whole read.
        return data.take_error();
      }
    }
    return out;
  }

  // With read_mutex_ held: one conversion at a time.
  common::Result<std::string> read_until(Atom selection, const std::string& target, Clock::time_point deadline) {
    std::promise<common::Result<std::string>> promise;
    auto answer = promise.get_future();
    // The job may refer to these locals because on_loop returns only after it has run. The promise
    // then lives in the loop's state, and the wait below ends with the data, an error or the
    // loop's timeout.
    on_loop<void>([this, &promise, &target, selection, deadline] {
      start_read(selection, target, deadline, std::move(promise));
    });
    return answer.get();
  }

  void wake() {
    // An eventfd adds up what is written to it, so several wakes before the loop looks merge into
    // one.
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  // --- the loop thread ------------------------------------------------------

  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  Selection* selection_of(Atom a) {
    if (a == clipboard_.atom) return &clipboard_;
    if (a == primary_.atom) return &primary_;
    return nullptr;
  }

  // Moves the data out of `targets`, leaving its strings used up; the names are copied.
  std::vector<Served> served_from(ClipboardTargets& targets) {
    std::vector<Served> out;
    out.reserve(targets.size());
    for (auto& [name, data] : targets) {
      out.push_back({name, atom(name.c_str()), std::make_shared<const std::string>(std::move(data))});
    }
    return out;
  }

  static ClipboardTargets targets_of(const std::vector<Served>& served) {
    ClipboardTargets out;
    for (const auto& s : served) out.emplace_back(s.name, *s.data);
    return out;
  }

  // PRIMARY, mirroring the clipboard, gets back what it held before the
  // mirror (or is let go when that was nothing).
  void give_primary_back() {
    if (!primary_mirrors_) return;
    // Cleared before the ownership check, so a mirror already lost to another client is forgotten
    // as well.
    primary_mirrors_ = false;
    ClipboardTargets saved = std::move(primary_saved_);
    primary_saved_.clear();
    if (!primary_.owning) return;
    drop_sends(primary_.atom);
    if (saved.empty()) {
      // Uses the time PRIMARY was taken: if another client has become owner since, the server sees
      // an older time and leaves that owner in place.
      XSetSelectionOwner(d_, primary_.atom, None, primary_.time);
      primary_.owning = false;
      primary_.served.clear();
    } else {
      // The former owner cannot be made owner again, so we stay owner and serve the copy of its
      // contents.
      primary_.served = served_from(saved);
    }
  }

  // A timestamp of the server's clock, as selection ownership wants: the time
  // of a property change on our own window.
  Time server_time() {
    // Appending nothing changes no contents but still makes the server send a PropertyNotify
    // carrying its time.
    XChangeProperty(d_, win_, time_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    struct Match {
      Window w;
      Atom a;
    } match{win_, time_property_};
    // Blocks until the matching event comes and removes only that one; the others stay queued in
    // order for the loop.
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
    // Set once the owner has announced a piecewise answer; property changes then add to `data`
    // until an empty piece ends it.
    bool incr = false;
    std::string data;
  };

  void start_read(Atom selection, const std::string& target, Clock::time_point deadline,
                  std::promise<common::Result<std::string>> promise) {
    // What we own ourselves is answered from memory.
    if (const Selection* ours = selection_of(selection); ours != nullptr && ours->owning) {
      // Just the served atoms, in the same memory layout a converted property would give, so
      // targets_until decodes both alike.
      if (target == "TARGETS") {
        std::vector<Atom> atoms;
        for (const auto& s : ours->served) atoms.push_back(s.atom);
        promise.set_value(std::string(reinterpret_cast<const char*>(atoms.data()), atoms.size() * sizeof(Atom)));
        return;
      }
      for (const auto& s : ours->served) {
        if (s.name == target) {
          promise.set_value(*s.data);
          return;
        }
      }
      promise.set_value(common::Error("clipboard_no_data", "the clipboard holds no " + target));
      return;
    }
    // Answered at once, so a clipboard without an owner does not cost the caller its whole time
    // limit.
    if (XGetSelectionOwner(d_, selection) == None) {
      promise.set_value(common::Error("clipboard_no_data", "nobody owns the clipboard"));
      return;
    }
    // Removes what an earlier, abandoned read may have left, so it cannot be mistaken for part of
    // this answer.
    XDeleteProperty(d_, win_, read_property_);
    XConvertSelection(d_, selection, atom(target.c_str()), read_property_, win_, CurrentTime);
    // read_mutex_ lets one read through at a time, so no other read is waiting in this slot.
    reading_.emplace(Reading{target, deadline, std::move(promise)});
  }

  void finish_read(common::Result<std::string> result) {
    if (!reading_) return;
    // The caller may continue as soon as the value is set. Its next read is a job for this same
    // thread, so the slot is emptied before that job can run.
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
    // The length counts four-byte units and is large enough to fetch the property in one call.
    // Deleting it on reading is what asks an INCR owner for the next piece.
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
    // A type of None is how Xlib reports that the property does not exist.
    if (type == None) return std::nullopt;
    return out;
  }

  void on_selection_notify(const XSelectionEvent& e) {
    // An answer that comes after its read timed out, with no other read waiting, is ignored here.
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
    // take_property has already deleted the announcement, which is the owner's signal to begin
    // sending.
    if (got->first == incr_) {
      reading_->incr = true;  // the pieces follow as property changes
      return;
    }
    finish_read(std::move(got->second));
  }

  // --- transfers ------------------------------------------------------------

  bool sends_to(Window requestor) const {
    return std::any_of(sends_.begin(), sends_.end(), [&](const Send& s) { return s.requestor == requestor; });
  }

  // Ends the transfers that match; their requestors' windows are no longer
  // watched once none is left for them (unless the window is gone).
  template <typename Match>
  void drop_sends_if(Match match, bool window_gone = false) {
    std::vector<Window> left;
    for (auto it = sends_.begin(); it != sends_.end();) {
      if (match(*it)) {
        left.push_back(it->requestor);
        it = sends_.erase(it);
      } else {
        ++it;
      }
    }
    if (!window_gone) {
      for (Window w : left) {
        // The event mask belongs to the window, not to one transfer, so it stays while another
        // transfer to the same window remains.
        if (!sends_to(w)) XSelectInput(d_, w, NoEventMask);
      }
    }
    in_flight_.store(sends_.size());
  }

  void drop_sends(Atom selection) {
    drop_sends_if([selection](const Send& s) { return s.selection == selection; });
  }

  // Starts an INCR transfer unless the limits forbid it.
  bool start_send(const XSelectionRequestEvent& r, Atom property, const Selection& sel, const Served& served) {
    // Counted by client rather than by window, so an application cannot pass its limit by asking
    // from many windows.
    const XID client = r.requestor & client_mask_;
    const size_t theirs = static_cast<size_t>(std::count_if(
        sends_.begin(), sends_.end(), [&](const Send& s) { return (s.requestor & client_mask_) == client; }));
    // On false the caller leaves the reply's property at None, which tells the requestor that the
    // conversion was refused.
    if (sends_.size() >= limits_.sends || theirs >= limits_.sends_per_client) return false;
    // Selected before the INCR property is written, so the deletion that starts the transfer
    // cannot be missed. The structure events report a window that is destroyed halfway.
    XSelectInput(d_, r.requestor, PropertyChangeMask | StructureNotifyMask);
    long size = static_cast<long>(served.data->size());
    XChangeProperty(d_, r.requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size),
                    1);
    // No data has been sent yet: the offset starts at 0, and the first piece follows when the
    // requestor deletes the announcement.
    sends_.push_back(Send{r.requestor, property, served.atom, sel.atom, served.data, 0, Clock::now() + limits_.send_idle});
    in_flight_.store(sends_.size());
    return true;
  }

  void on_property_notify(const XPropertyEvent& e) {
    if (e.window == win_) {
      // Only new values count, since our own reading deletes the property and causes a change
      // event as well.
      if (reading_ && reading_->incr && e.atom == read_property_ && e.state == PropertyNewValue) {
        auto piece = take_property(win_, read_property_);
        // An empty piece is the protocol's end mark, so what has been gathered so far is the
        // complete answer.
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
      // With chunks of 261116 bytes, 600000 bytes go out as 261116, 261116 and 77768, and then as
      // an empty piece.
      const size_t n = std::min(chunk_, it->data->size() - it->offset);
      XChangeProperty(d_, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(n));
      it->offset += n;
      it->idle_until = Clock::now() + limits_.send_idle;
      // The empty property just written tells the requestor it has everything, so the transfer can
      // be forgotten without waiting for one more deletion.
      if (n == 0) {
        const Window requestor = it->requestor;
        sends_.erase(it);
        if (!sends_to(requestor)) XSelectInput(d_, requestor, NoEventMask);
        in_flight_.store(sends_.size());
      }
      return;
    }
  }

  // A window the server knows. Requests the server sends name such a window
  // (it may have gone since); one another client forged may name any number.
  bool window_exists(Window w) {
    XWindowAttributes attrs;
    return w != None && XGetWindowAttributes(d_, w, &attrs) != 0;
  }

  // The application a watch waits for has asked for the data of `requestor`'s request.
  void note_request(Window requestor, bool forged) {
    if (!watch_ || forged) return;
    const XID client = requestor & client_mask_;
    // Our own connection's requests say nothing about whether the watched application has pasted.
    if (client == (win_ & client_mask_)) return;
    if (watch_client_ && client != *watch_client_) return;
    // Moved out before the call, so one watch reports at most once. The callback runs on the loop
    // thread and must not call a method that waits for this loop.
    auto seen = std::move(watch_);
    watch_ = nullptr;
    seen();
  }

  void on_selection_request(const XSelectionRequestEvent& r) {
    // A request the server made names a window it knew a moment ago (an
    // answer to one gone since raises an error the display's handler
    // ignores); one another client sent itself may name any number and is
    // answered only when the window exists. No round trip for the server's
    // own requests: a paste makes a score of them.
    if (r.send_event != 0 && !window_exists(r.requestor)) return;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    // None means refused, and it stays so unless a branch below really puts something in the
    // property.
    reply.property = None;
    // Clients that leave the property out are old ones: the target names it.
    const Atom property = r.property == None ? r.target : r.property;
    const Selection* sel = selection_of(r.selection);
    if (sel != nullptr && sel->owning && r.owner == win_) {
      if (r.target == targets_atom_) {
        // Xlib takes 32-bit items as an array of long, whatever the size of long is.
        std::vector<long> atoms{static_cast<long>(targets_atom_), static_cast<long>(timestamp_)};
        for (const auto& s : sel->served) atoms.push_back(static_cast<long>(s.atom));
        XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        reply.property = property;
      } else if (r.target == timestamp_) {
        long t = static_cast<long>(sel->time);
        XChangeProperty(d_, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        reply.property = property;
      } else if (r.target != multiple_) {
        for (const auto& s : sel->served) {
          if (s.atom != r.target) continue;
          // Larger data is announced as INCR; where the limits forbid another transfer, the
          // requestor gets a refusal.
          if (s.data->size() > chunk_) {
            if (start_send(r, property, *sel, s)) reply.property = property;
          } else {
            XChangeProperty(d_, r.requestor, property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(s.data->data()), static_cast<int>(s.data->size()));
            reply.property = property;
          }
          break;
        }
      }
    }
    XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    // Out at once: the requestor waits for it.
    XFlush(d_);
    // Asking for the list of targets or the time is only a probe, so a watch is told only when
    // contents were handed over or an INCR transfer was started.
    if (reply.property != None && r.target != targets_atom_ && r.target != timestamp_) {
      note_request(r.requestor, r.send_event != 0);
    }
  }

  void handle(XEvent& ev) {
    // The extension's event number is known only at run time, so it cannot be a case in the switch
    // below.
    if (ev.type == xfixes_event_base_ + XFixesSelectionNotify) {
      const auto& n = *reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
      if (n.selection != clipboard_.atom) return;
      // Our own taking of the clipboard was counted when it happened.
      if (n.owner == win_ && n.selection_timestamp == clipboard_.time) return;
      // Changes by other clients count, and so does the loss of an owner; nothing is read at this
      // point.
      ++count_;
      return;
    }
    switch (ev.type) {
      case SelectionRequest:
        on_selection_request(ev.xselectionrequest);
        break;
      case SelectionClear:
        if (Selection* sel = selection_of(ev.xselectionclear.selection)) {
          // Another client is owner now: our contents and the transfers made from them end, and
          // for PRIMARY the saved contents are dropped too, as there is nothing left to restore.
          sel->owning = false;
          sel->served.clear();
          drop_sends(sel->atom);
          if (sel == &primary_) {
            primary_mirrors_ = false;
            primary_saved_.clear();
          }
        }
        break;
      case SelectionNotify:
        on_selection_notify(ev.xselection);
        break;
      case PropertyNotify:
        on_property_notify(ev.xproperty);
        break;
      case DestroyNotify: {
        const Window gone = ev.xdestroywindow.window;
        // The window no longer exists, so its event mask is not touched.
        drop_sends_if([gone](const Send& s) { return s.requestor == gone; }, /*window_gone=*/true);
        break;
      }
      default:
        break;
    }
  }

  // The next instant something times out (a read, an idle transfer).
  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> next;
    // Stays empty when nothing is pending, and the loop then uses its longest wait of a second.
    if (reading_) next = reading_->deadline;
    for (const auto& s : sends_) {
      if (!next || s.idle_until < *next) next = s.idle_until;
    }
    return next;
  }

  void loop() {
    const int xfd = ConnectionNumber(d_);
    while (!stop_.load()) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(jobs_mutex_);
        // Swapped out so the jobs run without the lock, and other threads can queue more
        // meanwhile.
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        handle(ev);
      }
      const auto now = Clock::now();
      // Checked after the events were handled, so an answer that has already arrived wins over the
      // deadline.
      if (reading_ && now >= reading_->deadline) {
        finish_read(common::Error("clipboard_timeout", "the clipboard's owner did not answer in time"));
      }
      drop_sends_if([now](const Send& s) { return now >= s.idle_until; });
      XFlush(d_);
      int wait_ms = 1000;
      if (const auto next = next_deadline()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now());
        // The cast drops fractions: with 0.4 ms left it gives 0, and the added 1 makes poll wait
        // instead of spinning until the deadline. A deadline already passed gives 0, a distant one
        // 1000.
        wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1000));
      }
      {
        // A job may have been queued since the swap above, so the loop does not sleep on it.
        std::lock_guard lock(jobs_mutex_);
        if (!jobs_.empty()) wait_ms = 0;
      }
      // Events Xlib already read off the socket would not wake the poll.
      if (XEventsQueued(d_, QueuedAlready) > 0) wait_ms = 0;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, wait_ms) > 0 && (fds[1].revents & POLLIN)) {
        // One read resets the counter to zero, however many wakes were added to it.
        uint64_t drained = 0;
        (void)!::read(wake_fd_, &drained, sizeof drained);
      }
    }
    // Whoever still waits gets an answer.
    std::lock_guard lock(jobs_mutex_);
    // Jobs still queued are run, not dropped, because their callers are waiting on futures. A read
    // started by one of them is ended by the line after.
    for (auto& job : jobs_) job();
    jobs_.clear();
    if (reading_) finish_read(common::Error("clipboard_timeout", "the clipboard is closing"));
  }

  Display* const d_;
  const int xfixes_event_base_;
  const int wake_fd_;
  const X11ClipboardLimits limits_;
  Window win_ = None;
  Atom targets_atom_ = None, timestamp_ = None, incr_ = None, multiple_ = None;
  Atom read_property_ = None, time_property_ = None;
  XID client_mask_ = 0;
  // The largest piece written at once, and also the size above which data goes out as INCR.
  size_t chunk_ = MAX_CHUNK;

  std::atomic<int64_t> count_{0};
  std::atomic<size_t> in_flight_{0};
  std::atomic<bool> stop_{false};
  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
  // Held for a whole read, since there is a single pending slot and a single property to receive
  // into.
  std::mutex read_mutex_;

  // The loop thread's own.
  Selection clipboard_;
  Selection primary_;
  bool primary_mirrors_ = false;      // PRIMARY serves what the clipboard serves
  ClipboardTargets primary_saved_;    // what PRIMARY held before the mirror
  std::optional<Reading> reading_;
  std::vector<Send> sends_;
  std::function<void()> watch_;
  std::optional<XID> watch_client_;  // the client of the window in front when the watch began

  std::thread thread_;
};

}  // namespace

// These names belong to the selection protocol and are not formats of the contents. Some act on
// the owner when converted: DELETE asks it to remove the selected data, so reading them all
// blindly could change something.
bool X11Clipboard::is_protocol_target(std::string_view target) {
  return target == "TARGETS" || target == "TIMESTAMP" || target == "MULTIPLE" || target == "SAVE_TARGETS" ||
         target == "DELETE" || target == "INSERT_SELECTION" || target == "INSERT_PROPERTY";
}

// Returns null on failure and closes what was opened so far; on success the new object owns the
// display and the descriptor.
std::unique_ptr<X11Clipboard> X11Clipboard::open(std::string* why_not, X11ClipboardLimits limits) {
  Display* d = x11::open_display(why_not);
  if (d == nullptr) return nullptr;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) {
    if (why_not) *why_not = "the display has no XFIXES extension";
    XCloseDisplay(d);
    return nullptr;
  }
  // Non-blocking, so draining it in the loop cannot hang when there is nothing to read.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    if (why_not) *why_not = std::string("no event descriptor: ") + std::strerror(errno);
    XCloseDisplay(d);
    return nullptr;
  }
  return std::make_unique<Clipboard>(d, event_base, wake, limits);
}

}  // namespace platform
