// The audio converter that compresses meeting recordings, as a program of its
// own: the same executable, started as
//
//   sorvane --sorvane-aac-convert -f m4af -d aac -b 32000 -c 1 <input> <output>
//
// encodes the input (a WAV, or anything the decoders read) as AAC at that bit
// rate and channel count into an MPEG-4 audio file at <output>, exits 0, and
// writes nothing. On any failure it exits 1 with one line on standard error
// saying what went wrong, and leaves no output file. It runs as a child
// process so that the sweep can hold it to a time budget and end it, and a
// crash in the libraries costs one conversion, not the program.
//
// The words after the flag are those of the classic command-line converter:
// "-f m4af" (the file type), "-d aac" (the data format), "-b <bits per
// second>", "-c <channels>" (1 or 2), in any order, then the input and the
// output. Others are refused.
//
// main() calls run_if_requested first thing, before any other start-up work.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meeting_audio::aac_converter {

// Must be the first argument after the program path, byte for byte.
inline constexpr std::string_view CONVERTER_FLAG = "--sorvane-aac-convert";

// The words for one conversion to 32 kbit/s mono AAC, after the program (and
// after CONVERTER_FLAG when the program is this executable).
std::vector<std::string> arguments(const std::filesystem::path& input, const std::filesystem::path& output);

// Returns at once when argv[1] is not CONVERTER_FLAG. Otherwise converts and
// ends the process with the exit code; never returns.
void run_if_requested(int argc, char** argv);

// The conversion for the words after the flag; answers the exit code and
// writes its failure line to standard error.
int convert(const std::vector<std::string>& words);

}  // namespace meeting_audio::aac_converter
