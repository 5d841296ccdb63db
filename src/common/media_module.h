// The media modules: "sorvane-media.so", the code that reads, writes and
// converts audio files through FFmpeg's libraries and libsndfile, and
// "sorvane-pulse.so", the microphones through libpulse. Those libraries and
// what they pull in are most of the shared objects the program would
// otherwise load before main; the program needs them only when it decodes,
// encodes, levels or reads a recording, or opens a microphone, so each loads
// with its module the first time one of its entries is asked for.
//
//   auto entry = common::media_module::entry("sorvane_media_meeting_audio");
//   if (!entry) return entry.error();       // the module missing, foreign or broken: its sentence
//   auto table = reinterpret_cast<const Table* (*)()>(*entry)();
//
// The module lies beside the running executable (its real path, symbolic
// links resolved); no other place is searched and nothing from the
// environment or a caller chooses the file. The build puts a copy beside
// every program it makes, the install step beside the installed one. It
// must come from the same build (its version is checked).
//
// A module's entries answer tables of plain function pointers whose types
// the areas declare in their own media_entry.h. Loading is dlopen's own
// (thread-safe; a module loaded once stays); any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace common::media_module {

inline constexpr std::string_view FILE_NAME = "sorvane-media.so";
inline constexpr std::string_view PULSE_FILE_NAME = "sorvane-pulse.so";
// The HTTP transport and the archive code (common/net_entry.h).
inline constexpr std::string_view NET_FILE_NAME = "sorvane-net.so";
// ICU's character properties, case mappings and converters (common/icu_calls.h).
inline constexpr std::string_view TEXT_FILE_NAME = "sorvane-text.so";
// The desktop's session services: the Secret Service (libsecret), the bus
// backends (sd-bus) and the desktop's settings store (GLib's GIO)
// (platform/desktop_module.h).
inline constexpr std::string_view DESKTOP_FILE_NAME = "sorvane-desktop.so";
// The program's own Wayland client: data-control clipboard, virtual keyboard
// (platform/wayland_module.h).
inline constexpr std::string_view WAYLAND_FILE_NAME = "sorvane-wayland.so";
// Text recognition through Tesseract (platform/tesseract_text_recognition.h).
inline constexpr std::string_view OCR_FILE_NAME = "sorvane-ocr.so";
// Every module answers the version of the build that made it from this entry.
inline constexpr const char* VERSION_ENTRY = "sorvane_media_version";

// Where a module is looked for: beside the running executable.
std::filesystem::path path(std::string_view file = FILE_NAME);

// The address of the entry `name` of the module `file`, loading the module on
// first use. Fails with "The audio module could not be loaded (<reason>)."
// when the file is missing or unreadable, from another build, or lacks the
// entry ("The network module ..." for NET_FILE_NAME, "The text module ..." for
// TEXT_FILE_NAME, "The desktop module ..." for DESKTOP_FILE_NAME, "The text recognition
// module ..." for OCR_FILE_NAME).
common::Result<void*> entry(const char* name, std::string_view file = FILE_NAME);

}  // namespace common::media_module
