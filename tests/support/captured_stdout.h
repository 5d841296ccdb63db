// Captures what the process writes to standard output (file descriptor 1) while
// the object lives, for tests of log and trace lines.
//
//   testkit::CapturedStdout out;
//   common::log_out("Tag", "message");
//   EXPECT_NE(out.text().find("[Tag] message"), std::string::npos);
//
// Lines written by any thread during the capture are caught, since the
// program writes them with write(2). Not nestable.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testkit {

class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  // Everything written so far.
  std::string text() const;
  // The complete lines written so far, without their line ends.
  std::vector<std::string> lines() const;

 private:
  TempDir dir_;
  int saved_fd_ = -1;
};

}  // namespace testkit
