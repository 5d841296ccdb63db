// Collects the program's trace lines (host::trace, host/dev_log.h) while the
// object lives, whatever their level: routine ones are written nowhere else
// unless SORVANE_LOG_LEVEL=debug (standard output).
//
//   testkit::CapturedTraces traces;
//   host::trace(host::TraceLevel::Debug, "native-auth", "operation=session status=200 code=ok ms=3");
//   traces.lines();   // {"[12:00:00.000] [native-auth] operation=session status=200 code=ok ms=3"}
//
// Lines traced by any thread during the capture are caught. Not nestable.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/dev_log.h"

namespace testkit {

class CapturedTraces {
 public:
  CapturedTraces() {
    previous_ = host::set_trace_sink([this](host::TraceLevel level, const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.emplace_back(level, line);
    });
  }
  ~CapturedTraces() { host::set_trace_sink(std::move(previous_)); }
  CapturedTraces(const CapturedTraces&) = delete;
  CapturedTraces& operator=(const CapturedTraces&) = delete;

  // The lines traced so far, in order.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& [level, line] : seen_) out.push_back(line);
    return out;
  }
  // Those of one level.
  std::vector<std::string> lines(host::TraceLevel level) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& [l, line] : seen_) {
      if (l == level) out.push_back(line);
    }
    return out;
  }
  // Every line, each ended by a line end.
  std::string text() const {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<host::TraceLevel, std::string>> seen_;
  host::TraceSink previous_;
};

}  // namespace testkit
