// What the media module (common/media_module.h) gives the import area: the
// FLAC encoding of a recording through libsndfile (flac_upload.h). The module
// defines it (import/media/); the area's own definition loads the module and
// calls through this table.
#pragma once

#include "import/flac_upload.h"

namespace import::media {

inline constexpr const char* ENTRY = "sorvane_media_import";

struct Entry {
  common::Status (*encode_flac)(const std::filesystem::path&, const std::filesystem::path&,
                                const std::function<bool()>&);
};

// The table, loading the module on first use.
common::Result<const Entry*> entry();

}  // namespace import::media
