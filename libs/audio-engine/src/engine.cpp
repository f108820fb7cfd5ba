#include "zorvel/audio-engine/engine.h"

#include <algorithm>

#include "target_queue.h"
#include "zorvel/audio-engine/fixed_buses.h"
#include "zorvel/audio-engine/network_change_cue.h"
#include "zorvel/base/task.h"

namespace zorvel::audio_engine {

asio::awaitable<void> run_gating(std::weak_ptr<Engine> engine, std::shared_ptr<Engine::TargetQueue> queue);

namespace {

using Clock = std::chrono::steady_clock;
// The page reads the meter at least every second while one is on screen.
constexpr auto kMeterShown = std::chrono::seconds(2);
// The cue, the speakers' buffer and the streams' start.
constexpr auto kCueSounding = std::chrono::milliseconds(300);
// Wanted for longer than this, the device thread is surely running and will
// see a later deadline by itself.
constexpr auto kRunningMargin = std::chrono::milliseconds(500);

template <typename T>
base::BroadcastSender<T> broadcast_sender() {
  // Nobody listens yet: subscribers come through subscribe().
  return base::make_broadcast<T>(kEventCapacity).first;
}

}  // namespace

Engine::Engine()
    : targets_(std::make_shared<TargetQueue>()),
      events_(broadcast_sender<VoiceEvent>()),
      transmissions_(broadcast_sender<Target>()) {}

Engine::~Engine() { targets_->close(); }

std::shared_ptr<Engine> Engine::create(asio::any_io_executor executor) {
  std::shared_ptr<Engine> engine(new Engine());
  base::spawn_task(std::move(executor), run_gating(engine, engine->targets_), "transmit gating");
  return engine;
}

// --- Transmit targets

void Engine::set_target(Target network) {
  {
    std::lock_guard lock(requested_mutex_);
    requested_ = network;
  }
  apply_target(network);
  if (network) wake_capture();
}

void Engine::apply_target(Target network) {
  const Target effective = muted_.load() ? std::nullopt : network;
  {
    std::lock_guard lock(mixer_mutex_);
    mixer_.set_transmit_active(effective.has_value());
  }
  std::lock_guard lock(transmitting_mutex_);
  if (transmitting_ == effective) return;
  transmitting_ = effective;
  // Sent under the lock, so that the gating task and the listeners see the
  // changes in the order they were stored (neither send waits).
  targets_->send(effective);
  transmissions_.send(effective);
}

void Engine::set_voice_target(Target network) {
  std::lock_guard voice(voice_target_mutex_);
  if (voice_target_ == network) return;
  voice_target_ = network;
  std::lock_guard requested(requested_mutex_);
  apply_target(requested_);
  if (network) wake_capture();
}

void Engine::mute(bool muted) {
  muted_.store(muted);
  if (muted) {
    set_target(std::nullopt);
  } else {
    wake_capture();
  }
}

bool Engine::can_transmit(const base::Uuid& network) const {
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(network);
    if (it == sessions_.end() || !it->second->has_audio_source()) return false;
  }
  return status_.input_ready.load() && !muted_.load();
}

Engine::Target Engine::transmitting_target() const {
  std::lock_guard lock(transmitting_mutex_);
  return transmitting_;
}

Engine::Target Engine::requested_target() const {
  std::lock_guard lock(requested_mutex_);
  return requested_;
}

Engine::Target Engine::voice_target() const {
  std::lock_guard lock(voice_target_mutex_);
  return voice_target_;
}

Engine::FrameGate Engine::gate_frame(Target voice) {
  const Target requested = requested_target();
  Target candidate = muted_.load() ? std::nullopt : requested ? requested : voice;
  if (candidate) {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(*candidate);
    const bool stands = it != sessions_.end() && it->second->track() != nullptr &&
                        it->second->room_state() == RoomState::connected;
    if (!stands) candidate.reset();
  }
  const bool start_burst = !transmitting_target() && candidate && !requested;
  apply_target(candidate);
  return FrameGate{candidate, start_burst};
}

void Engine::capture_idle() {
  status_.capture_active.store(false);
  status_.capture_level.store(-100.0f);
  apply_target(std::nullopt);
}

bool Engine::capture_wanted() const {
  if (monitor_.load()) return true;
  if (muted_.load()) return false;
  return requested_target().has_value() || voice_target().has_value();
}

// --- Capture and devices

Engine::CaptureMeter Engine::capture_meter() {
  keep_devices_for(kMeterShown);
  if (status_.input_ready.load() && status_.capture_active.load()) {
    return CaptureMeter{true, status_.capture_level.load()};
  }
  return CaptureMeter{false, -100.0f};
}

Dsp Engine::dsp() const {
  std::lock_guard lock(dsp_mutex_);
  return dsp_;
}

void Engine::set_dsp(const Dsp& dsp) {
  std::lock_guard lock(dsp_mutex_);
  dsp_ = dsp;
}

// --- Playback

void Engine::render(std::span<float> out) {
  std::lock_guard lock(mixer_mutex_);
  mixer_.render(out);
}

MixerDiagnostics Engine::mixer_diagnostics() const {
  std::lock_guard lock(mixer_mutex_);
  return mixer_.diagnostics();
}

void Engine::settings(const base::Uuid& bus, const BusSettings& settings) {
  std::lock_guard lock(mixer_mutex_);
  mixer_.set_bus(bus, settings);
}

void Engine::participant_gain(std::string_view identity, float gain) {
  std::lock_guard lock(mixer_mutex_);
  mixer_.set_participant_gain(identity, gain);
}

void Engine::participant_gains(const std::unordered_map<std::string, float>& gains) {
  std::lock_guard lock(mixer_mutex_);
  mixer_.set_participant_gains(gains);
}

void Engine::set_tx_attenuation(bool enabled, float level_db) {
  std::lock_guard lock(mixer_mutex_);
  mixer_.set_tx_attenuation(enabled ? std::optional(std::clamp(level_db, -60.0f, 0.0f)) : std::nullopt);
}

std::expected<void, base::Error> Engine::monitor_microphone(bool enabled) {
  if (enabled && !(status_.input_ready.load() && status_.output_ready.load())) {
    return std::unexpected(base::Error{"audio_device_unavailable", "microphone test needs both devices open"});
  }
  {
    std::lock_guard lock(mixer_mutex_);
    monitor_.store(enabled);
    if (enabled) {
      mixer_.set_bus(kMonitorBus, kMonitorBusSettings);
    } else {
      mixer_.remove(kMonitorBus);
    }
  }
  if (enabled) wake_capture();  // the device thread too
  return {};
}

void Engine::push_monitor(std::span<const std::int16_t> samples) {
  std::lock_guard lock(mixer_mutex_);
  if (monitor_.load()) mixer_.push_stream(kMonitorBus, kMonitorStream, std::nullopt, samples);
}

void Engine::play_network_change_tone() {
  {
    std::lock_guard lock(mixer_mutex_);
    play_network_change_cue(mixer_);
  }
  keep_devices_for(kCueSounding);
}

// --- Keeping the sound devices running

Engine::DeviceUse::DeviceUse(Engine& engine) : engine_(engine) {
  engine_.device_uses_.fetch_add(1);
  engine_.wake_devices();
}

Engine::DeviceUse::~DeviceUse() { engine_.device_uses_.fetch_sub(1); }

bool Engine::devices_wanted() const {
  return joined_rooms_.load() > 0 || device_uses_.load() > 0 || monitor_.load() ||
         Clock::now().time_since_epoch().count() < devices_wanted_until_.load();
}

void Engine::keep_devices_for(Clock::duration duration) {
  const auto now = Clock::now().time_since_epoch();
  const auto until = (now + duration).count();
  auto old = devices_wanted_until_.load();
  while (old < until && !devices_wanted_until_.compare_exchange_weak(old, until)) {
  }
  if (old < (now + kRunningMargin).count()) wake_devices();
}

void Engine::on_devices_wanted(std::function<void()> wake) {
  std::lock_guard lock(device_wake_mutex_);
  device_wake_ = std::move(wake);
}

void Engine::wake_devices() {
  std::lock_guard lock(device_wake_mutex_);
  if (device_wake_) device_wake_();
}

void Engine::on_capture_wanted(std::function<void()> wake) {
  std::lock_guard lock(device_wake_mutex_);
  capture_wake_ = std::move(wake);
}

void Engine::wake_capture() {
  std::lock_guard lock(device_wake_mutex_);
  if (capture_wake_) capture_wake_();
  // The device thread may hold the microphone's fragments back until its tick.
  if (device_wake_) device_wake_();
}

// --- Room sessions

std::shared_ptr<Session> Engine::insert_session(const base::Uuid& network, std::shared_ptr<Session> session) {
  {
    std::lock_guard lock(sessions_mutex_);
    auto& slot = sessions_[network];
    std::swap(slot, session);
    joined_rooms_.store(sessions_.size());
  }
  wake_devices();
  return session;
}

std::shared_ptr<Session> Engine::remove_session(const base::Uuid& network) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(network);
  if (it == sessions_.end()) return nullptr;
  auto session = std::move(it->second);
  sessions_.erase(it);
  joined_rooms_.store(sessions_.size());
  return session;
}

std::shared_ptr<Session> Engine::session(const base::Uuid& network) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(network);
  return it == sessions_.end() ? nullptr : it->second;
}

std::vector<base::Uuid> Engine::session_ids() const {
  std::lock_guard lock(sessions_mutex_);
  std::vector<base::Uuid> ids;
  ids.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) ids.push_back(id);
  return ids;
}

bool Engine::has_live_room(const base::Uuid& network) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(network);
  return it != sessions_.end() && it->second->room_state() != RoomState::disconnected;
}

Engine::Tracks Engine::published_tracks() const {
  std::lock_guard lock(sessions_mutex_);
  Tracks tracks;
  for (const auto& [id, session] : sessions_) {
    if (auto track = session->track()) tracks.emplace_back(id, std::move(track));
  }
  return tracks;
}

// --- Network diagnostics

std::optional<DiagnosticsCache> Engine::diagnostics_cache() const {
  std::lock_guard lock(diagnostics_cache_mutex_);
  return diagnostics_cache_;
}

void Engine::store_diagnostics_cache(DiagnosticsCache cache) {
  std::lock_guard lock(diagnostics_cache_mutex_);
  diagnostics_cache_ = std::move(cache);
}

void Engine::clear_diagnostics_cache() {
  std::lock_guard lock(diagnostics_cache_mutex_);
  diagnostics_cache_.reset();
}

}  // namespace zorvel::audio_engine
