// Replacing a file's whole content so that a crash at any moment leaves either
// the old content or the new one on disk, never a mix and never an empty file.
//
//   auto st = common::write_file_atomically(dir / "settings.json", text);
//   if (!st) log_err("Store", st.error().message);
//
// The bytes go to "<name>.tmp" beside the file, are flushed to the disk, and
// the temporary is renamed over the file; the folder is flushed as well, so
// the rename survives a power cut. The folder must exist.
//
// Any thread; blocks on the disk. Writers of the same path share the temporary
// name, so the caller serialises them (one lock per file).
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace common {

// Faults a test injects into a write (host/write_fault_testing.h sets one for
// every write that goes through host::write_file_atomically).
enum class WriteFault {
  None,
  DiskFull,            // half the bytes reach the temporary, then the disk is full
  CrashBeforeRename,   // the temporary is complete, but the process "dies" before the rename:
                       // the call fails and the temporary is left behind as a crash would leave it
  SlowWrites,          // the bytes go out 4 KiB at a time, 1 ms apart, so a process killed
                       // during a save is killed in the middle of a write
};

// Error codes: "disk_full" (no space or quota), "permission_denied", "io_error".
// The message names the file and the system's reason. On failure the file is
// unchanged and the temporary is removed.
// `mode` is the new file's permission bits (0600: only the user may read it).
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644,
                             WriteFault fault = WriteFault::None);

}  // namespace common
