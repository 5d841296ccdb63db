// Log lines.
//
// Every line has the form "[" timestamp "] [" tag "] " message and is written
// with one write(2), so lines from different threads never interleave. There is
// no log file or rotation. Routine traces (what an operation did, each time it
// runs) are host::trace's (host/dev_log.h): debug level, not written here.
//
//   common::log_out("Startup", ".env.local loaded");       // progress -> stdout
//   common::log_err("Settings", "save failed: disk full");  // failure  -> stderr
//
// Safe to call from any thread, including before the host exists.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace common {

// Local wall-clock time as HH:MM:SS.mmm; the fraction is cut, not rounded. The
// time-zone offset is read at every call, so a change shows in the next line.
std::string timestamp();
std::string format_timestamp(std::chrono::system_clock::time_point when);

// "[ts] [tag] message", without a line end.
std::string log_line(std::string_view tag, std::string_view message);

// "[ts] [tag] message\n" to standard output / standard error.
void log_out(std::string_view tag, std::string_view message);
void log_err(std::string_view tag, std::string_view message);

// A line written exactly as given (a newline is added), for the few lines whose
// form has no timestamp or no tag.
void write_out_line(std::string_view line);
void write_err_line(std::string_view line);

// The developer mirror (a line that also becomes a "dev-log" event) is the
// host's: host/dev_log.h.

}  // namespace common
