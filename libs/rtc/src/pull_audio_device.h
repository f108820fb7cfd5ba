#pragma once
// An audio device module with no real device: pulling its playout is what
// makes libwebrtc decode remote audio and feed the remote tracks' sinks. A
// thread of its own pulls every 10 ms while any NativeAudioStream is open and
// nobody else drives the playout; a sound device's thread may claim the
// playout (PlayoutClock) and pull at its own pace instead, and the thread
// then stands still. Nothing is recorded: local audio enters through
// NativeAudioSource, not through the device.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "modules/audio_device/include/audio_device.h"

namespace zorvel::rtc::internal {

class PullAudioDevice : public webrtc::AudioDeviceModule {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 1;
  static constexpr int kFrameMs = 10;

  PullAudioDevice() = default;
  ~PullAudioDevice() override;

  int32_t ActiveAudioLayer(AudioLayer* layer) const override;
  int32_t RegisterAudioCallback(webrtc::AudioTransport* transport) override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;

  int16_t PlayoutDevices() override { return 1; }
  int16_t RecordingDevices() override { return 0; }
  int32_t PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                            char guid[webrtc::kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t, char[webrtc::kAdmMaxDeviceNameSize],
                              char[webrtc::kAdmMaxGuidSize]) override { return -1; }
  int32_t SetPlayoutDevice(uint16_t) override { return 0; }
  int32_t SetPlayoutDevice(WindowsDeviceType) override { return 0; }
  int32_t SetRecordingDevice(uint16_t) override { return 0; }
  int32_t SetRecordingDevice(WindowsDeviceType) override { return 0; }

  int32_t PlayoutIsAvailable(bool* available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override { return 0; }
  bool RecordingIsInitialized() const override { return false; }

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override { return 0; }
  int32_t StopRecording() override { return 0; }
  bool Recording() const override { return false; }

  int32_t InitSpeaker() override { return 0; }
  bool SpeakerIsInitialized() const override { return true; }
  int32_t InitMicrophone() override { return 0; }
  bool MicrophoneIsInitialized() const override { return false; }

  int32_t SpeakerVolumeIsAvailable(bool* available) override;
  int32_t SetSpeakerVolume(uint32_t) override { return -1; }
  int32_t SpeakerVolume(uint32_t*) const override { return -1; }
  int32_t MaxSpeakerVolume(uint32_t*) const override { return -1; }
  int32_t MinSpeakerVolume(uint32_t*) const override { return -1; }
  int32_t MicrophoneVolumeIsAvailable(bool* available) override;
  int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
  int32_t MicrophoneVolume(uint32_t*) const override { return -1; }
  int32_t MaxMicrophoneVolume(uint32_t*) const override { return -1; }
  int32_t MinMicrophoneVolume(uint32_t*) const override { return -1; }
  int32_t SpeakerMuteIsAvailable(bool* available) override;
  int32_t SetSpeakerMute(bool) override { return -1; }
  int32_t SpeakerMute(bool*) const override { return -1; }
  int32_t MicrophoneMuteIsAvailable(bool* available) override;
  int32_t SetMicrophoneMute(bool) override { return -1; }
  int32_t MicrophoneMute(bool*) const override { return -1; }

  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override { return enable ? -1 : 0; }
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override { return enable ? -1 : 0; }
  int32_t StereoRecording(bool* enabled) const override;

  int32_t PlayoutDelay(uint16_t* delay_ms) const override;

  bool BuiltInAECIsAvailable() const override { return false; }
  bool BuiltInAGCIsAvailable() const override { return false; }
  bool BuiltInNSIsAvailable() const override { return false; }
  int32_t EnableBuiltInAEC(bool) override { return -1; }
  int32_t EnableBuiltInAGC(bool) override { return -1; }
  int32_t EnableBuiltInNS(bool) override { return -1; }

  // One pull of 10 ms, from any thread; pulls are serialised.
  void pull();
  // The playout's one outside driver: true when the caller now holds it.
  bool claim();
  void release();
  // Open NativeAudioStreams: the thread pulls only while there is one.
  void stream_opened();
  void stream_closed();

 private:
  void run_playout();

  std::mutex pull_lock_;
  webrtc::AudioTransport* transport_ = nullptr;  // guarded by pull_lock_
  std::atomic<bool> initialized_{false};
  std::atomic<bool> playout_initialized_{false};

  mutable std::mutex state_lock_;
  std::condition_variable state_changed_;
  bool playing_ = false;   // guarded by state_lock_
  bool claimed_ = false;   // guarded by state_lock_
  int open_streams_ = 0;   // guarded by state_lock_
  std::thread thread_;     // touched only by Start/StopPlayout, which libwebrtc calls on its worker thread
};

}  // namespace zorvel::rtc::internal
