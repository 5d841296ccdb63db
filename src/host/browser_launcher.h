// Opens window pages in a desktop browser for a person running the program on
// this machine: SORVANE_BROWSER names the browser (Chromium, in app mode).
// Without it nothing is opened; the page addresses are still printed.
//
// The page address carries a launch token, so it never goes on the browser's
// command line (which every local user can read): the browser opens a small
// redirect file, readable by this user only, in a folder of the user's
// runtime directory ($XDG_RUNTIME_DIR/sorvane, else /tmp/sorvane-<uid>).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace host {

struct BrowserLaunchOptions {
  std::string program;
  // How long quitting waits for a browser to end before it is killed.
  std::chrono::milliseconds quit_budget{3'000};
  // Where redirect files go; nothing: redirect_folder().
  std::optional<std::filesystem::path> folder;
};

class BrowserLauncher {
 public:
  // Nothing when SORVANE_BROWSER is unset or empty.
  static std::unique_ptr<BrowserLauncher> from_environment();
  static std::unique_ptr<BrowserLauncher> chromium(BrowserLaunchOptions options);
  virtual ~BrowserLauncher() = default;
  // Opens the page of `label` once; later calls for the same label do nothing.
  virtual void open(const std::string& label, const std::string& url) = 0;
  // Ends every browser this launcher started, and removes its files.
  virtual void close_all() = 0;
};

// The folder for redirect files, made 0700 if need be: $XDG_RUNTIME_DIR/sorvane
// when that directory is set, absolute and ours, else /tmp/sorvane-<uid>. Fails
// when the folder exists but is not a directory of ours that only we can open.
common::Result<std::filesystem::path> redirect_folder();

// Writes an HTML file (0600, a new name in `folder`) that sends the browser on
// to `url`; answers its path.
common::Result<std::filesystem::path> write_redirect_file(const std::filesystem::path& folder,
                                                          const std::string& label, const std::string& url);

}  // namespace host
