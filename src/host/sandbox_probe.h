// Whether bubblewrap, which holds the web content's sandbox, can start here:
// a run of it in the sandbox's shape ("bwrap --unshare-all ... true"). Started
// first thing on the thread that loads the native window module, so it runs
// while the libraries load; the backend asks for the answer once GTK runs.
//
//   SandboxProbe probe;                 // bwrap starts
//   auto refusal = probe.done();        // nothing when it can, else why not
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace host {

class SandboxProbe {
 public:
  // Starts the try: `program` is looked up in PATH.
  explicit SandboxProbe(const std::string& program = "bwrap");
  // Waits for a try not yet asked for, so no child is left behind.
  ~SandboxProbe();
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;

  // Waits for the try: nothing when the sandbox can start, else why not
  // (with what bubblewrap said). Asked again, the same answer.
  std::optional<std::string> done();

 private:
  pid_t pid_ = -1;
  int err_ = -1;  // the read end of its standard error
  std::optional<std::string> refusal_;
};

}  // namespace host
