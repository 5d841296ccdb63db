// Pastes on the real X11 backends of the test session's display (with its
// window manager) into the programs people dictate into, each with the paste
// it binds: xterm (Shift+Insert, the PRIMARY selection), a VTE terminal
// (sakura: Control+Shift+V) and a Chromium text area (Control+V). The
// terminals run `cat` into a file, so what lands in them is read back from
// there. And a window that takes no paste: the dictation is not reported
// pasted, and its words stay offered for copying.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "../dictation/road_support.h"
#include "dictation/finish.h"
#include "support/chromium_text_area.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x11_sound_desktop.h"
#include "support/x11_windows.h"
#include "text/paste.h"

// Xlib's macros clash with GoogleTest's names: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macro for its own return type would hide common::Status.
#undef Status

namespace {

using namespace roadtest;

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Pastes `text` through the program's paste and waits for its outcome and
// the clipboard's restore; the outcome's status.
common::Status paste(const std::shared_ptr<platform::Desktop>& desktop, const std::string& text) {
  auto outcome = std::make_shared<std::promise<common::Status>>();
  auto restored = std::make_shared<std::promise<void>>();
  text::paste::PasteHooks hooks;
  hooks.keys_posted = [outcome](const common::Status& st) { outcome->set_value(st); };
  hooks.finished = [restored](bool) { restored->set_value(); };
  auto heard = outcome->get_future();
  auto done = restored->get_future();
  auto turn = std::make_shared<text::paste::PasteTurn>();
  if (auto st = text::paste::inject_text_with_saved_clipboard(desktop, turn, text, std::nullopt, hooks); !st) return st;
  if (heard.wait_for(5s) != std::future_status::ready) return common::Error("test_timeout", "no outcome");
  if (done.wait_for(5s) != std::future_status::ready) return common::Error("test_timeout", "no restore");
  return heard.get();
}

struct Display_ {
  Display* d = XOpenDisplay(nullptr);
  ~Display_() {
    if (d) XCloseDisplay(d);
  }
};

class PasteTargetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    desktop = testkit::x11_desktop(&why);
    if (!desktop) GTEST_SKIP() << why;
    if (std::getenv("SORVANE_TEST_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "no window manager on the display";
    ASSERT_NE(display.d, nullptr);
  }
  std::shared_ptr<platform::Desktop> desktop;
  Display_ display;
  testkit::TempDir dir;
};

TEST_F(PasteTargetsTest, TheTextLandsInXtermAVteTerminalAndChromium) {
  struct Terminal {
    const char* name;
    const char* program;
    const char* window_class;
  };
  for (const Terminal t : {Terminal{"xterm", "/usr/bin/xterm", "XTerm"}, Terminal{"sakura", "/usr/bin/sakura", "Sakura"}}) {
    SCOPED_TRACE(t.name);
    if (!std::filesystem::exists(t.program)) GTEST_SKIP() << t.program << " is not installed";
    const auto out = dir.path() / (std::string(t.name) + ".out");
    const auto ready = dir.path() / (std::string(t.name) + ".ready");
    // Raw input, no echo: every pasted byte reaches the file at once.
    const auto script = dir.path() / (std::string(t.name) + ".sh");
    std::ofstream(script) << "stty -icanon -echo; : > '" << ready.string() << "'; exec cat > '" << out.string() << "'\n";
    std::vector<std::string> argv = {t.program};
    if (std::string(t.name) == "xterm") {
      argv.insert(argv.end(), {"-class", "XTerm", "-e", "/bin/sh", script.string()});
    } else {
      argv.insert(argv.end(), {"-x", "/bin/sh " + script.string()});
    }
    auto terminal = testkit::ChildProcess::spawn(
        {.argv = argv,
         .env = {{"HOME", dir.str()}, {"XDG_CONFIG_HOME", (dir.path() / "config").string()}},
         .pipe_stdin = false});
    const auto window = testkit::wait_for_window_of_class(display.d, t.window_class);
    ASSERT_NE(window, 0u) << t.name << " showed no window: " << terminal->stderr_text();
    ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(ready); }, 20s));
    ASSERT_TRUE(testkit::activate_window(display.d, window));

    const std::string text = std::string("Dictated into ") + t.name + ".";
    const auto pasted = paste(desktop, text);
    EXPECT_TRUE(pasted) << pasted.error().message;
    EXPECT_TRUE(testkit::eventually([&] { return file_text(out) == text; }, 5s))
        << t.name << " got \"" << file_text(out) << "\"";
  }

  std::string why;
  auto area = testkit::ChromiumTextArea::open(&why);
  ASSERT_NE(area, nullptr) << why;
  const auto pasted = paste(desktop, "Dictated into Chromium.");
  EXPECT_TRUE(pasted) << pasted.error().message;
  EXPECT_TRUE(area->wait_for_text("Dictated into Chromium.", 10s)) << "the text area holds \"" << area->text().value_or("?");
}

TEST_F(PasteTargetsTest, AWindowThatAsksForNoTextLeavesTheRecoveryOfferAndNoPasted) {
  // A window that takes the keys and does nothing with them.
  const Window w = XCreateSimpleWindow(display.d, DefaultRootWindow(display.d), 0, 0, 300, 200, 0, 0, 0);
  XClassHint hint{const_cast<char*>("viewer"), const_cast<char*>("Viewer")};
  XSetClassHint(display.d, w, &hint);
  XSelectInput(display.d, w, KeyPressMask);
  XMapWindow(display.d, w);
  XSync(display.d, False);
  ASSERT_NE(testkit::wait_for_window_of_class(display.d, "Viewer"), 0u);
  ASSERT_TRUE(testkit::activate_window(display.d, w));

  RoadRig rig(json::object(), desktop);
  rig.cloud().enqueue_cleanup(testkit::cleanup_reply::text("Hello, world."));
  rig.dictate();
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  EXPECT_TRUE(rig.seen("dictation-pasted").empty()) << "no paste was seen landing";
  EXPECT_EQ(rig.seen("speech-recovery"),
            (std::vector<Seen>{{"speech-recovery", {{"sessionId", 1},
                                                    {"message", std::string(dictation::PASTE_FAILED_MESSAGE)},
                                                    {"action", "Copy original"}}}}));
}

}  // namespace
