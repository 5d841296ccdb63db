// The failure codes of the offline area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace offline::codes {

// These constants are plain character pointers, so == between two of them compares addresses and
// not text; turn one side into a std::string or std::string_view before comparing. The text is
// what the front end matches, so changing it breaks that match even if the constant keeps its
// name.
inline constexpr const char* ARCHIVE_ERROR = "archive_error";
// Reported when a setup has been superseded while a file is being hashed or fetched. The bytes
// already written stay in the partial file, so a later download continues from them.
inline constexpr const char* CANCELLED = "cancelled";
inline constexpr const char* CLEANUP_INVALID = "cleanup_invalid";
inline constexpr const char* CLEANUP_NOT_FINISHED = "cleanup_not_finished";
inline constexpr const char* CLIENT_UNAVAILABLE = "client_unavailable";
inline constexpr const char* COULD_NOT_START = "could_not_start";
inline constexpr const char* DAMAGED_RUNTIME = "damaged_runtime";
inline constexpr const char* DICTATION_ONLY = "dictation_only";
inline constexpr const char* DISK_SPACE = "disk_space";
inline constexpr const char* DOWNLOAD_FIRST = "download_first";
// A 206 reply must start exactly where the partial file ends. With 1000 bytes on disk the request
// asks for "bytes=1000-" and Content-Range must begin with "bytes 1000-"; anything else ends the
// download before a byte is written, because appending it would corrupt the file.
inline constexpr const char* DOWNLOAD_INVALID_RESUME = "download_invalid_resume";
// The stream broke after a usable reply had begun. The other address is not tried; the partial
// file is kept, and the next attempt hashes it and asks for the rest.
inline constexpr const char* DOWNLOAD_PAUSED = "download_paused";
// Raised before the chunk that would pass the manifest's size is counted or written, so the
// partial file never grows beyond that size through a download.
inline constexpr const char* DOWNLOAD_TOO_LARGE = "download_too_large";
// Every address failed before a usable reply, by a 4xx or 5xx status or a failed connection. The
// reason for each address goes to the log only, since this error carries one fixed sentence.
inline constexpr const char* DOWNLOAD_UNREACHABLE = "download_unreachable";
// The size or the digest was wrong once the transfer had finished. The partial file is removed
// first, so the next attempt starts from zero instead of resuming from bad bytes.
inline constexpr const char* DOWNLOAD_VERIFICATION_FAILED = "download_verification_failed";
inline constexpr const char* EDIT_EMPTY = "edit_empty";
inline constexpr const char* EDIT_INVALID = "edit_invalid";
inline constexpr const char* EDIT_NOT_FINISHED = "edit_not_finished";
inline constexpr const char* EXIT_QUERY_FAILED = "exit_query_failed";
// One code covers failures to open, read, write, remove and rename; only the message, which holds
// the action, the path and the reason, tells them apart.
inline constexpr const char* FILE_ERROR = "file_error";
inline constexpr const char* INVALID_CATALOGUE = "invalid_catalogue";
inline constexpr const char* INVALID_LIBRARY_LINK = "invalid_library_link";
inline constexpr const char* INVALID_LIBRARY_NAME = "invalid_library_name";
inline constexpr const char* INVALID_LIBRARY_TARGET = "invalid_library_target";
inline constexpr const char* INVALID_RUNTIME_PATH = "invalid_runtime_path";
inline constexpr const char* INVALID_TEMPLATE = "invalid_template";
inline constexpr const char* LOCAL_EMPTY = "local_empty";
inline constexpr const char* LOCAL_HTTP_STATUS = "local_http_status";
inline constexpr const char* LOCAL_NO_TEXT = "local_no_text";
inline constexpr const char* LOCAL_NOT_FINISHED = "local_not_finished";
inline constexpr const char* LOCAL_OUT_OF_ROOM = "local_out_of_room";
inline constexpr const char* LOCAL_REQUEST_FAILED = "local_request_failed";
inline constexpr const char* LOCAL_TIMEOUT = "local_timeout";
inline constexpr const char* LOCAL_UNREACHABLE = "local_unreachable";
inline constexpr const char* LOCAL_UNREADABLE = "local_unreadable";
inline constexpr const char* MEETINGS_NOT_STARTED = "meetings_not_started";
inline constexpr const char* MEETINGS_TOO_SLOW = "meetings_too_slow";
inline constexpr const char* MEMORY = "memory";
inline constexpr const char* NO_DATA_FOLDER = "no_data_folder";
inline constexpr const char* NO_EXECUTABLE_PATH = "no_executable_path";
inline constexpr const char* NO_INSTRUCTION = "no_instruction";
inline constexpr const char* NO_KEY = "no_key";
inline constexpr const char* NO_LOOPBACK_PORT = "no_loopback_port";
inline constexpr const char* NO_PIPELINE = "no_pipeline";
inline constexpr const char* NO_SELECTION = "no_selection";
inline constexpr const char* NO_SUMMARY_PACK = "no_summary_pack";
inline constexpr const char* NO_TRANSLATION_LANGUAGE = "no_translation_language";
inline constexpr const char* NOT_ELIGIBLE = "not_eligible";
// This text differs from "cancelled", so code that looks for one of the two does not catch the
// other.
inline constexpr const char* OFFLINE_CANCELLED = "offline_cancelled";
inline constexpr const char* OFFLINE_NOT_READY = "offline_not_ready";
inline constexpr const char* OFFLINE_OFF = "offline_off";
// The IPC commands answer with this when the app holds no engine state, before any engine work
// begins.
inline constexpr const char* OFFLINE_UNAVAILABLE = "offline_unavailable";
inline constexpr const char* PID_LINE_UNREADABLE = "pid_line_unreadable";
inline constexpr const char* PLACEHOLDER_CHANGED = "placeholder_changed";
inline constexpr const char* RECORDING = "recording";
inline constexpr const char* RUNTIME_EXITED = "runtime_exited";
inline constexpr const char* RUNTIME_STOPPED = "runtime_stopped";
inline constexpr const char* RUNTIME_TOO_LARGE = "runtime_too_large";
inline constexpr const char* RUNTIME_TOO_SLOW = "runtime_too_slow";
inline constexpr const char* SAVED_FILES = "saved_files";
inline constexpr const char* SETUP_RUNNING = "setup_running";
// offline_initialize answers with this when the engine state has no signed-in user; nothing has
// been initialized at that point.
inline constexpr const char* SIGN_IN = "sign_in";
inline constexpr const char* SPEECH_CHECK = "speech_check";
inline constexpr const char* START_FAILED = "start_failed";
inline constexpr const char* TOO_LONG = "too_long";
inline constexpr const char* TRANSLATION_SNIPPET_CHANGED = "translation_snippet_changed";
inline constexpr const char* UNKNOWN_OPTION = "unknown_option";
inline constexpr const char* UNKNOWN_PIPELINE = "unknown_pipeline";
inline constexpr const char* UNRESOLVED_LIBRARIES = "unresolved_libraries";
inline constexpr const char* UNSAFE_ARCHIVE_PATH = "unsafe_archive_path";
inline constexpr const char* UNSUPPORTED_AUDIO = "unsupported_audio";
inline constexpr const char* UNSUPPORTED_PACK = "unsupported_pack";
inline constexpr const char* WHISPER_ABORTED = "whisper_aborted";
inline constexpr const char* WHISPER_FAILED = "whisper_failed";
inline constexpr const char* WHISPER_FORMAT = "whisper_format";
inline constexpr const char* WHISPER_LOAD = "whisper_load";
inline constexpr const char* WHISPER_NOT_LOADED = "whisper_not_loaded";
inline constexpr const char* WHISPER_STATE = "whisper_state";
inline constexpr const char* WHISPER_TIMED_OUT = "whisper_timed_out";
inline constexpr const char* WHISPER_UNAVAILABLE = "whisper_unavailable";
inline constexpr const char* WRITING_CHECK = "writing_check";

// Builds a new vector of strings on each call, so the caller owns the result and may change it
// freely.
inline std::vector<std::string> all() {
  // Nothing ties this list to the constants above: a code declared but left out here still
  // compiles and is simply absent from the contract. The order follows the constants' names, where
  // T sorts before the underscore, so NOT_ELIGIBLE precedes NO_DATA_FOLDER although the
  // declarations have them the other way round. Keep this in mind when comparing the two lists.
  return {ARCHIVE_ERROR, CANCELLED, CLEANUP_INVALID, CLEANUP_NOT_FINISHED, CLIENT_UNAVAILABLE, COULD_NOT_START,
          DAMAGED_RUNTIME, DICTATION_ONLY, DISK_SPACE, DOWNLOAD_FIRST, DOWNLOAD_INVALID_RESUME, DOWNLOAD_PAUSED,
          DOWNLOAD_TOO_LARGE, DOWNLOAD_UNREACHABLE, DOWNLOAD_VERIFICATION_FAILED, EDIT_EMPTY, EDIT_INVALID,
          EDIT_NOT_FINISHED, EXIT_QUERY_FAILED, FILE_ERROR, INVALID_CATALOGUE, INVALID_LIBRARY_LINK,
          INVALID_LIBRARY_NAME, INVALID_LIBRARY_TARGET, INVALID_RUNTIME_PATH, INVALID_TEMPLATE, LOCAL_EMPTY,
          LOCAL_HTTP_STATUS, LOCAL_NOT_FINISHED, LOCAL_NO_TEXT, LOCAL_OUT_OF_ROOM, LOCAL_REQUEST_FAILED, LOCAL_TIMEOUT,
          LOCAL_UNREACHABLE, LOCAL_UNREADABLE, MEETINGS_NOT_STARTED, MEETINGS_TOO_SLOW, MEMORY, NOT_ELIGIBLE,
          NO_DATA_FOLDER, NO_EXECUTABLE_PATH, NO_INSTRUCTION, NO_KEY, NO_LOOPBACK_PORT, NO_PIPELINE, NO_SELECTION,
          NO_SUMMARY_PACK, NO_TRANSLATION_LANGUAGE, OFFLINE_CANCELLED, OFFLINE_NOT_READY, OFFLINE_OFF,
          OFFLINE_UNAVAILABLE, PID_LINE_UNREADABLE, PLACEHOLDER_CHANGED, RECORDING, RUNTIME_EXITED, RUNTIME_STOPPED,
          RUNTIME_TOO_LARGE, RUNTIME_TOO_SLOW, SAVED_FILES, SETUP_RUNNING, SIGN_IN, SPEECH_CHECK, START_FAILED,
          TOO_LONG, TRANSLATION_SNIPPET_CHANGED, UNKNOWN_OPTION, UNKNOWN_PIPELINE, UNRESOLVED_LIBRARIES,
          UNSAFE_ARCHIVE_PATH, UNSUPPORTED_AUDIO, UNSUPPORTED_PACK, WHISPER_ABORTED, WHISPER_FAILED, WHISPER_FORMAT,
          WHISPER_LOAD, WHISPER_NOT_LOADED, WHISPER_STATE, WHISPER_TIMED_OUT, WHISPER_UNAVAILABLE, WRITING_CHECK};
}

}  // namespace offline::codes
