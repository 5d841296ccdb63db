// The desktop portal's global shortcuts and remote keyboard against a
// stand-in portal that owns the portal's name on the private session bus:
// sessions, BindShortcuts with the preferred triggers, Activated and
// Deactivated heard as presses and releases (another sender's ignored), the
// keyboard asked once with the restore token of an earlier run and the new
// one kept, and the paste keys sent as keysyms.
#include "platform/linux/desktop_portals.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/paste_chord.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REMOTE = "org.freedesktop.portal.RemoteDesktop";

bool private_bus() {
  return std::getenv("SORVANE_TEST_SESSION_DIR") != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

// Turns a caller's unique bus name into a piece of an object path: the leading colon is skipped
// and dots become underscores, so ":1.42" gives "1_42".
std::string sender_path(sd_bus_message* m) {
  std::string sender = sd_bus_message_get_sender(m) + 1;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return sender;
}

// Reads an a{sv} of strings and numbers into `strings` / `numbers`.
int read_options(sd_bus_message* m, std::map<std::string, std::string>& strings, std::map<std::string, uint32_t>& numbers) {
  // Returns a negative error or a non-negative success, and must be called with the dictionary
  // next in the message. Entering an entry gives a positive value, and 0 at the end of the array,
  // which ends the loop; an empty dictionary therefore succeeds.
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    // verify_type only looks at the next value without consuming it, so the branches can be tried
    // in turn. Values of other types are skipped, which keeps the read position right for the next
    // entry.
    if (sd_bus_message_verify_type(m, 'v', "s") > 0) {
      const char* text = nullptr;
      if ((r = sd_bus_message_read(m, "v", "s", &text)) < 0) return r;
      strings[key] = text;
    } else if (sd_bus_message_verify_type(m, 'v', "u") > 0) {
      uint32_t n = 0;
      if ((r = sd_bus_message_read(m, "v", "u", &n)) < 0) return r;
      numbers[key] = n;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  // A negative value here means that entering the array or an entry failed; 0 is the normal end.
  if (r < 0) return r;
  // Leaving the array puts the reader on the argument after it, which on_keysym relies on to read
  // its key and state.
  return sd_bus_message_exit_container(m);
}

// A portal served from its own thread. Client calls reach the static handlers, which record what
// was asked and answer through respond(). The test thread reads the records as copies and sends
// shortcut signals with signal(). Check ready() first: without the bus name nothing is served.
class StandInPortal {
 public:
  struct Keysym {
    int32_t keysym;
    uint32_t state;
    bool operator==(const Keysym&) const = default;
  };

  // The second connection has its own unique name on the bus, which lets signal() speak as a
  // client that is not the portal.
  StandInPortal() {
    if (sd_bus_open_user(&bus_) < 0 || sd_bus_open_user(&impostor_) < 0) return;
    // Requesting the name fails while another connection holds it, so it is tried for up to ten
    // seconds.
    owned_ = testkit::eventually([&] { return sd_bus_request_name(bus_, PORTAL, 0) >= 0; }, 10s);
    if (!owned_) return;
    // Both tables are static because sd-bus keeps referring to them after registration.
    static const sd_bus_vtable SHORTCUTS_VTABLE[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("version", "u", on_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("CreateSession", "a{sv}", "o", on_create_session, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("BindShortcuts", "oa(sa{sv})sa{sv}", "o", on_bind, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
        SD_BUS_SIGNAL("Deactivated", "osta{sv}", 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable REMOTE_VTABLE[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("version", "u", on_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("CreateSession", "a{sv}", "o", on_create_session, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SelectDevices", "oa{sv}", "o", on_select_devices, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Start", "osa{sv}", "o", on_start, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("NotifyKeyboardKeysym", "oa{sv}iu", "", on_keysym, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus_add_object_vtable(bus_, nullptr, PORTAL_PATH, SHORTCUTS, SHORTCUTS_VTABLE, this);
    sd_bus_add_object_vtable(bus_, nullptr, PORTAL_PATH, REMOTE, REMOTE_VTABLE, this);
    // Calls are dispatched only from this loop, so a request that arrives early waits until both
    // interfaces are in place.
    loop_ = std::thread([this] {
      while (!stop_) {
        int r;
        {
          // Held for the dispatch but not for the wait below, so signal() can get at the
          // connection between rounds.
          std::lock_guard lock(bus_mu_);
          r = sd_bus_process(bus_, nullptr);
        }
        if (r < 0) break;
        // Waits only when there was nothing to do. The limit is in microseconds, so the stop flag
        // is looked at again after at most 20 ms.
        if (r == 0) sd_bus_wait(bus_, 20'000);
      }
    });
  }
  ~StandInPortal() {
    // The loop has to end before its connection is closed.
    stop_ = true;
    if (loop_.joinable()) loop_.join();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    if (impostor_ != nullptr) sd_bus_flush_close_unref(impostor_);
  }

  bool ready() const { return owned_; }

  // (id, preferred trigger) of the last BindShortcuts.
  std::vector<std::pair<std::string, std::string>> bound() {
    // The getters return copies made under the lock, because the loop thread may replace the
    // originals at any moment.
    std::lock_guard lock(mu_);
    return bound_;
  }
  std::string session(const char* interface) {
    std::lock_guard lock(mu_);
    // An interface without a session yet gives an empty string.
    return sessions_[interface];
  }
  std::map<std::string, std::string> selected_strings() {
    std::lock_guard lock(mu_);
    return selected_strings_;
  }
  std::map<std::string, uint32_t> selected_numbers() {
    std::lock_guard lock(mu_);
    return selected_numbers_;
  }
  std::vector<Keysym> keysyms() {
    std::lock_guard lock(mu_);
    return keysyms_;
  }
  // Takes effect on the next Start, so call it before the keyboard is asked for.
  void decline_start() { decline_ = true; }

  // The portal (or, with `impostor`, another client) says a shortcut went down or up.
  void signal(bool impostor, const std::string& session, const std::string& id, bool activated) {
    sd_bus* bus = impostor ? impostor_ : bus_;
    // The lock is taken only for the portal's own connection, which the loop also uses. The loop
    // never touches the impostor's.
    std::unique_lock lock(bus_mu_, std::defer_lock);
    if (!impostor) lock.lock();
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus, &m, PORTAL_PATH, SHORTCUTS, activated ? "Activated" : "Deactivated");
    // The signature reads a 64-bit timestamp, so the argument must have that width. The final 0 is
    // the number of entries in the options dictionary.
    if (r >= 0) r = sd_bus_message_append(m, "osta{sv}", session.c_str(), id.c_str(), uint64_t{1}, 0);
    if (r >= 0) sd_bus_send(bus, m, nullptr);
    // Sending does not take over the caller's reference, so it is released here.
    sd_bus_message_unref(m);
    // Pushes the signal out at once. No loop runs for the impostor's connection, so its message
    // could otherwise stay queued.
    sd_bus_flush(bus);
  }

 private:
  static int on_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 1u);
  }

  // Answers the way portals do: the method returns the handle of a request object, and the outcome
  // follows as a Response signal on that object. Code 0 is success and 1 means the person
  // cancelled. The results callback appends the dictionary entries and returns a negative value on
  // failure.
  static int respond(sd_bus_message* call, const std::string& token, uint32_t code,
                     const std::function<int(sd_bus_message*)>& results) {
    // Built from the caller's bus name and its own token, so a client can work out the path and
    // listen there before it makes the call.
    const std::string handle = std::string(PORTAL_PATH) + "/request/" + sender_path(call) + "/" + token;
    int r = sd_bus_reply_method_return(call, "o", handle.c_str());
    if (r < 0) return r;
    sd_bus_message* m = nullptr;
    r = sd_bus_message_new_signal(sd_bus_message_get_bus(call), &m, handle.c_str(), "org.freedesktop.portal.Request",
                                  "Response");
    if (r >= 0) r = sd_bus_message_append(m, "u", code);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = results(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    // With no bus given, the message goes out on the connection it was created for.
    if (r >= 0) r = sd_bus_send(nullptr, m, nullptr);
    sd_bus_message_unref(m);
    return r;
  }

  // Serves both interfaces, with the call's own interface name as the key under which the session
  // is stored.
  static int on_create_session(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<StandInPortal*>(userdata);
    std::map<std::string, std::string> strings;
    std::map<std::string, uint32_t> numbers;
    if (read_options(m, strings, numbers) < 0) return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "options");
    // The session path follows the same pattern as the request handle but uses a separate token.
    const std::string session =
        std::string(PORTAL_PATH) + "/session/" + sender_path(m) + "/" + strings["session_handle_token"];
    {
      std::lock_guard lock(self->mu_);
      self->sessions_[sd_bus_message_get_interface(m)] = session;
    }
    // The callback runs inside respond(), before it returns, so capturing the local session by
    // reference is sound.
    return respond(m, strings["handle_token"], 0, [&](sd_bus_message* out) {
      return sd_bus_message_append(out, "{sv}", "session_handle", "s", session.c_str());
    });
  }

  // Reads the session, then the list of shortcuts with their options, then the parent window and
  // the options of the call itself. These must be taken in the order of the signature, since a
  // message is read from front to back.
  static int on_bind(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<StandInPortal*>(userdata);
    const char* session = nullptr;
    std::vector<std::pair<std::string, std::string>> bound;
    int r = sd_bus_message_read(m, "o", &session);
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(sa{sv})");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) > 0) {
      const char* id = nullptr;
      std::map<std::string, std::string> strings;
      std::map<std::string, uint32_t> numbers;
      // Breaks with a negative r, which skips the exit below and ends in the InvalidArgs reply.
      if ((r = sd_bus_message_read(m, "s", &id)) < 0 || (r = read_options(m, strings, numbers)) < 0) break;
      bound.emplace_back(id, strings["preferred_trigger"]);
      r = sd_bus_message_exit_container(m);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    const char* parent = nullptr;
    std::map<std::string, std::string> options;
    std::map<std::string, uint32_t> numbers;
    if (r < 0 || sd_bus_message_read(m, "s", &parent) < 0 || read_options(m, options, numbers) < 0) {
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "shortcuts");
    }
    {
      std::lock_guard lock(self->mu_);
      // Replaced, not added to: each bind carries the full list, so a shortcut that was taken out
      // disappears.
      self->bound_ = bound;
    }
    return respond(m, options["handle_token"], 0, [&](sd_bus_message* out) {
      // The number of shortcuts varies, so the entry is built by hand: a dictionary entry holding
      // a variant holding an array. The containers are closed in reverse order.
      int r2 = sd_bus_message_open_container(out, 'e', "sv");
      if (r2 >= 0) r2 = sd_bus_message_append(out, "s", "shortcuts");
      if (r2 >= 0) r2 = sd_bus_message_open_container(out, 'v', "a(sa{sv})");
      if (r2 >= 0) r2 = sd_bus_message_open_container(out, 'a', "(sa{sv})");
      for (const auto& [id, trigger] : bound) {
        // The prefix makes the answer differ from the trigger that was asked for. "ALT+space"
        // comes back as "Desk ALT+space", so the test can tell the portal's reply from an echo of
        // the request.
        const std::string described = "Desk " + trigger;
        // The 1 is the number of entries in this shortcut's dictionary.
        if (r2 >= 0) r2 = sd_bus_message_append(out, "(sa{sv})", id.c_str(), 1, "trigger_description", "s", described.c_str());
      }
      if (r2 >= 0) r2 = sd_bus_message_close_container(out);
      if (r2 >= 0) r2 = sd_bus_message_close_container(out);
      if (r2 >= 0) r2 = sd_bus_message_close_container(out);
      return r2;
    });
  }

  static int on_select_devices(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<StandInPortal*>(userdata);
    const char* session = nullptr;
    std::map<std::string, std::string> strings;
    std::map<std::string, uint32_t> numbers;
    if (sd_bus_message_read(m, "o", &session) < 0 || read_options(m, strings, numbers) < 0) {
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "options");
    }
    {
      std::lock_guard lock(self->mu_);
      // Kept so the test can check the restore token, the device types and the persist mode that
      // were sent.
      self->selected_strings_ = strings;
      self->selected_numbers_ = numbers;
    }
    return respond(m, strings["handle_token"], 0, [](sd_bus_message*) { return 0; });
  }

  static int on_start(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<StandInPortal*>(userdata);
    const char* session = nullptr;
    const char* parent = nullptr;
    std::map<std::string, std::string> strings;
    std::map<std::string, uint32_t> numbers;
    if (sd_bus_message_read(m, "os", &session, &parent) < 0 || read_options(m, strings, numbers) < 0) {
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "options");
    }
    // A refusal carries code 1 and no results, so the client gets no new token either.
    if (self->decline_) return respond(m, strings["handle_token"], 1, [](sd_bus_message*) { return 0; });
    return respond(m, strings["handle_token"], 0, [](sd_bus_message* out) {
      // Grants device type 1, the keyboard, and hands out a token that differs from the one the
      // client loaded, so the test can see which one is saved.
      return sd_bus_message_append(out, "{sv}{sv}", "devices", "u", 1u, "restore_token", "s", "token-of-this-run");
    });
  }

  // The options stand between the session and the key, so they have to be read even though they
  // are not used.
  static int on_keysym(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<StandInPortal*>(userdata);
    const char* session = nullptr;
    int32_t keysym = 0;
    uint32_t state = 0;
    std::map<std::string, std::string> strings;
    std::map<std::string, uint32_t> numbers;
    if (sd_bus_message_read(m, "o", &session) >= 0 && read_options(m, strings, numbers) >= 0 &&
        sd_bus_message_read(m, "iu", &keysym, &state) >= 0) {
      std::lock_guard lock(self->mu_);
      // Keys sent for a session other than the current remote one are not recorded, yet the call
      // is still answered.
      if (self->sessions_[REMOTE] == session) self->keysyms_.push_back({keysym, state});
    }
    return sd_bus_reply_method_return(m, "");
  }

  sd_bus* bus_ = nullptr;
  sd_bus* impostor_ = nullptr;
  bool owned_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> decline_{false};
  // Guards bus_ between the loop and signal().
  std::mutex bus_mu_;
  std::thread loop_;
  // Guards the records below. Handlers take it while the loop already holds bus_mu_, so code
  // holding this one must not go on to take bus_mu_.
  std::mutex mu_;
  std::map<std::string, std::string> sessions_;
  std::vector<std::pair<std::string, std::string>> bound_;
  std::map<std::string, std::string> selected_strings_;
  std::map<std::string, uint32_t> selected_numbers_;
  std::vector<Keysym> keysyms_;
};

// Follows two shortcuts from registration to the portal's signals and back to the handler, then
// takes one out and checks what is still heard.
TEST(DesktopPortalsTest, ShortcutsAreBoundWithTheirKeysAndHeldWhileThePortalSaysSo) {
  if (!private_bus()) GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  std::string why;
  auto shortcuts = platform::portal_global_shortcuts(&why);
  ASSERT_NE(shortcuts, nullptr) << why;
  EXPECT_EQ(shortcuts->way().route, platform::ShortcutRoute::Portal);

  std::mutex mu;
  std::vector<std::pair<std::string, platform::ShortcutState>> heard;
  // The lock is needed because the handler's calls are not made by the test body, which reads the
  // same list.
  const auto handler = [&](const platform::Shortcut& s, platform::ShortcutState state) {
    std::lock_guard lock(mu);
    heard.emplace_back(s.text(), state);
  };
  const auto dictate = *shortcuts->parse("Option+Space");
  const auto ask = *shortcuts->parse("Option+Shift+Space");
  ASSERT_TRUE(shortcuts->register_shortcut(dictate, handler));
  ASSERT_TRUE(shortcuts->register_shortcut(ask, handler));
  // One bind of both, each with its keys as the desktop writes them.
  ASSERT_TRUE(testkit::eventually([&] { return portal.bound().size() == 2; }, 10s));
  const std::vector<std::pair<std::string, std::string>> expected = {{"Option+Space", "ALT+space"},
                                                                     {"Option+Shift+Space", "ALT+SHIFT+space"}};
  EXPECT_EQ(portal.bound(), expected);
  // A separate wait, because the portal records the bind before its Response with the descriptions
  // is sent.
  ASSERT_TRUE(testkit::eventually([&] { return shortcuts->assigned_trigger(dictate).has_value(); }, 10s));
  EXPECT_EQ(shortcuts->assigned_trigger(dictate), "Desk ALT+space");

  const std::string session = portal.session(SHORTCUTS);
  ASSERT_FALSE(session.empty());
  // Another client's signal on the portal's path is not the portal's.
  portal.signal(true, session, "Option+Space", true);
  portal.signal(false, session, "Option+Space", true);
  portal.signal(false, session, "Option+Space", false);
  const std::vector<std::pair<std::string, platform::ShortcutState>> held = {
      {"Option+Space", platform::ShortcutState::Pressed}, {"Option+Space", platform::ShortcutState::Released}};
  // Waits for at least two events, not exactly two, so that a press accepted from the impostor
  // shows up in the comparison below and not as a timeout.
  ASSERT_TRUE(testkit::eventually([&] {
    std::lock_guard lock(mu);
    return heard.size() >= 2;
  }, 10s));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(heard, held);
  }

  // A shortcut taken out is bound no more; one of another session is not heard.
  ASSERT_TRUE(shortcuts->unregister_shortcut(ask));
  ASSERT_TRUE(testkit::eventually([&] { return portal.bound().size() == 1; }, 10s));
  // Two signals that must be ignored go first and a valid one last, all on one connection.
  // Messages from one sender keep their order, so once the valid press is heard the other two have
  // already been delivered, and a count of exactly three proves they were dropped.
  portal.signal(false, session + "x", "Option+Space", true);
  portal.signal(false, session, "Option+Shift+Space", true);
  portal.signal(false, session, "Option+Space", true);
  ASSERT_TRUE(testkit::eventually([&] {
    std::lock_guard lock(mu);
    return heard.size() >= 3;
  }, 10s));
  std::lock_guard lock(mu);
  EXPECT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard.back().first, "Option+Space");
}

// Asks for the keyboard with a stored token, waits for the answer, then posts one paste chord and
// checks the key events the portal received.
TEST(DesktopPortalsTest, TheKeyboardIsAskedOnceWithTheEarlierTokenAndTypesTheChordAsKeysyms) {
  if (!private_bus()) GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  std::mutex mu;
  std::vector<std::string> saved;
  // Empty until the portal has answered, which keeps "not yet" apart from "refused".
  std::optional<bool> allowed;
  std::string why;
  auto keys = platform::portal_keyboard(
      {.load_token = [] { return std::optional<std::string>("token-of-the-last-run"); },
       .save_token =
           [&](const std::string& token) {
             std::lock_guard lock(mu);
             saved.push_back(token);
           },
       .target_class = [] { return std::string("org.gnome.TextEditor"); },
       .settled =
           [&](bool ok, const std::string&) {
             std::lock_guard lock(mu);
             allowed = ok;
           }},
      &why);
  ASSERT_NE(keys, nullptr) << why;
  ASSERT_TRUE(testkit::eventually([&] {
    std::lock_guard lock(mu);
    return allowed.has_value();
  }, 10s));
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(*allowed);
    // The new token must already have been saved, and just once, by the time the outcome is
    // reported.
    EXPECT_EQ(saved, std::vector<std::string>{"token-of-this-run"});
  }
  EXPECT_EQ(portal.selected_strings()["restore_token"], "token-of-the-last-run");
  EXPECT_EQ(portal.selected_numbers()["types"], 1u);         // the keyboard
  EXPECT_EQ(portal.selected_numbers()["persist_mode"], 2u);  // until the person revokes it

  using platform::key_code::V;
  using platform::key_flag::COMMAND;
  // Command+V goes out as Control+V. The press sends Control down and then V down, and the release
  // undoes them in reverse, so V is never up or down without Control held.
  ASSERT_TRUE(keys->post({V, COMMAND, true}));
  ASSERT_TRUE(keys->post({V, COMMAND, false}));
  const std::vector<StandInPortal::Keysym> typed = {{static_cast<int32_t>(platform::keysym::CONTROL_L), 1},
                                                    {static_cast<int32_t>(platform::keysym::V), 1},
                                                    {static_cast<int32_t>(platform::keysym::V), 0},
                                                    {static_cast<int32_t>(platform::keysym::CONTROL_L), 0}};
  ASSERT_TRUE(testkit::eventually([&] { return portal.keysyms().size() >= 4; }, 10s));
  EXPECT_EQ(portal.keysyms(), typed);
  EXPECT_EQ(keys->chord({V, COMMAND, true}), "Ctrl+V");
}

TEST(DesktopPortalsTest, ADeclinedKeyboardTypesNothingAndSaysWhy) {
  if (!private_bus()) GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  // Set before the keyboard is created, since creating it starts the request.
  portal.decline_start();
  // 0 means no answer yet, 1 allowed and 2 refused.
  std::atomic<int> settled{0};
  std::string why;
  auto keys = platform::portal_keyboard({.settled = [&](bool ok, const std::string&) { settled = ok ? 1 : 2; }}, &why);
  // The object exists even though permission is refused; the refusal arrives later through settled
  // and then makes post() fail.
  ASSERT_NE(keys, nullptr) << why;
  ASSERT_TRUE(testkit::eventually([&] { return settled.load() != 0; }, 10s));
  EXPECT_EQ(settled.load(), 2);
  auto st = keys->post({platform::key_code::V, platform::key_flag::COMMAND, true});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("declined"), std::string::npos) << st.error().message;
  EXPECT_TRUE(portal.keysyms().empty());
}

}  // namespace
