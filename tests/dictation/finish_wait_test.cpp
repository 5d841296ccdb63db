// The default finishing step's wait for a transcript runs on the App's clock.
#include <gtest/gtest.h>

#include <memory>

#include "dictation/dictation_state.h"
#include "dictation/release.h"
#include "dictation/session.h"
#include "support/eventually.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;

TEST(FinishingStepTest, TheTranscriptWaitEndsWhenTheAppsClockPassesTheFinalizeTimeout) {
  auto clock = std::make_shared<testkit::ManualClock>();
  dictation::DictationState st(clock);
  st.timing.begin(7);
  const dictation::ReleasedSession released{.session_id = 7, .epoch = st.session.reset_epoch()};
  ASSERT_TRUE(st.finishing.start(st, released));
  // No transcript ever comes. Real time would end the wait after the finalize timeout (3 s unless set) and
  // 250 ms; here the App's clock moves a second each poll and ends it well before.
  EXPECT_TRUE(testkit::eventually(
      [&] {
        clock->advance(1s);
        return st.timing.open_count() == 0;
      },
      2500ms));
}

}  // namespace
