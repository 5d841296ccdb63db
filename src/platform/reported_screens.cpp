/*
 * Keeps the latest reported list of screens behind one mutex: a report replaces it whole, and the
 * queries return copies, so a caller's answer outlives the next report.
 */
#include "platform/reported_screens.h"

namespace platform {

void ReportedScreens::report(std::vector<Screen> screens) {
  std::lock_guard<std::mutex> lock(mu_);
  screens_ = std::move(screens);
}

std::vector<Screen> ReportedScreens::all() const {
  std::lock_guard<std::mutex> lock(mu_);
  return screens_;
}

std::optional<Screen> ReportedScreens::main_screen() const {
  std::lock_guard<std::mutex> lock(mu_);
  // front() on an empty vector is undefined, hence the check.
  if (screens_.empty()) return std::nullopt;
  return screens_.front();
}

std::optional<Screen> ReportedScreens::screen_at(double x, double y) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& s : screens_) {
    if (s.frame.contains(x, y)) return s;
  }
  return std::nullopt;
}

std::pair<double, double> ReportedScreens::mouse_location() const { return {-1e9, -1e9}; }

}  // namespace platform
