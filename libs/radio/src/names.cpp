#include "zorvel/radio/names.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "zorvel/base/unicode_text.h"
#include "zorvel/radio/library.h"

namespace zorvel::radio {
namespace {

constexpr std::size_t kNameLimit = 240;
constexpr std::size_t kExtensionLimit = 10;

constexpr std::array<std::string_view, 12> kAudioExtensions = {"aac", "m4a", "mka",  "mkv",  "mp3",  "mp4",
                                                               "ogg", "wav", "flac", "opus", "weba", "webm"};

// Control characters (C0, DEL, C1) and the nine that file systems or shells
// reserve.
bool dropped(std::string_view character) {
  if (character.size() == 1) {
    const auto c = static_cast<unsigned char>(character[0]);
    if (c < 0x20 || c == 0x7f) return true;
    return std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
  }
  // U+0080..U+009F
  return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xc2 &&
         static_cast<unsigned char>(character[1]) <= 0x9f;
}

std::string_view trim_blanks_and_stops(std::string_view text) {
  const auto stop = [](char c) { return c == ' ' || c == '.'; };
  while (!text.empty() && stop(text.front())) text.remove_prefix(1);
  while (!text.empty() && stop(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> clean_filename(std::string_view raw) {
  std::string text = base::to_valid_utf8(raw);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (const auto slash = text.rfind('/'); slash != std::string::npos) text.erase(0, slash + 1);
  text = base::trim_unicode_space(text);

  std::string kept;
  std::size_t count = 0;
  std::string_view rest = text;
  while (!rest.empty() && count < kNameLimit) {
    const std::size_t length = base::utf8_sequence_length(rest);
    const std::string_view character = rest.substr(0, length);
    rest.remove_prefix(length);
    if (dropped(character)) continue;
    kept.append(character);
    ++count;
  }
  // A dropped character may have hidden white space from the first trim
  // ("a\u1680\x7f."): trim until nothing changes, so a cleaned name is clean.
  std::string cleaned(trim_blanks_and_stops(kept));
  for (std::string previous; previous != cleaned;) {
    previous = cleaned;
    const std::string spaced = base::trim_unicode_space(cleaned);
    cleaned = std::string(trim_blanks_and_stops(spaced));
  }
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::string safe_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  std::string_view extension = "audio";
  if (dot != std::string::npos && dot != 0 && base::is_valid_utf8(name)) {
    extension = std::string_view(name).substr(dot + 1);
  }
  std::string safe;
  for (char c : extension) {
    if (safe.size() == kExtensionLimit) break;
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) {
      safe.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return safe;
}

std::expected<std::string, base::Error> checked_audio_extension(const std::filesystem::path& path) {
  std::string extension = safe_extension(path);
  if (std::find(kAudioExtensions.begin(), kAudioExtensions.end(), extension) == kAudioExtensions.end()) {
    return std::unexpected(base::Error("radio_unsupported_format", "not an accepted audio extension: \"" +
                                                                       base::to_valid_utf8(extension) + "\""));
  }
  return extension;
}

std::string filename_with_extension(std::string_view name, std::string_view extension) {
  const std::string base_name = clean_filename(name).value_or("audio");
  const std::size_t n = base::count_scalar_values(extension);
  const std::size_t room = n + 1 > kNameLimit ? 0 : kNameLimit - 1 - n;
  return base::first_scalar_values(base_name, room) + "." + std::string(extension);
}

std::string media_filename(const RadioMedia& media, const std::filesystem::path& path) {
  if (auto name = clean_filename(media.original_filename)) return *name;
  return filename_with_extension(media.title, safe_extension(path));
}

std::string path_text(const std::filesystem::path& path) { return base::to_valid_utf8(path.native()); }

}  // namespace zorvel::radio
