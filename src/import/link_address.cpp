/*
 * Turns a pasted string into a normalised http or https address and answers questions about its
 * host. parse_link runs the URL parser twice: once to read scheme and host, then again with the
 * cleaned ASCII host put in place of the pasted one. Hosts outside ASCII go through ICU in
 * between, and a failure at any step gives nothing.
 */
#include "import/link_address.h"

#include "common/icu_calls.h"
#include "common/net_entry.h"
#include "text/unicode.h"

namespace import {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// UTS #46 (nontransitional, the URL standard's domain to ASCII), lower-case.
std::optional<std::string> host_to_ascii(std::string_view host) {
  auto icu = common::icu_calls::table();
  if (!icu) return std::nullopt;
  const auto& calls = **icu;
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = calls.uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status) || idna == nullptr) return std::nullopt;
  std::string out(256, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t n = calls.uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                                 static_cast<int32_t>(out.size()), &info, &status);
  calls.uidna_close(idna);
  // ICU reports a bad name in info.errors while status still reads as success, so both are
  // checked. A result longer than the 256 bytes sets a failing status.
  if (U_FAILURE(status) || info.errors != 0 || n <= 0 || n > static_cast<int32_t>(out.size())) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  if (!is_ascii(out)) return std::nullopt;
  return text::unicode::ascii_lower(out);
}

}  // namespace

std::optional<Link> parse_link(std::string_view pasted) {
  const std::string text(text::unicode::trim(pasted));
  // The parser takes a C string, which would end at an embedded NUL and drop the rest unnoticed.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  auto net = common::http::net::entry();
  if (!net) return std::nullopt;
  const auto parsed = (*net)->url_parts(text.c_str(), nullptr);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) return std::nullopt;
  // ASCII hosts skip ICU, so they work without its table and "[::1]" keeps its brackets.
  const auto host = is_ascii(parsed->host) ? std::optional<std::string>(text::unicode::ascii_lower(parsed->host)) : host_to_ascii(parsed->host);
  if (!host || host->empty()) return std::nullopt;
  const auto normalised = (*net)->url_parts(text.c_str(), host->c_str());
  if (!normalised) return std::nullopt;
  return Link{.text = normalised->url, .host = *host};
}

std::string provisional_title(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

bool is_youtube(std::string_view link) {
  auto parsed = parse_link(link);
  if (!parsed) return false;
  const std::string_view host = parsed->host;
  // The leading dot in ".youtube.com" keeps out "notyoutube.com".
  return host == "youtube.com" || host == "youtu.be" || host.ends_with(".youtube.com");
}

}  // namespace import
