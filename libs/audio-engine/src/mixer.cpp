#include "zorvel/audio-engine/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "sample_queue.h"

namespace zorvel::audio_engine {

namespace {

constexpr double kDriftSlope = 0.04;  // ratio change per 2,880 samples away from the target
constexpr double kRatioMin = 0.99;
constexpr double kRatioMax = 1.01;
constexpr float kClipKnee = 0.9f;
constexpr float kClipWidth = 0.07f;
constexpr float kParticipantGainMax = 2.0f;
constexpr BusSettings kDefaultBus{};  // a stream without a bus: gain 1, centre, priority 0

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

struct Stream {
  Stream() : samples(kStreamCapacity) {}

  SampleQueue samples;
  double position = 0.0;  // between samples[0] and samples[1]
  bool ready = false;
  std::uint64_t underruns = 0;
  std::uint64_t dropped = 0;
  std::optional<std::string> participant;
  // Scratch of one render: the owner's settings, or null without a bus entry.
  const BusSettings* bus = nullptr;
};

struct StreamId {
  base::Uuid owner;
  std::string key;
};

struct StreamIdView {
  base::Uuid owner;
  std::string_view key;
};

struct StreamOrder {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return std::tie(a.owner, a.key) < std::tie(b.owner, b.key);
  }
};

}  // namespace

struct Mixer::Streams {
  std::map<StreamId, Stream, StreamOrder> map;
};

Mixer::Mixer() : streams_(std::make_unique<Streams>()) {}
Mixer::~Mixer() = default;
Mixer::Mixer(Mixer&&) noexcept = default;
Mixer& Mixer::operator=(Mixer&&) noexcept = default;

void Mixer::set_bus(const base::Uuid& bus, const BusSettings& settings) { buses_[bus] = settings; }

std::optional<BusSettings> Mixer::bus(const base::Uuid& bus) const {
  auto it = buses_.find(bus);
  if (it == buses_.end()) return std::nullopt;
  return it->second;
}

void Mixer::remove(const base::Uuid& bus) {
  buses_.erase(bus);
  clear_streams(bus);
}

void Mixer::push_stream(const base::Uuid& owner, std::string_view key, std::optional<std::string_view> participant,
                        std::span<const std::int16_t> samples) {
  auto& map = streams_->map;
  auto it = map.find(StreamIdView{owner, key});
  if (it == map.end()) it = map.try_emplace(StreamId{owner, std::string(key)}).first;
  Stream& stream = it->second;
  if (!stream.participant && participant) stream.participant.emplace(*participant);

  const std::size_t queued = stream.samples.size();
  std::size_t skip = 0;
  if (samples.size() > kStreamCapacity - queued) {
    // Keep the newest samples: drop from the queue first, then from the
    // start of what arrived.
    const std::size_t excess = queued + samples.size() - kStreamCapacity;
    const std::size_t removed = std::min(queued, excess);
    stream.samples.pop_front(removed);
    skip = excess - removed;
    stream.position = 0.0;
    stream.dropped = saturating_add(stream.dropped, excess);
  }
  stream.samples.append(samples.subspan(skip));
  if (!stream.ready && stream.samples.size() >= kReadyThreshold) stream.ready = true;
}

void Mixer::remove_stream(const base::Uuid& owner, std::string_view key) {
  auto& map = streams_->map;
  auto it = map.find(StreamIdView{owner, key});
  if (it != map.end()) map.erase(it);
}

void Mixer::clear_streams(const base::Uuid& owner) {
  auto& map = streams_->map;
  auto it = map.lower_bound(StreamIdView{owner, std::string_view()});
  while (it != map.end() && it->first.owner == owner) it = map.erase(it);
}

std::optional<StreamStatus> Mixer::stream(const base::Uuid& owner, std::string_view key) const {
  auto it = streams_->map.find(StreamIdView{owner, key});
  if (it == streams_->map.end()) return std::nullopt;
  const Stream& s = it->second;
  return StreamStatus{s.samples.size(), s.position, s.ready, s.underruns, s.dropped, s.participant};
}

void Mixer::set_participant_gain(std::string_view identity, float gain) {
  if (std::abs(gain - 1.0f) < std::numeric_limits<float>::epsilon()) {
    auto it = participant_gains_.find(identity);
    if (it != participant_gains_.end()) participant_gains_.erase(it);
    return;
  }
  const float clamped = std::clamp(gain, 0.0f, kParticipantGainMax);
  auto it = participant_gains_.find(identity);
  if (it != participant_gains_.end()) {
    it->second = clamped;
  } else {
    participant_gains_.emplace(std::string(identity), clamped);
  }
}

void Mixer::set_participant_gains(const std::unordered_map<std::string, float>& gains) {
  participant_gains_.clear();
  for (const auto& [identity, gain] : gains) {
    if (std::isfinite(gain)) participant_gains_.emplace(identity, std::clamp(gain, 0.0f, kParticipantGainMax));
  }
}

std::optional<float> Mixer::participant_gain(std::string_view identity) const {
  auto it = participant_gains_.find(identity);
  if (it == participant_gains_.end()) return std::nullopt;
  return it->second;
}

float soft_clip(float x) {
  const float magnitude = std::abs(x);
  if (!(magnitude > kClipKnee)) return x;
  const float bent = kClipKnee + kClipWidth * (1.0f - std::exp(-(magnitude - kClipKnee) / kClipWidth));
  return std::copysign(bent, x);
}

void Mixer::render(std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  const std::size_t frames = out.size() / 2;
  auto& map = streams_->map;

  // The winner: the active stream of the highest (priority, policy, peak);
  // on a complete tie the later one in map order.
  const base::Uuid* winner = nullptr;
  const BusSettings* winner_bus = nullptr;
  float winner_peak = 0.0f;
  for (auto& [id, stream] : map) {
    auto bus = buses_.find(id.owner);
    stream.bus = bus == buses_.end() ? nullptr : &bus->second;
    if (stream.samples.empty() || !stream.ready || stream.bus == nullptr || stream.bus->muted) continue;
    const float peak = stream.samples.peak(kActivityWindow);
    if (!(peak > kActivityThreshold)) continue;
    if (winner_bus == nullptr || std::tie(stream.bus->priority, stream.bus->policy, peak) >=
                                     std::tie(winner_bus->priority, winner_bus->policy, winner_peak)) {
      winner = &id.owner;
      winner_bus = stream.bus;
      winner_peak = peak;
    }
  }

  const float master =
      transmit_active_ && tx_attenuation_ ? db_to_gain(*tx_attenuation_) : 1.0f;
  const float duck = winner_bus ? db_to_gain(std::clamp(winner_bus->duck_db, -60.0f, 0.0f)) : 1.0f;

  for (auto& [id, stream] : map) {
    const BusSettings& bus = stream.bus ? *stream.bus : kDefaultBus;

    float participant = 1.0f;
    if (stream.participant) {
      auto gain = participant_gains_.find(*stream.participant);
      if (gain != participant_gains_.end()) {
        const float g = std::clamp(gain->second, 0.0f, kParticipantGainMax);
        participant = g * g;
      }
    }

    float policy = 1.0f;
    if (winner_bus && id.owner != *winner && !(bus.priority > winner_bus->priority)) {
      switch (winner_bus->policy) {
        case MixPolicy::Mix: policy = 1.0f; break;
        case MixPolicy::Duck: policy = duck; break;
        case MixPolicy::Exclusive: policy = 0.0f; break;
      }
    }

    const float amp =
        bus.muted || deafen_ ? 0.0f : std::clamp(bus.gain, 0.0f, 6.0f) * participant * policy * master;

    const double queued = static_cast<double>(stream.samples.size());
    const double ratio = std::clamp(1.0 + (queued - static_cast<double>(kReadyThreshold)) /
                                              static_cast<double>(kReadyThreshold) * kDriftSlope,
                                    kRatioMin, kRatioMax);
    if (stream.ready && queued < std::ceil(ratio * static_cast<double>(frames)) + 1.0) {
      stream.ready = false;
      stream.position = 0.0;
      stream.underruns = saturating_add(stream.underruns, 1);
    }
    if (!stream.ready) continue;  // silent and not consumed

    const float pan = std::clamp(bus.pan, -1.0f, 1.0f);
    float left = std::min(1.0f, 1.0f - pan);
    float right = std::min(1.0f, 1.0f + pan);
    if (std::isnan(left) || std::isnan(right)) left = right = 1.0f;
    const float gain_left = amp * left;
    const float gain_right = amp * right;

    // Every ready stream is read, even at amp 0, so that muted, ducked-out
    // and deafened streams do not pile up.
    stream.samples.read(stream.position, ratio, frames, [&out, gain_left, gain_right](std::size_t f, float s) {
      out[2 * f] += s * gain_left;
      out[2 * f + 1] += s * gain_right;
    });
  }

  for (float& x : out) x = soft_clip(x);
}

MixerDiagnostics Mixer::diagnostics() const {
  MixerDiagnostics report;
  report.deafen = deafen_;
  bool first = true;
  for (const auto& [id, stream] : streams_->map) {
    ++report.streams;
    if (stream.ready) ++report.ready_streams;
    const double buffered = std::max(static_cast<double>(stream.samples.size()) - stream.position, 0.0) / 48.0;
    report.buffered_ms_min = first ? buffered : std::min(report.buffered_ms_min, buffered);
    report.buffered_ms_max = first ? buffered : std::max(report.buffered_ms_max, buffered);
    first = false;
    report.underruns = saturating_add(report.underruns, stream.underruns);
    report.dropped_samples = saturating_add(report.dropped_samples, stream.dropped);
  }
  return report;
}

}  // namespace zorvel::audio_engine
