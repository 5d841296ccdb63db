/*
 * Answers window changes without drawing anything: it remembers, by label, the reload count last
 * seen and the windows already handed to the browser. Both open and update pass a visible window
 * to open_in_browser, so one created hidden reaches the browser with the first update that shows
 * it. Without a launcher that step does nothing, while reload requests still go out through the
 * callback.
 */
#include "host/records_backend.h"

#include <map>
#include <set>

namespace host {
namespace {

// The "#..." part of a page address, or nothing.
std::string fragment_of(const std::string& url) {
  const auto hash = url.find('#');
  return hash == std::string::npos ? std::string() : url.substr(hash);
}

class RecordsBackend final : public WindowBackend {
 public:
  RecordsBackend(WindowHost host, std::unique_ptr<BrowserLauncher> browser,
                 std::function<void(const std::string&)> reload_pages)
      : host_(std::move(host)), browser_(std::move(browser)), reload_pages_(std::move(reload_pages)) {}

  std::string name() const override { return browser_ ? "browser" : "records"; }

  void open(const WindowSnapshot& w) override {
    // The count at opening is the baseline: a window opened at 3 asks for a reload once update
    // brings a different number, such as 4.
    reloads_[w.definition.label] = w.reloads;
    if (w.visible) open_in_browser(w);
  }

  void update(const WindowSnapshot& w) override {
    if (w.visible) open_in_browser(w);
    // A label with no entry starts at 0 here, so a first count of 0 asks for nothing.
    auto& seen = reloads_[w.definition.label];
    if (w.reloads != seen) {
      seen = w.reloads;
      if (reload_pages_) reload_pages_(w.definition.label);
    }
  }

  void close(const std::string& label) override { reloads_.erase(label); }

  void shut_down() override {
    if (browser_) browser_->close_all();
  }

 private:
  // The browser gets a single-use address of its own; the launcher opens each
  // window once.
  void open_in_browser(const WindowSnapshot& w) {
    // The insert is both test and mark: it reports false for a label already in the set.
    if (!browser_ || !in_browser_.insert(w.definition.label).second) return;
    if (auto url = host_.page_address(w.definition.label)) {
      // A window url ending in "#a" adds "#a" to the address; one without '#' adds nothing.
      browser_->open(w.definition.label, *url + fragment_of(w.definition.url));
    }
  }

  WindowHost host_;
  std::unique_ptr<BrowserLauncher> browser_;
  std::function<void(const std::string&)> reload_pages_;
  std::map<std::string, size_t> reloads_;  // reload count last seen, by label
  std::set<std::string> in_browser_;       // opened in the browser once already
};

}  // namespace

std::unique_ptr<WindowBackend> records_backend(WindowHost host, std::unique_ptr<BrowserLauncher> browser,
                                               std::function<void(const std::string& label)> reload_pages) {
  return std::make_unique<RecordsBackend>(std::move(host), std::move(browser), std::move(reload_pages));
}

}  // namespace host
