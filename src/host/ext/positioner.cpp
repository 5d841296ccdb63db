/*
 * Makes a "positioner" extension that refuses every command it gets.
 */
#include "host/extensions.h"

namespace host {

std::shared_ptr<Extension> positioner_extension() { return placeholder_extension("positioner"); }

}  // namespace host
