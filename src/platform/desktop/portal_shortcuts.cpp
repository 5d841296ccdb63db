// The portal's global shortcuts (platform/linux/desktop_portals.h).
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "common/debug_log.h"
#include "common/log.h"
#include "platform/desktop/backends.h"
#include "platform/desktop/portal_client.h"
#include "platform/linux/desktop_bindings.h"

namespace platform::desktop {
namespace {

constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
// The desktop may ask the person first.
constexpr std::chrono::minutes BIND_LIMIT{5};

// Keeps the program's list of shortcuts and makes the desktop's binding follow it. Registering and
// unregistering only change entries_ and wake the binder thread, which sends the whole list with
// BindShortcuts; signals from the portal are matched to an entry by its text and passed to its
// handler. mutex_ guards the list, the triggers and the binder's flags. start() must succeed
// before anything is bound.
class PortalShortcuts final : public GlobalShortcuts, public std::enable_shared_from_this<PortalShortcuts> {
 public:
  PortalShortcuts(std::unique_ptr<PortalClient> portal, std::string session)
      : portal_(std::move(portal)), session_(std::move(session)) {}

  ~PortalShortcuts() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so the binder can't miss it between testing its condition and going
      // to sleep.
      stop_ = true;
      changed_cv_.notify_all();
    }
    // Joined before anything is released, since the binder uses portal_ and session_. It is not
    // joinable when start() failed before making the thread.
    if (binder_.joinable()) binder_.join();
    // The slots are dropped within with(), as on_signal() has this object as its bare userdata and
    // must not be called once it is gone. After a failed start() one or both are null, which unref
    // accepts.
    portal_->loop().with([&](sd_bus* bus) {
      sd_bus_slot_unref(activated_);
      sd_bus_slot_unref(deactivated_);
      sd_bus_call_method_async(bus, nullptr, PORTAL_NAME, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                               nullptr, nullptr, "");
      sd_bus_flush(bus);
      return 0;
    });
  }

  // Subscribes to the session's signals and starts the binder.
  bool start(std::string* why_not) {
    const int r = portal_->loop().with([&](sd_bus* bus) {
      // If this match succeeds and the next fails, activated_ stays set and the destructor
      // releases it.
      int a = sd_bus_match_signal(bus, &activated_, PORTAL_NAME, PORTAL_OBJECT, SHORTCUTS, "Activated", on_signal, this);
      if (a < 0) return a;
      return sd_bus_match_signal(bus, &deactivated_, PORTAL_NAME, PORTAL_OBJECT, SHORTCUTS, "Deactivated", on_signal,
                                 this);
    });
    if (r < 0) {
      if (why_not) *why_not = std::string("the portal's shortcut signals can't be watched: ") + std::strerror(-r);
      return false;
    }
    // Started last, when both matches are in place, so an activation that follows the first
    // binding is heard.
    binder_ = std::thread([this] { bind_loop(); });
    return true;
  }

  common::Result<Shortcut> parse(std::string_view text) const override { return parse_shortcut(text); }

  // Success means that the shortcut is on the list, not that the desktop has bound it; that
  // happens later on the binder thread, and a refusal there is only logged.
  common::Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (e.shortcut == shortcut) return common::Error("already_registered", shortcut.text() + " is already registered");
    }
    entries_.push_back({shortcut, std::move(handler)});
    changed();
    return common::ok_status();
  }

  common::Status unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.shortcut == shortcut; });
    if (it == entries_.end()) return common::Error("not_registered", shortcut.text() + " is not registered");
    // From here on_signal() finds no handler for the shortcut. The desktop learns of the change
    // with the next binding.
    entries_.erase(it);
    changed();
    return common::ok_status();
  }

  bool is_registered(const Shortcut& shortcut) const override {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.shortcut == shortcut; });
  }

  std::vector<Shortcut> registered() const override {
    std::lock_guard lock(mutex_);
    std::vector<Shortcut> out;
    for (const auto& e : entries_) out.push_back(e.shortcut);
    return out;
  }

  ShortcutWay way() const override { return {ShortcutRoute::Portal, ""}; }

  std::optional<std::string> assigned_trigger(const Shortcut& shortcut) const override {
    std::lock_guard lock(mutex_);
    // The map is keyed by the shortcut's text, the id that bind() sends. No entry yet, or an empty
    // description from the desktop, gives nothing.
    if (auto it = triggers_.find(shortcut.text()); it != triggers_.end() && !it->second.empty()) return it->second;
    return std::nullopt;
  }

 private:
  struct Entry {
    Shortcut shortcut;
    ShortcutHandler handler;
  };

  // With mutex_ held.
  void changed() {
    // The number is compared rather than a flag cleared, so a change made while a binding is under
    // way is still noticed afterwards.
    ++generation_;
    changed_cv_.notify_all();
  }

  // Binds the whole list a moment after the last change, until the object goes.
  void bind_loop() {
    // The generation last sent. It equals the starting generation_, so the thread sleeps until the
    // first registration and never binds the untouched empty list.
    uint64_t bound = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_cv_.wait(lock, [&] { return stop_ || generation_ != bound; });
      if (stop_) return;
      // Let a burst of registrations (every role at start) settle.
      const uint64_t seen = generation_;
      // Wakes early when the list changes again. Three quick registrations take generation_ to 3:
      // each change restarts the delay through the continue below, and one binding with all three
      // goes out after a quiet PORTAL_BIND_DELAY.
      changed_cv_.wait_for(lock, PORTAL_BIND_DELAY, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      if (generation_ != seen) continue;
      std::vector<Shortcut> list;
      for (const auto& e : entries_) list.push_back(e.shortcut);
      // Taken under the same lock as the list. If generation_ moves from 3 to 4 during bind(), the
      // next wait sees 4 against 3 and binds again. A failed binding isn't repeated until the list
      // changes.
      bound = generation_;
      // bind() may wait up to BIND_LIMIT for the person and takes the mutex itself at its end, so
      // it must run without the lock. Registrations and signals go on meanwhile.
      lock.unlock();
      bind(list);
      lock.lock();
    }
  }

  // Sends the list as given, an empty one as an empty array. The desktop's triggers replace the
  // old ones only when the binding succeeds; on each failure the previous map stays.
  void bind(const std::vector<Shortcut>& list) {
    auto answer = portal_->request(
        SHORTCUTS, "BindShortcuts",
        [&](sd_bus_message* m, const std::string& token) {
          int r = sd_bus_message_append(m, "o", session_.c_str());
          if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
          for (const auto& s : list) {
            // The text serves as the id, so on_signal() and assigned_trigger() can find the
            // shortcut again without a separate table. Changing it here means changing it in both.
            const std::string id = s.text();
            const std::string description = "Sorvane: " + s.text();
            const std::string trigger = portal_trigger(s);
            if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
            if (r >= 0) r = sd_bus_message_append(m, "s", id.c_str());
            if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 2, "description", "s", description.c_str(),
                                                  "preferred_trigger", "s", trigger.c_str());
            // Closes this shortcut's structure; the array stays open for the next one. Once r is
            // negative the remaining steps are skipped, and request() gets that error.
            if (r >= 0) r = sd_bus_message_close_container(m);
          }
          if (r >= 0) r = sd_bus_message_close_container(m);
          // The parent window, of which there is none.
          if (r >= 0) r = sd_bus_message_append(m, "s", "");
          if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "handle_token", "s", token.c_str());
          return r;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(BIND_LIMIT));
    if (auto* why = std::get_if<std::string>(&answer)) {
      common::log_err("Platform", "the desktop portal did not bind the shortcuts: " + *why);
      return;
    }
    const auto& response = std::get<PortalResponse>(answer);
    // Code 1 means that the person said no; other codes that aren't 0 mean that the desktop ended
    // it.
    if (response.code != 0) {
      common::log_err("Platform", response.code == 1 ? "the person declined the shortcuts in the portal's dialog"
                                                     : "the desktop portal ended the shortcuts' binding");
      return;
    }
    std::lock_guard lock(mutex_);
    // Cleared first, so shortcuts missing from the new answer don't keep an old description.
    triggers_.clear();
    for (const auto& [id, trigger] : response.shortcuts) triggers_[id] = trigger;
    common::log_debug("Platform", "the desktop portal bound " + std::to_string(response.shortcuts.size()) + " shortcut(s)");
  }

  // Serves both signals; the member's name tells a press from a release. It returns 0 even for
  // signals it ignores, because a negative value would be reported as a failed handler.
  static int on_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PortalShortcuts*>(userdata);
    const char* session = nullptr;
    const char* id = nullptr;
    uint64_t timestamp = 0;
    // Only the first three arguments are read. The strings belong to the message and are valid
    // only during this call.
    if (sd_bus_message_read(m, "ost", &session, &id, &timestamp) < 0 || session == nullptr || id == nullptr) return 0;
    // The match covers the portal's object, not one session, so signals for another session are
    // dropped here.
    if (self->session_ != session) return 0;
    const bool pressed = std::strcmp(sd_bus_message_get_member(m), "Activated") == 0;
    ShortcutHandler handler;
    Shortcut shortcut;
    {
      // Handler and shortcut are copied under the lock, so the entry may be unregistered before
      // the deferred call runs.
      std::lock_guard lock(self->mutex_);
      for (const auto& e : self->entries_) {
        if (e.shortcut.text() == id) {
          handler = e.handler;
          shortcut = e.shortcut;
        }
      }
    }
    // No entry has this id, for instance because it was unregistered while the desktop still had
    // it bound.
    if (!handler) return 0;
    // Without the bus's lock: the handler may call into the program.
    self->portal_->loop().defer([handler = std::move(handler), shortcut, pressed] {
      handler(shortcut, pressed ? ShortcutState::Pressed : ShortcutState::Released);
    });
    return 0;
  }

  const std::unique_ptr<PortalClient> portal_;
  const std::string session_;
  sd_bus_slot* activated_ = nullptr;
  sd_bus_slot* deactivated_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_cv_;
  std::vector<Entry> entries_;                      // guarded by mutex_
  std::map<std::string, std::string> triggers_;     // id -> the desktop's description; guarded by mutex_
  uint64_t generation_ = 0;                         // guarded by mutex_
  bool stop_ = false;                               // guarded by mutex_
  std::thread binder_;
};

}  // namespace

// Made once at start: a session for the program's life.
std::optional<std::string> create_portal_session(PortalClient& portal, const char* interface, std::string* why_not) {
  // Two tokens are needed: this one names the session, while the one request() passes in names the
  // request that creates it.
  const std::string session_token = portal.token();
  auto answer = portal.request(
      interface, "CreateSession",
      [&](sd_bus_message* m, const std::string& token) {
        return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(), "session_handle_token", "s",
                                     session_token.c_str());
      },
      PORTAL_CALL_LIMIT);
  if (auto* why = std::get_if<std::string>(&answer)) {
    if (why_not) *why_not = *why;
    return std::nullopt;
  }
  const auto& response = std::get<PortalResponse>(answer);
  auto handle = response.strings.find("session_handle");
  // A session counts only with code 0 and a handle that isn't empty, so callers can use the result
  // as an object path without testing it again.
  if (response.code != 0 || handle == response.strings.end() || handle->second.empty()) {
    if (why_not) *why_not = "the desktop portal made no session";
    return std::nullopt;
  }
  return handle->second;
}

std::shared_ptr<GlobalShortcuts> portal_global_shortcuts(std::string* why_not) {
  auto portal = PortalClient::open(why_not);
  if (!portal) return nullptr;
  // Asked before a session is made, so a desktop without this interface gets its own reason.
  if (!portal->version(SHORTCUTS, PORTAL_CALL_LIMIT)) {
    if (why_not) *why_not = "the desktop portal offers no global shortcuts";
    return nullptr;
  }
  auto session = create_portal_session(*portal, SHORTCUTS, why_not);
  if (!session) return nullptr;
  auto shortcuts = std::make_shared<PortalShortcuts>(std::move(portal), *session);
  // When start() fails, the shared_ptr is dropped on return and the destructor closes the session
  // just made.
  if (!shortcuts->start(why_not)) return nullptr;
  return shortcuts;
}

}  // namespace platform::desktop
