#pragma once
// The voice engine: one per process, shared by every command, task and
// thread that touches audio. It owns the playback mixer, the live capture
// settings, the values shared with the device thread and the capture task,
// the room session of every joined network, the channels of voice events and
// transmit-target changes, and the transmit targets.
//
// Transmit gating: the push-to-talk target (`set_target`) and the
// voice-activation target (`set_voice_target`) are combined with the mute
// state and the room state into one effective target; the gating task then
// unmutes the published track of that network's room and mutes all others,
// and every change is broadcast.
//
// Every member is thread-safe and none waits on the network. Locks are short;
// the only nestings are voice target -> requested -> mixer and voice target
// -> requested -> transmitting.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zorvel/audio-engine/mixer.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/audio-engine/session.h"
#include "zorvel/base/async_mutex.h"
#include "zorvel/base/broadcast.h"
#include "zorvel/base/error.h"
#include "zorvel/base/uuid.h"

namespace zorvel::audio_engine {

namespace asio = boost::asio;

inline constexpr std::size_t kEventCapacity = 64;  // kept by each broadcast channel

// Values shared with the device thread and the capture task. Each stands
// alone: no ordering between them is relied on.
struct EngineStatus {
  std::atomic<std::uint32_t> input_peak{0};       // last captured fragment, thousandths of full scale
  std::atomic<bool> input_ready{false};           // the capture stream is open
  std::atomic<bool> output_ready{false};          // the playback stream is open
  std::atomic<std::uint64_t> dropped_frames{0};   // capture frames lost to a full queue
  std::atomic<float> capture_level{-100.0f};      // last captured frame, dBFS (-100..0)
  std::atomic<std::uint32_t> quality{1};          // aggregate connection quality, 1..3
  std::atomic<bool> capture_active{false};        // a frame arrived within the last 100 ms
};

// The last network diagnostics gathered.
struct DiagnosticsCache {
  std::chrono::steady_clock::time_point at;
  bool detailed = false;
  std::vector<NetworkDiagnostics> networks;
};

class Engine {
 public:
  using Target = std::optional<base::Uuid>;

  // Creates the engine with nothing open and starts its gating task on
  // `executor` (the runtime's). The task ends once the engine is gone.
  static std::shared_ptr<Engine> create(asio::any_io_executor executor);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- Transmit targets

  // Stores the push-to-talk target, then applies it.
  void set_target(Target network);
  // The gating step: none while muted, otherwise `network`; switches the
  // mixer's transmit attenuation; a changed effective target goes to the
  // gating task and to the transmissions channel.
  void apply_target(Target network);
  // Stores a changed voice-activation target and applies the push-to-talk
  // target again; an unchanged value does nothing.
  void set_voice_target(Target network);
  // Muting clears the push-to-talk target; unmuting restores nothing.
  void mute(bool muted);
  bool muted() const { return muted_.load(); }
  // The network's session has an audio source, capture is ready and the
  // microphone is not muted.
  bool can_transmit(const base::Uuid& network) const;
  Target transmitting_target() const;
  Target requested_target() const;
  Target voice_target() const;

  // The gating of one captured frame, by the capture task. `voice` is the
  // voice-activation target when this frame has voice activity, else none.
  // The candidate is none when muted, else the push-to-talk target, else
  // `voice`; it stands only when that network's session has a published
  // track and a connected room. It is applied; `start_burst` tells that a
  // transmission starts by voice activation with this frame.
  struct FrameGate {
    Target target;
    bool start_burst = false;
  };
  FrameGate gate_frame(Target voice);
  // No capture frame came for 100 ms: the meter goes idle and no target
  // stands (the push-to-talk target stays stored).
  void capture_idle();
  // Something needs every captured frame processed by the capture task: a
  // push-to-talk or voice-activation target while not muted, or the
  // microphone test. Otherwise frames are only metered where they are
  // captured (`hand_over_frame`).
  bool capture_wanted() const;
  // `wake` is called, from any thread and under an engine lock, whenever
  // capture may have become wanted; it must not wait.
  void on_capture_wanted(std::function<void()> wake);

  // --- Keeping the sound devices running

  // While nothing needs the devices, the device thread lets both streams
  // rest: no room joined or joining, no microphone test, no meter read within
  // the last 2 s and no cue sounding.
  bool devices_wanted() const;
  // Keeps the devices running while alive: a room joining, so that they run
  // by the time it is joined.
  class DeviceUse {
   public:
    explicit DeviceUse(Engine& engine);
    ~DeviceUse();
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;

   private:
    Engine& engine_;
  };
  // The engine must outlive the use.
  DeviceUse use_devices() { return DeviceUse(*this); }
  // `wake` is called, from any thread and under an engine lock, whenever
  // something starts to need the devices or capture may have become wanted;
  // it must not wait.
  void on_devices_wanted(std::function<void()> wake);

  // --- Channels

  base::BroadcastReceiver<VoiceEvent> subscribe() const { return events_.subscribe(); }
  base::BroadcastReceiver<Target> subscribe_transmission() const { return transmissions_.subscribe(); }
  // For the room tasks.
  const base::BroadcastSender<VoiceEvent>& voice_events() const { return events_; }

  // --- Capture and devices

  EngineStatus& status() { return status_; }
  const EngineStatus& status() const { return status_; }
  struct CaptureMeter {
    bool active = false;
    float level = -100.0f;
  };
  // The level while capture is ready and active; (false, -100) otherwise.
  // The page reads it while a meter is on screen, so a read keeps the
  // devices running for 2 s.
  CaptureMeter capture_meter();
  std::uint64_t capture_dropped_frames() const { return status_.dropped_frames.load(); }

  // Live capture settings.
  Dsp dsp() const;
  void set_dsp(const Dsp& dsp);

  // --- Playback

  // Runs `f(Mixer&)` under the mixer lock; `f` must not wait.
  template <typename F>
  decltype(auto) with_mixer(F&& f) {
    std::lock_guard lock(mixer_mutex_);
    return std::forward<F>(f)(mixer_);
  }
  // One render under the mixer lock (the device thread). Allocates nothing.
  void render(std::span<float> out);
  MixerDiagnostics mixer_diagnostics() const;

  // Inserts or replaces a bus.
  void settings(const base::Uuid& bus, const BusSettings& settings);
  void participant_gain(std::string_view identity, float gain);
  // Replaces the whole table.
  void participant_gains(const std::unordered_map<std::string, float>& gains);
  // Attenuation while transmitting, level clamped to -60..0 dB.
  void set_tx_attenuation(bool enabled, float level_db);
  // The local microphone test. Enabling needs both streams open, else
  // "audio_device_unavailable" and nothing changes; disabling never fails and
  // removes the monitor bus with its stream.
  std::expected<void, base::Error> monitor_microphone(bool enabled);
  bool monitoring() const { return monitor_.load(); }
  // Queues processed capture samples on the monitor stream while the test
  // is on (the capture task).
  void push_monitor(std::span<const std::int16_t> samples);
  // The network-change cue.
  void play_network_change_tone();

  // --- Room sessions (the rooms module)

  // Stores the session; returns the one it replaced, if any.
  std::shared_ptr<Session> insert_session(const base::Uuid& network, std::shared_ptr<Session> session);
  std::shared_ptr<Session> remove_session(const base::Uuid& network);
  std::shared_ptr<Session> session(const base::Uuid& network) const;
  std::vector<base::Uuid> session_ids() const;
  // A session exists and its room is connected or reconnecting.
  bool has_live_room(const base::Uuid& network) const;

  // --- Network diagnostics

  // Serialises the gathering of statistics (held across their waits).
  base::AsyncMutex& diagnostics_lock() { return diagnostics_lock_; }
  std::optional<DiagnosticsCache> diagnostics_cache() const;
  void store_diagnostics_cache(DiagnosticsCache cache);
  void clear_diagnostics_cache();

  class TargetQueue;  // internal: the gating task's queue

 private:
  Engine();
  using Tracks = std::vector<std::pair<base::Uuid, std::shared_ptr<TransmitTrack>>>;
  // (network, track) of every session with a published track.
  Tracks published_tracks() const;
  friend asio::awaitable<void> run_gating(std::weak_ptr<Engine> engine, std::shared_ptr<TargetQueue> queue);
  // The devices run at least `duration` from now.
  void keep_devices_for(std::chrono::steady_clock::duration duration);
  void wake_devices();
  void wake_capture();

  mutable std::mutex mixer_mutex_;
  Mixer mixer_;  // guarded by mixer_mutex_
  mutable std::mutex dsp_mutex_;
  Dsp dsp_;  // guarded by dsp_mutex_
  EngineStatus status_;
  mutable std::mutex sessions_mutex_;
  std::map<base::Uuid, std::shared_ptr<Session>> sessions_;  // guarded by sessions_mutex_
  std::shared_ptr<TargetQueue> targets_;                     // to the gating task
  base::BroadcastSender<VoiceEvent> events_;
  base::BroadcastSender<Target> transmissions_;
  mutable std::mutex diagnostics_cache_mutex_;
  std::optional<DiagnosticsCache> diagnostics_cache_;  // guarded by diagnostics_cache_mutex_
  mutable std::mutex transmitting_mutex_;
  Target transmitting_;  // guarded by transmitting_mutex_
  mutable std::mutex requested_mutex_;
  Target requested_;  // guarded by requested_mutex_
  mutable std::mutex voice_target_mutex_;
  Target voice_target_;  // guarded by voice_target_mutex_
  base::AsyncMutex diagnostics_lock_;
  std::atomic<bool> muted_{false};
  std::atomic<bool> monitor_{false};  // changed under mixer_mutex_ so pushes see it with the bus
  std::atomic<std::size_t> joined_rooms_{0};  // sessions_.size(), changed under sessions_mutex_
  std::atomic<int> device_uses_{0};
  // Steady-clock time since its epoch until which the devices are wanted.
  std::atomic<std::chrono::steady_clock::rep> devices_wanted_until_{0};
  mutable std::mutex device_wake_mutex_;
  std::function<void()> device_wake_;  // guarded by device_wake_mutex_
  std::function<void()> capture_wake_;  // guarded by device_wake_mutex_
};

}  // namespace zorvel::audio_engine
