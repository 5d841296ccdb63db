#include "host/window.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/main_loop.h"
#include "support/sim_desktop.h"

namespace {

struct Seen {
  std::string label;
  host::WindowEventKind kind;
  bool focused;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_main_loop_for_tests();
    host::reset_windows_for_tests();
    host::set_window_screens(desktop_->screens_handle());
    host::set_window_event_hook([this](const host::Window& w, const host::WindowEvent& e, host::CloseRequest* c) {
      seen_.push_back({w.label(), e.kind, e.focused});
      if (c && prevent_close_) c->prevent_close();
    });
  }
  void TearDown() override { host::reset_windows_for_tests(); }

  std::shared_ptr<platform::Desktop> desktop_ = testkit::sim_desktop();

  static host::WindowDefinition def(const std::string& label) {
    host::WindowDefinition d;
    d.label = label;
    d.title = label;
    return d;
  }

  std::vector<Seen> events() {
    host::drain_main_loop();
    auto out = seen_;
    seen_.clear();
    return out;
  }

  std::vector<Seen> seen_;
  bool prevent_close_ = false;
};

TEST_F(WindowTest, FocusMovesBetweenWindowsAndHiddenOrUnfocusableOnesNeverTakeIt) {
  auto main = def("main");
  auto pill = def("visualizer");
  pill.focusable = false;
  auto pop = def("tray-popover");
  pop.visible = false;
  ASSERT_TRUE(host::create_window(main));
  ASSERT_TRUE(host::create_window(pill));
  ASSERT_TRUE(host::create_window(pop));
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);  // only "main" took focus when created
  EXPECT_EQ(ev[0].label, "main");

  ASSERT_TRUE(host::get_window("visualizer")->set_focus());
  ASSERT_TRUE(host::get_window("tray-popover")->set_focus());  // hidden: no effect
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(*host::get_window("main")->is_focused());

  ASSERT_TRUE(host::get_window("tray-popover")->show());
  ASSERT_TRUE(host::get_window("tray-popover")->set_focus());
  ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].label, "main");
  EXPECT_FALSE(ev[0].focused);
  EXPECT_EQ(ev[1].label, "tray-popover");
  EXPECT_TRUE(ev[1].focused);

  host::user_blur("tray-popover");
  ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_FALSE(ev[0].focused);
}

TEST_F(WindowTest, CloseAsksTheHookWhichMayKeepTheWindow) {
  ASSERT_TRUE(host::create_window(def("main")));
  ASSERT_TRUE(host::create_window(def("recorder")));
  events();
  prevent_close_ = true;
  host::user_close("main");
  events();
  EXPECT_TRUE(host::get_window("main"));

  prevent_close_ = false;
  ASSERT_TRUE(host::get_window("recorder")->close());
  auto ev = events();
  EXPECT_FALSE(host::get_window("recorder"));
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().kind, host::WindowEventKind::Destroyed);
  EXPECT_EQ(host::window_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(host::get_window("recorder").has_value(), false);
  EXPECT_EQ(host::Window("recorder").show().error().code, "window_not_found");
}

TEST_F(WindowTest, UserResizeRespectsTheMinimumAndTheResizableFlag) {
  auto main = def("main");
  main.width = 1340;
  main.height = 850;
  main.min_width = 1100;
  main.min_height = 720;
  auto pop = def("tray-popover");
  pop.resizable = false;
  pop.width = 280;
  pop.height = 316;
  ASSERT_TRUE(host::create_window(main));
  ASSERT_TRUE(host::create_window(pop));

  ASSERT_TRUE(host::user_resize("main", {800, 600}));
  auto snap = *host::get_window("main")->snapshot();
  EXPECT_EQ(snap.size.width, 1100);
  EXPECT_EQ(snap.size.height, 720);

  EXPECT_FALSE(host::user_resize("tray-popover", {400, 400}));
  // Code may still size it (the popover fits its content).
  ASSERT_TRUE(host::get_window("tray-popover")->set_size({280, 420}));
  EXPECT_EQ(host::get_window("tray-popover")->snapshot()->size.height, 420);
}

TEST_F(WindowTest, CentringUsesTheVisibleAreaOfTheScreenTheWindowIsOn) {
  platform::Screen left = platform::sim::SimScreens::default_screen();
  platform::Screen right = left;
  right.name = "External";
  right.frame = {1512, 0, 2560, 1440};
  right.visible_frame = {1512, 25, 2560, 1415};
  testkit::sim(*desktop_).screens().set_screens({left, right});

  auto d = def("main");
  d.width = 1000;
  d.height = 500;
  d.x = 2000;
  d.y = 100;
  ASSERT_TRUE(host::create_window(d));
  ASSERT_TRUE(host::get_window("main")->center());
  auto snap = *host::get_window("main")->snapshot();
  EXPECT_DOUBLE_EQ(snap.position.x, 1512 + (2560 - 1000) / 2.0);
  EXPECT_DOUBLE_EQ(snap.position.y, 25 + (1415 - 500) / 2.0);
}

TEST_F(WindowTest, InjectedFailuresHitOnlyTheNextCall) {
  ASSERT_TRUE(host::create_window(def("main")));
  host::inject_window_failure("main", "is_visible");
  EXPECT_FALSE(host::get_window("main")->is_visible());
  EXPECT_TRUE(host::get_window("main")->is_visible());
  EXPECT_FALSE(host::create_window(def("main")));  // a label is taken once
}

}  // namespace
