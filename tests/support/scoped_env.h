// One environment variable changed for a scope: its old value, or its
// absence, comes back when the object goes. Tests use it for HOME, which
// decides where the program's data folders are.
//
//   testkit::TempDir home;
//   testkit::ScopedEnv env("HOME", home.str());
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace testkit {

class ScopedEnv {
 public:
  // Remembers the variable as it is; nothing changes yet.
  explicit ScopedEnv(std::string name) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) saved_ = v;
  }
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name)) { set(value); }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& value) { ::setenv(name_.c_str(), value.c_str(), 1); }
  void unset() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace testkit
