// Downloads of one catalogue file against a loopback download host: resume,
// fallback, faults of the host, what each leaves on disk, the phases and the
// progress it reports; and the hashing and marker checks under them.
#include "offline/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_stderr.h"
#include "support/file_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using offline::Phase;
using testkit::ScriptedReply;

// Serves as the catalogue id and as the local file name. The two paths below differ, so a test can
// fail one address and leave the other working.
constexpr const char* ID = "speech-small";
constexpr const char* PRIMARY = "/v1/primary/speech-small";
constexpr const char* FALLBACK = "/fallback/speech-small";

// Bytes that differ everywhere, so a wrong offset shows in the digest.
std::string make_content(size_t n, uint32_t seed = 7) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (auto& c : s) {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each platform. The top
    // byte is used because the lowest byte of such a generator repeats after at most 256 steps,
    // which could hide an offset wrong by a multiple of 256.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// 307'200 bytes: at 16 KiB a piece, whole() sends 18 full pieces and one of 12'288 bytes. PREFIX
// is cut from this string during static initialisation and must therefore stay below it.
const std::string CONTENT = make_content(300 * 1024);

ScriptedReply whole(std::string body) {
  ScriptedReply r;
  r.content_type = "application/octet-stream";
  r.body = std::move(body);
  r.piece_bytes = 16 * 1024;
  return r;
}

// What is on disk before a download.
struct Disk {
  std::optional<std::string> file;     // <id>
  std::optional<std::string> marker;   // <id>.verified
  std::optional<std::string> partial;  // <id>.partial
};

// What the host does besides serving its files.
struct Host {
  bool primary_file = true;   // the primary path serves the content
  bool fallback = false;      // the entry has a fallback address
  bool fallback_file = true;  // ... which serves the content
  std::vector<ScriptedReply> primary_replies;  // queued before the file answers
  bool dead_primary = false;  // the primary address points at a closed port
  bool dead_fallback = false;
};

struct Row {
  std::string name;
  Disk before;
  Host host;
  std::string result;  // "" for success, else the message
  Disk after;          // what must be there (absent fields: must be absent)
  size_t requests = 0;
  std::optional<std::string> range;  // the first request's Range header (nothing: none)
  std::vector<std::string> phases;   // phases the download reported, in order
  size_t error_lines = 0;            // "[offline] download from ..." lines
  bool partial_prefix = false;       // a partial file of the content's first bytes is left (any length)
};

std::string hex_of(const std::string& s) { return common::sha256_hex(s); }

// The marker is the bare hex digest, without a line end; is_verified accepts no other form.
Disk verified() { return {.file = CONTENT, .marker = hex_of(CONTENT)}; }

// Breaks the connection in the middle of the body. This differs from a complete answer that is too
// short: a break leaves a partial file to resume from, while a short body fails verification and
// leaves nothing.
ScriptedReply dropped_after(size_t n, std::string body = CONTENT) {
  ScriptedReply r = whole(std::move(body));
  r.drop_after_body_bytes = n;
  return r;
}

// The Content-Range value is independent of the body, so a row can make the host claim a range
// other than the one asked for.
ScriptedReply ranged(std::string range_value, std::string body) {
  ScriptedReply r = whole(std::move(body));
  r.status = 206;
  r.headers.push_back({"Content-Range", std::move(range_value)});
  return r;
}

ScriptedReply status(int code) { return ScriptedReply::text(code, "text/plain", "no"); }

ScriptedReply redirect_to(std::string location) {
  ScriptedReply r = ScriptedReply::text(302, "text/plain", "");
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

const std::string PREFIX = CONTENT.substr(0, 1000);
const std::string UNREACHABLE(offline::UNREACHABLE_TEXT);

std::vector<Row> rows() {
  std::string longer = CONTENT + "x";
  std::string wrong = CONTENT;
  // One flipped bit keeps the length right, so the digest alone can tell this content from the
  // real one.
  wrong[5000] ^= 1;
  // The phase lists start after the initial "downloading". A fresh download therefore shows just
  // "verifying", while a resumed one shows "verifying" for hashing the prefix, "downloading" for
  // the rest and "verifying" for the end. A break keeps the partial file; a failed verification
  // deletes it. A partial longer than the file is dropped and the request carries no Range,
  // whereas one of full length is checked without a request.
  return {
      {"Fresh", {}, {}, "", verified(), 1, std::nullopt, {"verifying"}},
      {"ResumesWithRange", {.partial = PREFIX}, {}, "", verified(), 1, "bytes=1000-",
       {"verifying", "downloading", "verifying"}},
      {"DropAtByteN", {}, {.primary_replies = {dropped_after(100000)}}, std::string(offline::PAUSED_TEXT),
       {.partial = CONTENT.substr(0, 100000)}, 1, std::nullopt, {}},
      {"DropWhileResuming", {.partial = PREFIX},
       {.primary_replies = {[] {
          // With 307'200 bytes this reads "bytes 1000-307199/307200": the last position is
          // inclusive, hence the minus one.
          ScriptedReply r = ranged("bytes 1000-" + std::to_string(CONTENT.size() - 1) + "/" +
                                       std::to_string(CONTENT.size()),
                                   CONTENT.substr(1000));
          // Counts bytes of this answer, not of the file: 1000 already on disk plus 9000 received
          // gives the 10'000 bytes expected in the partial file.
          r.drop_after_body_bytes = 9000;
          return r;
        }()}},
       std::string(offline::PAUSED_TEXT), {.partial = CONTENT.substr(0, 10000)}, 1, "bytes=1000-",
       {"verifying", "downloading"}},
      {"WrongContentRange", {.partial = PREFIX},
       {.primary_replies = {ranged("bytes 0-" + std::to_string(CONTENT.size() - 1) + "/" + std::to_string(CONTENT.size()),
                                   CONTENT)}},
       std::string(offline::INVALID_RESUME_TEXT), {.partial = PREFIX}, 1, "bytes=1000-", {"verifying", "downloading"}},
      {"MissingContentRange", {.partial = PREFIX},
       {.primary_replies = {[] {
          ScriptedReply r = whole(CONTENT.substr(1000));
          // Status 206 without a Content-Range does not say where the bytes belong, so the
          // download must refuse to append them and leave the prefix as it was.
          r.status = 206;
          return r;
        }()}},
       std::string(offline::INVALID_RESUME_TEXT), {.partial = PREFIX}, 1, "bytes=1000-", {"verifying", "downloading"}},
      {"WholeFileAnswerToRange", {.partial = PREFIX}, {.primary_replies = {whole(CONTENT)}}, "", verified(), 1,
       "bytes=1000-", {"verifying", "downloading", "verifying"}},
      {"PrimaryMissingFallbackServes", {}, {.primary_file = false, .fallback = true}, "", verified(), 2, std::nullopt,
       {"verifying"}, 1},
      {"ServerErrorThenFallback", {}, {.fallback = true, .primary_replies = {status(503)}}, "", verified(), 2,
       std::nullopt, {"verifying"}, 1},
      {"TwoMissingAddresses", {.partial = PREFIX}, {.primary_file = false, .fallback = true, .fallback_file = false},
       UNREACHABLE, {.partial = PREFIX}, 2, "bytes=1000-", {"verifying", "downloading"}, 2},
      {"TwoDeadAddresses", {}, {.fallback = true, .dead_primary = true, .dead_fallback = true}, UNREACHABLE, {}, 0,
       std::nullopt, {}, 2},
      {"ServerErrorWithoutFallback", {}, {.primary_replies = {status(500)}}, UNREACHABLE, {}, 1, std::nullopt, {}, 1},
      {"RedirectOnHttpsFollowed", {}, {.primary_file = false, .fallback = false, .primary_replies = {}}, "", verified(),
       2, std::nullopt, {"verifying"}},  // primary replies set in the test body (needs the host's address)
      {"RedirectToHttpRefused", {}, {.fallback = true}, "", verified(), 2, std::nullopt, {"verifying"}, 1},
      {"PartialLongerThanFile", {.partial = CONTENT + "extra"}, {}, "", verified(), 1, std::nullopt, {"verifying"}},
      {"PartialCompleteAndRight", {.partial = CONTENT}, {}, "", verified(), 0, std::nullopt, {"verifying", "downloading",
                                                                                            "verifying"}},
      {"PartialCompleteButWrong", {.partial = wrong}, {}, std::string(offline::VERIFICATION_FAILED_TEXT), {}, 0,
       std::nullopt, {"verifying", "downloading", "verifying"}},
      {"CompleteAndMarked", verified(), {}, "", verified(), 0, std::nullopt, {}},
      {"MarkerWithLineEnd", {.file = CONTENT, .marker = hex_of(CONTENT) + "\n"}, {}, "", verified(), 0, std::nullopt,
       {"verifying"}},
      {"CompleteWithoutMarker", {.file = CONTENT}, {}, "", verified(), 0, std::nullopt, {"verifying"}},
      {"CompleteButWrongDigest", {.file = wrong}, {}, "", verified(), 1, std::nullopt,
       {"verifying", "downloading", "verifying"}},
      {"MoreBytesThanExpected", {}, {.primary_replies = {whole(longer)}}, std::string(offline::TOO_LARGE_TEXT), {}, 1,
       std::nullopt, {}, 0, true},
      {"WrongBytes", {}, {.primary_replies = {whole(wrong)}}, std::string(offline::VERIFICATION_FAILED_TEXT), {}, 1,
       std::nullopt, {"verifying"}},
      {"ShortBody", {}, {.primary_replies = {whole(CONTENT.substr(0, 5000))}},
       std::string(offline::VERIFICATION_FAILED_TEXT), {}, 1, std::nullopt, {"verifying"}},
  };
}

// A port nobody listens on: bound, never listened on, closed.
std::string dead_address() { return "https://127.0.0.1:9/nothing"; }

// One row of the table; a failed assertion ends the row alone.
void check_row(const Row& row) {
  // The host takes its certificate from the authority, so the authority is made first and, as
  // locals are destroyed in reverse, goes last.
  testkit::TlsTestCa ca;
  testkit::FileServer host(ca);
  testkit::TempDir root;
  const fs::path file = root.path() / ID;

  if (row.before.file) testkit::write_file(file, *row.before.file);
  if (row.before.marker) testkit::write_file(offline::derived_path(file, "verified"), *row.before.marker);
  if (row.before.partial) testkit::write_file(offline::derived_path(file, "partial"), *row.before.partial);

  if (row.host.primary_file) host.put(PRIMARY, CONTENT);
  if (row.host.fallback_file) host.put(FALLBACK, CONTENT);
  for (const auto& r : row.host.primary_replies) host.server().enqueue("GET", PRIMARY, r);
  // These two rows need the host's address, which is not known when the table is built, so they
  // are recognised by name. Renaming one in the table alone would drop its redirect.
  if (row.name == "RedirectOnHttpsFollowed") {
    host.put("/moved/speech-small", CONTENT);
    host.server().enqueue("GET", PRIMARY, redirect_to(host.url("/moved/speech-small")));
  }
  if (row.name == "RedirectToHttpRefused") {
    // Same port and path as the primary address, with just the scheme lowered to http. The row
    // expects one failure line and a second request, which goes to the fallback.
    host.server().enqueue("GET", PRIMARY,
                          redirect_to("http://127.0.0.1:" + std::to_string(host.server().port()) + PRIMARY));
  }

  // Length and digest always describe CONTENT, whatever the host is told to send, so the altered
  // answers are measured against the right file.
  offline::PackFile entry{.id = ID,
                         .url = row.host.dead_primary ? dead_address() : host.url(PRIMARY),
                         .bytes = CONTENT.size(),
                         .sha256 = hex_of(CONTENT)};
  if (row.host.fallback) entry.fallback_url = row.host.dead_fallback ? dead_address() : host.url(FALLBACK);

  offline::EngineOptions options;
  // The host's certificate is signed by the test authority, which the client must be told to
  // accept or the TLS handshake would fail.
  options.download.ca_file = ca.ca_file().string();
  offline::EngineState engine(options);
  // Setup sets "downloading" before each file; the list holds the changes from there.
  engine.with_state([](offline::State& s) { s.status.phase = Phase::Downloading; });
  std::vector<std::string> phases;
  Phase last = Phase::Downloading;
  offline::SetupScope scope(engine, engine.generation(), [&] {
    const Phase p = engine.with_state([](offline::State& s) { return s.status.phase; });
    // A notice also comes for progress, so a phase is recorded only when it differs from the last
    // one seen. "last" starts at the phase set above, which keeps the initial "downloading" out of
    // the list.
    if (p != last) phases.emplace_back(offline::phase_word(p));
    last = p;
  });

  testkit::CapturedStderr err;
  auto st = offline::download_file(scope, engine.options().download, entry, file, 0);
  EXPECT_EQ(st ? "" : st.error().message, row.result);

  // The comparison sits inside EXPECT_TRUE so that a mismatch prints the size and not hundreds of
  // KiB of binary data. A failed ASSERT leaves this lambda only, and the remaining checks still
  // run.
  auto check = [&](const fs::path& p, const std::optional<std::string>& want, const char* what) {
    if (want) {
      ASSERT_TRUE(fs::exists(p)) << what;
      EXPECT_TRUE(testkit::read_file(p) == *want) << what << " differs (" << fs::file_size(p) << " bytes)";
    } else {
      EXPECT_FALSE(fs::exists(p)) << what << " is left";
    }
  };
  check(file, row.after.file, "the file");
  check(offline::derived_path(file, "verified"), row.after.marker, "the marker");
  // How much was written before the excess was noticed depends on how the data arrived, so the
  // length is left open. What remains must be a true prefix, shorter than the file, so that a
  // later download can resume from it.
  if (row.partial_prefix) {
    ASSERT_TRUE(fs::exists(offline::derived_path(file, "partial")));
    const std::string left = testkit::read_file(offline::derived_path(file, "partial"));
    EXPECT_TRUE(left.size() < CONTENT.size() && CONTENT.starts_with(left)) << left.size();
  } else {
    check(offline::derived_path(file, "partial"), row.after.partial, "the partial file");
  }

  const auto requests = host.server().requests();
  EXPECT_EQ(requests.size(), row.requests);
  if (!requests.empty()) {
    // Only the first request is compared. An empty optional on both sides means that no Range
    // header was sent.
    EXPECT_EQ(requests[0].header("range"), row.range);
  }
  EXPECT_EQ(phases, row.phases);

  size_t lines = 0;
  for (const auto& line : err.lines()) {
    if (line.starts_with("[offline] download from ")) {
      ++lines;
      EXPECT_NE(line.find(" failed: "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(lines, row.error_lines) << err.text();
  if (row.error_lines > 0 && !row.host.dead_primary) {
    // The first line must name the main address, which shows that it was tried before the
    // fallback.
    EXPECT_EQ(err.lines().front().rfind("[offline] download from " + entry.url + " failed: ", 0), 0u) << err.text();
  }
}

// The rows run in one test: they are made when it runs, not at every start
// of this test program (some hold hundreds of KiB).
TEST(DownloadTable, ResultAndFilesLeft) {
  for (const Row& row : rows()) {
    // check_row does not print the row's name, so the trace adds it to the failures reported from
    // there.
    SCOPED_TRACE(row.name);
    check_row(row);
  }
}

// Members are initialised in the order they are declared, and later ones read earlier ones: the
// host needs the authority, the entry needs the host's address and the engine needs the
// certificate path. Moving one upwards would make it use an object that does not exist yet.
struct Fixture {
  testkit::TlsTestCa ca;
  testkit::FileServer host{ca};
  testkit::TempDir root;
  fs::path file = root.path() / ID;
  offline::PackFile entry{.id = ID, .url = host.url(PRIMARY), .bytes = CONTENT.size(), .sha256 = hex_of(CONTENT)};
  offline::EngineState engine{[&] {
    offline::EngineOptions o;
    o.download.ca_file = ca.ca_file().string();
    return o;
  }()};
};

TEST(DownloadTest, ReportsProgressFromTheBaseUpToTheFileAndNotMoreOftenThanAsked) {
  Fixture f;
  f.host.put(PRIMARY, CONTENT);
  std::vector<uint64_t> seen;
  offline::SetupScope scope(f.engine, f.engine.generation(), [&] {
    seen.push_back(f.engine.with_state([](offline::State& s) { return s.status.downloaded_bytes; }));
  });
  offline::DownloadOptions every_chunk = f.engine.options().download;
  // A zero interval lets each received chunk report, so at least two reports are certain to come.
  every_chunk.progress_interval = 0ms;
  ASSERT_TRUE(offline::download_file(scope, every_chunk, f.entry, f.file, 5000));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The last argument, 5000, stands for bytes of files finished earlier and is added to the
  // figure. Reports therefore lie above 5000 and at most at 5000 + 307'200 = 312'200.
  EXPECT_GT(seen.front(), 5000u);
  EXPECT_LE(seen.back(), 5000u + CONTENT.size());

  // With the usual interval a report comes once an interval has run since the
  // request began: a quick download reports no progress at all, a slow one (a
  // loaded machine) no more reports than whole intervals it took.
  fs::remove(f.file);
  fs::remove(offline::derived_path(f.file, "verified"));
  // The first download left its final figure here. Without the reset, the notice for "verifying"
  // would repeat it as the first value seen and be counted as a report below.
  f.engine.with_state([](offline::State& s) { s.status.downloaded_bytes = 0; });
  seen.clear();
  const auto interval = f.engine.options().download.progress_interval;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(offline::download_file(scope, f.engine.options().download, f.entry, f.file, 5000));
  const auto took = std::chrono::steady_clock::now() - started;
  size_t reports = 0;  // each report moves the figure on; the phases' notices repeat it
  // Adds one for each rise: the figures 0, 105'000, 105'000 give 0 + 1 + 0 = 1, since the last is
  // just a phase notice.
  for (size_t i = 0; i < seen.size(); ++i) reports += seen[i] > (i ? seen[i - 1] : 0);
  // The division drops the fraction, so 2.5 intervals allow two reports and a download shorter
  // than one interval allows none.
  EXPECT_LE(reports, static_cast<size_t>(took / interval)) << "in " << (took / 1ms) << " ms";
}

TEST(DownloadTest, ASupersededDownloadStopsAndKeepsItsPartialFileAndChangesNoStatus) {
  Fixture f;
  testkit::write_file(offline::derived_path(f.file, "partial"), PREFIX);
  // The stop comes while the host is answering.
  f.host.server().set_fallback([&](const testkit::RecordedRequest&) {
    // Makes the scope's generation out of date while the request is under way. The reply is a
    // valid continuation of the prefix, so an unchanged partial file proves that the check comes
    // before the bytes are written.
    f.engine.advance_generation();
    ScriptedReply r = ranged("bytes 1000-" + std::to_string(CONTENT.size() - 1) + "/" + std::to_string(CONTENT.size()),
                             CONTENT.substr(1000));
    return r;
  });
  int notified = 0;
  offline::SetupScope scope(f.engine, f.engine.generation(), [&] { ++notified; });
  // Taken after the scope exists, so a notice sent while it was being made would not count.
  const int before = notified;
  auto st = offline::download_file(scope, f.engine.options().download, f.entry, f.file, 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "Cancelled");
  EXPECT_EQ(testkit::read_file(offline::derived_path(f.file, "partial")), PREFIX);
  EXPECT_FALSE(fs::exists(f.file));
  EXPECT_EQ(notified - before, 2);  // "verifying" and "downloading" for the resumed prefix, nothing after the stop
}

TEST(DownloadTest, AHostThatStopsSendingPausesTheDownloadAfterTheReadTimeOut) {
  Fixture f;
  ScriptedReply stalls = whole(CONTENT);
  // The first piece is 100'000 bytes and the next is due 10 s later, so exactly that much is on
  // disk when the read times out.
  stalls.piece_bytes = 100000;
  stalls.piece_delay = 10s;  // cut short when the server goes
  f.host.server().enqueue("GET", PRIMARY, stalls);
  offline::SetupScope scope(f.engine, f.engine.generation());
  offline::DownloadOptions quick = f.engine.options().download;
  quick.read_timeout = 500ms;  // past the first piece's arrival, even on a loaded machine
  const auto start = std::chrono::steady_clock::now();
  auto st = offline::download_file(scope, quick, f.entry, f.file, 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, offline::PAUSED_TEXT);
  // Well under the 10 s pause between pieces, so the read time-out must have ended the download
  // and not the arrival of more data.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(testkit::read_file(offline::derived_path(f.file, "partial")), CONTENT.substr(0, 100000));
}

// Something other than a regular file where the download keeps its files: a
// link is never written or read through, and a pipe never waited on.
TEST(DownloadTest, ALinkOrAPipeInPlaceOfTheFilesIsRefusedAtOnce) {
  enum class Put { Link, Pipe };
  struct Case {
    const char* name;
    const char* at;  // "partial", "file" or "verified"
    Put put;
    bool complete_file = false;  // the whole file is there too
    std::string result;          // "" for success, else the start of the message
  };
  // A link or pipe in place of the file or its partial is an error. A pipe as the marker is not:
  // the complete file is hashed again and verified, and the marker is replaced.
  const Case cases[] = {
      {"partial file is a link", "partial", Put::Link, false, "Could not open "},
      {"partial file is a pipe", "partial", Put::Pipe, false, "Could not open "},
      {"file is a link", "file", Put::Link, false, "Could not read "},
      {"file is a pipe", "file", Put::Pipe, false, "Could not read "},
      {"marker is a pipe", "verified", Put::Pipe, true, ""},
  };
  for (const auto& c : cases) {
    // Left running (and leaked) should the download block, so the test can fail instead of hanging.
    auto* f = new Fixture;
    f->host.put(PRIMARY, CONTENT);
    const fs::path at = std::string(c.at) == "file" ? f->file : offline::derived_path(f->file, c.at);
    const fs::path victim = f->root.path() / "elsewhere" / "victim";
    testkit::write_file(victim, CONTENT);  // the right bytes: a link to them is still refused
    if (c.complete_file) testkit::write_file(f->file, CONTENT);
    if (c.put == Put::Link) {
      fs::create_symlink(victim, at);
    } else {
      // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
      // here, so a plain open would hang.
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << c.name;
    }
    // Shared with the detached thread, so the promise is still there if the thread finishes after
    // this loop has moved on.
    auto done = std::make_shared<std::promise<common::Status>>();
    auto result = done->get_future();
    std::thread([f, done] {
      offline::SetupScope scope(f->engine, f->engine.generation());
      done->set_value(offline::download_file(scope, f->engine.options().download, f->entry, f->file, 0));
    }).detach();
    if (result.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": the download blocked";
      // Skips the delete below, because the blocked thread is still using the fixture.
      continue;
    }
    auto st = result.get();
    if (c.result.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message;
      EXPECT_TRUE(offline::is_verified(f->file, f->entry)) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_TRUE(st.error().message.starts_with(c.result + at.string() + ": it is ")) << c.name << ": "
                                                                                        << st.error().message;
      // symlink_status looks at the link itself, so this passes while the link or pipe is still in
      // place, and fails if a regular file was put there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(f->file)) && fs::is_regular_file(fs::symlink_status(f->file)))
          << c.name;
    }
    EXPECT_EQ(testkit::read_file(victim), CONTENT) << c.name << ": written through the link";
    EXPECT_EQ(f->host.server().requests().size(), 0u) << c.name << ": refused before any request";
    delete f;
  }
}

TEST(HashTest, PrefixStateContinuesToTheWholeDigest) {
  testkit::TempDir dir;
  // Longer than one hash buffer, so hashing takes more than one read and ends on an incomplete
  // one.
  const std::string big = make_content(offline::HASH_BUFFER_BYTES + 12345, 3);
  testkit::write_file(dir.path() / "f", big);
  const std::string whole = common::sha256_hex(big);
  // The limits cover nothing, one byte, exactly one buffer, the whole file and more than the file.
  // UINT64_MAX would expose an overflow in adding to the limit.
  for (uint64_t limit : {uint64_t(0), uint64_t(1), uint64_t(offline::HASH_BUFFER_BYTES), uint64_t(big.size()),
                         uint64_t(big.size() + 1000), UINT64_MAX}) {
    auto state = offline::hash_prefix(dir.path() / "f", limit);
    ASSERT_TRUE(state);
    // A limit past the end hashes just what is there. The clamp is needed as well because substr
    // throws when the start lies beyond the end; a start equal to the size gives an empty rest.
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(limit, big.size()));
    state->update(std::string_view(big).substr(taken));
    EXPECT_EQ(state->hex(), whole) << limit;
  }
  EXPECT_EQ(*offline::hash_file(dir.path() / "f"), whole);
  EXPECT_FALSE(offline::hash_file(dir.path() / "missing"));
}

TEST(HashTest, VerifiedNeedsTheLengthAndTheExactMarker) {
  testkit::TempDir dir;
  const fs::path file = dir.path() / "speed-sample";
  testkit::write_file(file, "abc");
  const offline::PackFile entry{.id = "speed-sample", .bytes = 3, .sha256 = hex_of("abc")};
  struct Case {
    std::optional<std::string> marker;
    uint64_t bytes;
    bool verified;
  };
  // The comparison is exact, so a line end, a leading blank or a missing character makes the
  // marker invalid. download_file recovers from that by hashing the file again, as the
  // MarkerWithLineEnd row shows. The wrong length of 4 fails even with the right digest in the
  // marker.
  const Case cases[] = {
      {hex_of("abc"), 3, true},        {hex_of("abc") + "\n", 3, false}, {" " + hex_of("abc"), 3, false},
      {hex_of("abd"), 3, false},       {std::nullopt, 3, false},         {hex_of("abc"), 4, false},
      {hex_of("abc").substr(1), 3, false},
  };
  for (const auto& c : cases) {
    const fs::path marker = offline::derived_path(file, "verified");
    // Clears the marker of the previous case, otherwise the case without one would find it.
    // Removing a file that does not exist is no error.
    fs::remove(marker);
    if (c.marker) testkit::write_file(marker, *c.marker);
    offline::PackFile s = entry;
    s.bytes = c.bytes;
    EXPECT_EQ(offline::is_verified(file, s), c.verified) << c.marker.value_or("(none)") << " " << c.bytes;
  }
}

TEST(HashTest, DerivedNamesReplaceTheExtension) {
  // A name without a dot gets the suffix appended, and otherwise just the last extension is
  // replaced. Two files in one folder that differ only in that extension would thus share the same
  // derived name.
  EXPECT_EQ(offline::derived_path("/r/speech-small", "partial"), fs::path("/r/speech-small.partial"));
  EXPECT_EQ(offline::derived_path("/r/libllama.0.dylib", "installing"), fs::path("/r/libllama.0.installing"));
  EXPECT_EQ(offline::derived_path("/r/llama-server", "installing"), fs::path("/r/llama-server.installing"));
}

}  // namespace
