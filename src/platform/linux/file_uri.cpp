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
  auto path = common::percent_decode(uri);
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace platform
