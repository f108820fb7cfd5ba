#include "playout_mixer.h"

#include <algorithm>

namespace zorvel::rtc::internal {

bool PlayoutMixer::AddSource(Source* source) {
  std::lock_guard guard(lock_);
  if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) return false;
  sources_.push_back(source);
  return true;
}

void PlayoutMixer::RemoveSource(Source* source) {
  std::lock_guard guard(lock_);
  std::erase(sources_, source);
}

void PlayoutMixer::Mix(size_t channels, webrtc::AudioFrame* out) {
  {
    std::lock_guard guard(lock_);
    for (Source* source : sources_) (void)source->GetAudioFrameWithInfo(kSampleRate, &scratch_);
  }
  out->UpdateFrame(0, nullptr, kSampleRate / 100, kSampleRate, webrtc::AudioFrame::kNormalSpeech,
                   webrtc::AudioFrame::kVadUnknown, channels);
}

}  // namespace zorvel::rtc::internal
