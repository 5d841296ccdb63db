// Where the program's outside services are. The shipped addresses are fixed
// at build time; each can be replaced through the environment (tests point
// them at loopback servers), without a rebuild:
//
//   SORVANE_ACCOUNT_BASE_URL   the account service
//   SORVANE_API_BASE_URL       the maker's API
//   SORVANE_FUNCTIONS_BASE_URL the cloud functions' project (the gateway's other route)
//   SORVANE_UPDATE_FEED_URL    the update feed template ("{{target}}" is filled in)
//   SORVANE_UPDATE_PUBLIC_KEY  the key update packages must be signed with
//   SORVANE_SPEECH_BASE_URL    the realtime speech service (ws:// only for a loopback address)
//   SORVANE_IP_LOCATION_URL    the public geolocation service (https only)
//   SORVANE_MODEL_DOWNLOAD_BASE_URL  the on-device models' download host (scheme and host of the primary addresses)
//   SORVANE_MODEL_UPSTREAM_BASE_URL  one host in place of the public upstream hosts of the fallback addresses
//   SORVANE_SPEED_TEST_URL     the speed-test service the overlay page measures against (https only)
//   SORVANE_YT_DLP_URL         the pinned yt-dlp release's download folder (https only; ends in "/")
//   SORVANE_DENO_URL           the pinned Deno release's download folder (https only; ends in "/")
//
// Read once, on first use; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace config {

struct Endpoints {
  std::string account_service;
  std::string maker_api;
  std::string cloud_functions;
  std::string update_feed_template;
  std::string update_public_key;  // base64 text of a minisign public key file
  std::string speech_service;     // scheme and host of the realtime speech service
  std::string ip_location;        // base address of the geolocation service (GET "/" locates the caller)
  std::string model_downloads;    // scheme and host of the models' primary download addresses
  std::string model_upstream;     // empty: the fallback addresses' own public hosts
  std::string speed_test;         // base address of the speed-test service ("/__down", "/__up", "/meta")
  std::string yt_dlp_releases;    // the link downloader's release folder; the asset name is appended
  std::string deno_releases;      // the script runtime's release folder; the asset name is appended
  // Fixed at build time: the web search's redirect host that grounding
  // citations point through (it and its subdomains), and the weather
  // provider's home page a weather card credits when the card names none.
  std::string grounding_redirect_host;
  std::string weather_provider_home;
};

const Endpoints& endpoints();

// "https://host[:port]" of an https address with a host, nothing for any
// other address (another scheme, user information, no host, spaces).
std::optional<std::string> https_origin(std::string_view url);

}  // namespace config
