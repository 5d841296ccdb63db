#include "host/extensions.h"

namespace host {

std::shared_ptr<Extension> opener_extension() { return placeholder_extension("opener"); }

}  // namespace host
