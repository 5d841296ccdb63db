// Whether bubblewrap, which holds the web content's sandbox, can start here:
// tried once, on the thread that loads the module, while the core starts.
//
//   auto refusal = SandboxProbe().done();   // nothing when it can, else why not
#pragma once

#include <glib.h>

#include <optional>
#include <string>

namespace host::webview {

class SandboxProbe {
 public:
  // Starts the try; done() waits for it.
  SandboxProbe();
  // Nothing when the sandbox can start, else why not.
  std::optional<std::string> done();

 private:
  GPid pid_ = 0;
  gint err_ = -1;
  std::optional<std::string> refusal_;
};

// What the loading thread prepared, for the backend on the main thread.
struct Preparation {
  bool sandbox_checked = false;
  std::optional<std::string> sandbox_refusal;  // why the sandbox cannot start
};

}  // namespace host::webview
