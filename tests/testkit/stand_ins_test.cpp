// The loopback stand-ins outlive none of their requests: one destroyed while
// a request of the program is still being answered (a late token refill at the
// end of a test, a download held open) stops its server first, so the request
// never reads the stand-in's members after they are gone, and its end does not
// wait for the request's own time limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/http_client.h"
#include "support/cloud_api.h"
#include "support/eventually.h"
#include "support/file_server.h"
#include "support/tls_test_ca.h"

namespace {

using namespace std::chrono_literals;

// Sends one request and keeps its status (0 when the call failed).
class Caller {
 public:
  Caller(const testkit::TlsTestCa& ca, std::string method, std::string url) {
    thread_ = std::thread([this, ca_file = ca.ca_file().string(), method = std::move(method), url = std::move(url)] {
      common::http::ClientOptions options;
      options.ca_file = ca_file;
      options.total_timeout_ms = 20000;
      auto client = common::http::Client::create(options);
      if (!client.ok()) return;
      common::http::Request request;
      request.method = method;
      request.url = url;
      request.headers.push_back({"Authorization", "Bearer held", true});
      common::http::Handlers handlers;
      handlers.on_head = [this](const common::http::ResponseHead& head) {
        status_ = head.status;
        return common::http::Flow::Continue;
      };
      handlers.on_body = [](std::string_view) { return common::http::Flow::Continue; };
      (void)client->send(request, handlers);
    });
  }
  ~Caller() { thread_.join(); }
  int status() const { return status_; }

 private:
  std::atomic<int> status_{0};
  std::thread thread_;
};

// A token mint held in the credential check when the cloud stand-in goes:
// the mint that follows the check writes the stand-in's list of tokens, which
// had been freed (the double free a road test's exit once aborted with).
TEST(StandInsTest, TheCloudStandInEndsOnlyAfterAMintInFlight) {
  testkit::TlsTestCa ca;
  auto cloud = std::make_unique<testkit::CloudApi>(ca);
  std::atomic<bool> checking{false};
  std::atomic<bool> hold{false};  // only the late mint is held
  cloud->set_capability_check([&](const std::string&) {
    checking = true;
    if (hold) std::this_thread::sleep_for(500ms);  // the request in flight while the stand-in is destroyed
    return true;
  });
  const std::string mint = cloud->maker_url() + "/v1/dictation/token";
  for (int i = 0; i < 2; ++i) {  // tokens already in the list, so the late mint reallocates it
    checking = false;
    Caller earlier(ca, "POST", mint);
  }
  ASSERT_EQ(cloud->minted_tokens().size(), 2u);

  checking = false;
  hold = true;
  Caller late(ca, "POST", mint);
  ASSERT_TRUE(testkit::eventually([&] { return checking.load(); })) << "the mint never reached the stand-in";
  cloud.reset();
}

// A download the file stand-in holds when it goes: the held request is let
// go at once instead of the destruction waiting out the hold's limit.
TEST(StandInsTest, TheFileStandInLetsAHeldDownloadGoWhenItEnds) {
  testkit::TlsTestCa ca;
  auto files = std::make_unique<testkit::FileServer>(ca);
  files->put("/model.bin", std::string(1024, 'm'));
  files->hold("/model.bin", 30s);
  Caller download(ca, "GET", files->url("/model.bin"));
  ASSERT_TRUE(files->server().wait_for_requests(1, 10s)) << "the download never reached the stand-in";

  const auto began = std::chrono::steady_clock::now();
  files.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "the stand-in's end waited for the held download";
}

}  // namespace
