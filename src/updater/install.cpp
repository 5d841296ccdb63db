/*
 * Replaces an installed folder with the one held in a package. install_package first settles
 * whether the folder may be replaced and where it can write, then unpacks into a temporary folder,
 * checks and marks the result, and only then changes the installed folder: through a privileged
 * exchange handed in by the caller, an atomic swap, or two renames. That order matters, because a
 * failure before the exchange leaves the installed folder as it was. Two TempFolder objects live
 * until install_package returns and remove what is left in them.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/archive_calls.h"
#include "common/log.h"
#include "updater/codes.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

common::Error failed(std::string reason) {
  return common::Error(codes::INSTALL_FAILED, "failed to install the update: " + reason);
}

// libarchive's calls, once unpack has loaded them.
const common::archive_calls::Table& LA() { return common::archive_calls::loaded(); }

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// A folder made for this installation, removed with everything in it when the
// installation ends.
class TempFolder {
 public:
  static common::Result<std::unique_ptr<TempFolder>> make(const fs::path& beside, const std::string& stem) {
    // mkdtemp overwrites the X's in this string, so the folder's real name is known only after the
    // call.
    std::string pattern = (beside / (stem + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return failed("cannot create a temporary folder: " + errno_text(errno));
    // Handed out by pointer, so that there is one owner and the destructor removes the folder
    // once.
    return std::unique_ptr<TempFolder>(new TempFolder(pattern));
  }
  ~TempFolder() {
    // The error code keeps remove_all from throwing out of a destructor; a folder that cannot be
    // removed stays behind without a report.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Nothing means the
// space is unknown, and the caller then applies its fixed bound alone.
std::optional<uint64_t> statvfs_free(const fs::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// Rounds up, so a small bound is not shown as 0: 1 byte gives 1 MiB, and 1 MiB plus 1 byte gives 2
// MiB.
std::string mib(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// Copies the archive entry by entry to disk, testing each bound before the write it guards. A
// failure leaves partial files in `into`, which the caller must remove; install_package does so
// through its TempFolder.
common::Status unpack(std::string_view package, const fs::path& into, uint64_t limit, size_t max_entries) {
  // Must come first: LA() is usable only once this call has loaded the library.
  if (auto la = common::archive_calls::table(); !la) return failed(la.error().message);
  std::unique_ptr<archive, decltype(&archive_read_free)> in(LA().read_new(), LA().read_free);
  // Freed on return, when libarchive also applies the folder times and modes it had put off, so
  // they are in place before unpacked_root looks.
  std::unique_ptr<archive, decltype(&archive_write_free)> out(LA().write_disk_new(), LA().write_free);
  if (!in || !out) return failed("cannot start the archive reader");
  LA().read_support_filter_gzip(in.get());
  LA().read_support_format_tar(in.get());
  // Names are made absolute below (under `into`, which holds no symbolic link
  // or ".."); absolute names in the archive itself are refused by hand.
  LA().write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (LA().read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return failed(std::string("the package is not a gzip-compressed tar archive: ") +
                  LA().error_string(in.get()));
  }
  size_t entries = 0;
  uint64_t written = 0;  // bytes of the entries done
  const auto too_large = [](uint64_t bound) {
    return failed("the package unpacks to more than " + mib(bound) + " (the bound set by its size cap and the free space)");
  };
  while (true) {
    archive_entry* entry = nullptr;
    const int r = LA().read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Anything but ARCHIVE_OK ends the unpacking, libarchive's warnings included.
    if (r != ARCHIVE_OK) return failed(std::string("the package archive is broken: ") + LA().error_string(in.get()));
    // Every entry costs the disk something, an empty file or a folder too.
    if (entries >= max_entries) {
      return failed("the package holds more than " + std::to_string(max_entries) + " entries");
    }
    const char* name = LA().entry_pathname(entry);
    const std::string shown = name ? name : "";
    const auto type = LA().entry_filetype(entry);
    // A hard link is recorded apart from the entry's type, so the type alone would not show it.
    if (LA().entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)) {
      return failed("the package holds an entry of a kind it may not hold: " + shown);
    }
    // Has to precede the join below: `into / "/x"` yields "/x", because an absolute right side
    // replaces the left. A missing name arrives here as an empty one.
    if (shown.empty() || shown.front() == '/') return failed("the package holds an entry with an absolute name");
    // Clears the set-id and sticky bits and write for group and others: 04777 becomes 0755 and
    // 0664 becomes 0644. It must happen before write_header, which takes the mode from the entry.
    LA().entry_set_perm(entry, LA().entry_perm(entry) & 0755);
    // The header's size first, so an entry that could never fit writes nothing.
    const la_int64_t announced = LA().entry_size_is_set(entry) ? LA().entry_size(entry) : 0;
    // The min keeps the unsigned subtraction from wrapping. With a limit of 100 and 70 written, 30
    // are left: an announced 30 passes and 31 is refused.
    if (announced < 0 || static_cast<uint64_t>(announced) > limit - std::min(limit, written)) {
      return too_large(limit);
    }
    const std::string target = (into / shown).string();
    LA().entry_set_pathname(entry, target.c_str());
    if (LA().write_header(out.get(), entry) != ARCHIVE_OK) {
      return failed("cannot unpack " + shown + ": " + LA().error_string(out.get()));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    uint64_t entry_bytes = 0;
    while (true) {
      const int d = LA().read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return failed(std::string("the package archive is broken: ") + LA().error_string(in.get()));
      // Counted as it is written too: a sparse entry's data can reach past its header's size.
      const uint64_t end = static_cast<uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
      entry_bytes = std::max(entry_bytes, end);
      if (written + entry_bytes > limit) return too_large(limit);
      if (LA().write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return failed("cannot unpack " + shown + ": " + LA().error_string(out.get()));
      }
    }
    if (LA().write_finish_entry(out.get()) != ARCHIVE_OK) {
      return failed("cannot unpack " + shown + ": " + LA().error_string(out.get()));
    }
    // The larger figure counts, since an entry may end in a hole: with 100 announced and data
    // ending at 60, 100 are added. Both were held against the limit, so `written` never passes it.
    written += std::max(entry_bytes, static_cast<uint64_t>(std::max<la_int64_t>(announced, 0)));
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
  // symlink_status does not follow links, so a lone link to a folder is refused. Any second item
  // at the top level, a hidden file included, fails the package too.
  if (ec || top.size() != 1 || !fs::is_directory(fs::symlink_status(top[0]))) {
    return failed("the package does not hold exactly one folder");
  }
  const fs::path exe = top[0] / program;
  const auto st = fs::symlink_status(exe, ec);
  // The program must be a regular file its owner may execute; otherwise the exchange would put a
  // folder in place that cannot be started.
  if (ec || !fs::is_regular_file(st) || (st.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return failed("the package holds no program " + program);
  }
  return top[0];
}

// The new installation keeps the marker, so the next update finds its folder again.
common::Status mark_installation(const fs::path& dir) {
  const fs::path marker = dir / INSTALLATION_MARKER;
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(marker, ec))) return common::ok_status();
  // "x" makes the open fail if anything already bears the name. A link there, which the test above
  // does not take for a marker, is therefore not written through.
  FILE* f = std::fopen(marker.c_str(), "wx");
  if (!f) return failed("cannot mark the new installation: " + errno_text(errno));
  std::fputs("This folder is Sorvane's installation; updates replace it as a whole.\n", f);
  // The text is still buffered until fclose, so a full disk shows up here and not at fputs.
  if (std::fclose(f) != 0) return failed("cannot mark the new installation: " + errno_text(errno));
  return common::ok_status();
}

// Keeps the extension last: "/opt/sorvane" gives "/opt/sorvane (previous version)", and
// "/opt/Sorvane.app" gives "/opt/Sorvane (previous version).app".
fs::path previous_version_name(const fs::path& root) {
  const std::string ext = root.extension().string();
  return root.parent_path() / (root.stem().string() + " (previous version)" + ext);
}

// Moves the old folder aside, then the new one in, and undoes the first step if the second fails.
// Between the two renames nothing exists at `root`. All the paths must lie on one file system, as
// rename does not cross from one to another.
common::Status move_into_place(const fs::path& fresh, const fs::path& root, const fs::path& backup_dir) {
  const fs::path aside = backup_dir / root.filename();
  if (::rename(root.c_str(), aside.c_str()) != 0) {
    return common::Error(codes::INSTALL_FAILED, "failed to move the new app into place: " + errno_text(errno));
  }
  if (::rename(fresh.c_str(), root.c_str()) == 0) return common::ok_status();
  // Saved now, because the rename that restores the old folder may overwrite errno.
  const std::string reason = errno_text(errno);
  if (::rename(aside.c_str(), root.c_str()) == 0) {
    return common::Error(codes::INSTALL_FAILED, "failed to move the new app into place: " + reason);
  }
  // This name lies beside `root`, outside backup_dir, which install_package removes when it
  // returns.
  const fs::path left = previous_version_name(root);
  const fs::path where = ::rename(aside.c_str(), left.c_str()) == 0 ? left : aside;
  return common::Error(codes::INSTALL_FAILED,
                       "failed to install the update and to restore the previous app, which was left at " +
                           where.string());
}

}  // namespace

std::optional<std::string> not_an_installation(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return "the installation folder " + root.string() + " is missing";
  // The marker must be a regular file itself; a link to one does not count.
  if (!fs::is_regular_file(fs::symlink_status(root / INSTALLATION_MARKER, ec))) {
    return "Sorvane updates itself only in its own installation folder, and " + root.string() +
           " is not one (it holds no " + std::string(INSTALLATION_MARKER) +
           " file). Install Sorvane with \"cmake --install\" to get one, or install the new version by hand.";
  }
  return std::nullopt;
}

common::Status install_package(std::string_view package, const InstallTarget& target) {
  std::error_code ec;
  // Resolves links first, so that with `root` given as a link the real folder is replaced and not
  // the link, and `parent` is the folder that really holds it.
  const fs::path root = fs::weakly_canonical(target.root, ec);
  if (ec || !fs::is_directory(root)) return failed("the installation folder " + target.root.string() + " is missing");
  // Every other file beside the program would go with the folder it replaces.
  if (auto why = not_an_installation(root)) return common::Error(codes::NOT_INSTALLED, *why);
  const fs::path parent = root.parent_path();
  // The parent's rights are what count, since the renames change entries in the parent.
  const bool writable =
      target.may_write ? target.may_write(parent) : ::access(parent.c_str(), W_OK) == 0;
  // Checked before the temporary folders are made, so this refusal leaves the disk untouched.
  if (!writable && !target.privileged) {
    return failed("the folder " + parent.string() + " cannot be written and no way to raise rights is available");
  }
  // Beside the installation when we may write there (one file system, so the
  // renames are atomic); else in the temporary directory for the privileged step.
  const fs::path scratch = writable ? parent : fs::canonical(fs::temp_directory_path());
  // `scratch` is free of symbolic links either way, which unpack relies on for `into`. The backup
  // gets a folder of its own because the package's folder may bear the same name as the installed
  // one.
  auto unpack_dir = TempFolder::make(scratch, "." + root.filename().string() + "-update");
  if (!unpack_dir) return unpack_dir.take_error();
  auto backup_dir = TempFolder::make(scratch, "." + root.filename().string() + "-backup");
  if (!backup_dir) return backup_dir.take_error();

  const auto free = target.free_space ? target.free_space(scratch) : statvfs_free(scratch);
  uint64_t limit = target.max_unpacked_bytes;
  // With 100 MiB free the limit is at most 36 MiB; with 64 MiB or less it is 0, and any entry with
  // data is refused. The comparison keeps the subtraction from wrapping.
  if (free) limit = std::min(limit, *free > FREE_SPACE_RESERVE ? *free - FREE_SPACE_RESERVE : 0);
  if (auto st = unpack(package, (*unpack_dir)->path(), limit, target.max_unpacked_entries); !st) return st;
  auto fresh = unpacked_root((*unpack_dir)->path(), target.program);
  if (!fresh) return fresh.take_error();
  // Done before the exchange, so the folder that arrives at `root` already holds its marker.
  if (auto st = mark_installation(*fresh); !st) return st;

  if (!writable) {
    if (auto st = target.privileged(root, *fresh, (*backup_dir)->path()); !st) return st;
  } else {
    bool swapped = false;
    if (target.atomic_exchange) {
      // Swaps the two names in one step, so `root` exists throughout. The old installation is then
      // at `fresh`, inside unpack_dir, and goes with it on return.
      if (::renameat2(AT_FDCWD, fresh->c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
        swapped = true;
      } else {
        // Not fatal: a file system without RENAME_EXCHANGE lands here, and `swapped` stays false
        // so that the two renames are tried.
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
