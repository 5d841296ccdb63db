/*
 * Carries one link import from download to transcription, then clears away the downloaded media.
 * download_and_transcribe passes the job's progress and stop requests to the downloader, writes
 * what it learned into the meeting, opens the file for decoding and hands over to the cloud or
 * local job. An error before that hand-over finishes the job on the spot. run_link_job wraps all
 * this so that the clean-up follows on every outcome.
 */
#include "import/link_job.h"

#include <optional>
#include <system_error>

#include "import/audio_decoder.h"
#include "import/cloud_transcription.h"
#include "import/jobs.h"
#include "import/link_download.h"
#include "meeting_audio/wav_writer.h"
#include "text/unicode.h"

namespace import {

namespace fs = std::filesystem;

namespace {

std::string replaced(std::string text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would not end.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// The downloader's media file and any partial files it left.
void remove_source_files(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 7 && name.starts_with("source.")) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

void download_and_transcribe(Job& job, const Link& link, const fs::path& folder, LinkTools& tools) {
  Job::Ending ending(job);
  job.progress("downloading", 0);
  DownloadCallbacks callbacks{
      .progress = [&](uint64_t percent) { job.progress("downloading", percent, false, 100); },
      .stop = [&] { return job.stop_reason().has_value(); },
  };
  auto fetched = download_link(tools, link.text, folder, MAX_LINK_MINUTES, callbacks);
  if (!fetched) {
    // A stopped job ends with its own stop reason, not with the downloader's error.
    if (auto reason = job.stop_reason()) return job.finish(*reason, std::nullopt, 0);
    return job.finish("failed", fetched.error().message, 0);
  }
  std::optional<std::string> description;
  if (fetched->description) description = std::string(text::unicode::first_chars(*fetched->description, MAX_DESCRIPTION_CHARS));
  job.change([&](meetings::Meeting& m) {
    // Without a title from the download the meeting keeps the one it has, and auto_title stays as
    // it was.
    if (fetched->title) {
      m.title = *fetched->title;
      m.auto_title = false;
    }
    m.source_channel = fetched->channel;
    m.source_description = description;
  });

  auto decoder = AudioDecoder::open(fetched->path);
  // Only the general file wording is swapped for the link wording; other decoder messages pass
  // unchanged.
  if (!decoder) return job.finish("failed", replaced(decoder.error().message, CANT_READ_FILE, CANT_READ_LINK_AUDIO), 0);
  job.duration = decoder->duration();
  auto wav = meeting_audio::WavWriter::create(folder / "audio.wav");
  if (!wav) return job.finish("failed", replaced(wav.error().message, CANT_READ_FILE, CANT_READ_LINK_AUDIO), 0);
  // The downloaded file is never sent as it is: the cloud job uploads its own FLAC of the decoded audio.
  if (job.cloud) return run_cloud_job(job, *decoder, *wav, std::nullopt);
  run_job(job, *decoder, *wav);
}

}  // namespace

void run_link_job(Job& job, const Link& link, const fs::path& folder, LinkTools& tools) {
  try {
    download_and_transcribe(job, link, folder, tools);
  } catch (...) {
    // Job::Ending has ended the job as "failed"; the clean-up below still runs.
  }
  // Runs after download_and_transcribe has returned or thrown, when the decoder reading the media
  // file has been destroyed.
  remove_source_files(folder);
}

}  // namespace import
