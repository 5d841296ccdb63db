/*
 * Puts a cheap check in front of a separately loaded module of desktop backends. Each factory
 * first asks whether a bus could be there, then fetches the module's function table, then calls
 * through it, so without a bus these doors load nothing. They report failure as null, with the
 * reason in why_not when the caller passed one. The two dialog factories put the same steps off
 * until the first choose and report failure as an error instead. All of them share one table, kept
 * for the whole process.
 */
#include "platform/desktop_module.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "common/media_module.h"
#include "platform/linux/logind_wake.h"
#include "platform/linux/mpris.h"
#include "platform/linux/portal_save_dialog.h"
#include "platform/linux/sni_status_bar.h"
#include "platform/secret_service_keychain.h"

namespace platform::desktop_module {
namespace {

// A variable set to the empty string counts as not set.
bool given(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// Tells only that the path is there, not that anyone listens on it, which is why the callers
// promise no more than "may answer". Every failure of stat, a refused permission included, counts
// as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

constexpr std::string_view NO_SUCH_SOCKET = "No such file or directory";

}  // namespace

// The static's initialiser runs once even when several threads arrive together: the others wait
// for it, then all read the same kept result.
common::Result<const Entry*> entry() {
  static const common::Result<const Entry*> LOADED = []() -> common::Result<const Entry*> {
    auto found = common::media_module::entry("sorvane_desktop", common::media_module::DESKTOP_FILE_NAME);
    if (!found) return found.error();
    // The cast is unchecked: the module's function must take nothing and return a const Entry*,
    // and both sides must agree on Entry's layout. A field added or moved there needs program and
    // module rebuilt together.
    return reinterpret_cast<const Entry* (*)()>(*found)();
  }();
  return LOADED;
}

// The address comes first because it may name a socket outside the runtime folder. why_not may be
// null and is written only when the answer is false.
bool session_bus_may_answer(std::string* why_not) {
  if (given("DBUS_SESSION_BUS_ADDRESS")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Without a runtime folder sd-bus has its own fallbacks; let it decide.
  if (runtime == nullptr || *runtime == '\0' || exists(std::string(runtime) + "/bus")) return true;
  if (why_not) *why_not = "no session bus: " + std::string(NO_SUCH_SOCKET);
  return false;
}

bool system_bus_may_answer(std::string* why_not) {
  if (given("DBUS_SYSTEM_BUS_ADDRESS") || exists("/run/dbus/system_bus_socket")) return true;
  if (why_not) *why_not = "no system bus: " + std::string(NO_SUCH_SOCKET);
  return false;
}

// With DISPLAY=":0" and no bus socket this still says true where session_bus_may_answer says
// false, so only callers that go through GLib should use it.
bool glib_session_bus_may_answer(std::string* why_not) {
  if (given("DISPLAY")) return true;
  return session_bus_may_answer(why_not);
}

}  // namespace platform::desktop_module

// --- The backends' doors: the module is loaded only where a bus may answer ---

namespace platform {
namespace {

// The portal's dialogs, made in the module at their first use (where no
// session bus answers then, the dialog is unavailable: the page asks instead
// of the save dialog, and an open is refused).
template <typename Base, typename Request, std::shared_ptr<Base> (*desktop_module::Entry::*make)(std::chrono::milliseconds)>
class DeferredDialog final : public Base {
 public:
  explicit DeferredDialog(std::chrono::milliseconds call_limit) : call_limit_(call_limit) {}

  common::Result<std::optional<std::filesystem::path>> choose(const Request& request) override {
    std::shared_ptr<Base> dialog;
    {
      // Held through the check, the load and the making, so two first callers end up with one
      // dialog between them.
      std::lock_guard lock(mu_);
      if (!dialog_) {
        std::string why_not;
        // A failure here leaves dialog_ null, so the next choose looks again and finds a bus that
        // has appeared since. A failed module load, in contrast, stays failed, because entry()
        // keeps its outcome.
        if (!desktop_module::session_bus_may_answer(&why_not)) return common::Error("dialog_unavailable", why_not);
        auto desktop = desktop_module::entry();
        if (!desktop) return common::Error("dialog_unavailable", desktop.error().message);
        // make points to a field of Entry, itself a function pointer: ->* picks the field from the
        // loaded table, and the result is then called.
        dialog_ = ((*desktop)->*make)(call_limit_);
      }
      // Copied under the lock, so that choose below runs without it and one open dialog does not
      // hold up another caller.
      dialog = dialog_;
    }
    return dialog->choose(request);
  }

 private:
  const std::chrono::milliseconds call_limit_;
  std::mutex mu_;
  std::shared_ptr<Base> dialog_;  // guarded by mu_
};

}  // namespace

// The probe budget is handed on only to the module's call; the two early returns spend none of it.
std::unique_ptr<Keychain> open_secret_service_keychain(std::chrono::milliseconds probe_budget, std::string* why_not) {
  if (!desktop_module::glib_session_bus_may_answer(why_not)) return nullptr;
  auto desktop = desktop_module::entry();
  if (!desktop) {
    if (why_not) *why_not = desktop.error().message;
    return nullptr;
  }
  return (*desktop)->secret_service_keychain(probe_budget, why_not);
}

// The sleep signal comes over the system bus, so a missing session bus does not matter here.
std::shared_ptr<WakeNotifications> logind_wake(std::string* why_not) {
  if (!desktop_module::system_bus_may_answer(why_not)) return nullptr;
  auto desktop = desktop_module::entry();
  if (!desktop) {
    if (why_not) *why_not = desktop.error().message;
    return nullptr;
  }
  return (*desktop)->logind_wake(why_not);
}

std::shared_ptr<StatusBar> sni_status_bar(std::string* why_not) {
  if (!desktop_module::session_bus_may_answer(why_not)) return nullptr;
  auto desktop = desktop_module::entry();
  if (!desktop) {
    if (why_not) *why_not = desktop.error().message;
    return nullptr;
  }
  return (*desktop)->sni_status_bar(why_not);
}

std::unique_ptr<MprisClient> MprisClient::open(std::string* why_not) {
  if (!desktop_module::session_bus_may_answer(why_not)) return nullptr;
  auto desktop = desktop_module::entry();
  if (!desktop) {
    if (why_not) *why_not = desktop.error().message;
    return nullptr;
  }
  return (*desktop)->mpris_client(why_not);
}

std::shared_ptr<GlobalShortcuts> portal_global_shortcuts(std::string* why_not) {
  if (!desktop_module::session_bus_may_answer(why_not)) return nullptr;
  auto desktop = desktop_module::entry();
  if (!desktop) {
    if (why_not) *why_not = desktop.error().message;
    return nullptr;
  }
  return (*desktop)->portal_global_shortcuts(why_not);
}

std::shared_ptr<KeyEvents> portal_keyboard(PortalKeyboardOptions options, std::string* why_not) {
  if (!desktop_module::session_bus_may_answer(why_not)) return nullptr;
  auto desktop = desktop_module::entry();
  if (!desktop) {
    if (why_not) *why_not = desktop.error().message;
    return nullptr;
  }
  return (*desktop)->portal_keyboard(std::move(options), why_not);
}

// Succeeds even without a bus or a module; the caller learns of either only from choose.
std::shared_ptr<SaveDialog> portal_save_dialog(std::chrono::milliseconds call_limit) {
  return std::make_shared<DeferredDialog<SaveDialog, SaveDialogRequest, &desktop_module::Entry::portal_save_dialog>>(
      call_limit);
}

std::shared_ptr<OpenDialog> portal_open_dialog(std::chrono::milliseconds call_limit) {
  return std::make_shared<DeferredDialog<OpenDialog, OpenDialogRequest, &desktop_module::Entry::portal_open_dialog>>(
      call_limit);
}

}  // namespace platform
