#include "sdp.h"

#include <vector>

namespace zorvel::rtc::internal {

// Opus DTX is set by the fmtp line the remote answer gives the sending codec.
std::string with_dtx(const std::string& sdp, const std::map<std::string, bool>& dtx_by_mid) {
  if (dtx_by_mid.empty()) return sdp;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < sdp.size()) {
    size_t end = sdp.find('\n', start);
    if (end == std::string::npos) end = sdp.size();
    std::string line = sdp.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  // Walk the media sections: find each one's mid and Opus payload type.
  size_t section = 0;
  while (section < lines.size()) {
    size_t next = section + 1;
    while (next < lines.size() && lines[next].rfind("m=", 0) != 0) ++next;
    if (lines[section].rfind("m=audio", 0) == 0) {
      std::string mid;
      std::string opus_pt;
      for (size_t i = section; i < next; ++i) {
        if (lines[i].rfind("a=mid:", 0) == 0) mid = lines[i].substr(6);
        auto opus = lines[i].find(" opus/48000");
        if (lines[i].rfind("a=rtpmap:", 0) == 0 && opus != std::string::npos) opus_pt = lines[i].substr(9, opus - 9);
      }
      auto wanted = dtx_by_mid.find(mid);
      if (wanted != dtx_by_mid.end() && !opus_pt.empty()) {
        std::string prefix = "a=fmtp:" + opus_pt + " ";
        for (size_t i = section; i < next; ++i) {
          if (lines[i].rfind(prefix, 0) != 0) continue;
          std::string params = lines[i].substr(prefix.size());
          std::string kept;
          size_t p = 0;
          while (p <= params.size()) {
            size_t q = params.find(';', p);
            if (q == std::string::npos) q = params.size();
            std::string item = params.substr(p, q - p);
            if (!item.empty() && item.rfind("usedtx=", 0) != 0) kept += (kept.empty() ? "" : ";") + item;
            p = q + 1;
          }
          kept += std::string(kept.empty() ? "" : ";") + (wanted->second ? "usedtx=1" : "usedtx=0");
          lines[i] = prefix + kept;
        }
      }
    }
    section = next;
  }
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

std::vector<webrtc::RtpCodecCapability> audio_codec_order(const std::vector<webrtc::RtpCodecCapability>& codecs,
                                                          bool red) {
  std::vector<webrtc::RtpCodecCapability> ordered;
  for (const auto& codec : codecs) {
    if (codec.name == "red" && red) ordered.push_back(codec);
  }
  for (const auto& codec : codecs) {
    if (codec.name != "red") ordered.push_back(codec);
  }
  return ordered;
}

}  // namespace zorvel::rtc::internal
