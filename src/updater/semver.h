// Semantic versions as the update feed and the signature's trusted comment
// write them, and their order.
//
//   auto offered = updater::parse_version("v1.0.16");   // leading "v"s dropped
//   if (offered && updater::compare_versions(*offered, current) > 0) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty: none
  std::vector<std::string> build;        // dot-separated identifiers; empty: none

  // "MAJOR.MINOR.PATCH[-pre][+build]"
  std::string text() const;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" after any number of leading "v"s; numbers
// without leading zeros, identifiers of [0-9A-Za-z-], numeric pre-release
// identifiers without leading zeros. Nothing when the text is not one.
std::optional<Version> parse_version(std::string_view text);

// <0, 0, >0 by precedence: major, minor, patch numerically; a pre-release
// sorts before the same version without one and its identifiers compare
// left to right (numbers numerically and below words, words by bytes, a
// shorter list first when all else is equal); build metadata last, in the
// same way, no build metadata first.
int compare_versions(const Version& a, const Version& b);

}  // namespace updater
