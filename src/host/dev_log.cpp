/*
 * Writes log and trace lines to the process's output streams and hands each one to the sink
 * installed for its kind, if there is one. Mirrored lines carry only tag and message, while a
 * trace sink gets the full formatted line. One mutex covers both sinks and is held just long
 * enough to copy or replace one.
 */
#include "host/dev_log.h"

#include <mutex>

#include "common/debug_log.h"
#include "common/log.h"

namespace host {
namespace {

// Guards DEV_LOG_SINK and TRACE_SINK; written by the App when its loop starts
// and ends, and by tests.
std::mutex DEV_LOG_MUTEX;
DevLogSink DEV_LOG_SINK;
TraceSink TRACE_SINK;

void mirror(std::string_view tag, std::string_view message) {
  DevLogSink sink;
  {
    std::lock_guard<std::mutex> lock(DEV_LOG_MUTEX);
    // Calling a copy after the lock is released lets a sink log or replace itself without
    // deadlocking on this non-recursive mutex.
    sink = DEV_LOG_SINK;
  }
  if (sink) {
    std::string mirrored = "[";
    mirrored += tag;
    mirrored += "] ";
    mirrored += message;
    sink(mirrored);
  }
}

}  // namespace

void log_dev(std::string_view tag, std::string_view message) {
  common::log_out(tag, message);
  mirror(tag, message);
}

void log_dev_err(std::string_view tag, std::string_view message) {
  common::log_err(tag, message);
  mirror(tag, message);
}

void set_dev_log_sink(DevLogSink sink) {
  std::lock_guard<std::mutex> lock(DEV_LOG_MUTEX);
  DEV_LOG_SINK = std::move(sink);
}

void trace(TraceLevel level, std::string_view tag, std::string_view message) {
  const std::string line = common::log_line(tag, message);
  if (level == TraceLevel::Warning) {
    common::write_err_line(line);
  } else if (common::debug_level()) {
    common::write_out_line(line);
  }
  TraceSink sink;
  {
    std::lock_guard<std::mutex> lock(DEV_LOG_MUTEX);
    sink = TRACE_SINK;
  }
  if (sink) sink(level, line);
}

TraceSink set_trace_sink(TraceSink sink) {
  std::lock_guard<std::mutex> lock(DEV_LOG_MUTEX);
  std::swap(TRACE_SINK, sink);
  return sink;
}

}  // namespace host
