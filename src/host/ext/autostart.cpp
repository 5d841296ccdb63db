#include "host/extensions.h"

namespace host {

std::shared_ptr<Extension> autostart_extension() { return placeholder_extension("autostart"); }

}  // namespace host
