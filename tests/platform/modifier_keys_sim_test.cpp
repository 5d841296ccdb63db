// The simulated modifier tap and key monitors as the test-control channel
// drives them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sim/desktop_sim.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Applies a table of JSON controls to the simulated modifier tap and key monitors, and compares
// what their callbacks recorded. The tap's run() occupies a second thread while the controls are
// sent from the test's own. After the table, the test checks that refusing new taps leaves the
// running one alone, then stops it and joins the thread.
TEST(ModifierKeysSimTest, ControlsInjectRefuseAndPressKeys) {
  platform::sim::SimDesktop sim;
  std::vector<std::pair<uint16_t, uint64_t>> seen;
  auto tap = sim.modifier_tap().create([&](uint16_t code, uint64_t flags) { seen.emplace_back(code, flags); });
  ASSERT_TRUE(tap);
  std::thread runner([t = *tap] { t->run(); });
  // Injecting has to wait for this: with no tap running, inject reaches nobody and returns 0, as
  // the last check shows.
  ASSERT_TRUE(testkit::eventually([&] { return sim.modifier_tap().running() == 1; }, 3s));
  std::atomic<int> escapes{0};
  sim.key_monitors().add_global_key_down([&](uint16_t code) { escapes += code == 53; });

  struct Row {
    json control;
    bool ok;
  };
  const Row rows[] = {
      {{{"facility", "modifier_tap"}, {"action", "inject"}, {"keyCode", 61}, {"flags", 0x80000}}, true},
      {{{"facility", "modifier_tap"}, {"action", "inject"}, {"keyCode", -1}, {"flags", 0}}, false},
      {{{"facility", "modifier_tap"}, {"action", "refuse"}}, true},
      {{{"facility", "modifier_tap"}, {"action", "wobble"}}, false},
      {{{"facility", "key_monitors"}, {"action", "key_down"}, {"keyCode", 53}, {"ownApp", false}}, true},
      {{{"facility", "key_monitors"}, {"action", "key_down"}}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.control.dump());
    EXPECT_EQ(static_cast<bool>(sim.apply_control(r.control)), r.ok);
  }
  // The control with key code -1 was refused before it reached the callback, so a single pair is
  // recorded.
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint64_t>>{{61, 0x80000}}));
  EXPECT_EQ(escapes.load(), 1);
  EXPECT_FALSE(sim.modifier_tap().create(nullptr));  // refused now
  // The refused create is not counted, so created stays at 1.
  EXPECT_EQ(sim.dump()["modifier_tap"]["state"], (json{{"refused", true}, {"running", 1}, {"created", 1}}));

  (*tap)->stop();
  // stop() has to come first, because join() waits for run() to return.
  runner.join();
  EXPECT_EQ(sim.modifier_tap().running(), 0u);
  EXPECT_EQ(sim.modifier_tap().inject(61, 0), 0u);  // nobody listens any more
}

}  // namespace
