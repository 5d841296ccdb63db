// Captures what the process writes to standard output (file descriptor 1)
// while the object lives, for tests of the shell's log lines. Lines written by
// any thread are caught (the program writes them with write(2)). The test
// framework's own output during the capture is handed back to the real
// standard output when the capture ends, so nothing a failing test prints is
// lost. Not nestable.
//
//   CapturedStdout out;
//   ... run ...
//   EXPECT_TRUE(out.has_line("[Settings] Taskbar visibility -> hidden"));
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace shelltest {

class CapturedStdout {
 public:
  CapturedStdout() {
    std::fflush(stdout);
    char path[] = "/tmp/sorvane-stdout-XXXXXX";
    file_ = mkstemp(path);
    if (file_ >= 0) {
      unlink(path);
      saved_ = dup(STDOUT_FILENO);
      dup2(file_, STDOUT_FILENO);
    }
  }
  ~CapturedStdout() {
    if (file_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    const std::string all = text();
    if (!all.empty()) (void)!write(STDOUT_FILENO, all.data(), all.size());
    close(file_);
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  std::string text() const {
    std::fflush(stdout);
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(file_, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

  // Complete lines, each without its timestamp prefix ("[HH:MM:SS.mmm] ").
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string all = text();
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = all.substr(start, nl - start);
      if (line.size() > 15 && line[0] == '[' && line[13] == ']' && line[14] == ' ') line = line.substr(15);
      out.push_back(line);
    }
    return out;
  }

  // The lines that start with `prefix` (e.g. "[Settings] "), in order.
  std::vector<std::string> lines_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  bool has_line(const std::string& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

  // Waits (at most `deadline`) for a line equal to `line`.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds deadline = std::chrono::seconds(3)) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!has_line(line)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace shelltest
