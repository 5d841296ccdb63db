#include "platform/paths.h"

#include <cstdlib>

namespace platform {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> app_data_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support" / std::string(BUNDLE_ID);
}

}  // namespace platform
