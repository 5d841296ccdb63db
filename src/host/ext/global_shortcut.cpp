#include "host/extensions.h"

namespace host {

std::shared_ptr<Extension> global_shortcut_extension() { return placeholder_extension("global-shortcut"); }

}  // namespace host
