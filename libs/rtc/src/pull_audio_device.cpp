#include "pull_audio_device.h"

#include <pthread.h>

#include <array>
#include <chrono>
#include <cstring>

namespace zorvel::rtc::internal {

PullAudioDevice::~PullAudioDevice() { StopPlayout(); }

int32_t PullAudioDevice::ActiveAudioLayer(AudioLayer* layer) const {
  *layer = kDummyAudio;
  return 0;
}

int32_t PullAudioDevice::RegisterAudioCallback(webrtc::AudioTransport* transport) {
  std::lock_guard guard(pull_lock_);
  transport_ = transport;
  return 0;
}

int32_t PullAudioDevice::Init() {
  initialized_ = true;
  return 0;
}

int32_t PullAudioDevice::Terminate() {
  StopPlayout();
  initialized_ = false;
  return 0;
}

bool PullAudioDevice::Initialized() const { return initialized_; }

int32_t PullAudioDevice::PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                           char guid[webrtc::kAdmMaxGuidSize]) {
  if (index != 0) return -1;
  std::strncpy(name, "zorvel-pull", webrtc::kAdmMaxDeviceNameSize - 1);
  name[webrtc::kAdmMaxDeviceNameSize - 1] = 0;
  if (guid) guid[0] = 0;
  return 0;
}

int32_t PullAudioDevice::PlayoutIsAvailable(bool* available) {
  *available = true;
  return 0;
}

int32_t PullAudioDevice::InitPlayout() {
  playout_initialized_ = true;
  return 0;
}

bool PullAudioDevice::PlayoutIsInitialized() const { return playout_initialized_; }

int32_t PullAudioDevice::RecordingIsAvailable(bool* available) {
  *available = false;
  return 0;
}

int32_t PullAudioDevice::StartPlayout() {
  {
    std::lock_guard guard(state_lock_);
    if (playing_) return 0;
    playing_ = true;
  }
  thread_ = std::thread([this] { run_playout(); });
  return 0;
}

int32_t PullAudioDevice::StopPlayout() {
  {
    std::lock_guard guard(state_lock_);
    if (!playing_) return 0;
    playing_ = false;
  }
  state_changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  return 0;
}

bool PullAudioDevice::Playing() const {
  std::lock_guard guard(state_lock_);
  return playing_;
}

bool PullAudioDevice::claim() {
  std::lock_guard guard(state_lock_);
  if (claimed_) return false;
  claimed_ = true;
  return true;
}

void PullAudioDevice::release() {
  {
    std::lock_guard guard(state_lock_);
    claimed_ = false;
  }
  state_changed_.notify_all();
}

void PullAudioDevice::stream_opened() {
  {
    std::lock_guard guard(state_lock_);
    ++open_streams_;
  }
  state_changed_.notify_all();
}

void PullAudioDevice::stream_closed() {
  std::lock_guard guard(state_lock_);
  --open_streams_;
}

void PullAudioDevice::pull() {
  constexpr size_t kFrames = kSampleRate * kFrameMs / 1000;
  std::array<int16_t, kFrames * kChannels> buffer{};
  std::lock_guard guard(pull_lock_);
  if (!transport_) return;
  size_t out = 0;
  int64_t elapsed_ms = 0;
  int64_t ntp_ms = 0;
  transport_->NeedMorePlayData(kFrames, sizeof(int16_t) * kChannels, kChannels, kSampleRate, buffer.data(), out,
                               &elapsed_ms, &ntp_ms);
}

int32_t PullAudioDevice::SpeakerVolumeIsAvailable(bool* available) {
  *available = false;
  return 0;
}
int32_t PullAudioDevice::MicrophoneVolumeIsAvailable(bool* available) {
  *available = false;
  return 0;
}
int32_t PullAudioDevice::SpeakerMuteIsAvailable(bool* available) {
  *available = false;
  return 0;
}
int32_t PullAudioDevice::MicrophoneMuteIsAvailable(bool* available) {
  *available = false;
  return 0;
}
int32_t PullAudioDevice::StereoPlayoutIsAvailable(bool* available) const {
  *available = false;
  return 0;
}
int32_t PullAudioDevice::StereoPlayout(bool* enabled) const {
  *enabled = false;
  return 0;
}
int32_t PullAudioDevice::StereoRecordingIsAvailable(bool* available) const {
  *available = false;
  return 0;
}
int32_t PullAudioDevice::StereoRecording(bool* enabled) const {
  *enabled = false;
  return 0;
}

int32_t PullAudioDevice::PlayoutDelay(uint16_t* delay_ms) const {
  *delay_ms = 0;
  return 0;
}

// Period: 10 ms on absolute deadlines, so the pull rate does not drift with
// the time each pull takes, while a stream is open and nobody has claimed the
// playout; otherwise it waits without waking. Exit: StopPlayout.
void PullAudioDevice::run_playout() {
  pthread_setname_np(pthread_self(), "rtc-playout");
  auto next = std::chrono::steady_clock::now();
  bool pulling = false;
  std::unique_lock guard(state_lock_);
  for (;;) {
    auto wanted = [this] { return !playing_ || (!claimed_ && open_streams_ > 0); };
    if (!pulling || !wanted()) {
      state_changed_.wait(guard, wanted);
      if (!playing_) return;
      if (!pulling) next = std::chrono::steady_clock::now();
      pulling = true;
    }
    guard.unlock();
    pull();
    guard.lock();
    next += std::chrono::milliseconds(kFrameMs);
    auto now = std::chrono::steady_clock::now();
    // After a long stall, start afresh instead of pulling a burst to catch up.
    if (now - next > std::chrono::milliseconds(100)) next = now;
    state_changed_.wait_until(guard, next, [this] { return !playing_ || claimed_; });
    if (!playing_) return;
    if (claimed_ || open_streams_ == 0) pulling = false;
  }
}

}  // namespace zorvel::rtc::internal
