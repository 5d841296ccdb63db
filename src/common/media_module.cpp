#include "common/media_module.h"

#include <dlfcn.h>

#include <string>
#include <system_error>

namespace common::media_module {
namespace {

common::Error not_loaded(std::string_view module, const std::string& reason) {
  const char* what = module == NET_FILE_NAME       ? "network"
                     : module == TEXT_FILE_NAME    ? "text"
                     : module == DESKTOP_FILE_NAME ? "desktop"
                     : module == WAYLAND_FILE_NAME ? "Wayland"
                     : module == OCR_FILE_NAME     ? "text recognition"
                                                   : "audio";
  return common::Error("media_module", std::string("The ") + what + " module could not be loaded (" + reason + ").");
}

}  // namespace

std::filesystem::path path(std::string_view file) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / file;
}

common::Result<void*> entry(const char* name, std::string_view module) {
  const std::filesystem::path file = path(module);
  if (file.empty()) return not_loaded(module, "the program's own path is unknown");
  // Loaded once; later calls find it among the loaded objects. Never closed:
  // the libraries it brings keep state of their own.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return not_loaded(module, why != nullptr ? why : file.string());
  }
  const auto version = reinterpret_cast<const char* (*)()>(::dlsym(handle, VERSION_ENTRY));
  if (version == nullptr || std::string_view(version()) != SORVANE_VERSION) {
    return not_loaded(module, file.string() + " belongs to another build of the program");
  }
  void* found = ::dlsym(handle, name);
  if (found == nullptr) return not_loaded(module, file.string() + " has no entry " + name);
  return found;
}

}  // namespace common::media_module
