#include "config/endpoints.h"

#include <cstdlib>

namespace config {
namespace {

std::string from_env(const char* name, const char* shipped) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(shipped);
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
    e.update_public_key = from_env(
        "SORVANE_UPDATE_PUBLIC_KEY",
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTFCQTg4MkNDQjk4RThBNQpSV1NsNkpqTExJaTZFYjgv"
        "cHRoNVUybnlhRWRPWkhmTzhGS3FFU3pQNFJYTURGZzBtMHp1VUhuQgo=");
    return e;
  }();
  return E;
}

}  // namespace config
