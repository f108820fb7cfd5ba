// The double forwards encoded audio: the subscriber must get the very bytes
// the publisher's encoder produced, in order, with the publisher's timing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "forward_timing.h"
#include "webrtc_client.h"
#include "zorvel/media_double/server.h"

namespace zorvel::media_double {
namespace {

using testing::BurstCapturer;
using testing::ClientMedia;
using testing::FrameRecorder;
using testing::kMediaSecret;
using testing::pump_until;
using testing::TestParticipant;
using namespace std::chrono_literals;

struct Match {
  std::size_t received = 0;   // frames the subscriber got
  std::size_t unmatched = 0;  // of those, frames that are no sent frame (in order)
  std::size_t window = 0;     // sent frames from the first matched to the last
  std::size_t retimed = 0;    // received steps whose timestamp step differs from the sent one
  std::size_t gaps = 0;       // sent steps longer than one frame (discontinuous transmission)
};

// Walks the received frames in order, each matched to the next sent frame with
// the same bytes.
Match match(std::vector<FrameRecorder::Seen> sent, std::vector<FrameRecorder::Seen> received, bool red) {
  // The encoder hands over empty frames during discontinuous transmission;
  // they never go on the wire. Received empty ones are padding, which a
  // sender sends to probe the bandwidth.
  const auto empty = [](const FrameRecorder::Seen& f) { return f.bytes.empty(); };
  std::erase_if(sent, empty);
  std::erase_if(received, empty);
  // Subscribers get the Opus frame a RED packet carries as its newest block.
  if (red) {
    for (auto& f : sent) {
      const auto primary = red_primary(f.bytes);
      f.bytes.assign(primary.begin(), primary.end());
    }
  }
  Match m;
  m.received = received.size();
  std::size_t next = 0;
  std::optional<std::size_t> first;
  std::optional<std::pair<std::size_t, std::size_t>> previous;  // received index, sent index
  for (std::size_t i = 0; i < received.size(); ++i) {
    std::size_t j = next;
    while (j < sent.size() && sent[j].bytes != received[i].bytes) ++j;
    if (j == sent.size()) {
      ++m.unmatched;
      continue;
    }
    if (!first) first = j;
    if (previous) {
      const auto sent_step = sent[j].timestamp - sent[previous->second].timestamp;
      const auto received_step = received[i].timestamp - received[previous->first].timestamp;
      if (sent_step != received_step) ++m.retimed;
      if (j == previous->second + 1 && sent_step > 960) ++m.gaps;
    }
    previous = {i, j};
    next = j + 1;
    m.window = j - *first + 1;
  }
  return m;
}

TEST(DoubleRelay, SubscriberGetsThePublishersEncodedFramesAndTiming) {
  const struct {
    const char* what;
    bool dtx;
    bool red;
    std::chrono::milliseconds loud, quiet;
  } cases[] = {
      {"steady noise", false, false, 1000ms, 0ms},
      {"talk spurts with discontinuous transmission", true, false, 300ms, 500ms},
      {"RED from the publisher", false, true, 1000ms, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = Server::start({.secret = kMediaSecret});
    ASSERT_TRUE(server) << server.error();
    ClientMedia media(std::make_unique<BurstCapturer>(c.loud, c.quiet));
    TestParticipant alice(media, "alice");
    TestParticipant bob(media, "bob");
    ASSERT_TRUE(alice.join((*server)->port()));
    ASSERT_TRUE(bob.join((*server)->port()));
    alice.publish("alice-microphone", c.dtx, c.red);
    ASSERT_TRUE(pump_until({&alice, &bob}, [&] { return bob.received().recorder->count() >= 150; }, 30s))
        << "frames at bob: " << bob.received().recorder->count() << ", double: " << (*server)->control("list");

    const auto m = match(alice.sent->seen(), bob.received().recorder->seen(), c.red);
    EXPECT_EQ(m.unmatched, 0u) << "frames the publisher never sent: decoded and encoded again?";
    EXPECT_EQ(m.retimed, 0u) << "of " << m.received;
    EXPECT_GE(m.received * 10, m.window * 9) << "lost on the way";
    if (c.dtx) EXPECT_GT(m.gaps, 0u) << "the case had no gaps to keep";
    else EXPECT_EQ(m.gaps, 0u);
    // RED goes in under its own payload type and comes out as Opus.
    EXPECT_EQ(alice.sent->seen().back().payload_type != bob.received().recorder->seen().back().payload_type, c.red);

    // The double reports what it forwarded and how long each frame stayed.
    const auto list = nlohmann::json::parse((*server)->control("list").substr(3));
    const auto& track = list[0]["participants"][0]["tracks"][0];
    EXPECT_GE(track["forwarded"].get<int>(), 150);
    EXPECT_GT(track["hop_ms"]["count"].get<int>(), 0);
  }
}

}  // namespace
}  // namespace zorvel::media_double
