// The optional ".env.local": its lines, where it is looked for, which files
// are trusted, and what the program says at start.
#include "shell/env_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/captured_stderr.h"
#include "support/process.h"
#include "support/running_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using shell::env_file::load_env_local;
using shell::env_file::parse_line;

// Covers the optional env file at three depths: single lines through parse_line, whole files
// through load_env_local, and the built program started as a child process. The fixture lays out
// two nested folders inside a temporary one, and its tests place files there, load them and read
// the result back from this process's real environment. Because that environment outlives a table
// row and a test, the variables the files set are cleared around each use. Captured standard error
// shows what a refusal says and that it does not quote the refused value.
TEST(EnvFileTest, LinesReadAsNameAndValueOrStopTheFile) {
  struct Row {
    const char* line;
    // A row has three outcomes: a pair for an assignment, nothing for a line to pass over, and an
    // error when bad is set. For bad rows this field is not compared.
    std::optional<std::pair<std::string, std::string>> want;  // nothing: skipped
    bool bad = false;
  };
  // The URL row keeps "#frag" because its # follows no space, while " # note" is cut off. Single
  // quotes keep a backslash and n as two characters; double quotes turn them into a line break.
  const Row rows[] = {
      {"NAME=value", std::make_pair("NAME", "value")},
      {"  NAME = spaced value  ", std::make_pair("NAME", "spaced value")},
      {"export API_BASE=https://example.test/v1", std::make_pair("API_BASE", "https://example.test/v1")},
      {"EMPTY=", std::make_pair("EMPTY", "")},
      {"URL=http://host/#frag # note", std::make_pair("URL", "http://host/#frag")},
      {"SINGLE='a # b \\n'", std::make_pair("SINGLE", "a # b \\n")},
      {"DOUBLE=\"line\\nnext \\\"q\\\"\" # note", std::make_pair("DOUBLE", "line\nnext \"q\"")},
      {"WINDOWS=value\r", std::make_pair("WINDOWS", "value")},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"# a comment", std::nullopt},
      {"NO_EQUALS", std::nullopt, true},
      {"1ST=value", std::nullopt, true},
      {"BAD-NAME=value", std::nullopt, true},
      {"=value", std::nullopt, true},
      {"OPEN=\"never closed", std::nullopt, true},
      {"OPEN='never closed", std::nullopt, true},
      {"AFTER='quoted' trailing", std::nullopt, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    auto parsed = parse_line(r.line);
    // Bad rows leave the loop body here because an error holds no value to dereference below.
    if (r.bad) {
      EXPECT_FALSE(parsed);
      continue;
    }
    // Stops the whole test, later rows included, because the next check dereferences the result.
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, r.want);
  }
}

// Members are public because the table rows hold lambdas that reach write, work_ and root_ through
// an EnvLocalTest reference, which protected access would not allow from a derived test class.
class EnvLocalTest : public ::testing::Test {
 public:
  void SetUp() override {
    for (const char* name : {"SORVANE_ENV_A", "SORVANE_ENV_B", "SORVANE_ENV_C"}) unsetenv(name);
    // Two levels below the temporary root, so that "two folders up" is still a place the test owns
    // and can put a file in.
    work_ = root_.path() / "project" / "run";
    fs::create_directories(work_);
  }
  // Also called between table rows, so it has to stay harmless when repeated in the middle of a
  // test.
  void TearDown() override {
    for (const char* name : {"SORVANE_ENV_A", "SORVANE_ENV_B", "SORVANE_ENV_C"}) unsetenv(name);
  }
  // The marker text keeps an unset variable apart from one set to an empty string.
  static std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
  }
  // The mode is applied with chmod after writing because chmod ignores the umask; a mode given at
  // creation could lose the group and other write bits that the 0666 and 0620 rows depend on.
  void write(const fs::path& file, const std::string& text, mode_t mode = 0600) {
    testkit::write_file(file, text);
    ::chmod(file.c_str(), mode);
  }

  testkit::TempDir root_;
  fs::path work_;
};

TEST_F(EnvLocalTest, TheWorkingFolderFirstThenItsParentAndNothingFurther) {
  struct Row {
    const char* name;
    std::function<void(EnvLocalTest&)> arrange;
    // The return value alone does not tell whether variables were set: a file cut short by a bad
    // line gives false here, yet the assignment before that line stays.
    bool loaded;
    std::string a, b;
  };
  const Row rows[] = {
      {"in the working folder",
       [](EnvLocalTest& t) { t.write(t.work_ / ".env.local", "SORVANE_ENV_A=here\n"); }, true, "here", "<unset>"},
      {"only in the parent",
       [](EnvLocalTest& t) { t.write(t.work_.parent_path() / ".env.local", "SORVANE_ENV_B=parent\n"); }, true,
       "<unset>", "parent"},
      {"both: the working folder's wins and the parent is not read",
       [](EnvLocalTest& t) {
         t.write(t.work_ / ".env.local", "SORVANE_ENV_A=here\n");
         t.write(t.work_.parent_path() / ".env.local", "SORVANE_ENV_B=parent\n");
       },
       true, "here", "<unset>"},
      {"two folders up is too far",
       [](EnvLocalTest& t) { t.write(t.root_.path() / ".env.local", "SORVANE_ENV_A=far\n"); }, false, "<unset>",
       "<unset>"},
      {"a bad line stops the file, keeps what came before and the parent is tried",
       [](EnvLocalTest& t) {
         // SORVANE_ENV_C stands after the bad line, so it would show up if reading went on past
         // it.
         t.write(t.work_ / ".env.local", "SORVANE_ENV_A=before\nnot a line\nSORVANE_ENV_C=after\n");
         t.write(t.work_.parent_path() / ".env.local", "SORVANE_ENV_B=parent\n");
       },
       true, "before", "parent"},
      {"a bad line and no parent file",
       [](EnvLocalTest& t) { t.write(t.work_ / ".env.local", "SORVANE_ENV_A=before\nnot a line\n"); }, false,
       "before", "<unset>"},
      {"a file others may write is not read",
       [](EnvLocalTest& t) { t.write(t.work_ / ".env.local", "SORVANE_ENV_A=planted\n", 0666); }, false, "<unset>",
       "<unset>"},
      {"a file its group may write is not read",
       [](EnvLocalTest& t) { t.write(t.work_ / ".env.local", "SORVANE_ENV_A=planted\n", 0620); }, false,
       "<unset>", "<unset>"},
      {"a folder of that name is not a file",
       [](EnvLocalTest& t) { fs::create_directories(t.work_ / ".env.local"); }, false, "<unset>", "<unset>"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // All three places are emptied so that no row sees an earlier row's file; remove_all also
    // copes with the row that makes a folder of that name.
    fs::remove_all(root_.path() / ".env.local");
    fs::remove_all(work_.parent_path() / ".env.local");
    fs::remove_all(work_ / ".env.local");
    // A variable that is already set wins over the file, so a value left from the previous row
    // would hide what this one loads.
    TearDown();
    r.arrange(*this);
    testkit::CapturedStderr err;
    EXPECT_EQ(load_env_local(work_), r.loaded);
    EXPECT_EQ(env("SORVANE_ENV_A"), r.a);
    EXPECT_EQ(env("SORVANE_ENV_B"), r.b);
    EXPECT_EQ(env("SORVANE_ENV_C"), "<unset>");
    // Refusals and bad lines are reported without the values.
    EXPECT_EQ(err.text().find("planted"), std::string::npos);
  }
}

TEST_F(EnvLocalTest, AVariableSetBeforeStartKeepsItsValue) {
  setenv("SORVANE_ENV_A", "from the shell", 1);
  write(work_ / ".env.local", "SORVANE_ENV_A=from the file\nSORVANE_ENV_B=new\n");
  // Loading still counts as successful when one of the file's names was already taken.
  EXPECT_TRUE(load_env_local(work_));
  EXPECT_EQ(env("SORVANE_ENV_A"), "from the shell");
  EXPECT_EQ(env("SORVANE_ENV_B"), "new");
}

// A file found in a folder (one a cloned project brought along, say) may not
// choose whom the program's HTTPS calls trust, nor open the test channel.
TEST_F(EnvLocalTest, TheTrustStoreAndTheTestTokenCannotBeSetFromTheFile) {
  const char* refused[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "SORVANE_TEST_CONTROL_TOKEN"};
  // The fixture's clean-up does not cover these names, so each gets its own ScopedEnv, held until
  // the test ends.
  std::vector<std::unique_ptr<testkit::ScopedEnv>> saved;
  std::string text = "SORVANE_ENV_A=before\n";
  for (const char* name : refused) {
    saved.push_back(std::make_unique<testkit::ScopedEnv>(name));
    saved.back()->unset();
    // Each value carries the word "planted", which lets one search at the end find a leak of any
    // of them.
    text += std::string(name) + "=/tmp/planted-" + name + "-0123456789\n";
  }
  // An assignment after the refused names shows that a refusal skips one line, whereas a malformed
  // line would end the file.
  text += "SORVANE_ENV_B=after\n";
  write(work_ / ".env.local", text);

  testkit::CapturedStderr err;
  EXPECT_TRUE(load_env_local(work_));
  EXPECT_EQ(env("SORVANE_ENV_A"), "before");
  EXPECT_EQ(env("SORVANE_ENV_B"), "after");
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(env(name), "<unset>");
    EXPECT_NE(err.text().find(std::string(name) + " may not be set from this file"), std::string::npos) << err.text();
  }
  EXPECT_EQ(err.text().find("planted"), std::string::npos) << err.text();
}

// The program itself, started from a folder below one that holds the file.
TEST_F(EnvLocalTest, TheProgramSaysWhetherItLoadedOne) {
  struct Row {
    const char* name;
    mode_t mode;
    std::string line;
  };
  const Row rows[] = {
      {"the parent's file, kept private", 0600, "[Startup] .env.local loaded"},
      {"the parent's file, writable by everyone", 0666, "[Startup] .env.local not found"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testkit::TempDir home;
    const fs::path run = home.path() / "run";
    fs::create_directories(run);
    // Written one level above the child's working folder, so the program has to find it by looking
    // in the parent.
    write(home.path() / ".env.local", "SORVANE_ENV_A=1\n", r.mode);
    // Whether it was loaded is a debug line.
    auto child = testkit::ChildProcess::spawn({.argv = {testkit::sorvane_binary()},
                                               .env = {{"HOME", home.str()},
                                                       {"XDG_RUNTIME_DIR", home.str()},
                                                       {"SORVANE_LOG_LEVEL", "debug"},
                                                       {"SORVANE_TEST_CONTROL_TOKEN", testkit::TEST_TOKEN}},
                                               .unset_env = {"SORVANE_BROWSER", "SORVANE_HOST_PORT"},
                                               .cwd = run.string()});
    // Waits for the part both messages share, so a wrong outcome fails at the comparison below
    // instead of using up the 20 seconds.
    auto line = child->wait_for_stdout(
        [](const std::string& l) { return l.find("[Startup] .env.local") != std::string::npos; }, 20s);
    ASSERT_TRUE(line) << child->stderr_text();
    EXPECT_NE(line->find(r.line), std::string::npos) << *line;
    child->send_signal(SIGTERM);
    auto st = child->wait_exit(10s);
    ASSERT_TRUE(st);
    // SIGTERM has to lead to an orderly exit with code 0, not to death by the signal.
    EXPECT_EQ(st->code, 0);
  }
}

}  // namespace
