#pragma once
// The rules for names that come from outside: file names of sources and
// transfers, extensions, and the names the radio gives its own files.
// Pure functions; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <expected>

#include "zorvel/base/error.h"

namespace zorvel::radio {

struct RadioMedia;

// The last component of a name from outside (either slash), without control
// characters or the nine reserved ones, at most 240 characters, trimmed of
// blanks and full stops; none when nothing is left.
std::optional<std::string> clean_filename(std::string_view text);

// The path's extension as at most 10 lower-case ASCII letters and digits
// (may be empty); "audio" when the path has none or it is not UTF-8.
std::string safe_extension(const std::filesystem::path& path);

// The safe extension when it is one of the accepted audio extensions, else
// "radio_unsupported_format".
std::expected<std::string, base::Error> checked_audio_extension(const std::filesystem::path& path);

// A cleaned `name` (or "audio") cut so that name + "." + extension fits 240
// characters.
std::string filename_with_extension(std::string_view name, std::string_view extension);

// The file name announced for a media whose file is `path`.
std::string media_filename(const RadioMedia& media, const std::filesystem::path& path);

// Text of a path, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace zorvel::radio
