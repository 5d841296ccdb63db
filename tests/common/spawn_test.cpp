// Children start without the test-control token and with everything else of
// the program's environment.
#include "common/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

TEST(SpawnTest, AChildGetsTheEnvironmentLessTheTestControlToken) {
  testkit::ScopedEnv token("SORVANE_TEST_CONTROL_TOKEN", "sorvane-test-token-0123456789");
  testkit::ScopedEnv kept("SORVANE_SPAWN_KEPT", "kept");
  // A look-alike name is a different variable and passes.
  testkit::ScopedEnv longer("SORVANE_TEST_CONTROL_TOKEN_NOTE", "note");
  testkit::TempDir dir;
  const std::string out = (dir.path() / "seen").string();

  posix_spawn_file_actions_t actions;
  ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
  // The shell's standard output goes straight into a file that is opened in the child, so the test
  // needs no pipe and can read the result once the child has ended.
  ASSERT_EQ(posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            0);
  // The form ${NAME-absent}, without a colon, prints "absent" only for an unset variable. A token
  // passed on with an empty value would print nothing and fail the test, so removal is told apart
  // from blanking.
  const char* script =
      R"(printf '%s|%s|%s' "${SORVANE_TEST_CONTROL_TOKEN-absent}" "${SORVANE_SPAWN_KEPT-absent}" )"
      R"("${SORVANE_TEST_CONTROL_TOKEN_NOTE-absent}")";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script), nullptr};
  pid_t pid = -1;
  const int rc = common::spawn_with_fresh_signals(&pid, "sh", /*search_path=*/true, &actions, argv);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(rc, 0);
  int status = 0;
  // The wait has to come before the file is read, or the shell might not have written its line
  // yet.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testkit::read_file(out), "absent|kept|note");
  // The program itself keeps it.
  EXPECT_NE(std::getenv("SORVANE_TEST_CONTROL_TOKEN"), nullptr);
}

}  // namespace
