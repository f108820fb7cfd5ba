// Feeds arbitrary bytes to the reader of the ICE candidates a media server
// trickles (candidateInit JSON). Anything but a candidate is refused as
// "invalid_candidate"; a candidate read writes to JSON holding its text, mid
// and m-line index. (Whether libwebrtc reads its own text of a candidate
// again is its own affair: it writes some that it cannot, such as a relay
// candidate whose related address it did not understand.)

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/jsep.h"
#include "peer_transport.h"
#include "rtc_base/logging.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "ice_candidate_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string text_of(const webrtc::IceCandidateInterface& candidate) {
  std::string text;
  candidate.ToString(&text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libwebrtc logs every refused candidate.
  ::rtc::LogMessage::LogToDebug(::rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string json(reinterpret_cast<const char*>(data), size);
  const auto candidate = zorvel::rtc::internal::parse_candidate_init(json);
  if (!candidate) {
    if (candidate.error().code != "invalid_candidate") fail("refused with another code", candidate.error().code);
    return 0;
  }
  const std::string written = zorvel::rtc::internal::candidate_init_json(**candidate);
  const auto fields = nlohmann::json::parse(written, nullptr, false);
  if (!fields.is_object() || fields.value("candidate", std::string("?")) != text_of(**candidate) ||
      fields.value("sdpMid", std::string("?")) != (*candidate)->sdp_mid() ||
      fields.value("sdpMLineIndex", -1) != (*candidate)->sdp_mline_index()) {
    fail("the written candidate lost a field", written);
  }
  return 0;
}
