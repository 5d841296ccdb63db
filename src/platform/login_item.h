// The system login item of the program's own application (the
// main-application service of ServiceManagement): whether the system starts
// the program when the user logs in.
//
//   auto& li = app.desktop().login_item();
//   bool on = platform::counts_as_on(li.status());
//   if (auto err = li.register_app()) log("refused with system error " + std::to_string(*err));
//
// Any thread; each call is one system call that returns at once. The state is
// the system's: the program keeps no copy of it.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

// The system's numbering.
enum class LoginItemStatus {
  NotRegistered = 0,
  Enabled = 1,
  RequiresApproval = 2,  // registered; the user has to allow it in System Settings
  NotFound = 3,
};

std::string_view to_string(LoginItemStatus status);

// Enabled and awaiting approval both mean the program asked to start at login.
inline bool counts_as_on(LoginItemStatus status) {
  return status == LoginItemStatus::Enabled || status == LoginItemStatus::RequiresApproval;
}

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual LoginItemStatus status() const = 0;
  // Nothing when the system took the change; otherwise the system's error
  // number (the ServiceManagement error code), and the status is as before.
  virtual std::optional<int> register_app() = 0;
  virtual std::optional<int> unregister_app() = 0;
};

}  // namespace platform
