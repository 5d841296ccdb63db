// Run and window events: closing "main" only hides it, the Dock click brings
// it back, the popover hides when it loses focus, and the way out stops the
// on-device engine before a staged update is installed.
#include <gtest/gtest.h>

#include <future>

#include "host/runtime.h"
#include "offline/engine.h"
#include "platform/application.h"
#include "shell/captured_stdout.h"
#include "shell/shell_harness.h"
#include "updater/updater.h"
#include "support/captured_stderr.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shelltest::HarnessOptions;
using shelltest::ShellHarness;

// Works out to 86, well apart from the x of 10 where the tests park the window, so a centred
// window and an unmoved one cannot be confused.
const double CENTRED_X = (1512 - 1340) / 2.0;

// Each row parks "main" at x 10, puts it in some state and delivers a Reopen event. A hidden or
// minimised window must come back centred at x 86, while one already on screen stays at 10. In
// every row it ends visible, unminimized and focused.
TEST(RunEventsTest, TheDockClickBringsMainBackCentringItOnlyWhenItWasAway) {
  ShellHarness shell({.run_setup = false});
  auto main = *host::get_window("main");
  struct Row {
    const char* name;
    std::function<void()> arrange;
    bool centred;
  };
  const Row rows[] = {
      {"hidden", [&] { ASSERT_TRUE(main.hide()); }, true},
      {"visible where the user left it", [] {}, false},
      {"minimised", [&] { ASSERT_TRUE(main.minimize()); }, true},
      {"hidden and visibility unreadable", [&] {
         // The window really is hidden here, but asking about it fails. The failed query must
         // count as away, so the window is still shown and centred.
         ASSERT_TRUE(main.hide());
         host::inject_window_failure("main", "is_visible");
       }, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one harness, so each begins by showing the window and moving it back to the
    // same spot.
    ASSERT_TRUE(main.show());
    ASSERT_TRUE(main.set_position({10, 40}));
    r.arrange();
    shell.app().deliver_run_event({host::RunEventKind::Reopen, 0});
    shell.settle();
    auto snap = main.snapshot();
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->visible);
    EXPECT_FALSE(snap->minimized);
    EXPECT_TRUE(snap->focused);
    EXPECT_DOUBLE_EQ(snap->position.x, r.centred ? CENTRED_X : 10);
  }
}

// A second launch reaches the first on a runtime worker: "main" comes back
// where it was, whatever state it was in, and one line says so.
TEST(RunEventsTest, ASecondLaunchBringsMainBackWithoutMovingIt) {
  ShellHarness shell({.run_setup = false});
  auto main = *host::get_window("main");
  struct Row {
    const char* name;
    std::function<void()> arrange;
  };
  const Row rows[] = {
      {"minimised", [&] { ASSERT_TRUE(main.minimize()); }},
      {"hidden", [&] { ASSERT_TRUE(main.hide()); }},
      {"hidden and minimised", [&] {
         ASSERT_TRUE(main.minimize());
         ASSERT_TRUE(main.hide());
       }},
      {"visible behind another window", [] {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Captured afresh for each row, so the comparison below sees only that row's output.
    shelltest::CapturedStdout out;
    ASSERT_TRUE(main.show());
    ASSERT_TRUE(main.unminimize());
    ASSERT_TRUE(main.set_position({10, 40}));
    // Focus is taken away first, so that the later focused check proves the second launch gave it
    // back.
    shell.on_main([] { host::user_blur("main"); });
    r.arrange();
    // The worker's lambda holds references to this promise and to the harness, so the test waits
    // for it before going on. Settling afterwards lets the window work it caused finish before the
    // snapshot.
    std::promise<void> done;
    host::runtime::spawn([&] {
      shell::focus_existing_instance(shell.app(), {"sorvane", "--from-dock"}, "/");
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    shell.settle();
    auto snap = main.snapshot();
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->visible);
    EXPECT_FALSE(snap->minimized);
    EXPECT_TRUE(snap->focused);
    // Even the hidden and minimised rows keep x at 10, where a Dock click would have moved them to
    // 86.
    EXPECT_DOUBLE_EQ(snap->position.x, 10);
    EXPECT_DOUBLE_EQ(snap->position.y, 40);
    // Comparing the whole list requires exactly one such line, so a repeated message fails as
    // surely as a missing one.
    EXPECT_EQ(out.lines_starting("[SingleInstance] "),
              std::vector<std::string>{
                  "[SingleInstance] Existing Sorvane instance detected; focusing current windows."});
  }
}

// Both settings go through the same sequence. Closing leaves a hidden but living window; the
// activation policy then stays Regular with showInDock on and becomes Accessory with it off.
TEST(RunEventsTest, ClosingMainHidesItAndTheDockIconFollowsShowInDock) {
  for (bool show_in_dock : {true, false}) {
    SCOPED_TRACE(show_in_dock ? "showInDock on" : "showInDock off");
    ShellHarness shell({.settings = {{"showInDock", show_in_dock}}});
    shell.on_main([] { host::user_close("main"); });
    shell.settle();
    auto main = host::get_window("main");
    ASSERT_TRUE(main) << "closing destroyed the window";
    EXPECT_FALSE(*main->is_visible());
    EXPECT_EQ(shell.sim().application().activation_policy(),
              show_in_dock ? platform::ActivationPolicy::Regular : platform::ActivationPolicy::Accessory);

    // Focusing "main" again brings the icon back.
    ASSERT_TRUE(main->show());
    shell.on_main([] { host::user_focus("main"); });
    shell.settle();
    EXPECT_EQ(shell.sim().application().activation_policy(), platform::ActivationPolicy::Regular);

    // The popover hides as soon as it loses focus; other windows close normally.
    auto popover = host::get_window("tray-popover");
    // The popover is shown and focused before the blur, so it has focus to lose and its being
    // hidden at the end is a result of losing it.
    ASSERT_TRUE(popover->show());
    shell.on_main([] {
      host::user_focus("tray-popover");
      host::user_blur("tray-popover");
    });
    shell.settle();
    EXPECT_FALSE(*popover->is_visible());
  }
}

// The exit passes through two stages and the engine is stopped in each, so the count must rise by
// 2. The installer notes the count at the moment it runs: seeing 2 proves the update waited for
// both stops, where 1 would mean it ran between them.
TEST(RunEventsTest, TheWayOutStopsTheEngineTwiceThenInstallsTheStagedUpdate) {
  struct Row {
    const char* name;
    std::optional<std::string> staged;
    bool installer_fails;
    std::string out_line;
    std::string err_line;
  };
  const Row rows[] = {
      {"with a staged update", "1.0.16", false, "[Updater] installing 1.0.16 on quit", ""},
      {"with nothing staged", std::nullopt, false, "", ""},
      {"with an update that does not install", "1.0.17", true, "[Updater] installing 1.0.17 on quit",
       "[Updater] install on quit failed: the bundle could not be replaced"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    shelltest::CapturedStdout out;
    testkit::CapturedStderr err;
    // The baseline is read just before the exit, so stops counted earlier do not distort the
    // difference.
    unsigned before = 0;
    // Declared ahead of the harness because the installer captures it by reference, and filled in
    // once the harness exists. The installer reads it only during the exit. Holding a shared
    // pointer also keeps the count readable after the app has finished.
    std::shared_ptr<offline::EngineState> engine;
    std::vector<std::pair<std::string, unsigned>> installs;  // version, engine stops seen at install time
    const auto installer = [&](const updater::StagedUpdate& u) -> common::Status {
      installs.push_back({u.version, engine->shutdown_count() - before});
      if (r.installer_fails) return common::Error("install_failed", "the bundle could not be replaced");
      return common::ok_status();
    };
    auto shell = std::make_unique<ShellHarness>(
        HarnessOptions{.run_setup = false, .areas = {.update_installer = installer}});
    // With nothing staged the installer must not be called at all, which the empty installs list
    // confirms below.
    if (r.staged) shell->app().state<updater::UpdaterState>()->stage({.version = *r.staged});
    engine = shell->app().state<offline::EngineState>();
    ASSERT_TRUE(engine);
    before = engine->shutdown_count();

    shell->app().exit(0);  // as quit_app does: the exit request, then the exit
    // The exit code is 0 in every row: an update that fails to install is reported on stderr but
    // does not change how the app exits.
    EXPECT_EQ(shell->wait_exit(5s), 0);
    EXPECT_EQ(engine->shutdown_count() - before, 2u);
    if (r.staged) {
      // The attempt is recorded before the installer returns its error, so the failing row also
      // expects exactly one entry: a failed install is not retried.
      ASSERT_EQ(installs.size(), 1u);
      EXPECT_EQ(installs[0].first, *r.staged);
      EXPECT_EQ(installs[0].second, 2u) << "installed before the engine was stopped for the exit";
    } else {
      EXPECT_TRUE(installs.empty());
    }
    auto lines = out.lines_starting("[Updater] ");
    // An empty out_line stands for no "[Updater] " line on stdout, not for a blank one.
    EXPECT_EQ(lines, r.out_line.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.out_line});
    if (!r.err_line.empty()) {
      EXPECT_NE(err.text().find(r.err_line), std::string::npos) << err.text();
    }
    // The harness is torn down while the locals its installer refers to are still alive, and
    // before the next row builds its own.
    shell.reset();
  }
}

}  // namespace
