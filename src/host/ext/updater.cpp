/*
 * Builds the updater extension from the shared placeholder, passing only its name.
 */
#include "host/extensions.h"

namespace host {

std::shared_ptr<Extension> updater_extension() { return placeholder_extension("updater"); }

}  // namespace host
