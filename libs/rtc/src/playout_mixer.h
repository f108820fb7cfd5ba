#pragma once
// The mixer libwebrtc's playout runs when the device is pulled. The room
// client plays nothing through the device: every remote track's audio leaves
// through its own sinks (NativeAudioStream), which a stream's decoding feeds.
// So this mixer only asks each stream for its next 10 ms, which decodes it and
// feeds its sinks, and hands the device silence: no mixing, no limiter.

#include <mutex>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"

namespace zorvel::rtc::internal {

class PlayoutMixer : public webrtc::AudioMixer {
 public:
  static constexpr int kSampleRate = 48000;

  bool AddSource(Source* source) override;
  void RemoveSource(Source* source) override;
  // The pulling thread.
  void Mix(size_t channels, webrtc::AudioFrame* out) override;

 private:
  std::mutex lock_;  // held across a mix, so a removed source is never asked again
  std::vector<Source*> sources_;  // guarded by lock_
  webrtc::AudioFrame scratch_;    // guarded by lock_
};

}  // namespace zorvel::rtc::internal
