/*
 * Runs a feed query or a package download in a child process and brings the answer back over its
 * standard output. The parent passes a mode word and a JSON request as arguments; run_child() then
 * reads one JSON line, which for a package is followed by the raw bytes. In the child,
 * run_if_requested() hands over to serve(), which rebuilds the config, makes the request and ends
 * the process without returning. The program that is started must therefore call
 * run_if_requested() before its normal work.
 */
#include "updater/check_process.h"

#include <unistd.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/run_program.h"
#include "updater/codes.h"

namespace updater::check_process {
namespace {

using json = nlohmann::json;

// On Linux this link leads to the executable of the process that opens it. In a fresh fork that is
// still the parent's, even if the file on disk has been replaced since.
constexpr const char* SELF = "/proc/self/exe";
constexpr std::string_view FEED = "feed";
constexpr std::string_view PACKAGE = "package";
// Starting the child and loading the network module, besides the request's own budgets.
constexpr std::chrono::milliseconds START_SLACK{15'000};
// Room for the JSON line on top of the limit for the payload itself.
constexpr size_t HEAD_BYTES = 64u << 10;

// The keys must match those config_of() reads: a field added on one side only is either lost or
// makes the child refuse the request.
json request_of(const FeedConfig& c) {
  return {{"endpoints", c.endpoints},
          {"currentVersion", c.current_version},
          {"connectTimeoutMs", c.connect_timeout_ms},
          {"feedTimeoutMs", c.feed_timeout_ms},
          {"packageTimeoutMs", c.package_timeout_ms},
          {"maxFeedBytes", c.max_feed_bytes},
          {"maxPackageBytes", c.max_package_bytes},
          {"caFile", c.ca_file},
          {"httpsOnly", c.https_only}};
}

// at() throws on a missing key and get() on a wrong type; serve() catches both as json::exception.
FeedConfig config_of(const json& r) {
  FeedConfig c;
  c.endpoints = r.at("endpoints").get<std::vector<std::string>>();
  c.current_version = r.at("currentVersion").get<std::string>();
  c.connect_timeout_ms = r.at("connectTimeoutMs").get<int64_t>();
  c.feed_timeout_ms = r.at("feedTimeoutMs").get<int64_t>();
  c.package_timeout_ms = r.at("packageTimeoutMs").get<int64_t>();
  c.max_feed_bytes = r.at("maxFeedBytes").get<size_t>();
  c.max_package_bytes = r.at("maxPackageBytes").get<size_t>();
  c.ca_file = r.at("caFile").get<std::string>();
  c.https_only = r.at("httpsOnly").get<bool>();
  return c;
}

// Null stands for a missing text, so an empty string still arrives as a present value.
json optional_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }
std::optional<std::string> optional_text(const json& j) {
  return j.is_string() ? std::optional<std::string>(j.get<std::string>()) : std::nullopt;
}

// ---- the parent's side ----

struct Answer {
  json head;
  std::string rest;  // what followed the head's line
};

// Starts the child, waits for it and splits its output into the JSON line and the rest. An error
// the child reports comes back with the child's own code; a child that ends without a readable
// line gives transport_failed.
common::Result<Answer> run_child(const std::vector<std::string>& program, std::string_view what, const json& request,
                                 std::chrono::milliseconds budget, size_t max_bytes, const Cancelled& cancelled) {
  common::RunOptions run;
  run.argv = program;
  run.argv.emplace_back(what);
  run.argv.push_back(request.dump());
  // The budget covers the whole life of the child: 10 s to connect and 30 s for the feed make 40
  // s, plus the slack 55 s.
  run.budget = budget + START_SLACK;
  run.max_output_bytes = max_bytes + HEAD_BYTES;
  run.stop = cancelled;
  auto ran = common::run_program(run);
  if (!ran) return common::Error("transport_failed", "the update check could not start: " + ran.error().message);
  // A child that was stopped or ran out of time may have left half an answer, so both cases are
  // settled before its output is looked at.
  if (ran->stopped) return common::Error(codes::CANCELLED, "the update check was cancelled");
  if (ran->timed_out) return common::Error("transport_timeout", "the update check took too long and was stopped");
  const auto eol = ran->out.find('\n');
  // With exceptions turned off, parse() returns a discarded value for bad JSON. Empty output, a
  // missing line break and a garbled line thus all fail the is_object() test below.
  json head = eol == std::string::npos ? json() : json::parse(ran->out.substr(0, eol), nullptr, false);
  if (!head.is_object()) {
    std::string why = ran->exited ? "exited with code " + std::to_string(ran->code) : "ended by signal " + std::to_string(ran->signal);
    return common::Error("transport_failed", "the update check ended without an answer (" + why + ")");
  }
  if (auto e = head.find("error"); e != head.end() && e->is_object()) {
    return common::Error(e->value("code", "transport_failed"), e->value("message", "the update check failed"));
  }
  // eol is a real position here: without a line break the head is null and was turned away above.
  ran->out.erase(0, eol + 1);  // in place: a package may be hundreds of MiB
  return Answer{std::move(head), std::move(ran->out)};
}

// ---- the child's side ----

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // write() may take only part of the bytes, as a pipe does when it fills up, so the rest is
    // offered again.
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    // Standard output is the only way to report anything, so when it fails just the exit code is
    // left.
    if (n <= 0) ::_exit(1);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void fail(const common::Error& e) {
  // dump() without indentation escapes line breaks inside strings, so the first "\n" in the output
  // is the end of the JSON line. The parent goes by this line and uses the exit code only if it
  // cannot read one.
  write_all(json{{"error", {{"code", e.code}, {"message", e.message}}}}.dump() + "\n");
  ::_exit(1);
}

// Each path ends in _exit(), which skips exit handlers and static destructors and keeps the child
// out of the program's normal start.
[[noreturn]] void serve(std::string_view what, const std::string& request_text) {
  const json request = json::parse(request_text, nullptr, false);
  if (!request.is_object()) fail(common::Error("invalid_request", "the update check's request is not a JSON object"));
  FeedConfig config;
  try {
    config = config_of(request);
  } catch (const json::exception&) {
    fail(common::Error("invalid_request", "the update check's request is incomplete"));
  }
  const Cancelled never = [] { return false; };  // the parent ends the child to cancel
  if (what == FEED) {
    // The qualified name selects the function in the outer namespace; the one of the same name in
    // this namespace would start another child.
    auto release = updater::query_feed(config, never);
    if (!release) fail(release.error());
    // Stays null when the query succeeded without a release, which the parent can tell from an
    // error.
    json out = nullptr;
    if (*release) {
      const Release& r = **release;
      out = {{"version", r.version},
             {"notes", optional_text(r.notes)},
             {"pubDate", optional_text(r.pub_date)},
             {"url", r.url},
             {"signature", r.signature}};
    }
    write_all(json{{"release", out}}.dump() + "\n");
    ::_exit(0);
  }
  // contains() has to come first: operator[] on a const object requires the key to exist.
  if (what == PACKAGE && request.contains("url") && request["url"].is_string()) {
    auto package = updater::download_package(config, request["url"].get<std::string>(), never);
    if (!package) fail(package.error());
    // The size goes ahead of the raw bytes so that the parent can notice a package that was cut
    // short.
    write_all(json{{"bytes", package->size()}}.dump() + "\n");
    write_all(*package);
    ::_exit(0);
  }
  // Reached for an unknown mode word and for a package request without a text "url".
  fail(common::Error("invalid_request", "the update check was asked for nothing it does"));
}

}  // namespace

// These two arguments, then the mode word and the request from run_child(), make the four that
// run_if_requested() expects.
std::vector<std::string> this_program() { return {SELF, std::string(CHECK_FLAG)}; }

common::Result<std::optional<Release>> query_feed(const std::vector<std::string>& program, const FeedConfig& config,
                                                  const Cancelled& cancelled) {
  auto answer = run_child(program, FEED, request_of(config),
                          std::chrono::milliseconds(config.connect_timeout_ms + config.feed_timeout_ms),
                          2 * config.max_feed_bytes, cancelled);  // the release's texts, escaped
  if (!answer) return answer.take_error();
  // The conditional yields a copy, which the reference keeps alive. An answer without "release" is
  // treated like null: no release.
  const json& r = answer->head.contains("release") ? answer->head["release"] : json();
  if (r.is_null()) return std::optional<Release>{};
  if (!r.is_object() || !r.contains("version") || !r["version"].is_string() || !r.contains("url") ||
      !r["url"].is_string() || !r.contains("signature") || !r["signature"].is_string()) {
    return common::Error("transport_failed", "the update check answered something else than a release");
  }
  return std::optional<Release>(Release{r["version"].get<std::string>(), optional_text(r.value("notes", json())),
                                        optional_text(r.value("pubDate", json())), r["url"].get<std::string>(),
                                        r["signature"].get<std::string>()});
}

common::Result<std::string> download_package(const std::vector<std::string>& program, const FeedConfig& config,
                                             const std::string& url, const Cancelled& cancelled) {
  json request = request_of(config);
  request["url"] = url;
  auto answer = run_child(program, PACKAGE, request,
                          std::chrono::milliseconds(config.connect_timeout_ms + config.package_timeout_ms),
                          config.max_package_bytes, cancelled);
  if (!answer) return answer.take_error();
  const json& bytes = answer->head.contains("bytes") ? answer->head["bytes"] : json();
  // A missing, negative or fractional "bytes" is not an unsigned number and fails as well. If the
  // line says 5 and 3 bytes follow, the package is refused.
  if (!bytes.is_number_unsigned() || bytes.get<uint64_t>() != answer->rest.size()) {
    return common::Error(codes::DOWNLOAD_FAILED, "the update's package arrived incomplete");
  }
  return std::move(answer->rest);
}

void run_if_requested(int argc, char** argv) {
  // A normal start returns here and goes on; once the flag is present the function does not
  // return.
  if (argc < 2 || argv[1] == nullptr || std::string_view(argv[1]) != CHECK_FLAG) return;
  if (argc != 4) fail(common::Error("invalid_request", "usage: --sorvane-update-check feed|package <request>"));
  serve(argv[2], argv[3]);
}

}  // namespace updater::check_process
