// The voice stack's Opus encoder on long digital silence: with DTX it stops
// encoding once Opus has entered DTX, sends Opus's DTX packet every 20
// packets' time, and speech after it starts a packet of its own, stamped with its first
// frame's time; without DTX nothing changes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "silence_skipping_encoder.h"

namespace zorvel::rtc::internal {
namespace {

constexpr int kRate = 48'000;
constexpr size_t kFrame = 480;

struct Packet {
  uint32_t timestamp;
  size_t bytes;
};

class Feeder {
 public:
  explicit Feeder(bool dtx, int ptime = 20) {
    webrtc::SdpAudioFormat format("opus", kRate, 2, {{"usedtx", dtx ? "1" : "0"}, {"ptime", std::to_string(ptime)}});
    encoder_ = make_silence_skipping_opus_factory()->MakeAudioEncoder(111, format, absl::nullopt);
  }
  SilenceSkippingEncoder& encoder() { return *dynamic_cast<SilenceSkippingEncoder*>(encoder_.get()); }

  // Feeds `frames` 10 ms frames of a tone (or of zeros); returns the packets that carry bytes.
  std::vector<Packet> feed(int frames, bool tone) {
    std::vector<Packet> packets;
    std::vector<int16_t> audio(kFrame);
    for (int f = 0; f < frames; ++f) {
      for (size_t i = 0; i < kFrame; ++i) {
        audio[i] = tone ? static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(timestamp_ + i) / kRate)) : 0;
      }
      ::rtc::Buffer out;
      const auto info = encoder_->Encode(timestamp_, audio, &out);
      if (info.encoded_bytes > 0) packets.push_back({info.encoded_timestamp, info.encoded_bytes});
      timestamp_ += kFrame;
    }
    return packets;
  }
  uint32_t timestamp() const { return timestamp_; }

 private:
  std::unique_ptr<webrtc::AudioEncoder> encoder_;
  uint32_t timestamp_ = 1000;
};

TEST(SilenceSkippingEncoder, WithDtxLongSilenceIsNotEncodedAndSpeechAfterItStartsItsOwnPacket) {
  for (const int ptime : {10, 20}) {
    SCOPED_TRACE("ptime " + std::to_string(ptime));
    const size_t per_packet = static_cast<size_t>(ptime / 10);
    Feeder feeder(true, ptime);
    ASSERT_TRUE(feeder.encoder().GetDtx());
    // An odd number of frames, so that with 20 ms packets the zeros after
    // them would begin skipping in the middle of a packet.
    EXPECT_EQ(feeder.feed(31, true).size(), 31 / per_packet);
    // Two seconds of zeros: the first are Opus's, the rest skipped.
    const uint32_t silence_starts = feeder.timestamp();
    const auto silent = feeder.feed(200, false);
    // Once skipping, only DTX packets (a header alone), 20 packets apart.
    std::vector<uint32_t> late;
    for (const auto& packet : silent) {
      if (packet.timestamp < silence_starts + 60 * kFrame) continue;
      EXPECT_LE(packet.bytes, 2u);
      late.push_back(packet.timestamp);
    }
    ASSERT_GE(late.size(), 3u);
    for (size_t i = 1; i < late.size(); ++i) EXPECT_EQ(late[i] - late[i - 1], 20 * per_packet * kFrame);
    EXPECT_GE(feeder.encoder().skipped_frames(), 130u);

    const uint32_t speech_starts = feeder.timestamp();
    const auto speech = feeder.feed(10, true);
    ASSERT_EQ(speech.size(), 10 / per_packet);
    EXPECT_EQ(speech[0].timestamp, speech_starts);
    EXPECT_GT(speech[0].bytes, 2u);
    for (size_t i = 1; i < speech.size(); ++i) {
      EXPECT_EQ(speech[i].timestamp, speech[i - 1].timestamp + per_packet * kFrame);
    }
  }
}

// A muted source hands its zeros over ten frames at a time, once the last of
// them is due: a DTX packet sent again goes with that last frame, so that it
// leaves on time rather than up to 90 ms late (a listener would play the
// speech after it that much later).
TEST(SilenceSkippingEncoder, DtxPacketsSentAgainLeaveWithTheFrameDueNow) {
  for (const int ptime : {10, 20}) {
    SCOPED_TRACE("ptime " + std::to_string(ptime));
    webrtc::SdpAudioFormat format("opus", kRate, 2, {{"usedtx", "1"}, {"ptime", std::to_string(ptime)}});
    auto config = webrtc::AudioEncoderOpus::SdpToConfig(format);
    ASSERT_TRUE(config);
    std::chrono::steady_clock::time_point now{};
    SilenceSkippingEncoder encoder(webrtc::AudioEncoderOpus::MakeAudioEncoder(*config, 111), [&] { return now; });
    std::vector<int16_t> audio(kFrame, 0);
    uint32_t timestamp = 5000;
    std::vector<size_t> positions;  // in its batch, of each packet made of skipped zeros
    for (int batch = 0; batch < 40; ++batch) {
      now += std::chrono::milliseconds(100);
      for (size_t k = 0; k < 10; ++k) {
        ::rtc::Buffer out;
        const auto info = encoder.Encode(timestamp, audio, &out);
        timestamp += kFrame;
        if (info.encoded_bytes > 0 && batch >= 10) positions.push_back(k);
      }
    }
    ASSERT_GE(encoder.skipped_frames(), 250u);
    ASSERT_GE(positions.size(), 5u);
    for (const size_t k : positions) EXPECT_EQ(k, 9u);
  }
}

TEST(SilenceSkippingEncoder, WithoutDtxSilenceIsEncodedAsEver) {
  Feeder feeder(false);
  feeder.feed(10, true);
  EXPECT_EQ(feeder.feed(200, false).size(), 100u);
  EXPECT_EQ(feeder.encoder().skipped_frames(), 0u);
}

}  // namespace
}  // namespace zorvel::rtc::internal
