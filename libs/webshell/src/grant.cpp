#include "zorvel/webshell/grant.h"

#include <algorithm>

namespace zorvel::webshell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one backtrack point: the last '*' seen.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::expected<void, std::string> check_shell_command(const CapabilityGrant& grant, std::string_view key,
                                                     std::string_view window_label, bool from_app_origin) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  if (!from_app_origin) {
    return std::unexpected("shell command " + quoted + " refused: the page is not of the app's origin");
  }
  if (!grant.commands.contains(std::string(key))) {
    return std::unexpected("shell command " + quoted + " is not allowed");
  }
  const bool window_allowed = std::any_of(grant.windows.begin(), grant.windows.end(),
                                          [&](const std::string& pattern) { return glob_match(pattern, window_label); });
  if (!window_allowed) {
    return std::unexpected("shell command " + quoted + " is not allowed for window \"" + std::string(window_label) +
                           "\"");
  }
  return {};
}

std::expected<void, std::string> check_opener_url(const CapabilityGrant& grant, std::string_view url) {
  const bool allowed = std::any_of(grant.opener_urls.begin(), grant.opener_urls.end(),
                                   [&](const std::string& pattern) { return glob_match(pattern, url); });
  if (!allowed) return std::unexpected("URL is not allowed to be opened: " + std::string(url));
  return {};
}

bool is_app_url(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  // The origin ends at the path, query or fragment; anything else (a port,
  // "localhost.example") is another origin.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace zorvel::webshell
