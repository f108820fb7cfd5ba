#include <string>
#include <string_view>

#include "media.h"

namespace zorvel::media_double {

std::map<std::string, std::string> msid_tracks(std::string_view sdp) {
  // Walk the media sections; in each, "a=msid:<stream> <track>" names the
  // track of the section whose "a=mid:" line gives its mid.
  std::map<std::string, std::string> tracks;
  bool in_section = false;
  std::string mid;
  std::string track;
  auto finish = [&] {
    if (in_section && !mid.empty() && !track.empty()) tracks[mid] = track;
  };
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    auto end = sdp.find('\n', pos);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    if (line.starts_with("m=")) {
      finish();
      in_section = true;
      mid.clear();
      track.clear();
    } else if (in_section && line.starts_with("a=mid:")) {
      mid = std::string(line.substr(6));
    } else if (in_section && line.starts_with("a=msid:")) {
      auto rest = line.substr(7);
      auto space = rest.find(' ');
      if (space != std::string_view::npos) track = std::string(rest.substr(space + 1));
    }
  }
  finish();
  return tracks;
}

int payload_type_of(std::string_view sdp, std::string_view codec) {
  const std::string rate = std::string(codec) + "/48000";
  for (std::size_t at = sdp.find("a=rtpmap:"); at != std::string_view::npos; at = sdp.find("a=rtpmap:", at + 1)) {
    auto line = sdp.substr(at + 9, sdp.find('\n', at) - (at + 9));
    const auto space = line.find(' ');
    if (space == std::string_view::npos || !line.substr(space + 1).starts_with(rate)) continue;
    int type = 0;
    for (char c : line.substr(0, space)) {
      if (c < '0' || c > '9') return -1;
      type = type * 10 + (c - '0');
    }
    return type;
  }
  return -1;
}

std::string msid_track_of(std::string_view sdp, std::string_view mid) {
  const auto tracks = msid_tracks(sdp);
  const auto it = tracks.find(std::string(mid));
  return it == tracks.end() ? std::string() : it->second;
}

}  // namespace zorvel::media_double
