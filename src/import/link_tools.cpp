/*
 * Finds, downloads, verifies and installs the two helper programs of a link import, yt-dlp and
 * Deno. A download must match its pinned SHA-256 digest in fetch_verified before install_program
 * puts anything in the tools folder. A yt-dlp on the search path takes precedence over the
 * folder's own copy, whose modification time doubles as the time of its last check: yt_dlp checks
 * it again once that stamp is too old, and refresh does so at once. Deno is looked up in the tools
 * folder alone.
 */
#include "import/link_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/archive_calls.h"
#include "common/http_client.h"
#include "common/sha256.h"
#include "config/endpoints.h"
#include "config/link_tools.h"
#include "host/test_control.h"
#include "platform/paths.h"
#include "text/unicode.h"

namespace import {

namespace fs = std::filesystem;

namespace {

// Caps both a download's body and the unpacked Deno program, since each is held in memory as a
// whole.
constexpr size_t MAX_TOOL_BYTES = 512u * 1024 * 1024;

// Takes lower-case hex only, because digests are compared as plain text; pinned lower-cases its
// values for this reason.
bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

PinnedAsset pinned(const std::string& base, const config::ToolPin& pin, const char* test_override) {
  const config::ToolAsset asset = config::asset_for_this_machine(pin);
  // A machine with no matching asset gets an empty address, which fetch_verified answers with
  // "tool_not_pinned" instead of requesting the bare base address.
  PinnedAsset out{.address = asset.name.empty() ? std::string() : base + std::string(asset.name),
                  .sha256 = text::unicode::ascii_lower(asset.sha256)};
  // The environment can replace the digest only while a test control token is present.
  if (host::test_control_token()) {
    if (auto digest = env_or_empty(test_override); !digest.empty()) out.sha256 = text::unicode::ascii_lower(digest);
  }
  return out;
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

common::Error fetch_failed() { return common::Error("tool_unavailable", std::string(TOOL_FETCH_FAILED)); }

std::string hex_of(std::string_view bytes) {
  common::Sha256 h;
  h.update(bytes);
  return h.hex();
}

common::Result<std::string> hash_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return common::Error("tool_unreadable", "the tool cannot be read");
  common::Sha256 h;
  std::string buf(1 << 20, '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the fail bit, but its gcount bytes still
    // belong to the digest. Only bad() below means a real read error.
    h.update(buf.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return common::Error("tool_unreadable", "the tool cannot be read");
  return h.hex();
}

// The entry named exactly "deno" of a zip archive held in memory.
std::optional<std::string> deno_entry(std::string_view zip) {
  auto table = common::archive_calls::table();
  if (!table) return std::nullopt;
  const auto& la = **table;
  archive* a = la.read_new();
  if (a == nullptr) return std::nullopt;
  std::optional<std::string> found;
  la.read_support_format_zip_seekable(a);
  if (la.read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (la.read_next_header(a, &entry) == ARCHIVE_OK) {
      const char* name = la.entry_pathname(entry);
      if (name == nullptr || std::string_view(name) != "deno" || la.entry_filetype(entry) != AE_IFREG) continue;
      std::string bytes;
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int rc;
      while ((rc = la.read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
        // Leaving here keeps rc at ARCHIVE_OK, so the end check below fails and an oversized
        // program gives nothing rather than a cut one.
        if (static_cast<size_t>(offset) + size > MAX_TOOL_BYTES) break;
        // Blocks carry offsets and may skip runs of zeros in a sparse file: with 100 bytes so far
        // and a block at 4096, the gap is filled first.
        if (bytes.size() < static_cast<size_t>(offset)) bytes.resize(static_cast<size_t>(offset), '\0');
        bytes.append(static_cast<const char*>(block), size);
      }
      if (rc == ARCHIVE_EOF) found = std::move(bytes);
      break;
    }
  }
  la.read_free(a);
  return found;
}

}  // namespace

LinkToolOptions LinkToolOptions::configured() {
  LinkToolOptions o;
  // Without a data folder this stays empty, and tools_dir() reports it when it is called.
  if (auto data = platform::app_data_dir()) o.tools_dir = *data / "tools";
  const auto& e = config::endpoints();
  o.yt_dlp = pinned(e.yt_dlp_releases, config::YT_DLP_PIN, "SORVANE_TEST_YT_DLP_SHA256");
  o.deno = pinned(e.deno_releases, config::DENO_PIN, "SORVANE_TEST_DENO_SHA256");
  o.search_path = env_or_empty("PATH");
  o.ca_file = host::test_ca_file();
  return o;
}

std::optional<fs::path> find_on_path(std::string_view search_path, std::string_view program) {
  while (!search_path.empty()) {
    const size_t colon = search_path.find(':');
    const fs::path folder(std::string(search_path.substr(0, colon)));
    search_path = colon == std::string_view::npos ? std::string_view() : search_path.substr(colon + 1);
    // A relative entry would depend on the folder the program was started in.
    if (!folder.is_absolute()) continue;
    const fs::path candidate = folder / std::string(program);
    std::error_code ec;
    // is_regular_file follows symbolic links here, so a link to an installed yt-dlp counts.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Writes beside the target and renames over it, so the target name holds either the old file or
// the complete new one. The temporary file must be in the same folder, as rename cannot cross file
// systems.
common::Status install_program(const fs::path& target, std::string_view bytes) {
  fs::path temp = target;
  temp += ".download";
  // The error number is passed in because unlink may overwrite errno.
  auto failed = [&](int err) {
    ::unlink(temp.c_str());
    return common::Error("tool_install_failed", std::strerror(err));
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return failed(errno);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return failed(err);
    }
    written += static_cast<size_t>(n);
  }
  // open applies the umask to its mode, fchmod does not. fsync comes before the rename, lest a
  // crash leave the final name on contents not yet written out.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  if (::close(fd) != 0) return failed(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(errno);
  return common::ok_status();
}

LinkTools::LinkTools(LinkToolOptions options, std::function<std::chrono::system_clock::time_point()> now)
    : options_(std::move(options)), now_(std::move(now)) {}

common::Result<fs::path> LinkTools::tools_dir() const {
  if (options_.tools_dir.empty()) return common::Error("no_data_folder", "The data folder could not be found.");
  std::error_code ec;
  fs::create_directories(options_.tools_dir, ec);
  if (ec) return common::Error("tools_folder", system_text(ec));
  // Programs run from here: nobody else may write in it, whatever the umask.
  if (::chmod(options_.tools_dir.c_str(), 0700) != 0) return common::Error("tools_folder", std::strerror(errno));
  return options_.tools_dir;
}

// Transport failures, a bad status and a digest mismatch give the same "tool_unavailable" error,
// so callers cannot tell them apart.
common::Result<std::string> LinkTools::fetch_verified(const PinnedAsset& asset) const {
  if (asset.address.empty() || !is_digest(asset.sha256)) {
    return common::Error("tool_not_pinned", std::string(TOOL_NOT_PINNED));
  }
  common::http::ClientOptions client_options;
  client_options.total_timeout_ms = options_.request_budget.count();
  // Release hosts hand downloads on to their storage; the pinned digest, not
  // the host, is what makes a file trusted.
  client_options.max_redirects = 5;
  client_options.ca_file = options_.ca_file;
  auto client = common::http::Client::create(client_options);
  if (!client) return fetch_failed();
  common::http::Request request;
  request.url = asset.address;
  request.max_body_bytes = MAX_TOOL_BYTES;
  int status = 0;
  std::string body;
  common::http::Handlers handlers;
  handlers.on_head = [&](const common::http::ResponseHead& head) {
    status = head.status;
    return status >= 200 && status < 300 ? common::http::Flow::Continue : common::http::Flow::Stop;
  };
  handlers.on_body = [&](std::string_view chunk) {
    body.append(chunk);
    return common::http::Flow::Continue;
  };
  auto sent = client->send(request, handlers);
  if (!sent || *sent != common::http::Outcome::Completed || status < 200 || status >= 300) return fetch_failed();
  if (hex_of(body) != asset.sha256) return fetch_failed();
  return body;
}

// Answers without network access and without creating the tools folder. True means yt_dlp has
// something to try, not that it will succeed.
bool LinkTools::obtainable() const {
  if (find_on_path(options_.search_path, "yt-dlp")) return true;
  if (!options_.yt_dlp.address.empty() && is_digest(options_.yt_dlp.sha256)) return true;
  std::error_code ec;
  return !options_.tools_dir.empty() && fs::is_regular_file(fs::symlink_status(options_.tools_dir / "yt-dlp", ec));
}

common::Result<fs::path> LinkTools::yt_dlp() {
  auto dir = tools_dir();
  if (!dir) return dir.take_error();
  if (auto system = find_on_path(options_.search_path, "yt-dlp")) return *system;
  const fs::path path = *dir / "yt-dlp";
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // A symbolic link at this name counts as missing, and the rename in install_program replaces the
  // link itself, not what it points to.
  if (ec || !fs::is_regular_file(status)) {
    auto bytes = fetch_verified(options_.yt_dlp);
    if (!bytes) return bytes.take_error();
    if (auto installed = install_program(path, *bytes); !installed) return installed.take_error();
    return path;
  }
  const auto stamp = fs::last_write_time(path, ec);
  bool stale = ec.operator bool();
  if (!stale) {
    const auto now = now_();
    const auto at = std::chrono::file_clock::to_sys(stamp);
    // A stamp in the future, say after the clock was set back, would otherwise count as fresh
    // until that time came.
    stale = at > now || now - at > std::chrono::seconds(STAMP_SECONDS);
  }
  if (stale) {
    if (auto checked = check_against_pin(path); !checked) return checked.take_error();
  }
  return path;
}

common::Status LinkTools::refresh() {
  // A copy on the search path is the one yt_dlp returns, and the pin covers only the installed
  // one, so nothing is checked.
  if (find_on_path(options_.search_path, "yt-dlp")) return common::ok_status();
  auto dir = tools_dir();
  if (!dir) return dir.take_error();
  return check_against_pin(*dir / "yt-dlp");
}

common::Status LinkTools::check_against_pin(const fs::path& file) {
  auto digest = hash_of(file);
  // A missing or unreadable file is handled like a wrong digest: fetched and installed anew.
  if (!digest || *digest != options_.yt_dlp.sha256) {
    auto bytes = fetch_verified(options_.yt_dlp);
    if (!bytes) {
      // A file that is not the pinned one is never run.
      std::error_code ec;
      fs::remove(file, ec);
      return bytes.take_error();
    }
    if (auto installed = install_program(file, *bytes); !installed) return installed;
  }
  std::error_code ec;
  // Records the check for yt_dlp. A failure to set the time is ignored, since an old stamp only
  // brings the next check sooner.
  fs::last_write_time(file, std::chrono::file_clock::from_sys(now_()), ec);
  return common::ok_status();
}

std::optional<fs::path> LinkTools::deno() const {
  if (options_.tools_dir.empty()) return std::nullopt;
  const fs::path path = options_.tools_dir / "deno";
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  return path;
}

common::Result<fs::path> LinkTools::install_deno() {
  auto dir = tools_dir();
  if (!dir) return dir.take_error();
  // The pinned digest covers the zip as a whole, so it is verified before unpacking; the extracted
  // program has no digest of its own.
  auto zip = fetch_verified(options_.deno);
  if (!zip) return zip.take_error();
  auto program = deno_entry(*zip);
  if (!program) return fetch_failed();
  const fs::path path = *dir / "deno";
  if (auto installed = install_program(path, *program); !installed) return installed.take_error();
  return path;
}

}  // namespace import
