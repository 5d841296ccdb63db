// Pack setup: takes one quality option from nothing (or from what an earlier
// setup left) to running, proven local models. In order: the disk rule
// (what is still to download plus 2 GiB free), every file of the pack
// downloaded or re-verified, the runtime archive unpacked, the pack recorded
// as installed, the memory rule, the workers launched and waited for, one
// warm-up request, then the timed speech check (the sample's transcript
// must contain "country") and, for a pack with a text model, the writing
// check (a cleaned paragraph of at least 30 words); the time of the two
// checks becomes benchmarkMs.
//
//   offline::SetupScope scope(engine, generation, [&] { offline::notify(app); });
//   auto st = offline::prepare(scope, app.desktop().system_info(), "essential-quick", {.download = true});
//   if (!st) ... // the sentence for the user; the setup task records "failed"
//
// Phases: with download "downloading" (per file, "verifying" while a file is
// hashed), "installing", "loading", "checking", "ready". Without download
// "verifying" (per file), "installing", "loading", "checking", "ready"; and
// for the pack recorded as installed straight to "loading" ("checking",
// "ready"): the fast path, which reads no model file. A repair (the retry
// after a failed setup) never takes the fast path, and neither does a
// runtime folder whose files no longer match their record: the archive is
// unpacked again. The runtime's files are checked against their record
// before every launch.
//
// Every status change goes through the scope, so a stopped setup changes
// nothing; it ends with "Cancelled" at its next check (each file, each
// downloaded chunk, each unpacked file, before and after loading, before the
// timed checks, at the end, and while the workers start). The workers it
// launched stay in the engine's record, also when it fails: whoever ran it
// drops them. Files written stay (downloads, markers, the runtime, the
// "installed" file).
//
// Blocking for as long as setup takes (downloads of gigabytes, the model
// servers' start): a blocking-pool task, never the main thread.
#pragma once

#include <string_view>

#include "common/result.h"
#include "offline/setup_scope.h"
#include "platform/system_info.h"

namespace host {
class App;
}

namespace offline {

inline constexpr std::string_view DISK_SPACE_TEXT =
    "Free more disk space first (download size plus 2 GB for installation).";
inline constexpr std::string_view SAVED_FILES_FAILED_TEXT =
    "Saved files failed verification. Remove Zoviririz files and set up again.";
inline constexpr std::string_view MEMORY_TEXT = "Close other apps to free memory, then try again.";
inline constexpr std::string_view SPEECH_CHECK_TEXT = "The local speech check returned unexpected text.";
inline constexpr std::string_view WRITING_CHECK_TEXT = "The local writing check returned incomplete text.";

// Free space setup keeps beyond the download, for unpacking and installing.
inline constexpr uint64_t INSTALL_RESERVE_BYTES = 2 * GIB;
// The speech check's word and the writing check's least count of words.
inline constexpr std::string_view SPEECH_CHECK_WORD = "country";
inline constexpr size_t WRITING_CHECK_WORDS = 30;

// The paragraph the writing check cleans (60 words).
std::string_view writing_sample();

struct SetupRequest {
  bool download = false;  // fetch what is missing; otherwise only what is on the disk
  bool repair = false;    // never the fast path (a retry after a failed setup)
};

common::Status prepare(const SetupScope& scope, const platform::SystemInfo& info, std::string_view pack,
                       SetupRequest request);

}  // namespace offline
