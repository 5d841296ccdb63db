// sorvane_test_services: the loopback account service of the test kit as a
// program of its own, for browser tests that run the real binary against it.
//
//   $ sorvane_test_services
//   {"accountService":"https://127.0.0.1:40123","caFile":"/tmp/.../ca.pem"}
//
// The one line on standard output says where the service listens and which
// certificate authority to trust (hand it to the program as SSL_CERT_FILE).
// The service completes a browser sign-in with its defaults (AccountService's
// built-in routes); with --developer the user who signs in has a developer
// profile ("is_developer" true). The service plays the maker API's meeting
// operations too: notes, questions and the cloud transcription of recordings
// in one request or in parts, and the live captions' tokens
// (support/transcription_service.h). With --analytics <days>x<apps> the service holds
// that many days of usage analytics over that many applications, ending on
// the date after "@" (<days>x<apps>@YYYY-MM-DD) or else tomorrow (UTC), and the
// signed-in user was created 300 days before that date. With --weather <json>
// the service answers the maker API's "/v1/weather" with that reading. With
// --account-data <json> ({"dictionary": [records], "snippets": [...], "notes": [...]})
// the signed-in user's account already holds those records of "sync_account_data".
// With --speed-test <down>/<up> (bits per second, 0 for unthrottled) a loopback
// speed-test service runs too, throttled to those rates, and the line names
// it as "speedTest" (hand it to the program as SORVANE_SPEED_TEST_URL; it
// serves a certificate of the same CA). With --models a loopback download host
// of the same CA serves the test kit's small catalogue (its runtime archive
// holds the model-server stand-in, whose replies pass the setup's checks), and
// the line names the folder holding its "manifest.json" and "pipelines.json"
// as "models" (hand it to the program as SORVANE_TEST_MODEL_CATALOGUE); with
// --models-hold <id> the download of that manifest entry waits until the line
// "release" arrives on standard input. The program runs until its standard
// input closes or it gets SIGTERM or SIGINT, then removes its temporary files
// and exits with 0. Every "share_meeting" request the service takes is
// printed as a line "shared-meeting <body JSON>".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <iostream>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "offline/catalogue.h"
#include "support/account_service.h"
#include "support/file_server.h"
#include "support/local_workers.h"
#include "support/model_server.h"
#include "support/speed_server.h"
#include "support/temp_dir.h"
#include "support/test_catalogue.h"

namespace {

// What the setup's speech check accepts as the sample's transcript.
constexpr const char* SAMPLE_TRANSCRIPT =
    "And so my fellow Americans ask not what your COUNTRY can do for you ask what you can do for your "
    "country today and every day from now on together.";

// The small catalogue on a download host of its own, its tables in `folder`.
struct ModelHost {
  testkit::FileServer host;
  testkit::TempDir folder;

  ModelHost(const testkit::TlsTestCa& ca, const std::string& hold) : host(ca) {
    const std::string base = host.url("");
    testkit::SmallCatalogueOptions o{.base_url = base};
    o.contents[offline::build_runtime_id()] =
        testkit::model_server_archive({{"completions", {testkit::completion(SAMPLE_TRANSCRIPT)}}});
    auto small = testkit::small_catalogue(o);
    for (const auto& entry : small.catalogue->manifest()) {
      const std::string path = entry.url.substr(base.size());
      host.put(path, small.contents.at(entry.id));
      if (entry.id == hold) host.hold(path);
    }
    std::ofstream(folder.path() / "manifest.json") << small.manifest_json;
    std::ofstream(folder.path() / "pipelines.json") << small.pipelines_json;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so every thread leaves them to sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    testkit::AccountService service;
    bool developer = false;
    int analytics_days = 0;
    int analytics_apps = 0;
    std::string analytics_last = testkit::utc_date(1);
    std::unique_ptr<testkit::SpeedServer> speed;
    bool models = false;
    std::string hold;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--developer") developer = true;
      if (arg == "--weather" && i + 1 < argc) service.set_weather(nlohmann::json::parse(argv[++i]));
      if (arg == "--account-data" && i + 1 < argc) {
        const auto data = nlohmann::json::parse(argv[++i]);
        for (const auto& [kind, records] : data.items()) {
          service.set_account_data(testkit::DEFAULT_SIGN_IN_USER, kind, records.get<std::vector<nlohmann::json>>());
        }
      }
      if (arg == "--speed-test" && i + 1 < argc) {
        testkit::SpeedServerOptions rates;
        std::sscanf(argv[++i], "%lf/%lf", &rates.down_bits_per_s, &rates.up_bits_per_s);
        speed = std::make_unique<testkit::SpeedServer>(service.ca(), std::move(rates));
      }
      if (arg == "--models") models = true;
      if (arg == "--models-hold" && i + 1 < argc) {
        models = true;
        hold = argv[++i];
      }
      if (arg == "--analytics" && i + 1 < argc) {
        const std::string shape = argv[++i];
        std::sscanf(shape.c_str(), "%dx%d", &analytics_days, &analytics_apps);
        if (auto at = shape.find('@'); at != std::string::npos) analytics_last = shape.substr(at + 1);
      }
    }
    std::optional<std::string> created_at;
    if (analytics_days > 0) {
      service.set_usage_analytics(testkit::usage_analytics_days(analytics_days, analytics_apps, analytics_last));
      created_at = testkit::date_after(analytics_last, -300) + "T12:00:00.000Z";
    }
    if (developer || created_at) {
      service.set_sign_in_user({testkit::DEFAULT_SIGN_IN_USER, "Test User", "test.user@example.com", created_at, developer});
    }
    nlohmann::json ready = {{"accountService", service.base_url()}, {"caFile", service.ca_file().string()}};
    if (speed) ready["speedTest"] = speed->base_url();
    std::unique_ptr<ModelHost> model_host;
    if (models) {
      model_host = std::make_unique<ModelHost>(service.ca(), hold);
      ready["models"] = model_host->folder.path().string();
    }
    std::cout << ready.dump() << std::endl;
    service.set_share_listener([](const nlohmann::json& body) {
      std::cout << "shared-meeting " << body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    });

    // The test that started us may die without a signal: its end closes our input.
    // The line "release" lets held downloads go on.
    std::thread([host = model_host.get()] {
      char buf[256];
      std::string line;
      while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
        for (ssize_t k = 0; k < n; ++k) {
          if (buf[k] != '\n') {
            line += buf[k];
            continue;
          }
          if (line == "release" && host) host->host.release();
          line.clear();
        }
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();

    int sig = 0;
    sigwait(&stop_signals, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sorvane_test_services: %s\n", e.what());
    return 1;
  }
  return 0;
}
