// For tests only: a runtime folder put together by hand, without unpack.
//
//   ASSERT_TRUE(offline::record_runtime(runtime));   // then verify_runtime accepts it
#pragma once

#include <filesystem>

#include "common/result.h"

namespace offline {

// Writes the record of the regular files the folder holds now, as unpack
// writes it for the files it unpacked.
common::Status record_runtime(const std::filesystem::path& dir);

}  // namespace offline
