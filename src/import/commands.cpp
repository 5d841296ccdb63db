/*
 * Answers the import commands: starting an import of a file or a link, and cancelling one. Both
 * starts are queued by in_turn and then follow one path: check the request, create the meeting,
 * occupy ImportState, hand the work to a blocking thread and answer with the meeting's id without
 * waiting for the job. Checks that can refuse come before the creation where possible; once the
 * record exists, a failure handled here takes it away again with remove_made. Cancelling goes
 * through the same ImportState, which was given the job's stop.
 */
#include "import/commands.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "host/app.h"
#include "host/runtime.h"
#include "import/audio_decoder.h"
#include "import/codes.h"
#include "import/import.h"
#include "import/jobs.h"
#include "import/link_address.h"
#include "import/link_job.h"
#include "import/link_tools.h"
#include "meeting_audio/wav_writer.h"
#include "meetings/store.h"
#include "text/unicode.h"

namespace import::commands {

using ipc::Answer;
using ipc::Call;

namespace {

namespace fs = std::filesystem;

// What a running import owns, moved to its thread.
struct Work {
  Job job;
  AudioDecoder decoder;
  meeting_audio::WavWriter wav;
  // Set only for a cloud import whose own file can be sent as it is; otherwise run_cloud_job
  // receives nothing here.
  std::optional<fs::path> upload_file;
};

// The file's name without its extension, invalid UTF-8 replaced.
std::string title_of(const fs::path& path) {
  return text::unicode::to_utf8(text::unicode::to_scalars(path.stem().string()));
}

// The imported file itself goes to the cloud when it is an audio file of at
// most the one-request size.
std::optional<fs::path> sent_as_is(const fs::path& path) {
  if (!has_extension(path, AUDIO_EXTENSIONS)) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // A size that cannot be read only means the file is not sent as it is; the import itself goes
  // on.
  if (ec || size > SINGLE_REQUEST_LIMIT) return std::nullopt;
  return path;
}

// A record whose import could not start goes again at once, so the library
// never shows a meeting "transcribing" with nothing behind it.
void remove_made(meetings::MeetingStore& store, const meetings::MeetingStore::Created& made) {
  {
    // The lock covers the deletion alone and is released before announce. With `ec` a failed
    // deletion does not throw.
    auto held = store.lock();
    std::error_code ec;
    fs::remove_all(made.dir, ec);
  }
  store.announce(made.id);
}

Answer start_file(const Call& call) {
  host::App& app = call.app();
  auto begun = begin(app, call.text("mode"));
  if (!begun) return begun.take_error();
  auto state = app.state<ImportState>();
  auto store = app.state<meetings::MeetingStore>();
  if (!state || !store) return common::Error(codes::NOT_AVAILABLE, "Meetings are not available.");
  if (state->any()) return common::Error(codes::ALREADY_IMPORTING, std::string(ALREADY_IMPORTING_TEXT));

  const fs::path path = call.text("path");
  // Opened before the meeting is created, so a file the decoder refuses leaves no record to
  // remove.
  auto decoder = AudioDecoder::open(path);
  if (!decoder) return decoder.take_error();
  const uint64_t created_ms = file_created_ms(path).value_or(store->now_ms());
  auto made = store->create(begun->owner, title_of(path), created_ms, "import", begun->mode);
  if (!made) return made.take_error();
  auto wav = meeting_audio::WavWriter::create(made->dir / "audio.wav");
  if (!wav) {
    remove_made(*store, *made);
    return common::Error(codes::SAVE_FAILED, wav.error().message);
  }

  const bool cloud = begun->mode == meetings::Mode::Cloud;
  // Members in braces are initialized in the order written, so the duration is read from the
  // decoder before the next member moves the decoder away.
  auto work = std::make_shared<Work>(Work{
      .job = Job{.app = &app, .owner = begun->owner, .meeting_id = made->id, .duration = decoder->duration(), .cloud = cloud},
      .decoder = std::move(*decoder),
      .wav = std::move(*wav),
      .upload_file = cloud ? sent_as_is(path) : std::nullopt});
  const std::string id = made->id;
  // occupy can still refuse although any() found no import earlier, and its answer decides.
  // remove_made reads only the folder and the id, so it does not matter that the mark has been
  // moved out by then.
  if (!state->occupy(ActiveImport{.meeting_id = id, .stop = work->job.stop, .mark = std::move(made->mark)})) {
    work.reset();  // closes "audio.wav" before its folder goes
    remove_made(*store, *made);
    return common::Error(codes::ALREADY_IMPORTING, std::string(ALREADY_IMPORTING_TEXT));
  }
  // The closure's copy of the pointer keeps the job, decoder and WAV writer alive after this
  // function has returned.
  host::runtime::spawn_blocking([work] {
    if (work->job.cloud) {
      run_cloud_job(work->job, work->decoder, work->wav, work->upload_file);
    } else {
      run_job(work->job, work->decoder, work->wav);
    }
  });
  return nlohmann::json(id);
}

// What a running link import owns, moved to its thread.
struct LinkWork {
  Job job;
  Link link;
  fs::path folder;
  LinkTools tools;
};

Answer start_link(const Call& call) {
  host::App& app = call.app();
  auto begun = begin(app, call.text("mode"));
  if (!begun) return begun.take_error();
  auto link = parse_link(call.text("url"));
  if (!link) return common::Error(codes::INVALID_LINK, std::string(LINK_REFUSED_TEXT));
  auto state = app.state<ImportState>();
  auto store = app.state<meetings::MeetingStore>();
  if (!state || !store) return common::Error(codes::NOT_AVAILABLE, "Meetings are not available.");
  if (state->any()) return common::Error(codes::ALREADY_IMPORTING, std::string(ALREADY_IMPORTING_TEXT));

  // The tools keep this pointer inside their clock function, so the app's clock must outlive the
  // job that uses them.
  const platform::Clock* clock = &app.desktop().clock();
  LinkTools tools(state->link_tools(), [clock] { return clock->now(); });
  // Asked before the meeting is created, so a tool that cannot be had leaves no record behind.
  if (!tools.obtainable()) return common::Error(codes::NOT_AVAILABLE, std::string(TOOL_NOT_PINNED));

  auto made = store->create(begun->owner, provisional_title(link->host), store->now_ms(), "link", begun->mode);
  if (!made) return made.take_error();
  auto work = std::make_shared<LinkWork>(LinkWork{
      .job = Job{.app = &app, .owner = begun->owner, .meeting_id = made->id, .cloud = begun->mode == meetings::Mode::Cloud},
      .link = *link,
      .folder = made->dir,
      .tools = std::move(tools)});
  const std::string id = made->id;
  if (!state->occupy(ActiveImport{.meeting_id = id, .stop = work->job.stop, .mark = std::move(made->mark)})) {
    remove_made(*store, *made);
    return common::Error(codes::ALREADY_IMPORTING, std::string(ALREADY_IMPORTING_TEXT));
  }
  // Written once the import holds its place and before the job starts, so this change comes ahead
  // of those the job makes.
  work->job.change([&](meetings::Meeting& m) { m.source_url = link->text; });
  host::runtime::spawn_blocking([work] { run_link_job(work->job, work->link, work->folder, work->tools); });
  return nlohmann::json(id);
}

void in_turn(Call call, ipc::Reply reply, Answer (*start)(const Call&)) {
  // Taken before `call` is moved into the closure. The Held passed to the callback stays alive
  // while it runs, so the turn lasts until `start` has returned and its answer is handed to
  // `reply`.
  host::App& app = call.app();
  run_start(app, [call = std::move(call), reply = std::move(reply), start](host::AsyncLock::Held) {
    reply(start(call));
  });
}

}  // namespace

void import_audio_start(Call call, ipc::Reply reply) { in_turn(std::move(call), std::move(reply), start_file); }
void import_link_start(Call call, ipc::Reply reply) { in_turn(std::move(call), std::move(reply), start_link); }

// An id that names no running import changes nothing.
Answer import_audio_cancel(const Call& call) {
  // The answer is null either way, so the caller cannot tell from it whether an import was
  // running.
  if (auto state = call.app().state<ImportState>()) state->cancel(call.text("meetingId"));
  return nlohmann::json(nullptr);
}

// The argument names have to match the keys the bodies read with call.text. The cancel row is
// Run::Sync and returns its answer; the two starts answer through the reply they are given.
std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"import_audio_start", {app, arg("path", t::text()), arg("mode", t::text())}, import_audio_start, t::text()},
      {"import_link_start", {app, arg("url", t::text()), arg("mode", t::text())}, import_link_start, t::text()},
      {"import_audio_cancel", Run::Sync, {app, arg("meetingId", t::text())}, import_audio_cancel, t::null()},
  };
}

}  // namespace import::commands
