/*
 * Looks for and deletes a meeting folder's audio under two fixed names, asking the disk afresh on
 * each call.
 */
#include "meetings/recording_file.h"
#include "meetings/codes.h"

#include <system_error>

namespace meetings {
namespace {

// Deletes one file; a missing one is no error.
common::Status remove_one(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return common::Error(codes::IO, ec.message());
  return {};
}

}  // namespace

std::optional<std::filesystem::path> recording_file(const std::filesystem::path& meeting_folder) {
  for (const char* name : {RECORDING_M4A, RECORDING_WAV}) {
    auto path = meeting_folder / name;
    std::error_code ec;
    // With an error code passed in, a path that can't be examined counts as not found, and the
    // search goes on to the next name.
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

common::Status remove_recording(const std::filesystem::path& meeting_folder) {
  if (auto st = remove_one(meeting_folder / RECORDING_M4A); !st) return st;
  return remove_one(meeting_folder / RECORDING_WAV);
}

}  // namespace meetings
