#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/log.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

common::Error failed(std::string reason) {
  return common::Error("install_failed", "failed to install the update: " + reason);
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// A folder made for this installation, removed with everything in it when the
// installation ends.
class TempFolder {
 public:
  static common::Result<std::unique_ptr<TempFolder>> make(const fs::path& beside, const std::string& stem) {
    std::string pattern = (beside / (stem + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return failed("cannot create a temporary folder: " + errno_text(errno));
    return std::unique_ptr<TempFolder>(new TempFolder(pattern));
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

common::Status unpack(std::string_view package, const fs::path& into) {
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return failed("cannot start the archive reader");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Names are made absolute below (under `into`, which holds no symbolic link
  // or ".."); absolute names in the archive itself are refused by hand.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return failed(std::string("the package is not a gzip-compressed tar archive: ") +
                  archive_error_string(in.get()));
  }
  size_t entries = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return failed(std::string("the package archive is broken: ") + archive_error_string(in.get()));
    const char* name = archive_entry_pathname(entry);
    const std::string shown = name ? name : "";
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)) {
      return failed("the package holds an entry of a kind it may not hold: " + shown);
    }
    if (shown.empty() || shown.front() == '/') return failed("the package holds an entry with an absolute name");
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    const std::string target = (into / shown).string();
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return failed("cannot unpack " + shown + ": " + archive_error_string(out.get()));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return failed(std::string("the package archive is broken: ") + archive_error_string(in.get()));
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return failed("cannot unpack " + shown + ": " + archive_error_string(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return failed("cannot unpack " + shown + ": " + archive_error_string(out.get()));
    }
    ++entries;
  }
  if (entries == 0) return failed("the package archive is empty");
  return common::ok_status();
}

// The one folder the archive held.
common::Result<fs::path> unpacked_root(const fs::path& dir, const std::string& program) {
  std::error_code ec;
  std::vector<fs::path> top;
  for (const auto& e : fs::directory_iterator(dir, ec)) top.push_back(e.path());
  if (ec || top.size() != 1 || !fs::is_directory(fs::symlink_status(top[0]))) {
    return failed("the package does not hold exactly one folder");
  }
  const fs::path exe = top[0] / program;
  const auto st = fs::symlink_status(exe, ec);
  if (ec || !fs::is_regular_file(st) || (st.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return failed("the package holds no program " + program);
  }
  return top[0];
}

fs::path previous_version_name(const fs::path& root) {
  const std::string ext = root.extension().string();
  return root.parent_path() / (root.stem().string() + " (previous version)" + ext);
}

common::Status move_into_place(const fs::path& fresh, const fs::path& root, const fs::path& backup_dir) {
  const fs::path aside = backup_dir / root.filename();
  if (::rename(root.c_str(), aside.c_str()) != 0) {
    return common::Error("install_failed", "failed to move the new app into place: " + errno_text(errno));
  }
  if (::rename(fresh.c_str(), root.c_str()) == 0) return common::ok_status();
  const std::string reason = errno_text(errno);
  if (::rename(aside.c_str(), root.c_str()) == 0) {
    return common::Error("install_failed", "failed to move the new app into place: " + reason);
  }
  const fs::path left = previous_version_name(root);
  const fs::path where = ::rename(aside.c_str(), left.c_str()) == 0 ? left : aside;
  return common::Error("install_failed",
                       "failed to install the update and to restore the previous app, which was left at " +
                           where.string());
}

}  // namespace

common::Status install_package(std::string_view package, const InstallTarget& target) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(target.root, ec);
  if (ec || !fs::is_directory(root)) return failed("the installation folder " + target.root.string() + " is missing");
  const fs::path parent = root.parent_path();
  const bool writable =
      target.may_write ? target.may_write(parent) : ::access(parent.c_str(), W_OK) == 0;
  if (!writable && !target.privileged) {
    return failed("the folder " + parent.string() + " cannot be written and no way to raise rights is available");
  }
  // Beside the installation when we may write there (one file system, so the
  // renames are atomic); else in the temporary directory for the privileged step.
  const fs::path scratch = writable ? parent : fs::canonical(fs::temp_directory_path());
  auto unpack_dir = TempFolder::make(scratch, "." + root.filename().string() + "-update");
  if (!unpack_dir) return unpack_dir.take_error();
  auto backup_dir = TempFolder::make(scratch, "." + root.filename().string() + "-backup");
  if (!backup_dir) return backup_dir.take_error();

  if (auto st = unpack(package, (*unpack_dir)->path()); !st) return st;
  auto fresh = unpacked_root((*unpack_dir)->path(), target.program);
  if (!fresh) return fresh.take_error();

  if (!writable) {
    if (auto st = target.privileged(root, *fresh, (*backup_dir)->path()); !st) return st;
  } else {
    bool swapped = false;
    if (target.atomic_exchange) {
      if (::renameat2(AT_FDCWD, fresh->c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
        swapped = true;
      } else {
        common::log_err("Updater", "cannot swap the app bundles (" + errno_text(errno) + "), moving them instead");
      }
    }
    if (!swapped) {
      if (auto st = move_into_place(*fresh, root, (*backup_dir)->path()); !st) return st;
    }
  }
  ::utimensat(AT_FDCWD, root.c_str(), nullptr, 0);
  return common::ok_status();
}

}  // namespace updater
