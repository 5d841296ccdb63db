#include "host/bridge.h"
#include "host/bridge_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "common/strict_document.h"
#include "support/asset_table.h"
#include "support/eventually.h"
#include "support/page_client.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testkit::http_request;
using testkit::PageClient;

constexpr const char* TOKEN = "0123456789abcdef0123";

// A raw TCP connection to the bridge from `from` (any 127.x.y.z address).
int connect_from(uint16_t port, const char* from = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the other end closed the connection (a read answers 0 or fails).
bool closed_by_peer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Reads from `fd` into `answer` until it holds one whole answer (its body as
// long as its Content-Length says), within 5 s.
bool whole_answer(int fd, std::string& answer) {
  return testkit::eventually(
      [&] {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) answer.append(buf, static_cast<size_t>(n));
        const auto end = answer.find("\r\n\r\n");
        const auto length = answer.find("Content-Length: ");
        return end != std::string::npos && length != std::string::npos &&
               answer.size() - end - 4 == std::stoul(answer.substr(length + 16));
      },
      5s);
}

bool send_all(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The /proc stat file of this process's thread named `name`, opened ahead of
// time (reading it later needs no new descriptor); -1 when there is none.
int open_thread_stat(const std::string& name) {
  int found = -1;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string tid = e->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string n;
    std::getline(comm, n);
    if (n == name) found = ::open(("/proc/self/task/" + tid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (d) ::closedir(d);
  return found;
}

// CPU time (clock ticks) of the thread whose stat file is open as `fd`.
long thread_cpu_ticks(int fd) {
  char buf[1024];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return -1;
  std::string text(buf, static_cast<size_t>(n));
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(std::function<void(host::BridgeOptions&)> tweak = nullptr) {
    host::BridgeOptions o;
    o.files = assets_.files();
    o.test_control_token = TOKEN;
    o.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms_.load())); };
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

  // The window's cookie ("sorvane-<port>-<label>=<secret>"), as a browser gets it.
  std::string cookie_of(const std::string& label) {
    bridge_->add_window(label);
    auto cookie = testkit::exchange_page_token(*bridge_->page_url(label));
    EXPECT_TRUE(cookie) << label;
    return cookie.value_or("");
  }

  std::unique_ptr<PageClient> page(const std::string& label) {
    bridge_->add_window(label);
    auto p = PageClient::open(*bridge_->page_url(label));
    EXPECT_TRUE(p);
    return p;
  }

  testkit::AssetTable assets_{{{"/index.html", "<!doctype html><div id=root></div>"},
                               {"/assets/app.js", "console.log(1)"},
                               {"/assets/font.woff2", std::string("\0\1\2", 3)}}};
  testkit::TempDir root_;
  std::atomic<int64_t> clock_ms_{1'000'000};
  std::unique_ptr<host::Bridge> bridge_;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<host::Invocation> calls_;
  std::vector<nlohmann::json> emits_;
};

TEST_F(BridgeTest, ServesTheEmbeddedFrontEndWithAStrictPolicy) {
  auto index = http_request(port_, "GET", "/index.html?label=main");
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

// A window's own sources join the policy of a page load that proves it is
// that window's: by the window's cookie, or by its page key once it has one.
// The label in the address alone proves nothing.
TEST_F(BridgeTest, AWindowsOwnSourcesJoinOnlyItsPagesPolicy) {
  start([](host::BridgeOptions& o) {
    o.page_sources["visualizer"] = {.images = {"https:"}, .connect = {"https://speed.example.com"}};
  });
  bridge_->add_window("main");
  bridge_->add_window("visualizer");
  bridge_->add_window("tray-popover");
  const std::string main_cookie = cookie_of("main"), overlay_cookie = cookie_of("visualizer");
  const std::string both = main_cookie + "; " + overlay_cookie;
  auto widened = [&](const std::string& target, const std::string& cookie) {
    const std::string csp = http_request(port_, "GET", target, {{"Cookie", cookie}}).headers["content-security-policy"];
    const bool images = csp.find("img-src 'self' data: blob: https:;") != std::string::npos;
    const bool connect = csp.find("connect-src 'self' ws://127.0.0.1:" + std::to_string(port_) +
                                  " https://speed.example.com;") != std::string::npos;
    EXPECT_EQ(images, connect) << target << ": " << csp;
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << target << ": " << csp;
    return images && connect;
  };
  struct Row {
    const char* name;
    std::string target;
    std::string cookie;
    bool widened;
  };
  const Row cookie_rows[] = {
      {"the overlay's cookie", "/index.html?label=visualizer", overlay_cookie, true},
      {"every window's cookie", "/index.html?label=visualizer", both, true},
      {"the label alone", "/index.html?label=visualizer", "", false},
      {"another window's cookie", "/index.html?label=visualizer", main_cookie, false},
      {"the overlay's cookie, another label", "/index.html?label=main", overlay_cookie, false},
      {"no label", "/index.html", both, false},
  };
  for (const auto& r : cookie_rows) EXPECT_EQ(widened(r.target, r.cookie), r.widened) << r.name;

  // Windows whose pages share one cookie jar: the page key decides.
  const std::string overlay_key = *bridge_->page_key("visualizer"), popover_key = *bridge_->page_key("tray-popover");
  const Row key_rows[] = {
      {"the overlay's key", "/index.html?label=visualizer&key=" + overlay_key, both, true},
      {"the overlay's key, another label", "/index.html?label=tray-popover&key=" + overlay_key, both, true},
      {"another window's key", "/index.html?label=visualizer&key=" + popover_key, both, false},
      {"a wrong key", "/index.html?label=visualizer&key=" + std::string(32, '0'), both, false},
      {"the cookie alone", "/index.html?label=visualizer", both, false},
  };
  for (const auto& r : key_rows) EXPECT_EQ(widened(r.target, r.cookie), r.widened) << r.name;

  // The launch token's redirect gives such a window's clean address its key.
  testkit::HttpReply reply;
  ASSERT_TRUE(testkit::exchange_page_token(*bridge_->page_url("visualizer"), &reply));
  EXPECT_EQ(reply.headers["location"], "/index.html?label=visualizer&key=" + overlay_key);
  ASSERT_TRUE(testkit::exchange_page_token(*bridge_->page_url("main"), &reply));
  EXPECT_EQ(reply.headers["location"], "/index.html?label=main");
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

TEST_F(BridgeTest, ALaunchTokenBuysOnePageLoadTheWindowsCookieAndOnlyBeforeItExpires) {
  bridge_->add_window("main");
  const std::string url = *bridge_->page_url("main");
  const auto address = testkit::parse_page_url(url);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->label, "main");
  EXPECT_EQ(address->token.size(), 32u);

  testkit::HttpReply first;
  auto cookie = testkit::exchange_page_token(url, &first);
  ASSERT_TRUE(cookie);
  EXPECT_EQ(first.status, 303);
  EXPECT_EQ(first.headers["location"], "/index.html?label=main");  // the clean address, no token
  EXPECT_TRUE(std::regex_match(first.headers["set-cookie"],
                               std::regex("sorvane-" + std::to_string(port_) +
                                          "-main=[0-9a-f]{32}; HttpOnly; SameSite=Strict; Path=/")))
      << first.headers["set-cookie"];
  const std::string secret = cookie->substr(cookie->find('=') + 1);
  // The secret is in no address the bridge hands out (those get printed and
  // put on command lines).
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bridge_->page_url("main")->find(secret), std::string::npos);
  EXPECT_EQ(bridge_->clean_page_url("main"), "http://127.0.0.1:" + std::to_string(port_) + "/index.html?label=main");

  struct Row {
    const char* name;
    std::function<std::string()> address;
    int64_t wait_ms;
    bool admitted;
  };
  const std::string wrong = "http://127.0.0.1:" + std::to_string(port_) + "/index.html?label=main&t=" +
                            std::string(32, '0');
  const Row rows[] = {
      {"spent token", [&] { return url; }, 0, false},
      {"unknown token", [&] { return wrong; }, 0, false},
      {"fresh token", [&] { return *bridge_->page_url("main"); }, 0, true},
      {"token used just in time", [&] { return *bridge_->page_url("main"); }, 59'999, true},
      {"expired token", [&] { return *bridge_->page_url("main"); }, 60'000, false},
  };
  for (const auto& row : rows) {
    const std::string a = row.address();
    clock_ms_ += row.wait_ms;
    testkit::HttpReply r;
    auto got = testkit::exchange_page_token(a, &r);
    EXPECT_EQ(got.has_value(), row.admitted) << row.name;
    EXPECT_EQ(r.status, 303) << row.name;  // either way, on to the clean address
    EXPECT_EQ(r.headers["location"], "/index.html?label=main") << row.name;
    if (got) {
      EXPECT_EQ(*got, *cookie) << row.name;
    }
  }
  EXPECT_TRUE(PageClient::connect(port_, "main", *cookie));
}

TEST_F(BridgeTest, UpgradeNeedsTheWindowsCookieAndOurOrigin) {
  const std::string main = cookie_of("main");
  const std::string pill = cookie_of("visualizer");
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  const std::string main_secret = main.substr(main.find('=') + 1);
  struct Row {
    const char* name;
    std::string cookie;
    std::optional<std::string> origin;
  };
  const Row refused[] = {
      {"no cookie", "", std::nullopt},
      {"wrong secret", main.substr(0, main.find('=') + 1) + std::string(32, '0'), std::nullopt},
      {"another window's cookie", pill, std::nullopt},
      {"the secret under another port's name", "sorvane-1-main=" + main_secret, std::nullopt},
      {"another site", main, std::string("https://evil.example")},
      {"localhost spelling", main, "http://localhost:" + std::to_string(port_)},
      {"no origin", main, std::string("")},
  };
  for (const auto& r : refused) {
    int status = 0;
    EXPECT_FALSE(PageClient::connect(port_, "main", r.cookie, r.origin, &status)) << r.name;
    EXPECT_EQ(status, 403) << r.name;
  }
  // Among other cookies, the window's own one counts.
  auto p = PageClient::connect(port_, "main", "theme=dark; " + pill + "; " + main, own);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->hello()["kind"], "hello");
  EXPECT_EQ(p->hello()["label"], "main");
}

TEST_F(BridgeTest, AWindowWithAPageKeyAdmitsOnlyItsOwnPageThoughTheCookieJarIsShared) {
  // Native windows share one cookie jar: every page sends every window's cookie.
  const std::string jar = cookie_of("main") + "; " + cookie_of("visualizer") + "; " + cookie_of("recorder");
  const std::string main_key = *bridge_->page_key("main");
  const std::string pill_key = *bridge_->page_key("visualizer");
  EXPECT_EQ(bridge_->page_key("main"), main_key) << "a window keeps its key";
  EXPECT_NE(main_key, pill_key);
  EXPECT_EQ(bridge_->page_key("unknown"), std::nullopt);
  struct Row {
    const char* name;
    std::string socket;  // label and key as the page's address carries them
    bool admitted;
  };
  const Row rows[] = {
      {"the main page with its key", "main&key=" + main_key, true},
      {"the pill's page with its key", "visualizer&key=" + pill_key, true},
      {"the main page at the pill's socket with its own key", "visualizer&key=" + main_key, false},
      {"the main page at the pill's socket without a key", "visualizer", false},
      {"an empty key", "visualizer&key=", false},
      {"a key cut short", "visualizer&key=" + pill_key.substr(0, 16), false},
      {"a window without a key: its cookie alone", "recorder", true},
  };
  for (const auto& r : rows) {
    int status = 0;
    auto p = PageClient::connect(port_, r.socket, jar, std::nullopt, &status);
    EXPECT_EQ(p != nullptr, r.admitted) << r.name;
    if (!r.admitted) EXPECT_EQ(status, 403) << r.name;
  }
  // A window made again gets a new key; the old one is worthless.
  bridge_->remove_window("visualizer");
  const std::string jar2 = cookie_of("main") + "; " + cookie_of("visualizer");
  const std::string fresh = *bridge_->page_key("visualizer");
  EXPECT_NE(fresh, pill_key);
  EXPECT_FALSE(PageClient::connect(port_, "visualizer&key=" + pill_key, jar2, std::nullopt));
  EXPECT_TRUE(PageClient::connect(port_, "visualizer&key=" + fresh, jar2, std::nullopt));
}

TEST_F(BridgeTest, TheCallerIsKnownByItsCookieAndEveryCallIsAnsweredOnce) {
  auto popover = page("tray-popover");
  // Whatever the page claims, the call comes from the window whose cookie it holds.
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

// Calls route_here accepts are answered on the bridge's thread as they
// arrive, but never ahead of an earlier call of the same page that is still
// waiting elsewhere (the main thread, in the program): those follow it there.
TEST_F(BridgeTest, CallsRoutedOnTheBridgeThreadNeverOvertakeTheirPagesEarlierCalls) {
  std::mutex held_mu;
  std::optional<host::Responder> held;
  std::atomic<std::thread::id> here_thread{};
  bridge_.reset();
  start([&](host::BridgeOptions& o) {
    auto elsewhere = o.on_invoke;
    o.on_invoke = [&, elsewhere](host::Invocation inv, host::Responder reply) {
      if (inv.command == "hold") {
        std::lock_guard<std::mutex> lock(held_mu);
        held = std::move(reply);
      } else if (inv.command == "quick") {
        reply.ok("elsewhere");
      } else {
        elsewhere(std::move(inv), std::move(reply));
      }
    };
    o.route_here = [](const host::Invocation& inv) { return inv.command == "quick"; };
    o.on_invoke_here = [&](host::Invocation, host::Responder reply) {
      here_thread = std::this_thread::get_id();
      reply.ok("here");
    };
  });
  auto main = page("main");
  auto popover = page("tray-popover");
  const auto data = [](const std::optional<nlohmann::json>& reply) { return reply ? (*reply)["data"] : nlohmann::json(); };

  EXPECT_EQ(data(main->invoke("quick")), "here");
  EXPECT_NE(here_thread.load(), std::this_thread::get_id());
  const auto hold = main->send_invoke("hold");
  ASSERT_TRUE(testkit::eventually([&] {
    std::lock_guard<std::mutex> lock(held_mu);
    return held.has_value();
  }));
  // The page's call waits elsewhere: its next one goes there too; another page's does not.
  EXPECT_EQ(data(main->invoke("quick")), "elsewhere");
  EXPECT_EQ(data(popover->invoke("quick")), "here");
  {
    std::lock_guard<std::mutex> lock(held_mu);
    held->ok("released");
  }
  EXPECT_EQ(data(main->wait_reply(hold, 2s)), "released");
  EXPECT_EQ(data(main->invoke("quick")), "here");
}

// A call answered on the bridge's thread is written straight away, yet the
// events its body raised before answering still reach the page first; one
// routed there but answered from another thread (an Async row's worker)
// still gets its answer.
TEST_F(BridgeTest, AnAnswerOnTheBridgeThreadFollowsTheEventsItsCallRaised) {
  start([this](host::BridgeOptions& o) {
    o.route_here = [](const host::Invocation& inv) { return inv.command != "echo"; };
    o.on_invoke_here = [this](host::Invocation inv, host::Responder reply) {
      if (inv.command == "announce") {
        for (int i = 1; i <= 3; ++i) bridge_->send_event(std::nullopt, "progress", std::to_string(i), "core");
        reply.ok("done");
      } else {
        std::thread([reply] { reply.ok("from a worker"); }).detach();
      }
    };
  });
  auto main = page("main");
  main->listen("progress");
  for (int round = 0; round < 20; ++round) {
    auto answer = main->invoke("announce");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["data"], "done");
    for (int i = 1; i <= 3; ++i) {
      // Already arrived: the answer came after it on the same socket.
      auto event = main->next_event(0ms);
      ASSERT_TRUE(event) << "round " << round << ": event " << i << " came after the answer";
      EXPECT_EQ((*event)["payload"], i);
    }
  }
  auto worker = main->invoke("elsewhere");
  ASSERT_TRUE(worker);
  EXPECT_EQ((*worker)["data"], "from a worker");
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

TEST_F(BridgeTest, PageEmitsCarryTheirSourceWindowAndNeverPassForTheCore) {
  auto main = page("main");
  main->emit("setting-changed", {{"key", "soundEffects"}, {"value", true}});
  main->emit("open-settings", {{"section", "general"}}, std::string("main"));
  // Events only the core raises are dropped, whoever they are for.
  for (const char* event : {"native-auth://state", "native-auth://anything", "account-gate-message", "dev-log",
                            "auth-oauth-callback", "system-did-wake"}) {
    main->emit(event, {{"forged", true}});
    main->emit(event, {{"forged", true}}, std::string("main"));
  }
  ASSERT_TRUE(main->invoke("echo"));
  std::lock_guard<std::mutex> lock(mu_);
  ASSERT_EQ(emits_.size(), 2u) << nlohmann::json(emits_).dump();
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

// Two values alike, kind for kind (an integer's sign aside: a zero may be
// either), members and all.
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_value(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

bool same_frame(const std::optional<host::PageFrame>& a, const std::optional<host::PageFrame>& b) {
  if (!a || !b) return !a && !b;
  if (a->index() != b->index()) return false;
  if (auto* x = std::get_if<host::InvokeFrame>(&*a)) {
    const auto& y = std::get<host::InvokeFrame>(*b);
    return x->id == y.id && x->cmd == y.cmd && same_value(x->args, y.args) && x->raw == y.raw &&
           x->body == y.body && x->headers == y.headers;
  }
  if (auto* x = std::get_if<host::ListenFrame>(&*a)) {
    const auto& y = std::get<host::ListenFrame>(*b);
    return x->listen == y.listen && x->event == y.event;
  }
  const auto& x = std::get<host::EmitFrame>(*a);
  const auto& y = std::get<host::EmitFrame>(*b);
  return x.event == y.event && x.target == y.target && same_value(x.payload, y.payload);
}

// Small frames are read on the bridge's thread by the page's document
// parser, large ones by the strict reader: both take and refuse the same.
TEST(PageFrameTest, TheBridgeThreadsReaderAgreesWithTheStrictReader) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::vector<std::string> texts = {
      R"({"kind":"invoke","id":1,"cmd":"a","args":{"n":-5,"u":18446744073709551615,"i":9223372036854775807,)"
      R"("f":1.5,"e":1e3,"zero":0,"neg_zero":-0,"s":"\u00e9\ud83d\ude00\n","b":true,"z":null,"l":[1,[2,{}],"x"]}})",
      R"({"kind":"invoke","id":-9223372036854775808,"cmd":"a","args":{"big":123456789012345678901234567890}})",
      R"({"kind":"invoke","id":18446744073709551615})",
      R"({"kind":"invoke","id":2,"args":null})",
      R"({"kind":"emit","event":"e","target":"main","payload":{"a":[true,false]}})",
      R"({"kind":"emit","event":"e"})",
      R"({"kind":"listen","event":"e"})",
      R"({"kind":"unlisten","event":"e"})",
      R"( {"kind":"listen","event":"e"} )",
      R"({"kind":"invoke","id":3,"args":)" + nested(126) + "}",
      R"({"kind":"invoke","id":3,"args":)" + nested(127) + "}",
      // Refused by both: 129 levels in all.
      R"({"kind":"invoke","id":3,"args":)" + nested(128) + "}",
      R"({"kind":"emit","event":"a","event":"b"})",
      R"({"kind":"invoke","id":1,"args":{"a":1,"a":2}})",
      R"({"kind":"listen","event":"\ud800"})",
      "{\"kind\":\"listen\",\"event\":\"\xff\"}",
      std::string(R"({"kind":"listen","event":"a)") + '\0' + "\"}",
      "\xEF\xBB\xBF{\"kind\":\"listen\",\"event\":\"a\"}",
      R"({"kind":"invoke","id":1,"args":{"n":1e400}})",
      R"({"kind":"listen","event":"a"} x)",
      R"({"kind":"listen","event":"a"}{})",
      R"({"kind":"invoke","id":1.0})",
      R"([1])",
      "",
  };
  common::strict_json::DocumentParser reader;
  size_t taken = 0;
  for (const auto& text : texts) {
    taken += host::parse_text_frame(text) ? 1 : 0;
    EXPECT_TRUE(same_frame(host::parse_text_frame(text), host::parse_text_frame(text, &reader))) << text.substr(0, 200);
    // As a raw call's header, read the same way.
    std::string raw(4, '\0');
    raw[2] = static_cast<char>((text.size() >> 8) & 0xff);
    raw[3] = static_cast<char>(text.size() & 0xff);
    raw += text + "body";
    EXPECT_TRUE(same_frame(host::parse_binary_frame(raw), host::parse_binary_frame(raw, &reader))) << text.substr(0, 200);
  }
  EXPECT_EQ(taken, 11u) << "the frames above the refused ones are all taken, to 127 levels of arguments";
  // The reader is reused from frame to frame: one refused leaves the next whole.
  ASSERT_TRUE(host::parse_text_frame(texts.front(), &reader));
}

TEST_F(BridgeTest, AMalformedFrameCostsThePageItsConnection) {
  auto nested = [](int depth, const std::string& kind) {
    std::string payload = std::string(depth, '[') + std::string(depth, ']');
    return R"({"kind":")" + kind + R"(","id":1,"cmd":"echo","event":"e","payload":)" + payload +
           R"(,"args":{"a":)" + payload + "}}";
  };
  // A raw call: the header's length in four bytes, the header, no body.
  auto binary = [](const std::string& header) {
    return std::string(1, '\0') + static_cast<char>((header.size() >> 16) & 0xff) +
           static_cast<char>((header.size() >> 8) & 0xff) + static_cast<char>(header.size() & 0xff) + header;
  };
  const std::string deep_binary = binary(nested(60000, "invoke"));
  const std::vector<std::pair<std::string, bool>> frames = {
      {"not json", false},
      {R"({"kind":"invoke","cmd":"echo"})", false},          // no id
      {R"({"kind":"invoke","id":"7","cmd":"echo"})", false},  // id not a number
      {R"({"kind":"dance"})", false},
      {R"({"kind":"emit","event":"a","event":"b"})", false},  // a member twice
      {nested(60000, "emit"), false},                          // 120 KB, 60,000 levels deep
      {nested(60000, "invoke"), false},
      {deep_binary, true},
      {binary(R"({"kind":5,"id":1,"cmd":"echo"})"), true},  // a kind that is no text
      {binary(R"({"kind":"invoke","id":1.5,"cmd":"echo"})"), true},
      {std::string("\0\0\0\xff{}", 8), true},  // header longer than the frame
      {std::string("\0\0", 2), true},
  };
  for (const auto& [frame, binary] : frames) {
    auto p = page("main");
    if (binary) p->send_binary(frame); else p->send_text(frame);
    EXPECT_TRUE(p->wait_closed(2s)) << frame.substr(0, 60);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_TRUE(emits_.empty());
    EXPECT_TRUE(calls_.empty());
  }
  // An invoke without a command is answered, not punished; the bridge is
  // well. Its number comes back as it went, to the last digit.
  auto p = page("main");
  p->send_text(R"({"kind":"invoke","id":5})");
  auto r = p->wait_reply(5, 2s);
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)["ok"].get<bool>());
  p->send_text(R"({"kind":"invoke","id":-9223372036854775808})");
  EXPECT_TRUE(p->wait_reply(std::numeric_limits<int64_t>::min(), 2s));
}

TEST_F(BridgeTest, RemovingAWindowClosesItsPagesAndRetiresItsSecretAndTokens) {
  const std::string cookie = cookie_of("recorder");
  const std::string unused = *bridge_->page_url("recorder");
  auto p = PageClient::connect(port_, "recorder", cookie);
  ASSERT_TRUE(p);
  bridge_->remove_window("recorder");
  EXPECT_TRUE(p->wait_closed(2s));
  int status = 0;
  EXPECT_FALSE(PageClient::connect(port_, "recorder", cookie, std::nullopt, &status));
  EXPECT_EQ(status, 403);
  EXPECT_FALSE(testkit::exchange_page_token(unused));
  EXPECT_FALSE(bridge_->page_url("recorder"));
  // Made anew, the window gets a new secret.
  EXPECT_NE(cookie_of("recorder"), cookie);
}

TEST_F(BridgeTest, LocalFilesAreMediaFromBelowTheMeetingFolderOnly) {
  const auto meetings = root_.path() / "meetings";
  std::string audio(10000, 'a');
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>('a' + i % 26);
  testkit::write_file(meetings / "u1" / "m1" / "audio.wav", audio);
  testkit::write_file(meetings / "u1" / "m1" / "cover.PNG", "png");
  testkit::write_file(meetings / "u1" / "m1" / "clip.webm", "webm");
  testkit::write_file(meetings / "u1" / "m1" / "page.html", "<script>alert(1)</script>");
  testkit::write_file(meetings / "u1" / "m1" / "logo.svg", "<svg onload=alert(1)></svg>");
  testkit::write_file(meetings / "u1" / "m1" / "notes.txt", "text");
  testkit::write_file(meetings / "u1" / "m1" / "audio", "no extension");
  testkit::write_file(root_.path() / "settings.json", "{}");
  testkit::write_file(root_.path() / "secret.wav", "outside");
  std::filesystem::create_symlink(root_.path() / "secret.wav", meetings / "u1" / "escape.wav");

  const std::string cookie = cookie_of("main");
  auto get = [&](const std::string& path, std::map<std::string, std::string> h = {}) {
    if (!h.count("Cookie")) h["Cookie"] = cookie;
    if (h["Cookie"].empty()) h.erase("Cookie");
    return http_request(port_, "GET", "/local-file?path=" + path, h);
  };
  const std::string wav = (meetings / "u1" / "m1" / "audio.wav").string();
  auto whole = get(wav);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, audio);
  EXPECT_EQ(whole.headers["content-type"], "audio/wav");
  EXPECT_EQ(whole.headers["content-security-policy"], "sandbox");
  EXPECT_EQ(whole.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(get((meetings / "u1" / "m1" / "cover.PNG").string()).headers["content-type"], "image/png");
  EXPECT_EQ(get((meetings / "u1" / "m1" / "clip.webm").string()).headers["content-type"], "video/webm");

  struct RangeRow {
    const char* range;
    int status;
    std::string body;
    std::string content_range;
  };
  const RangeRow ranges[] = {
      {"bytes=100-199", 206, audio.substr(100, 100), "bytes 100-199/10000"},
      {"bytes=-10", 206, audio.substr(9990), "bytes 9990-9999/10000"},
      {"bytes=9990-", 206, audio.substr(9990), "bytes 9990-9999/10000"},
      {"bytes=9990-99999", 206, audio.substr(9990), "bytes 9990-9999/10000"},
      {"bytes=20000-", 416, "", "bytes */10000"},
      {"bytes=-0", 416, "", "bytes */10000"},
      {"bytes=99999999999999999999999-", 416, "", "bytes */10000"},
      // Junk is ignored: the whole file.
      {"bytes=-5-10", 200, audio, ""},
      {"bytes=--5", 200, audio, ""},
      {"bytes=5--10", 200, audio, ""},
      {"bytes=-18446744073709551615-", 200, audio, ""},
      {"bytes=+5-10", 200, audio, ""},
      {"bytes= 5-10", 200, audio, ""},
      {"bytes=10-5", 200, audio, ""},
      {"bytes=0x10-20", 200, audio, ""},
      {"bytes=0-1,5-6", 200, audio, ""},
      {"items=0-1", 200, audio, ""},
  };
  for (const auto& r : ranges) {
    auto got = get(wav, {{"Range", r.range}});
    EXPECT_EQ(got.status, r.status) << r.range;
    EXPECT_EQ(got.body, r.body) << r.range;
    EXPECT_EQ(got.headers["content-range"], r.content_range) << r.range;
  }

  // What is not below the folder, or not media, answers exactly as a missing file.
  const auto missing = get((meetings / "u1" / "none.wav").string());
  EXPECT_EQ(missing.status, 404);
  const std::string hidden[] = {
      (root_.path() / "settings.json").string(),
      (root_.path() / "secret.wav").string(),
      (meetings / "u1" / "escape.wav").string(),
      (meetings / ".." / "secret.wav").string(),
      (meetings / "u1").string(),
      (meetings / "u1" / "m1" / "page.html").string(),
      (meetings / "u1" / "m1" / "logo.svg").string(),
      (meetings / "u1" / "m1" / "notes.txt").string(),
      (meetings / "u1" / "m1" / "audio").string(),
      "",
  };
  for (const auto& path : hidden) {
    auto got = get(path);
    EXPECT_EQ(got.status, missing.status) << path;
    EXPECT_EQ(got.body, missing.body) << path;
  }
  // A NUL ends no path early: the request is refused.
  EXPECT_EQ(get(wav + "%00.txt").status, 400);
  EXPECT_EQ(get(wav.substr(0, wav.size() - 4) + "%00.wav").status, 400);
  // Only pages of our windows may ask.
  EXPECT_EQ(get(wav, {{"Cookie", ""}}).status, 403);
  EXPECT_EQ(get(wav, {{"Cookie", cookie.substr(0, cookie.find('=') + 1) + std::string(32, 'f')}}).status, 403);
}

class NarrowedLocalFilesTest : public BridgeTest {
 protected:
  void SetUp() override {}
};

TEST_F(NarrowedLocalFilesTest, TheFilterSeesThePathBelowTheFolderWithLinksResolved) {
  std::vector<std::filesystem::path> seen;
  start([&](host::BridgeOptions& o) {
    o.local_file_allowed = [&](const std::filesystem::path& relative) {
      seen.push_back(relative);
      return relative == std::filesystem::path("u1") / "m1" / "audio.wav";
    };
  });
  const auto meetings = root_.path() / "meetings";
  testkit::write_file(meetings / "u1" / "m1" / "audio.wav", "wave");
  testkit::write_file(meetings / "u1" / "m1" / "other.wav", "other");
  std::filesystem::create_symlink(meetings / "u1" / "m1" / "other.wav", meetings / "u1" / "m1" / "link.wav");
  const std::string cookie = cookie_of("main");
  auto get = [&](const std::filesystem::path& path) {
    return http_request(port_, "GET", "/local-file?path=" + path.string(), {{"Cookie", cookie}});
  };
  auto allowed = get(meetings / "u1" / "m1" / "audio.wav");
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, "wave");
  EXPECT_EQ(get(meetings / "u1" / "m1" / "other.wav").status, 404);
  // A link is judged by what it points at.
  EXPECT_EQ(get(meetings / "u1" / "m1" / "link.wav").status, 404);
  EXPECT_EQ(seen.back(), std::filesystem::path("u1") / "m1" / "other.wav");
}

// Idle limits are kept on the fixture's clock (clock_ms_), checked every few
// milliseconds of real time: a test moves the clock and waits for a check.
class BridgeLimitsTest : public BridgeTest {
 protected:
  void SetUp() override {}

  void start_checking(std::function<void(host::BridgeOptions&)> tweak = nullptr) {
    start([&](host::BridgeOptions& o) {
      o.limits.idle_check = 2ms;
      if (tweak) tweak(o);
    });
  }

  // Moves the clock on and waits until an idle check has seen it (one that
  // began after the move has ended once the count grew by two).
  void advance(std::chrono::milliseconds by) {
    const auto seen = bridge_->idle_checks();
    clock_ms_ += by.count();
    ASSERT_TRUE(testkit::eventually([&] { return bridge_->idle_checks() >= seen + 2; }, 5s));
  }

  // Once a new connection is answered, the bridge has dealt with what came
  // before it (accepted earlier connections, read their frames, finished
  // writing their answers): it takes them in turn on its one thread.
  void settle() { ASSERT_EQ(http_request(port_, "GET", "/index.html?label=main").status, 200); }
};

// A page's socket that never reads: it answers no ping, as a page whose
// process hangs would not. Its descriptor, for polling.
struct SilentPage {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
  int fd() { return ws.next_layer().native_handle(); }
};

std::unique_ptr<SilentPage> silent_page(uint16_t port, const std::string& label, const std::string& cookie) {
  namespace http = boost::beast::http;
  auto page = std::make_unique<SilentPage>();
  boost::system::error_code ec;
  page->ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return nullptr;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  page->ws.set_option(boost::beast::websocket::stream_base::decorator([&](http::request<http::empty_body>& r) {
    r.set(http::field::cookie, cookie);
    r.set(http::field::origin, "http://" + host);
  }));
  page->ws.handshake(host, "/bridge?label=" + label, ec);
  if (ec) return nullptr;
  return page;
}

// Something has arrived on `fd` to be read (or the peer closed it).
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

TEST_F(BridgeLimitsTest, AFloodOfSilentConnectionsIsShedAndThePageStillAnswers) {
  start_checking([](host::BridgeOptions& o) {
    o.limits.unauthenticated_idle = 300ms;
    o.limits.max_unauthenticated = 16;
    o.limits.max_unauthenticated_per_peer = 8;
  });
  auto main = page("main");
  ASSERT_TRUE(main);
  std::vector<int> flood;
  for (int i = 0; i < 200; ++i) {
    int fd = connect_from(port_, i % 2 ? "127.0.0.1" : "127.0.0.2");
    ASSERT_GE(fd, 0) << i;
    flood.push_back(fd);
  }
  // While the flood stands, pages and page loads are answered.
  for (int i = 0; i < 5; ++i) {
    auto r = main->invoke("echo", {{"n", i}}, 2s);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(http_request(port_, "GET", "/index.html?label=main").status, 200);
  }
  EXPECT_TRUE(page("visualizer"));
  // Beyond the caps the oldest went at once; the rest go when idle.
  advance(300ms);
  EXPECT_TRUE(testkit::eventually(
      [&] { return std::all_of(flood.begin(), flood.end(), [](int fd) { return closed_by_peer(fd); }); }, 5s));
  for (int fd : flood) ::close(fd);
  EXPECT_TRUE(main->invoke("echo"));
}

// The bound is the configured one, set low here: frames of twice it, from 32
// pages at once, read in many chunks each.
TEST_F(BridgeLimitsTest, LargeFramesFromManyPagesAtOnceStayWithinTheBridgesBoundAndAreAllAnswered) {
  constexpr size_t cap = 256u << 10, frame = 512u << 10, pages_n = 32;
  start([&](host::BridgeOptions& o) { o.limits.frame_bytes_in_flight = cap; });
  std::vector<std::unique_ptr<PageClient>> pages;
  for (size_t i = 0; i < pages_n; ++i) pages.push_back(page("main"));
  const std::string text(frame, 'x');
  std::vector<int64_t> ids;
  for (auto& p : pages) ids.push_back(p->send_invoke("echo_length", {{"text", text}}));
  for (size_t i = 0; i < pages_n; ++i) {
    auto r = pages[i]->wait_reply(ids[i], 20s);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ((*r)["error"], "command echo_length not found");
  }
  // Without the bound all 16 MiB would be held at once; with it, the cap, the
  // one frame that may always go on, and a chunk per page.
  EXPECT_GT(bridge_->frame_bytes_peak(), frame);
  EXPECT_LE(bridge_->frame_bytes_peak(), cap + frame + pages_n * (64u << 10) + 4096);
  EXPECT_TRUE(testkit::eventually([&] { return bridge_->frame_bytes_held() == 0; }, 5s));
  EXPECT_TRUE(pages.front()->invoke("echo"));
}

// One page sending large frame after large frame keeps no other window
// waiting: its frames are parsed off the bridge thread, one at a time, while
// the bridge goes on answering the others. Every call of the other window is
// answered within 200 ms (within half a frame's parse on a machine so busy
// that a parse takes longer than 400 ms): a call that waited behind a parse
// would take the whole parse.
TEST_F(BridgeLimitsTest, ABurstOfLargeFramesFromOnePageLeavesOtherWindowsAnswered) {
  std::mutex mu;
  std::vector<std::thread> freeing;  // the burst's calls are freed off the bridge thread, as the program does
  std::atomic<int> burst_calls{0};
  start([&](host::BridgeOptions& o) {
    o.on_invoke = [&](host::Invocation inv, host::Responder reply) {
      if (inv.command == "quick") return reply.ok(1);
      reply.error("not now");
      std::lock_guard<std::mutex> lock(mu);
      freeing.emplace_back([dropped = std::move(inv)] {});
      ++burst_calls;
    };
  });
  auto bursting = page("main");
  auto other = page("visualizer");
  ASSERT_TRUE(bursting && other);
  // Just under 4 MiB of small numbers: long to parse (a value per two bytes).
  std::string numbers = "[0";
  numbers.reserve(4u << 20);
  while (numbers.size() < (4u << 20) - 256) numbers += ",0";
  numbers += "]";
  const std::string frame = R"({"kind":"invoke","id":1,"cmd":"burst","args":{"n":)" + numbers + "}}";
  constexpr int FRAMES = 3;
  // What one frame takes to parse here and now: a call that waited for one
  // would take about as long (on a busy machine, far more than 200 ms).
  const auto parse_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(host::parse_text_frame(frame));
  const auto parse_time = std::chrono::steady_clock::now() - parse_started;
  const auto bound = std::max<std::chrono::nanoseconds>(200ms, parse_time / 2);
  std::thread sender([&] {
    for (int i = 0; i < FRAMES; ++i) bursting->send_text(frame);
  });
  // The other window calls while the burst is read: each call answered at once.
  std::chrono::nanoseconds slowest{0};
  int calls = 0;
  bool answered = true;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (burst_calls.load() < FRAMES && std::chrono::steady_clock::now() < until) {
    const auto asked = std::chrono::steady_clock::now();
    answered = other->invoke("quick", {}, 10s).has_value();
    if (!answered) break;
    slowest = std::max<std::chrono::nanoseconds>(slowest, std::chrono::steady_clock::now() - asked);
    ++calls;
  }
  sender.join();
  EXPECT_TRUE(answered) << "call " << calls << " was never answered";
  EXPECT_EQ(burst_calls.load(), FRAMES) << "the burst was not all read";
  EXPECT_GT(calls, FRAMES) << "the other window called too seldom to tell";
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_LT(slowest, bound) << "the other window's slowest call of " << calls << " took " << ms(slowest)
                            << " ms; a frame parses in " << ms(parse_time) << " ms";
  EXPECT_TRUE(bursting->invoke("quick"));
  bridge_->stop();
  for (auto& t : freeing) t.join();
}

// The default limits, as the program has them: 3 s for a request, 5 minutes
// of silence for a page (pinged after 2.5).
TEST_F(BridgeLimitsTest, ASilentConnectionIsClosedAfterTheDefaultIdleTime) {
  start_checking();
  int fd = connect_from(port_);
  ASSERT_GE(fd, 0);
  settle();
  advance(2s);
  // A request within the time: its answer starts the time again.
  const std::string request =
      "GET /index.html?label=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  ASSERT_TRUE(send_all(fd, request));
  std::string answer;
  ASSERT_TRUE(whole_answer(fd, answer));
  settle();
  advance(2999ms);
  EXPECT_FALSE(closed_by_peer(fd)) << answer;
  advance(1ms);
  EXPECT_TRUE(testkit::eventually([&] { return closed_by_peer(fd); }, 5s));
  ::close(fd);
}

// A kept-alive connection's next request that begins just before the idle
// time runs out is on its way, not idle: it is answered though it comes whole
// only after that time. A request that never comes whole is still closed.
TEST_F(BridgeLimitsTest, ARequestBegunAsTheIdleTimeRunsOutIsAnsweredAndOneThatNeverEndsIsNot) {
  start_checking();
  int fd = connect_from(port_);
  ASSERT_GE(fd, 0);
  const std::string request =
      "GET /index.html?label=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  const std::string begun = request.substr(0, 20), rest = request.substr(20);
  std::string answer;
  ASSERT_TRUE(send_all(fd, request));
  ASSERT_TRUE(whole_answer(fd, answer));
  settle();
  // The second request begins within the time and ends after it.
  advance(2900ms);
  ASSERT_TRUE(send_all(fd, begun));
  settle();
  advance(1s);
  advance(1s);
  ASSERT_FALSE(closed_by_peer(fd)) << "the connection was closed with a request on its way";
  ASSERT_TRUE(send_all(fd, rest));
  answer.clear();
  EXPECT_TRUE(whole_answer(fd, answer)) << "the request on its way was never answered";
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  // The third begins and never ends: closed within two idle times.
  settle();
  advance(2900ms);
  ASSERT_TRUE(send_all(fd, begun));
  settle();
  advance(3s);
  advance(3s);
  EXPECT_TRUE(testkit::eventually([&] { return closed_by_peer(fd); }, 5s)) << "a request that never ends kept its connection";
  ::close(fd);
}

TEST_F(BridgeLimitsTest, APageThatStopsAnsweringPingsIsClosedAfterTheDefaultIdleTime) {
  start_checking();
  const std::string cookie = cookie_of("main");
  auto answering = silent_page(port_, "main", cookie);
  auto mute = silent_page(port_, "main", cookie);
  ASSERT_TRUE(answering && mute);
  for (auto* p : {answering.get(), mute.get()}) {
    // The hello, through the client: it may have come with the upgrade's answer.
    boost::beast::flat_buffer hello;
    p->ws.read(hello);
  }
  char frame[2];
  advance(0ms);  // both heard at the clock's start
  advance(150s - 1ms);
  EXPECT_FALSE(readable(answering->fd()) || readable(mute->fd())) << "pinged early";
  advance(1ms);
  for (auto* p : {answering.get(), mute.get()}) {
    ASSERT_TRUE(testkit::eventually([&] { return readable(p->fd()); }, 5s)) << "not pinged";
    ASSERT_EQ(::recv(p->fd(), frame, sizeof frame, 0), 2);
    EXPECT_EQ(std::string(frame, 2), std::string("\x89\x00", 2));  // a ping, empty
  }
  answering->ws.pong({});
  settle();
  advance(150s - 1ms);
  EXPECT_EQ(bridge_->connection_count("main"), 2u);
  advance(1ms);
  EXPECT_TRUE(testkit::eventually([&] { return closed_by_peer(mute->fd()); }, 5s));
  EXPECT_EQ(bridge_->connection_count("main"), 1u) << "the page that answered its ping was closed too";
}

TEST_F(BridgeLimitsTest, OutOfDescriptorsTheListenerWaitsInsteadOfSpinning) {
  start();
  auto main = page("main");
  ASSERT_TRUE(main);
  const int stat_fd = open_thread_stat("bridge");
  ASSERT_GE(stat_fd, 0);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  size_t open_now = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++open_now;
  rlimit low = old;
  low.rlim_cur = open_now + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Every descriptor taken; then each freed one goes to a connection the
  // listener can no longer take from the backlog.
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  std::vector<int> waiting;
  for (int i = 0; i < 8 && !held.empty(); ++i) {
    ::close(held.back());
    held.pop_back();
    int fd = connect_from(port_);
    if (fd < 0) break;
    waiting.push_back(fd);
  }
  ASSERT_FALSE(waiting.empty());
  // The backlog still holds connections the listener cannot take: over a
  // third of a second, a listener that spun would use all of it.
  const long before = thread_cpu_ticks(stat_fd);
  std::this_thread::sleep_for(300ms);
  const long used = thread_cpu_ticks(stat_fd) - before;
  for (int fd : held) ::close(fd);
  for (int fd : waiting) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ::close(stat_fd);
  ASSERT_GE(before, 0);
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) * 3 / 50) << "the bridge thread spun for " << used << " ticks in 0.3 s";
  // Once descriptors are back, the page answers and new pages load.
  EXPECT_TRUE(main->invoke("echo", {}, 5s));
  bridge_->add_window("visualizer");
  EXPECT_TRUE(testkit::eventually([&] { return PageClient::open(*bridge_->page_url("visualizer")) != nullptr; }, 5s));
}

}  // namespace
