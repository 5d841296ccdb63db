/*
 * Checks what NativeAuthState keeps between uses: the device id in a file, the credential in a
 * keychain item, and the held session. The device id cases work on real files in a temporary
 * folder, the credential cases on a simulated keychain that the tests share, and the session case
 * calls the commit rule directly on a local Control. Because a state remembers its device id once
 * it has one, a second NativeAuthState over the same folder plays the part of a new process.
 * Faults are switched on before a call and must be switched off again, since they live outside the
 * state under test.
 */
#include "account/native_auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "sim_keychain.h"
#include "platform/sim/keychain_sim.h"
#include "host/write_fault_testing.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using account::NativeAuthState;

// These cases ask nothing of time.
std::shared_ptr<platform::Clock> clock() { return std::make_shared<testkit::ManualClock>(); }

class DeviceIdTest : public ::testing::Test {
 protected:
  // The write fault is global, so it would outlast the test that set it. Clearing it here also
  // covers a test whose ASSERT returned early.
  void TearDown() override { host::set_write_fault(common::WriteFault::None); }
  std::filesystem::path dir() const { return home_.path() / "Application Support" / "com.tenwick.sorvane"; }
  std::filesystem::path file() const { return dir() / account::DEVICE_ID_FILE; }
  testkit::TempDir home_;
};

TEST_F(DeviceIdTest, AMissingFileIsCreatedOnceWith36CharactersAndNoLineEnd) {
  NativeAuthState state(accounttest::sim_keychain(), clock());
  auto id = state.device_id_in(dir());  // the folder does not exist yet either
  ASSERT_TRUE(id.ok()) << id.error().code;
  // A lower-case version 4 UUID: 8+4+4+4+12 hex digits and 4 hyphens make the 36 characters.
  // regex_match has to cover the whole string, so a trailing line end would fail here.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *id;
  // Compares the raw file content, so a line end added only on disk would show up too.
  EXPECT_EQ(testkit::read_file(file()), *id);
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));

  // The second use in this process does not touch the file again.
  std::filesystem::remove(file());
  // With the file gone, a state that looked at the disk again would create a new file with another
  // id; both checks below would catch that.
  auto again = state.device_id_in(dir());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *id);
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Another process (a new state) reads what is on disk.
  testkit::write_file(file(), *id);
  NativeAuthState later(accounttest::sim_keychain(), clock());
  EXPECT_EQ(later.device_id_in(dir()).value_or(""), *id);
}

TEST_F(DeviceIdTest, FileContentIsUsedAsWrittenOrRefusedAndKept) {
  struct Row {
    const char* name;
    std::string content;
    bool used;           // true: the content is the id, as written
    // Rows with used set leave this empty, and the loop does not read it for them.
    const char* code = "";  // otherwise the error
  };
  // Content is neither normalised nor trimmed: upper case and braces come back exactly as written,
  // while one line end after an otherwise good id is enough to refuse it. Bytes that are not text
  // get a different code from text that is not an id.
  const Row rows[] = {
      {"upper case", "6F1C2B9E-3D4A-4F5B-8C6D-7E8F9A0B1C2D", true},
      {"braced", "{6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d}", true},
      {"followed by a line end", "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d\n", false, "invalid_device_id"},
      {"empty file", "", false, "invalid_device_id"},
      {"not a UUID", "device-1", false, "invalid_device_id"},
      {"not UTF-8", "\xff\xfe", false, "native_auth_unavailable"},
  };
  for (const auto& r : rows) {
    testkit::write_file(file(), r.content);
    // Each row needs a new state, because one that accepted the first row would go on answering
    // with that id from memory.
    NativeAuthState state(accounttest::sim_keychain(), clock());
    auto id = state.device_id_in(dir());
    if (r.used) {
      ASSERT_TRUE(id.ok()) << r.name << ": " << id.error().code;
      EXPECT_EQ(*id, r.content) << r.name;
    } else {
      ASSERT_FALSE(id.ok()) << r.name;
      EXPECT_EQ(id.error().code, r.code) << r.name;
      // control is guarded by control_lock. A refused id must not be remembered either, or the
      // next call would hand it out as good.
      std::lock_guard<std::mutex> lock(state.control_lock);
      EXPECT_FALSE(state.control.device_id.has_value()) << r.name;
    }
    // A refusal must not replace the content with a fresh id.
    EXPECT_EQ(testkit::read_file(file()), r.content) << r.name << ": the file must stay as it was";
  }
}

TEST_F(DeviceIdTest, ACrashBeforeTheRenameLeavesNoDeviceIdFile) {
  host::set_write_fault(common::WriteFault::CrashBeforeRename);
  NativeAuthState state(accounttest::sim_keychain(), clock());
  auto id = state.device_id_in(dir());
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().code, "native_auth_unavailable");
  EXPECT_FALSE(std::filesystem::exists(file())) << "a torn device id would fail every later sign-in";

  host::set_write_fault(common::WriteFault::None);
  // The same state is asked again, which shows that a failed attempt is not remembered and that
  // whatever the broken write left behind does not block the next one.
  auto retry = state.device_id_in(dir());
  ASSERT_TRUE(retry.ok()) << retry.error().code;
  EXPECT_EQ(testkit::read_file(file()), *retry);
}

TEST_F(DeviceIdTest, ConcurrentFirstUsesAgreeOnOneId) {
  NativeAuthState state(accounttest::sim_keychain(), clock());
  std::mutex mu;
  std::set<std::string> ids;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto id = state.device_id_in(dir());
      std::lock_guard<std::mutex> lock(mu);
      // Error codes go into the same set, so one failing thread shows up as a second element. If
      // all eight failed alike the set would still have one element, and the file comparison at
      // the end catches that.
      ids.insert(id.ok() ? *id : id.error().code);
    });
  }
  // After the joins no thread touches ids any more, so it is read without the mutex.
  for (auto& t : threads) t.join();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(testkit::read_file(file()), *ids.begin());
}

TEST_F(DeviceIdTest, AnUnusableFolderIsUnavailable) {
  NativeAuthState no_home(accounttest::sim_keychain(), clock());
  // nullopt stands for a folder that could not be determined.
  EXPECT_EQ(no_home.device_id_in(std::nullopt).error().code, "native_auth_unavailable");

  // A regular file in the middle of the path makes it impossible to create the folder below it.
  testkit::write_file(home_.path() / "blocker", "a file where the folder should be");
  NativeAuthState blocked(accounttest::sim_keychain(), clock());
  EXPECT_EQ(blocked.device_id_in(home_.path() / "blocker" / "app").error().code, "native_auth_unavailable");
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  // Reset on both sides of a test: stored items, failing operations and recorded calls belong to
  // the shared simulation, and the tests count items and calls exactly.
  void SetUp() override {
    accounttest::reset_sim();
  }
  void TearDown() override { accounttest::reset_sim(); }
  platform::sim::SimKeychain& keychain() { return accounttest::sim().keychain(); }
};

TEST_F(CredentialStoreTest, KeepsTheCredentialInOneKeychainItem) {
  NativeAuthState state(accounttest::sim_keychain(), clock());
  // The result wraps an optional. A failed read would turn into "unexpected" and differ from
  // nullopt, so only a successful read that found nothing passes.
  EXPECT_EQ(state.storage_read().value_or("unexpected"), std::nullopt);
  ASSERT_TRUE(state.storage_write("nat1.id.secret").ok());
  EXPECT_EQ(keychain().stored("com.sorvaneline.native-auth.v1", "account"), "nat1.id.secret");
  EXPECT_EQ(keychain().item_count(), 1u);
  // Here the fallback is nullopt, which a failed read would yield and which does not equal the
  // credential.
  EXPECT_EQ(state.storage_read().value_or(std::nullopt), "nat1.id.secret");
  ASSERT_TRUE(state.storage_clear().ok());
  EXPECT_EQ(keychain().item_count(), 0u);
  EXPECT_TRUE(state.storage_clear().ok()) << "clearing when nothing is stored succeeds";

  // The recorded calls name the item and never carry its data.
  const auto calls = accounttest::sim().calls("keychain");
  // Looking into the simulation with stored and item_count is not recorded, so only the state's
  // own five operations count.
  ASSERT_EQ(calls.size(), 5u);  // read, write, read, clear, clear
  for (const auto& c : calls) {
    EXPECT_EQ(c["service"], "com.sorvaneline.native-auth.v1");
    EXPECT_EQ(c.dump().find("secret"), std::string::npos) << c.dump();
  }
  EXPECT_EQ(accounttest::sim().dump()["keychain"].dump().find("nat1."), std::string::npos);
}

TEST_F(CredentialStoreTest, AnyKeychainFailureIsSecureStorageUnavailable) {
  keychain().put("com.sorvaneline.native-auth.v1", "account", "kept");
  struct Row {
    const char* name;
    platform::sim::KeychainOp op;
    std::function<common::Status(NativeAuthState&)> call;
  };
  const Row rows[] = {
      {"read", platform::sim::KeychainOp::Find,
       [](NativeAuthState& s) -> common::Status {
         // The rows share one signature, so the value read is dropped and only the error is passed
         // on.
         auto r = s.storage_read();
         if (!r) return r.take_error();
         return common::ok_status();
       }},
      {"write", platform::sim::KeychainOp::Set, [](NativeAuthState& s) { return s.storage_write("new"); }},
      {"clear", platform::sim::KeychainOp::Delete, [](NativeAuthState& s) { return s.storage_clear(); }},
  };
  for (const auto& r : rows) {
    // The failure is lifted before the assertions, so an ASSERT that returns early does not leave
    // it on and the next row breaks only its own operation.
    keychain().set_failing(r.op, true);
    NativeAuthState state(accounttest::sim_keychain(), clock());
    auto st = r.call(state);
    keychain().set_failing(r.op, false);
    ASSERT_FALSE(st.ok()) << r.name;
    EXPECT_EQ(st.error().code, "secure_storage_unavailable") << r.name;
    // The message repeats the code, so no keychain detail reaches the caller.
    EXPECT_EQ(st.error().message, "secure_storage_unavailable") << r.name;
    // The item was stored once before the loop, so this also shows that no earlier row changed or
    // deleted it.
    EXPECT_EQ(keychain().stored("com.sorvaneline.native-auth.v1", "account"), "kept") << r.name;
  }

  // The keychain answers this read normally; it is the content that fails, as the byte 0xC0 never
  // occurs in valid UTF-8.
  keychain().put("com.sorvaneline.native-auth.v1", "account", "\xC0\xAF not UTF-8");
  NativeAuthState state(accounttest::sim_keychain(), clock());
  EXPECT_EQ(state.storage_read().error().code, "secure_storage_unavailable");
}

TEST_F(CredentialStoreTest, TestControlsSeedAndBreakTheSimulatedKeychain) {
  // What a browser test sends through POST /__test/platform.
  ASSERT_TRUE(accounttest::sim().apply_control({{"facility", "keychain"},
                                            {"put",
                                             {{"service", "com.sorvaneline.native-auth.v1"},
                                              {"account", "account"},
                                              {"data", "nat1.seeded.x"}}}})
                  .ok());
  NativeAuthState state(accounttest::sim_keychain(), clock());
  EXPECT_EQ(state.storage_read().value_or(std::nullopt), "nat1.seeded.x");
  const auto dumped = accounttest::sim().dump()["keychain"]["state"];
  // The dump gives the length in place of the data: "nat1.seeded.x" has 5 + 6 + 2 = 13 characters.
  EXPECT_EQ(dumped["items"], nlohmann::json::parse(
                                 R"([{"service":"com.sorvaneline.native-auth.v1","account":"account","length":13}])"));

  ASSERT_TRUE(accounttest::sim().apply_control({{"facility", "keychain"}, {"fail", {"find", "delete"}}}).ok());
  EXPECT_EQ(state.storage_read().error().code, "secure_storage_unavailable");
  EXPECT_EQ(state.storage_clear().error().code, "secure_storage_unavailable");
  EXPECT_TRUE(state.storage_write("nat1.next.x").ok()) << "only the listed operations fail";
  // "open" is not an operation the control knows, so the request is refused rather than ignored.
  EXPECT_FALSE(accounttest::sim().apply_control({{"facility", "keychain"}, {"fail", {"open"}}}).ok());
}

// Breaks by throwing instead of returning an error, so the state itself has to turn the exception
// into secure_storage_unavailable for each of the three operations.
class ThrowingStore final : public account::SecureStore {
 public:
  common::Result<std::optional<std::string>> read() override { throw std::runtime_error("store broke"); }
  common::Status write(const std::string&) override { throw std::runtime_error("store broke"); }
  common::Status clear() override { throw std::runtime_error("store broke"); }
};

TEST_F(CredentialStoreTest, AStoreTaskThatCannotCompleteIsUnavailable) {
  NativeAuthState state(std::make_shared<ThrowingStore>(), clock());
  EXPECT_EQ(state.storage_read().error().code, "secure_storage_unavailable");
  EXPECT_EQ(state.storage_write("x").error().code, "secure_storage_unavailable");
  EXPECT_EQ(state.storage_clear().error().code, "secure_storage_unavailable");
}

TEST(SessionCommitTest, OnlyTheSameUserWithANotLowerGenerationReplacesTheHeldSession) {
  auto session = [](const char* user, uint64_t generation) {
    account::Session s;
    s.user.id = user;
    s.generation = generation;
    return s;
  };
  const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";
  const char* BOB = "0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";
  struct Row {
    const char* name;
    std::optional<account::Session> held;
    account::Session incoming;
    bool stored;
  };
  // With 7 held, 6 is refused while 7 and 8 are taken, so an equal generation counts as current.
  // The last row brings a higher generation, 9, so only the difference in user can refuse it.
  const Row rows[] = {
      {"nothing held", std::nullopt, session(ALICE, 1), true},
      {"older generation", session(ALICE, 7), session(ALICE, 6), false},
      {"same generation", session(ALICE, 7), session(ALICE, 7), true},
      {"newer generation", session(ALICE, 7), session(ALICE, 8), true},
      {"another user", session(ALICE, 7), session(BOB, 9), false},
  };
  for (const auto& r : rows) {
    account::Control control;
    control.session = r.held;
    auto st = NativeAuthState::commit_session(control, r.incoming);
    EXPECT_EQ(st.ok(), r.stored) << r.name;
    ASSERT_TRUE(control.session.has_value()) << r.name;
    // A refused commit must leave the held session as it was. held is dereferenced only for
    // refused rows, and both of those have one.
    const auto& expect = r.stored ? r.incoming : *r.held;
    EXPECT_EQ(control.session->user.id, expect.user.id) << r.name;
    EXPECT_EQ(control.session->generation, expect.generation) << r.name;
    if (!st.ok()) {
      EXPECT_EQ(st.error().code, "login_cancelled") << r.name;
    }
  }
}

}  // namespace
