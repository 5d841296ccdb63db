/*
 * Makes a "panels" extension that refuses every command it gets.
 */
#include "host/extensions.h"

namespace host {

std::shared_ptr<Extension> panels_extension() { return placeholder_extension("panels"); }

}  // namespace host
