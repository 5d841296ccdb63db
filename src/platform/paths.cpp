/*
 * Derives the program's folders from HOME and XDG_DATA_HOME at each call, creating nothing; only
 * the choice in app_data_dir() looks at the disk.
 */
#include "platform/paths.h"

#include <sys/stat.h>

#include <cstdlib>

namespace platform {
namespace {

// lstat does not follow a link, so a symbolic link counts as present even when its target is
// missing.
bool present(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> xdg_data_dir() {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg) / std::string(DATA_FOLDER_NAME);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / std::string(DATA_FOLDER_NAME);
}

std::optional<std::filesystem::path> library_data_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support" / std::string(BUNDLE_ID);
}

std::optional<std::filesystem::path> app_data_dir() {
  auto data = xdg_data_dir();
  // The old folder is looked for only while the new one is absent; with neither there, the new
  // path is returned.
  if (data && !present(*data)) {
    if (auto old = library_data_dir(); old && present(*old)) return old;
  }
  return data;
}

}  // namespace platform
