#include "common/media_module.h"

#include <dlfcn.h>
#include <stdlib.h>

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
  // OpenMP's runtime (brought in by the audio module's resampler and by
  // text recognition's Tesseract) reads its thread limit once, when the first
  // module that links it loads. A team of threads spinning between sections
  // costs far more than it saves on the short pieces of work we hand it (a
  // label read took seconds on a busy computer where one thread takes
  // milliseconds), so the limit is set before any module loads; a limit the
  // user set is kept. (glibc's setenv keeps earlier environments alive, so a
  // getenv on another thread meanwhile reads a whole one.)
  setenv("OMP_THREAD_LIMIT", "1", /*overwrite=*/0);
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
