// An embedded-file table made at test time, laid out as the program's own.
//
//   testkit::AssetTable t({{"/index.html", "<html>..."}});
//   host::read_asset(t.files(), "/index.html");
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/assets.h"

namespace testkit {

class AssetTable {
 public:
  explicit AssetTable(const std::map<std::string, std::string>& files);  // path -> contents
  host::EmbeddedFiles files() const { return {entries_.data(), entries_.size(), blob_ptr()}; }

 private:
  const unsigned char* blob_ptr() const { return reinterpret_cast<const unsigned char*>(blob_.data()); }
  std::vector<std::string> paths_;
  std::vector<host::EmbeddedFile> entries_;
  std::string blob_;
};

}  // namespace testkit
