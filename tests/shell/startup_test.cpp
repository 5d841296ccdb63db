// The program's start-up, as a person or the system sees it from outside:
// the real binary with a temporary HOME.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "support/eventually.h"
#include "support/running_app.h"

namespace {

using namespace std::chrono_literals;
using testkit::RunningApp;

const std::regex TIMESTAMPED(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] \[([A-Za-z-]+)\] .*)");

// The first line the program wrote.
std::string first_line(RunningApp& app) {
  std::istringstream out(app.process().stdout_text());
  std::string first;
  std::getline(out, first);
  return first;
}

// {exists, value} of a key of "settings.json" as the main window's store reads it.
nlohmann::json stored_setting(RunningApp& app, const std::string& key) {
  auto page = app.page("main");
  if (!page) return "no main page";
  auto rid = page->invoke("plugin:store|load", {{"path", "settings.json"}});
  if (!rid || !(*rid)["ok"].get<bool>()) return "not loaded";
  auto got = page->invoke("plugin:store|get", {{"rid", (*rid)["data"]}, {"key", key}});
  if (!got || !(*got)["ok"].get<bool>()) return "not read";
  return (*got)["data"];
}

TEST(StartupTest, ConfiguredWindowsExistWithTheirShapeAndRegistrationsKeepTheirOrder) {
  RunningApp app;
  auto state = app.state();
  EXPECT_EQ(state["app"]["productName"], "Sorvane");
  EXPECT_EQ(state["app"]["version"], "1.0.15");
  EXPECT_EQ(state["app"]["identifier"], "com.tenwick.sorvane");
  // A test run shows no native windows, display or not: GTK and WebKit are never loaded.
  EXPECT_EQ(state["app"]["windowBackend"], "records");
  {
    std::ifstream maps("/proc/" + std::to_string(app.process().pid()) + "/maps");
    std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("sorvane"), std::string::npos);
    EXPECT_EQ(all.find("libgtk-3"), std::string::npos);
    EXPECT_EQ(all.find("webkit2gtk"), std::string::npos);
  }
  // The areas' states in the order of the module list.
  const std::vector<std::string> want_order = {
      "plugin:single-instance", "state:Areas",        "state:HistoryState", "state:MenubarState",
      "state:EngineState",      "state:NativeAuthState", "state:GatewayState", "state:UsageOutbox",
      "state:DictationState",   "state:OverlayState",   "state:AssistantState", "state:MeetingStore",
      "state:MeetingSyncState", "state:MeetingAudioState", "state:MeetingNotesState", "state:ImportState",
      "state:RecorderState",    "state:ScreenHints",       "state:UpdaterState",
      "hook:window-event",
      "hook:setup",             "plugin:autostart", "plugin:store",          "plugin:opener",
      "plugin:dialog",          "plugin:positioner", "plugin:updater",       "invoke-handler",
      "plugin:panels",
      // Added by the setup hook to the running application, just before the hotkeys.
      "plugin:global-shortcut"};
  EXPECT_EQ(state["registrations"].get<std::vector<std::string>>(), want_order);

  std::vector<std::string> labels;
  for (auto& w : state["windows"]) labels.push_back(w["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "visualizer", "tray-popover"}));

  auto main = app.window("main");
  EXPECT_EQ(main["title"], "Sorvane");
  EXPECT_EQ(main["width"], 1340);
  EXPECT_EQ(main["height"], 850);
  EXPECT_EQ(main["minSize"]["width"], 1100);
  EXPECT_EQ(main["minSize"]["height"], 720);
  EXPECT_TRUE(main["visible"].get<bool>());
  EXPECT_TRUE(main["focused"].get<bool>());
  EXPECT_EQ(main["flags"]["titleBarStyle"], "overlay");
  EXPECT_TRUE(main["flags"]["acceptFirstMouse"].get<bool>());
  EXPECT_FALSE(main["flags"]["dragDropEnabled"].get<bool>());
  // Centred on the visible area of the default screen (1512 x 944 below the menu bar).
  EXPECT_DOUBLE_EQ(main["x"].get<double>(), (1512 - 1340) / 2.0);
  EXPECT_DOUBLE_EQ(main["y"].get<double>(), 38 + (944 - 850) / 2.0);

  auto pill = app.window("visualizer");
  EXPECT_EQ(pill["title"], "Sorvane dictation");
  EXPECT_EQ(pill["width"], 900);
  EXPECT_TRUE(pill["visible"].get<bool>());
  EXPECT_FALSE(pill["focused"].get<bool>());
  EXPECT_TRUE(pill["alwaysOnTop"].get<bool>());
  EXPECT_FALSE(pill["flags"]["shadow"].get<bool>());
  EXPECT_FALSE(pill["flags"]["focusable"].get<bool>());

  auto pop = app.window("tray-popover");
  EXPECT_EQ(pop["title"], "Sorvane menu");
  EXPECT_EQ(pop["width"], 280);
  EXPECT_EQ(pop["height"], 316);
  EXPECT_FALSE(pop["visible"].get<bool>());
  EXPECT_TRUE(pop["flags"]["skipTaskbar"].get<bool>());
  EXPECT_FALSE(pop["flags"]["resizable"].get<bool>());

  // Only shown windows have their address printed.
  const auto out = app.process().stdout_text();
  EXPECT_NE(out.find("[Host] window \"visualizer\" at http://127.0.0.1:"), std::string::npos);
  EXPECT_EQ(out.find("[Host] window \"tray-popover\""), std::string::npos);

  auto status = app.quit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

TEST(StartupTest, ASecondLaunchHandsOverAndTheFirstBringsMainBackWhereItWas) {
  testkit::TempDir home;
  RunningApp first({.home = &home});
  ASSERT_EQ(first.control("/__test/window-event", {{"label", "main"}, {"event", "blurred"}}).status, 200);
  auto before = first.window("main");

  // The same HOME: the same program for this user.
  const auto second = testkit::run_to_end(home, {}, 10s, {"--from-dock"});
  EXPECT_TRUE(second.status.exited);
  EXPECT_EQ(second.status.code, 0) << second.err;
  EXPECT_EQ(second.out.find("[Host] window"), std::string::npos);  // no second application

  auto line = first.process().wait_for_stdout(
      [](const std::string& l) { return l.find("[SingleInstance]") != std::string::npos; }, 5s);
  ASSERT_TRUE(line);
  EXPECT_TRUE(std::regex_match(*line, TIMESTAMPED)) << *line;
  EXPECT_NE(line->find("[SingleInstance] Existing Sorvane instance detected; focusing current windows."),
            std::string::npos);
  auto after = first.window("main");
  EXPECT_TRUE(after["visible"].get<bool>());
  EXPECT_TRUE(after["focused"].get<bool>());
  EXPECT_EQ(after["x"], before["x"]);
  EXPECT_EQ(after["y"], before["y"]);
}

TEST(StartupTest, ASocketLeftByACrashDoesNotStopTheNextStart) {
  testkit::TempDir home;
  {
    RunningApp crashed({.home = &home});
    crashed.process().send_signal(SIGKILL);
    crashed.process().wait_exit(5s);
  }
  RunningApp next({.home = &home});
  EXPECT_EQ(next.window("main")["visible"], true);
}

TEST(StartupTest, FatalStartUpFailuresEndWith101AndOneLine) {
  // A port that is taken makes the application impossible to build.
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string busy_port = std::to_string(ntohs(addr.sin_port));

  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    const char* line;
    bool before_any_window;
  };
  const Row rows[] = {
      {"configuration routine fails", {{"SORVANE_TEST_FAULT", "config"}},
       "fatal: the generated application context failed during its creation", true},
      {"configuration thread cannot start", {{"SORVANE_TEST_FAULT", "config-thread"}},
       "fatal: unable to create thread with 8MiB stack", true},
      {"application cannot be built", {{"SORVANE_HOST_PORT", busy_port}},
       "fatal: error while building the application: bridge bind 127.0.0.1:", true},
      {"a window cannot be created", {{"SORVANE_TEST_FAULT", "window"}}, "Failed to setup app: ", false},
      {"the setup hook fails", {{"SORVANE_TEST_FAULT", "setup"}}, "Failed to setup app: injected setup fault",
       false},
  };
  for (const auto& r : rows) {
    testkit::TempDir home;
    auto done = testkit::run_to_end(home, r.env);
    EXPECT_TRUE(done.status.exited) << r.name;
    EXPECT_EQ(done.status.code, 101) << r.name;
    EXPECT_EQ(done.err.rfind(r.line, 0), 0u) << r.name << ": " << done.err;
    EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), 1) << r.name << ": " << done.err;
    if (r.before_any_window) {
      EXPECT_EQ(done.out.find("[Host] window"), std::string::npos) << r.name;
    }
  }
  close(busy);
}

// The data of the old sandboxed build is moved in as the very first step, so
// the settings the program then reads are the user's old ones.
TEST(StartupTest, SandboxedDataIsMovedInBeforeAnythingReadsIt) {
  testkit::TempDir home;
  const std::string id = "com.tenwick.sorvane";
  const auto source = home.path() / "Library/Containers" / id / "Data/Library/Application Support" / id;
  const auto target = testkit::data_dir_in(home.path());
  testkit::write_file(source / "settings.json", R"({"showInDock": false, "soundEffects": false})");
  testkit::write_file(source / "meetings/owner/m1/meeting.json", "{}");

  RunningApp app({.home = &home});
  const std::string first = first_line(app);
  EXPECT_TRUE(std::regex_match(first, TIMESTAMPED)) << first;
  EXPECT_NE(first.find("] [Migration] moved sandboxed data to " + target.string()), std::string::npos) << first;
  EXPECT_EQ(testkit::read_file(target / "meetings/owner/m1/meeting.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(source));
  EXPECT_EQ(stored_setting(app, "showInDock"), nlohmann::json({{"exists", true}, {"value", false}}));

  // Once the data is in place, later starts leave the container alone.
  ASSERT_TRUE(app.quit());
  testkit::write_file(source / "late.txt", "late");
  RunningApp again({.home = &home});
  EXPECT_EQ(again.process().stdout_text().find("[Migration]"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(target / "late.txt"));
  EXPECT_EQ(testkit::read_file(source / "late.txt"), "late");
}

// The data folder of earlier builds moves to the XDG data folder first of
// all, so the program reads the user's settings from their new place.
TEST(StartupTest, TheOldDataFolderIsMovedBeforeAnythingReadsIt) {
  testkit::TempDir home;
  const auto old = home.path() / "Library/Application Support/com.tenwick.sorvane";
  const auto target = testkit::data_dir_in(home.path());
  testkit::write_file(old / "settings.json", R"({"showInDock": false})");
  testkit::write_file(old / "meetings/owner/m1/meeting.json", "{}");

  RunningApp app({.home = &home});
  const std::string first = first_line(app);
  EXPECT_NE(first.find("] [Migration] moved the data folder from " + old.string() + " to " + target.string()),
            std::string::npos)
      << first;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Library"));
  EXPECT_EQ(testkit::read_file(target / "meetings/owner/m1/meeting.json"), "{}");
  EXPECT_EQ(stored_setting(app, "showInDock"), nlohmann::json({{"exists", true}, {"value", false}}));
}

// A start says only what a user may need (the windows' addresses here); what
// it set up is said at SORVANE_LOG_LEVEL=debug.
TEST(StartupTest, ARoutineStartIsQuietUntilTheDebugLevelIsAskedFor) {
  const std::string pill_line =
      "[Window] ✓ The pill is a floating panel (above other windows, on every workspace, beside full-screen windows)";
  const std::vector<std::string> routine = {"[Startup] .env.local not found", "[Wake] Installed the wake-from-sleep observer.",
                                            "[Startup] Using standard shortcut mode for: Alt+Space",
                                            "[Startup] Registered commandHotkey: Alt+Shift+Space",
                                            "[Startup] Registered translateHotkey: Ctrl+Shift+Space", pill_line};
  const auto messages = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out.push_back(line.size() > 15 ? line.substr(15) : line);
    return out;
  };
  {
    RunningApp app({.unset_env = {"SORVANE_LOG_LEVEL"}});
    // The pill becomes a panel last of all.
    ASSERT_TRUE(testkit::eventually([&] { return app.window("visualizer")["panel"] == true; }, 10s));
    ASSERT_TRUE(app.quit());
    for (const auto& line : messages(app.process().stdout_text())) {
      EXPECT_TRUE(line.starts_with("[Host] window \"")) << line;
    }
  }
  RunningApp app({.env = {{"SORVANE_LOG_LEVEL", "debug"}}});
  ASSERT_TRUE(app.process().wait_for_stdout([&](const std::string& l) { return l.ends_with(pill_line); }, 10s));
  const auto said = messages(app.process().stdout_text());
  for (const auto& line : routine) EXPECT_NE(std::find(said.begin(), said.end(), line), said.end()) << line;
}

TEST(StartupTest, QuitFromTheMenuOrTheSystemEndsWithZero) {
  for (const char* how : {"menu", "exit-requested", "sigint"}) {
    RunningApp app;
    if (std::string(how) == "menu") {
      ASSERT_EQ(app.control("/__test/menu", {{"item", "Quit"}}).status, 200);
    } else if (std::string(how) == "exit-requested") {
      ASSERT_EQ(app.control("/__test/run-event", {{"event", "exit-requested"}}).status, 200);
    } else {
      app.process().send_signal(SIGINT);
    }
    auto st = app.process().wait_exit(10s);
    ASSERT_TRUE(st) << how;
    EXPECT_TRUE(st->exited) << how;
    EXPECT_EQ(st->code, 0) << how;
  }
}

TEST(StartupTest, MainHidesOnCloseAndTheDockBringsItBackCentred) {
  RunningApp app;
  ASSERT_EQ(app.control("/__test/window-event", {{"label", "main"}, {"event", "close-requested"}}).status, 200);
  // The close is answered on the main loop; the dump is taken there too, after it.
  auto hidden = app.window("main");
  EXPECT_FALSE(hidden["visible"].get<bool>());
  EXPECT_FALSE(hidden.is_null());  // still there, page and all

  ASSERT_EQ(app.control("/__test/run-event", {{"event", "reopen"}}).status, 200);
  auto shown = app.window("main");
  EXPECT_TRUE(shown["visible"].get<bool>());
  EXPECT_TRUE(shown["focused"].get<bool>());
  EXPECT_DOUBLE_EQ(shown["x"].get<double>(), (1512 - 1340) / 2.0);
}

// The road of one settings change, as the real program takes it: the popover
// switches "Show in Dock" off; from then on closing "main" removes the Dock icon.
TEST(StartupTest, TheDesktopIsSetUpAndFollowsASettingChangedInAWindow) {
  RunningApp app;
  auto platform = app.state()["platform"];
  EXPECT_EQ(platform["global_shortcuts"]["state"]["registered"],
            nlohmann::json({"Option+Space", "Option+Shift+Space", "Shift+Control+Space"}));
  ASSERT_EQ(platform["status_bar"]["state"]["items"].size(), 1u);
  EXPECT_EQ(platform["status_bar"]["state"]["items"][0]["widthPx"], 64);  // the default screen is Retina
  EXPECT_EQ(platform["application"]["state"]["activationPolicy"], "regular");

  // As a window writes: store, save, then announce.
  auto popover = app.page("tray-popover");
  ASSERT_TRUE(popover);
  auto rid = popover->invoke("plugin:store|load", {{"path", "settings.json"}});
  ASSERT_TRUE(rid && (*rid)["ok"].get<bool>());
  auto set = popover->invoke("plugin:store|set", {{"rid", (*rid)["data"]}, {"key", "showInDock"}, {"value", false}});
  ASSERT_TRUE(set && (*set)["ok"].get<bool>());
  auto saved = popover->invoke("plugin:store|save", {{"rid", (*rid)["data"]}});
  ASSERT_TRUE(saved && (*saved)["ok"].get<bool>());
  popover->emit("setting-changed", {{"key", "showInDock"}, {"value", false}});
  auto line = app.process().wait_for_stdout(
      [](const std::string& l) { return l.find("[Settings] Taskbar visibility -> hidden") != std::string::npos; }, 5s);
  ASSERT_TRUE(line);
  EXPECT_TRUE(std::regex_match(*line, TIMESTAMPED)) << *line;
  // "main" is still visible: the icon stays until it is closed.
  EXPECT_EQ(app.state()["platform"]["application"]["state"]["activationPolicy"], "regular");
  ASSERT_EQ(app.control("/__test/window-event", {{"label", "main"}, {"event", "close-requested"}}).status, 200);
  EXPECT_EQ(app.state()["platform"]["application"]["state"]["activationPolicy"], "accessory");
  // The Dock click brings "main" back, and with it the icon.
  ASSERT_EQ(app.control("/__test/run-event", {{"event", "reopen"}}).status, 200);
  ASSERT_EQ(app.control("/__test/window-event", {{"label", "main"}, {"event", "focused"}}).status, 200);
  EXPECT_EQ(app.state()["platform"]["application"]["state"]["activationPolicy"], "regular");

  // A shortcut pressed elsewhere is taken by the program without harm.
  ASSERT_EQ(app.control("/__test/platform",
                        {{"facility", "global_shortcuts"}, {"action", "press"}, {"shortcut", "Option+Space"}})
                .status,
            200);
}

TEST(StartupTest, EveryLineOfTheShellHasTheTimestampedForm) {
  RunningApp app;
  app.quit();
  std::istringstream out(app.process().stdout_text());
  std::string line;
  int lines = 0;
  while (std::getline(out, line)) {
    ++lines;
    EXPECT_TRUE(std::regex_match(line, TIMESTAMPED)) << line;
  }
  EXPECT_GE(lines, 2);
}

}  // namespace
