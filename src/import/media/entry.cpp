// The media module's table for the import area (import/media_entry.h).
#include "import/media/parts.h"

namespace import::media {
namespace {

constexpr Entry TABLE{&encode_flac, &open_source, &read_source, &close_source};

}  // namespace
}  // namespace import::media

extern "C" __attribute__((visibility("default"))) const import::media::Entry* sorvane_media_import() {
  return &import::media::TABLE;
}
