/*
 * Gathers the addresses of outside services into one constant table, and separately reduces an
 * https address to its origin. The first call to endpoints() reads the environment, so a variable
 * changed later has no effect. https_origin works on the text it is given and plays no part in
 * checking the table.
 */
#include "config/endpoints.h"

#include "config/link_tools.h"

#include <cctype>
#include <cstdlib>

namespace config {
namespace {

// An empty variable counts as unset, so an override cannot blank out a shipped value.
std::string from_env(const char* name, const std::string& shipped) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : shipped;
}

}  // namespace

const Endpoints& endpoints() {
  static const Endpoints E = [] {
    Endpoints e;
    e.account_service = from_env("SORVANE_ACCOUNT_BASE_URL", "https://account.sorvane.com");
    e.maker_api = from_env("SORVANE_API_BASE_URL", "https://api.sorvane.com");
    e.cloud_functions = from_env("SORVANE_FUNCTIONS_BASE_URL", "https://sorvane.supabase.co");
    e.update_feed_template =
        from_env("SORVANE_UPDATE_FEED_URL", "https://download.sorvane.com/updates/{{target}}.json");
    e.speech_service = from_env("SORVANE_SPEECH_BASE_URL", "wss://api.elevenlabs.io");
    e.ip_location = from_env("SORVANE_IP_LOCATION_URL", "https://ipwho.is");
    e.model_downloads = from_env("SORVANE_MODEL_DOWNLOAD_BASE_URL", "https://models.sorvane.com");
    e.model_upstream = from_env("SORVANE_MODEL_UPSTREAM_BASE_URL", "");
    e.speed_test = from_env("SORVANE_SPEED_TEST_URL", "https://speed.cloudflare.com");
    // The folder is built from the pinned version, so a new pin moves the download along. An
    // override replaces the whole address, version included.
    e.yt_dlp_releases = from_env("SORVANE_YT_DLP_URL", "https://github.com/yt-dlp/yt-dlp/releases/download/" +
                                                           std::string(YT_DLP_PIN.version) + "/");
    e.deno_releases = from_env("SORVANE_DENO_URL", "https://github.com/denoland/deno/releases/download/v" +
                                                       std::string(DENO_PIN.version) + "/");
    e.grounding_redirect_host = "vertexaisearch.cloud.google.com";
    e.weather_provider_home = "https://open-meteo.com/";
    e.update_public_key = from_env(
        "SORVANE_UPDATE_PUBLIC_KEY",
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTFCQTg4MkNDQjk4RThBNQpSV1NsNkpqTExJaTZFYjgv"
        "cHRoNVUybnlhRWRPWkhmTzhGS3FFU3pQNFJYTURGZzBtMHp1VUhuQgo=");
    return e;
  }();
  return E;
}

std::optional<std::string> https_origin(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return std::nullopt;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  // Host names, IPv4 addresses and an optional port; nothing that could end
  // the policy's source list or smuggle in credentials.
  bool colon = false;
  // A second colon is refused, and so are brackets, which leaves out IPv6 literals.
  for (char c : authority) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || (c == ':' && !colon);
    if (!ok) return std::nullopt;
    colon = colon || c == ':';
  }
  if (authority.front() == ':' || authority.back() == ':') return std::nullopt;
  std::string origin(scheme);
  for (char c : authority) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

}  // namespace config
