#pragma once
// Semantic versions, for the backend's minimum client version.

#include <optional>
#include <string>
#include <string_view>

namespace zorvel::desktop {

// This client's version, as the backend compares it.
inline constexpr std::string_view kClientVersion = "0.7.1";

struct SemanticVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre_release;  // without the "-"; empty: none
  std::string build;        // without the "+"; empty: none

  // Major, minor, patch, then pre-release (a version with one is lower than
  // the same without), then build metadata (none is lowest).
  int compare(const SemanticVersion& other) const;
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD] with numbers without leading zeros; none
// for anything else ("0.7" among them).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Whether a backend that asks for `minimum` finds this client too old.
bool client_outdated(const SemanticVersion& minimum);

}  // namespace zorvel::desktop
