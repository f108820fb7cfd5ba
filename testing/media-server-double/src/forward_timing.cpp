#include "forward_timing.h"

#include <algorithm>
#include <cstring>

namespace zorvel::media_double {

int opus_packet_samples(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return 0;
  const int config = packet[0] >> 3;
  // Frame sizes at 48 kHz by configuration: SILK 10/20/40/60 ms, hybrid
  // 10/20 ms, CELT 2.5/5/10/20 ms.
  int frame = 0;
  if (config < 12) frame = std::array{480, 960, 1920, 2880}[config % 4];
  else if (config < 16) frame = config % 2 == 0 ? 480 : 960;
  else frame = std::array{120, 240, 480, 960}[config % 4];
  int frames = 0;
  switch (packet[0] & 3) {
    case 0: frames = 1; break;
    case 1:
    case 2: frames = 2; break;
    default:
      if (packet.size() < 2) return 0;
      frames = packet[1] & 0x3f;
  }
  const int samples = frames * frame;
  return samples > 0 && samples <= 5760 ? samples : 0;  // a packet holds at most 120 ms
}

std::span<const std::uint8_t> red_primary(std::span<const std::uint8_t> packet) {
  // Headers of redundant blocks are 4 bytes (F=1, PT, timestamp offset, a
  // 10-bit length); the primary's is 1 byte (F=0, PT); the data follows in order.
  std::size_t pos = 0;
  std::size_t redundant = 0;
  for (;;) {
    if (pos >= packet.size()) return {};
    if ((packet[pos] & 0x80) == 0) break;
    if (pos + 4 > packet.size()) return {};
    redundant += (static_cast<std::size_t>(packet[pos + 2] & 0x03) << 8) | packet[pos + 3];
    pos += 4;
  }
  const std::size_t start = pos + 1 + redundant;
  if (start > packet.size()) return {};
  return packet.subspan(start);
}

FeedCursor::Placement FeedCursor::place(std::uint32_t rtp_timestamp, int samples) {
  if (samples <= 0) samples = 960;
  Placement p;
  if (!started_) {
    started_ = true;
    p.position = end_;
  } else {
    const auto step = static_cast<std::int32_t>(rtp_timestamp - last_timestamp_);
    if (step <= 0) return p;  // its time has passed
    p.position = step > kMaxGapSamples ? end_ : last_position_ + step;
    // Starting inside what the previous frame said it covered: its length
    // was wrong. Continue from the line's end rather than behind it.
    if (p.position < end_ - kChunkSamples) p.position = end_;
  }
  p.forward = true;
  p.gap_chunks = p.position > end_ ? (p.position - end_) / kChunkSamples : 0;
  const std::int64_t start = end_ + p.gap_chunks * kChunkSamples;
  const std::int64_t covered = std::max<std::int64_t>(0, p.position + samples - start);
  p.frame_chunks = std::max<std::int64_t>(1, (covered + kChunkSamples - 1) / kChunkSamples);
  end_ = start + p.frame_chunks * kChunkSamples;
  last_timestamp_ = rtp_timestamp;
  last_position_ = p.position;
  return p;
}

bool ForwardSchedule::push(std::int64_t position, std::span<const std::uint8_t> payload, std::int64_t received_ns) {
  if (payload.size() > kMaxPayload) return false;
  if (count_ == kCapacity) {
    // Before its encoder runs, a sender only collects frames it will never send.
    pop();
    if (synced_) ++stale_;
  }
  Frame& f = at(count_);
  ++count_;
  f.position = position;
  f.received_ns = received_ns;
  f.size = payload.size();
  if (!payload.empty()) std::memcpy(f.bytes.data(), payload.data(), payload.size());
  return true;
}

void ForwardSchedule::pop() {
  head_ = (head_ + 1) % kCapacity;
  --count_;
}

const ForwardSchedule::Frame* ForwardSchedule::take(std::uint32_t rtp_timestamp, std::int64_t fed_end) {
  if (have_last_) {
    const auto step = static_cast<std::int32_t>(rtp_timestamp - last_timestamp_);
    unwrapped_ += step;
    if (step > 0 && step <= 5760) frame_samples_ = step;
  } else {
    unwrapped_ = rtp_timestamp;
    have_last_ = true;
  }
  last_timestamp_ = rtp_timestamp;
  // No encoder frame can end past what was fed, and the latest one ends
  // there: the largest difference seen is the sender's offset to the line.
  const std::int64_t offset = unwrapped_ + frame_samples_ - fed_end;
  if (!synced_) {
    // What was queued before the encoder ran can never be sent.
    synced_ = true;
    offset_ = offset;
    head_ = count_ = 0;
    return nullptr;
  }
  offset_ = std::max(offset_, offset);
  const std::int64_t start = unwrapped_ - offset_;
  const std::int64_t half = frame_samples_ / 2;
  while (count_ > 0 && at(0).position < start - half) {
    pop();
    ++stale_;
  }
  if (count_ == 0 || at(0).position >= start + half) return nullptr;  // a gap
  const Frame* f = &at(0);
  pop();
  return f;
}

}  // namespace zorvel::media_double
