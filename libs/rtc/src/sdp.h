#pragma once
// Edits of session descriptions that libwebrtc has no setting for.

#include <map>
#include <string>

namespace zorvel::rtc::internal {

// Sets Opus discontinuous transmission (usedtx) on the audio sections whose
// mid is a key of `dtx_by_mid`; other sections and parameters are kept.
std::string with_dtx(const std::string& sdp, const std::map<std::string, bool>& dtx_by_mid);

}  // namespace zorvel::rtc::internal
