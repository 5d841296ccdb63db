#include "shell/env_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "shell/codes.h"

namespace shell::env_file {
namespace {

using Entry = std::optional<std::pair<std::string, std::string>>;

// Callers pass fixed texts, not pieces of the line, so no value reaches the log through an error.
common::Error syntax(const std::string& why) { return common::Error(codes::ENV_SYNTAX, why); }

// The carriage return is dropped at the end only, which makes CRLF files read like LF ones. The
// result is a view into the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool valid_name(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// Names a file found in a folder may not set: the trust store of the
// program's HTTPS calls (a planted CA would let a stranger read the sign-in
// credential on the wire) and the test-control token (which opens the test
// channel, and with it the replacement of that store).
constexpr std::string_view REFUSED_NAMES[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE",
                                              "SORVANE_TEST_CONTROL_TOKEN"};

bool refused_name(std::string_view name) {
  for (std::string_view refused : REFUSED_NAMES) {
    if (name == refused) return true;
  }
  return false;
}

// After a closing quote only blanks and a comment may follow.
bool only_comment_left(std::string_view rest) {
  rest = trim(rest);
  return rest.empty() || rest.front() == '#';
}

}  // namespace

common::Result<Entry> parse_line(std::string_view line) {
  line = trim(line);
  // An empty Entry is a success without a value; load_file has to tell it from an error before it
  // looks inside.
  if (line.empty() || line.front() == '#') return Entry{};
  // The blank is part of the match, so exportX=1 still sets a variable named exportX.
  if (line.substr(0, 7) == "export ") line = trim(line.substr(7));
  // The first "=" splits the line: A=b=c gives A the value b=c.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return syntax("no \"=\"");
  const std::string_view name = trim(line.substr(0, eq));
  if (!valid_name(name)) return syntax("not a variable name");
  std::string_view raw = trim(line.substr(eq + 1));
  std::string value;
  if (!raw.empty() && raw.front() == '\'') {
    const size_t close = raw.find('\'', 1);
    if (close == std::string_view::npos) return syntax("unterminated quote");
    if (!only_comment_left(raw.substr(close + 1))) return syntax("text after the closing quote");
    // With 'ab' the closing quote is at index 3, so two characters are taken from index 1; ''
    // gives an empty value.
    value = std::string(raw.substr(1, close - 1));
  } else if (!raw.empty() && raw.front() == '"') {
    size_t i = 1;
    bool closed = false;
    for (; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '"') {
        closed = true;
        break;
      }
      // Taking the next character here keeps an escaped quote from closing the value. An unknown
      // escape such as \q keeps its backslash.
      if (c == '\\' && i + 1 < raw.size()) {
        char e = raw[++i];
        switch (e) {
          case 'n': value += '\n'; break;
          case 't': value += '\t'; break;
          case 'r': value += '\r'; break;
          case '"': case '\\': case '$': case '\'': value += e; break;
          default: value += '\\'; value += e; break;
        }
        continue;
      }
      value += c;
    }
    if (!closed) return syntax("unterminated quote");
    // i still stands on the closing quote.
    if (!only_comment_left(raw.substr(i + 1))) return syntax("text after the closing quote");
  } else {
    // An unquoted value ends at a comment that follows a blank.
    for (size_t i = 0; i < raw.size(); ++i) {
      // A#b stays whole, while "A #b" gives A once the trim below drops the blank.
      if (raw[i] == '#' && i > 0 && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
        raw = raw.substr(0, i);
        break;
      }
    }
    value = std::string(trim(raw));
  }
  return Entry{std::make_pair(std::string(name), std::move(value))};
}

common::Status load_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Absence has its own code because load_env_local passes over it silently.
    if (errno == ENOENT || errno == ENOTDIR) return common::Error(codes::NOT_FOUND, file.string() + " does not exist");
    return common::Error(codes::UNREADABLE, file.string() + ": " + std::strerror(errno));
  }
  // Checked on the open file, so the file read is the file checked.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Copied before close, which may change errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    return common::Error(codes::UNREADABLE, file.string() + ": " + why);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return common::Error(codes::NOT_A_FILE, file.string() + " is not a regular file");
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return common::Error(codes::NOT_OWNED, file.string() + " belongs to another user");
  }
  // Mode 0644 passes; 0664 and 0646 are refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    ::close(fd);
    return common::Error(codes::WRITABLE_BY_OTHERS, file.string() + " may be changed by other users");
  }
  std::string text;
  char buf[4096];
  // No line is applied until the end of the file is reached, so a read error sets nothing.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      ::close(fd);
      return common::Error(codes::UNREADABLE, file.string() + ": " + why);
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Blank and comment lines count too, so the number matches what an editor shows.
    ++number;
    auto entry = parse_line(std::string_view(text).substr(start, end - start));
    if (!entry) {
      return common::Error(codes::ENV_SYNTAX, file.string() + " line " + std::to_string(number) + ": " +
                                             entry.error().message);
    }
    if (*entry && refused_name((*entry)->first)) {
      common::log_err("Startup", file.string() + " line " + std::to_string(number) + ": " + (*entry)->first +
                                     " may not be set from this file; the line is skipped");
    } else if (*entry) {
      ::setenv((*entry)->first.c_str(), (*entry)->second.c_str(), /*overwrite=*/0);
    }
    // After a last line without a newline this goes one past the size, which ends the loop as
    // well.
    start = end + 1;
  }
  return common::ok_status();
}

bool load_env_local(const std::filesystem::path& dir) {
  for (const auto& folder : {dir, dir.parent_path()}) {
    auto loaded = load_file(folder / FILE_NAME);
    if (loaded) return true;
    const auto& code = loaded.error().code;
    // A file that was refused or stopped is logged, yet the search still goes on to the parent.
    if (code != "not_found") common::log_err("Startup", "skipped " + loaded.error().message);
    if (folder == dir.parent_path()) break;  // the root folder is its own parent
  }
  return false;
}

}  // namespace shell::env_file
