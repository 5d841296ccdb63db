#include "offline/engine.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineOwnerTest, OnlyAChangeOfUserStopsTheEngine) {
  struct Step {
    std::optional<std::string> user;
    bool stops;
  };
  const Step steps[] = {
      {std::nullopt, false},  // nobody, still nobody
      {"user-a", true},       // someone signs in
      {"user-a", false},      // a renewal for the same user
      {"user-b", true},       // another user
      {std::nullopt, true},   // sign-out
      {std::nullopt, false},  // a second clear
      {"user-b", true},
  };
  offline::EngineState engine;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const unsigned before = engine.shutdown_count();
    engine.account_changed(steps[i].user);
    EXPECT_EQ(engine.shutdown_count() - before, steps[i].stops ? 1u : 0u) << "step " << i;
    EXPECT_EQ(engine.signed_in_user(), steps[i].user) << "step " << i;
  }
}

}  // namespace
