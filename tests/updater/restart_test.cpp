// The real program installs an update into its own installation folder and
// restarts into the new program once its single-instance socket is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/eventually.h"
#include "support/process.h"
#include "support/running_app.h"
#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"
#include "update_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

// The "new version": notes which single-instance sockets and locks still exist when it
// starts, and that it ran.
constexpr const char* NEW_PROGRAM = R"(#!/bin/sh
find "$XDG_RUNTIME_DIR" -name '*.sock' -o -name '*.lock' > "$HOME/sockets-at-restart"
echo started > "$HOME/restarted"
)";

// A feed offering 1.0.16 with a package whose program is NEW_PROGRAM.
void offer_update(testkit::ScriptedHttpsServer& server, updater_test::SigningKey& key) {
  const std::string package = updater_test::tar_gz({{"sorvane/", "", 0755, updater_test::Entry::Dir},
                                                    {"sorvane/sorvane", NEW_PROGRAM, 0755},
                                                    {"sorvane/VERSION", "1.0.16"}});
  server.enqueue("GET", "/updates/darwin.json",
                 testkit::ScriptedReply::json(
                     200, {{"version", "1.0.16"},
                           {"platforms",
                            {{"darwin-x86_64-app",
                              {{"url", server.base_url() + "/pkg.tar.gz"},
                               {"signature", key.sign(package, "timestamp:1\tversion:1.0.16")}}}}}}));
  server.enqueue("GET", "/pkg.tar.gz", testkit::ScriptedReply::text(200, "application/octet-stream", package));
}

// The program checks the feed and unpacks through its network module, which
// lies beside it as in an installation.
void copy_network_module(const fs::path& dir) {
  fs::copy_file(fs::path(testkit::sorvane_binary()).parent_path() / "sorvane-net.so", dir / "sorvane-net.so");
}

TEST(UpdateRestartTest, AnInstalledUpdateRestartsIntoTheNewProgramAfterTheOldOneLetGoOfItsSocket) {
  testkit::TlsTestCa ca;
  testkit::ScriptedHttpsServer server(ca);
  updater_test::SigningKey key;
  testkit::TempDir install_dir;
  const fs::path root = install_dir.path() / "sorvane";
  fs::create_directories(root);
  fs::copy_file(testkit::sorvane_binary(), root / "sorvane");
  copy_network_module(root);
  testkit::write_file(root / "VERSION", "1.0.15");
  testkit::write_file(root / ".sorvane-installation", "");
  offer_update(server, key);

  testkit::RunningApp app({.env = {{"SSL_CERT_FILE", ca.ca_file().string()},
                                   {"SORVANE_UPDATE_FEED_URL", server.base_url() + "/updates/{{target}}.json"},
                                   {"SORVANE_UPDATE_PUBLIC_KEY", key.public_key()}},
                           .binary = (root / "sorvane").string()});
  auto page = app.page("main");
  ASSERT_TRUE(page);
  auto found = page->invoke("update_check", json::object(), 20s);
  ASSERT_TRUE(found && (*found)["ok"].get<bool>()) << (found ? found->dump() : "no reply");
  EXPECT_EQ((*found)["data"]["version"], "1.0.16");

  // The window goes with the restart, so no answer need arrive; the process
  // becomes the new program, which ends by itself.
  page->send_invoke("update_install");
  auto status = app.process().wait_exit(20s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited && status->code == 0) << app.process().stderr_text();
  ASSERT_TRUE(fs::exists(app.home() / "restarted"));
  EXPECT_EQ(testkit::read_file(app.home() / "sockets-at-restart"), "") << "the old socket was gone before the start";
  EXPECT_EQ(testkit::read_file(root / "VERSION"), "1.0.16");
  EXPECT_EQ(testkit::read_file(root / "sorvane"), NEW_PROGRAM);
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(install_dir.path())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"sorvane"}) << "no temporary folder is left";
}

// Run from a folder it does not own (here beside a file of the user's), the
// program refuses the update with the reason and touches nothing there.
TEST(UpdateRestartTest, AProgramOutsideItsInstallationFolderRefusesToUpdateItself) {
  testkit::TlsTestCa ca;
  testkit::ScriptedHttpsServer server(ca);
  updater_test::SigningKey key;
  testkit::TempDir bin_dir;
  fs::copy_file(testkit::sorvane_binary(), bin_dir.path() / "sorvane");
  copy_network_module(bin_dir.path());
  testkit::write_file(bin_dir.path() / "notes.txt", "the user's own file");
  offer_update(server, key);

  testkit::RunningApp app({.env = {{"SSL_CERT_FILE", ca.ca_file().string()},
                                   {"SORVANE_UPDATE_FEED_URL", server.base_url() + "/updates/{{target}}.json"},
                                   {"SORVANE_UPDATE_PUBLIC_KEY", key.public_key()}},
                           .binary = (bin_dir.path() / "sorvane").string()});
  auto page = app.page("main");
  ASSERT_TRUE(page);
  auto found = page->invoke("update_check", json::object(), 20s);
  ASSERT_TRUE(found && (*found)["ok"].get<bool>()) << (found ? found->dump() : "no reply");
  auto refused = page->invoke("update_install", json::object(), 20s);
  ASSERT_TRUE(refused);
  EXPECT_FALSE((*refused)["ok"].get<bool>());
  EXPECT_NE((*refused)["error"].dump().find("only in its own installation folder"), std::string::npos) << refused->dump();
  EXPECT_EQ(testkit::read_file(bin_dir.path() / "notes.txt"), "the user's own file");
  std::vector<std::string> there;
  for (const auto& e : fs::directory_iterator(bin_dir.path())) there.push_back(e.path().filename().string());
  std::sort(there.begin(), there.end());
  EXPECT_EQ(there, (std::vector<std::string>{"notes.txt", "sorvane", "sorvane-net.so"}));
}

}  // namespace
