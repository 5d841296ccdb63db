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
// "release" arrives on standard input. With --releases <folder> a loopback
// download host of the same CA serves each file of that folder by its name,
// and the line names its address, ending in "/", as "releases" (the program's
// SORVANE_YT_DLP_URL and SORVANE_DENO_URL). The program runs until its standard
// input closes or it gets SIGTERM or SIGINT, then removes its temporary files
// and exits with 0. Every "share_meeting" request the service takes is
// printed as a line "shared-meeting <body JSON>".
//
// The same address plays the maker API (hand it to the program as
// SORVANE_API_BASE_URL too): besides the account service's own "/v1/" routes
// (meeting notes and questions, weather) it mints realtime-speech tokens
// ("/v1/dictation/token") and answers the Assistant ("/v1/command") and the
// cleanup service for the capabilities it issued (support/cloud_api.h). The
// Assistant answers {"action": "answer"} with "You asked: <instruction>"
// unless --assistant <json> gives the body of every reply. A realtime speech
// service of the same CA runs too, named "speech" on the line (hand it to the
// program as SORVANE_SPEECH_BASE_URL): each stream it takes is answered with
// "session_started" and, at its final commit, the committed transcript of
// --speech <text> ("What is on my calendar today?" unless given).
//
// Every request is printed as it is answered, as a line
// "request {"service", "method", "path", "status"}" with the request's "body"
// (its JSON, or its text) for the maker API's routes ("/v1/..."); a speech
// stream as "request {"service": "speech", "method": "GET", "path",
// "status": 101}" once it is accepted, and as "speech-ended {"path",
// "audioChunks", "finalCommit"}" once it is over.
//
// Lines on standard input steer it, each answered by "ok <line>" (or
// "error <line>: <why>") once it holds:
//   release                               held model downloads go on
//   status <METHOD> <path> <code> [after <ms>] [<json>]
//                                         every request to that route (the
//                                         account service's or the maker API's,
//                                         weather included) answers <code> with
//                                         that body ({"error": "status_<code>"}),
//                                         <ms> milliseconds late when given
//   status <METHOD> <path> clear          the route answers as built in again
//   speech <text>                         the transcript of streams from now on
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "offline/catalogue.h"
#include "support/account_service.h"
#include "support/cloud_api.h"
#include "support/file_server.h"
#include "support/local_workers.h"
#include "support/model_server.h"
#include "support/speech_server.h"
#include "support/speed_server.h"
#include "support/temp_dir.h"
#include "support/test_catalogue.h"

namespace {

using nlohmann::json;

// What the setup's speech check accepts as the sample's transcript.
constexpr const char* SAMPLE_TRANSCRIPT =
    "And so my fellow Americans ask not what your COUNTRY can do for you ask what you can do for your "
    "country today and every day from now on together.";

constexpr const char* DEFAULT_SPOKEN = "What is on my calendar today?";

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

// Whole lines on standard output, whichever thread writes them.
class Lines {
 public:
  void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    std::cout << line << std::endl;
  }

 private:
  std::mutex mu_;
};

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json body_of(const testkit::RecordedRequest& r) {
  if (r.body.empty()) return nullptr;
  auto parsed = json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? json(r.body) : parsed;
}

testkit::SpeechScript says(const std::string& text) {
  testkit::SpeechScript script;
  script.on_open = {testkit::SpeechStep::session_started()};
  script.on_final_commit = {testkit::SpeechStep::committed(text)};
  return script;
}

// The Assistant's answer when no reply was given: what it was asked.
testkit::ScriptedReply echo_answer(const json& request) {
  std::string asked;
  if (request.is_object() && request.contains("instruction") && request["instruction"].is_string()) {
    asked = request["instruction"].get<std::string>();
  }
  return testkit::ScriptedReply::json(200, {{"action", "answer"},
                                            {"payload", {{"markdown", "You asked: " + asked}}},
                                            {"citations", json::array()},
                                            {"cards", json::array()},
                                            {"model", "test-model"},
                                            {"latency_ms", 5}});
}

// Carries out one line of standard input; the reason it could not, if any.
std::optional<std::string> steer(const std::string& line, testkit::AccountService& service,
                                 testkit::SpeechServer& speech, ModelHost* models) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "release") {
    if (models) models->host.release();
    return std::nullopt;
  }
  if (verb == "speech") {
    std::string text;
    std::getline(words >> std::ws, text);
    speech.set_script(says(text));
    return std::nullopt;
  }
  if (verb == "status") {
    std::string method, path, code;
    words >> method >> path >> code;
    if (method.empty() || path.empty() || path[0] != '/' || code.empty()) {
      return "expected status <METHOD> <path> <code> [after <ms>] [<json>]";
    }
    if (code == "clear") {
      service.server().set_standing(method, path, std::nullopt);
      return std::nullopt;
    }
    int status = 0;
    try {
      status = std::stoi(code);
    } catch (const std::exception&) {
    }
    if (status < 100 || status > 599) return "the status must be 100-599 or clear";
    std::string rest;
    std::getline(words >> std::ws, rest);
    std::chrono::milliseconds delay{0};
    if (rest.rfind("after ", 0) == 0) {
      std::istringstream late(rest.substr(6));
      long long ms = -1;
      late >> ms;
      if (!late || ms < 0) return "after takes a number of milliseconds";
      delay = std::chrono::milliseconds(ms);
      std::getline(late >> std::ws, rest);
    }
    json body = {{"error", "status_" + code}};
    if (!rest.empty()) {
      body = json::parse(rest, nullptr, /*allow_exceptions=*/false);
      if (body.is_discarded()) return "the body is not JSON";
    }
    auto reply = testkit::ScriptedReply::json(status, body);
    reply.delay = delay;
    service.server().set_standing(method, path, reply);
    return std::nullopt;
  }
  return "unknown command";
}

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
    Lines out;
    testkit::AccountService service;
    testkit::CloudApi maker(service.ca());
    testkit::SpeechServer speech(service.ca());
    bool developer = false;
    int analytics_days = 0;
    int analytics_apps = 0;
    std::string analytics_last = testkit::utc_date(1);
    std::unique_ptr<testkit::SpeedServer> speed;
    bool models = false;
    std::string hold;
    std::string spoken = DEFAULT_SPOKEN;
    std::optional<json> assistant_reply;
    std::optional<std::filesystem::path> releases;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--developer") developer = true;
      if (arg == "--weather" && i + 1 < argc) service.set_weather(json::parse(argv[++i]));
      if (arg == "--account-data" && i + 1 < argc) {
        const auto data = json::parse(argv[++i]);
        for (const auto& [kind, records] : data.items()) {
          service.set_account_data(testkit::DEFAULT_SIGN_IN_USER, kind, records.get<std::vector<json>>());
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
      if (arg == "--speech" && i + 1 < argc) spoken = argv[++i];
      if (arg == "--assistant" && i + 1 < argc) assistant_reply = json::parse(argv[++i]);
      if (arg == "--releases" && i + 1 < argc) releases = argv[++i];
    }
    std::optional<std::string> created_at;
    if (analytics_days > 0) {
      service.set_usage_analytics(testkit::usage_analytics_days(analytics_days, analytics_apps, analytics_last));
      created_at = testkit::date_after(analytics_last, -300) + "T12:00:00.000Z";
    }
    if (developer || created_at) {
      service.set_sign_in_user({testkit::DEFAULT_SIGN_IN_USER, "Test User", "test.user@example.com", created_at, developer});
    }

    // The maker API's routes on the account service's address, for the capabilities it issued.
    maker.set_capability_check([&service](const std::string& token) { return service.is_issued_capability(token); });
    maker.set_assistant_responder([assistant_reply](const json& request) {
      return assistant_reply ? testkit::ScriptedReply::json(200, *assistant_reply) : echo_answer(request);
    });
    service.set_maker_api([&maker](const testkit::RecordedRequest& r) { return maker.answer(r); });
    speech.set_script(says(spoken));

    service.server().set_reply_listener([&out](const testkit::RecordedRequest& r, const testkit::ScriptedReply& reply) {
      json line = {{"service", "account"}, {"method", r.method}, {"path", r.path}, {"status", reply.status}};
      if (r.path.rfind("/v1/", 0) == 0) line["body"] = body_of(r);
      out.say("request " + dump(line));
    });
    speech.set_listener([&out](const testkit::SpeechConnection& c) {
      const std::string path = c.target.substr(0, c.target.find('?'));
      if (!c.ended) {
        out.say("request " + dump({{"service", "speech"}, {"method", "GET"}, {"path", path}, {"status", 101}}));
        return;
      }
      out.say("speech-ended " + dump({{"path", path}, {"audioChunks", c.audio_chunks}, {"finalCommit", c.final_commit}}));
    });

    json ready = {{"accountService", service.base_url()},
                  {"caFile", service.ca_file().string()},
                  {"speech", speech.base_url()}};
    if (speed) ready["speedTest"] = speed->base_url();
    std::unique_ptr<ModelHost> model_host;
    if (models) {
      model_host = std::make_unique<ModelHost>(service.ca(), hold);
      ready["models"] = model_host->folder.path().string();
    }
    std::unique_ptr<testkit::FileServer> release_host;
    if (releases) {
      release_host = std::make_unique<testkit::FileServer>(service.ca());
      for (const auto& file : std::filesystem::directory_iterator(*releases)) {
        if (file.is_regular_file()) release_host->put_file("/" + file.path().filename().string(), file.path());
      }
      ready["releases"] = release_host->url("/");
    }
    out.say(ready.dump());
    service.set_share_listener([&out](const json& body) { out.say("shared-meeting " + dump(body)); });

    // The test that started us may die without a signal: its end closes our input.
    std::thread([&, host = model_host.get()] {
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
          if (!line.empty()) {
            const auto refused = steer(line, service, speech, host);
            out.say(refused ? "error " + line + ": " + *refused : "ok " + line);
          }
          line.clear();
        }
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();

    int sig = 0;
    sigwait(&stop_signals, &sig);
    // Nothing is printed once the services begin to go.
    service.server().set_reply_listener(nullptr);
    speech.set_listener(nullptr);
    service.set_share_listener(nullptr);
    service.set_maker_api(nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sorvane_test_services: %s\n", e.what());
    return 1;
  }
  return 0;
}
