// The keychain of a person's run on Linux: the desktop's Secret Service when
// one answers, else a file in the user's data folder that only the user may
// read, so that a sign-in outlives the program either way.
//
//   auto keychain = platform::desktop_keychain({
//       .open_service = [] { return platform::open_secret_service_keychain(3s, nullptr); },
//       .file = platform::app_data_dir().value() / platform::KEYCHAIN_FILE});
//
// While it keeps items in the file it asks again for a Secret Service, at most
// once every `reprobe_every`, before a call. Once one answers, the file's items
// are moved into it (the file goes only when every item arrived) and every
// later call goes to the service.
//
// The file ("keychain.json", mode 0600) holds one JSON object:
// {"items": [{"service", "account", "data" (unpadded base64url)}, ...]}. It is
// replaced as a whole on every change (written beside and renamed, so a crash
// leaves the old or the new file), and read strictly: a file that does not
// read is never written over; calls fail "keychain_unavailable" until it is
// mended or removed.
//
// Any thread; calls block on the disk or the bus (the blocking pool). One lock
// serialises the calls of one keychain.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/keychain.h"

namespace platform {

inline constexpr std::string_view KEYCHAIN_FILE = "keychain.json";

struct DesktopKeychainOptions {
  // A keychain on the Secret Service, or nothing when none answers (blocks
  // for its own probe budget).
  std::function<std::unique_ptr<Keychain>()> open_service;
  // Where the items live without a Secret Service; nothing (no HOME): in
  // memory until the program quits.
  std::optional<std::filesystem::path> file;
  std::chrono::milliseconds reprobe_every{60000};
  // The steady clock (tests step it); nothing: the system's.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Probes for the service once, at once.
std::shared_ptr<Keychain> desktop_keychain(DesktopKeychainOptions options);

}  // namespace platform
