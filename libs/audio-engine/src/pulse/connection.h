#pragma once
// The sound-server objects as owned values. Everything here runs on the
// thread that created it: the server's main loop is iterated by hand, so no
// server thread exists.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/audio-engine/frame.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/base/error.h"

namespace zorvel::audio_engine::pulse {

inline constexpr const char* kClientName = "ZORVEL";
inline constexpr const char* kCaptureStreamName = "ZORVEL Microphone";
inline constexpr const char* kPlaybackStreamName = "ZORVEL Communications";
inline constexpr auto kStepDeadline = std::chrono::seconds(3);  // connecting, opening, listing
inline constexpr auto kStepSleep = std::chrono::milliseconds(2);
inline constexpr std::size_t kMaxPlaybackBytes = 7'680;  // 20 ms of float stereo

inline constexpr pa_sample_spec kCaptureSpec{PA_SAMPLE_S16LE, 48'000, 1};
inline constexpr pa_sample_spec kPlaybackSpec{PA_SAMPLE_FLOAT32LE, 48'000, 2};
// maximum length, target length, pre-buffering, minimum request, fragment size
inline constexpr pa_buffer_attr kCaptureAttr{9'600, 0, 0, 0, 960};
inline constexpr pa_buffer_attr kPlaybackAttr{15'360, 7'680, 0, 3'840, static_cast<std::uint32_t>(-1)};

base::Error server_unavailable(std::string message);
base::Error server_disconnected(std::string message);
base::Error device_unavailable(std::string message);

struct MainloopFree {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextClose {
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
struct StreamClose {
  void operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};
using Mainloop = std::unique_ptr<pa_mainloop, MainloopFree>;
using Context = std::unique_ptr<pa_context, ContextClose>;
using Stream = std::unique_ptr<pa_stream, StreamClose>;

// A main loop with a ready context. The context goes before its loop.
struct Connection {
  Mainloop loop;
  Context context;

  // One iteration that does not block; false on an error or a quit. `dispatched`
  // receives the number of sources it dispatched.
  bool iterate(int* dispatched = nullptr);
  // One iteration that sleeps until the server or pa_mainloop_wakeup wakes it.
  bool iterate_blocking();
};

// Connects to the default server, never starting one, within 3 s.
std::expected<Connection, base::Error> connect();

// Cuts the microphone's fragments into 480-sample frames.
class FrameCutter {
 public:
  // Appends the fragment's little-endian 16-bit samples (an odd trailing byte
  // is ignored), handing every completed frame to `push`; returns the
  // fragment's peak, 0..32768.
  template <typename Push>
  std::uint32_t add(std::span<const unsigned char> bytes, Push&& push) {
    std::uint32_t peak = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
      peak = std::max(peak, static_cast<std::uint32_t>(sample < 0 ? -static_cast<int>(sample) : sample));
      partial_[size_++] = sample;
      if (size_ == kFrameSamples) {
        push(std::span<const std::int16_t, kFrameSamples>(partial_));
        size_ = 0;
      }
    }
    return peak;
  }
  // A hole in the stream: the frame being cut would straddle it.
  void hole() { size_ = 0; }
  std::size_t pending() const { return size_; }

 private:
  std::array<std::int16_t, kFrameSamples> partial_{};
  std::size_t size_ = 0;
};

// The device thread's open devices. Dropping it disconnects both streams,
// then the context, and frees the main loop.
struct Streams {
  // Set by the server's callbacks, so that each turn asks the library (each
  // call of which costs a system call) only about what has changed.
  struct Health {
    bool broken = false;   // the context or a stream failed
    bool readable = true;  // microphone audio may wait to be read
    bool writable = true;  // the speakers may want audio
  };
  std::unique_ptr<Health> health = std::make_unique<Health>();
  Connection connection;
  Stream capture;
  Stream playback;
  FrameCutter cutter;

  // From now on the state callbacks keep `health`.
  void watch();
  // Resting, both streams are corked: the server neither records nor asks
  // for audio, so nothing wakes the thread. The speakers' queued audio is
  // dropped on the way in, the microphone's on the way out, so that nothing
  // stale is played or captured. False when the server refuses.
  bool rest(bool resting);

  // Connects and opens both streams within 3 s each, corked when `resting`.
  static std::expected<Streams, base::Error> open(std::optional<std::string_view> input,
                                                  std::optional<std::string_view> output, bool resting = false);
};

// The page's record of a server device: named by its description when it has one.
AudioDevice device_entry(const char* name, const char* description, bool input);
// By display name (byte order), outputs before inputs among equal names;
// otherwise the server's order stays.
void sort_devices(std::vector<AudioDevice>& devices);

}  // namespace zorvel::audio_engine::pulse
