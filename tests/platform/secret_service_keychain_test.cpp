// The keychain on a real Secret Service: a GNOME keyring on a private session
// bus that scripts/session-services.sh starts. An item one process stores,
// another reads; replacing keeps one item; clearing works, also when nothing
// is there. Without that private bus the test skips: it never runs against a
// developer's own keyring.
#include "platform/secret_service_keychain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "common/random.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;

// Why the test may not run here, or nothing when the private bus of
// scripts/session-services.sh is the session bus of this process.
std::optional<std::string> private_keyring_missing() {
  const char* marker = std::getenv("SORVANE_TEST_SECRET_SERVICE");
  const char* dir = std::getenv("SORVANE_TEST_SESSION_DIR");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (marker == nullptr || std::string(marker) != "1" || dir == nullptr || *dir == '\0') {
    return "no private session bus with a keyring: run the tests through scripts/session-services.sh "
           "(scripts/test.sh does)";
  }
  if (bus == nullptr || std::string(bus).rfind("unix:path=" + std::string(dir) + "/", 0) != 0) {
    return "the session bus is not the private one of scripts/session-services.sh; the user's keyring "
           "is never used";
  }
#ifndef SORVANE_KEYCHAIN_HELPER
  return "this build has no secret service support (libsecret-1 was not found)";
#else
  return std::nullopt;
#endif
}

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = private_keyring_missing()) GTEST_SKIP() << *why;
    std::string why_not;
    keychain_ = platform::open_secret_service_keychain(10s, &why_not);
    ASSERT_TRUE(keychain_) << why_not;
    // A service name of this run alone: tests running at the same time share the keyring.
    auto suffix = common::random_bytes(8);
    ASSERT_TRUE(suffix);
    service_ = "com.tenwick.sorvane.test." + common::hex_lower(*suffix);
  }
  void TearDown() override {
    if (keychain_) (void)keychain_->delete_generic_password(service_, ACCOUNT);
  }

  // One call in a new process; its standard output without the line end.
  std::string other_process(std::vector<std::string> args) {
#ifdef SORVANE_KEYCHAIN_HELPER
    args.insert(args.begin(), SORVANE_KEYCHAIN_HELPER);
    auto child = testkit::ChildProcess::spawn({.argv = args, .pipe_stdin = false});
    auto status = child->wait_exit(30s);
    EXPECT_TRUE(status && status->exited && status->code == 0) << args[1] << ": " << child->stderr_text();
    std::string out = child->stdout_text();
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
#else
    return {};
#endif
  }
  std::string find_elsewhere() { return other_process({"find", service_, ACCOUNT}); }
  std::string count_elsewhere() { return other_process({"count", service_, ACCOUNT}); }

  std::optional<std::string> find_here() {
    auto item = keychain_->find_generic_password(service_, ACCOUNT);
    EXPECT_TRUE(item.ok()) << item.error().message;
    return item.ok() ? *item : std::nullopt;
  }

  static constexpr const char* ACCOUNT = "account";
  std::unique_ptr<platform::Keychain> keychain_;
  std::string service_;
};

TEST_F(SecretServiceKeychainTest, AnItemOutlivesTheProcessThatStoredItAndIsReplacedAndCleared) {
  EXPECT_EQ(keychain_->backend(), "secret-service");

  // Nothing there yet; clearing nothing succeeds.
  EXPECT_EQ(find_here(), std::nullopt);
  ASSERT_TRUE(keychain_->delete_generic_password(service_, ACCOUNT).ok());
  EXPECT_EQ(find_elsewhere(), "absent");

  // Added here, read by a new process.
  const std::string first = "credential-1 \xC3\xBC";  // not only ASCII
  ASSERT_TRUE(keychain_->set_generic_password(service_, ACCOUNT, first).ok());
  EXPECT_EQ(find_elsewhere(), "found " + first);
  EXPECT_EQ(count_elsewhere(), "1");

  // Replaced by another process, read here: still one item.
  EXPECT_EQ(other_process({"set", service_, ACCOUNT, "credential-2"}), "stored");
  EXPECT_EQ(find_here(), "credential-2");
  EXPECT_EQ(count_elsewhere(), "1");

  // Replaced here, read elsewhere.
  ASSERT_TRUE(keychain_->set_generic_password(service_, ACCOUNT, "credential-3").ok());
  EXPECT_EQ(find_elsewhere(), "found credential-3");
  EXPECT_EQ(count_elsewhere(), "1");

  // Another account of the same service is another item.
  EXPECT_EQ(other_process({"find", service_, "someone-else"}), "absent");

  // Cleared here: gone for every process; clearing again still succeeds.
  ASSERT_TRUE(keychain_->delete_generic_password(service_, ACCOUNT).ok());
  EXPECT_EQ(find_here(), std::nullopt);
  EXPECT_EQ(find_elsewhere(), "absent");
  EXPECT_EQ(count_elsewhere(), "0");
  EXPECT_TRUE(keychain_->delete_generic_password(service_, ACCOUNT).ok());
  EXPECT_EQ(other_process({"delete", service_, ACCOUNT}), "deleted");
}

}  // namespace
