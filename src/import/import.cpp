#include "import/import.h"

namespace import {

// No import job can be started before the import subsystem exists.
bool is_any_importing() { return false; }

}  // namespace import
