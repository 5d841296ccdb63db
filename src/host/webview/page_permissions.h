// What the native windows' pages may be given when they ask WebKit for a
// permission: the microphone, and the names of the media devices, to a page
// of the program's own bridge, nothing else to anything. Plain functions of
// the request and two addresses, without GTK, so they can be tested alone;
// the WebKitGTK backend asks them and does what they answer.
//
//   PermissionAsk ask{.kind = PermissionKind::Media, .microphone = true};
//   may_grant(ask, "http://127.0.0.1:41237/main.html#home", "http://127.0.0.1:41237/");   // true
//   may_grant(ask, "http://localhost:41237/main.html", "http://127.0.0.1:41237/");        // false
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::webview {

// The scheme, host and port of an http or https address as GLib's URI
// reader (RFC 3986) reads it: lower-cased, an IPv6 host without its brackets,
// the port explicit (80 or 443 when the address gives none).
// Nothing for anything else: another scheme, an address with a user name or
// password before its host, an empty host or a port that is not a number
// from 1 to 65535.
struct WebOrigin {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
  bool operator==(const WebOrigin&) const = default;
};

inline std::optional<WebOrigin> web_origin(std::string_view url) {
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  // GLib gives the scheme lower-cased, the host as written.
  const char* host = g_uri_get_host(uri);
  gchar* host_lower = g_ascii_strdown(host ? host : "", -1);
  WebOrigin o{g_uri_get_scheme(uri), host_lower, 0};
  g_free(host_lower);
  const int port = g_uri_get_port(uri);
  // A user name or password makes an address read one way by people and
  // another by the engine: never one of the program's own.
  const bool has_user = g_uri_get_userinfo(uri) != nullptr;
  g_uri_unref(uri);
  if (has_user || o.host.empty()) return std::nullopt;
  if (o.scheme == "http") {
    o.port = 80;
  } else if (o.scheme == "https") {
    o.port = 443;
  } else {
    return std::nullopt;
  }
  if (port != -1) {
    if (port < 1 || port > 65535) return std::nullopt;
    o.port = static_cast<uint16_t>(port);
  }
  return o;
}

// Whether the page at `page_url` is of the origin of `own_url`: the same
// scheme, host and port, compared whole ("127.0.0.1:4123" is not
// "127.0.0.1:41237", nor "localhost:41237"). Never for an address without a
// web origin (about:blank, data:, file:), not even against itself.
inline bool same_origin(std::string_view page_url, std::string_view own_url) {
  const auto page = web_origin(page_url);
  const auto own = web_origin(own_url);
  return page && own && *page == *own;
}

enum class PermissionKind {
  Media,       // getUserMedia / getDisplayMedia: what it captures is in the flags
  DeviceList,  // the names of the media devices (enumerateDevices' labels)
  Other,       // location, notifications, pointer lock, clipboard, storage, ...
};

struct PermissionAsk {
  PermissionKind kind = PermissionKind::Other;
  bool microphone = false;
  bool camera = false;
  bool screen = false;
  std::string other;  // what an Other request asks for, in words
};

// The microphone alone, and the list of devices, to the program's own pages;
// everything else is refused.
inline bool may_grant(const PermissionAsk& ask, std::string_view page_url, std::string_view own_url) {
  switch (ask.kind) {
    case PermissionKind::Media:
      return ask.microphone && !ask.camera && !ask.screen && same_origin(page_url, own_url);
    case PermissionKind::DeviceList:
      return same_origin(page_url, own_url);
    case PermissionKind::Other:
      return false;
  }
  return false;
}

// What was asked, in words for the log: "the camera and the microphone".
inline std::string asked_for(const PermissionAsk& ask) {
  switch (ask.kind) {
    case PermissionKind::DeviceList:
      return "the names of the media devices";
    case PermissionKind::Other:
      return ask.other.empty() ? "an unknown permission" : ask.other;
    case PermissionKind::Media:
      break;
  }
  std::string out;
  for (auto [wanted, name] : {std::pair{ask.screen, "the screen"}, std::pair{ask.camera, "the camera"},
                              std::pair{ask.microphone, "the microphone"}}) {
    if (!wanted) continue;
    if (!out.empty()) out += " and ";
    out += name;
  }
  return out.empty() ? "no media device" : out;
}

// Where a request came from, for the log: the page's origin alone
// ("http://127.0.0.1:41237"), or its scheme ("about:", "data:") for an
// address without one; never the path, query or contents.
inline std::string origin_for_log(std::string_view page_url) {
  if (page_url.empty()) return "no page";
  if (auto o = web_origin(page_url)) {
    const bool v6 = o->host.find(':') != std::string::npos;
    return o->scheme + "://" + (v6 ? "[" + o->host + "]" : o->host) + ":" + std::to_string(o->port);
  }
  const auto colon = page_url.find(':');
  std::string scheme(page_url.substr(0, colon == std::string_view::npos ? 0 : colon));
  for (char c : scheme) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '-' || c == '.';
    if (!plain) return "an address of no known kind";
  }
  return scheme.empty() || scheme.size() > 16 ? "an address of no known kind" : scheme + ":";
}

}  // namespace host::webview
