// Talking to other applications through their scripting interface: the few
// fixed scripts the program runs (pausing and resuming a music player) and
// whether the user lets the program send such events to an application.
//
//   static constexpr platform::FixedScript RESUME{"tell application id \"com.spotify.client\" to play"};
//   auto out = app.desktop().scripting().run(RESUME, std::chrono::milliseconds(1500));
//   if (out) use(*out);                      // the script's result text; "" when it has none
//   int code = scripting.automation_permission("com.apple.Music", "hook", "Paus", /*ask=*/false);
//
// A script is a text fixed when the program is built: FixedScript can only be
// made from a constant, so no application name, cue or transcript ever
// becomes part of a script. Any thread; run blocks its caller for at most
// `limit`.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform {

// The desktop's answers to an automation permission check.
namespace automation_code {
inline constexpr int32_t GRANTED = 0;
inline constexpr int32_t WOULD_REQUIRE_CONSENT = -1744;  // not asked yet
inline constexpr int32_t NOT_PERMITTED = -1743;          // refused
inline constexpr int32_t PROCESS_NOT_FOUND = -600;       // the application does not run
inline constexpr int32_t NEEDS_CONSENT = WOULD_REQUIRE_CONSENT;
inline constexpr int32_t NOT_RUNNING = PROCESS_NOT_FOUND;
}  // namespace automation_code

class FixedScript {
 public:
  consteval explicit FixedScript(std::string_view source) : source_(source) {}
  std::string_view source() const { return source_; }
  bool operator==(const FixedScript&) const = default;

 private:
  std::string_view source_;
};


// On a Linux desktop the known music-player scripts go to the players over
// MPRIS (platform/linux/mpris_scripting.h); simulated: platform/sim/scripting_sim.h.
class Scripting {
 public:
  virtual ~Scripting() = default;
  // Runs the script; its result as text (empty when it has none) or an error:
  // "script_failed" (it could not be compiled or run; the message says why) or
  // "script_timed_out" when it took longer than `limit` (it may still finish
  // on its own; its result is dropped).
  virtual common::Result<std::string> run(const FixedScript& script, std::chrono::milliseconds limit) = 0;
  // Whether the program may send events of that class and id (four-character
  // codes, "****" for any) to the application with this bundle identifier:
  // one of automation_code, or another code the system gave. `ask` shows the
  // system's consent prompt when the user was not asked yet and then blocks
  // until it is answered. This is the one place the program asks; the
  // permission rows and music pausing both read it.
  virtual int automation_permission(std::string_view bundle_id, std::string_view event_class,
                                    std::string_view event_id, bool ask) = 0;
};

}  // namespace platform
