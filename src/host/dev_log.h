// The developer mirror: a log line that the running application also hands
// to its pages as a "dev-log" event.
//
//   host::log_dev("Style", "prompt built for Slack");
//
// The sink is process-wide: the App installs it while its loop runs and takes
// it out when the loop ends. Any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace host {

// Writes the timestamped line to standard output (common::log_out) and hands
// "[tag] message" to the sink. Without a sink only the line is written.
void log_dev(std::string_view tag, std::string_view message);
// The same for a failure: the line goes to standard error (common::log_err).
void log_dev_err(std::string_view tag, std::string_view message);

using DevLogSink = std::function<void(const std::string& line)>;
// Replaces the sink (nullptr: none).
void set_dev_log_sink(DevLogSink sink);

}  // namespace host
