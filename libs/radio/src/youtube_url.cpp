#include <array>
#include <boost/url/parse.hpp>

#include "zorvel/radio/youtube.h"

namespace zorvel::radio {
namespace {

constexpr std::array<std::string_view, 5> kHosts = {"youtube.com", "www.youtube.com", "m.youtube.com",
                                                    "music.youtube.com", "youtu.be"};

base::Error invalid(std::string_view why) { return base::Error("invalid_youtube_url", std::string(why)); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::expected<std::string, base::Error> youtube_address(std::string_view text) {
  // A pasted link may carry a fragment (a start time, say): the page's own
  // business, never sent on.
  const auto url = boost::urls::parse_uri(text);
  if (!url) return std::unexpected(invalid("not an absolute URL"));
  // yt-dlp fetches what it is given: only the web's two schemes, and no
  // user part that could hide another host from a reader.
  const std::string scheme = ascii_lower(url->scheme());
  if (scheme != "https" && scheme != "http") return std::unexpected(invalid("not an http or https address"));
  if (url->has_userinfo()) return std::unexpected(invalid("an address with a user part"));
  // The host as written: a percent-encoded one is never one of the five.
  const std::string host = ascii_lower(url->encoded_host());
  for (std::string_view accepted : kHosts) {
    if (host == accepted) return std::string(text.substr(0, text.find('#')));
  }
  return std::unexpected(invalid("not a YouTube host"));
}

std::expected<void, base::Error> validate_youtube_url(std::string_view text) {
  auto address = youtube_address(text);
  if (!address) return std::unexpected(std::move(address.error()));
  return {};
}

}  // namespace zorvel::radio
