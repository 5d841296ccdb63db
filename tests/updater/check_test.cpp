// The update check, installation and restart in a running application,
// against a loopback HTTPS feed with a key pair made for the run.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <thread>

#include "shell/captured_stdout.h"
#include "shell/shell_harness.h"
#include "support/captured_stderr.h"
#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"
#include "update_fixtures.h"
#include "updater/check_process.h"
#include "updater/updater.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using shelltest::ShellHarness;
using testkit::ScriptedReply;

// The default endpoint template with its target filled in as "darwin"; replies are queued under
// this expanded path.
constexpr const char* FEED = "/updates/darwin.json";
constexpr const char* PACKAGE = "/pkg/sorvane.tar.gz";

// A feed, a signing key and an installation folder, and the updater's
// options that check against them.
class UpdateFeed {
 public:
  // `endpoints`: a path is on this feed's server, anything else as it stands.
  explicit UpdateFeed(std::function<void(updater::UpdaterOptions&)> more = nullptr,
                      std::vector<std::string> endpoints = {"/updates/{{target}}.json"})
      : more_(std::move(more)), endpoints_(std::move(endpoints)) {
    // The server is a member and already exists here, so its base URL can be put before each path.
    // A full URL, such as one for a dead port, is left alone.
    for (auto& e : endpoints_) {
      if (e.starts_with("/")) e = server.base_url() + e;
    }
    // The folder starts as version 1.0.15, the same as current_version in the options. Tests read
    // VERSION afterwards to tell whether an installation took place.
    fs::create_directories(root);
    testkit::write_file(root / "sorvane", "old program");
    testkit::write_file(root / "VERSION", "1.0.15");
    testkit::write_file(root / std::string(updater::INSTALLATION_MARKER), "");
  }
  // fill hands out callbacks that hold this object's address, so a feed has to stay where it was
  // built.
  UpdateFeed(const UpdateFeed&) = delete;
  UpdateFeed& operator=(const UpdateFeed&) = delete;

  // Points the updater's options at this feed and installation folder.
  void fill(updater::UpdaterOptions& o) {
    o.feed.endpoints = endpoints_;
    o.feed.public_key = key.public_key();
    o.feed.ca_file = ca.ca_file().string();
    o.feed.current_version = "1.0.15";
    o.install.root = root;
    o.install.program = "sorvane";
    // This callback and the next one reach into the feed through its address, so the feed must
    // outlive the updater state that holds these options. The values are atomic because checks can
    // run on other threads.
    o.badge = [this](host::App&) { badges.fetch_add(1); };
    o.busy = [this] { return busy.load(); };
    // Runs last so that a test can override what was set above, for example clear the endpoints or
    // lower the size cap.
    if (more_) more_(o);
  }

  // A release as the feed writes it, in the static form.
  json release(const std::string& version, const std::string& signature,
               const std::string& platform = "darwin-x86_64-app") {
    // The package URL and signature sit under a platform key. Passing another key lets a test
    // check which keys the updater accepts.
    return {{"version", version},
            {"notes", "Faster start"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{platform, {{"url", server.base_url() + PACKAGE}, {"signature", signature}}}}}};
  }
  // The version is part of the signed comment, separate from the package bytes. A test can
  // therefore sign good bytes for 1.0.99 while the feed announces 1.0.16.
  std::string signature(const std::string& package, const std::string& version, bool prehashed = false) {
    return key.sign(package, "timestamp:1765000000\tfile:sorvane.tar.gz\tversion:" + version, prehashed);
  }
  // Serves release `version` with a good package for the next check.
  void offer(const std::string& version, std::optional<std::string> notes = "Faster start") {
    // The signature is made over the same bytes that are queued as the package, so the update
    // verifies. Missing notes are written as a JSON null, not left out.
    const auto package = updater_test::installation_package(version);
    json r = release(version, signature(package, version));
    r["notes"] = notes ? json(*notes) : json(nullptr);
    server.enqueue("GET", FEED, ScriptedReply::json(200, r));
    server.enqueue("GET", PACKAGE, ScriptedReply::text(200, "application/octet-stream", package));
  }
  size_t requests_to(const std::string& path) {
    size_t n = 0;
    // The comparison adds 1 for a matching path and 0 otherwise. Requests count whatever their
    // answer was, so a download that failed is included.
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }

  // The order of these members matters: the server is built from the certificate authority, and
  // the root path from the temporary folder.
  testkit::TlsTestCa ca;
  testkit::ScriptedHttpsServer server{ca};
  updater_test::SigningKey key;
  testkit::TempDir dir;
  fs::path root = dir.path() / "sorvane";
  std::atomic<int> badges{0};
  std::atomic<bool> busy{false};

 private:
  std::function<void(updater::UpdaterOptions&)> more_;
  std::vector<std::string> endpoints_;
};

// A feed and the application that checks against it.
class UpdateWorld : public UpdateFeed {
 public:
  explicit UpdateWorld(std::function<void(updater::UpdaterOptions&)> more = nullptr,
                       std::vector<std::string> endpoints = {"/updates/{{target}}.json"})
      : UpdateFeed(std::move(more), std::move(endpoints)) {
    // The base class is complete by now, so fill can use its server, key and folder when the
    // harness asks for the updater's options.
    shelltest::HarnessOptions options{.run_setup = false};
    options.areas.updater = [this](updater::UpdaterOptions& o) { fill(o); };
    shell = std::make_unique<ShellHarness>(options);
  }

  std::shared_ptr<updater::UpdaterState> state() { return shell->app().state<updater::UpdaterState>(); }

  // Declared in the derived class, so the application is destroyed before the feed whose address
  // its callbacks hold.
  std::unique_ptr<ShellHarness> shell;
};

// Folds the possible outcomes into one JSON value that can be compared directly: the text "no
// reply" after a timeout, an object with "error" after a refusal, otherwise the data. A command
// that succeeds with nothing to tell gives null, which tests compare with nullptr.
json reply_data(const std::optional<json>& reply) {
  if (!reply) return "no reply";
  if (!(*reply)["ok"].get<bool>()) return {{"error", (*reply)["error"]}};
  return (*reply)["data"];
}

// The "update-ready" events `label`'s page got up to now: a marker sent to
// it behind them ends the list.
std::vector<json> updates_so_far(UpdateWorld& w, testkit::PageClient& page, const std::string& label) {
  // The page must already listen for "update-ready", or the marker cannot reach it. The loop takes
  // the payload of whatever event comes next without looking at its name, so the page should
  // listen for nothing else.
  w.shell->settle();
  w.shell->on_main([&] { w.shell->app().emit_to(label, "update-ready", {{"marker", true}}); });
  std::vector<json> got;
  for (;;) {
    auto ev = page.next_event(5s);
    // Without the marker the list may be incomplete, so five seconds of silence count as a failure
    // and not as the end of the list.
    if (!ev) {
      ADD_FAILURE() << "the marker never came";
      return got;
    }
    if ((*ev)["payload"].contains("marker")) return got;
    got.push_back((*ev)["payload"]);
  }
}

// Whether this process has mapped a file of that name.
bool mapped(const std::string& file) {
  // A line for a mapped file ends with its path. The slash before the name makes the whole file
  // name match, not just the end of a longer one.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.ends_with("/" + file)) return true;
  }
  return false;
}

// Runs one check that downloads and stages 1.0.16, then a second that finds it already staged. The
// request, event and badge counts are totals over both checks, so the second part passes only if
// the later check added a feed request and nothing else.
TEST(UpdateCheckTest, StagesAnnouncesAndBadgesOnceAndASecondCheckDownloadsNothing) {
  UpdateWorld w;
  shelltest::CapturedStdout out;
  auto main = w.shell->page("main");
  auto popover = w.shell->page("tray-popover");
  ASSERT_TRUE(main && popover);
  main->listen("update-ready");
  popover->listen("update-ready");
  // Nothing is staged yet, which the command answers with null and not with an error.
  EXPECT_EQ(reply_data(main->invoke("update_ready")), nullptr);

  // The spaces around the notes are deliberate: they must come through unchanged in the reply and
  // the events.
  w.offer("1.0.16", " Faster start ");
  const json expected = {{"version", "1.0.16"}, {"notes", " Faster start "}};
  EXPECT_EQ(reply_data(main->invoke("update_check", json::object(), 10s)), expected);
  for (auto* page : {main.get(), popover.get()}) {
    // Looks at the raw text because parsing would sort the keys and hide their order; the page
    // gets version before notes.
    auto ev = page->next_event_text(5s);
    ASSERT_TRUE(ev);
    EXPECT_NE(ev->find(R"({"version":"1.0.16","notes":" Faster start "})"), std::string::npos) << *ev;
  }
  EXPECT_EQ(w.badges.load(), 1);
  EXPECT_NE(out.text().find("] [Updater] downloading 1.0.16\n"), std::string::npos) << out.text();
  // Asking the feed and downloading ran in children of the program: the
  // network module, and libcurl with the libraries behind it, never loaded here.
  EXPECT_FALSE(mapped("sorvane-net.so"));

  // What the feed was asked.
  auto seen = w.server.requests();
  // One feed request and one download, in that order, which the indexes below rely on.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, FEED);
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_EQ(seen[1].header("accept"), "application/octet-stream");
  EXPECT_TRUE(seen[0].header("user-agent").value_or("").starts_with("sorvane-updater/"));

  // The feed offers the same version again (written with a v): one feed
  // request, no download, no event, no badge.
  const auto package = updater_test::installation_package("1.0.16");
  // No second package reply is queued, since the staged version must be recognised before anything
  // is downloaded. The leading v must not make "v1.0.16" count as a different version.
  w.server.enqueue("GET", FEED, ScriptedReply::json(200, w.release("v1.0.16", w.signature(package, "1.0.16"))));
  // The reply is the update staged earlier, not null, although this check brought nothing new.
  EXPECT_EQ(reply_data(main->invoke("update_check", json::object(), 10s)), expected);
  EXPECT_EQ(w.requests_to(FEED), 2u);
  EXPECT_EQ(w.requests_to(PACKAGE), 1u);
  EXPECT_EQ(updates_so_far(w, *main, "main"), std::vector<json>{}) << "no second update-ready";
  EXPECT_EQ(w.badges.load(), 1);
  EXPECT_EQ(main->invoke_text("update_ready").value_or("").find(R"({"version":"1.0.16","notes":" Faster start "})") !=
                std::string::npos,
            true);
}

// Works in three steps: start a check for each row on its own thread, join them all, then compare
// the results one row after another on the test's thread. Results are kept by row index, so the
// order in which the checks finish does not matter.
TEST(UpdateCheckTest, FeedAndPackageTable) {
  struct Row {
    const char* name;
    // Fills the feed (and package) replies; answers the world's endpoints when
    // they are not the default one.
    std::function<void(UpdateFeed&)> serve;
    // Where this, the error and the code are all empty, the check must succeed and report no
    // update.
    std::string found;   // the version found; empty: none
    std::string error;   // a part of the error's message
    // Counts requests for the package, not successful downloads: a package answered with 500 or
    // refused for its signature still counts as 1.
    size_t downloads = 0;
    std::vector<std::string> extra_endpoints = {};  // before the default one
    std::function<void(updater::UpdaterOptions&)> options = nullptr;
    std::string code = {};  // the error's code, where the message is the client's
  };
  // The rows' lambdas hold this package by reference, so it has to live until their replies have
  // been queued.
  const auto pkg = updater_test::installation_package("1.0.16");
  const std::vector<Row> rows = {
      {"204: nothing new", [](UpdateFeed& w) { w.server.enqueue("GET", FEED, ScriptedReply::text(204, "", "")); }},
      {"the running version with a v",
       [&](UpdateFeed& w) {
         w.server.enqueue("GET", FEED, ScriptedReply::json(200, w.release("v1.0.15", w.signature(pkg, "1.0.15"))));
       }},
      {"an older version",
       [&](UpdateFeed& w) {
         w.server.enqueue("GET", FEED, ScriptedReply::json(200, w.release("1.0.14", w.signature(pkg, "1.0.14"))));
       }},
      {"dynamic form",
       [&](UpdateFeed& w) {
         // In this form the URL and signature stand at the top level, without a platforms table.
         // The row also gives the version as "name" and uses a prehashed signature, so both
         // variants must be accepted.
         w.server.enqueue("GET", FEED,
                          ScriptedReply::json(200, {{"name", "1.0.16"},
                                                    {"url", w.server.base_url() + PACKAGE},
                                                    {"signature", w.signature(pkg, "1.0.16", true)}}));
         w.server.enqueue("GET", PACKAGE, ScriptedReply::text(200, "application/octet-stream", pkg));
       },
       "1.0.16", "", 1},
      {"dynamic form without url",
       [&](UpdateFeed& w) {
         w.server.enqueue("GET", FEED,
                          ScriptedReply::json(200, {{"version", "1.0.16"}, {"signature", w.signature(pkg, "1.0.16")}}));
       },
       "", "the `url` field was not set on the updater response"},
      {"only the plain platform key",
       [&](UpdateFeed& w) {
         // The feed lacks the key "darwin-x86_64-app", so the updater has to fall back to
         // "darwin-x86_64".
         w.server.enqueue("GET", FEED,
                          ScriptedReply::json(200, w.release("1.0.16", w.signature(pkg, "1.0.16"), "darwin-x86_64")));
         w.server.enqueue("GET", PACKAGE, ScriptedReply::text(200, "application/octet-stream", pkg));
       },
       "1.0.16", "", 1},
      {"only another processor's key",
       [&](UpdateFeed& w) {
         // The expected error lists the keys that were tried, the more specific one first.
         w.server.enqueue("GET", FEED,
                          ScriptedReply::json(200, w.release("1.0.16", w.signature(pkg, "1.0.16"), "darwin-arm64")));
       },
       "", "darwin-x86_64-app, darwin-x86_64"},
      {"a body that is not JSON",
       [](UpdateFeed& w) { w.server.enqueue("GET", FEED, ScriptedReply::text(200, "text/html", "<html>")); }, "",
       "not valid JSON"},
      {"a version given twice",
       [&](UpdateFeed& w) {
         // Position 1 is just behind the opening brace, so the text starts with version 1.0.99 and
         // names 1.0.16 later. A parser that silently kept one of the two would let the feed be
         // read in two ways; this must be an error.
         std::string body = w.release("1.0.16", w.signature(pkg, "1.0.16")).dump();
         body.insert(1, R"("version":"1.0.99",)");
         w.server.enqueue("GET", FEED, ScriptedReply::text(200, "application/json", body));
       },
       "", "not valid JSON: a member given twice"},
      {"nesting without end",
       [&](UpdateFeed& w) {
         // The brackets are balanced and the text is well-formed, so it is the depth limit that
         // has to refuse it. Parsing it by plain recursion could exhaust the stack.
         w.server.enqueue("GET", FEED,
                          ScriptedReply::text(200, "application/json",
                                              R"({"version":"1.0.16","x":)" + std::string(500000, '[') +
                                                  std::string(500000, ']') + "}"));
       },
       "", "not valid JSON: nesting deeper than"},
      {"a date that does not parse",
       [&](UpdateFeed& w) {
         json r = w.release("1.0.16", w.signature(pkg, "1.0.16"));
         r["pub_date"] = "yesterday";
         w.server.enqueue("GET", FEED, ScriptedReply::json(200, r));
       },
       "", "invalid value for `pub_date`"},
      {"first endpoint down, second valid",
       [&](UpdateFeed& w) {
         // These replies are for the second endpoint. The first one points at port 1 of the
         // loopback address, and failing to connect there must not end the check.
         w.server.enqueue("GET", FEED, ScriptedReply::json(200, w.release("1.0.16", w.signature(pkg, "1.0.16"))));
         w.server.enqueue("GET", PACKAGE, ScriptedReply::text(200, "application/octet-stream", pkg));
       },
       "1.0.16", "", 1, {"https://127.0.0.1:1/updates/{{target}}.json"}},
      {"first endpoint unfitting, second 204",
       [&](UpdateFeed& w) {
         // The version "x" does not parse, so the check moves on. The 204 that follows is a valid
         // answer, and the earlier error is dropped: the result is no update, not a failure.
         w.server.enqueue("GET", "/a/darwin.json", ScriptedReply::json(200, {{"version", "x"}}));
         w.server.enqueue("GET", FEED, ScriptedReply::text(204, "", ""));
       },
       "", "", 0, {"/a/{{target}}.json"}},
      {"a feed that answers 500 everywhere",
       [](UpdateFeed& w) { w.server.enqueue("GET", FEED, ScriptedReply::json(500, {{"error", "x"}})); }, "",
       "Could not fetch a valid release JSON from the remote"},
      {"an unfitting answer, then 500",
       [](UpdateFeed& w) {
         // Both endpoints fail here. The error about the unfitting version is reported in
         // preference to the later status 500.
         w.server.enqueue("GET", "/a/darwin.json", ScriptedReply::json(200, {{"version", 7}}));
         w.server.enqueue("GET", FEED, ScriptedReply::json(500, {{"error", "x"}}));
       },
       "", "invalid type for `version`", 0, {"/a/{{target}}.json"}},
      {"a package that does not match its signature",
       [&](UpdateFeed& w) {
         // The signature covers the package without the extra byte, so the download completes and
         // the verification fails.
         w.server.enqueue("GET", FEED, ScriptedReply::json(200, w.release("1.0.16", w.signature(pkg, "1.0.16"))));
         w.server.enqueue("GET", PACKAGE, ScriptedReply::text(200, "application/octet-stream", pkg + "x"));
       },
       "", "does not match its signature", 1},
      {"signed for another version",
       [&](UpdateFeed& w) {
         // The signature fits the package bytes; what differs is the version in its signed
         // comment. This keeps a correctly signed package from being announced under another
         // version number.
         w.server.enqueue("GET", FEED, ScriptedReply::json(200, w.release("1.0.16", w.signature(pkg, "1.0.99"))));
         w.server.enqueue("GET", PACKAGE, ScriptedReply::text(200, "application/octet-stream", pkg));
       },
       "", "The update was signed for version 1.0.99 but the update endpoint announced version 1.0.16.", 1},
      {"signed by another key",
       [&](UpdateFeed& w) {
         // A second key pair signs the right bytes for the right version, leaving the key as the
         // sole mismatch with the updater's options.
         updater_test::SigningKey other;
         w.server.enqueue("GET", FEED, ScriptedReply::json(200, w.release("1.0.16", other.sign(pkg, "version:1.0.16"))));
         w.server.enqueue("GET", PACKAGE, ScriptedReply::text(200, "application/octet-stream", pkg));
       },
       "", "another key", 1},
      {"package answers 500",
       [&](UpdateFeed& w) {
         w.server.enqueue("GET", FEED, ScriptedReply::json(200, w.release("1.0.16", w.signature(pkg, "1.0.16"))));
         w.server.enqueue("GET", PACKAGE, ScriptedReply::json(500, {{"error", "x"}}));
       },
       "", "Download request failed with status: 500", 1},
      {"a package over the size cap",
       [&](UpdateFeed& w) {
         // The body has 4096 bytes against a cap of 1024. The row compares the error code and
         // leaves the message open.
         w.server.enqueue("GET", FEED, ScriptedReply::json(200, w.release("1.0.16", w.signature(pkg, "1.0.16"))));
         w.server.enqueue("GET", PACKAGE, ScriptedReply::text(200, "application/octet-stream", std::string(4096, 'x')));
       },
       "", "", 1, {}, [](updater::UpdaterOptions& o) { o.feed.max_package_bytes = 1024; }, "response_too_large"},
      {"no endpoints", [](UpdateFeed&) {}, "", "no endpoints", 0, {},
       [](updater::UpdaterOptions& o) { o.feed.endpoints.clear(); }},
      {"a plain http endpoint", [](UpdateFeed&) {}, "", "", 0, {},
       [](updater::UpdaterOptions& o) { o.feed.endpoints = {"http://127.0.0.1:1/updates/{{target}}.json"}; },
       "insecure_url"},
      {"a feed that stalls past its budget",
       [](UpdateFeed& w) {
         // The answer is held back for 20 seconds while the budget is 300 milliseconds, so the
         // check has to give up long before the server replies.
         auto stalled = ScriptedReply::json(200, {{"version", "1.0.16"}});
         stalled.delay = 20s;
         w.server.enqueue("GET", FEED, stalled);
       },
       "", "", 0, {}, [](updater::UpdaterOptions& o) { o.feed.feed_timeout_ms = 300; }, "transport_timeout"},
  };
  // Every row has its own feed and updater state, checked side by side (a few
  // at a time) in one application: each check waits on a child process.
  ShellHarness shell({.run_setup = false});
  // The result starts as a "not_run" error, so a check that never stored its own outcome cannot
  // pass for a success.
  struct Checked {
    std::unique_ptr<UpdateFeed> feed;
    std::shared_ptr<updater::UpdaterState> state;
    common::Result<std::optional<updater::ReadyUpdate>> result = common::Error("not_run", "not run");
  };
  // Sized before the threads start, because each thread keeps a reference to its element and
  // growing the vector would move the elements.
  std::vector<Checked> checked(rows.size());
  std::counting_semaphore<8> slots(8);
  std::vector<std::thread> threads;
  // Standard error belongs to the whole process, so one capture spans all the checks and no line
  // can be tied to a single row.
  testkit::CapturedStderr err;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    auto endpoints = r.extra_endpoints;
    // The default endpoint goes last, so a row's extra endpoints are tried before it.
    endpoints.push_back("/updates/{{target}}.json");
    Checked& c = checked[i];
    c.feed = std::make_unique<UpdateFeed>(r.options, endpoints);
    // As the application builds it: the shipped options, checks in a child of the program.
    auto options = updater::shipped_options();
    // The command to run for a check: the program's binary with the check flag. fill leaves this
    // setting alone, so it can be set first.
    options.checker = {testkit::sorvane_binary(), std::string(updater::check_process::CHECK_FLAG)};
    c.feed->fill(options);
    c.state = std::make_shared<updater::UpdaterState>(std::move(options));
    // Something staged earlier stays through every failure.
    c.state->stage({.version = "1.0.16-beta.1", .notes = std::nullopt});
    // The replies must be queued before the thread starts, or the check could ask the server too
    // early.
    r.serve(*c.feed);
    // Taken on this thread before the new one is made, so the loop itself waits while eight checks
    // are running. Each thread gives its slot back when its check is done.
    slots.acquire();
    threads.emplace_back([&c, &shell, &slots] {
      c.result = c.state->check(shell.app());
      slots.release();
    });
  }
  // The threads write into the results and use the shell and the semaphore by reference, so all of
  // them must end before anything below is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(err.text(), "") << "a check writes no failure line of its own";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    auto& w = *checked[i].feed;
    auto& result = checked[i].result;
    if (!r.error.empty() || !r.code.empty()) {
      ASSERT_FALSE(result) << "found " << (*result ? (*result)->version : "nothing");
      // An empty expected text is found in any message, so a row that gives just a code passes
      // this line and is decided by the next check.
      EXPECT_NE(result.error().message.find(r.error), std::string::npos) << result.error().message;
      if (!r.code.empty()) {
        EXPECT_EQ(result.error().code, r.code);
      }
    } else {
      ASSERT_TRUE(result) << result.error().message;
      if (r.found.empty()) {
        EXPECT_FALSE(*result);
      } else {
        ASSERT_TRUE(*result);
        EXPECT_EQ((*result)->version, r.found);
      }
    }
    // The beta staged beforehand must still be there after a failure or an empty answer. A found
    // 1.0.16 replaces it, since a pre-release ranks below its release.
    const auto staged = checked[i].state->ready();
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->version, r.found.empty() ? "1.0.16-beta.1" : r.found);
    EXPECT_EQ(w.requests_to(PACKAGE), r.downloads);
  }
}

// The second check is sent while the first is still downloading. It must wait, ask the feed again
// and see the version already staged: two feed requests, but one download, one event and one
// badge.
TEST(UpdateCheckTest, ACheckWhileAnotherDownloadsWaitsThenFindsTheVersionStaged) {
  UpdateWorld w;
  const auto package = updater_test::installation_package("1.0.16");
  const json release = w.release("1.0.16", w.signature(package, "1.0.16"));
  w.server.enqueue("GET", FEED, ScriptedReply::json(200, release));
  w.server.enqueue("GET", FEED, ScriptedReply::json(200, release));
  auto slow = ScriptedReply::text(200, "application/octet-stream", package);
  // Holds the download open long enough for the second check to be sent while it runs.
  slow.delay = 600ms;
  w.server.enqueue("GET", PACKAGE, slow);
  auto main = w.shell->page("main");
  main->listen("update-ready");
  // Sends the command without waiting for its reply; the returned id is used to collect the reply
  // later.
  const auto first = main->send_invoke("update_check");
  // The second request is the package, since the feed was asked first. Waiting for it ensures that
  // the first check is past the feed.
  ASSERT_TRUE(w.server.wait_for_requests(2, 5s)) << "the download has started";
  const auto second = main->send_invoke("update_check");
  const json expected = {{"version", "1.0.16"}, {"notes", "Faster start"}};
  EXPECT_EQ(reply_data(main->wait_reply(first, 10s)), expected);
  EXPECT_EQ(reply_data(main->wait_reply(second, 10s)), expected);
  EXPECT_EQ(w.requests_to(FEED), 2u) << "the waiting check asked the feed again";
  EXPECT_EQ(w.requests_to(PACKAGE), 1u);
  EXPECT_EQ(updates_so_far(w, *main, "main").size(), 1u) << "one update-ready";
  EXPECT_EQ(w.badges.load(), 1);
}

TEST(UpdateCheckTest, TheLoopLogsAFailedCheckAndTriesAgainAfterItsInterval) {
  UpdateWorld w([](updater::UpdaterOptions& o) {
    // Both times are a few milliseconds, so the failed first check and its repeat fit into a short
    // test.
    o.first_check = 10ms;
    o.interval = 20ms;
  });
  testkit::CapturedStderr err;
  // Replies to one path are used in the order they were queued: the first check gets the 500, the
  // next one the release.
  w.server.enqueue("GET", FEED, ScriptedReply::json(500, {{"error", "x"}}));
  w.offer("1.0.16", "   ");
  auto main = w.shell->page("main");
  main->listen("update-ready");
  // Started after the page listens, so the event cannot be sent before anyone receives it.
  w.state()->start(w.shell->app());
  auto ev = main->next_event(10s);
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["payload"], (json{{"version", "1.0.16"}, {"notes", nullptr}})) << "blank notes are none";
  EXPECT_NE(err.text().find("] [Updater] check failed: Could not fetch a valid release JSON from the remote\n"),
            std::string::npos)
      << err.text();
  EXPECT_EQ(w.requests_to(FEED), 2u);
}

// A staged update whose package is `package`, signed for `version`.
updater::StagedUpdate staged(UpdateWorld& w, const std::string& version, const std::string& package) {
  // The signature is made over the given bytes, whatever they are, so even a broken archive passes
  // verification and fails later, on unpacking. Installing uses the bytes held here; no package
  // reply is queued at the URL.
  return {.version = version, .notes = "n", .pub_date = std::nullopt, .url = w.server.base_url() + PACKAGE,
          .signature = w.signature(package, version), .package = package};
}

// Each row gets a fresh world, since an installation changes the folder and ends the application.
// A refused or failed installation must leave version 1.0.15 in place, name no program to restart
// and keep the update staged for another try.
TEST(UpdateInstallCommandTest, RefusesWhenBusyOrEmptyInstallsAndRestartsOrStagesAgain) {
  struct Row {
    const char* name;
    bool busy = false;
    std::optional<std::string> package;  // staged, signed for 1.0.16; nothing: none staged
    bool bad_signature = false;
    std::string error;              // a part of the answer's error; empty: installed
    std::string staged_after = "";  // the version update_ready answers after a failure
  };
  const auto good = updater_test::installation_package("1.0.16");
  const Row rows[] = {
      {"dictating", true, good, false, "Finish dictating, recording or importing first.", "1.0.16"},
      {"nothing staged", false, std::nullopt, false, "No update is ready.", ""},
      {"installed", false, good, false, "", ""},
      {"a broken archive", false, std::string("\x1f\x8b broken"), false, "failed to install the update: ", "1.0.16"},
      {"a package that no longer verifies", false, good, true, "does not match its signature", "1.0.16"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    UpdateWorld w;
    shelltest::CapturedStdout out;
    w.busy = r.busy;
    if (r.package) {
      auto s = staged(w, "1.0.16", *r.package);
      // Added after signing, so the bytes no longer match. It shows that the signature is checked
      // again at installation and not just after the download.
      if (r.bad_signature) s.package += "x";
      w.state()->stage(s);
    }
    auto main = w.shell->page("main");
    // Sent without waiting, because a successful installation closes the application and the reply
    // may never arrive.
    const auto id = main->send_invoke("update_install");
    if (r.error.empty()) {
      EXPECT_EQ(w.shell->wait_exit(5s), 0) << "the application ends to restart";
      // The window goes with the restart; an answer that got out first is no error.
      if (auto reply = main->wait_reply(id, 200ms)) {
        EXPECT_EQ(reply_data(reply), nullptr);
      }
      // The path of the program to start again is set once the installation has succeeded; the
      // failing rows below expect it to be empty.
      EXPECT_EQ(w.state()->restart_program(), w.root / "sorvane");
      EXPECT_EQ(testkit::read_file(w.root / "VERSION"), "1.0.16");
      EXPECT_NE(out.text().find("] [Updater] installing 1.0.16\n"), std::string::npos) << out.text();
      EXPECT_EQ(out.text().find("on quit"), std::string::npos) << "nothing is left for the exit";
      // The checks below send another command to the application, which has already ended in this
      // case.
      continue;
    }
    const auto answer = reply_data(main->wait_reply(id, 10s));
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find(r.error), std::string::npos) << answer.dump();
    EXPECT_EQ(testkit::read_file(w.root / "VERSION"), "1.0.15");
    EXPECT_FALSE(w.state()->restart_program());
    const auto ready = reply_data(main->invoke("update_ready"));
    if (r.staged_after.empty()) {
      EXPECT_EQ(ready, nullptr);
    } else {
      EXPECT_EQ(ready["version"], r.staged_after);
    }
  }
}

// Simulates a check that stages another version while an installation is running and then fails.
// Putting the failed update back must not overwrite a newer one: of 1.0.16 and 1.0.17 the latter
// stays, while 1.0.16-rc.1 gives way to 1.0.16.
TEST(UpdateInstallCommandTest, AFailedInstallKeepsANewerUpdateStagedMeanwhile) {
  struct Row {
    const char* name;
    std::string staged_meanwhile;
    std::string kept;
  };
  const Row rows[] = {
      {"a newer one", "1.0.17", "1.0.17"},
      {"an older one", "1.0.16-rc.1", "1.0.16"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The installer needs the updater state, which does not exist until the world has been built
    // from these options. The lambda therefore captures this pointer by reference and reads it
    // when it runs.
    updater::UpdaterState* state = nullptr;
    UpdateWorld w([&](updater::UpdaterOptions& o) {
      o.installer = [&](const updater::StagedUpdate&) {
        // By now the installation has taken 1.0.16, so this call plays the part of a check
        // finishing in the meantime.
        state->stage({.version = r.staged_meanwhile});
        return common::Status(common::Error("install_failed", "failed to install the update: disk full"));
      };
    });
    // Must be set before install is called, as the installer uses the pointer. The application
    // goes on owning the state.
    state = w.state().get();
    // A version alone is enough here, because the replaced installer looks at neither the package
    // nor the signature.
    w.state()->stage({.version = "1.0.16"});
    auto program = w.state()->install();
    ASSERT_FALSE(program);
    EXPECT_EQ(w.state()->ready()->version, r.kept);
  }
}

// On quit the staged update is installed on the way out. Unlike the install command, this neither
// refuses while busy nor names a program to restart, and a failure is written to standard error,
// as no page is left to answer.
TEST(UpdateInstallCommandTest, QuittingInstallsTheStagedUpdateWithoutRestartingEvenWhenBusy) {
  struct Row {
    const char* name;
    std::string package;
    std::string version_after;
    std::string err_line;
  };
  const Row rows[] = {
      {"a good package", updater_test::installation_package("1.0.16"), "1.0.16", ""},
      {"a broken package", "not an archive", "1.0.15",
       "] [Updater] install on quit failed: failed to install the update: the package is not a gzip-compressed tar "
       "archive"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    UpdateWorld w;
    shelltest::CapturedStdout out;
    testkit::CapturedStderr err;
    // The same flag makes the install command refuse; here it must make no difference.
    w.busy = true;
    w.state()->stage(staged(w, "1.0.16", r.package));
    w.shell->app().exit(0);
    // The exit code stays 0 even when the installation fails, so a broken package does not turn
    // quitting into an error.
    EXPECT_EQ(w.shell->wait_exit(5s), 0);
    EXPECT_NE(out.text().find("] [Updater] installing 1.0.16 on quit\n"), std::string::npos) << out.text();
    // The broken package must leave the installed version at 1.0.15, while the good one brings it
    // to 1.0.16.
    EXPECT_EQ(testkit::read_file(w.root / "VERSION"), r.version_after);
    EXPECT_FALSE(w.state()->restart_program());
    if (r.err_line.empty()) {
      EXPECT_EQ(err.text().find("install on quit failed"), std::string::npos) << err.text();
    } else {
      EXPECT_NE(err.text().find(r.err_line), std::string::npos) << err.text();
    }
    // Differs from a failed install command, which stages the update again: after quitting,
    // nothing stays staged in either row.
    EXPECT_FALSE(w.state()->ready()) << "not put back";
  }
}

}  // namespace
