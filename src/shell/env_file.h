// The optional environment file ".env.local": NAME=value lines loaded into the
// process environment at start, for development settings.
//
//   bool loaded = shell::env_file::load_env_local(std::filesystem::current_path());
//
// ".env.local" is looked for in the given folder, then in its parent; nowhere
// else. A file is read only when it is a regular file of the user running the
// program and no one else may write it (another user's file could otherwise
// steer the program). Variables already in the environment keep their values.
//
// Syntax, one per line: NAME=value, optionally after "export "; blank lines
// and lines starting with "#" are skipped; a value is taken as written
// (trimmed, a " #" comment removed), or in single quotes (literal) or double
// quotes (\n, \t, \", \\ and \$ escapes), followed by nothing but an optional
// comment. The first line that does not read stops that file: the lines
// before it stay set, and the file counts as not loaded.
//
// A file may not replace the trust store (SSL_CERT_FILE, SSL_CERT_DIR,
// CURL_CA_BUNDLE) or open the test-control channel
// (SORVANE_TEST_CONTROL_TOKEN): such a line is skipped with a "[Startup]" line
// on standard error that names the variable, never its value.
//
// Call before threads that read the environment exist, or accept that setenv
// may race with them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace shell::env_file {

inline constexpr std::string_view FILE_NAME = ".env.local";

// One line: the name and value, nothing for a blank or comment line, or the
// error "env_syntax" saying what is wrong. Pure.
common::Result<std::optional<std::pair<std::string, std::string>>> parse_line(std::string_view line);

// Loads one file. Errors: "not_found", "not_owned" (another user's file),
// "writable_by_others", "not_a_file", "unreadable", or "env_syntax" naming the
// line (the lines before it are set).
common::Status load_file(const std::filesystem::path& file);

// ".env.local" in `dir`, else in its parent; true when one was loaded. A file
// refused for its owner or rights, or stopped by a line that does not read,
// is reported on standard error as "[Startup] ..." without its values.
bool load_env_local(const std::filesystem::path& dir);

}  // namespace shell::env_file
