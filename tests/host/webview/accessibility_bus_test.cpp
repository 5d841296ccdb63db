// Whether an accessibility bus serves this user, which decides whether GTK's
// accessibility bridge starts in the web views' processes (without a bus it
// would only warn on the terminal).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/webview_module.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

TEST(AccessibilityBusTest, RunsWhereItsAddressIsSetOrItsLauncherRunsAsThisUser) {
  testkit::ScopedEnv address("AT_SPI_BUS_ADDRESS");
  address.unset();
  testkit::TempDir proc;
  testkit::write_file(proc.path() / "12" / "comm", "bash\n");
  testkit::write_file(proc.path() / "self" / "comm", "at-spi-bus-laun\n");  // not a process number
  EXPECT_FALSE(host::accessibility_bus_runs(proc.path()));
  EXPECT_FALSE(host::accessibility_bus_runs(proc.path() / "missing"));

  // Another user's launcher serves that user only (only root can make one here).
  testkit::write_file(proc.path() / "200" / "comm", "at-spi-bus-laun\n");
  if (::getuid() == 0) {
    ASSERT_EQ(::chown((proc.path() / "200").c_str(), 4242, 4242), 0);
    EXPECT_FALSE(host::accessibility_bus_runs(proc.path()));
  }
  std::filesystem::remove_all(proc.path() / "200");

  testkit::write_file(proc.path() / "345" / "comm", "at-spi-bus-laun\n");
  EXPECT_TRUE(host::accessibility_bus_runs(proc.path()));

  address.set("unix:path=/run/user/1000/at-spi/bus");
  EXPECT_TRUE(host::accessibility_bus_runs(proc.path() / "missing"));
}

}  // namespace
