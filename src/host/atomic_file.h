// The program's own file writes: common::write_file_atomically with the fault
// a test run may have injected (host/write_fault_testing.h).
//
//   if (auto st = host::write_file_atomically(path, bytes, 0600); !st) ...
#pragma once

#include <filesystem>
#include <string_view>

#include "common/atomic_file.h"

namespace host {

common::Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// The fault a test run injected (None in a person's run), for writers of their
// own that honour it.
common::WriteFault injected_write_fault();

}  // namespace host
