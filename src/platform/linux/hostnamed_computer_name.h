// The Linux computer's name: the "pretty" host name its owner gave it, as
// systemd-hostnamed reports it on the system bus (its PrettyHostname
// property); without hostnamed, PRETTY_HOSTNAME of /etc/machine-info, the file
// hostnamed keeps it in; without either, the kernel's host name
// (gethostname). The first that is not blank wins.
//
//   auto computer = platform::hostnamed_computer_name();
//   std::string name = computer->name();
//
// Each call asks again (the owner may rename the computer), with the bus call
// limited to one second. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/computer_name.h"

namespace platform {

std::shared_ptr<ComputerName> hostnamed_computer_name();

// PRETTY_HOSTNAME in the text of a machine-info file (an environment-style
// file: KEY=value lines, values bare or in single or double quotes, "\"
// escaping the next character inside double quotes and in bare values; "#"
// comment lines); nothing when the key is absent. The last assignment wins.
std::optional<std::string> pretty_hostname_in(std::string_view machine_info);

}  // namespace platform
