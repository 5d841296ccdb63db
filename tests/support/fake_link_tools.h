// A yt-dlp of our own for link import tests, as a shell script: each run
// counts itself in "<log>/runs", writes its arguments one a line to
// "<log>/argv.<n>" and plays "<log>/scenario.<n>" (else "<log>/scenario"),
// one command a line:
//
//   out TEXT   a line on standard output        err TEXT  a line on standard error
//   file       copies "<log>/fixture" to "<folder>/source.m4a" and prints its F line
//   partial    leaves "<folder>/source.m4a.part" behind
//   sleep S    exit N
//   child      starts a grandchild that sleeps 60 s and writes its pid to "<log>/child"
//   spin       progress lines without end
//
//   testkit::FakeYtDlp fake(dir);
//   fake.scenario("out I 5 \"Song\"\nfile\n");
//   server.put("/yt/yt-dlp", fake.script());   // pinned by testkit::sha256_hex(fake.script())
//   EXPECT_EQ(fake.runs(), 1);
//
// Not thread-safe; the runs themselves are separate processes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

class FakeYtDlp {
 public:
  // Makes `log` and puts a small fixture there.
  explicit FakeYtDlp(std::filesystem::path log);

  const std::string& script() const { return script_; }
  const std::filesystem::path& log() const { return log_; }
  // The file the "file" command copies.
  void set_fixture(const std::filesystem::path& media);

  // The scenario of every run, or of run `run` only.
  void scenario(const std::string& text, int run = 0) const;
  int runs() const;
  void reset_runs() const;
  std::vector<std::string> argv(int run) const;
  // The pid the "child" command wrote.
  int child() const;

 private:
  std::filesystem::path log_;
  std::string script_;
};

// SHA-256 of bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace testkit
