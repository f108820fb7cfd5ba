#include "zorvel/audio-engine/speaker_tracker.h"

#include <algorithm>

namespace zorvel::audio_engine {

bool is_speaking(std::span<const std::int16_t> samples) {
  return std::any_of(samples.begin(), samples.end(), [](std::int16_t sample) {
    const std::int32_t value = sample;
    return static_cast<std::uint32_t>(value < 0 ? -value : value) > kSpeakingMagnitude;
  });
}

std::optional<SpeakerTracker::Names> SpeakerTracker::observe(std::string_view identity, std::string_view name,
                                                             bool speaking, Clock::time_point now) {
  if (speaking) {
    auto found = heard_.find(identity);
    if (found == heard_.end()) {
      heard_.emplace(std::string(identity), Heard{std::string(name), now});
    } else {
      found->second = Heard{std::string(name), now};
    }
  }
  std::erase_if(heard_, [now](const auto& entry) { return now - entry.second.at >= kSpeakerHold; });
  return changed_names();
}

std::optional<SpeakerTracker::Names> SpeakerTracker::remove(std::string_view identity) {
  if (auto found = heard_.find(identity); found != heard_.end()) heard_.erase(found);
  return changed_names();
}

std::optional<SpeakerTracker::Names> SpeakerTracker::changed_names() {
  Names names;
  names.reserve(heard_.size());
  for (const auto& [identity, heard] : heard_) names.push_back(heard.name);
  // std::string compares as unsigned bytes.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names == names_) return std::nullopt;
  names_ = names;
  return names;
}

}  // namespace zorvel::audio_engine
