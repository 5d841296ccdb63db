// A pasted media link made into the address the program works with, by
// libcurl's URL parser: white space around it trimmed, only http and https,
// a host required, scheme and host lower-cased, "/" for an empty path, dot
// segments resolved.
//
//   auto link = import::parse_link("  HTTPS://WWW.Example.com  ");
//   if (!link) return refuse(import::LINK_REFUSED_TEXT);
//   link->text;                        // "https://www.example.com/"
//   import::provisional_title(link->host);  // "example.com"
//
// A host outside ASCII is turned into its ASCII (punycode) form by UTS #46,
// as browsers show it on the wire ("Bücher.example" -> "xn--bcher-kva.example");
// one that has no such form is refused. So the downloader, the record and
// the title only ever see ASCII hosts, and two spellings of one host give the
// same address.
//
// Any thread; pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace import {

inline constexpr std::string_view LINK_REFUSED_TEXT = "Paste a link that starts with http:// or https://.";

struct Link {
  std::string text;  // the whole normalised address
  std::string host;  // lower-case ASCII; "[::1]" for an IPv6 address
};

std::optional<Link> parse_link(std::string_view pasted);

// The host with every leading "www." removed ("www.www.example.com" -> "example.com").
std::string provisional_title(std::string_view host);

// YouTube's own hosts: "youtube.com", any subdomain of it, and "youtu.be".
bool is_youtube(std::string_view link);

}  // namespace import
