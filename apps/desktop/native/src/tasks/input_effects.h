#pragma once
// What handling a key change or a push-to-talk command does outside the
// shared state: the voice engine's targets and cue, the page's events, the
// preferences file, the device list and the clock. The program drives
// `Native`; tests record the calls.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "zorvel/base/uuid.h"
#include "zorvel/input-engine/devices.h"

namespace zorvel::desktop {

struct Native;

class InputEffects {
 public:
  using Target = std::optional<base::Uuid>;
  virtual ~InputEffects() = default;

  // The engine may transmit on `network` now. Takes only the engine's own locks.
  virtual bool can_transmit(const base::Uuid& network) = 0;
  virtual void set_target(Target network) = 0;
  virtual void set_voice_target(Target network) = 0;
  virtual void play_network_change_tone() = 0;
  // Failures to emit are ignored.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Writes the preferences; a failure is ignored. No preferences lock held.
  virtual void save_preferences() = 0;
  virtual std::vector<input_engine::DeviceInfo> devices() = 0;
};

// The effects on the real engine, page and files. Any thread.
class NativeInputEffects final : public InputEffects {
 public:
  explicit NativeInputEffects(Native& native) : native_(native) {}

  bool can_transmit(const base::Uuid& network) override;
  void set_target(Target network) override;
  void set_voice_target(Target network) override;
  void play_network_change_tone() override;
  void emit(std::string_view event, std::string_view payload_json) override;
  void save_preferences() override;
  std::vector<input_engine::DeviceInfo> devices() override;

 private:
  Native& native_;
};

}  // namespace zorvel::desktop
