// The job of a link import, once its start made the meeting: the media is
// downloaded into the meeting's folder (import/link_download.h), the link's
// title, channel and description go into the record as plain text, and the
// file is decoded and transcribed by the same jobs as an imported file
// (import/jobs.h), on this computer or in the cloud as the meeting's mode
// says. Whatever the outcome, the downloaded "source.*" files are removed
// afterwards; the record and "audio.wav" stay.
//
//   host::runtime::spawn_blocking([work] { import::run_link_job(work->job, work->link, work->folder, work->tools); });
//
// Progress: "downloading" with the percentage in doneSeconds and 100 as
// durationSeconds (null in the very first event, when nothing is known).
// Ends with exactly one Job::finish, also when something escapes it.
// Blocking: its own blocking-pool thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "import/job.h"
#include "import/link_address.h"
#include "import/link_tools.h"

namespace import {

inline constexpr uint64_t MAX_LINK_MINUTES = 60;
inline constexpr size_t MAX_DESCRIPTION_CHARS = 4000;
inline constexpr std::string_view CANT_READ_LINK_AUDIO = "Sorvane can't read the audio from that link.";

void run_link_job(Job& job, const Link& link, const std::filesystem::path& folder, LinkTools& tools);

}  // namespace import
