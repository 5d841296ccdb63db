// What the program knows of the operating system it runs on. This build
// stands in for the desktop the program was made for, so it reports that
// desktop; tests may change the version it reports.
#pragma once

#include <string>

namespace platform {

// "macos".
std::string os_name();
// The system version as "major.minor" (default "14.5").
std::string os_version();

}  // namespace platform
