// The network module, "sorvane-net.so": the HTTP transport (libcurl) and the
// archive reader and writer (libarchive). Those libraries and what they pull
// in (TLS, HTTP/2, name and compression libraries) are most of the shared
// objects the program would otherwise load before main, while nothing needs
// them until the program makes an HTTP call or unpacks an archive. It loads
// through common/media_module.h (beside the executable, same build) the first
// time one of its entries is asked for.
#pragma once

#include <optional>
#include <string>

#include "common/http_client.h"

namespace common::http::net {

// An absolute address as libcurl's parser reads it: its scheme (lower-case),
// its host as written, and the whole address written back (normalised: "/"
// for an empty path, dot segments resolved).
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string url;
};

// Answered by the module's entry "sorvane_net_http".
struct Entry {
  // libcurl started with TLS support (once; later calls answer the first result).
  bool (*start)();
  // One call whose request Client::send has checked.
  common::Result<Outcome> (*perform)(const ClientOptions& options, const Request& request, const Handlers& handlers);
  // Whether text is an absolute address libcurl's parser accepts.
  bool (*absolute_url)(const char* text);
  // The parts of an absolute address, with its host replaced by `host` when
  // that is not null; nothing when the parser refuses either.
  std::optional<UrlParts> (*url_parts)(const char* text, const char* host);
};

// The module's table, loading it on first use; its sentence when it cannot.
common::Result<const Entry*> entry();

}  // namespace common::http::net
