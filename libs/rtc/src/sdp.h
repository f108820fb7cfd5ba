#pragma once
// Edits of session descriptions that libwebrtc has no setting for.

#include <map>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"

namespace zorvel::rtc::internal {

// How a publication's Opus encoder runs: discontinuous transmission, and the
// frame length in ms (0: the codec's own).
struct OpusSending {
  bool dtx = true;
  int frame_ms = 0;
};

// Sets Opus's usedtx and ptime on the audio sections whose mid is a key of
// `by_mid` (a ptime attribute of such a section goes, since it would
// override the codec's); other sections and parameters are kept.
std::string with_opus_sending(const std::string& sdp, const std::map<std::string, OpusSending>& by_mid);

// The audio codecs in the order a publication prefers them: redundant audio
// (RED) first when wanted, since the answer takes the first codec both sides
// know, and left out otherwise.
std::vector<webrtc::RtpCodecCapability> audio_codec_order(const std::vector<webrtc::RtpCodecCapability>& codecs,
                                                          bool red);

}  // namespace zorvel::rtc::internal
