#include "host/bridge.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/asset_table.h"
#include "support/page_client.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testkit::http_request;
using testkit::PageClient;

constexpr const char* TOKEN = "0123456789abcdef0123";

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(std::function<void(host::BridgeOptions&)> tweak = nullptr) {
    host::BridgeOptions o;
    o.files = assets_.files();
    o.test_control_token = TOKEN;
    o.on_invoke = [this](host::Invocation inv, host::Responder reply) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(inv);
      }
      if (inv.command == "echo") {
        reply.ok({{"window", inv.window}, {"args", inv.args}});
      } else if (inv.command == "twice") {
        reply.ok(1);
        reply.ok(2);  // ignored: one answer per call
      } else if (inv.command == "drop") {
        // the responder goes without an answer
      } else if (inv.command == "raw") {
        reply.ok({{"size", inv.body.size()}, {"headers", inv.headers}, {"body", inv.body}});
      } else if (inv.command == "later") {
        std::thread([reply] {
          std::this_thread::sleep_for(20ms);
          reply.ok("late");
        }).detach();
      } else {
        reply.error("command " + inv.command + " not found");
      }
    };
    o.on_emit = [this](const std::string& source, const std::string& event, nlohmann::json payload,
                       std::optional<std::string> target) {
      std::lock_guard<std::mutex> lock(mu_);
      emits_.push_back({{"source", source}, {"event", event}, {"payload", payload},
                        {"target", target ? nlohmann::json(*target) : nlohmann::json(nullptr)}});
    };
    o.on_test_control = [](const std::string& method, const std::string& path, const std::string& body,
                           std::function<void(host::TestControlReply)> done) {
      done({200, nlohmann::json{{"method", method}, {"path", path}, {"body", body}}.dump()});
    };
    o.local_file_root = [this]() -> std::optional<std::filesystem::path> { return root_.path() / "meetings"; };
    if (tweak) tweak(o);
    auto b = host::Bridge::start(std::move(o));
    ASSERT_TRUE(b) << b.error().message;
    bridge_ = std::move(*b);
    port_ = bridge_->port();
  }

  std::string secret_of(const std::string& label) {
    auto url = bridge_->add_window(label);
    return testkit::parse_page_url(url)->secret;
  }

  std::unique_ptr<PageClient> page(const std::string& label) {
    auto p = PageClient::connect(port_, secret_of(label));
    EXPECT_TRUE(p);
    return p;
  }

  testkit::AssetTable assets_{{{"/index.html", "<!doctype html><div id=root></div>"},
                               {"/assets/app.js", "console.log(1)"},
                               {"/assets/font.woff2", std::string("\0\1\2", 3)}}};
  testkit::TempDir root_;
  std::unique_ptr<host::Bridge> bridge_;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<host::Invocation> calls_;
  std::vector<nlohmann::json> emits_;
};

TEST_F(BridgeTest, ServesTheEmbeddedFrontEndWithAStrictPolicy) {
  auto index = http_request(port_, "GET", "/index.html?label=main&t=whatever");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<!doctype html><div id=root></div>");
  EXPECT_EQ(index.headers["content-type"], "text/html; charset=utf-8");
  const std::string csp = index.headers["content-security-policy"];
  EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("connect-src 'self' ws://127.0.0.1:" + std::to_string(port_)), std::string::npos);
  EXPECT_EQ(index.headers["referrer-policy"], "no-referrer");

  EXPECT_EQ(http_request(port_, "GET", "/").body, index.body);
  auto font = http_request(port_, "GET", "/assets/font.woff2");
  EXPECT_EQ(font.body, std::string("\0\1\2", 3));
  EXPECT_EQ(font.headers["content-type"], "font/woff2");
}

TEST_F(BridgeTest, RefusesWhatIsNotAPlainRequestForOurFiles) {
  struct Row {
    const char* name;
    const char* method;
    const char* target;
    std::map<std::string, std::string> headers;
    int want;
  };
  const Row rows[] = {
      {"unknown file", "GET", "/nope.js", {}, 404},
      {"dot segments", "GET", "/assets/../index.html", {}, 400},
      {"escaped dots", "GET", "/assets/%2e%2e/index.html", {}, 400},
      {"backslash", "GET", "/assets\\app.js", {}, 400},
      {"relative target", "GET", "index.html", {}, 400},
      {"post", "POST", "/index.html", {}, 405},
      {"rebound host name", "GET", "/index.html", {{"Host", "evil.example:80"}}, 421},
      {"test control without token", "GET", "/__test/state", {}, 404},
      {"test control wrong token", "GET", "/__test/state", {{"x-sorvane-test-token", "0123456789abcdef0124"}}, 404},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(http_request(port_, r.method, r.target, r.headers).status, r.want) << r.name;
  }
}

TEST_F(BridgeTest, TestControlNeedsItsToken) {
  auto ok = http_request(port_, "POST", "/__test/emit", {{"x-sorvane-test-token", TOKEN}}, "{\"a\":1}");
  ASSERT_EQ(ok.status, 200);
  auto body = nlohmann::json::parse(ok.body);
  EXPECT_EQ(body["path"], "/__test/emit");
  EXPECT_EQ(body["body"], "{\"a\":1}");

  // Without a configured token the paths do not exist at all.
  bridge_.reset();
  start([](host::BridgeOptions& o) { o.test_control_token.clear(); });
  EXPECT_EQ(http_request(port_, "GET", "/__test/state", {{"x-sorvane-test-token", ""}}).status, 404);
}

TEST_F(BridgeTest, UpgradeNeedsALiveSecretAndOurOrigin) {
  const std::string secret = secret_of("main");
  struct Row {
    const char* name;
    std::string secret;
    std::optional<std::string> origin;
  };
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  const Row refused[] = {
      {"unknown secret", "00000000000000000000000000000000", std::nullopt},
      {"empty secret", "", std::nullopt},
      {"another site", secret, std::string("https://evil.example")},
      {"localhost spelling", secret, "http://localhost:" + std::to_string(port_)},
      {"no origin", secret, std::string("")},
  };
  for (const auto& r : refused) {
    int status = 0;
    EXPECT_FALSE(PageClient::connect(port_, r.secret, r.origin, &status)) << r.name;
    EXPECT_EQ(status, 403) << r.name;
  }
  auto p = PageClient::connect(port_, secret, own);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->hello()["kind"], "hello");
  EXPECT_EQ(p->hello()["label"], "main");
}

TEST_F(BridgeTest, TheCallerIsKnownByItsSecretAndEveryCallIsAnsweredOnce) {
  auto popover = page("tray-popover");
  // Whatever the page claims, the call comes from the window whose secret it holds.
  auto echo = popover->invoke("echo", {{"window", "main"}});
  ASSERT_TRUE(echo);
  EXPECT_TRUE((*echo)["ok"].get<bool>());
  EXPECT_EQ((*echo)["data"]["window"], "tray-popover");

  auto id = popover->send_invoke("twice");
  auto dropped = popover->invoke("drop");
  auto missing = popover->invoke("no_such_command");
  ASSERT_TRUE(popover->wait_reply(id, 2s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(popover->count_replies(id), 1u);
  EXPECT_EQ((*popover->wait_reply(id, 1s))["data"], 1);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE((*dropped)["ok"].get<bool>());
  EXPECT_EQ((*dropped)["error"], "The command ended without an answer.");
  EXPECT_EQ((*missing)["error"], "command no_such_command not found");
}

TEST_F(BridgeTest, ManyPagesManyCallsEachGetTheirOwnAnswers) {
  std::vector<std::unique_ptr<PageClient>> pages;
  for (const char* label : {"main", "visualizer", "tray-popover"}) pages.push_back(page(label));
  std::vector<std::pair<PageClient*, int64_t>> sent;
  for (int i = 0; i < 200; ++i) {
    auto* p = pages[i % pages.size()].get();
    sent.push_back({p, p->send_invoke(i % 2 ? "later" : "echo", {{"n", i}})});
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    auto r = sent[i].first->wait_reply(sent[i].second, 5s);
    ASSERT_TRUE(r) << i;
    if (i % 2) {
      EXPECT_EQ((*r)["data"], "late");
    } else {
      EXPECT_EQ((*r)["data"]["args"]["n"], static_cast<int>(i));
    }
  }
  for (auto& [p, id] : sent) EXPECT_EQ(p->count_replies(id), 1u);
}

TEST_F(BridgeTest, EventsReachOnlyPagesThatListen) {
  auto main = page("main");
  auto pill = page("visualizer");
  main->listen("setting-changed");
  pill->listen("setting-changed");
  pill->listen("only-pill");
  // Give the listen frames time to arrive before the events are sent.
  ASSERT_TRUE(main->invoke("echo"));
  ASSERT_TRUE(pill->invoke("echo"));

  bridge_->send_event(std::nullopt, "setting-changed", R"({"key":"showInDock","value":false})", "core");
  bridge_->send_event(std::string("visualizer"), "only-pill", "1", "core");
  bridge_->send_event(std::nullopt, "nobody-listens", "null", "core");

  auto e1 = main->next_event(2s);
  ASSERT_TRUE(e1);
  EXPECT_EQ((*e1)["event"], "setting-changed");
  EXPECT_EQ((*e1)["payload"]["key"], "showInDock");
  EXPECT_EQ((*e1)["source"], "core");
  EXPECT_EQ((*pill->next_event(2s))["event"], "setting-changed");
  EXPECT_EQ((*pill->next_event(2s))["event"], "only-pill");
  EXPECT_FALSE(main->next_event(200ms));

  pill->unlisten("only-pill");
  ASSERT_TRUE(pill->invoke("echo"));
  bridge_->send_event(std::string("visualizer"), "only-pill", "2", "core");
  EXPECT_FALSE(pill->next_event(200ms));
}

TEST_F(BridgeTest, PageEmitsCarryTheirSourceWindow) {
  auto main = page("main");
  main->emit("setting-changed", {{"key", "soundEffects"}, {"value", true}});
  main->emit("open-settings", {{"section", "general"}}, std::string("main"));
  ASSERT_TRUE(main->invoke("echo"));
  std::lock_guard<std::mutex> lock(mu_);
  ASSERT_EQ(emits_.size(), 2u);
  EXPECT_EQ(emits_[0]["source"], "main");
  EXPECT_EQ(emits_[0]["payload"]["key"], "soundEffects");
  EXPECT_TRUE(emits_[0]["target"].is_null());
  EXPECT_EQ(emits_[1]["target"], "main");
}

TEST_F(BridgeTest, RawBodiesArriveWhole) {
  auto main = page("main");
  std::string body;
  for (int i = 0; i < 70000; ++i) body += static_cast<char>(i % 256);
  auto r = main->invoke_raw("raw", body, {{"X-File-Type", "pdf"}, {"x-file-name", "Notes.pdf"}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["data"]["size"], body.size());
  EXPECT_EQ((*r)["data"]["headers"]["x-file-type"], "pdf");
  EXPECT_EQ((*r)["data"]["headers"]["x-file-name"], "Notes.pdf");
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(calls_.back().body, body);
  EXPECT_TRUE(calls_.back().raw);
}

TEST_F(BridgeTest, AMalformedFrameCostsThePageItsConnection) {
  const std::vector<std::pair<std::string, bool>> frames = {
      {"not json", false},
      {R"({"kind":"invoke","cmd":"echo"})", false},          // no id
      {R"({"kind":"invoke","id":"7","cmd":"echo"})", false},  // id not a number
      {R"({"kind":"dance"})", false},
      {std::string("\0\0\0\xff{}", 8), true},  // header longer than the frame
      {std::string("\0\0", 2), true},
  };
  for (const auto& [frame, binary] : frames) {
    auto p = page("main");
    if (binary) p->send_binary(frame); else p->send_text(frame);
    EXPECT_TRUE(p->wait_closed(2s)) << frame;
  }
  // An invoke without a command is answered, not punished.
  auto p = page("main");
  p->send_text(R"({"kind":"invoke","id":5})");
  auto r = p->wait_reply(5, 2s);
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)["ok"].get<bool>());
}

TEST_F(BridgeTest, RemovingAWindowClosesItsPagesAndRetiresItsSecret) {
  const std::string secret = secret_of("recorder");
  auto p = PageClient::connect(port_, secret);
  ASSERT_TRUE(p);
  bridge_->remove_window("recorder");
  EXPECT_TRUE(p->wait_closed(2s));
  int status = 0;
  EXPECT_FALSE(PageClient::connect(port_, secret, std::nullopt, &status));
  EXPECT_EQ(status, 403);
  // Made anew, the window gets a new secret.
  EXPECT_NE(secret_of("recorder"), secret);
}

TEST_F(BridgeTest, LocalFilesOnlyFromBelowTheMeetingFolder) {
  const auto meetings = root_.path() / "meetings";
  std::string audio(10000, 'a');
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>('a' + i % 26);
  testkit::write_file(meetings / "u1" / "m1" / "audio.wav", audio);
  testkit::write_file(root_.path() / "settings.json", "{}");
  std::filesystem::create_symlink(root_.path() / "settings.json", meetings / "u1" / "escape.wav");

  const std::string secret = secret_of("main");
  auto get = [&](const std::filesystem::path& p, std::map<std::string, std::string> h = {},
                 std::string t = "") {
    return http_request(port_, "GET", "/local-file?t=" + (t.empty() ? secret : t) + "&path=" + p.string(), h);
  };
  auto whole = get(meetings / "u1" / "m1" / "audio.wav");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, audio);

  auto part = get(meetings / "u1" / "m1" / "audio.wav", {{"Range", "bytes=100-199"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, audio.substr(100, 100));
  EXPECT_EQ(part.headers["content-range"], "bytes 100-199/10000");
  EXPECT_EQ(get(meetings / "u1" / "m1" / "audio.wav", {{"Range", "bytes=-10"}}).body, audio.substr(9990));
  EXPECT_EQ(get(meetings / "u1" / "m1" / "audio.wav", {{"Range", "bytes=20000-"}}).status, 416);

  struct Row {
    const char* name;
    std::filesystem::path path;
    std::string secret;
    int want;
  };
  const Row refused[] = {
      {"file in the data folder itself", root_.path() / "settings.json", "", 403},
      {"link out of the folder", meetings / "u1" / "escape.wav", "", 403},
      {"dot segments out of the folder", meetings / ".." / "settings.json", "", 403},
      {"a folder", meetings / "u1", "", 403},
      {"missing file", meetings / "u1" / "none.wav", "", 404},
      {"no window secret", meetings / "u1" / "m1" / "audio.wav", "ffffffffffffffffffffffffffffffff", 403},
  };
  for (const auto& r : refused) EXPECT_EQ(get(r.path, {}, r.secret).status, r.want) << r.name;
}

}  // namespace
