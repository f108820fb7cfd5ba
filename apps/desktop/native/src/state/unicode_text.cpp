#include "state/unicode_text.h"

namespace zorvel::desktop {
namespace {

// The length in bytes of a white-space character (Unicode White_Space) at
// the start of `s`, or 0.
std::size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto starts = [&](std::string_view bytes) { return s.starts_with(bytes); };
  if (starts("\xc2\x85") || starts("\xc2\xa0")) return 2;
  if (starts("\xe1\x9a\x80") || starts("\xe2\x80\xa8") || starts("\xe2\x80\xa9") || starts("\xe2\x80\xaf") ||
      starts("\xe2\x81\x9f") || starts("\xe3\x80\x80")) {
    return 3;
  }
  // U+2000..U+200A
  if (s.size() >= 3 && c == 0xe2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8a) {
    return 3;
  }
  return 0;
}

std::size_t space_at_end(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (space_at_start(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string trim_unicode_space(std::string_view s) {
  while (std::size_t n = space_at_start(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_end(s)) s.remove_suffix(n);
  return std::string(s);
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
  }
  return count;
}

}  // namespace zorvel::desktop
