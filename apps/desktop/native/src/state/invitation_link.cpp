#include "state/invitation_link.h"

#include "zorvel/base/unicode_text.h"

#include <curl/curl.h>

#include <memory>

namespace zorvel::desktop {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

bool is_invitation_token(std::string_view token) {
  if (token.size() < 40 || token.size() > 128) return false;
  for (char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> invitation_token(std::string_view link) {
  const std::string text = base::trim_unicode_space(link);
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || text.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  if (!scheme || *scheme != "https") return std::nullopt;
  const auto path = part(url.get(), CURLUPART_PATH);
  constexpr std::string_view kPrefix = "/open-zorvel/";
  if (!path || !path->starts_with(kPrefix)) return std::nullopt;
  std::string token = path->substr(kPrefix.size());
  if (!is_invitation_token(token)) return std::nullopt;
  return token;
}

}  // namespace zorvel::desktop
