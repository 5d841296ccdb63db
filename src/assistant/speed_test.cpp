/*
 * Decides two separate things for the speed test: whether the default route leaves through a
 * tunnel, and whether an instruction asks for a measurement. Neither keeps any state.
 */
#include "assistant/speed_test.h"

#include <array>

#include "platform/network.h"
#include "text/unicode.h"

namespace assistant::speed_test {

bool is_vpn_interface(std::string_view name) {
  // Tunnel interfaces of the system VPN client, IPsec, PPP, OpenVPN-style tun/tap and WireGuard.
  static constexpr std::array<std::string_view, 6> PREFIXES = {"utun", "ipsec", "ppp", "tun", "tap", "wg"};
  for (auto prefix : PREFIXES) {
    // substr stops at the end of a short name, which then simply does not match. "utun3" matches,
    // "en0" does not.
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool speed_test_vpn_active(platform::Network& network) {
  auto iface = network.default_route_interface();
  return iface && is_vpn_interface(*iface);
}

bool is_request(std::string_view instruction) {
  // Lower-cased words (runs of letters and digits) joined by single spaces.
  std::string normalized;
  size_t words = 0;
  bool in_word = false;
  for (char32_t c : text::unicode::to_lower(text::unicode::to_scalars(instruction))) {
    if (!text::unicode::is_alphanumeric(c)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      if (++words > 8) return false;
      if (!normalized.empty()) normalized += ' ';
      in_word = true;
    }
    text::unicode::append_utf8(normalized, c);
  }
  if (words == 0) return false;
  const auto any = [&](std::initializer_list<std::string_view> entries) {
    for (auto entry : entries) {
      // Matches inside words too, so "fast" is also found in "fastest".
      if (normalized.find(entry) != std::string::npos) return true;
    }
    return false;
  };
  if (any({"speed test", "speedtest"})) return true;
  // "What's my wifi speed?" becomes "what s my wifi speed", since the apostrophe ends a word, and
  // meets all three groups. "bandwidth" stands in two groups, so "check my bandwidth" passes as
  // well.
  return any({"internet", "wifi", "wi fi", "connection", "network", "bandwidth"}) &&
         any({"speed", "fast", "bandwidth"}) &&
         any({"test", "check", "measure", "how fast", "what s my", "whats my", "what is my"});
}

}  // namespace assistant::speed_test
