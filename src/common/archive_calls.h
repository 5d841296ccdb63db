// The libarchive calls the program makes, answered by the network module
// (common/net_entry.h) so that libarchive and the compression libraries it
// pulls in load only when the program first reads or unpacks an archive.
// Each member is the libarchive function of the same name without its
// "archive_" prefix; the types and constants still come from libarchive's
// headers.
//
//   auto la = common::archive_calls::table();
//   if (!la) return la.error();             // the module missing or broken: its sentence
//   archive* a = (*la)->read_new();
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "common/result.h"

namespace common::archive_calls {

struct Table {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_support_format_zip_seekable) read_support_format_zip_seekable;
  decltype(&::archive_read_open_filename) read_open_filename;
  decltype(&::archive_read_open_memory) read_open_memory;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data_block) read_data_block;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_write_disk_new) write_disk_new;
  decltype(&::archive_write_free) write_free;
  decltype(&::archive_write_disk_set_options) write_disk_set_options;
  decltype(&::archive_write_header) write_header;
  decltype(&::archive_write_data_block) write_data_block;
  decltype(&::archive_write_finish_entry) write_finish_entry;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_symlink) entry_symlink;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_perm) entry_perm;
  decltype(&::archive_entry_size) entry_size;
  decltype(&::archive_entry_size_is_set) entry_size_is_set;
  decltype(&::archive_entry_set_pathname) entry_set_pathname;
  decltype(&::archive_entry_set_perm) entry_set_perm;
};

// The table, the module loaded on first use (the outcome is kept: a module
// that failed to load is not tried again). Any thread.
common::Result<const Table*> table();

// The table once table() has answered it; only after a successful table().
const Table& loaded();

}  // namespace common::archive_calls
