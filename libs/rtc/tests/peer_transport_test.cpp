// Candidates as the server sends them (candidateInit JSON): what parses and
// what is refused without touching the peer connection.
#include <gtest/gtest.h>

#include "peer_transport.h"

namespace zorvel::rtc::internal {
namespace {

TEST(CandidateInit, ParsesWhatTheServerSendsAndRefusesTheRest) {
  const std::string host = "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host";
  struct Case {
    std::string json;
    bool parses;
  };
  const Case cases[] = {
      {R"({"candidate":")" + host + R"(","sdpMid":"0","sdpMLineIndex":0})", true},
      {R"({"candidate":")" + host + R"(","sdpMLineIndex":1})", true},
      {R"({"candidate":")" + host + R"(","sdpMid":"0","sdpMLineIndex":-1})", false},
      {R"({"candidate":")" + host + R"(","sdpMid":"0","sdpMLineIndex":4294967296})", false},
      {R"({"candidate":"not a candidate","sdpMid":"0"})", false},
      {R"({"candidate":7,"sdpMid":"0"})", false},
      {R"({"sdpMid":"0"})", false},
      {R"(["candidate"])", false},
      {R"({"candidate":)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto parsed = parse_candidate_init(c.json);
    EXPECT_EQ(parsed.has_value(), c.parses) << (parsed ? "" : parsed.error().message);
    if (!parsed) {
      EXPECT_EQ(parsed.error().code, "invalid_candidate");
    }
  }
}

TEST(CandidateInit, RoundTripsThroughItsJsonText) {
  auto parsed = parse_candidate_init(
      R"({"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host","sdpMid":"0","sdpMLineIndex":0})");
  ASSERT_TRUE(parsed);
  auto again = parse_candidate_init(candidate_init_json(**parsed));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->sdp_mid(), "0");
  EXPECT_EQ((*again)->sdp_mline_index(), 0);
  EXPECT_TRUE((*again)->candidate().IsEquivalent((*parsed)->candidate()));
}

}  // namespace
}  // namespace zorvel::rtc::internal
