// Tests (and a start-up with the test-control channel open) inject a write
// fault into every later host::write_file_atomically of the process, until set
// back to None.
//
//   host::set_write_fault(common::WriteFault::DiskFull);
#pragma once

#include "common/atomic_file.h"

namespace host {

void set_write_fault(common::WriteFault fault);

}  // namespace host
