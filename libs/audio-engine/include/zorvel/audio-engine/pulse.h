#pragma once
// The sound server: the device list for the page and the device thread that
// owns the connection with its two streams, the microphone ("ZORVEL
// Microphone", 16-bit mono) and the speakers ("ZORVEL Communications",
// float stereo), both at 48 kHz.
//
// The thread drives the server's main loop itself, sleeping in it until the
// server has audio for it or wants some: it cuts the microphone into 10 ms
// frames for the capture queue, fills the speakers from the engine's mixer
// (pulling the rooms' playout for what it plays, so the speakers' clock paces
// it), opens devices on request and, after a loss, reopens the last requested
// ones by itself every 2 s. While the engine wants no devices (no room, no
// meter on screen), both streams rest and the thread sleeps.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/audio-engine/capture_queue.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/base/error.h"

namespace zorvel::audio_engine {

class Engine;

namespace pulse {

// The server's device name for a device id: none (the server's default) for
// absent, "", "pulse", "default" and "pipewire"; the rest after "pulse:" for
// "pulse:" and a name; "audio_device_unavailable" for anything else.
std::expected<std::optional<std::string>, base::Error> device_name(std::optional<std::string_view> id);

// The server's microphones and speakers (monitors of speakers left out),
// sorted by name, outputs first among equal names. Connects on the calling
// thread and waits for the server up to 3 s per step: run it on the blocking
// pool.
std::expected<std::vector<AudioDevice>, base::Error> devices();

class DeviceThread {
 public:
  // Starts the thread with no device open. It writes the engine's ready
  // flags, peak and dropped-frame count, renders its mixer, and hands frames
  // to `capture` without waiting.
  DeviceThread(std::shared_ptr<Engine> engine, std::shared_ptr<CaptureQueue> capture);
  // Ends the thread, closing everything it holds.
  ~DeviceThread();
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;

  // Clears the push-to-talk target, then has the thread close its devices
  // and open these (ids as in `device_name`; absent: the default) and waits
  // at most 10 s for its answer. The ids stay the ones the thread reopens
  // after a loss, even when this open fails. Blocks: any thread but the
  // device thread, typically the blocking pool.
  std::expected<void, base::Error> configure(std::optional<std::string> input, std::optional<std::string> output);

  // Device ids as `configure` takes them (absent: the server's default).
  struct Devices {
    std::optional<std::string> input;
    std::optional<std::string> output;
  };
  // The devices of the last request: open while the engine's ready flags
  // say so, else being reopened. None before the first request.
  std::optional<Devices> devices() const;

  // How often the thread woke in the server's loop while devices were open,
  // and whether the open streams rest now.
  std::uint64_t turns() const;
  bool resting() const;

  struct Requests;

 private:
  std::shared_ptr<Requests> requests_;
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace pulse
}  // namespace zorvel::audio_engine
