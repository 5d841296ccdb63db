// Link downloads against fake tools of our own: a release server on
// loopback (TLS with the test CA) serves a fake yt-dlp (a shell script that
// logs its arguments, plays a scenario and prints the line protocol) and
// Deno archives; the pins are the fakes' own digests.
#include "import/link_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "import/link_address.h"
#include "import/link_tools.h"
#include "support/archive_builder.h"
#include "support/eventually.h"
#include "support/fake_link_tools.h"
#include "support/file_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using import::Line;

// A file that can't be opened reads as an empty string, not as an error, so comparing the result
// with a non-empty script also covers the case where the file is missing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates in place: an existing file keeps its permission bits, so a tool overwritten by a test
// stays executable, while a new file starts without them. The temporary stream closes at the end
// of the statement, so the next line already sees the full text. Parent directories must exist,
// because a failed open goes unreported.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

unsigned mode_of(const fs::path& path) {
  // Zeroed first, so a path that can't be stat'ed gives mode 0 and fails the comparison instead of
  // yielding stack garbage.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask keeps the setuid, setgid and sticky bits along with the nine permission bits, so an
  // unexpected special bit fails an exact comparison too.
  return st.st_mode & 07777;
}

// Running (a killed orphan may stay a zombie until its new parent reaps it).
bool alive(pid_t pid) {
  // The first three fields are the pid, the command name and the state letter. Once the process is
  // reaped the file is gone, the extraction fails and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  return stat >> pid_text >> name >> state && state != "Z" && state != "X";
}

// The pid the fake's "child" command wrote, once it is gone (bounded).
bool child_ended(const testkit::FakeYtDlp& fake) {
  // Read once, before the polling starts, so each poll looks at the same process.
  const pid_t pid = fake.child();
  return testkit::eventually([&] { return !alive(pid); }, 5s);
}

// Each test builds its own rig, so installed tools, the request log and run counts start fresh.
// What `tools()` returns holds a clock that points back into the rig, so it must not outlive the
// rig.
class LinkRig {
 public:
  // The import folder is made here, but the tools directory is not: creating it, with its mode, is
  // part of what the install test checks. The bytes served are kept in `script_` and `deno_zip_`,
  // so `options()` can derive matching pins from them.
  LinkRig() {
    fs::create_directories(folder());
    script_ = fake_.script();
    server_.put("/yt/yt-dlp_test", script_);
    deno_zip_ = testkit::zip({testkit::ArchiveItem::file("deno", "#!/bin/sh\nexit 0\n", 0755)});
    server_.put("/deno/deno_test.zip", deno_zip_);
  }

  import::LinkToolOptions options() const {
    // The digests come from the rig's own copies, not from what the server currently holds. A test
    // that puts other bytes at the same address therefore gets a pin mismatch without touching the
    // options.
    return {.tools_dir = root_.path() / "data" / "tools",
            .yt_dlp = {.address = server_.url("/yt/yt-dlp_test"), .sha256 = testkit::sha256_hex(script_)},
            .deno = {.address = server_.url("/deno/deno_test.zip"), .sha256 = testkit::sha256_hex(deno_zip_)},
            .search_path = "",
            .ca_file = ca_.ca_file().string()};
  }
  import::LinkTools tools(import::LinkToolOptions o) {
    // The clock reads `now` at call time, so a changed `now` is seen by a LinkTools that already
    // exists.
    return import::LinkTools(std::move(o), [this] { return now; });
  }
  import::LinkTools tools() { return tools(options()); }

  fs::path log() const { return root_.path() / "log"; }
  fs::path folder() const { return root_.path() / "meeting"; }
  fs::path tool() const { return root_.path() / "data" / "tools" / "yt-dlp"; }
  void scenario(const std::string& text, int run = 0) { fake_.scenario(text, run); }
  int runs() const { return fake_.runs(); }
  std::vector<std::string> argv(int run) const { return fake_.argv(run); }
  // Requests the release server had for a path.
  size_t asked(const std::string& path) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise; a path that was not requested counts 0.
    for (const auto& r : server_.server().requests()) n += r.path == path;
    return n;
  }

  // Builds a new LinkTools per call, but on the same directory, so a tool installed by one call is
  // found on disk by the next.
  common::Result<import::Fetched> download(const std::string& link, uint64_t max_minutes = 60,
                                           std::function<bool()> stop = {}) {
    auto t = tools();
    // Cleared first so that `progress` holds just this call's values, even when one test downloads
    // several times.
    progress.clear();
    return import::download_link(t, link, folder(), max_minutes,
                                 {.progress = [this](uint64_t p) { progress.push_back(p); }, .stop = std::move(stop)});
  }

  // A fixed instant in whole seconds, so file ages can be set exactly to the second and a
  // refreshed stamp compared with `==`.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::hours(500'000));
  std::vector<uint64_t> progress;
  // Members are built in declaration order: `server_` takes `ca_`, and `fake_` takes a path under
  // `root_`. Moving either above what it uses would read an unconstructed object.
  testkit::TlsTestCa ca_;
  testkit::FileServer server_{ca_};
  testkit::TempDir root_;
  testkit::FakeYtDlp fake_{root_.path() / "log"};
  std::string script_;
  std::string deno_zip_;
};

TEST(LinkLines, TheProtocolIsReadFieldByFieldAndRemoteTextOnlyAsJson) {
  using import::line::Channel;
  using import::line::Description;
  using import::line::File;
  using import::line::Info;
  using import::line::Progress;
  // Gives nullopt both for a line that doesn't parse and for one that parses as another kind, so
  // the checks below can't tell those two apart.
  auto percent = [](std::string_view text) -> std::optional<uint64_t> {
    auto l = import::parse_line(text);
    if (!l || !std::holds_alternative<Progress>(*l)) return std::nullopt;
    return std::get<Progress>(*l).percent;
  };
  // The fields are bytes so far, exact total and estimated total. Without an exact total the
  // estimate serves: 500 of 1000 is 50.
  EXPECT_EQ(percent("P 500 NA 1000"), 50u);
  // The exact total wins over the estimate: 500 of 2000 is 25, where the estimate of 1000 would
  // have given 50.
  EXPECT_EQ(percent("P 500 2000 1000"), 25u);
  // 1500 of 1000 would be 150, so the value is capped at 100.
  EXPECT_EQ(percent("P 1500 1000 NA"), 100u);
  // Nothing downloaded yet gives no progress line at all, not 0 percent.
  EXPECT_EQ(percent("P 0 1000 1000"), std::nullopt);
  EXPECT_EQ(percent("P 500 NA NA"), std::nullopt);

  auto info = [](std::string_view text) {
    auto l = import::parse_line(text);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't stand in a
    // lambda that returns one. A line that doesn't parse then yields an empty Info, and the checks
    // after it fail in the ordinary way.
    EXPECT_TRUE(l && std::holds_alternative<Info>(*l)) << text;
    return l ? std::get<Info>(*l) : Info{};
  };
  EXPECT_EQ(info("I 3600 \"Talk\"").minutes, 60u);
  // Minutes round up: 3600.5 / 60 is just over 60 and becomes 61, so half a second past a limit
  // counts as past it.
  EXPECT_EQ(info("I 3600.5 \"Talk\"").minutes, 61u);
  EXPECT_EQ(info("I NA \"Talk\"").minutes, std::nullopt);
  EXPECT_EQ(info("I NA \"Talk\"").title, "Talk");
  EXPECT_EQ(info("I 420").minutes, 7u);
  EXPECT_EQ(info("I 420").title, std::nullopt);
  // A length too large for the integer saturates at the maximum, so it still exceeds a limit
  // instead of wrapping to a small number.
  EXPECT_EQ(info("I 1e30 NA").minutes, std::numeric_limits<uint64_t>::max());
  // The decoded title is trimmed before it is compared with NA, so the padded form also counts as
  // no title.
  EXPECT_EQ(info("I 5 \"  NA \"").title, std::nullopt);
  // A title that carries protocol lines stays one title: no length, no file.
  const auto forged = info(R"(I 120 "Talk\nI 7200 \"x\"\nF \"/etc/passwd\"")");
  // The length is that of the real line, 120 / 60 = 2; the 7200 inside the title would have given
  // 120. In the raw string each \n is a JSON escape of two characters, so the parser gets one
  // physical line and the breaks appear only in the decoded title.
  EXPECT_EQ(forged.minutes, 2u);
  EXPECT_EQ(forged.title, "Talk\nI 7200 \"x\"\nF \"/etc/passwd\"");
  EXPECT_EQ(info("I 120 Talk raw").title, std::nullopt) << "not JSON: not a title";

  // Names are trimmed, and blank text, null or a number counts as absent. A path must be a JSON
  // string: the same path without quotes is refused. The tag has to match whole, so PP is not read
  // as P.
  const struct {
    std::string_view text;
    std::optional<Line> line;
  } rows[] = {
      {R"(C "  The Channel  ")", Channel{"The Channel"}},
      {"C NA", std::nullopt},
      {R"(C "")", std::nullopt},
      {R"(D "line one\nline two")", Description{"line one\nline two"}},
      {"D null", std::nullopt},
      {"D 42", std::nullopt},
      {R"(D "   ")", std::nullopt},
      {R"(F "/m/source.m4a")", File{"/m/source.m4a"}},
      {"F /m/source.m4a", std::nullopt},
      {"X 1", std::nullopt},
      {"PP 1 2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    auto got = import::parse_line(row.text);
    ASSERT_EQ(got.has_value(), row.line.has_value()) << row.text;
    if (!got) continue;
    // The kinds are compared before the contents, so the `std::get` calls below can't throw on a
    // differing alternative.
    ASSERT_EQ(got->index(), row.line->index()) << row.text;
    if (auto* c = std::get_if<Channel>(&*got)) EXPECT_EQ(c->name, std::get<Channel>(*row.line).name);
    if (auto* d = std::get_if<Description>(&*got)) EXPECT_EQ(d->text, std::get<Description>(*row.line).text);
    if (auto* f = std::get_if<File>(&*got)) EXPECT_EQ(f->path, std::get<File>(*row.line).path);
  }
}

TEST(LinkLines, FailureTextsBecomeOneSentence) {
  // The last ERROR line supplies the message, with its bracketed extractor name, id and trailing
  // line break removed. Without an ERROR line the general sentence stands in. Whether a failure is
  // permanent is checked separately, as it decides on retries and not on wording.
  const struct {
    std::string_view err;
    bool permanent;
    std::string message;
  } rows[] = {
      {"ERROR: [youtube] abc: Video unavailable\n", true, "Couldn't download that link: Video unavailable"},
      {"ERROR: [generic] Unsupported URL: https://x/\n", true, "Sorvane couldn't find audio or video at that link."},
      {"ERROR: first\nERROR: unable to download: timed out\r\n\n", false,
       "Couldn't download that link: unable to download: timed out"},
      {"ERROR: [x] id-1: HTTP Error 404: Not Found", true, "Couldn't download that link: HTTP Error 404: Not Found"},
      {"WARNING: slow\n", false, std::string(import::LINK_DOWNLOAD_FAILED)},
      {"", false, std::string(import::LINK_DOWNLOAD_FAILED)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(import::permanent(row.err), row.permanent) << row.err;
    EXPECT_EQ(import::error_message(row.err), row.message) << row.err;
  }
}

TEST(LinkAddress, LinksAreNormalisedAndOnlyHttpWithAHostIsTaken) {
  const struct {
    std::string_view pasted;
    std::optional<std::string> text;
    std::string title;
  } rows[] = {
      {"  HTTPS://WWW.WWW.Example.com  ", "https://www.www.example.com/", "example.com"},
      {"http://Example.com:8080/a/../b?q=1#t", "http://example.com:8080/b?q=1#t", "example.com"},
      {"https://wwwx.example/v", "https://wwwx.example/v", "wwwx.example"},
      // A host outside ASCII goes by its ASCII form.
      {"https://Bücher.example/x", "https://xn--bcher-kva.example/x", "xn--bcher-kva.example"},
      {"https://xn--bcher-kva.example/x", "https://xn--bcher-kva.example/x", "xn--bcher-kva.example"},
      {"https://a\xE2\x80\x8D""b.example/", std::nullopt, ""},  // a joiner where none may stand
      {"ftp://example.com/a", std::nullopt, ""},
      {"file:///etc/passwd", std::nullopt, ""},
      {"example.com/video", std::nullopt, ""},
      {"https://", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"-https://example.com", std::nullopt, ""},
  };
  for (const auto& row : rows) {
    auto link = import::parse_link(row.pasted);
    ASSERT_EQ(link.has_value(), row.text.has_value()) << row.pasted;
    if (!link) continue;
    EXPECT_EQ(link->text, *row.text);
    EXPECT_EQ(import::provisional_title(link->host), row.title);
  }
  // The domain has to match at a label boundary and at the end of the host: m.youtube.com counts,
  // notyoutube.com lacks the dot, and youtube.com.evil.example ends in another domain.
  for (auto [link, youtube] : {std::pair{"https://www.YouTube.com/watch?v=1", true}, {"https://youtu.be/x", true},
                               {"https://m.youtube.com/x", true}, {"https://notyoutube.com/x", false},
                               {"https://youtube.com.evil.example/", false}, {"nonsense", false}}) {
    EXPECT_EQ(import::is_youtube(link), youtube) << link;
  }
}

TEST(LinkTools, TheFirstRunInstallsThePinnedToolAndNothingElseIsEverInstalled) {
  LinkRig rig;
  auto tools = rig.tools();
  auto path = tools.yt_dlp();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, rig.tool());
  EXPECT_EQ(mode_of(rig.tool()), 0755u);
  EXPECT_EQ(mode_of(rig.tool().parent_path()), 0700u);
  EXPECT_EQ(read(rig.tool()), rig.script_);
  EXPECT_FALSE(fs::exists(rig.tool().string() + ".download"));
  EXPECT_EQ(rig.asked("/yt/yt-dlp_test"), 1u);
  ASSERT_TRUE(tools.yt_dlp());
  EXPECT_EQ(rig.asked("/yt/yt-dlp_test"), 1u) << "an installed tool is not fetched again";

  // A file that is not the pinned one, a missing file and a placeholder pin:
  // refused, and no tool is left behind.
  fs::remove_all(rig.tool().parent_path());
  // `script_` is unchanged, so the pin still describes the old bytes and the served file no longer
  // matches it.
  rig.server_.put("/yt/yt-dlp_test", rig.script_ + "echo changed\n");
  auto wrong = rig.tools().yt_dlp();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, import::TOOL_FETCH_FAILED);
  rig.server_.remove("/yt/yt-dlp_test");
  auto gone = rig.tools().yt_dlp();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, import::TOOL_FETCH_FAILED);
  auto unpinned = rig.options();
  unpinned.yt_dlp.sha256 = "unpinned";
  // Counts requests for all paths, so a fetch from any address would show.
  const size_t before = rig.server_.server().requests().size();
  auto refused = rig.tools(unpinned).yt_dlp();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, import::TOOL_NOT_PINNED);
  EXPECT_EQ(rig.server_.server().requests().size(), before) << "nothing is asked for against a placeholder";
  // `is_empty` throws if the directory is missing, so this also requires that the directory was
  // made again and holds no partial download.
  EXPECT_TRUE(fs::is_empty(rig.tool().parent_path()));
}

TEST(LinkTools, AStaleStampChecksTheToolAgainstItsPinOnceADay) {
  LinkRig rig;
  ASSERT_TRUE(rig.tools().yt_dlp());
  // The order matters: writing sets the modification time to the real clock, so the stamp has to
  // be set afterwards. The altered content shows whether the pin was compared, since a tool that
  // is merely trusted by its stamp stays altered.
  auto stamp_at = [&](std::chrono::seconds age) {
    write(rig.tool(), "#!/bin/sh\necho tampered\n");
    fs::last_write_time(rig.tool(), std::chrono::file_clock::from_sys(rig.now - age));
  };
  const struct {
    std::chrono::seconds age;
    // A stamp exactly one day old (86,400 s) still holds, and one second more does not. A stamp 60
    // s in the future is not believed either, otherwise it could put off the check.
    bool checked;
  } rows[] = {{86'400s, false}, {86'401s, true}, {-60s, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.age.count());
    const size_t before = rig.asked("/yt/yt-dlp_test");
    stamp_at(row.age);
    ASSERT_TRUE(rig.tools().yt_dlp());
    // A check finds the altered file and costs one download; a trusted stamp costs none.
    EXPECT_EQ(rig.asked("/yt/yt-dlp_test"), before + (row.checked ? 1 : 0));
    EXPECT_EQ(read(rig.tool()) == rig.script_, row.checked);
    if (row.checked) {
      EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(rig.tool())), rig.now);
    }
  }
  // A pinned file whose stamp is stale is checked without a download.
  fs::last_write_time(rig.tool(), std::chrono::file_clock::from_sys(rig.now - 90'000s));
  write(rig.tool(), rig.script_);
  // 90,000 s is past the 86,400 s limit, so the pin is compared. The content matches, so nothing
  // is fetched and the stamp moves to `now`, which starts a new day.
  fs::last_write_time(rig.tool(), std::chrono::file_clock::from_sys(rig.now - 90'000s));
  const size_t before = rig.asked("/yt/yt-dlp_test");
  ASSERT_TRUE(rig.tools().yt_dlp());
  EXPECT_EQ(rig.asked("/yt/yt-dlp_test"), before);
  EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(rig.tool())), rig.now);
}

TEST(LinkTools, ASystemYtDlpIsUsedAsItIs) {
  LinkRig rig;
  const fs::path bin = rig.root_.path() / "bin";
  fs::create_directories(bin);
  write(bin / "yt-dlp", rig.script_);
  // A file made by `write` isn't executable, and the tool has to be run from here.
  fs::permissions(bin / "yt-dlp", fs::perms(0755));
  auto options = rig.options();
  // The relative entry and the directory that doesn't exist come first, so the lookup has to pass
  // over both to reach `bin`.
  options.search_path = "relative/bin:" + (rig.root_.path() / "empty").string() + ":" + bin.string();
  rig.scenario("out I 5 \"Song\"\nfile\n");
  auto tools = rig.tools(options);
  auto fetched = import::download_link(tools, "https://example.com/a", rig.folder(), 60, {});
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(fetched->title, "Song");
  EXPECT_TRUE(rig.server_.server().requests().empty()) << "nothing is downloaded";
  EXPECT_FALSE(fs::exists(rig.tool()));
}

TEST(LinkTools, DenoComesOnlyAsTheArchivesEntryNamedDeno) {
  LinkRig rig;
  auto tools = rig.tools();
  // `deno()` just reports what is installed; fetching it is left to `install_deno()`.
  EXPECT_EQ(tools.deno(), std::nullopt);
  auto deno = tools.install_deno();
  ASSERT_TRUE(deno) << deno.error().message;
  EXPECT_EQ(*deno, rig.tool().parent_path() / "deno");
  EXPECT_EQ(mode_of(*deno), 0755u);
  EXPECT_EQ(tools.deno(), *deno);

  fs::remove(*deno);
  const std::string nested = testkit::zip({testkit::ArchiveItem::file("bin/deno", "#!/bin/sh\n", 0755)});
  rig.server_.put("/deno/deno_test.zip", nested);
  auto options = rig.options();
  // The pin matches the nested archive, so the digest check passes and the refusal can come only
  // from the entry being bin/deno instead of deno.
  options.deno.sha256 = testkit::sha256_hex(nested);
  auto refused = rig.tools(options).install_deno();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, import::TOOL_FETCH_FAILED);
  EXPECT_FALSE(fs::exists(*deno));
}

TEST(LinkDownload, ARunGivesTheFileAndWhatThePageSaid) {
  LinkRig rig;
  rig.scenario(
      "out I 120.5 \"A talk\"\n"
      "out C \"Channel\"\n"
      "out D \"About it.\\nMore.\"\n"
      "out unrelated chatter\n"
      "out P 50 100 NA\n"
      "out P 100 100 NA\n"
      "err WARNING: nothing\n"
      "file\n");
  auto fetched = rig.download("-https://example.com/v");
  ASSERT_TRUE(fetched) << fetched.error().message;
  // The accepted path comes back resolved, so the folder is made canonical too; a symlink in the
  // temp directory's path would otherwise break the comparison.
  EXPECT_EQ(fetched->path, fs::canonical(rig.folder()) / "source.m4a");
  EXPECT_EQ(fetched->title, "A talk");
  EXPECT_EQ(fetched->channel, "Channel");
  EXPECT_EQ(fetched->description, "About it.\nMore.");
  // 50 of 100 and 100 of 100 bytes. The chatter line and the metadata lines add no progress
  // values.
  EXPECT_EQ(rig.progress, (std::vector<uint64_t>{50, 100}));
  EXPECT_EQ(rig.runs(), 1);
  // Compared as a whole, because order carries meaning: "--" has to stand right before the link.
  // The print templates produce the I, C, D and F lines that `parse_line` reads, with remote text
  // in the JSON form (j). In the format list a slash means "else", so audio alone in m4a is tried
  // first.
  const std::vector<std::string> expected = {
      "--ignore-config", "--no-playlist", "--playlist-items", "1", "--no-warnings", "--newline", "--quiet",
      "--progress", "--no-simulate", "--progress-template",
      "download:P %(progress.downloaded_bytes)s %(progress.total_bytes)s %(progress.total_bytes_estimate)s",
      "--print", "video:I %(duration)s %(title)j", "--print", "video:C %(channel,uploader)j", "--print",
      "video:D %(description)j", "--print", "after_move:F %(filepath)j", "-f",
      "ba[ext=m4a]/ba[ext=mp3]/ba[ext=aac]/b[ext=mp4]/b[ext=m4a]/b[ext=mp3]/ba/b", "-o",
      (rig.folder() / "source.%(ext)s").string(), "--",
      "-https://example.com/v"};  // a link that looks like an option stays the link
  EXPECT_EQ(rig.argv(1), expected);
  // A "%" in the folder's path is the folder's, not a template field.
  const auto args = import::download_arguments(std::nullopt, "/home/a%(id)s/m", "https://example.com/");
  // The list ends with the output path, "--" and the link, so the path is third from the end. The
  // folder's % is doubled, while the appended %(ext)s stays a live field.
  EXPECT_EQ(args[args.size() - 3], "/home/a%%(id)s/m/source.%(ext)s");
}

TEST(LinkDownload, OnlyAFileDirectlyInTheFolderNamedSourceCounts) {
  LinkRig rig;
  const fs::path outside = rig.root_.path() / "secret.m4a";
  // A real file, so a path that leads here is refused for where it is and not because nothing
  // exists there.
  write(outside, "private");
  fs::create_directories(rig.folder() / "sub");
  write(rig.folder() / "sub" / "source.m4a", "x");
  write(rig.folder() / "other.m4a", "x");
  fs::create_symlink(outside, rig.folder() / "source.lnk");
  // A real "source.m4a" is there, so only a line read as a path could pass.
  write(rig.folder() / "source.m4a", "x");
  // In turn: outside the folder, in a subfolder, under another name, a link named source whose
  // target is outside, and a path that starts in the folder but climbs back out through "..".
  for (const fs::path& printed : {outside, rig.folder() / "sub" / "source.m4a", rig.folder() / "other.m4a",
                                  rig.folder() / "source.lnk", rig.folder() / "sub" / ".." / ".." / "secret.m4a"}) {
    SCOPED_TRACE(printed);
    // Restarts the count so that each path is judged on its own two runs.
    rig.fake_.reset_runs();
    // Also a raw path line after a title that tried to smuggle one in.
    rig.scenario("out I 10 \"t\\nF " + rig.folder().string() + "/source.m4a\"\nout F \"" + printed.string() +
                 "\"\nout F " + (rig.folder() / "source.m4a").string() + "\nerr ERROR: no file\n");
    auto fetched = rig.download("https://example.com/v");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, "Couldn't download that link: no file");
    EXPECT_EQ(rig.runs(), 2) << "a run without an accepted file is tried again";
  }
}

TEST(LinkDownload, RetriesFollowTheFailure) {
  LinkRig rig;
  // A permanent failure: one run.
  rig.scenario("err ERROR: [youtube] abc: Video unavailable\nexit 1\n");
  auto unavailable = rig.download("https://www.youtube.com/watch?v=abc");
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message, "Couldn't download that link: Video unavailable");
  EXPECT_EQ(rig.runs(), 1);

  // Two other failures elsewhere: two runs (the tool checked against its
  // pin between them), progress back to 0 after each.
  rig.fake_.reset_runs();
  // This text is for run 1 and the general scenario for later runs. The two errors differ so that
  // the message below shows which run is reported: the last one.
  write(rig.log() / "scenario.1", "err ERROR: first\nexit 1\n");
  rig.scenario("err ERROR: unable to download webpage: timed out\nexit 1\n");
  auto elsewhere = rig.download("https://example.com/v");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message, "Couldn't download that link: unable to download webpage: timed out");
  EXPECT_EQ(rig.runs(), 2);
  EXPECT_EQ(rig.progress, (std::vector<uint64_t>{0, 0}));
  // Deno is a remedy for YouTube links, so a failure on another host must not fetch it.
  EXPECT_FALSE(fs::exists(rig.tool().parent_path() / "deno"));

  // The same on YouTube: Deno is fetched and a third run carries it; with
  // Deno there from the start every run carries it and there is no third.
  rig.fake_.reset_runs();
  auto youtube = rig.download("https://youtu.be/abc");
  ASSERT_FALSE(youtube);
  EXPECT_EQ(rig.runs(), 3);
  const fs::path deno = rig.tool().parent_path() / "deno";
  EXPECT_TRUE(fs::exists(deno));
  // The second run still goes without the runtime option; Deno joins in only after both ordinary
  // runs have failed.
  EXPECT_EQ(rig.argv(2)[0], "--ignore-config");
  const auto third = rig.argv(3);
  ASSERT_GE(third.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(third.begin(), third.begin() + 2),
            (std::vector<std::string>{"--js-runtimes", "deno:" + deno.string()}));
  EXPECT_EQ(rig.asked("/deno/deno_test.zip"), 1u);
  rig.fake_.reset_runs();
  ASSERT_FALSE(rig.download("https://youtu.be/abc"));
  EXPECT_EQ(rig.runs(), 2);
  EXPECT_EQ(rig.argv(1)[0], "--js-runtimes");
  EXPECT_EQ(rig.argv(2)[0], "--js-runtimes");
}

TEST(LinkDownload, AFailedRunChecksTheToolAgainstItsPinBeforeTheNext) {
  LinkRig rig;
  auto tools = rig.tools();
  // Installed ahead of the download, which makes one request; the count at the end builds on that.
  ASSERT_TRUE(tools.yt_dlp());
  // The first run replaces its own file (as a self-update would) and fails.
  const std::string replaced = "#!/bin/sh\necho ran > '" + (rig.log() / "replaced-ran").string() + "'\nexit 1\n";
  write(rig.log() / "scenario.1", "err ERROR: first\nexit 1\n");
  rig.scenario("file\n");
  // The scenario has no command for copying over the tool; the test does it
  // from a wrapper: run 1 is ours, then the file changes before run 2.
  std::atomic<bool> swapped{false};
  // Calls `download_link` directly, since the rig's own `download` offers no hook into progress.
  auto fetched = import::download_link(tools, "https://example.com/v", rig.folder(), 60,
                                       {.progress =
                                            [&](uint64_t p) {
                                              // Progress 0 is reported after a failed run, which
                                              // makes it the moment between run 1 and the check
                                              // before run 2. The exchange limits the swap to the
                                              // first 0, so a tool restored later is left alone.
                                              if (p == 0 && !swapped.exchange(true)) write(rig.tool(), replaced);
                                            },
                                        .stop = {}});
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_FALSE(fs::exists(rig.log() / "replaced-ran")) << "the changed file never ran";
  EXPECT_EQ(read(rig.tool()), rig.script_);
  EXPECT_EQ(rig.runs(), 2);
  // One request for the install and one because the swapped file failed its pin.
  EXPECT_EQ(rig.asked("/yt/yt-dlp_test"), 2u);
}

TEST(LinkDownload, TheLengthLimitAndAStopKillTheRunAndEverythingItStarted) {
  LinkRig rig;
  // The 3600.5 s round up to 61 minutes, over the limit of 60. The run would then sleep for 30 s,
  // so finishing in under 10 s shows it was killed and not waited for.
  rig.scenario("child\nout I 3600.5 \"Long\"\nsleep 30\nfile\n");
  const auto t0 = std::chrono::steady_clock::now();
  auto long_one = rig.download("https://example.com/v");
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error().message, "That's 61 minutes long. Import works with recordings up to 60 minutes.");
  // Too long is a final answer, so there is no second run.
  EXPECT_EQ(rig.runs(), 1);
  EXPECT_TRUE(child_ended(rig.fake_));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  rig.fake_.reset_runs();
  // Exactly 60 minutes is within the limit.
  rig.scenario("out I 3600 \"Just\"\nfile\n");
  EXPECT_TRUE(rig.download("https://example.com/v"));

  // Progress lines without a pause: the stop is still seen at once.
  rig.fake_.reset_runs();
  rig.scenario("child\nspin\n");
  std::atomic<bool> stop{false};
  size_t lines = 0;
  auto tools = rig.tools();
  // The 200th progress value raises the stop. The count must remain at 200, so neither a buffered
  // line nor a reset to 0 may be reported after it.
  auto stopped = import::download_link(tools, "https://example.com/v", rig.folder(), 60,
                                       {.progress = [&](uint64_t) { stop = ++lines >= 200; }, .stop = [&] { return stop.load(); }});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "cancelled");
  EXPECT_EQ(lines, 200u);
  EXPECT_EQ(rig.runs(), 1);
  // The background child has to end as well, so killing just the script would not be enough.
  EXPECT_TRUE(child_ended(rig.fake_));
}

}  // namespace
