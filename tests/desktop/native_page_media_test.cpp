// The microphone in the program's native windows, as a developer uses it: the
// visualizer's demo in Settings → Developer of the real main window (WebKitGTK
// on the test session's display) hears the session's sound server while a
// tone plays into its microphone, chosen in Settings by its name. A script of the test's own in
// the main window's page clicks through as a person would and keeps what it
// saw in the settings file, where the test reads it. (What else a page may
// capture is tried in native_windows_test.cpp, with WebKit's made-up devices:
// this machine has no camera.)
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "platform/sim/audio_host_sim.h"
#include "support/account_service.h"
#include "support/native_windows.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/running_app.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* PAPLAY = "/usr/bin/paplay";

// Opens the visualizer's demo, starts its microphone, watches the level
// meter and lists the inputs; what it saw goes into the setting
// "testMicrophoneReport".
const char* DEMO_VISIT = R"(
  window.__SORVANE_BRIDGE_DEBUG__ = true;
  addEventListener("DOMContentLoaded", () => {
    const wait = (find, what, ms = 60000) => new Promise((resolve, reject) => {
      const until = Date.now() + ms;
      const look = () => {
        const found = find();
        if (found) return resolve(found);
        if (Date.now() > until) return reject(new Error("never saw " + what));
        setTimeout(look, 10);
      };
      look();
    });
    const named = (selector, text) => () =>
      [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
    const report = (value) => window.__sorvaneSettings().write("testMicrophoneReport", value, { announce: false });
    const asked = (ask) => ask().then((s) => (s.getTracks().forEach((t) => t.stop()), "granted"), (e) => e.name);
    (async () => {
      (await wait(() => document.querySelector(".account-button"), "the account button")).click();
      (await wait(named("[role=menuitem]", "Developer"), "Developer")).click();
      (await wait(named("[role=tab]", "Visualizer"), "the Visualizer tab")).click();
      (await wait(named("button", "Start microphone"), "Start microphone")).click();
      const status = await wait(() => {
        const text = document.querySelector("[data-mic-status]")?.textContent ?? "";
        return text.startsWith("Listening") && text;
      }, "the demo listening", 30000);
      const levels = new Set();
      await wait(() => {
        const meter = document.querySelector("[role=meter][aria-label='Microphone level']");
        const level = Number(meter?.getAttribute("aria-valuenow") ?? 0);
        if (level > 0.05) levels.add(level);
        return levels.size > 3;
      }, "a moving level", 30000).catch(() => {});
      const media = navigator.mediaDevices;
      const camera = await asked(() => media.getUserMedia({ video: true }));
      const devices = (await media.enumerateDevices()).filter((d) => d.kind === "audioinput").map((d) => d.label);
      await report({ status, levels: levels.size, camera, devices });
    })().catch((e) => report({ error: String(e) }));
  });)";

// Two minutes of a 220 Hz tone rising and falling four times a second.
platform::sim::WavData syllables() {
  platform::sim::WavData wav{16000, 1, std::vector<float>(16000 * 120, 0.0f)};
  for (size_t i = 0; i < wav.samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    wav.samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 220.0 * t) *
                                        (0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4.0 * t)));
  }
  return wav;
}

json read_settings(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str(), nullptr, false);
}

TEST(NativePageMediaTest, TheVisualizerDemoHearsTheMicrophoneOfTheSoundServer) {
  std::string why;
  if (!testkit::native_windows(&why)) GTEST_SKIP() << why;
  if (std::getenv("SORVANE_TEST_PULSE") == nullptr) GTEST_SKIP() << "no sound server in this session";
  if (!std::filesystem::exists(PAPLAY)) GTEST_SKIP() << PAPLAY << " is not installed";

  testkit::AccountService service;
  testkit::TempDir home;
  const auto wav = home.path() / "tone.wav";
  ASSERT_TRUE(platform::sim::write_wav(wav, syllables()));
  auto tone = testkit::ChildProcess::spawn({{PAPLAY, "--device=sorvane_mic_feed", wav.string()}});
  // The microphone chosen in Settings by its name, which the demo finds among
  // the page's devices by their names.
  const auto settings = testkit::data_dir_in(home.path()) / "settings.json";
  testkit::write_file(settings, R"({"inputDevice": "Sorvane-Test-Microphone"})");
  testkit::RunningApp app({.env = {{"SORVANE_TEST_NATIVE_WINDOWS", "1"},
                                   {"SORVANE_TEST_WEBVIEW_SANDBOX", "0"},
                                   {"SORVANE_TEST_PAGE_SCRIPTS", json{{"main", DEMO_VISIT}}.dump()},
                                   {"SORVANE_ACCOUNT_BASE_URL", service.base_url()},
                                   {"SORVANE_API_BASE_URL", service.base_url()},
                                   {"SSL_CERT_FILE", service.ca_file().string()}},
                           .home = &home});
  ASSERT_EQ(app.state()["app"]["windowBackend"], "webkitgtk");
  auto control = [&](const std::string& path, const json& body) {
    const auto reply = app.control(path, body);
    ASSERT_EQ(reply.status, 200) << path << " " << body.dump();
  };
  // Signed in as a developer, the program's own permissions allowed: the main
  // window shows its frame, whose menu holds Developer.
  control("/__test/platform", {{"facility", "permissions"}, {"microphone", "authorized"}, {"listenEvent", "granted"}});
  const auto credential = service.issue_credential(
      testkit::AccountService::session_members({.id = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d", .developer = true}));
  control("/__test/platform", {{"facility", "keychain"},
                               {"put",
                                {{"service", "com.sorvaneline.native-auth.v1"},
                                 {"account", "account"},
                                 {"data", credential}}}});
  // A page that opened before the credential was there asked for the account
  // without it: it is loaded again. (Mostly the first page comes later.)
  auto opened = [&] { return app.window("main")["pagesOpened"].get<size_t>(); };
  const bool came_early = opened() > 0;
  ASSERT_TRUE(testkit::eventually([&] { return opened() >= 1; }, 30s))
      << app.process().stdout_text() << app.process().stderr_text();
  if (came_early) {
    const size_t pages = opened();
    control("/__test/window", {{"label", "main"}, {"action", "reload"}});
    ASSERT_TRUE(testkit::eventually([&] { return opened() > pages; }, 30s));
  }

  json report;
  ASSERT_TRUE(testkit::eventually(
      [&] {
        const json stored = read_settings(settings);
        if (!stored.is_object() || !stored.contains("testMicrophoneReport")) return false;
        report = stored["testMicrophoneReport"];
        return true;
      },
      90s))
      << "the page reported nothing\n" << app.process().stderr_text();
  ASSERT_FALSE(report.contains("error")) << report.dump() << "\n" << app.process().stderr_text();
  // The demo heard the session's microphone, its level moving with the tone.
  EXPECT_EQ(report["status"], "Listening · Sorvane-Test-Microphone") << report.dump();
  EXPECT_GT(report["levels"].get<int>(), 3) << "the level never moved: " << report.dump();
  EXPECT_EQ(report["devices"], json::array({"Sorvane-Test-Microphone"})) << report.dump();
  EXPECT_NE(report["camera"], "granted") << report.dump();
}

}  // namespace
