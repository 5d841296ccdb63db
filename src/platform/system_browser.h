// The desktop's own way of opening a web address in the user's default
// browser: the freedesktop "xdg-open" program.
//
//   auto st = platform::open_in_system_browser("https://example.com/");
//
// Blocks for at most OPENER_REPORT_BUDGET while the opener starts: an opener
// that exits with a failure within that time is a failure; one still running
// then (some browsers keep it waiting until they close) counts as having
// opened the address and is reaped in the background. Call on the blocking
// pool. Any thread.
#pragma once

#include <chrono>
#include <string_view>

#include <memory>

#include "common/result.h"
#include "platform/url_opener.h"

namespace platform {

inline constexpr std::chrono::milliseconds OPENER_REPORT_BUDGET{3000};

// Error{"opener_unavailable", reason}: no xdg-open in the system folders, it
// could not be started, or it reported a failure.
common::Status open_in_system_browser(std::string_view url);

// The URL opener of a person's run: every address goes to
// open_in_system_browser.
std::shared_ptr<UrlOpener> system_browser_opener();

}  // namespace platform
