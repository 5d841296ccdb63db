// The RemoteDesktop portal's keyboard (platform/linux/desktop_portals.h).
#include <systemd/sd-bus.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "common/log.h"
#include "platform/desktop/backends.h"
#include "platform/desktop/portal_client.h"
#include "platform/linux/paste_chord.h"

namespace platform::desktop {
namespace {

constexpr const char* REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop";
// The same bit is sent as "types" in SelectDevices and tested in the "devices" that Start answers.
constexpr uint32_t KEYBOARD = 1;           // device types
constexpr uint32_t PERSIST_UNTIL_REVOKED = 2;
// The desktop shows its dialog the first time; the person takes their time.
constexpr std::chrono::minutes START_LIMIT{5};

// Types key strokes through a RemoteDesktop session. begin() starts a thread running ask(), which
// makes the session, picks the keyboard, starts it and ends in settle(); post() refuses strokes
// until settle() has set allowed_. mutex_ guards the session handle, the permission and the
// refusal text, which the asking thread writes and post() reads.
class PortalKeyboard final : public KeyEvents, public std::enable_shared_from_this<PortalKeyboard> {
 public:
  PortalKeyboard(std::unique_ptr<PortalClient> portal, PortalKeyboardOptions options)
      : portal_(std::move(portal)), options_(std::move(options)) {}

  // The asking thread holds the keyboard until it is done, so this runs after it.
  ~PortalKeyboard() override {
    std::lock_guard lock(mutex_);
    // session_ is empty when CreateSession failed or was never answered, and then there is nothing
    // to close. It is set even if the person later declined, so that session is closed here as
    // well.
    if (!session_.empty()) {
      portal_->loop().with([&](sd_bus* bus) {
        sd_bus_call_method_async(bus, nullptr, PORTAL_NAME, session_.c_str(), "org.freedesktop.portal.Session",
                                 "Close", nullptr, nullptr, "");
        // The Close call is only queued; the flush pushes it out before portal_ goes away with
        // this object.
        return sd_bus_flush(bus);
      });
    }
  }

  void begin() {
    // The thread is detached because the dialog may stay open for minutes. It needs a shared_ptr
    // to already own the object, so this can't be done in the constructor, where
    // shared_from_this() would throw.
    std::thread([self = shared_from_this()] { self->ask(); }).detach();
  }

  common::Status post(const KeyStroke& stroke) override {
    std::string session;
    {
      // The session handle is copied and the lock released before the bus is used, so mutex_ isn't
      // held while the keys are sent.
      std::lock_guard lock(mutex_);
      if (!allowed_) return common::Error("key_event_failed", "the desktop portal's keyboard: " + state_);
      session = session_;
    }
    std::string window_class;
    std::optional<PasteChord> chord = held_.take(stroke, options_.target_class, &window_class);
    if (!chord || chord->primary) {
      return common::Error("key_event_failed", "the desktop portal's keyboard has no key for this in " +
                                                   (window_class.empty() ? std::string("the application") : window_class));
    }
    // Each keysym is paired with its direction. A press puts the modifiers down first and the key
    // last; a release goes the other way, key first and then the modifiers in reverse. With
    // modifiers Ctrl, Shift and key V: down gives Ctrl, Shift, V and up gives V, Shift, Ctrl, so
    // the key is never down without its modifiers.
    std::vector<std::pair<uint32_t, bool>> keys;
    if (stroke.down) {
      for (uint32_t m : chord->modifiers) keys.emplace_back(m, true);
      keys.emplace_back(chord->key, true);
    } else {
      keys.emplace_back(chord->key, false);
      for (auto it = chord->modifiers.rbegin(); it != chord->modifiers.rend(); ++it) keys.emplace_back(*it, false);
    }
    // One with() call covers the whole chord. The first event that can't be queued ends the loop
    // and its negative code becomes r.
    const int r = portal_->loop().with([&](sd_bus* bus) {
      for (const auto& [sym, down] : keys) {
        // The arguments are the session, an options dictionary with 0 entries, the keysym as a
        // signed integer as the signature's "i" demands, and 1 for down or 0 for up. No reply
        // callback is given, so success here means that the events were sent, not that the portal
        // acted on them.
        const int sent = sd_bus_call_method_async(bus, nullptr, PORTAL_NAME, PORTAL_OBJECT, REMOTE_DESKTOP,
                                                  "NotifyKeyboardKeysym", nullptr, nullptr, "oa{sv}iu", session.c_str(),
                                                  0, static_cast<int32_t>(sym), down ? 1u : 0u);
        if (sent < 0) return sent;
      }
      return sd_bus_flush(bus);
    });
    if (r < 0) return common::Error("key_event_failed", "the desktop portal's keyboard: the session bus refused the keys");
    return common::ok_status();
  }

  std::string method() const override { return "the desktop portal's keyboard"; }

  std::string chord(const KeyStroke& stroke) const override {
    const std::string name = held_.name(stroke);
    // An empty name means held_ has nothing to tell for this stroke, so the base class's wording
    // is used.
    return name.empty() ? KeyEvents::chord(stroke) : name;
  }

 private:
  // Each way out of ask() goes through here once. state_ becomes the reason that post() puts in
  // its errors.
  void settle(bool allowed, const std::string& why) {
    {
      std::lock_guard lock(mutex_);
      allowed_ = allowed;
      state_ = allowed ? "" : why;
    }
    if (allowed) {
      common::log_out("Platform", "the desktop portal's keyboard types the paste keys");
    } else {
      common::log_err("Platform", "the desktop portal's keyboard is not available: " + why);
    }
    // Called after the lock is released: mutex_ is not recursive, so a callback that posts a key
    // at once would otherwise lock up.
    if (options_.settled) options_.settled(allowed, why);
  }

  void ask() {
    std::string why;
    auto session = create_portal_session(*portal_, REMOTE_DESKTOP, &why);
    // Each failure stops the sequence here, since the later portal calls all need the session.
    if (!session) return settle(false, why);
    {
      std::lock_guard lock(mutex_);
      // Stored before the next steps so the destructor can close the session however they end.
      session_ = *session;
    }
    // An empty token, a missing loader and a loader with nothing to give are treated alike:
    // SelectDevices is sent without "restore_token".
    const std::string restore = options_.load_token ? options_.load_token().value_or("") : "";
    auto selected = portal_->request(
        REMOTE_DESKTOP, "SelectDevices",
        [&](sd_bus_message* m, const std::string& token) {
          int r = sd_bus_message_append(m, "o", session->c_str());
          if (r < 0) return r;
          if (restore.empty()) {
            // The number after the signature is the count of dictionary entries, 3 here and 4 with
            // the restore token. It must match the key, type and value triples that follow, or the
            // append reads arguments that aren't there.
            return sd_bus_message_append(m, "a{sv}", 3, "handle_token", "s", token.c_str(), "types", "u", KEYBOARD,
                                         "persist_mode", "u", PERSIST_UNTIL_REVOKED);
          }
          return sd_bus_message_append(m, "a{sv}", 4, "handle_token", "s", token.c_str(), "types", "u", KEYBOARD,
                                       "persist_mode", "u", PERSIST_UNTIL_REVOKED, "restore_token", "s",
                                       restore.c_str());
        },
        PORTAL_CALL_LIMIT);
    if (auto* failed = std::get_if<std::string>(&selected)) return settle(false, *failed);
    if (std::get<PortalResponse>(selected).code != 0) return settle(false, "the desktop refused the keyboard");
    auto started = portal_->request(
        REMOTE_DESKTOP, "Start",
        [&](sd_bus_message* m, const std::string& token) {
          // The empty string stands where the portal takes a parent window; there is none.
          return sd_bus_message_append(m, "osa{sv}", session->c_str(), "", 1, "handle_token", "s", token.c_str());
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(START_LIMIT));
    if (auto* failed = std::get_if<std::string>(&started)) return settle(false, *failed);
    const auto& response = std::get<PortalResponse>(started);
    if (response.code == 1) return settle(false, "keyboard access was declined in the desktop's dialog");
    if (response.code != 0) return settle(false, "the desktop ended the request for keyboard access");
    auto devices = response.numbers.find("devices");
    // "devices" is a bit mask: 3 & 1 is 1 and passes, 2 & 1 is 0 and is refused. An answer without
    // "devices" is taken as allowed.
    if (devices != response.numbers.end() && (devices->second & KEYBOARD) == 0) {
      return settle(false, "the desktop allowed no keyboard");
    }
    // The token stands for the person's consent: kept by the caller, never logged.
    if (auto token = response.strings.find("restore_token");
        token != response.strings.end() && !token->second.empty() && options_.save_token) {
      // Saved before settle(), so the token is already kept when the settled callback runs.
      options_.save_token(token->second);
    }
    settle(true, "");
  }

  const std::unique_ptr<PortalClient> portal_;
  const PortalKeyboardOptions options_;
  mutable std::mutex mutex_;
  std::string session_;                        // guarded by mutex_
  bool allowed_ = false;                       // guarded by mutex_
  std::string state_ = "the desktop has not answered the request for keyboard access yet";  // guarded by mutex_
  HeldChords held_;
};

}  // namespace

std::shared_ptr<KeyEvents> portal_keyboard(PortalKeyboardOptions options, std::string* why_not) {
  auto portal = PortalClient::open(why_not);
  if (!portal) return nullptr;
  // Only the presence of a version counts; its number is not compared.
  if (!portal->version(REMOTE_DESKTOP, PORTAL_CALL_LIMIT)) {
    if (why_not) *why_not = "the desktop portal offers no remote keyboard";
    return nullptr;
  }
  auto keyboard = std::make_shared<PortalKeyboard>(std::move(portal), std::move(options));
  // Returns at once, so the caller gets a keyboard that still refuses strokes. The settled
  // callback tells when the desktop has answered.
  keyboard->begin();
  return keyboard;
}

}  // namespace platform::desktop
