// Which application a dictation is aimed at: its name, and for a web browser
// the web application its focused window shows ("Gmail" for a Safari window
// titled "Inbox (3) - user - Gmail"). The name picks the cleanup's writing
// style, labels usage figures and labels the entry in the recent history.
//
//   auto ctx = dictation::app_context::capture_usage_app_context(app.desktop());   // the frontmost application now
//   auto& style = dictation::state(app).style_app;
//   style.remember(session_id, ctx.usage_app_name);
//   auto name = style.of(session_id);                                     // nothing once a newer session started
//
// Any thread. capture_usage_app_context asks the workspace and the
// accessibility tree from the calling thread (the hotkey handler or the
// cleanup path); the other functions are pure or take one short lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {
class Desktop;
}

namespace dictation::app_context {

inline constexpr std::string_view UNKNOWN_APP = "Unknown App";

struct UsageAppContext {
  // The frontmost application's name without surrounding white space;
  // "Unknown App" when that leaves nothing.
  std::string app_name;
  // The web application's display name when the application is a browser and
  // its window title names one; otherwise app_name.
  std::string usage_app_name;
  bool operator==(const UsageAppContext&) const = default;
};

// The rule itself, on a name, a bundle identifier and a window title. Pure.
UsageAppContext context_from_parts(std::string_view name, std::string_view bundle_id, std::string_view title);

// The frontmost application and the title of its focused window at this
// moment. Without a frontmost application both names are "Unknown App"; a
// title that cannot be read (no focused window, no Accessibility permission)
// counts as empty. Asks `desktop`'s workspace and accessibility tree. Never fails.
UsageAppContext capture_usage_app_context(const platform::Desktop& desktop);

// The style application name of the current dictation session. One pair is
// kept: remembering replaces it, and a lookup answers only for that session.
// Written by the hotkey press that starts a session, read by the finish and
// cleanup paths; the lock covers only the copy in or out.
class SessionStyleApp {
 public:
  void remember(uint64_t session_id, std::string name);
  std::optional<std::string> of(uint64_t session_id) const;

 private:
  mutable std::mutex mu_;
  std::optional<std::pair<uint64_t, std::string>> cell_;
};

}  // namespace dictation::app_context
