// The computer's name: PRETTY_HOSTNAME of a machine-info file, and the name
// hostnamed serves on the system bus, with the private session bus of the
// test session standing in for it and the test owning hostnamed's name.
#include "platform/linux/hostnamed_computer_name.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sim/desktop_sim.h"
#include "support/scoped_env.h"

namespace {

// The cases cover both kinds of quotes, backslash escapes, blanks around the key and value, and a
// carriage return. The last assignment wins, and a longer key with the same beginning does not
// match. An empty value gives an empty string, which differs from the nullopt of a missing key.
TEST(ComputerName, PrettyHostnameOfAMachineInfoFile) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's \\\"Mac\\\"\"\nDEPLOYMENT=x", "Ada's \"Mac\""},
      {"PRETTY_HOSTNAME='Two  Spaces'", "Two  Spaces"},
      {"  PRETTY_HOSTNAME = Bare\\ Name  \r\n", "Bare Name"},
      {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Last\n", "Last"},
      {"# PRETTY_HOSTNAME=Comment\nICON_NAME=computer", std::nullopt},
      {"PRETTY_HOSTNAMEX=Other", std::nullopt},
      {"PRETTY_HOSTNAME=", ""},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(platform::pretty_hostname_in(text), want) << text;
}

// The simulated name is kept exactly as given, with its surrounding blanks.
TEST(ComputerName, SimulatedNameIsSetByTestsAndControls) {
  platform::sim::SimDesktop sim;
  EXPECT_EQ(sim.computer_name().name(), "Simulated Computer");
  ASSERT_TRUE(sim.apply_control({{"facility", "computer_name"}, {"name", "  Studio  "}}).ok());
  EXPECT_EQ(sim.computer_name().name(), "  Studio  ");
  EXPECT_EQ(sim.dump()["computer_name"]["state"], (nlohmann::json{{"name", "  Studio  "}}));
}

// The property getter receives the pointer registered with the vtable, here the name itself, since
// the property's offset is 0.
int pretty_hostname(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* name,
                    sd_bus_error*) {
  return sd_bus_message_append(reply, "s", static_cast<const char*>(name));
}

// hostnamed on the bus, serving one PrettyHostname while it lives.
class FakeHostnamed {
 public:
  explicit FakeHostnamed(const char* name) : name_(name) {
    if (sd_bus_open_system(&bus_) < 0) return;
    // Static because sd-bus keeps using the table after registration. The object is added before
    // the name is requested, so whoever sees the name also finds the property.
    static const sd_bus_vtable VTABLE[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("PrettyHostname", "s", pretty_hostname, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END};
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/hostname1", "org.freedesktop.hostname1", VTABLE,
                                 const_cast<char*>(name_)) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.hostname1", 0) < 0) {
      return;
    }
    ready_ = true;
    // Started last, once the bus is fully set up. From here until the join, this thread alone uses
    // the connection.
    serve_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 20'000);  // bounded: the stop flag is seen within 20 ms
      }
    });
  }
  ~FakeHostnamed() {
    // The thread must have ended before the connection is closed under it. Closing also gives up
    // the bus name, so the next instance can claim it.
    stop_ = true;
    if (serve_.joinable()) serve_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return ready_; }

 private:
  // Not copied: the string must outlive this object, as the literals in the test do.
  const char* name_;
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread serve_;
};

TEST(ComputerName, AsksHostnamedAndFallsBackToTheHostName) {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Both variables are required, so the test does not claim hostnamed's name on an ordinary
  // session bus.
  if (std::getenv("SORVANE_TEST_SESSION_DIR") == nullptr || session == nullptr) {
    GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
  }
  // Must be set before either side opens the system bus, so that both reach the private one.
  testkit::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", session);
  auto computer = platform::hostnamed_computer_name();
  {
    // The scope ends the first service before the second one asks for the same name. The one
    // computer object lives through both and must give a new answer each time.
    FakeHostnamed hostnamed("Ada's Studio");
    ASSERT_TRUE(hostnamed.ready());
    EXPECT_EQ(computer->name(), "Ada's Studio");
  }
  {
    // A blank pretty name is no name: the machine-info file, else the host name.
    FakeHostnamed hostnamed("   ");
    ASSERT_TRUE(hostnamed.ready());
    // Zero-filled and passed one byte short, so a truncated host name still ends in a null.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string want = host;
    std::ifstream info("/etc/machine-info");
    std::stringstream text;
    text << info.rdbuf();
    // A missing file leaves the text empty, which parses to nullopt, and an empty pretty name is
    // passed over too. In both cases the host name stays the expected answer.
    if (auto pretty = platform::pretty_hostname_in(text.str()); pretty && !pretty->empty()) want = *pretty;
    EXPECT_EQ(computer->name(), want);
  }
}

}  // namespace
