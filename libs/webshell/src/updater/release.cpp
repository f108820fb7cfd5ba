#include "zorvel/webshell/release.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace zorvel::webshell {
namespace {

using nlohmann::json;

base::Error invalid(std::string message) { return base::Error{"invalid_release", std::move(message)}; }

bool numeric(std::string_view part) {
  return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<unsigned long long> number(std::string_view part) {
  if (!numeric(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::optional<std::string> text_of(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  Version version;
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.prerelease = std::string(text.substr(dash + 1));
    if (version.prerelease.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  unsigned long long* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[i] = *value;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.prerelease == b.prerelease) return 0;
  if (a.prerelease.empty()) return 1;  // a release after its pre-releases
  if (b.prerelease.empty()) return -1;
  // Dot-separated identifiers: numbers by value and before words.
  std::string_view x = a.prerelease, y = b.prerelease;
  while (!x.empty() && !y.empty()) {
    const auto xe = x.find('.'), ye = y.find('.');
    const auto xi = x.substr(0, xe), yi = y.substr(0, ye);
    const bool xn = numeric(xi), yn = numeric(yi);
    if (xn && yn) {
      if (xi.size() != yi.size()) return xi.size() < yi.size() ? -1 : 1;
      if (xi != yi) return xi < yi ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    } else if (xi != yi) {
      return xi < yi ? -1 : 1;
    }
    x = xe == std::string_view::npos ? std::string_view() : x.substr(xe + 1);
    y = ye == std::string_view::npos ? std::string_view() : y.substr(ye + 1);
  }
  if (x.empty() && y.empty()) return 0;
  return x.empty() ? -1 : 1;
}

std::expected<Release, base::Error> read_release(std::string_view json_text, std::string_view platform) {
  const json value = json::parse(json_text, nullptr, false);
  if (!value.is_object()) return std::unexpected(invalid("the release description is not a JSON object"));
  Release release;
  auto version = text_of(value, "version");
  if (!version) version = text_of(value, "name");
  if (!version || !parse_version(*version)) return std::unexpected(invalid("the release has no version"));
  release.version = *version;
  release.notes = text_of(value, "notes");
  if (release.notes && release.notes->size() > kMaxReleaseNotes) {
    return std::unexpected(invalid("the release notes are longer than " + std::to_string(kMaxReleaseNotes) + " bytes"));
  }
  release.pub_date = text_of(value, "pub_date");
  const json* entry = &value;
  if (const auto platforms = value.find("platforms"); platforms != value.end()) {
    if (!platforms->is_object()) return std::unexpected(invalid("platforms is not an object"));
    const auto found = platforms->find(std::string(platform));
    if (found == platforms->end() || !found->is_object()) {
      return std::unexpected(invalid("the release has no package for " + std::string(platform)));
    }
    entry = &*found;
  }
  auto url = text_of(*entry, "url");
  auto signature = text_of(*entry, "signature");
  if (!url || !signature) return std::unexpected(invalid("the release has no url or signature"));
  release.url = *url;
  release.signature = *signature;
  return release;
}

}  // namespace zorvel::webshell
