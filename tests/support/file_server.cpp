/*
 * Answers GETs for files kept in memory or on disk, as the fallback of a scripted server, whose
 * queued replies go first. Each answer waits out a hold on its path, copies the file's entry under
 * the mutex, and builds the reply with the lock released. A request that overlaps a put or remove
 * therefore gets either the old or the new entry.
 */
#include "support/file_server.h"

#include <charconv>

namespace testkit {

std::optional<uint64_t> range_start(const RecordedRequest& request) {
  auto range = request.header("range");
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return std::nullopt;
  // 6 skips "bytes=" and 7 also drops the final dash: "bytes=4800-" has 11 characters, leaving the
  // 4 of "4800".
  const std::string digits = range->substr(6, range->size() - 7);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A closed range such as "bytes=0-99-", an overflowing number or "bytes=-" counts as no range,
  // so the whole file is sent.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return n;
}

FileServer::~FileServer() {
  {
    // Holds end before the server stops; otherwise a thread waiting in answer() could stay there
    // until its limit runs out.
    std::lock_guard<std::mutex> lock(mu_);
    held_.clear();
  }
  released_.notify_all();
  server_.stop();
}

FileServer::FileServer(const TlsTestCa& ca) : server_(ca) {
  server_.set_fallback([this](const RecordedRequest& r) { return answer(r); });
}

void FileServer::put(const std::string& path, std::string content) {
  std::lock_guard<std::mutex> lock(mu_);
  files_[path] = std::move(content);
}

void FileServer::put_file(const std::string& path, const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(mu_);
  files_[path] = file;
}

void FileServer::remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  files_.erase(path);
}

void FileServer::hold(const std::string& path, std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> lock(mu_);
  held_.insert(path);
  // One limit serves all held paths: the latest hold sets it for waits that begin afterwards.
  hold_limit_ = limit;
}

void FileServer::release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    held_.clear();
  }
  released_.notify_all();
}

ScriptedReply FileServer::answer(const RecordedRequest& request) {
  std::variant<std::string, std::filesystem::path> file;
  {
    std::unique_lock<std::mutex> lock(mu_);
    released_.wait_for(lock, hold_limit_, [&] { return held_.count(request.path) == 0; });
    auto it = files_.find(request.path);
    if (request.method != "GET" || it == files_.end()) return ScriptedReply::text(404, "text/plain", "not found");
    file = it->second;
  }
  const uint64_t size = std::holds_alternative<std::string>(file)
                            ? std::get<std::string>(file).size()
                            : std::filesystem::file_size(std::get<std::filesystem::path>(file));
  const uint64_t from = range_start(request).value_or(0);
  // The header is checked again because an empty file has from 0 and size 0: a plain GET gets 200,
  // "bytes=0-" gets 416.
  if (from >= size && range_start(request)) {
    ScriptedReply r = ScriptedReply::text(416, "text/plain", "");
    r.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    return r;
  }
  ScriptedReply r;
  r.status = range_start(request) ? 206 : 200;
  r.content_type = "application/octet-stream";
  if (r.status == 206) {
    // For 10 bytes from offset 4 this is "bytes 4-9/10", with 6 bytes to send.
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                                              std::to_string(size)});
  }
  if (std::holds_alternative<std::string>(file)) {
    r.body = std::get<std::string>(file).substr(from);
  } else {
    r.body_file = ScriptedReply::FileBody{std::get<std::filesystem::path>(file), from, size - from};
  }
  return r;
}

}  // namespace testkit
