// Archives made at test time, with the entry kinds an unpacker must handle:
// regular files with their modes, directories, symbolic links, hard links
// (tar), device nodes, sparse files (tar: a little data at the start, then a
// hole up to the size), and names a safe unpacker refuses ("../x", "/x").
//
//   auto tgz = testkit::tar_gz({testkit::ArchiveItem::dir("build/"),
//                               testkit::ArchiveItem::file("build/bin/llama-server", bytes, 0755),
//                               testkit::ArchiveItem::symlink("lib/libfoo.so", "libfoo.so.1")});
//   auto z = testkit::zip({testkit::ArchiveItem::file("../x.dylib", "x")});
//   testkit::write_file(path, tgz);
//
// Names are written exactly as given. Built with libarchive's writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct ArchiveItem {
  enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, Sparse };
  Kind kind = Kind::File;
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  unsigned mode = 0644;
  uint64_t size = 0;    // a sparse file's length

  static ArchiveItem file(std::string name, std::string content, unsigned mode = 0644) {
    return {Kind::File, std::move(name), std::move(content), mode};
  }
  static ArchiveItem dir(std::string name) { return {Kind::Dir, std::move(name), "", 0755}; }
  static ArchiveItem symlink(std::string name, std::string target) {
    return {Kind::Symlink, std::move(name), std::move(target), 0777};
  }
  static ArchiveItem hardlink(std::string name, std::string target) {
    return {Kind::Hardlink, std::move(name), std::move(target), 0644};
  }
  static ArchiveItem device(std::string name) { return {Kind::CharDevice, std::move(name), "", 0666}; }
  // `content` at offset 0, then a hole to `size` bytes (its last byte a zero the writer adds).
  static ArchiveItem sparse(std::string name, std::string content, uint64_t size) {
    return {Kind::Sparse, std::move(name), std::move(content), 0644, size};
  }
};

// A gzip-compressed tar archive (POSIX pax format) of the items, in order.
std::string tar_gz(const std::vector<ArchiveItem>& items);
// A zip archive of the items, in order (hard links are not a zip kind).
std::string zip(const std::vector<ArchiveItem>& items);

}  // namespace testkit
