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
    "a=fmtp:109 usedtx=1;stereo=0\r\n";

std::string fmtp_of(const std::string& sdp, const std::string& pt) {
  auto at = sdp.find("a=fmtp:" + pt + " ");
  if (at == std::string::npos) return "";
  return sdp.substr(at, sdp.find("\r\n", at) - at);
}

TEST(Sdp, SetsDtxPerMediaSection) {
  struct Case {
    std::map<std::string, bool> dtx;
    std::string first;
    std::string second;
  };
  const Case cases[] = {
      {{}, "a=fmtp:111 minptime=10;useinbandfec=1", "a=fmtp:109 usedtx=1;stereo=0"},
      {{{"0", true}}, "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=1", "a=fmtp:109 usedtx=1;stereo=0"},
      {{{"1", false}}, "a=fmtp:111 minptime=10;useinbandfec=1", "a=fmtp:109 stereo=0;usedtx=0"},
      {{{"0", false}, {"1", true}}, "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=0",
       "a=fmtp:109 stereo=0;usedtx=1"},
      {{{"7", true}}, "a=fmtp:111 minptime=10;useinbandfec=1", "a=fmtp:109 usedtx=1;stereo=0"},
  };
  for (const auto& c : cases) {
    auto out = with_dtx(kAnswer, c.dtx);
    EXPECT_EQ(fmtp_of(out, "111"), c.first);
    EXPECT_EQ(fmtp_of(out, "109"), c.second);
    EXPECT_NE(out.find("a=rtpmap:0 PCMU/8000\r\n"), std::string::npos);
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
