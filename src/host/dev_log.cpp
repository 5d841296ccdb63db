#include "host/dev_log.h"

#include <mutex>

#include "common/log.h"

namespace host {
namespace {

// Guards DEV_LOG_SINK; written by the App when its loop starts and ends.
std::mutex DEV_LOG_MUTEX;
DevLogSink DEV_LOG_SINK;

void mirror(std::string_view tag, std::string_view message) {
  DevLogSink sink;
  {
    std::lock_guard<std::mutex> lock(DEV_LOG_MUTEX);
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

}  // namespace host
