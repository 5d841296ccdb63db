// The import area's code inside the media module, as its table
// (import/media_entry.h) lists it.
#pragma once

#include "import/media_entry.h"

namespace import::media {

common::Status encode_flac(const std::filesystem::path& wav, const std::filesystem::path& flac,
                           const std::function<bool()>& stop);
common::Result<Opened> open_source(const std::filesystem::path& path);
common::Result<bool> read_source(Source* source, std::vector<int16_t>& out);
void close_source(Source* source);

}  // namespace import::media
