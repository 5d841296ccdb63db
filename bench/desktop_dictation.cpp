// Desktop dictation bench: whole dictations on the real X11 and sound-server
// backends of a private session, into a Chromium text area, with the loopback
// speech, account and cleanup services answering at once. Run it inside the
// session:
//
//   scripts/session-services.sh build-test/bench/bench_desktop_dictation [dictations=10]
//
// After one dictation to warm up, for each dictation Control+Option+Space is held through XTest (as
// Ctrl+Alt+Space: the window manager keeps Alt+Space) and let go once the recognizer has audio:
//   press to first frame: from the XTest key press to the capture's first
//     microphone frame (the session's "first_frame_captured" mark, placed on
//     the wall clock by its start_wall_ms);
//   release to text: from the XTest key release to the pasted words being in
//     the text area (asked of the page over DevTools, every millisecond or two:
//     its window title lags by some 250 ms), minus the fixed
//     waits: the wait for the final transcript actually used (release_received
//     to asr_finalized) and the 15 ms before the paste key goes down.
//
//   paste keys to text: from the paste keys going down (the road's
//     "paste_inject_requested" mark and the wait before the keys) to the words
//     in the text area: the clipboard hand-over and the text area's own share;
//   key to text: a key typed through XTest to its letter in the text area, read
//     the same way: Chromium's own share of the release to text, the reference
//     for the paste keys to text;
//   foreign paste to text: Control+V typed through XTest while xclip holds the
//     clipboard, to the words in the text area: a paste the program has no
//     part in, the text area's own share of a paste.
//
// Then the same on a Wayland session without the portal: a headless sway
// whose own binding of Alt+Space runs the program's hotkey command (press,
// and release with --release), the words pasted into a native Wayland
// terminal (foot, writing what it gets to a file) through the compositor's
// data-control clipboard and virtual keyboard:
//   wayland release to text: from the key's release on the compositor (the
//     test's own virtual keyboard) to the words in the terminal's file, less
//     the same fixed waits; the command's trip through the single-instance
//     channel counts;
//   wayland release to program: from the key's release on the compositor to
//     the running program hearing the release (its "release_received" mark,
//     placed on the wall clock): the hotkey command's trip (the compositor
//     starting the command, the command starting, the single-instance
//     channel), the share of the release to text that is process starts;
//   hotkey command start: the hotkey command run by the bench itself with no
//     program to tell, from its start to its exit: what one start of the
//     command costs on this machine, the reference for the trip;
//   wayland foreign paste to text: wl-copy holding the clipboard, the
//     terminal's paste keys typed on the test's keyboard, to the words in the
//     file: the terminal's own share of a paste, the reference.
//
// A dictation whose words are not in the text area 15 s after the release is
// a failure, told on standard error as late (they showed later), not pasted
// but kept for the user (a recovery offer, an unpasted history record), or
// lost; the bench goes on with the next one and ends with status 1.
//
// Figures: desktop_press_to_first_frame_ms, desktop_release_to_text_ms,
// desktop_paste_keys_to_text_ms, desktop_key_to_text_ms,
// desktop_foreign_paste_to_text_ms, wayland_release_to_text_ms,
// wayland_release_to_program_ms, hotkey_command_start_ms,
// wayland_foreign_paste_to_text_ms (medians), desktop_dictations_failed.
// Either desktop is left out, with a line saying why, where it cannot be had.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "dictation/road_support.h"
#include "host/single_instance.h"
#include "platform/paths.h"
#include "shell/events.h"
#include "support/captured_stdout.h"
#include "support/scoped_env.h"
#include "support/sway_desktop.h"
#include "support/wayland_keyboard.h"
#include "support/chromium_text_area.h"
#include "support/process.h"
#include "support/x11_sound_desktop.h"
#include "text/paste.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::optional<std::string> clipboard_text() {
  auto child = testkit::ChildProcess::spawn({{"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}});
  auto status = child->wait_exit(10s);
  if (!status || status->code != 0) return std::nullopt;
  return child->stdout_text();
}

// A "name=<integer>" field of a timing line.
std::optional<long long> field(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + "=");
  if (at == std::string::npos) return std::nullopt;
  return std::atoll(line.c_str() + at + name.size() + 2);
}

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The program's timing lines once `count` dictations have written theirs (or 10 s passed).
std::vector<std::string> dictation_timing_lines(testkit::CapturedStdout& out, size_t count) {
  constexpr const char* TAG = "[DictationTiming] session=";
  testkit::eventually(
      [&] {
        size_t n = 0;
        for (const auto& l : out.lines()) n += l.find(TAG) != std::string::npos;
        return n >= count;
      },
      10s);
  std::vector<std::string> lines;
  for (const auto& l : out.lines()) {
    if (l.find(TAG) != std::string::npos) lines.push_back(l);
  }
  return lines;
}

struct Run {
  int session = 0;
  long long press_wall_ms = 0;
  long long release_wall_ms = 0;
  double text_wall_ms = 0;  // when the words showed, on the wall clock
  SteadyClock::duration release_to_text{};
};

// Why dictation `session`'s words were not in the target (`target` reads what
// it holds) 15 s after the release: still on their way (late), kept for the
// user to copy (a recovery offer, the history's unpasted record), or lost (in
// no target and kept nowhere).
std::string missing_words(roadtest::RoadRig& rig, const std::function<std::string()>& target, int session,
                          const std::string& line, SteadyClock::time_point released) {
  const bool finished = rig.wait_for("paste-complete", {{"session_id", session}}, 15s);
  const auto until = SteadyClock::now() + 15s;
  while (SteadyClock::now() < until) {
    if (target().ends_with(line)) {
      const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - released);
      return "late: its words showed " + std::to_string(after.count()) + " ms after the release";
    }
    std::this_thread::sleep_for(10ms);
  }
  std::string kept;
  for (const auto& offer : rig.seen("speech-recovery")) {
    if (offer.payload.value("sessionId", 0) == session) kept = "offered for recovery (" + offer.payload.dump() + ")";
  }
  for (const auto& record : rig.history()) {
    if (!record.id.starts_with(std::to_string(session) + "-")) continue;
    if (record.pasted) return "lost: recorded as pasted, yet the target holds \"" + target() + "\"";
    if (kept.empty()) kept = "kept in the history as not pasted (" + record.reason.value_or("") + ")";
  }
  if (!kept.empty()) return "not pasted, " + kept + (finished ? "" : "; its delivery did not finish");
  if (!finished) return "not delivered: its delivery did not finish within 15 s";
  return "lost: in no target and kept nowhere; the target holds \"" + target() + "\"";
}

// The session's timing summary, or "".
std::string timing_line(const testkit::CapturedStdout& out, int session) {
  const std::string tag = "[DictationTiming] session=" + std::to_string(session) + " ";
  for (const auto& l : out.lines()) {
    if (l.find(tag) != std::string::npos) return l;
  }
  return "";
}

// The Wayland figures (see the top); false, with the reason, when they cannot be had.
bool wayland_figures(int runs, double& release_ms, double& to_program_ms, double& command_ms, double& foreign_ms,
                     std::string& why) {
  for (const char* tool : {"/usr/bin/wl-copy", testkit::FootText::FOOT}) {
    if (!std::filesystem::exists(tool)) {
      why = std::string(tool) + " is not installed";
      return false;
    }
  }
  auto sway = testkit::SwaySession::start(&why);
  if (!sway) return false;
  testkit::ScopedEnv display("WAYLAND_DISPLAY", sway->wayland_display());
  testkit::ScopedEnv ipc("SWAYSOCK", sway->ipc_socket());
  testkit::TempDir runtime;
  ::chmod(runtime.str().c_str(), 0700);
  testkit::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.str());
  testkit::TempDir dir;
  auto foot = testkit::FootText::start(*sway, dir.path() / "typed.txt", &why);
  if (!foot) return false;
  auto desktop = testkit::sway_desktop(&why);
  if (!desktop) return false;

  std::vector<double> release, to_program, foreign;
  std::vector<std::string> timing_lines;
  std::vector<SteadyClock::duration> totals;
  std::vector<long long> released_wall_ms;
  {
    testkit::CapturedStdout out;
    roadtest::RoadRig rig(nlohmann::json{{"hotkey", "Option+Space"}}, desktop, nullptr, 0.5,
                          {host::single_instance_extension(std::string(platform::BUNDLE_ID), {},
                                                           shell::focus_existing_instance)});
    auto cleaned = std::make_shared<std::atomic<int>>(0);
    rig.cloud().set_cleanup_responder([cleaned](const nlohmann::json&) {
      return testkit::cleanup_reply::text("Line " + std::to_string(++*cleaned) + ".");
    });
    const char* home = std::getenv("HOME");
    if (!sway->bind_hotkey("Mod1+space", "dictation", testkit::sorvane_binary(),
                           {{"HOME", home ? home : ""}, {"XDG_RUNTIME_DIR", runtime.str()}})) {
      why = "sway refused the binding";
      return false;
    }
    testkit::WaylandKeyboard keys(sway->wayland_display());
    if (!keys.ok()) {
      why = keys.why_not();
      return false;
    }
    for (int i = 1; i <= runs + 1; ++i) {
      const size_t before = rig.connections();
      keys.press("Alt_L");
      keys.press("space");
      if (!rig.wait_for_audio(before + 1)) {
        why = "no audio reached the recognizer in Wayland dictation " + std::to_string(i);
        return false;
      }
      std::this_thread::sleep_for(200ms);
      keys.release("space");
      const auto released = SteadyClock::now();
      released_wall_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
      keys.release("Alt_L");
      const std::string line = "Line " + std::to_string(i) + ".";
      const auto until = released + 15s;
      while (!foot->text().ends_with(line) && SteadyClock::now() < until) std::this_thread::sleep_for(1ms);
      if (!foot->text().ends_with(line)) {
        why = "Wayland dictation " + std::to_string(i) + ": " +
              missing_words(rig, [&] { return foot->text(); }, i, line, released);
        return false;
      }
      totals.push_back(SteadyClock::now() - released);
      if (!rig.wait_for("paste-complete", {{"session_id", i}}, 15s)) {
        why = "Wayland dictation " + std::to_string(i) + " did not finish";
        return false;
      }
    }
    timing_lines = dictation_timing_lines(out, totals.size());
    // The reference: another client's words, pasted with the terminal's keys.
    for (int i = 0; i < runs; ++i) {
      const std::string words = " paste" + std::to_string(i);
      auto holder = testkit::ChildProcess::spawn({.argv = {"/usr/bin/wl-copy", "--foreground", words},
                                                  .env = {{"WAYLAND_DISPLAY", sway->wayland_display()}}});
      std::this_thread::sleep_for(300ms);
      const auto pressed = SteadyClock::now();
      keys.press("Control_L");
      keys.press("Shift_L");
      keys.press("v");
      keys.release("v");
      keys.release("Shift_L");
      keys.release("Control_L");
      const auto until = pressed + 5s;
      while (!foot->text().ends_with(words) && SteadyClock::now() < until) std::this_thread::sleep_for(1ms);
      foreign.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - pressed).count());
    }
  }
  for (size_t i = 1; i < totals.size(); ++i) {
    const std::string tag = "[DictationTiming] session=" + std::to_string(i + 1) + " ";
    const auto line = std::find_if(timing_lines.begin(), timing_lines.end(),
                                   [&](const std::string& l) { return l.find(tag) != std::string::npos; });
    const auto rel = line == timing_lines.end() ? std::nullopt : field(*line, "release_received_ms");
    const auto fin = line == timing_lines.end() ? std::nullopt : field(*line, "asr_finalized_ms");
    const auto start = line == timing_lines.end() ? std::nullopt : field(*line, "start_wall_ms");
    if (!rel || !fin || !start) {
      why = "no timing line for Wayland dictation " + std::to_string(i + 1);
      return false;
    }
    const double wait = static_cast<double>(std::max(0LL, *fin - *rel));
    const double keys_after = std::chrono::duration<double, std::milli>(text::paste::KEYS_AFTER).count();
    release.push_back(std::chrono::duration<double, std::milli>(totals[i]).count() - wait - keys_after);
    to_program.push_back(static_cast<double>(*start + *rel - released_wall_ms[i]));
  }
  release_ms = median(release);
  to_program_ms = median(to_program);
  // The reference: the command alone, told there is no program to tell.
  std::vector<double> command;
  testkit::TempDir nobody_runs;
  ::chmod(nobody_runs.str().c_str(), 0700);
  for (int i = 0; i < runs; ++i) {
    const auto started = SteadyClock::now();
    auto child = testkit::ChildProcess::spawn({.argv = {testkit::sorvane_binary(), "--hotkey", "dictation", "release"},
                                               .env = {{"HOME", nobody_runs.str()}, {"XDG_RUNTIME_DIR", nobody_runs.str()}},
                                               .pipe_stdin = false});
    if (!child->wait_exit(10s)) {
      why = "the hotkey command did not end";
      return false;
    }
    command.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - started).count());
  }
  command_ms = median(command);
  foreign_ms = median(foreign);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::string why;
  double wayland_release = 0, wayland_to_program = 0, hotkey_command = 0, wayland_foreign = 0;
  std::string no_wayland;
  const bool wayland = wayland_figures(runs, wayland_release, wayland_to_program, hotkey_command, wayland_foreign, no_wayland);
  const auto print_wayland = [&] {
    if (!wayland) {
      std::fprintf(stderr, "no Wayland figures: %s\n", no_wayland.c_str());
      return;
    }
    std::printf("figure wayland_release_to_text_ms %.1f ms\n", wayland_release);
    std::printf("figure wayland_release_to_program_ms %.1f ms\n", wayland_to_program);
    std::printf("figure hotkey_command_start_ms %.1f ms\n", hotkey_command);
    std::printf("figure wayland_foreign_paste_to_text_ms %.1f ms\n", wayland_foreign);
  };
  auto desktop = testkit::x11_sound_desktop(&why);
  if (!desktop) {
    std::fprintf(stderr, "no X11 desktop to measure on: %s\n", why.c_str());
    print_wayland();
    return wayland ? 0 : 1;
  }
  auto area = testkit::ChromiumTextArea::open(&why);
  if (!area) {
    std::fprintf(stderr, "no text area: %s\n", why.c_str());
    print_wayland();
    return 1;
  }
  testkit::TempDir dir;
  std::ofstream(dir.path() / "earlier.txt") << "words copied earlier";
  auto owner = testkit::ChildProcess::spawn(
      {{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i", (dir.path() / "earlier.txt").string()}});

  // An idle null sink hands its monitor (the virtual microphone) over in
  // blocks of about two seconds; a silent stream at a few milliseconds'
  // latency keeps it running at a real microphone's pace.
  auto keep_running = testkit::ChildProcess::spawn(
      {{"/usr/bin/pacat", "--device=sorvane_mic_feed", "--latency-msec=2", "--raw", "--format=s16le", "--rate=48000",
        "--channels=2", "/dev/zero"}});

  std::vector<Run> measured;
  std::vector<double> key_to_text;
  std::vector<double> foreign_paste_to_text;
  std::vector<std::string> timing_lines;
  std::vector<std::string> failures;
  {
    testkit::CapturedStdout out;  // the program's log, read for its timing lines
    roadtest::RoadRig rig(nlohmann::json{{"hotkey", "Control+Option+Space"}}, desktop);
    // Each cleanup answers with the dictation's number, so the text area's
    // contents tell the dictations apart.
    auto cleaned = std::make_shared<std::atomic<int>>(0);
    rig.cloud().set_cleanup_responder([cleaned](const nlohmann::json&) {
      return testkit::cleanup_reply::text("Line " + std::to_string(++*cleaned) + ".");
    });
    testkit::XKeyboard keys;
    area->focus();
    // Dictation 0 warms up (the first speech connection, the first stream).
    // A dictation whose words do not show is told apart (late, kept for
    // recovery, or lost) and counted, and the next one goes on.
    for (int i = 1; i <= runs + 1; ++i) {
      if (!testkit::eventually([] { return clipboard_text() == "words copied earlier"; }, 10s)) {
        failures.push_back("the clipboard was not restored before dictation " + std::to_string(i));
      }
      const size_t before = rig.connections();
      Run run;
      run.session = i;
      keys.press("Control_L");
      keys.press("Alt_L");
      run.press_wall_ms = wall_ms();
      keys.press("space");
      const bool heard = rig.wait_for_audio(before + 1);
      if (heard) std::this_thread::sleep_for(200ms);  // a short utterance
      run.release_wall_ms = wall_ms();
      keys.release("space");
      const auto released = SteadyClock::now();
      keys.release("Alt_L");
      keys.release("Control_L");
      if (!heard) {
        failures.push_back("no audio reached the recognizer in dictation " + std::to_string(i));
        rig.wait_for("paste-complete", {{"session_id", i}}, 15s);
        continue;
      }
      const std::string line = "Line " + std::to_string(i) + ".";
      auto shows = [&] { return area->live_text().value_or("").ends_with(line); };
      auto wait_for_words = [&](SteadyClock::time_point until) {
        while (!shows() && SteadyClock::now() < until) std::this_thread::sleep_for(1ms);
        return shows();
      };
      if (!wait_for_words(released + 15s)) {
        const auto held = [&] { return area->live_text().value_or("?"); };
        failures.push_back("dictation " + std::to_string(i) + ": " + missing_words(rig, held, i, line, released) +
                           "\n  " + timing_line(out, i));
        continue;
      }
      run.release_to_text = SteadyClock::now() - released;
      run.text_wall_ms = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count()) /
                         1000.0;
      measured.push_back(run);
      if (!rig.wait_for("paste-complete", {{"session_id", i}}, 15s)) {
        failures.push_back("dictation " + std::to_string(i) + " did not finish");
      }
    }
    // For scale, the text area's own share: a typed key to its letter in the
    // text area, read the same way.
    for (int i = 0; i < runs; ++i) {
      const std::string before = area->live_text().value_or("");
      const auto pressed = SteadyClock::now();
      keys.press("z");
      keys.release("z");
      const auto until = pressed + 5s;
      while (area->live_text().value_or("") == before && SteadyClock::now() < until) std::this_thread::sleep_for(1ms);
      key_to_text.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - pressed).count());
    }
    // And a paste our program has no part in: what xclip holds, pasted with
    // Control+V typed through XTest. Chromium's own share of a paste: asking
    // the selection's owner for its targets and text, and showing it.
    for (int i = 0; i < runs; ++i) {
      const std::string words = " paste" + std::to_string(i);
      std::ofstream(dir.path() / "paste.txt") << words;
      auto holder = testkit::ChildProcess::spawn(
          {{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i", (dir.path() / "paste.txt").string()}});
      if (!testkit::eventually([&] { return clipboard_text() == words; }, 10s)) {
        failures.push_back("xclip did not take the clipboard");
        break;
      }
      const auto pressed = SteadyClock::now();
      keys.press("Control_L");
      keys.press("v");
      keys.release("v");
      keys.release("Control_L");
      const auto until = pressed + 5s;
      while (!area->live_text().value_or("").ends_with(words) && SteadyClock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
      foreign_paste_to_text.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - pressed).count());
    }
    timing_lines = dictation_timing_lines(out, measured.size());
    if (!failures.empty() && std::getenv("BENCH_VERBOSE")) {
      for (const auto& l : out.lines()) std::fprintf(stderr, "  | %s\n", l.c_str());
    }
  }
  for (const auto& f : failures) std::fprintf(stderr, "%s\n", f.c_str());

  std::vector<double> press_ms, release_ms, paste_keys_ms;
  for (size_t i = 0; i < measured.size(); ++i) {
    if (measured[i].session == 1) continue;  // the warm-up
    const int session = measured[i].session;
    const std::string tag = "[DictationTiming] session=" + std::to_string(session) + " ";
    const auto line = std::find_if(timing_lines.begin(), timing_lines.end(),
                                   [&](const std::string& l) { return l.find(tag) != std::string::npos; });
    if (line == timing_lines.end()) {
      std::fprintf(stderr, "no timing line for dictation %d\n", session);
      return 1;
    }
    const auto start = field(*line, "start_wall_ms");
    const auto first_frame = field(*line, "first_frame_captured_ms");
    const auto release = field(*line, "release_received_ms");
    const auto finalized = field(*line, "asr_finalized_ms");
    if (!start || !first_frame || !release || !finalized) {
      std::fprintf(stderr, "dictation %d's timing line lacks a mark: %s\n", session, line->c_str());
      return 1;
    }
    press_ms.push_back(static_cast<double>(*start + *first_frame - measured[i].press_wall_ms));
    const double wait = static_cast<double>(std::max(0LL, *finalized - *release));
    const double total = std::chrono::duration<double, std::milli>(measured[i].release_to_text).count();
    const double keys_after = std::chrono::duration<double, std::milli>(text::paste::KEYS_AFTER).count();
    release_ms.push_back(total - wait - keys_after);
    if (const auto inject = field(*line, "paste_inject_requested_ms")) {
      paste_keys_ms.push_back(measured[i].text_wall_ms - static_cast<double>(*start + *inject) - keys_after);
    }
    if (std::getenv("BENCH_VERBOSE")) {
      // Our side of it: the release's arrival to the paste keys' request.
      const auto inject = field(*line, "paste_inject_requested_ms").value_or(0);
      std::printf("  %d: release reached the road after %lld ms, paste keys requested %lld ms later\n", session,
                  *start + *release - measured[i].release_wall_ms, inject - *release);
      std::printf("  %d: press->first frame %.0f ms, release->text %.1f ms (finalize wait %.0f ms)\n", session,
                  press_ms.back(), total, wait);
    }
  }
  std::printf("dictations %zu after one to warm up\n", press_ms.size());
  std::printf("figure desktop_press_to_first_frame_ms %.1f ms\n", median(press_ms));
  std::printf("figure desktop_release_to_text_ms %.1f ms\n", median(release_ms));
  std::printf("figure desktop_paste_keys_to_text_ms %.1f ms\n", median(paste_keys_ms));
  std::printf("figure desktop_key_to_text_ms %.1f ms\n", median(key_to_text));
  std::printf("figure desktop_foreign_paste_to_text_ms %.1f ms\n", median(foreign_paste_to_text));
  std::printf("figure desktop_dictations_failed %zu dictations\n", failures.size());
  print_wayland();
  return failures.empty() ? 0 : 1;
}
