/*
 * Turns an application's name into a PNG data URL. The command passes the name to icon_data_url,
 * which checks it, asks the desktop for the picture and encodes it; a failure at either step
 * becomes a JSON null.
 */
#include "shell/app_icons.h"

#include <openssl/evp.h>

#include "host/app.h"
#include "platform/desktop.h"

namespace shell::app_icons {

namespace {

constexpr size_t MAX_NAME_BYTES = 255;
constexpr std::string_view DATA_URL_PREFIX = "data:image/png;base64,";

// Standard padded base64 (RFC 4648, "+" and "/").
std::string base64(std::string_view bytes) {
  // Four characters for every started group of three bytes, so 4 bytes need 8. EVP_EncodeBlock
  // also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

bool acceptable_name(std::string_view name) {
  return !name.empty() && name.size() <= MAX_NAME_BYTES && name.find_first_of("/\\\r\n") == std::string_view::npos;
}

std::optional<std::string> icon_data_url(platform::AppIcons& icons, std::string_view name) {
  if (!acceptable_name(name)) return std::nullopt;
  auto png = icons.png_icon(name);
  if (!png || png->empty()) return std::nullopt;
  return std::string(DATA_URL_PREFIX) + base64(*png);
}

ipc::Answer get_home_app_icon(const ipc::Call& call) {
  auto url = icon_data_url(call.app().desktop().app_icons(), call.text("name"));
  if (!url) return nlohmann::json(nullptr);
  return nlohmann::json(std::move(*url));
}

}  // namespace shell::app_icons
