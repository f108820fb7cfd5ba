#include <gtest/gtest.h>

#include "sdp.h"

namespace zorvel::rtc::internal {
namespace {

const std::string kAnswer =
    "v=0\r\n"
    "o=- 1 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\n"
    "a=mid:0\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 109\r\n"
    "a=mid:1\r\n"
    "a=rtpmap:109 opus/48000/2\r\n"
    "a=fmtp:109 usedtx=1;stereo=0;ptime=40\r\n"
    "a=ptime:40\r\n";

std::string fmtp_of(const std::string& sdp, const std::string& pt) {
  auto at = sdp.find("a=fmtp:" + pt + " ");
  if (at == std::string::npos) return "";
  return sdp.substr(at, sdp.find("\r\n", at) - at);
}

TEST(Sdp, SetsDtxAndFrameLengthPerMediaSection) {
  struct Case {
    std::map<std::string, OpusSending> sending;
    std::string first;
    std::string second;
    bool ptime_line_kept;
  };
  const Case cases[] = {
      {{}, "a=fmtp:111 minptime=10;useinbandfec=1", "a=fmtp:109 usedtx=1;stereo=0;ptime=40", true},
      {{{"0", {true, 0}}}, "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=1", "a=fmtp:109 usedtx=1;stereo=0;ptime=40",
       true},
      {{{"1", {false, 0}}}, "a=fmtp:111 minptime=10;useinbandfec=1", "a=fmtp:109 stereo=0;ptime=40;usedtx=0", true},
      {{{"0", {false, 10}}, {"1", {true, 0}}}, "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=0;ptime=10",
       "a=fmtp:109 stereo=0;ptime=40;usedtx=1", true},
      // The section's own frame length, in its fmtp and its ptime line, gives way.
      {{{"1", {true, 10}}}, "a=fmtp:111 minptime=10;useinbandfec=1", "a=fmtp:109 stereo=0;usedtx=1;ptime=10", false},
      {{{"7", {true, 10}}}, "a=fmtp:111 minptime=10;useinbandfec=1", "a=fmtp:109 usedtx=1;stereo=0;ptime=40", true},
  };
  for (const auto& c : cases) {
    auto out = with_opus_sending(kAnswer, c.sending);
    EXPECT_EQ(fmtp_of(out, "111"), c.first);
    EXPECT_EQ(fmtp_of(out, "109"), c.second);
    EXPECT_NE(out.find("a=rtpmap:0 PCMU/8000\r\n"), std::string::npos);
    EXPECT_EQ(out.find("a=ptime:40\r\n") != std::string::npos, c.ptime_line_kept);
  }
}

TEST(Sdp, RedLeadsWhenWantedAndIsGoneOtherwise) {
  auto codec = [](const char* name) {
    webrtc::RtpCodecCapability c;
    c.name = name;
    return c;
  };
  const std::vector<webrtc::RtpCodecCapability> offered = {codec("opus"), codec("red"), codec("CN"),
                                                           codec("telephone-event")};
  auto names = [](const std::vector<webrtc::RtpCodecCapability>& codecs) {
    std::vector<std::string> out;
    for (const auto& c : codecs) out.push_back(c.name);
    return out;
  };
  EXPECT_EQ(names(audio_codec_order(offered, true)),
            (std::vector<std::string>{"red", "opus", "CN", "telephone-event"}));
  EXPECT_EQ(names(audio_codec_order(offered, false)), (std::vector<std::string>{"opus", "CN", "telephone-event"}));
  // Without RED on offer, wanting it changes nothing.
  EXPECT_EQ(names(audio_codec_order({codec("opus")}, true)), (std::vector<std::string>{"opus"}));
}

}  // namespace
}  // namespace zorvel::rtc::internal
