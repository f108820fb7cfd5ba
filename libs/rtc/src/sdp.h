#pragma once
// Edits of session descriptions that libwebrtc has no setting for.

#include <map>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"

namespace zorvel::rtc::internal {

// Sets Opus discontinuous transmission (usedtx) on the audio sections whose
// mid is a key of `dtx_by_mid`; other sections and parameters are kept.
std::string with_dtx(const std::string& sdp, const std::map<std::string, bool>& dtx_by_mid);

// The audio codecs in the order a publication prefers them: redundant audio
// (RED) first when wanted, since the answer takes the first codec both sides
// know, and left out otherwise.
std::vector<webrtc::RtpCodecCapability> audio_codec_order(const std::vector<webrtc::RtpCodecCapability>& codecs,
                                                          bool red);

}  // namespace zorvel::rtc::internal
