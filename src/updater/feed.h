// The update feed and the package download.
//
//   updater::FeedConfig config{.endpoints = {...}, .public_key = key, .current_version = "1.0.15"};
//   auto release = updater::query_feed(config, cancelled);   // nothing: no newer version
//   auto package = updater::download_package(config, release->url, cancelled);
//
// The endpoints are tried in order; each is a template whose placeholders
// ({{current_version}}, {{target}}, {{arch}}, {{bundle_type}}, also in their
// percent-encoded forms) are filled in. The feed answers one release as JSON
// (read strictly: a member given twice or nesting too deep fails the check):
// {"version" (or "name"), "notes"?, "pub_date"?, and either "platforms":
// {key: {"url", "signature"}} or a top-level "url" and "signature"}. 204 means
// nothing new; a release that does not fit, a transport failure or another
// status moves on to the next endpoint.
//
// Every request has a connect budget, a total budget and a size cap, so a
// stalled or endless feed or package cannot hold the one update check (and
// every check queued behind it) for good.
//
// Blocking: call from the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace updater {

// What this build asks the feed for.
inline constexpr std::string_view TARGET = "darwin";
inline constexpr std::string_view ARCH = "x86_64";
inline constexpr std::string_view BUNDLE_TYPE = "app";
// The release's platform entries this build takes, in this order.
inline constexpr std::string_view PLATFORM_KEYS[] = {"darwin-x86_64-app", "darwin-x86_64"};

inline constexpr std::string_view NO_VALID_RELEASE = "Could not fetch a valid release JSON from the remote";

struct FeedConfig {
  std::vector<std::string> endpoints;  // templates, tried in order
  std::string public_key;              // base64 text of a minisign public key file
  std::string current_version;         // the running version
  int64_t connect_timeout_ms = 10'000;
  int64_t feed_timeout_ms = 30'000;        // the whole feed request
  int64_t package_timeout_ms = 600'000;    // the whole download
  size_t max_feed_bytes = 1u << 20;        // 1 MiB
  size_t max_package_bytes = 512u << 20;   // 512 MiB
  std::string ca_file;                     // tests only: the CA to trust
  bool https_only = true;
};

struct Release {
  std::string version;  // as parsed, without leading "v"s
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

using Cancelled = std::function<bool()>;

// The endpoint template with its placeholders filled in; the version is
// percent-encoded (controls, "+" and bytes above 0x7E). An error when the
// result is not an absolute URL.
common::Result<std::string> fill_template(std::string_view endpoint, std::string_view current_version);

// The newest release when it is newer than the running version, nothing when
// it is not (or the feed answered 204); an error otherwise.
common::Result<std::optional<Release>> query_feed(const FeedConfig& config, const Cancelled& cancelled);

// The whole package, in memory.
common::Result<std::string> download_package(const FeedConfig& config, const std::string& url,
                                             const Cancelled& cancelled);

}  // namespace updater
