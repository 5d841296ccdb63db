/*
 * Writes log lines straight to standard output and standard error, without stdio buffering. The
 * tagged functions have make_line build the complete line, stamped with the current local time,
 * before write_all sends it; the untagged ones only add a newline.
 */
#include "common/log.h"
#include "common/debug_log.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace common {
namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked; the loop then sends the rest.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed stream loses the line; logging never fails the caller
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string make_line(std::string_view tag, std::string_view message) {
  std::string line;
  // Brackets, spaces, the 12-character time and the newline take 19 bytes, so the line is built
  // without regrowing.
  line.reserve(tag.size() + message.size() + 20);
  line += '[';
  line += timestamp();
  line += "] [";
  line += tag;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

}  // namespace

std::string format_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  auto secs = duration_cast<seconds>(since_epoch);
  auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  if (millis < 0) {  // before 1970: floor, so the fraction stays in 0..999
    // duration_cast cuts toward zero: -1500 ms gives -1 s and -500 ms, which becomes -2 s and 500
    // ms.
    secs -= seconds(1);
    millis += 1000;
  }
  time_t t = static_cast<time_t>(secs.count());
  tzset();  // re-read the zone so that a change shows in the next line
  struct tm local {};
  localtime_r(&t, &local);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(millis));
  return buf;
}

std::string timestamp() { return format_timestamp(std::chrono::system_clock::now()); }

std::string log_line(std::string_view tag, std::string_view message) {
  std::string line = make_line(tag, message);
  // make_line ends each line with a newline, so this removes exactly that.
  line.pop_back();
  return line;
}

void log_out(std::string_view tag, std::string_view message) {
  write_all(STDOUT_FILENO, make_line(tag, message));
}

void log_err(std::string_view tag, std::string_view message) {
  write_all(STDERR_FILENO, make_line(tag, message));
}

// Reads the environment at each call. Only the exact lower-case word counts; an unset variable
// means off.
bool debug_level() {
  const char* level = std::getenv("SORVANE_LOG_LEVEL");
  return level != nullptr && std::string_view(level) == "debug";
}

void log_debug(std::string_view tag, std::string_view message) {
  if (debug_level()) log_out(tag, message);
}

void write_out_line(std::string_view line) {
  std::string s(line);
  s += '\n';
  write_all(STDOUT_FILENO, s);
}

void write_err_line(std::string_view line) {
  std::string s(line);
  s += '\n';
  write_all(STDERR_FILENO, s);
}

}  // namespace common
