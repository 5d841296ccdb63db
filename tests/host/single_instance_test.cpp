// One running program per user and HOME: a second start hands its arguments
// to the first over a Unix socket, whoever else is connected to it.
#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include "host/main_loop.h"
#include "host/runtime_clock.h"
#include "host/window.h"
#include "platform/sim/desktop_sim.h"
#include "support/asset_table.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/process.h"
#include "support/running_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* BUNDLE = "com.example.single";

// A client of the socket, driven by hand.
class RawClient {
 public:
  explicit RawClient(const fs::path& socket_path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() {
    stop_trickling();
    close(fd_);
  }
  bool connected() const { return connected_; }
  // Whether the server closed the connection within `deadline` (without reading anything).
  bool closed_within(std::chrono::milliseconds deadline) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(deadline.count())) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  bool send_bytes(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0; }
  // The server reads the end of what was sent.
  void finish_sending() { shutdown(fd_, SHUT_WR); }
  // Everything the server sends until it closes (or 5 s pass: nothing).
  std::optional<std::string> read_to_end() {
    std::string out;
    char buf[256];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // A server that closes while bytes it never read are queued resets the
      // connection instead of ending it: the client was dropped all the same.
      if (n < 0 && errno == ECONNRESET) return out;
      if (n < 0) return std::nullopt;
      if (n == 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // Sends the bytes of `line` one every 100 ms on a thread of its own, as a
  // slow or hostile client would.
  void trickle(std::string line) {
    trickler_ = std::thread([this, line = std::move(line)] {
      std::unique_lock<std::mutex> lock(mu_);
      for (char c : line) {
        if (cv_.wait_for(lock, 100ms, [this] { return stop_; })) return;
        if (!send_bytes(std::string(1, c))) return;
      }
    });
  }
  void stop_trickling() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (trickler_.joinable()) trickler_.join();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::thread trickler_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
};

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_main_loop_for_tests();
    host::reset_windows_for_tests();
  }
  void TearDown() override {
    app_.reset();
    host::reset_windows_for_tests();
    host::reset_main_loop_for_tests();
  }

  // The first instance: an application built with the extension.
  void start_first(host::SecondLaunchHandler handler = nullptr) {
    if (!handler) {
      handler = [this](host::App&, const std::vector<std::string>& args, const std::string& cwd) {
        std::lock_guard<std::mutex> lock(mu_);
        launches_.push_back({args, cwd});
      };
    }
    host::Builder builder;
    builder.desktop(platform::sim::make_desktop(clock_))
        .plugin(host::single_instance_extension(BUNDLE, {}, std::move(handler)));
    host::ShellConfig sc;
    sc.files = assets_.files();
    auto built = builder.build(sc);
    ASSERT_TRUE(built) << built.error().message;
    ASSERT_FALSE(built->handed_over);
    app_ = std::move(built->app);
  }

  // A second start in this process, as the second program would make it.
  common::Result<host::ExtensionStart> start_second(std::vector<std::string> args) {
    return host::single_instance_extension(BUNDLE, std::move(args), nullptr)->start(*app_);
  }

  fs::path socket_path() const {
    for (const auto& e : fs::directory_iterator(runtime_dir_.path())) {
      if (e.path().extension() == ".sock") return e.path();
    }
    return {};
  }

  std::vector<Launch> launches() {
    std::lock_guard<std::mutex> lock(mu_);
    return launches_;
  }

  std::vector<std::string> names_in_runtime_dir() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(runtime_dir_.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The App's clock; a test that moves it past the clients' limit makes it a ManualClock first.
  std::shared_ptr<platform::Clock> clock_ = host::runtime_clock();
  testkit::TempDir home_;
  testkit::TempDir runtime_dir_;  // made 0700, as XDG_RUNTIME_DIR must be
  testkit::ScopedEnv home_env_{"HOME", home_.str()};
  testkit::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_dir_.str()};
  testkit::AssetTable assets_{{{"/index.html", "<div id=root></div>"}}};
  std::unique_ptr<host::App> app_;
  std::mutex mu_;
  std::vector<Launch> launches_;
};

TEST_F(SingleInstanceTest, ASecondStartIsServedWhileOtherClientsTrickleTheirBytes) {
  auto clock = std::make_shared<testkit::ManualClock>();
  clock_ = clock;
  start_first();
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawClient>(socket_path()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->trickle(R"({"args": ["--slow"], "cwd": "/"})" "\n");
  }
  auto second = start_second({"--from-dock"});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, host::ExtensionStart::HandedOver);
  ASSERT_TRUE(testkit::eventually([&] { return !launches().empty(); }, 5s));
  EXPECT_EQ(launches()[0].args, (std::vector<std::string>{"--from-dock"}));
  EXPECT_EQ(launches()[0].cwd, fs::current_path().string());
  // The slow clients run out of time before finishing their line (their
  // 35 bytes take 3.5 s).
  clock->advance(host::CLIENT_LIMIT);
  for (auto& c : slow) EXPECT_EQ(c->read_to_end(), "");
  EXPECT_EQ(launches().size(), 1u);
}

TEST_F(SingleInstanceTest, AHandlerRunningWhenTheProgramEndsFinishesBeforeTheAppGoes) {
  std::mutex m;
  std::condition_variable cv;
  bool started = false, released = false, finished = false;
  start_first([&](host::App&, const std::vector<std::string>&, const std::string&) {
    std::unique_lock<std::mutex> lock(m);
    started = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return released; });
    finished = true;
  });
  auto second = start_second({"--late"});
  ASSERT_TRUE(second) << second.error().message;
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started; }));
  }
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);  // let the App start going away first
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  });
  app_.reset();  // waits for the running handler, which uses the App
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(finished);
  }
  releaser.join();
}

TEST_F(SingleInstanceTest, OnlyAWholeNoticeWithoutANulByteIsAnswered) {
  start_first();
  using namespace std::string_literals;
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"a NUL after the notice", "{\"args\": [\"--a\"], \"cwd\": \"/\"}\0 garbage\n"s},
      {"a NUL inside a string", "{\"args\": [\"--a\0b\"], \"cwd\": \"/\"}\n"s},
      {"two values", "{\"args\": [\"--a\"]} {\"args\": [\"--b\"]}\n"s},
      {"args not a list", "{\"args\": \"--a\"}\n"s},
      {"not an object", "[\"--a\"]\n"s},
      {"nested deeper than a notice", "{\"args\": [[\"--a\"]]}\n"s},
      {"no line end before the client leaves", "{\"args\": [\"--a\"]}"s},
  };
  for (const auto& [name, line] : refused) {
    SCOPED_TRACE(name);
    RawClient c(socket_path());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send_bytes(line));
    c.finish_sending();
    EXPECT_EQ(c.read_to_end(), "");
  }
  RawClient good(socket_path());
  ASSERT_TRUE(good.send_bytes("{\"args\": [\"--b\", 5], \"cwd\": \"/home\"}\n"));
  EXPECT_EQ(good.read_to_end(), "ok\n");
  ASSERT_TRUE(testkit::eventually([&] { return !launches().empty(); }, 5s));
  ASSERT_EQ(launches().size(), 1u);
  EXPECT_EQ(launches()[0].args, (std::vector<std::string>{"--b"}));  // only the strings count
  EXPECT_EQ(launches()[0].cwd, "/home");
}

TEST_F(SingleInstanceTest, ClientsBeyondTheCapAreTurnedAwayAndSilentOnesDroppedInTime) {
  auto clock = std::make_shared<testkit::ManualClock>();
  clock_ = clock;
  start_first();
  std::vector<std::unique_ptr<RawClient>> silent;
  for (size_t i = 0; i < host::MAX_WAITING_CLIENTS; ++i) {
    silent.push_back(std::make_unique<RawClient>(socket_path()));
    ASSERT_TRUE(silent.back()->connected());
  }
  RawClient extra(socket_path());
  const auto turned_away_from = std::chrono::steady_clock::now();
  EXPECT_EQ(extra.read_to_end(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - turned_away_from, host::CLIENT_LIMIT);
  // Just short of the limit the silent ones are still held (the server looks
  // at its clock every 50 ms: three looks pass); at it they are closed.
  clock->advance(host::CLIENT_LIMIT - 10ms);
  EXPECT_FALSE(silent.front()->closed_within(150ms));
  for (auto& c : silent) EXPECT_FALSE(c->closed_within(0ms));
  clock->advance(10ms);
  for (auto& c : silent) EXPECT_EQ(c->read_to_end(), "");  // closed at the limit, within the 5 s read
  // With room again, a second start goes through.
  auto second = start_second({});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, host::ExtensionStart::HandedOver);
}

TEST_F(SingleInstanceTest, LeftoverFilesOfDeadProcessesGoAndTheFirstRemovesItsOwnWhenItEnds) {
  const fs::path dir = runtime_dir_.path();
  const std::string b = BUNDLE;
  for (const auto& name : {b + "-deadbeef.lock", b + "-deadbeef.sock", b + "-0badf00d.sock", b + "-1234567.lock",
                           std::string("com.example.other-deadbeef.lock"), b + "-12345678.lock"}) {
    testkit::write_file(dir / name, "");
  }
  // A live program of another HOME holds its lock: its files stay.
  int held = open((dir / (b + "-12345678.lock")).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  start_first();
  auto names = names_in_runtime_dir();
  std::erase_if(names, [&](const std::string& n) { return fs::path(n).extension() == ".sock" && dir / n == socket_path(); });
  std::erase_if(names, [&](const std::string& n) {
    return fs::path(n).extension() == ".lock" && (dir / n).replace_extension(".sock") == socket_path();
  });
  const std::vector<std::string> kept = {"com.example.other-deadbeef.lock", b + "-1234567.lock", b + "-12345678.lock"};
  EXPECT_EQ(names, kept);
  app_.reset();
  EXPECT_EQ(names_in_runtime_dir(), kept);
  close(held);
}

TEST(SingleInstanceProcessTest, ATricklingClientDoesNotStopARealSecondLaunch) {
  testkit::TempDir home;
  testkit::RunningApp first({.home = &home});
  fs::path socket_path;
  for (const auto& e : fs::directory_iterator(first.home())) {
    if (e.path().extension() == ".sock") socket_path = e.path();
  }
  ASSERT_FALSE(socket_path.empty());
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<RawClient>(socket_path));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->trickle(R"({"args": ["--slow-client-with-a-long-line"], "cwd": "/"})" "\n");
  }
  const auto second = testkit::run_to_end(home, {}, 10s, {"--from-dock"});
  EXPECT_TRUE(second.status.exited);
  EXPECT_EQ(second.status.code, 0) << second.err;
  EXPECT_TRUE(first.process().wait_for_stdout(
      [](const std::string& l) { return l.find("[SingleInstance] Existing Sorvane instance detected") != std::string::npos; },
      5s));
}

}  // namespace
