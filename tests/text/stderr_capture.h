// Captures what a call writes to standard error (file descriptor 2), to check
// the log lines of readers that skip malformed stored values.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace texttest {

inline std::string capture_stderr(const std::function<void()>& fn) {
  char path[] = "/tmp/sorvane-stderr-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return "<capture failed>";
  unlink(path);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  fn();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  char buf[4096];
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(file);
  return out;
}

}  // namespace texttest
