// Meeting work on the on-device engine: a guard every piece of meeting work
// holds while it relies on the engine, and the readiness step that makes
// the installed pack ready for meeting notes and questions without ever
// downloading anything.
//
//   offline::MeetingUse guard(app);                   // the recording, the notes, an import
//   if (auto st = offline::ensure_for_meetings(app); !st) return st;   // notes and questions
//   ... local requests ...
//   // the guard goes: the last one schedules the idle stop
//
// While a guard lives, switching Zoviririz off for dictation leaves the
// engine running (lifecycle.h). When the last guard goes, the engine stops
// by itself after the idle delay (300 s by the desktop's clock) unless by
// then it was stopped or restarted, a guard is held again, dictation or
// "Start instantly" wants it, or it is not "ready". Each return to no guard
// starts its own timer; the first that finds the conditions met stops it,
// and that stop disarms the others. Explicit changes (another start,
// removals, an account change, exit) stop the engine whatever guards live.
//
// Guards are made and dropped on any thread; ensure_for_meetings blocks (a
// start waits for the operation lock; the wait polls), so call it on the
// blocking pool.
#pragma once

#include <string_view>

#include "common/result.h"

namespace host {
class App;
}

namespace offline {

inline constexpr std::string_view MEETINGS_SIGN_IN_TEXT = "Sign in to use Meetings on this computer.";
inline constexpr std::string_view NO_SUMMARY_PACK_TEXT =
    "Local AI isn't set up for summaries. Choose Natural or Polished in Zoviririz, or use Hybrid or Fully Cloud.";
inline constexpr std::string_view COULD_NOT_START_FOR_MEETINGS_TEXT =
    "Local AI couldn't start. Open Zoviririz to check it.";
inline constexpr std::string_view TOO_LONG_FOR_MEETINGS_TEXT = "Local AI took too long to start.";

class MeetingUse {
 public:
  explicit MeetingUse(host::App& app);
  ~MeetingUse();
  MeetingUse(const MeetingUse&) = delete;
  MeetingUse& operator=(const MeetingUse&) = delete;

 private:
  host::App* app_;
};

// Ready with a pack that writes text (the direct kind or one with a text
// model): at once when it is; else the selected pack (during setup or
// while it runs) or the installed one (otherwise) is started without
// download and waited for. The failures: the texts above, or the start's
// own ("Download this quality option first.", ...).
common::Status ensure_for_meetings(host::App& app);

}  // namespace offline
