// Running a program to its end, with its output captured and a time budget.
//
//   common::RunOptions options;
//   options.argv = {"/usr/bin/tool", "-o", out, in};
//   options.budget = std::chrono::minutes(2);
//   auto ran = common::run_program(options);
//   if (!ran) return ran.error();                 // not started: the system's text
//   if (ran->timed_out) ...                       // killed when the budget ran out
//   if (!ran->succeeded()) log(ran->err);
//
// The program gets /dev/null as its input and a new process group of its own.
// When the budget runs out, or `stop` answers true, the whole group is killed
// (the program and anything it started) and reaped; once the program has
// ended, anything it left running in its group is killed too, so nothing it
// started outlives the call. The wait is a poll of at most 50 ms at a time.
//
// A program that reports as it goes is read line by line instead: with
// `on_line` set, each line of its standard output (without the line feed, and
// without a carriage return before it) goes to the callback as it arrives,
// read through an 8,192-byte buffer; `stop` is asked after every line too, so
// a steady stream of lines never holds a stop back. Standard error is still
// collected (and drained all along, so neither pipe can fill up and stall the
// program).
//
//   options.on_line = [&](std::string_view line) { return parse(line) ? Next::Go : Next::Kill; };
//
// Blocking for up to the budget: a thread of its own or the blocking pool.
// Calls share nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace common {

enum class Next { Go, Kill };

struct RunOptions {
  std::vector<std::string> argv;           // argv[0] is the program's path (no PATH search)
  std::chrono::milliseconds budget{0};     // 0: no limit
  size_t max_output_bytes = 64 * 1024;     // kept of each stream; the rest is read and dropped
  std::function<bool()> stop;              // asked between polls; true kills the program
  // Each line of standard output (then not kept in RunResult::out); Kill ends
  // the program as a stop does, with RunResult::killed_by_line set. A line is
  // cut at `max_line_bytes` (the rest of it is read and dropped).
  std::function<Next(std::string_view line)> on_line;
  size_t max_line_bytes = 1024 * 1024;
};

struct RunResult {
  bool exited = false;    // ended by exit(); false: by a signal (or killed here)
  int code = -1;          // its exit code when it exited
  int signal = 0;         // the signal that ended it otherwise
  bool timed_out = false; // killed because the budget ran out
  bool stopped = false;   // killed because `stop` said so
  bool killed_by_line = false;  // killed because `on_line` said so
  std::string out;        // standard output, at most max_output_bytes
  std::string err;        // standard error, at most max_output_bytes

  bool succeeded() const { return exited && code == 0; }
};

// Fails only when the program could not be started ("spawn_failed", with the
// system's error text as the message: "No such file or directory").
Result<RunResult> run_program(const RunOptions& options);

}  // namespace common
