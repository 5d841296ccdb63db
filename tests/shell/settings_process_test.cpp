// "settings.json" in the real program: killed in the middle of saves, and
// started over a file it cannot read.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/running_app.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

fs::path data_dir(const testkit::TempDir& home) {
  return testkit::data_dir_in(home.path());
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

json load(testkit::PageClient& page) {
  auto reply = page.invoke("plugin:store|load", {{"path", "settings.json"}}, 10s);
  if (!reply || !(*reply)["ok"].get<bool>()) return nullptr;
  return (*reply)["data"];
}

// The program is killed at a random moment while a window saves large
// settings over and over (each save takes some 50 ms). Whatever the moment, the file on disk is one whole
// save: a JSON object whose value of the save was written whole.
TEST(SettingsCrashTest, KillingTheProgramDuringSavesNeverLeavesAnEmptyOrPartialFile) {
  testkit::TempDir home;
  std::mt19937 rng(20240611);
  int64_t last_seen = -1;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Saves written slowly, in small pieces, so that the kill lands inside a write.
    testkit::RunningApp app({.env = {{"SORVANE_TEST_FAULT", "slow-writes"}}, .home = &home});
    auto page = app.page("main");
    ASSERT_TRUE(page);
    const json rid = load(*page);
    ASSERT_FALSE(rid.is_null());

    // Each save carries a counter and a bulk text derived from it, in one value:
    // a file mixing two writes, or cut short, is caught. (Two keys set one after
    // the other may rightly reach the disk apart: an auto-save can land between
    // the two sets.)
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread writer([&] {
      for (int64_t i = last_seen + 1; !stop.load(); ++i) {
        page->send_invoke("plugin:store|set",
                          {{"rid", rid},
                           {"key", "save"},
                           {"value", {{"counter", i}, {"bulk", std::string(200'000, char('a' + i % 26))}}}});
        auto saved = page->invoke("plugin:store|save", {{"rid", rid}}, 2s);
        if (!saved) return;  // the program is gone
        saves.fetch_add(1);
      }
    });
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (saves.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_GE(saves.load(), 2) << "the window could not save";
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 120)(rng)));
    app.process().send_signal(SIGKILL);
    auto status = app.process().wait_exit(5s);
    stop.store(true);
    writer.join();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);

    const fs::path file = data_dir(home) / "settings.json";
    const std::string text = testkit::read_file(file);
    ASSERT_FALSE(text.empty());
    auto parsed = json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "partial file of " << text.size() << " bytes";
    ASSERT_TRUE(parsed.is_object());
    const int64_t counter = parsed["save"]["counter"].get<int64_t>();
    EXPECT_GE(counter, last_seen);
    EXPECT_EQ(parsed["save"]["bulk"], std::string(200'000, char('a' + counter % 26)));
    last_seen = counter;
    for (const auto& name : names_in(data_dir(home))) {
      EXPECT_EQ(name.find("unreadable"), std::string::npos) << name;
    }
  }
  // The next start reads what the last one saved.
  testkit::RunningApp app({.home = &home});
  auto page = app.page("main");
  const json rid = load(*page);
  auto got = page->invoke("plugin:store|get", {{"rid", rid}, {"key", "save"}});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["data"]["value"]["counter"], last_seen);
}

// A settings file the program cannot read is kept aside, byte for byte, with
// an error line naming where it went; the windows work on with fresh settings.
TEST(SettingsStartTest, AnUnreadableFileIsKeptAsideAndTheWindowsKeepWorking) {
  testkit::TempDir home;
  const fs::path file = data_dir(home) / "settings.json";
  const std::string damaged = "{\n  \"showInDock\": false,\n  \"hotkey\": \"Opt";
  testkit::write_file(file, damaged);

  testkit::RunningApp app({.home = &home});
  auto main = app.page("main");
  auto popover = app.page("tray-popover");
  ASSERT_TRUE(main && popover);
  const json rid = load(*main);
  ASSERT_FALSE(rid.is_null());
  auto line = app.process().wait_for_stderr(
      [](const std::string& l) { return l.find("[Store] settings.json is not valid JSON; kept it as ") != std::string::npos; },
      5s);
  ASSERT_TRUE(line) << app.process().stderr_text();
  const std::string aside_name = line->substr(line->find("kept it as ") + 11, line->find(" and started") - line->find("kept it as ") - 11);
  EXPECT_EQ(testkit::read_file(data_dir(home) / aside_name), damaged);

  // Nothing of the damaged file is taken for a setting.
  auto dock = main->invoke("plugin:store|get", {{"rid", rid}, {"key", "showInDock"}});
  EXPECT_EQ((*dock)["data"]["exists"], false);
  ASSERT_TRUE((*main->invoke("plugin:store|set", {{"rid", rid}, {"key", "language"}, {"value", "de"}}))["ok"].get<bool>());
  ASSERT_TRUE((*main->invoke("plugin:store|save", {{"rid", rid}}))["ok"].get<bool>());
  EXPECT_EQ(load(*popover), rid);
  auto seen = popover->invoke("plugin:store|get", {{"rid", rid}, {"key", "language"}});
  EXPECT_EQ((*seen)["data"]["value"], "de");
  EXPECT_EQ(json::parse(testkit::read_file(file)), json({{"language", "de"}}));
  EXPECT_EQ(testkit::read_file(data_dir(home) / aside_name), damaged);  // never overwritten

  auto status = app.quit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
