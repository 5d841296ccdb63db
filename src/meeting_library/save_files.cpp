/*
 * Turns a page's request or a meeting's recording into a file at a place picked in a dialog. Both
 * entry points settle what is to be saved, then ask for the path, and only then write, so a
 * refused request opens no dialog and a cancelled one leaves no file. They share pick_save_path
 * for the name rules and replace_file for the write, which takes either bytes in memory or an open
 * descriptor. Failures travel back as coded errors; a plain false means cancelled.
 */
#include "meeting_library/save_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include "common/encoding.h"
#include "common/random.h"
#include "common/utf8.h"
#include "host/app.h"
#include "host/atomic_file.h"
#include "host/save_panel.h"
#include "meeting_library/codes.h"
#include "meeting_library/edits.h"
#include "meetings/recording_file.h"
#include "meetings/store.h"
#include "platform/save_dialog.h"
#include "text/unicode.h"

namespace meeting_library {
namespace {

namespace fs = std::filesystem;

constexpr size_t FILE_NAME_CHARACTERS = 120;
constexpr const char* NO_TITLE = "Meeting notes";

common::Error could_not_make() { return common::Error(codes::INVALID_FILE, std::string(COULD_NOT_MAKE)); }

// The colon is not listed because export_file_name turns it into " -" before asking here.
bool replaced_in_file_name(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*': return true;
    default: return false;
  }
}

// Only the ends are touched: "..a.b." gives "a.b". A leading dot would make the saved file hidden.
// The result is a view into the caller's text and must not outlive it.
std::string_view trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

std::optional<std::string> header(const host::Invocation& call, const std::string& name) {
  auto it = call.headers.find(name);
  if (it == call.headers.end()) return std::nullopt;
  return it->second;
}

// A control character in a file name: C0, DEL, and C1 as UTF-8 spells it.
bool has_control_character(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare below 0x20 and
    // names with accents would be refused.
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080 to U+009F are the byte pairs C2 80 to C2 9F. C2 with a higher second byte, such as C2
    // A0 (no-break space), passes.
    if (b == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// One write may take only part of the bytes, so the loop drops what was taken and goes on with the
// rest. An interrupted call is repeated; a result of zero counts as failure, so the loop can't
// spin without progress.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// What a save writes: the page's bytes, or the whole of an open file.
struct SaveSource {
  // Not owned: the caller keeps the bytes alive until replace_file returns.
  std::string_view bytes;
  int fd = -1;  // when set, copied from its start to its end
};

// Writes the source to `fd`. A test run's injected full disk stops it half way.
bool write_source(int fd, const SaveSource& source, bool disk_full) {
  if (source.fd < 0) {
    if (disk_full) {
      write_all(fd, source.bytes.substr(0, source.bytes.size() / 2));
      return false;
    }
    return write_all(fd, source.bytes);
  }
  struct stat st {};
  if (::fstat(source.fd, &st) != 0) return false;
  // UINT64_MAX stands for no limit, so a normal copy runs to the end of the file whatever size
  // fstat gave. With the injected fault, a file of 3,000,000 bytes gets a limit of 1,500,000:
  // reads of 1,048,576 and 451,424 bytes, then one of size zero that ends the loop.
  uint64_t left = disk_full ? static_cast<uint64_t>(st.st_size) / 2 : UINT64_MAX;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(source.fd, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), left)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Zero means either the end of the file or the injected limit used up; only the first is a
    // complete copy.
    if (n == 0) return !disk_full;
    if (!write_all(fd, std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
    left -= static_cast<uint64_t>(n);
  }
}

// Creates or replaces `path` atomically (see the header): a new file beside
// it, flushed, renamed over it, the folder flushed. A symbolic link at `path`
// is replaced itself. False, with nothing left behind, when any step fails.
bool replace_file(const fs::path& path, const SaveSource& source) {
  const fs::path folder = path.parent_path();
  struct stat old {};
  // lstat looks at the link itself, so a symbolic link is no regular file here and the mode of
  // what it points at is not carried over.
  const bool replaces_file = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  auto suffix = common::random_bytes(6);
  if (!suffix) return false;
  // The same folder keeps both names on one file system, which rename needs. The random suffix
  // keeps two saves of one name apart.
  const fs::path temporary = folder / ("." + path.filename().string() + "." + common::hex_lower(*suffix) + ".saving");
  // The usual bits for a new file (the umask applies), or those of the file it replaces.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  // O_EXCL makes an already taken temporary name fail here; returning without unlink leaves that
  // other file alone.
  if (fd < 0) return false;
  const common::WriteFault fault = host::injected_write_fault();
  bool ok = write_source(fd, source, fault == common::WriteFault::DiskFull);
  // Set explicitly because the umask cuts the mode given to open: replacing a 0666 file under
  // umask 022 would otherwise leave it 0644. The mask drops the file type bits from st_mode.
  if (ok && replaces_file) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  // The content must reach the disk before the rename, or a power loss could leave the chosen name
  // on an incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // Runs even after a failed step, so the descriptor is not leaked; close can itself report a late
  // write error, which then stops the rename.
  if (::close(fd) != 0) ok = false;
  if (ok && fault == common::WriteFault::CrashBeforeRename) return false;  // left as a crash would leave it
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Flushing the folder makes the rename itself last. A failure here is ignored, since the new
  // file is already in place under its name.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

std::string export_file_name(std::string_view title, std::string_view extension) {
  std::string cleaned;
  // There is no increment here: decode_next moves i past the character it read.
  for (size_t i = 0; i < title.size();) {
    const char32_t c = text::unicode::decode_next(title, i);
    if (c == ':') {
      cleaned += " -";
    } else if (replaced_in_file_name(c)) {
      cleaned += '-';
    } else {
      text::unicode::append_utf8(cleaned, c);
    }
  }
  // White space goes before dots so that dots behind it are reached: " ..Plan: Q3. " is cleaned to
  // " ..Plan - Q3. ", then trimmed to "Plan - Q3".
  std::string name = first_characters(trim_dots(text::unicode::trim(cleaned)), FILE_NAME_CHARACTERS);
  // Removing dots can bare a space (". Plan"), and the cut can end on one, hence the second trim.
  name = std::string(text::unicode::trim(name));
  if (name.empty()) name = NO_TITLE;
  return name + "." + std::string(extension);
}

bool is_header_value(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b < 0x7F))) return false;
  }
  return true;
}

std::optional<std::string> percent_decoded_utf8(std::string_view value) {
  // The UTF-8 check has to follow the decoding, since escapes can spell any byte: "%C3%A9" is
  // accepted, "%E9" alone is not.
  auto out = common::percent_decode(value);
  if (!out || !common::is_valid_utf8(*out)) return std::nullopt;
  return out;
}

common::Result<SaveRequest> read_save_request(const host::Invocation& call) {
  // The size first: an oversized body is refused without reading through it.
  if (!call.raw || call.body.size() > MAX_SAVED_BYTES) return could_not_make();
  auto type = header(call, "x-file-type");
  if (!type || !is_header_value(*type)) return could_not_make();
  SaveRequest request;
  if (*type == "pdf") {
    if (call.body.size() < 5 || call.body.compare(0, 5, "%PDF-") != 0) return could_not_make();
    request.extension = "pdf";
    request.filter_name = "PDF";
  } else if (*type == "txt") {
    if (!common::is_valid_utf8(call.body)) return could_not_make();
    request.extension = "txt";
    request.filter_name = "Text";
  } else {
    return could_not_make();
  }
  std::string proposed;
  // A missing or unreadable name does not fail the save: proposed stays empty and a PDF is offered
  // as "Meeting notes.pdf".
  if (auto name = header(call, "x-file-name"); name && is_header_value(*name)) {
    proposed = percent_decoded_utf8(*name).value_or("");
  }
  request.file_name = export_file_name(proposed, request.extension);
  return request;
}

common::Result<std::optional<fs::path>> pick_save_path(host::App& app, const std::string& window,
                                                       const std::string& file_name, const std::string& filter_name,
                                                       const std::string& extension) {
  auto chosen = host::choose_save_path(app, window, {file_name, filter_name, extension});
  if (!chosen) return common::Error(codes::DIALOG_FAILED, std::string(COULD_NOT_SAVE));
  // The outer result tells whether the dialog worked, the inner optional whether a place was
  // picked. A path that is not absolute is treated like a cancel.
  if (!*chosen || !(*chosen)->is_absolute()) return std::optional<fs::path>();
  const fs::path path = platform::with_extension(**chosen, extension);
  if (has_control_character(path.filename().string())) {
    return common::Error(codes::INVALID_FILE_NAME, std::string(CONTROL_CHARACTER_IN_NAME));
  }
  // The dialog asked about the name it was given, not this one.
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as existing. Picking
  // "notes.final" while "notes.pdf" exists is refused; picking "notes.pdf" itself goes ahead.
  if (path != **chosen && fs::exists(fs::symlink_status(path, ec))) {
    return common::Error(codes::FILE_EXISTS, "A file named “" + path.filename().string() +
                                            "” is already there. Save again with another name.");
  }
  return std::optional<fs::path>(path);
}

common::Result<bool> save_file(host::App& app, const std::string& window, const host::Invocation& call) {
  auto request = read_save_request(call);
  if (!request) return request.take_error();
  auto path = pick_save_path(app, window, request->file_name, request->filter_name, request->extension);
  if (!path) return path.take_error();
  if (!*path) return false;
  if (!replace_file(**path, {.bytes = call.body})) {
    return common::Error(codes::WRITE_FAILED, std::string(COULD_NOT_SAVE_THERE));
  }
  return true;
}

common::Result<bool> save_audio(host::App& app, const std::string& window, const std::string& user_id,
                                const std::string& meeting_id) {
  auto store = app.state<meetings::MeetingStore>();
  if (!store) return common::Error(codes::UNKNOWN_MEETING, std::string(meetings::UNKNOWN_MEETING));
  auto dir = store->meeting_dir(user_id, meeting_id);
  if (!dir) return dir.take_error();
  auto record = meetings::read(*dir);
  if (!record) return common::Error(codes::UNKNOWN_MEETING, std::string(meetings::UNKNOWN_MEETING));
  // Looked up before the dialog, so nobody is asked for a place when there is no recording to
  // copy.
  auto audio = meetings::recording_file(*dir);
  if (!audio) return common::Error(codes::AUDIO_ELSEWHERE, std::string(AUDIO_NOT_HERE));
  const std::string extension = audio->extension() == ".m4a" ? "m4a" : "wav";
  auto path = pick_save_path(app, window, export_file_name(record->title, extension), "Audio", extension);
  if (!path) return path.take_error();
  if (!*path) return false;
  // Opened after the dialog, which may stay up for long: a recording gone by then fails here,
  // before a temporary file is made. replace_file only reads the descriptor; closing it stays with
  // this function.
  const int in = ::open(audio->c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return common::Error(codes::COPY_FAILED, std::string(COULD_NOT_SAVE_AUDIO_THERE));
  const bool copied = replace_file(**path, {.fd = in});
  ::close(in);
  if (!copied) return common::Error(codes::COPY_FAILED, std::string(COULD_NOT_SAVE_AUDIO_THERE));
  return true;
}

}  // namespace meeting_library
