#include "support/captured_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testkit {

CapturedStdout::CapturedStdout() {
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
