#include "host/extensions.h"

namespace host {

std::shared_ptr<Extension> dialog_extension() { return placeholder_extension("dialog"); }

}  // namespace host
