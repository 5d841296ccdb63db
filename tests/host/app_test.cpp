// The application shell in-process: its loop on a thread of the test, pages
// connected through the real bridge.
#include "host/runtime_clock.h"
#include "platform/sim/desktop_sim.h"
#include "host/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

#include "common/log.h"
#include "host/main_loop.h"
#include "host/test_control.h"
#include "host/window.h"
#include "support/asset_table.h"
#include "support/page_client.h"
#include "support/scoped_env.h"
#include "support/sim_desktop.h"
#include "host/dev_log.h"

namespace {

using namespace std::chrono_literals;

// The type's name is part of the registration text checked below ("state:Marker"), so renaming it
// changes that expectation. The value tells which of two instances was kept.
struct Marker {
  int value = 0;
};

class AppTest : public ::testing::Test {
 protected:
  // The main loop and the window list are reached through free functions and outlive a single App,
  // so both are cleared before each test and again after it.
  void SetUp() override {
    host::reset_main_loop_for_tests();
    host::reset_windows_for_tests();
  }

  // Builds and runs the application on its own thread, which becomes the main thread.
  void start(host::Builder& builder) {
    // Two windows are defined for the tests that call start(): "main", and "visualizer", which
    // cannot take the focus. Their order here is the order in which they are later listed and
    // opened.
    host::ShellConfig sc;
    sc.product_name = "Sorvane";
    sc.version = "1.0.15";
    sc.identifier = "com.tenwick.sorvane";
    host::WindowDefinition main;
    main.label = "main";
    host::WindowDefinition pill;
    pill.label = "visualizer";
    pill.focusable = false;
    sc.windows = {main, pill};
    sc.files = assets_.files();
    auto built = builder.build(sc);
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(built->app);
    std::promise<void> ready;
    auto ready_fut = ready.get_future();
    // run() blocks until exit, so it needs its own thread. The Ready event fulfils the promise
    // from that thread, and start() waits for it, so a test goes on only when the loop is serving.
    loop_ = std::thread([this, &ready] {
      exit_code_ = app_->run([this, &ready](host::App&, const host::RunEvent& e) {
        // Events arrive on the loop's thread while a test may read the list from its own.
        std::lock_guard<std::mutex> lock(mu_);
        run_events_.push_back(e.kind);
        if (e.kind == host::RunEventKind::Ready) ready.set_value();
      });
    });
    ASSERT_EQ(ready_fut.wait_for(5s), std::future_status::ready);
  }

  void TearDown() override {
    // Some tests never start the loop and one joins it itself. The joinable check covers both, as
    // joining a thread twice throws.
    if (app_ && loop_.joinable()) {
      app_->exit(0);
      loop_.join();
    }
    // Destroyed only after the loop has been joined, because run() is still using the object until
    // then.
    app_.reset();
    host::reset_windows_for_tests();
    host::reset_main_loop_for_tests();
  }

  std::unique_ptr<testkit::PageClient> page(const std::string& label) {
    auto url = app_->page_url(label);
    EXPECT_TRUE(url);
    return testkit::PageClient::open(*url);
  }

  // Declared before app_, so it is destroyed after the application that was given its files.
  testkit::AssetTable assets_{{{"/index.html", "<div id=root></div>"}}};
  std::unique_ptr<host::App> app_;
  std::thread loop_;
  // Stays -1 until run() returns. The loop's thread writes it, so read it only after joining.
  int exit_code_ = -1;
  std::mutex mu_;
  std::vector<host::RunEventKind> run_events_;
};

TEST_F(AppTest, TwoApplicationsNeverShareTheirDesktops) {
  // Builds without running: start() handles a single application, and this test needs two side by
  // side. No loop is required to use their desktops.
  auto build = [&] {
    host::Builder builder;
    builder.desktop(testkit::sim_desktop());
    host::ShellConfig sc;
    sc.product_name = "Sorvane";
    sc.identifier = "com.tenwick.sorvane";
    sc.files = assets_.files();
    auto built = builder.build(sc);
    EXPECT_TRUE(built) << built.error().message;
    return std::move(built->app);
  };
  auto first = build();
  auto second = build();
  auto& one = first->desktop();
  auto& other = second->desktop();

  one.pasteboard().clear_contents();
  ASSERT_TRUE(one.pasteboard().set_string("copied in the first", platform::pasteboard_type::PLAIN_TEXT));
  ASSERT_TRUE(one.keychain().set_generic_password("service", "account", "secret"));
  // register_app() returns an error if there is one, so no value means success.
  ASSERT_TRUE(one.login_item().register_app() == std::nullopt);
  testkit::sim(one).system().set_version("15.1");

  EXPECT_EQ(one.pasteboard().string_for_type(platform::pasteboard_type::PLAIN_TEXT), "copied in the first");
  EXPECT_EQ(other.pasteboard().string_for_type(platform::pasteboard_type::PLAIN_TEXT), std::nullopt);
  EXPECT_EQ(other.pasteboard().change_count(), 0);
  // The result has two layers: the dereference takes the outcome of the lookup, which succeeded,
  // and the nullopt inside says that no password was found.
  EXPECT_EQ(*other.keychain().find_generic_password("service", "account"), std::nullopt);
  EXPECT_EQ(other.login_item().status(), platform::LoginItemStatus::NotRegistered);
  EXPECT_EQ(one.system().os_version(), "15.1");
  EXPECT_EQ(other.system().os_version(), "14.5");

  // Each state dump shows its own desktop, calls included.
  const auto mine = first->state_dump()["platform"];
  const auto theirs = second->state_dump()["platform"];
  EXPECT_EQ(mine["pasteboard"]["state"]["contents"]["public.utf8-plain-text"], "copied in the first");
  // The password was stored through the first desktop and looked up through the second, so this
  // log holds the one storing call.
  EXPECT_EQ(mine["keychain"]["calls"].size(), 1u);
  EXPECT_TRUE(theirs["pasteboard"]["state"]["contents"].empty());
  // The second pasteboard was read above, yet its log is empty: reading the string or the change
  // count is not logged as a call.
  EXPECT_TRUE(theirs["pasteboard"]["calls"].empty());
  // A control reaches only the desktop it was sent to.
  EXPECT_TRUE(testkit::sim(other).apply_control({{"facility", "network"}, {"defaultRouteInterface", "utun4"}}));
  // The first desktop keeps its default interface, en0, although the control named the same
  // facility.
  EXPECT_EQ(one.network().default_route_interface(), "en0");
  EXPECT_EQ(other.network().default_route_interface(), "utun4");
}

TEST_F(AppTest, ManagedStateIsRegisteredOncePerType) {
  host::Builder builder;
  builder.desktop(testkit::sim_desktop());
  auto first = std::make_shared<Marker>(Marker{1});
  // The second registration of a type is refused without an error: the first instance stays, the
  // refusal is noted in the list, and the build still succeeds.
  builder.manage(first).manage(std::make_shared<Marker>(Marker{2}));
  EXPECT_EQ(builder.registrations(), (std::vector<std::string>{"state:Marker", "state-refused:Marker"}));
  start(builder);
  EXPECT_EQ(app_->state<Marker>()->value, 1);
}

TEST_F(AppTest, WindowsExistBeforeSetupAndSetupRunsOnTheMainThread) {
  host::Builder builder;
  builder.desktop(testkit::sim_desktop());
  std::vector<std::string> seen;
  bool on_main = false;
  builder.setup([&](host::App&) -> common::Status {
    // Captured inside setup, because once start() has returned the windows exist whichever came
    // first.
    seen = host::window_labels();
    on_main = host::on_main_thread();
    return common::ok_status();
  });
  start(builder);
  EXPECT_EQ(seen, (std::vector<std::string>{"main", "visualizer"}));
  EXPECT_TRUE(on_main);
}

TEST_F(AppTest, ProgramCommandsRunOnTheMainThreadAndExtensionCommandsPassThePermissionCheck) {
  host::Builder builder;
  builder.desktop(testkit::sim_desktop());
  // Written on the loop's thread and read on the test's, hence atomic.
  std::atomic<bool> command_on_main{false};
  builder
      .invoke_handler([&](host::App&, host::Invocation inv, host::Responder reply) {
        command_on_main = host::on_main_thread();
        reply.ok(inv.window);
      })
      .permission_check([](const host::Invocation& inv) -> std::optional<std::string> {
        if (inv.command == "plugin:window|hide") return "Command " + inv.command + " not allowed by ACL";
        return std::nullopt;
      });
  start(builder);
  auto main = page("main");
  ASSERT_TRUE(main);
  EXPECT_EQ((*main->invoke("whoami"))["data"], "main");
  EXPECT_TRUE(command_on_main.load());
  EXPECT_EQ((*main->invoke("plugin:app|version"))["data"], "1.0.15");
  auto refused = main->invoke("plugin:window|hide");
  EXPECT_EQ((*refused)["error"], "Command plugin:window|hide not allowed by ACL");
  // The error alone would not prove that the check comes first; the window still being visible
  // shows that the refused command had no effect.
  EXPECT_TRUE(*host::get_window("main")->is_visible());
  // This command passes the permission check and fails afterwards, because no extension has that
  // name.
  EXPECT_EQ((*main->invoke("plugin:nothing|here"))["error"], "plugin nothing not found");
}

TEST_F(AppTest, PageEventsReachTheCoreOnAWorkerAndTheOtherWindows) {
  host::Builder builder;
  builder.desktop(testkit::sim_desktop());
  start(builder);
  // A promise can be fulfilled only once, so this listener is meant for exactly one event.
  std::promise<std::pair<nlohmann::json, bool>> got;
  app_->listen("setting-changed", [&](const nlohmann::json& payload) {
    got.set_value({payload, host::on_main_thread()});
  });
  auto main = page("main");
  auto pill = page("visualizer");
  pill->listen("setting-changed");
  ASSERT_TRUE(pill->invoke("plugin:app|name"));  // the listen frame has arrived

  main->emit("setting-changed", {{"key", "soundEffects"}, {"value", false}});
  auto fut = got.get_future();
  ASSERT_EQ(fut.wait_for(2s), std::future_status::ready);
  auto [payload, on_main] = fut.get();
  EXPECT_EQ(payload["key"], "soundEffects");
  // Core listeners run away from the main thread, so a slow one does not hold up the loop. It also
  // means that they must synchronise whatever they share with it.
  EXPECT_FALSE(on_main);
  auto ev = pill->next_event(2s);
  ASSERT_TRUE(ev);
  // The source is the label of the window that emitted; events from the application itself carry
  // "core".
  EXPECT_EQ((*ev)["source"], "main");
}

TEST_F(AppTest, CoreEventsReachThePagesWithTheirMembersInTheEmittersOrder) {
  host::Builder builder;
  builder.desktop(platform::sim::make_desktop(host::runtime_clock()));
  start(builder);
  std::promise<nlohmann::json> heard;
  app_->listen("account-gate-message", [&](const nlohmann::json& payload) { heard.set_value(payload); });
  auto main = page("main");
  auto pill = page("visualizer");
  main->listen("account-gate-message");
  pill->listen("account-gate-message");
  ASSERT_TRUE(main->invoke("plugin:app|name"));
  ASSERT_TRUE(pill->invoke("plugin:app|name"));

  // ordered_json keeps the order of insertion. Plain json sorts its keys, which would put detail
  // first and alpha before zeta.
  nlohmann::ordered_json payload;
  payload["reason"] = "signed_out";
  payload["message"] = "Sign in again";
  payload["detail"] = {{"zeta", 1}, {"alpha", 2}};
  app_->emit("account-gate-message", payload);
  // Only the end of the event text is compared, so the envelope's earlier members are left open.
  // Of the three closing braces, the first ends detail, the second the payload and the third the
  // envelope.
  const std::string want = R"("payload":{"reason":"signed_out","message":"Sign in again","detail":{"zeta":1,"alpha":2}}})";
  for (auto* p : {main.get(), pill.get()}) {
    // Read as text on purpose: parsing into plain json would sort the members and hide a wrong
    // order.
    auto text = p->next_event_text(2s);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->ends_with(want)) << *text;
  }
  auto fut = heard.get_future();
  ASSERT_EQ(fut.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(fut.get(), nlohmann::json::parse(payload.dump()));  // the core's listeners get the same members

  nlohmann::ordered_json to_one;
  to_one["session"] = nullptr;
  to_one["attemptId"] = "a1";
  app_->emit_to("visualizer", "account-gate-message", to_one);
  auto text = pill->next_event_text(2s);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with(R"("payload":{"session":null,"attemptId":"a1"}})")) << *text;
  // "Not delivered" can only be shown by waiting. main is subscribed to the same event, so silence
  // means that emit_to reached its one target alone.
  EXPECT_FALSE(main->next_event_text(100ms));
}

TEST_F(AppTest, DeveloperLinesAreMirroredToThePagesWithoutTheirTimestamp) {
  host::Builder builder;
  builder.desktop(testkit::sim_desktop());
  start(builder);
  auto main = page("main");
  main->listen("dev-log");
  ASSERT_TRUE(main->invoke("plugin:app|name"));
  // The first argument becomes the bracketed tag in front of the message. The payload is compared
  // in full below, so a leading timestamp would fail the test.
  host::log_dev("Hotkey", "registered Option+Space");
  auto ev = main->next_event(2s);
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["event"], "dev-log");
  EXPECT_EQ((*ev)["payload"], "[Hotkey] registered Option+Space");
}

TEST_F(AppTest, ExitPassesThroughTheRequestThenTheExitAndEndsTheLoopWithItsCode) {
  host::Builder builder;
  builder.desktop(testkit::sim_desktop());
  start(builder);
  app_->exit(3);
  app_->exit(4);  // already exiting: ignored
  // Joined here because exit_code_ is only final once run() has returned. TearDown then finds
  // nothing to join and does not ask for another exit.
  loop_.join();
  EXPECT_EQ(exit_code_, 3);
  std::lock_guard<std::mutex> lock(mu_);
  // Each event appears once, so the second exit() added neither a further request nor a further
  // exit.
  EXPECT_EQ(run_events_, (std::vector<host::RunEventKind>{host::RunEventKind::Ready,
                                                          host::RunEventKind::ExitRequested,
                                                          host::RunEventKind::Exit}));
}

// What a window backend is handed, in order, with whether it ran on the main thread.
struct BackendLog {
  std::mutex mu;
  std::vector<std::string> calls;
  // Stays set once any call has arrived off the main thread; take() does not clear it, so a single
  // check at the end covers the whole test.
  bool off_main = false;
  // The callbacks that the host hands to a backend, kept so that the test can play the user's
  // part, for example by moving a window.
  host::WindowHost host;
  // Returns the calls so far and empties the list, so each comparison sees only what happened
  // since the one before.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(calls, {});
  }
};

// Turns each call into a line of text. The application owns the backend, so the log and the driver
// are shared pointers that the test can keep using.
class RecordingBackend final : public host::WindowBackend {
 public:
  RecordingBackend(std::shared_ptr<BackendLog> log, std::shared_ptr<host::MainLoopDriver> driver)
      : log_(std::move(log)), driver_(std::move(driver)) {}
  std::string name() const override { return "recording"; }
  void open(const host::WindowSnapshot& w) override { note("open " + w.definition.label); }
  void update(const host::WindowSnapshot& w) override {
    note("update " + w.definition.label + " x=" + std::to_string(int(w.position.x)) +
         " reloads=" + std::to_string(w.reloads));
  }
  void close(const std::string& label) override { note("close " + label); }
  // By returning a driver the backend supplies the main loop: the host's work then runs inside
  // WakeDriver::run.
  std::shared_ptr<host::MainLoopDriver> main_loop() override { return driver_; }

 private:
  void note(std::string call) {
    std::lock_guard<std::mutex> lock(log_->mu);
    if (!host::on_main_thread()) log_->off_main = true;
    log_->calls.push_back(std::move(call));
  }
  std::shared_ptr<BackendLog> log_;
  std::shared_ptr<host::MainLoopDriver> driver_;
};

// A toolkit's loop as far as the host can tell: it runs on the loop's thread
// and drains the host's work only when woken.
class WakeDriver final : public host::MainLoopDriver {
 public:
  void run(std::function<void()> drain) override {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      // The flag remembers a wake() that came before the wait began, so it is not lost. Several
      // wakes before the next pass merge into one drain.
      cv_.wait(lock, [&] { return quit_ || woken_; });
      // Quitting takes precedence over a pending wake, so no further drain is started after
      // quit().
      if (quit_) return;
      // Cleared before draining. A wake during the drain sets it again and causes another pass;
      // clearing it afterwards would lose that work.
      woken_ = false;
      // The drained work may itself call wake() or quit(), which lock the same mutex. Keeping it
      // locked here would deadlock.
      lock.unlock();
      ++drains;
      drain();
      lock.lock();
    }
  }
  void wake() override {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
    cv_.notify_one();
  }
  void quit() override {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    cv_.notify_one();
  }
  std::atomic<int> drains{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool quit_ = false;
};

TEST_F(AppTest, TheWindowBackendFollowsTheRecordsOnTheMainThreadInsideItsOwnLoop) {
  auto log = std::make_shared<BackendLog>();
  auto driver = std::make_shared<WakeDriver>();
  host::Builder builder;
  builder.desktop(testkit::sim_desktop()).window_backend([log, driver](const host::WindowHost& host) {
    // The factory runs while the application is being set up, and this is where the host's
    // callbacks are saved for the test.
    log->host = host;
    return std::make_unique<RecordingBackend>(log, driver);
  });
  start(builder);
  EXPECT_EQ(app_->window_backend_name(), "recording");
  // Two hops: what a queued task queued has run too.
  auto settled = [&] {
    std::promise<void> done;
    host::post_to_main([&] { host::post_to_main([&] { done.set_value(); }); });
    done.get_future().wait();
  };
  settled();
  EXPECT_EQ(log->take(), (std::vector<std::string>{"open main", "open visualizer"}));

  // Changes made together reach the backend once per window, with the record as it ends.
  host::post_to_main([] {
    // All the changes happen in one task on the main thread, so the backend sees only the outcome:
    // x=10 never appears, and the reload of the visualizer gives way to its closing.
    auto main = host::get_window("main");
    (void)main->set_position({10, 20});
    (void)main->set_position({30, 20});
    (void)host::get_window("visualizer")->reload();
    (void)host::get_window("visualizer")->destroy();
  });
  settled();
  EXPECT_EQ(log->take(), (std::vector<std::string>{"update main x=30 reloads=0", "close visualizer"}));

  // What the user does to the desktop's window comes back into the record.
  const size_t moves = host::get_window("main")->snapshot()->moves;
  // Called from the test's thread. The record is read straight afterwards without settling, so it
  // must be up to date when the call returns.
  log->host.user_moved("main", {200, 100}, {900, 700});
  auto snap = host::get_window("main")->snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->position, (host::Point{200, 100}));
  EXPECT_EQ(snap->size, (host::Size{900, 700}));
  EXPECT_EQ(snap->moves, moves);  // not the program's own move
  settled();
  // The user's move is also sent back to the backend as an update, and a real backend has to cope
  // with hearing of a position it already has.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"update main x=200 reloads=0"}));
  EXPECT_FALSE(log->off_main);
  // Shows that the host's work really ran through the supplied loop.
  EXPECT_GT(driver->drains.load(), 0);
}

TEST_F(AppTest, AReloadOfARecordsOnlyWindowAsksItsPagesToReload) {
  host::Builder builder;
  builder.desktop(testkit::sim_desktop());
  start(builder);
  // "records" is the backend in use when the builder is given none. It has no real window to
  // reload, so the page has to be asked instead.
  EXPECT_EQ(app_->window_backend_name(), "records");
  auto pill = page("visualizer");
  auto main = page("main");
  pill->listen("window-reload");
  main->listen("window-reload");
  ASSERT_TRUE(pill->invoke("plugin:app|name"));
  ASSERT_TRUE(main->invoke("plugin:app|name"));
  ASSERT_TRUE(host::get_window("visualizer")->reload());
  auto ev = pill->next_event(2s);
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["event"], "window-reload");
  EXPECT_EQ((*ev)["source"], "core");
  EXPECT_EQ(host::get_window("visualizer")->snapshot()->reloads, 1u);
  EXPECT_FALSE(main->next_event(100ms));
  // A page may not ask the others to reload.
  main->emit("window-reload", nullptr);
  // Unlike setting-changed, which is passed on between windows, this event name is not forwarded
  // when a page emits it.
  EXPECT_FALSE(pill->next_event(100ms));
}

// The channel opens only for a token no local program could guess; a run
// without one counts as a person's (desktop keychain, no injected faults).
TEST(TestControlTokenTest, OnlyATokenOfSixteenBytesOrMoreCounts) {
  const char* NAME = "SORVANE_TEST_CONTROL_TOKEN";
  std::optional<std::string> saved;
  // Copied into a string, because the pointer from getenv may no longer be valid after the setenv
  // calls below.
  if (const char* v = std::getenv(NAME)) saved = v;
  struct Row {
    const char* name;
    std::optional<std::string> value;  // nothing: unset
    std::optional<std::string> token;
  };
  const Row rows[] = {
      {"unset", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"fifteen bytes", "0123456789abcde", std::nullopt},
      {"sixteen bytes", "0123456789abcdef", "0123456789abcdef"},
      {"longer", "0123456789abcdef0123", "0123456789abcdef0123"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.value) {
      setenv(NAME, r.value->c_str(), 1);
    } else {
      unsetenv(NAME);
    }
    // An EXPECT lets the loop finish, so the variable's earlier value is put back below even when
    // a row fails.
    EXPECT_EQ(host::test_control_token(), r.token);
  }
  if (saved) {
    setenv(NAME, saved->c_str(), 1);
  } else {
    unsetenv(NAME);
  }
}

// A test run may shorten how long quitting waits for a desktop browser; a
// person's run (no channel) or a value out of range keeps the shipped budget.
TEST(TestControlTokenTest, OnlyATestRunShortensTheBrowsersQuitBudget) {
  struct Row {
    const char* name;
    bool channel;
    std::optional<std::string> value;  // nothing: unset
    // No value means that no override applies and the normal waiting time is kept; it does not
    // mean a wait of zero.
    std::optional<std::chrono::milliseconds> budget;
  };
  // The accepted range runs from 1 to 60000 ms, as zero and 60001 are both refused. "3s" is
  // refused as a whole, where a lenient parser would stop at the letter and return 3.
  const Row rows[] = {
      {"a test run", true, "300", std::chrono::milliseconds(300)},
      {"the longest", true, "60000", std::chrono::milliseconds(60000)},
      {"a person's run", false, "300", std::nullopt},
      {"unset", true, std::nullopt, std::nullopt},
      {"zero", true, "0", std::nullopt},
      {"too long", true, "60001", std::nullopt},
      {"not a number", true, "3s", std::nullopt},
      {"negative", true, "-5", std::nullopt},
      {"empty", true, "", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Declared inside the loop, so every row has its own pair of guards, and both variables are
    // then explicitly set or unset whatever the surrounding environment holds.
    testkit::ScopedEnv token("SORVANE_TEST_CONTROL_TOKEN");
    testkit::ScopedEnv budget("SORVANE_TEST_BROWSER_QUIT_MS");
    if (r.channel) {
      // Sixteen bytes, the shortest token that opens the channel according to the test above.
      token.set("0123456789abcdef");
    } else {
      token.unset();
    }
    if (r.value) {
      budget.set(*r.value);
    } else {
      budget.unset();
    }
    EXPECT_EQ(host::test_browser_quit_budget(), r.budget);
  }
}

}  // namespace
