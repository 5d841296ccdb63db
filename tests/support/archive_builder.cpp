/*
 * Turns a list of described entries into the bytes of an archive held in a string, through
 * libarchive and without touching the disk. Both public functions go through one builder and
 * differ only in the container: gzip-compressed tar or zip. Entries are written in list order,
 * with names and modes passed on unchecked and repeated names not merged. A libarchive call whose
 * result is checked and found bad ends the build with a std::runtime_error, so no partial archive
 * is returned.
 */
#include "support/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace testkit {
namespace {

std::string build(const std::vector<ArchiveItem>& items, bool as_zip) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  if (as_zip) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
  }
  // A last block size of 1 turns off padding, so the output ends with the archive's own last byte
  // and not with zeros up to a full block.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  std::string out;
  // Returning n reports the whole buffer as taken; a smaller count would make libarchive offer the
  // rest again.
  auto write_cb = [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open2(a.get(), &out, nullptr, write_cb, nullptr, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(std::string("archive: ") + archive_error_string(a.get()));
  }
  for (const auto& item : items) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), item.name.c_str());
    archive_entry_set_perm(e.get(), item.mode);
    archive_entry_set_mtime(e.get(), 1700000000, 0);
    switch (item.kind) {
      case ArchiveItem::Kind::File:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(item.content.size()));
        break;
      case ArchiveItem::Kind::Dir:
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        break;
      // For both link kinds content holds the target path, not file data.
      case ArchiveItem::Kind::Symlink:
        archive_entry_set_filetype(e.get(), AE_IFLNK);
        archive_entry_set_symlink(e.get(), item.content.c_str());
        break;
      case ArchiveItem::Kind::Hardlink:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_hardlink(e.get(), item.content.c_str());
        break;
      case ArchiveItem::Kind::Sparse:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(item.size));
        // Two data ranges are declared and the gap between them is a hole: with 4 bytes of content
        // and a size of 1000, they are bytes 0-3 and byte 999.
        archive_entry_sparse_add_entry(e.get(), 0, static_cast<la_int64_t>(item.content.size()));
        // A last byte of data (a zero, written by the writer) gives the entry its length.
        archive_entry_sparse_add_entry(e.get(), static_cast<la_int64_t>(item.size) - 1, 1);
        break;
      case ArchiveItem::Kind::CharDevice:
        archive_entry_set_filetype(e.get(), AE_IFCHR);
        archive_entry_set_rdev(e.get(), makedev(1, 3));
        break;
    }
    // Warnings fail here too, since anything but ARCHIVE_OK throws.
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("archive entry ") + item.name + ": " + archive_error_string(a.get()));
    }
    // Links must stay out of this test, or their target path would be written as a body.
    const bool has_data = item.kind == ArchiveItem::Kind::File || item.kind == ArchiveItem::Kind::Sparse;
    if (has_data && !item.content.empty()) {
      if (archive_write_data(a.get(), item.content.data(), item.content.size()) < 0) {
        throw std::runtime_error(std::string("archive data: ") + archive_error_string(a.get()));
      }
    }
  }
  // Closing flushes buffered output and the archive's trailer into out, so it has to come before
  // the return.
  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    throw std::runtime_error(std::string("archive close: ") + archive_error_string(a.get()));
  }
  return out;
}

}  // namespace

std::string tar_gz(const std::vector<ArchiveItem>& items) { return build(items, false); }
std::string zip(const std::vector<ArchiveItem>& items) { return build(items, true); }

}  // namespace testkit
