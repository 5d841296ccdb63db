/*
 * Redirects descriptor 1 to a temporary file while the object lives and reads that file back on
 * request, then restores the descriptor and, in a failed test, replays what was caught.
 */
#include "support/captured_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace testkit {

CapturedStdout::CapturedStdout() {
  // Flushed before the switch, so earlier buffered output stays out of the capture.
  std::fflush(stdout);
  saved_fd_ = ::dup(STDOUT_FILENO);
  const std::string path = (dir_.path() / "stdout.txt").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (saved_fd_ < 0 || fd < 0) throw std::runtime_error("cannot capture standard output");
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
}

CapturedStdout::~CapturedStdout() {
  std::fflush(stdout);
  ::dup2(saved_fd_, STDOUT_FILENO);
  ::close(saved_fd_);
  // GoogleTest writes a failed assertion's message to standard output: a
  // failed test's capture holds it, so it is written out rather than lost.
  if (::testing::Test::HasFailure()) {
    // text() still works here: dir_ is destroyed only after this body ends, and the file keeps its
    // contents once descriptor 1 points elsewhere.
    const std::string captured = "--- standard output during the capture ---\n" + text() + "--- end of the capture ---\n";
    // write(2) may take only part of the buffer, so the loop resumes at the first unwritten byte.
    for (size_t done = 0; done < captured.size();) {
      const ssize_t n = ::write(STDOUT_FILENO, captured.data() + done, captured.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
}

std::string CapturedStdout::text() const {
  std::fflush(stdout);
  return read_file(dir_.path() / "stdout.txt");
}

std::vector<std::string> CapturedStdout::lines() const {
  std::vector<std::string> out;
  const std::string all = text();
  size_t start = 0;
  while (true) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) break;
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace testkit
