/*
 * Checks that config::https_origin reduces an https address to scheme, host and any explicit port,
 * in lower case and without path, query or fragment. Other schemes, user names, missing hosts,
 * malformed ports, bracketed IPv6 hosts and stray characters after the host must all give no
 * origin.
 */
#include "config/endpoints.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(HttpsOrigin, IsTheSchemeHostAndPortOfAnHttpsAddressOnly) {
  const struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://speed.cloudflare.com", "https://speed.cloudflare.com"},
      {"HTTPS://Speed.Example.COM/base/?q#f", "https://speed.example.com"},
      {"https://127.0.0.1:40123", "https://127.0.0.1:40123"},
      {"http://speed.example.com", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://user:pw@host", std::nullopt},
      {"https://host:1:2", std::nullopt},
      {"https://host:", std::nullopt},
      {"https://a.test; script-src *", std::nullopt},
      {"https://[::1]:8443", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(config::https_origin(c.url), c.origin) << c.url;
}

}  // namespace
