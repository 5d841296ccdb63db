#include "host/extensions.h"

namespace host {

std::shared_ptr<Extension> store_extension() { return placeholder_extension("store"); }

}  // namespace host
