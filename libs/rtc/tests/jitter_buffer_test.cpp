// The receivers' jitter buffer controller, fed arrivals by hand on its own
// tick clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "api/neteq/tick_timer.h"
#include "system_wrappers/include/field_trial.h"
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
    // The program's decision logic: the playout delay reckoned from arrivals.
    static const char kTrials[] = "WebRTC-Audio-NetEqDecisionLogicConfig/enable_stable_playout_delay:true/";
    webrtc::field_trial::InitFieldTrialsFromString(kTrials);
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


// Comfort noise is playing (the last packet decoded was a DTX packet, its
// time the target timestamp) and the next packet waits in the buffer.
struct Waiting {
  const char* what;
  bool dtx;
  uint32_t ahead_ms;      // its time after the target timestamp
  size_t noise_ms;        // noise played since the last packet
  int waited_ms;          // since its arrival (speech only)
  bool plays;
};

TEST(JitterBufferController, AfterComfortNoiseEachPacketPlaysWhenDue) {
  for (const Waiting c : {
           // No speech for seconds: nothing to reckon a delay from, yet the
           // silence must keep pace rather than pile up before the next talk.
           Waiting{"DTX packet whose time has come", true, 200, 200, 0, true},
           Waiting{"DTX packet not yet due", true, 200, 120, 0, false},
           // Speech waits the target delay, however far the noise's timeline
           // lags behind it.
           Waiting{"speech that waited the target", false, 300, 40, kStartDelayMs, true},
           Waiting{"speech just arrived", false, 300, 40, 0, false},
       }) {
    SCOPED_TRACE(c.what);
    Listener bob;
    bob.tick(3000);
    const uint32_t target = 100 * kFrameSamples;
    const uint32_t next = target + c.ahead_ms * 48;
    if (!c.dtx) {
      bob.arrive(next, false);
      bob.tick(c.waited_ms);
    }
    webrtc::NetEqController::NetEqStatus status{};
    status.target_timestamp = target;
    status.expand_mutefactor = 16384;
    status.last_packet_samples = kFrameSamples;
    status.next_packet = webrtc::NetEqController::PacketInfo{.timestamp = next, .is_dtx = c.dtx, .is_cng = false};
    status.last_mode = webrtc::NetEq::Mode::kCodecInternalCng;
    status.generated_noise_samples = c.noise_ms * 48;
    status.packet_buffer_info.num_samples = kFrameSamples;
    status.packet_buffer_info.span_samples = kFrameSamples;
    status.packet_buffer_info.num_packets = 1;
    status.packet_buffer_info.dtx_or_cng = c.dtx;
    bool reset = false;
    const auto operation = bob.controller->GetDecision(status, &reset);
    EXPECT_EQ(operation == webrtc::NetEq::Operation::kNormal, c.plays) << static_cast<int>(operation);
  }
}

}  // namespace
}  // namespace zorvel::rtc::internal
