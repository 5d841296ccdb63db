/*
 * Points descriptor 2 at a file in a temporary directory while the object lives, reads that file
 * back on request, and puts the saved descriptor back at the end.
 */
#include "support/captured_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testkit {

CapturedStderr::CapturedStderr() {
  // Text still buffered from before the capture goes to the old destination, not into the file.
  std::fflush(stderr);
  saved_fd_ = ::dup(STDERR_FILENO);
  const std::string path = (dir_.path() / "stderr.txt").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (saved_fd_ < 0 || fd < 0) throw std::runtime_error("cannot capture standard error");
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

CapturedStderr::~CapturedStderr() {
  std::fflush(stderr);
  ::dup2(saved_fd_, STDERR_FILENO);
  ::close(saved_fd_);
}

std::string CapturedStderr::text() const {
  std::fflush(stderr);
  return read_file(dir_.path() / "stderr.txt");
}

std::vector<std::string> CapturedStderr::lines() const {
  std::vector<std::string> out;
  const std::string all = text();
  size_t start = 0;
  while (true) {
    size_t end = all.find('\n', start);
    // A tail without its newline is left out: "a\nb" yields only "a".
    if (end == std::string::npos) break;
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace testkit
