#include "shell/app_icons.h"

namespace shell::app_icons {

ipc::Answer get_home_app_icon(const ipc::Call& call) { return ipc::not_available_yet(call); }

}  // namespace shell::app_icons
