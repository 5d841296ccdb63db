// Opens window pages in a desktop browser for a person running the program on
// this machine: SORVANE_BROWSER names the browser (Chromium, in app mode).
// Without it nothing is opened; the page addresses are still printed.
#pragma once

#include <memory>
#include <string>

namespace host {

class BrowserLauncher {
 public:
  // Nothing when SORVANE_BROWSER is unset or empty.
  static std::unique_ptr<BrowserLauncher> from_environment();
  virtual ~BrowserLauncher() = default;
  // Opens the page of `label` once; later calls for the same label do nothing.
  virtual void open(const std::string& label, const std::string& url) = 0;
  // Ends every browser this launcher started.
  virtual void close_all() = 0;
};

}  // namespace host
