#pragma once
// What an update endpoint answers: the release description, and which
// versions count as newer (semantic versions).

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zorvel/base/error.h"

namespace zorvel::webshell {

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package
  std::string signature;  // base64 text of the package's .minisig file
};

// A semantic version, "v" prefix allowed; build metadata ignored.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string prerelease;  // empty: a release
};
std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0 by precedence.
int compare_versions(const Version& a, const Version& b);

// Release notes longer than this refuse the release: no real notes come
// near it, and the page is handed them whole.
inline constexpr std::size_t kMaxReleaseNotes = 64 * 1024;

// The endpoint's JSON for this platform ("linux-x86_64" and the like in
// `platforms`, else `url` and `signature` at the top level).
// Error "invalid_release".
std::expected<Release, base::Error> read_release(std::string_view json_text, std::string_view platform);

}  // namespace zorvel::webshell
