#include "state/client_version.h"

#include <charconv>
#include <vector>

namespace zorvel::desktop {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<unsigned long long> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Dot-separated identifiers of letters, digits and "-", none empty; numeric
// ones of the pre-release without leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  for (std::string_view part : split_dots(s)) {
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (numeric_rule && is_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

// Identifier by identifier: numbers below words, numbers by value, words by
// bytes, a shorter list that is a prefix first.
int compare_identifiers(std::string_view a, std::string_view b) {
  const auto left = split_dots(a);
  const auto right = split_dots(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool ln = is_digits(left[i]);
    const bool rn = is_digits(right[i]);
    if (ln && rn) {
      // Without leading zeros a longer number is larger.
      auto l = left[i], r = right[i];
      while (l.size() > 1 && l[0] == '0') l.remove_prefix(1);
      while (r.size() > 1 && r[0] == '0') r.remove_prefix(1);
      if (l.size() != r.size()) return l.size() < r.size() ? -1 : 1;
      if (int c = l.compare(r); c != 0) return c < 0 ? -1 : 1;
    } else if (ln != rn) {
      return ln ? -1 : 1;
    } else if (int c = left[i].compare(right[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

int three_way(unsigned long long a, unsigned long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

int SemanticVersion::compare(const SemanticVersion& other) const {
  if (int c = three_way(major, other.major); c != 0) return c;
  if (int c = three_way(minor, other.minor); c != 0) return c;
  if (int c = three_way(patch, other.patch); c != 0) return c;
  if (pre_release.empty() != other.pre_release.empty()) return pre_release.empty() ? 1 : -1;
  if (int c = compare_identifiers(pre_release, other.pre_release); !pre_release.empty() && c != 0) return c;
  if (build.empty() != other.build.empty()) return build.empty() ? -1 : 1;
  if (build.empty()) return 0;
  return compare_identifiers(build, other.build);
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

bool client_outdated(const SemanticVersion& minimum) {
  static const SemanticVersion client = *parse_semantic_version(kClientVersion);
  return minimum.compare(client) > 0;
}

}  // namespace zorvel::desktop
