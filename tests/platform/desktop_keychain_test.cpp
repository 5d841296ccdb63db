// The desktop's keychain without a Secret Service: a sign-in kept in a file
// only the user may read outlives the program, moves into a Secret Service
// that appears later, and a file that does not read is never written over.
#include "platform/desktop_keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "host/runtime_clock.h"
#include "platform/linux_desktop.h"
#include "platform/paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* SERVICE = "com.tenwick.sorvane.auth";
constexpr const char* ACCOUNT = "session";

unsigned mode_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A person's run on a desktop whose session bus has no Secret Service: what
// one run stores, the next finds.
TEST(DesktopKeychainTest, WithoutASecretServiceASignInOutlivesTheProgram) {
  testkit::TempDir home;
  testkit::ScopedEnv home_env("HOME", home.str());
  testkit::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());
  {
    auto desktop = platform::linux_desktop(host::runtime_clock(), {}, 500ms);
    ASSERT_TRUE(desktop->keychain().set_generic_password(SERVICE, ACCOUNT, "the credential\n\x01"));
  }
  auto desktop = platform::linux_desktop(host::runtime_clock(), {}, 500ms);
  auto found = desktop->keychain().find_generic_password(SERVICE, ACCOUNT);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, std::optional<std::string>("the credential\n\x01"));
  const fs::path file = *platform::app_data_dir() / platform::KEYCHAIN_FILE;
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_TRUE(desktop->keychain().delete_generic_password(SERVICE, ACCOUNT));
  EXPECT_FALSE(fs::exists(file)) << "nothing kept, no file";
}

class MapKeychain final : public platform::Keychain {
 public:
  common::Result<std::optional<std::string>> find_generic_password(std::string_view s, std::string_view a) override {
    auto it = items.find({std::string(s), std::string(a)});
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  common::Status set_generic_password(std::string_view s, std::string_view a, std::string_view d) override {
    items[{std::string(s), std::string(a)}] = std::string(d);
    return common::ok_status();
  }
  common::Status delete_generic_password(std::string_view s, std::string_view a) override {
    items.erase({std::string(s), std::string(a)});
    return common::ok_status();
  }
  std::string_view backend() const override { return "secret-service"; }
  std::map<std::pair<std::string, std::string>, std::string> items;
};

// A Secret Service that appears while the program runs takes over at the next
// call after the interval, with the items the file kept; the file goes.
TEST(DesktopKeychainTest, ASecretServiceThatAppearsTakesTheFilesItemsOver) {
  testkit::TempDir dir;
  const fs::path file = dir.path() / "keychain.json";
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  bool answers = false;
  MapKeychain* service = nullptr;
  auto keychain = platform::desktop_keychain({.open_service =
                                                  [&]() -> std::unique_ptr<platform::Keychain> {
                                                    if (!answers) return nullptr;
                                                    auto made = std::make_unique<MapKeychain>();
                                                    service = made.get();
                                                    return made;
                                                  },
                                              .file = file,
                                              .reprobe_every = 60s,
                                              .now = [&] { return now; }});
  EXPECT_EQ(keychain->backend(), "file");
  ASSERT_TRUE(keychain->set_generic_password(SERVICE, ACCOUNT, "kept"));
  ASSERT_TRUE(keychain->set_generic_password(SERVICE, "other", "also kept"));
  answers = true;
  now += 30s;  // not yet asked again
  EXPECT_EQ(*keychain->find_generic_password(SERVICE, ACCOUNT), std::optional<std::string>("kept"));
  EXPECT_EQ(service, nullptr);
  now += 31s;
  EXPECT_EQ(*keychain->find_generic_password(SERVICE, ACCOUNT), std::optional<std::string>("kept"));
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(keychain->backend(), "secret-service");
  EXPECT_EQ(service->items.size(), 2u);
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(keychain->set_generic_password(SERVICE, ACCOUNT, "renewed"));
  EXPECT_EQ((service->items[{SERVICE, ACCOUNT}]), "renewed");
  EXPECT_FALSE(fs::exists(file));
}

// A file that does not read is the user's to mend: every call fails and the
// file stays as it was.
TEST(DesktopKeychainTest, AFileThatDoesNotReadIsNeverWrittenOver) {
  const std::string bad[] = {"not json", R"({"items":[{"service":"a","account":"b","data":"!!"}]})",
                             R"({"items":[],"items":[]})", R"({"items":{}})"};
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    testkit::TempDir dir;
    const fs::path file = dir.path() / "keychain.json";
    testkit::write_file(file, text);
    auto keychain = platform::desktop_keychain({.file = file});
    auto found = keychain->find_generic_password(SERVICE, ACCOUNT);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().code, "keychain_unavailable");
    EXPECT_FALSE(keychain->set_generic_password(SERVICE, ACCOUNT, "x"));
    EXPECT_FALSE(keychain->delete_generic_password(SERVICE, ACCOUNT));
    EXPECT_EQ(testkit::read_file(file), text);
  }
}

}  // namespace
