/*
 * Gives a path the wanted extension, leaving it untouched when only ASCII case differs.
 */
#include "platform/save_dialog.h"

#include <algorithm>

namespace platform {

std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension) {
  std::string current = path.extension().string();
  if (!current.empty()) current.erase(0, 1);  // the dot
  // Folds A to Z only, whatever the locale: 'P' is 80 - 65 + 97 = 112, 'p'.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Sizes are compared first because std::equal reads as many characters from extension as current
  // has.
  const bool same = current.size() == extension.size() &&
                    std::equal(current.begin(), current.end(), extension.begin(),
                               [&](char a, char b) { return lower(a) == lower(b); });
  if (same) return path;
  std::filesystem::path out = path;
  out.replace_extension(std::string(extension));
  return out;
}

}  // namespace platform
