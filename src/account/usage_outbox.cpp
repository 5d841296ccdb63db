/*
 * Keeps undelivered usage records as lines of one file and holds no copy of the queue in memory
 * between calls. enqueue and drain each take the mutex, load the whole file, change the list and
 * write it back. Loading tells a missing file, which is an empty queue, from an unreadable one,
 * which is renamed out of the way first. If that rename fails too, both give up without writing.
 */
#include "account/usage_outbox.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/strict_json.h"
#include "common/utf8.h"
#include "host/atomic_file.h"
#include "platform/paths.h"
#include "text/unicode.h"

namespace account {
namespace usage_outbox {

std::optional<std::filesystem::path> outbox_path() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / FILE_NAME;
}

Contents read_contents(const std::filesystem::path& path) {
  Contents out;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // exists() returns false for a missing file and for a failed check alike; only the error code
    // separates an empty queue from one that must not be overwritten.
    out.unreadable = static_cast<bool>(ec);
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.unreadable = true;
    return out;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The check covers the whole text, so a single invalid byte makes the entire file unreadable,
  // not just its line.
  if (in.bad() || !common::is_valid_utf8(text)) {
    out.unreadable = true;
    return out;
  }
  // Walks the text by "\n" and also takes a last line that lacks one: "a\r\nb" gives "a" and "b".
  // After a final "\n" the remaining piece is empty and is skipped as blank.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::unicode::is_blank(line)) out.lines.emplace_back(line);
    if (last) break;
    start = end + 1;
  }
  return out;
}

// Gives the same empty list for a missing and an unreadable file, so its result must not serve as
// the base for a rewrite; load keeps the two apart.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
  auto contents = read_contents(path);
  if (contents.unreadable) return {};
  return std::move(contents.lines);
}

bool write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::error_code ec;
  if (lines.empty()) {
    // Removing a file that does not exist sets no error, so clearing an empty queue succeeds.
    std::filesystem::remove(path, ec);
    return !ec;
  }
  std::filesystem::create_directories(path.parent_path(), ec);
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  // Mode 0600 lets only the file's owner read and write the queued records.
  auto st = host::write_file_atomically(path, text, 0600);
  if (!st) common::log_err("UsageOutbox", "could not write the outbox: " + st.error().message);
  return st.ok();
}

}  // namespace usage_outbox

UsageOutbox::UsageOutbox(PathSource path, std::shared_ptr<const platform::Clock> clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

// An empty list means the queue may be written anew; nothing means the old file is still in place
// and the caller must not write.
std::optional<std::vector<std::string>> UsageOutbox::load(const std::filesystem::path& path) {
  auto contents = usage_outbox::read_contents(path);
  if (!contents.unreadable) return std::move(contents.lines);
  // Whatever it holds may be queued records in a form we do not read: keep it
  // for a person to look at, and start a new queue beside it.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      platform::wall_now(clock_.get()).time_since_epoch())
                      .count();
  auto aside = path;
  // += appends to the file name without a separator, so the renamed file stays in the same folder.
  aside += ".unreadable-" + std::to_string(ms);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    common::log_err("UsageOutbox", "the outbox cannot be read and could not be moved aside: " + ec.message());
    return std::nullopt;
  }
  common::log_err("UsageOutbox", "the outbox could not be read; moved aside as " + aside.filename().string());
  return std::vector<std::string>{};
}

void UsageOutbox::enqueue(const nlohmann::json& record) {
  std::lock_guard<std::mutex> lock(mu_);
  auto path = path_();
  if (!path) return;
  const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto lines = load(*path);
  if (!lines) return;  // never write over a file we could not read
  lines->push_back(line);
  if (lines->size() > usage_outbox::CAPACITY) {
    // Drops from the front, where the oldest lines are: 501 lines lose one, and a file that
    // already held 502 loses three after the new record is added.
    lines->erase(lines->begin(), lines->end() - static_cast<std::ptrdiff_t>(usage_outbox::CAPACITY));
  }
  usage_outbox::write_lines(*path, *lines);
  common::log_out("UsageOutbox", "queued client_event_id=" + account_gate::record_id_for_log(record));
}

UsageOutbox::Drained UsageOutbox::drain(const Deliver& deliver, std::chrono::milliseconds budget) {
  using Kind = account_gate::UsageDelivery::Kind;
  std::lock_guard<std::mutex> lock(mu_);
  Drained out;
  auto path = path_();
  if (!path) return out;
  auto lines = load(*path);
  if (!lines || lines->empty()) return out;
  out.ran = true;

  // Starts once the lock is held and the file is loaded, so waiting for another call does not use
  // up the budget.
  const platform::TimeLimit limit(clock_.get(), budget);
  std::vector<std::string> remaining;
  bool stopped = false;
  for (const auto& line : *lines) {
    auto value = common::strict_json::parse(line);
    if (!value) continue;  // not JSON: neither sent nor kept
    const auto room = limit.left();
    // Once stopped, the loop only carries the rest over in order. Those lines are still parsed and
    // dumped again, so their spacing and key order may change and lines that are not JSON
    // disappear here too.
    if (stopped || room <= std::chrono::milliseconds(0)) {
      stopped = true;
      remaining.push_back(value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      continue;
    }
    auto delivery = deliver(*value, room);
    switch (delivery.kind) {
      case Kind::Replied:
        ++out.sent;
        break;
      case Kind::Refused:
        // The backend will never take it: sending it again would only hold
        // up every record behind it.
        ++out.dropped;
        common::log_err("UsageOutbox", "dropped client_event_id=" + account_gate::record_id_for_log(*value) +
                                           " status=" + std::to_string(delivery.status) + ": " + delivery.error);
        break;
      case Kind::Transport:
        // Ends the sending but not the loop: if A is answered, B fails in transport and C follows,
        // sent is 1 and both B and C remain.
        stopped = true;
        remaining.push_back(value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        break;
    }
  }
  out.remaining = remaining.size();
  // The file is rewritten once, after the last delivery. A process that ends in mid-drain
  // therefore leaves the old list, and records already sent go out again under the same
  // client_event_id.
  usage_outbox::write_lines(*path, remaining);
  common::log_out("UsageOutbox",
                  "drained sent=" + std::to_string(out.sent) + " remaining=" + std::to_string(out.remaining));
  return out;
}

}  // namespace account
