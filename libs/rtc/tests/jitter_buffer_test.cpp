// The receivers' jitter buffer controller, fed arrivals by hand on its own
// tick clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "api/neteq/tick_timer.h"
#include "low_start_jitter_buffer.h"

namespace zorvel::rtc::internal {
namespace {

constexpr int kRate = 48'000;
constexpr uint32_t kFrameSamples = 480;  // 10 ms packets

struct Listener {
  webrtc::TickTimer timer{10};
  std::unique_ptr<webrtc::NetEqController> controller;
  uint32_t timestamp = 0;

  Listener() {
    controller = make_low_start_controller({.allow_time_stretching = true,
                                            .enable_rtx_handling = false,
                                            .max_packets_in_buffer = 200,
                                            .base_min_delay_ms = 0,
                                            .tick_timer = &timer});
    controller->SetSampleRate(kRate, kFrameSamples);
  }

  void arrive(uint32_t at, bool dtx) {
    webrtc::NetEqController::PacketArrivedInfo info{};
    info.packet_length_samples = kFrameSamples;
    info.main_timestamp = at;
    info.is_dtx = dtx;
    controller->PacketArrived(kRate, true, info);
  }
  void tick(int ms) { timer.Increment(ms / 10); }
};

// A talker that is not transmitting sends its silence in 100 ms batches:
// a DTX packet every 400 ms, the first of a batch's time 90 ms late. Then it
// talks, each packet on time.
TEST(JitterBufferController, LateSilenceDoesNotRaiseTheTargetForTheTalkThatFollows) {
  struct Case {
    bool dtx;
    bool raised;
  };
  // The same arrivals counted as speech show the lateness the test is about.
  for (const Case c : {Case{.dtx = true, .raised = false}, Case{.dtx = false, .raised = true}}) {
    Listener bob;
    for (int packet = 0; packet < 10; ++packet) {
      const int late_ms = packet % 2 == 0 ? 90 : 0;
      bob.tick(late_ms);
      bob.arrive(bob.timestamp, c.dtx);
      bob.tick(400 - late_ms);
      bob.timestamp += 40 * kFrameSamples;
    }
    for (int packet = 0; packet < 20; ++packet) {
      bob.arrive(bob.timestamp, false);
      bob.tick(10);
      bob.timestamp += kFrameSamples;
    }
    const int target = bob.controller->TargetLevelMs();
    if (c.raised) {
      EXPECT_GE(target, 80) << "late speech arrivals must count";
    } else {
      EXPECT_LE(target, kStartDelayMs + 10) << "silence's batches set the target of speech";
    }
  }
}

}  // namespace
}  // namespace zorvel::rtc::internal
