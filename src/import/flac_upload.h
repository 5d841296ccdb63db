// The FLAC file a recording is uploaded as: the program's 16 kHz mono WAV
// encoded to "<meeting folder>/upload.flac", which goes when the upload is
// done.
//
//   auto upload = import::FlacUpload::encode(folder, folder / "audio.wav");
//   if (!upload) return fail(upload.error().message);   // the WAV reader's, encoder's or file system's text
//   auto transcript = import::transcribe_in_cloud(gateway, owner, {.path = upload->path(), ...}, options);
//   // leaving the scope removes folder / "upload.flac", and nothing else
//
// The file is removed by its full path in the meeting's folder, and only
// when this value made it: a file of the user's that happens to be named
// "upload.flac" (an imported one, say) is sent as it is and never removed.
//
// Memory: samples are streamed from the WAV to the encoder in blocks; neither
// the samples nor the FLAC stream are ever held whole, whatever the length.
//
// Blocking and processor-bound (call it on the blocking pool); calls share
// nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace import {

inline constexpr std::string_view UPLOAD_FILE_NAME = "upload.flac";

// Encodes the samples of the WAV at `wav` as one FLAC stream at `flac`
// (created or truncated): every sample read as a signed 16-bit value, the
// WAV's own channel count and rate not consulted (the program's recordings
// are 16 kHz mono), written as 1 channel, 16 bits, 16,000 samples a second,
// in blocks of 4,096 samples. A WAV cut short yields the whole samples it
// holds. Fails with the WAV reader's, the encoder's or the file system's
// description, or "stopped" when `stop` answered true (asked between
// blocks); a partly written `flac` is left for the caller.
common::Status encode_flac(const std::filesystem::path& wav, const std::filesystem::path& flac,
                           const std::function<bool()>& stop = nullptr);

// "<folder>/upload.flac" made from a recording, removed with the value.
class FlacUpload {
 public:
  // Encodes `wav` into the folder's upload file; on failure no upload file
  // is left behind.
  static common::Result<FlacUpload> encode(const std::filesystem::path& meeting_folder,
                                           const std::filesystem::path& wav,
                                           const std::function<bool()>& stop = nullptr);

  FlacUpload(FlacUpload&& other) noexcept;
  FlacUpload& operator=(FlacUpload&& other) noexcept;
  FlacUpload(const FlacUpload&) = delete;
  FlacUpload& operator=(const FlacUpload&) = delete;
  ~FlacUpload();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit FlacUpload(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;  // empty once moved from
};

}  // namespace import
