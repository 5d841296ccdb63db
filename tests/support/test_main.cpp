// Linked into every test program as its entry point: runs the tests as
// GoogleTest's own main does, and ends with 77 when tests ran and every one
// of them skipped (a display or sound server missing, say), which CTest
// reports as skipped instead of passed.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const auto* unit = ::testing::UnitTest::GetInstance();
  if (result == 0 && unit->test_to_run_count() > 0 && unit->skipped_test_count() == unit->test_to_run_count()) {
    return 77;
  }
  return result;
}
