// The area's FLAC encoding, which the media module defines (import/media/),
// as a call through its table, and the upload file's lifetime.
#include "import/flac_upload.h"

#include <system_error>
#include <utility>

#include "common/log.h"
#include "common/media_module.h"
#include "import/media_entry.h"

namespace import {

// The lookup gives a function pointer of a general type; the cast restores the real one, and
// calling it yields the table.
common::Result<const media::Entry*> media::entry() {
  auto found = common::media_module::entry(ENTRY);
  if (!found) return found.error();
  return reinterpret_cast<const Entry* (*)()>(*found)();
}

common::Status encode_flac(const std::filesystem::path& wav, const std::filesystem::path& flac,
                           const std::function<bool()>& stop) {
  auto media = media::entry();
  if (!media) return media.error();
  return (*media)->encode_flac(wav, flac, stop);
}

common::Result<FlacUpload> FlacUpload::encode(const std::filesystem::path& meeting_folder,
                                              const std::filesystem::path& wav, const std::function<bool()>& stop) {
  FlacUpload upload(meeting_folder / UPLOAD_FILE_NAME);
  auto encoded = encode_flac(wav, upload.path_, stop);
  if (!encoded) return encoded.error();  // `upload` removes what was written
  return upload;
}

// Emptying the source's path hands over the duty to delete, so returning `upload` from encode does
// not remove the finished file.
FlacUpload::FlacUpload(FlacUpload&& other) noexcept : path_(std::exchange(other.path_, {})) {}

FlacUpload& FlacUpload::operator=(FlacUpload&& other) noexcept {
  // Without this test, assigning an object to itself would delete the file it still owns.
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

FlacUpload::~FlacUpload() { remove(); }

void FlacUpload::remove() {
  // An empty path means that nothing is owned.
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code form reports failure without throwing, which matters in the destructor, and a
  // file already gone is no error.
  std::filesystem::remove(path_, ec);
  if (ec) common::write_err_line("[Import] Couldn't remove " + path_.string() + ": " + ec.message());
  // Cleared after a failure too, so removal is tried once.
  path_.clear();
}

}  // namespace import
