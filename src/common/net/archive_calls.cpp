// libarchive's functions for common/archive_calls.h, in the network module.
#include "common/archive_calls.h"

namespace {

// Filled by position, so a change to Table's member order must be repeated here. The compiler does
// not catch every slip: archive_entry_hardlink and archive_entry_symlink share a signature and
// could be swapped unnoticed.
const common::archive_calls::Table TABLE{
    &archive_read_new,           &archive_read_free,          &archive_read_support_filter_gzip,
    &archive_read_support_format_tar, &archive_read_support_format_zip_seekable,
    &archive_read_open_filename, &archive_read_open_memory,   &archive_read_next_header,
    &archive_read_data_block,    &archive_error_string,       &archive_write_disk_new,
    &archive_write_free,         &archive_write_disk_set_options, &archive_write_header,
    &archive_write_data_block,   &archive_write_finish_entry, &archive_entry_pathname,
    &archive_entry_hardlink,     &archive_entry_symlink,      &archive_entry_filetype,
    &archive_entry_perm,         &archive_entry_size,         &archive_entry_size_is_set,
    &archive_entry_set_pathname, &archive_entry_set_perm,
};

}  // namespace

// Exported under its plain C name for lookup by string; the table it points to lives as long as
// the module stays loaded.
extern "C" __attribute__((visibility("default"))) const common::archive_calls::Table* sorvane_net_archive() {
  return &TABLE;
}
