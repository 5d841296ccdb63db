// local_path_of_uri (platform/linux/portal_save_dialog.h): the core's and the
// desktop module's (whose portal dialog answers file URIs).
#include "platform/linux/portal_save_dialog.h"

namespace platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> local_path_of_uri(std::string_view uri) {
  constexpr std::string_view SCHEME = "file://";
  if (uri.substr(0, SCHEME.size()) != SCHEME) return std::nullopt;
  uri.remove_prefix(SCHEME.size());
  if (uri.substr(0, 9) == "localhost") uri.remove_prefix(9);
  if (uri.empty() || uri.front() != '/') return std::nullopt;
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      out += uri[i];
      continue;
    }
    if (i + 2 >= uri.size() || hex_value(uri[i + 1]) < 0 || hex_value(uri[i + 2]) < 0) return std::nullopt;
    const char byte = static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2]));
    if (byte == '\0') return std::nullopt;
    out += byte;
    i += 2;
  }
  return out;
}

}  // namespace platform
