#include "sdp.h"

#include <vector>

namespace zorvel::rtc::internal {

// The sending codec takes its DTX and frame length from the fmtp line of the
// remote answer.
std::string with_opus_sending(const std::string& sdp, const std::map<std::string, OpusSending>& by_mid) {
  if (by_mid.empty()) return sdp;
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
  std::vector<bool> dropped(lines.size(), false);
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
      auto wanted = by_mid.find(mid);
      if (wanted != by_mid.end() && !opus_pt.empty()) {
        const OpusSending& sending = wanted->second;
        std::string prefix = "a=fmtp:" + opus_pt + " ";
        for (size_t i = section; i < next; ++i) {
          if (sending.frame_ms > 0 && lines[i].rfind("a=ptime:", 0) == 0) {
            dropped[i] = true;
            continue;
          }
          if (lines[i].rfind(prefix, 0) != 0) continue;
          std::string params = lines[i].substr(prefix.size());
          std::string kept;
          size_t p = 0;
          while (p <= params.size()) {
            size_t q = params.find(';', p);
            if (q == std::string::npos) q = params.size();
            std::string item = params.substr(p, q - p);
            const bool replaced =
                item.rfind("usedtx=", 0) == 0 || (sending.frame_ms > 0 && item.rfind("ptime=", 0) == 0);
            if (!item.empty() && !replaced) kept += (kept.empty() ? "" : ";") + item;
            p = q + 1;
          }
          kept += std::string(kept.empty() ? "" : ";") + (sending.dtx ? "usedtx=1" : "usedtx=0");
          if (sending.frame_ms > 0) kept += ";ptime=" + std::to_string(sending.frame_ms);
          lines[i] = prefix + kept;
        }
      }
    }
    section = next;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!dropped[i]) out += lines[i] + "\r\n";
  }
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
