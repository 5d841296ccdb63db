// The simulated desktop's call log: per facility, bounded, and readable
// across facilities in the order the calls were made.
#include "platform/sim/sim.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using platform::sim::CallLog;

// Calls of two facilities are interleaved with a third that is not asked for, so simply joining
// the logs one after another would give the wrong order.
TEST(CallLog, CallsOfSeveralFacilitiesComeInTheOrderTheyWereMade) {
  CallLog log;
  log.record("permissions", {{"call", "launch_hidden"}});
  log.record("scripting", {{"call", "automation_permission"}, {"ask", false}});
  log.record("sounds", {{"call", "play"}});
  log.record("scripting", {{"call", "automation_permission"}, {"ask", true}});
  log.record("permissions", {{"call", "terminate"}});

  // The order of the names asked for does not matter, and "keychain", which has no calls, adds
  // nothing. Each returned call gains a "facility" key.
  EXPECT_EQ(log.calls_in_order({"scripting", "permissions", "keychain"}),
            (std::vector<json>{{{"call", "launch_hidden"}, {"facility", "permissions"}},
                               {{"call", "automation_permission"}, {"ask", false}, {"facility", "scripting"}},
                               {{"call", "automation_permission"}, {"ask", true}, {"facility", "scripting"}},
                               {{"call", "terminate"}, {"facility", "permissions"}}}));
  // Each facility's own log is left as recorded.
  EXPECT_EQ(log.calls("permissions"), (std::vector<json>{{{"call", "launch_hidden"}}, {{"call", "terminate"}}}));
}

// Of the calls numbered 0 to 1004 the oldest five are dropped, so the first one kept is 5. The
// limit is per facility: the single "wake" call is kept beside the full thousand, and comes last
// because it was made last, though it is named first.
TEST(CallLog, AFacilityKeepsItsLastThousandCalls) {
  CallLog log;
  for (int i = 0; i < 1005; ++i) log.record("pasteboard", {{"n", i}});
  log.record("wake", {{"n", -1}});
  const auto kept = log.calls("pasteboard");
  ASSERT_EQ(kept.size(), 1000u);
  EXPECT_EQ(kept.front()["n"], 5);
  const auto both = log.calls_in_order({"wake", "pasteboard"});
  ASSERT_EQ(both.size(), 1001u);
  EXPECT_EQ(both.back()["facility"], "wake");
  EXPECT_EQ(both.front()["n"], 5);
}

}  // namespace
