// The developer mirror: a log line that the running application also hands
// to its pages as a "dev-log" event; and trace lines, what an operation did
// each time it ran, with a level.
//
//   host::log_dev("Style", "prompt built for Slack");
//   host::trace(host::TraceLevel::Debug, "native-auth", "operation=session status=200 code=ok ms=41");
//
// A trace at Debug level (routine) is written to standard output only when
// SORVANE_LOG_LEVEL is "debug"; one at Warning level always goes to standard
// error. Standard error carries no routine line. Traces are not mirrored.
//
// The sinks are process-wide: the App installs the mirror's while its loop
// runs and takes it out when the loop ends; tests install a trace sink to read
// the trace lines whatever the level (tests/support/captured_traces.h). Any
// thread.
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

enum class TraceLevel { Debug, Warning };
void trace(TraceLevel level, std::string_view tag, std::string_view message);

// Receives every trace line, whatever its level, as written:
// "[ts] [tag] message" without a line end.
using TraceSink = std::function<void(TraceLevel level, const std::string& line)>;
// Replaces the trace sink (nullptr: none); answers the one it replaced.
TraceSink set_trace_sink(TraceSink sink);

}  // namespace host
