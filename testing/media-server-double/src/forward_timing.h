#pragma once
// Where forwarded audio frames go in time, kept apart from libwebrtc so that
// it can be tested alone.
//
// A libwebrtc sender sends only what its own encoder hands it: one frame per
// 10 ms of audio fed in, stamped with the sender's running RTP clock. To
// forward a received frame unchanged, the relay feeds every sender as much
// (placeholder) audio as the publisher's RTP clock advanced, so that each
// sender's clock keeps step with the publisher's, gaps of discontinuous
// transmission included; the sender then swaps in the received payload for
// the encoder frame that starts where the received frame starts, and drops
// the encoder frames that fall into gaps. The subscriber's jitter buffer thus
// sees the publisher's own timing.
//
// Positions are samples on the relay's line (Opus's 48 kHz RTP clock).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvel::media_double {

inline constexpr std::int64_t kChunkSamples = 480;  // 10 ms: what a sender takes per call

// The samples one Opus packet holds, from its table-of-contents byte; 0 when
// the packet cannot be read.
int opus_packet_samples(std::span<const std::uint8_t> packet);

// The primary (newest) block of a RED packet (RFC 2198), which holds the
// frame as the encoder produced it; empty when the packet is malformed.
std::span<const std::uint8_t> red_primary(std::span<const std::uint8_t> packet);

// Places each received frame on the relay's line. Not thread-safe: the relay
// calls it from the one thread that receives.
class FeedCursor {
 public:
  // A jump of the publisher's clock longer than this is a restart or a long
  // pause, not a gap to fill: the next frame then follows at once.
  static constexpr std::int64_t kMaxGapSamples = 2 * 48'000;

  struct Placement {
    bool forward = false;          // false: a repeat or out of order, dropped
    std::int64_t position = 0;     // where the frame starts on the line
    std::int64_t gap_chunks = 0;   // 10 ms chunks of nothing to feed first
    std::int64_t frame_chunks = 0; // 10 ms chunks the frame covers
  };

  // `samples` is the frame's length; 0 (unknown) counts as 20 ms.
  Placement place(std::uint32_t rtp_timestamp, int samples);
  // The end of what has been placed, always whole chunks.
  std::int64_t end() const { return end_; }

 private:
  bool started_ = false;
  std::uint32_t last_timestamp_ = 0;
  std::int64_t last_position_ = 0;
  std::int64_t end_ = 0;
};

// One sender's queue of received frames and its choice, for each frame its
// encoder hands over, of the received frame that goes out in its place. Not
// thread-safe: its owner locks.
class ForwardSchedule {
 public:
  static constexpr std::size_t kCapacity = 16;       // 160 ms of 10 ms frames
  static constexpr std::size_t kMaxPayload = 1500;  // Opus packets are at most 1275 bytes

  struct Frame {
    std::int64_t position = 0;
    std::int64_t received_ns = 0;
    std::size_t size = 0;
    std::array<std::uint8_t, kMaxPayload> bytes{};
    std::span<const std::uint8_t> payload() const { return {bytes.data(), size}; }
  };

  // Queues a received frame; when full the oldest goes. Longer payloads are refused.
  bool push(std::int64_t position, std::span<const std::uint8_t> payload, std::int64_t received_ns);

  // The encoder handed over a frame stamped `rtp_timestamp`; `fed_end` is the
  // line's end as the relay published it before its latest feed. Returns the
  // received frame to send instead (valid until the next push), or null: the
  // encoder frame is dropped. The first frame only learns where the sender's
  // clock stands against the line.
  const Frame* take(std::uint32_t rtp_timestamp, std::int64_t fed_end);

  bool synced() const { return synced_; }
  // Received frames that came too late for any encoder frame, once the
  // sender's clock is known.
  std::uint64_t stale() const { return stale_; }

 private:
  Frame& at(std::size_t i) { return ring_[(head_ + i) % kCapacity]; }
  void pop();

  std::array<Frame, kCapacity> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool synced_ = false;
  bool have_last_ = false;
  std::uint32_t last_timestamp_ = 0;
  std::int64_t unwrapped_ = 0;               // the sender's clock, without wrap-around
  std::int64_t frame_samples_ = kChunkSamples;  // learnt from the encoder's steps
  std::int64_t offset_ = 0;                  // sender clock minus line position
  std::uint64_t stale_ = 0;
};

}  // namespace zorvel::media_double
