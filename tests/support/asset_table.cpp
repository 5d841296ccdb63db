/*
 * Compresses each given file with Brotli and lays the results end to end in one blob, while a
 * parallel table records where each starts, its packed size and its original size.
 */
#include "support/asset_table.h"

#include <brotli/encode.h>

#include <stdexcept>

namespace testkit {

AssetTable::AssetTable(const std::map<std::string, std::string>& files) {
  paths_.reserve(files.size());
  for (const auto& [path, contents] : files) {  // std::map keeps them sorted
    size_t cap = BrotliEncoderMaxCompressedSize(contents.size()) + 64;
    std::string out(cap, '\0');
    size_t size = cap;
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, contents.size(),
                               reinterpret_cast<const uint8_t*>(contents.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
      throw std::runtime_error("brotli failed");
    }
    paths_.push_back(path);
    entries_.push_back({nullptr, blob_.size(), size, contents.size()});
    blob_.append(out.data(), size);
  }
  // Taken only after the loop: short strings keep their characters inside the string object, so a
  // growing vector could leave these pointers dangling.
  for (size_t i = 0; i < entries_.size(); ++i) entries_[i].path = paths_[i].c_str();
}

}  // namespace testkit
