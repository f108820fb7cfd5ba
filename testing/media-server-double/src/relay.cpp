#include "relay.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "api/make_ref_counted.h"

namespace zorvel::media_double {
namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A square wave's RMS is its amplitude: fed to a sender, it makes the sender's
// own audio-level header say what the publisher's said.
int amplitude_of(int level_dbov) { return static_cast<int>(std::lround(32767.0 * std::pow(10.0, -level_dbov / 20.0))); }

}  // namespace

void RelayLine::record_hop(std::int64_t ns) {
  std::lock_guard lock(hop_mutex);
  if (hops_ns.size() < kHops) hops_ns.push_back(ns);
  else hops_ns[hop_next] = ns;
  hop_next = (hop_next + 1) % kHops;
  ++hop_count;
}

Relay::Hops RelayLine::hops() {
  std::vector<std::int64_t> sorted;
  Relay::Hops h;
  {
    std::lock_guard lock(hop_mutex);
    sorted = hops_ns;
    h.count = hop_count;
  }
  h.forwarded = forwarded.load();
  h.late = late.load();
  if (sorted.empty()) return h;
  std::sort(sorted.begin(), sorted.end());
  auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
  h.median_ms = ms(sorted[sorted.size() / 2]);
  h.p95_ms = ms(sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)]);
  h.max_ms = ms(sorted.back());
  return h;
}

void OutletSource::AddSink(webrtc::AudioTrackSinkInterface* sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(sink);
}

void OutletSource::RemoveSink(webrtc::AudioTrackSinkInterface* sink) {
  std::lock_guard lock(mutex_);
  std::erase(sinks_, sink);
}

void OutletSource::push(const std::int16_t* samples) {
  // Held while delivering so that a removed sink is never called afterwards.
  std::lock_guard lock(mutex_);
  for (auto* sink : sinks_) sink->OnData(samples, 16, 48'000, 1, kChunkSamples, absl::nullopt);
}

void OutletTransformer::Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) {
  auto outlet = outlet_.lock();
  if (!outlet || !outlet->substitute(*frame)) return;  // dropped: nothing is sent for it
  rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback;
  {
    std::lock_guard lock(mutex_);
    callback = callback_;
  }
  if (callback) callback->OnTransformedFrame(std::move(frame));
}

void OutletTransformer::RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

void OutletTransformer::RegisterTransformedFrameSinkCallback(
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback, uint32_t) {
  RegisterTransformedFrameCallback(std::move(callback));
}

void OutletTransformer::UnregisterTransformedFrameCallback() {
  std::lock_guard lock(mutex_);
  callback_ = nullptr;
}

void OutletTransformer::UnregisterTransformedFrameSinkCallback(uint32_t) { UnregisterTransformedFrameCallback(); }

Outlet::Outlet(std::shared_ptr<RelayLine> line)
    : line_(std::move(line)), source_(rtc::make_ref_counted<OutletSource>()) {}

std::shared_ptr<Outlet> Outlet::create(std::shared_ptr<RelayLine> line) {
  auto outlet = std::make_shared<Outlet>(std::move(line));
  outlet->transformer_ = rtc::make_ref_counted<OutletTransformer>(outlet);
  return outlet;
}

void Outlet::push(std::int64_t position, std::span<const std::uint8_t> payload, std::int64_t received_ns) {
  std::lock_guard lock(mutex_);
  schedule_.push(position, payload, received_ns);
}

bool Outlet::substitute(webrtc::TransformableFrameInterface& frame) {
  std::int64_t received_ns = 0;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t stale_before = schedule_.stale();
    const auto* chosen = schedule_.take(frame.GetTimestamp(), line_->fed_end.load());
    synced_.store(schedule_.synced());
    line_->late.fetch_add(schedule_.stale() - stale_before);
    if (!chosen) return false;
    frame.SetData(rtc::ArrayView<const uint8_t>(chosen->bytes.data(), chosen->size));
    received_ns = chosen->received_ns;
  }
  line_->forwarded.fetch_add(1);
  line_->record_hop(now_ns() - received_ns);
  return true;
}

void RelayTap::Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) {
  // A receiver of an audio track hands over audio frames only; the header
  // carries the audio level.
  const auto& audio = static_cast<const webrtc::TransformableAudioFrameInterface&>(*frame);
  const auto& header = audio.GetHeader();
  std::optional<int> level;
  if (header.extension.hasAudioLevel) level = header.extension.audioLevel;
  const auto data = frame->GetData();
  std::lock_guard lock(mutex_);
  if (relay_) relay_->on_frame(frame->GetTimestamp(), frame->GetPayloadType(), {data.data(), data.size()}, level);
  // The frame ends here: it never reaches the decoder.
}

void RelayTap::detach() {
  std::lock_guard lock(mutex_);
  relay_ = nullptr;
}

RelayImpl::RelayImpl() : line_(std::make_shared<RelayLine>()), tap_(rtc::make_ref_counted<RelayTap>(this)) {}

RelayImpl::~RelayImpl() { tap_->detach(); }

Relay::Counters RelayImpl::counters() const {
  return {frames_.load(), loud_frames_.load(), loud_samples_.load() / 48, last_level_.load()};
}

std::shared_ptr<Outlet> RelayImpl::add_outlet() {
  auto outlet = Outlet::create(line_);
  std::lock_guard lock(outlets_mutex_);
  outlets_.push_back(outlet);
  return outlet;
}

void RelayImpl::remove_outlet(const std::shared_ptr<Outlet>& outlet) {
  std::lock_guard lock(outlets_mutex_);
  std::erase(outlets_, outlet);
}

void RelayImpl::on_frame(std::uint32_t rtp_timestamp, int payload_type, std::span<const std::uint8_t> payload,
                         std::optional<int> audio_level) {
  const std::int64_t received = now_ns();
  if (payload.empty()) return;  // padding, sent to probe the bandwidth
  // Subscribers are sent plain Opus: a RED packet goes on as its primary block.
  if (payload_type == payload_types_->red.load()) {
    payload = red_primary(payload);
    if (payload.empty()) return;
  } else if (const int opus = payload_types_->opus.load(); opus >= 0 && payload_type != opus) {
    return;
  }
  frames_.fetch_add(1);
  // Without the audio-level header, anything longer than a silence frame counts.
  const bool loud = audio_level ? *audio_level <= Relay::kLoudLevel : payload.size() > 10;
  const int samples = opus_packet_samples(payload);
  if (loud) {
    loud_frames_.fetch_add(1);
    loud_samples_.fetch_add(static_cast<std::uint64_t>(std::max(samples, 0)));
  }
  last_level_.store(audio_level ? static_cast<float>(std::pow(10.0, -*audio_level / 20.0)) : (loud ? 1.0f : 0.0f));

  const auto placed = cursor_.place(rtp_timestamp, samples);
  if (!placed.forward) {
    line_->late.fetch_add(1);
    return;
  }
  // Published before feeding, so that no encoder frame ends past it.
  line_->fed_end.store(cursor_.end());

  const int amplitude = audio_level ? amplitude_of(*audio_level) : 0;
  if (amplitude != level_amplitude_) {
    level_amplitude_ = amplitude;
    for (std::size_t i = 0; i < level_.size(); ++i) level_[i] = static_cast<std::int16_t>(i % 2 ? -amplitude : amplitude);
  }

  std::lock_guard lock(outlets_mutex_);
  for (auto& outlet : outlets_) outlet->push(placed.position, payload, received);
  for (auto& outlet : outlets_) {
    // Until an outlet's sender has shown where its clock stands, it gets only
    // silence and no gaps (see ForwardSchedule).
    const bool synced = outlet->synced();
    if (synced) {
      for (std::int64_t i = 0; i < placed.gap_chunks; ++i) outlet->source()->push(silence_.data());
    }
    for (std::int64_t i = 0; i < placed.frame_chunks; ++i) outlet->source()->push(synced ? level_.data() : silence_.data());
  }
}

}  // namespace zorvel::media_double
