// The update check's network work in a short-lived child process. Asking the
// feed and downloading a package load the network module, and with it libcurl
// and some thirty-five libraries behind it (TLS, Kerberos, LDAP, HTTP/2, ICU's
// data through libxml2): kept in the program, the first check would leave
// them, some 8 MiB, resident for the rest of the run, though a check comes
// only every few hours. A child takes them with it when it ends.
//
// The child is this same executable, started as
//
//   sorvane --sorvane-update-check feed '<request>'
//   sorvane --sorvane-update-check package '<request>'
//
// where <request> is one JSON object: the feed's settings (endpoints, the
// running version, budgets, size limits, the test CA) and, for "package", the
// package's address. It writes its answer to standard output, a JSON line
// ({"release": {...} or null}, {"bytes": N} followed by the package's N
// bytes, or {"error": {"code", "message"}}), and exits. Nothing of it is
// secret (the public key stays in the parent, which verifies the package);
// the arguments reach no shell.
//
// main() calls run_if_requested first thing, before any other start-up work.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "updater/feed.h"

namespace updater::check_process {

// Must be the first argument after the program path, byte for byte.
inline constexpr std::string_view CHECK_FLAG = "--sorvane-update-check";

// The words that start a check's child: this executable and CHECK_FLAG.
std::vector<std::string> this_program();

// query_feed and download_package (feed.h), each run in a child started with
// `program` (a path and the words before the request; this_program() in the
// product). The child's failures arrive with their own codes; a child that
// ends without an answer fails "transport_failed", one stopped by
// `cancelled` "cancelled".
common::Result<std::optional<Release>> query_feed(const std::vector<std::string>& program, const FeedConfig& config,
                                                  const Cancelled& cancelled);
common::Result<std::string> download_package(const std::vector<std::string>& program, const FeedConfig& config,
                                             const std::string& url, const Cancelled& cancelled);

// Returns at once when argv[1] is not CHECK_FLAG. Otherwise does the one
// request and ends the process; never returns.
void run_if_requested(int argc, char** argv);

}  // namespace updater::check_process
