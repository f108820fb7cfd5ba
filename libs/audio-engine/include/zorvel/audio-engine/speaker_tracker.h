#pragma once
// Who is speaking in one room: a participant enters the list with their first
// loud frame and leaves it with the first frame or removal of anyone in the
// room that comes 450 ms or more after their last loud frame. No timer runs.
//
// A plain value: the room guards each tracker with a lock of its own.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::audio_engine {

inline constexpr auto kSpeakerHold = std::chrono::milliseconds(450);
// A frame holding a sample of greater magnitude is speaking.
inline constexpr std::uint32_t kSpeakingMagnitude = 160;

// Whether the frame holds a sample louder than kSpeakingMagnitude; -32768
// counts as 32768. Stops at the first such sample.
bool is_speaking(std::span<const std::int16_t> samples);

class SpeakerTracker {
 public:
  using Clock = std::chrono::steady_clock;
  using Names = std::vector<std::string>;

  // Records a loud frame of `identity` under `name`, forgets everyone silent
  // for kSpeakerHold or more; the new list when it changed.
  std::optional<Names> observe(std::string_view identity, std::string_view name, bool speaking,
                               Clock::time_point now);
  // Forgets `identity`; the new list when it changed.
  std::optional<Names> remove(std::string_view identity);
  // The display names heard, by their bytes ascending, without duplicates;
  // stored and returned only when they differ from the last list.
  std::optional<Names> changed_names();
  const Names& names() const { return names_; }

 private:
  struct Heard {
    std::string name;
    Clock::time_point at;
  };
  Names names_;
  std::map<std::string, Heard, std::less<>> heard_;
};

}  // namespace zorvel::audio_engine
