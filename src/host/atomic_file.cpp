/*
 * Keeps one process-wide write fault in an atomic and passes it to the common file writer.
 */
#include "host/atomic_file.h"

#include <atomic>

#include "host/write_fault_testing.h"

namespace host {
namespace {

std::atomic<common::WriteFault> WRITE_FAULT{common::WriteFault::None};

}  // namespace

void set_write_fault(common::WriteFault fault) { WRITE_FAULT.store(fault); }

common::WriteFault injected_write_fault() { return WRITE_FAULT.load(); }

common::Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // The fault is read once per call; changing it later affects only later writes.
  return common::write_file_atomically(path, bytes, mode, WRITE_FAULT.load());
}

}  // namespace host
