#pragma once
// One published track's encoded audio, forwarded to every subscriber sender
// without decoding (libwebrtc's frame transformers). Includes libwebrtc's
// headers: only the media plane's own files include this.
//
// Threads: frames come in on libwebrtc's worker thread (the receiver's
// transformer) and are fed to the outlets' sources there; each outlet's
// sender transformer runs on that sender's encoder thread; outlets are added
// and removed on the signalling thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "api/frame_transformer_interface.h"
#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "forward_timing.h"
#include "media.h"

namespace zorvel::media_double {

// What the relay and its outlets share: the line's end and the hop figures.
struct RelayLine {
  std::atomic<std::int64_t> fed_end{0};
  std::atomic<std::uint64_t> forwarded{0};
  std::atomic<std::uint64_t> late{0};
  // Received-to-handed-to-the-sender times, the latest kHops of them.
  static constexpr std::size_t kHops = 1024;
  std::mutex hop_mutex;
  std::vector<std::int64_t> hops_ns;  // guarded by hop_mutex; a ring once full
  std::size_t hop_next = 0;           // guarded by hop_mutex
  std::uint64_t hop_count = 0;        // guarded by hop_mutex

  void record_hop(std::int64_t ns);
  Relay::Hops hops();
};

// The audio a sender's track is fed with: placeholder audio that only drives
// the sender's encoder, whose frames the outlet's transformer replaces.
class OutletSource : public webrtc::Notifier<webrtc::AudioSourceInterface> {
 public:
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  void AddSink(webrtc::AudioTrackSinkInterface* sink) override;
  void RemoveSink(webrtc::AudioTrackSinkInterface* sink) override;
  // 10 ms of 48 kHz mono.
  void push(const std::int16_t* samples);

 private:
  std::mutex mutex_;
  std::vector<webrtc::AudioTrackSinkInterface*> sinks_;  // guarded by mutex_
};

class Outlet;

// Set on a sender: swaps each encoder frame's payload for the received frame
// the schedule picks, or drops the encoder frame.
class OutletTransformer : public webrtc::FrameTransformerInterface {
 public:
  explicit OutletTransformer(std::weak_ptr<Outlet> outlet) : outlet_(std::move(outlet)) {}
  void Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override;
  void RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) override;
  void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                            uint32_t ssrc) override;
  void UnregisterTransformedFrameCallback() override;
  void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override;

 private:
  std::weak_ptr<Outlet> outlet_;
  std::mutex mutex_;
  rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback_;  // guarded by mutex_
};

// One subscriber's copy of the relayed track.
class Outlet {
 public:
  explicit Outlet(std::shared_ptr<RelayLine> line);
  static std::shared_ptr<Outlet> create(std::shared_ptr<RelayLine> line);

  rtc::scoped_refptr<OutletSource> source() const { return source_; }
  rtc::scoped_refptr<OutletTransformer> transformer() const { return transformer_; }

  // Worker thread.
  void push(std::int64_t position, std::span<const std::uint8_t> payload, std::int64_t received_ns);
  bool synced() const { return synced_.load(); }
  // Encoder thread: the payload to send instead of the encoder's, copied into
  // `frame`; false when the encoder frame is to be dropped.
  bool substitute(webrtc::TransformableFrameInterface& frame);

 private:
  std::shared_ptr<RelayLine> line_;
  rtc::scoped_refptr<OutletSource> source_;
  rtc::scoped_refptr<OutletTransformer> transformer_;
  std::mutex mutex_;
  ForwardSchedule schedule_;  // guarded by mutex_
  std::atomic<bool> synced_{false};
};

class RelayImpl;

// What a publisher's connection negotiated, set from its signalling thread
// (-1: not negotiated or not known yet). Opus frames are forwarded, RED ones
// as their primary Opus block, others (DTMF, comfort noise) not at all.
struct PayloadTypes {
  std::atomic<int> opus{-1};
  std::atomic<int> red{-1};
};

// Set on the publisher's receiver: hands each received frame to the relay
// and never on to the decoder.
class RelayTap : public webrtc::FrameTransformerInterface {
 public:
  explicit RelayTap(RelayImpl* relay) : relay_(relay) {}
  void Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override;
  void detach();

 private:
  std::mutex mutex_;
  RelayImpl* relay_;  // guarded by mutex_; null once the relay is gone
};

class RelayImpl final : public Relay {
 public:
  RelayImpl();
  ~RelayImpl() override;

  Counters counters() const override;
  Hops hops() override { return line_->hops(); }

  rtc::scoped_refptr<RelayTap> tap() const { return tap_; }
  // Signalling thread.
  std::shared_ptr<Outlet> add_outlet();
  void remove_outlet(const std::shared_ptr<Outlet>& outlet);

  // The payload types of the publisher's connection, shared by the relays of
  // its tracks.
  void use_payload_types(std::shared_ptr<PayloadTypes> types) { payload_types_ = std::move(types); }

  // Worker thread (the tap): one received frame. `audio_level` is the RTP
  // audio-level header, in -dBov, when the publisher sends it.
  void on_frame(std::uint32_t rtp_timestamp, int payload_type, std::span<const std::uint8_t> payload,
                std::optional<int> audio_level);

 private:
  std::shared_ptr<RelayLine> line_;
  rtc::scoped_refptr<RelayTap> tap_;
  std::shared_ptr<PayloadTypes> payload_types_ = std::make_shared<PayloadTypes>();
  FeedCursor cursor_;  // worker thread only
  std::array<std::int16_t, kChunkSamples> silence_{};
  std::array<std::int16_t, kChunkSamples> level_{};  // worker thread only
  int level_amplitude_ = -1;                          // worker thread only

  std::mutex outlets_mutex_;
  std::vector<std::shared_ptr<Outlet>> outlets_;  // guarded by outlets_mutex_

  std::atomic<std::uint64_t> frames_{0};
  std::atomic<std::uint64_t> loud_frames_{0};
  std::atomic<std::uint64_t> loud_samples_{0};  // at 48 kHz
  std::atomic<float> last_level_{0};
};

}  // namespace zorvel::media_double
