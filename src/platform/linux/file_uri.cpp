// local_path_of_uri (platform/linux/portal_save_dialog.h): the core's and the
// desktop module's (whose portal dialog answers file URIs).
#include "platform/linux/portal_save_dialog.h"

#include "common/encoding.h"

namespace platform {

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
    if (i + 2 >= uri.size() || common::hex_value(uri[i + 1]) < 0 || common::hex_value(uri[i + 2]) < 0) {
      return std::nullopt;
    }
    const char byte = static_cast<char>(common::hex_value(uri[i + 1]) * 16 + common::hex_value(uri[i + 2]));
    if (byte == '\0') return std::nullopt;
    out += byte;
    i += 2;
  }
  return out;
}

}  // namespace platform
