// Mouth-to-ear latency through the sound server, a room of the media-server
// double and back: bursts played into a sink that feeds both the test
// microphone and the speakers' sink, so the monitor of the speakers' sink
// records each burst twice, directly and after the whole voice path (A's
// capture, A's room, the double, B's room and mixer, B's speakers). A and the
// double run in this process, B in a child process of its own, as two
// programs would. Run inside testing/services/with-services.sh; prints one
// line per burst and the median, and fails when a burst is not played or
// does not come back.
//
//   zorvel_room_latency_bench [--bursts N] [--pause-ms MS] [--lead-ms MS] [--ptt MS] [--trace]
//     N bursts of 20 ms of 1 kHz (default 10), MS of silence after each (default 980);
//     --lead-ms: the silence transmitted before the first burst (default 200)
//     --ptt: talk as users do: the track muted, a press MS before each burst,
//       the release half a pause after it (without it A transmits throughout);
//       with a pause of 4 s or more the track's muted silence is batched too
//     --trace prints the listener's jitter buffer (delay and target over each
//     200 ms) and mixer buffer as they go

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../src/rooms/room_session.h"
#include "../tests/private_pulse.h"
#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/capture_queue.h"
#include "zorvel/audio-engine/diagnostics.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/noise_suppressor.h"
#include "zorvel/audio-engine/pulse.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/task.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"
#include "zorvel/testing/process.h"

using namespace std::chrono_literals;
namespace ae = zorvel::audio_engine;

namespace {

template <typename T>
T run(zorvel::base::Runtime& runtime, boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(runtime.executor(), std::move(op), boost::asio::use_future).get();
}

// An engine with its sound-server streams and its capture task, as the program runs it.
struct Voice {
  Voice(zorvel::base::Runtime& runtime, std::shared_ptr<ae::Engine> e)
      : engine(std::move(e)),
        queue(std::make_shared<ae::CaptureQueue>()),
        devices(std::make_unique<ae::pulse::DeviceThread>(engine, queue)),
        capture(zorvel::base::spawn_task(
            runtime.executor(),
            ae::run_capture(engine, queue, ae::native::room_sources(engine), ae::make_noise_suppressor()), "capture")) {}
  ~Voice() {
    devices.reset();
    queue->close();
    capture.abort();
  }
  std::shared_ptr<ae::Engine> engine;
  std::shared_ptr<ae::CaptureQueue> queue;
  std::unique_ptr<ae::pulse::DeviceThread> devices;
  zorvel::base::Task capture;
};

const auto kListenerNetwork = *zorvel::base::Uuid::parse("00000000-0000-4000-8000-00000000000b");

// Every 200 ms: the listener's jitter buffer delay and target over the
// interval (from the cumulative sums of its inbound statistics) and its
// mixer's buffer, to show how they start and settle.
void trace(zorvel::base::Runtime& runtime, const std::shared_ptr<ae::Engine>& engine, int seconds) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  double delay = 0, target = 0;
  std::uint64_t emitted = 0, concealed = 0, packets = 0;
  for (auto next = start; next < end; next += 200ms) {
    std::this_thread::sleep_until(next);
    auto room = std::dynamic_pointer_cast<ae::native::RoomSession>(engine->session(kListenerNetwork));
    if (!room) continue;
    auto stats = run(runtime, room->room().session_stats());
    if (!stats) continue;
    for (const auto& s : stats->subscriber) {
      const auto* in = std::get_if<zorvel::rtc::InboundRtpStats>(&s);
      if (!in || in->kind != "audio" || in->jitter_buffer_emitted_count == emitted) continue;
      const double count = double(in->jitter_buffer_emitted_count - emitted);
      std::printf("trace %6lld ms: jitter buffer %5.1f ms, target %5.1f ms, concealed %5llu, packets %3llu, mixer %5.1f ms\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(next - start).count()),
                  1000.0 * (in->jitter_buffer_delay - delay) / count,
                  1000.0 * (in->jitter_buffer_target_delay - target) / count,
                  static_cast<unsigned long long>(in->concealed_samples - concealed),
                  static_cast<unsigned long long>(in->packets_received - packets),
                  engine->mixer_diagnostics().buffered_ms_max);
      delay = in->jitter_buffer_delay;
      target = in->jitter_buffer_target_delay;
      emitted = in->jitter_buffer_emitted_count;
      concealed = in->concealed_samples;
      packets = in->packets_received;
    }
  }
}

// The listener: joins, says so, listens for `seconds`, reports its buffers.
int listener(const std::string& url, const std::string& token, int seconds, bool traced) {
  zorvel::base::Runtime runtime(zorvel::base::Runtime::Options{.threads = 2});
  auto b = ae::Engine::create(runtime.executor());
  Voice vb(runtime, b);
  if (!vb.devices->configure("pulse:ci_mic", "pulse:ci_sink")) return 1;
  if (!run(runtime, ae::native::connect(b, kListenerNetwork, url, token, false))) return 1;
  std::printf("joined\n");
  std::fflush(stdout);
  if (traced) trace(runtime, b, seconds);
  else std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto buffered = b->mixer_diagnostics();
  std::printf("listener's mixer buffer at the end: %.1f ms\n", buffered.buffered_ms_max);
  for (const auto& record : run(runtime, ae::native::network_diagnostics(b, true))) {
    std::printf("listener's jitter buffer: %.1f ms (mean over the session)\n", record.jitter_buffer_ms);
  }
  std::fflush(stdout);
  run(runtime, ae::native::disconnect_all(b));
  return 0;
}

// Onsets (in samples) of bursts in the left channel: a sample over the
// threshold after at least 40 ms below it. (A longer quiet would miss every
// trip shorter than the burst, its decoder's tail and that quiet together,
// and the median would count only the slower ones.)
std::vector<std::size_t> onsets(const std::string& raw) {
  const auto* s = reinterpret_cast<const std::int16_t*>(raw.data());
  const std::size_t frames = raw.size() / 4;
  std::vector<std::size_t> found;
  std::size_t quiet = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (std::abs(s[2 * i]) > 3000) {
      if (quiet >= 1920) found.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--listener") == 0) {
    return listener(argv[2], argv[3], std::atoi(argv[4]), argc == 6);
  }
  int bursts = 10;
  int pause_ms = 980;
  int lead_ms = 200;
  int ptt_ms = -1;
  bool traced = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--trace") == 0) traced = true;
    else if (i + 1 >= argc) break;
    else if (std::strcmp(argv[i], "--bursts") == 0) bursts = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--pause-ms") == 0) pause_ms = std::max(200, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--lead-ms") == 0) lead_ms = std::max(0, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--ptt") == 0) ptt_ms = std::max(20, std::atoi(argv[++i]));
  }
  if (ptt_ms >= 0) lead_ms = std::max(lead_ms, ptt_ms + 100);

  auto pulse = ae::test::PrivatePulse::start({"module-combine-sink sink_name=ci_both slaves=ci_mic_feed,ci_sink"});
  if (!pulse) {
    std::fprintf(stderr, "no sound server\n");
    return 1;
  }
  ae::test::ScopedPulseServer scoped(pulse->server());
  zorvel::base::Runtime runtime(zorvel::base::Runtime::Options{.threads = 2});
  auto server = zorvel::media_double::Server::start({.secret = "bench"});
  if (!server) return 1;
  const std::string url = "ws://127.0.0.1:" + std::to_string((*server)->port());
  auto token = [](const char* id) {
    return zorvel::media_double::make_token({.room = "bench", .identity = id, .name = id}, "bench");
  };
  const auto net_a = *zorvel::base::Uuid::parse("00000000-0000-4000-8000-00000000000a");
  auto a = ae::Engine::create(runtime.executor());
  int status = 0;
  {
    Voice va(runtime, a);
    // A hears nobody: its speakers add silence.
    if (!va.devices->configure("pulse:ci_mic", "pulse:ci_sink")) {
      std::fprintf(stderr, "devices did not open\n");
      return 1;
    }
    a->set_dsp(ae::Dsp{.automatic_gain = false});
    if (!run(runtime, ae::native::connect(a, net_a, url, token("a"), true))) {
      std::fprintf(stderr, "room did not connect\n");
      return 1;
    }

    // Silence, then the bursts, each followed by the pause.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(lead_ms) * 48, 0);
    for (int burst = 0; burst < bursts; ++burst) {
      for (int i = 0; i < 960; ++i) {
        samples.push_back(static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / 48'000.0)));
      }
      samples.resize(samples.size() + static_cast<std::size_t>(pause_ms) * 48, 0);
    }
    const int span_s = static_cast<int>(samples.size() / 48'000) + 3;
    std::vector<std::string> listener_args{std::filesystem::read_symlink("/proc/self/exe").string(), "--listener", url,
                                           token("b"), std::to_string(span_s)};
    if (traced) listener_args.push_back("--trace");
    auto b = zorvel::testing::Process::start(listener_args,
        zorvel::testing::Process::Options{.capture_stderr = false});
    const auto joined_by = std::chrono::steady_clock::now() + 20s;
    while (b && b->stdout_text().find("joined") == std::string::npos && std::chrono::steady_clock::now() < joined_by) {
      std::this_thread::sleep_for(20ms);
    }
    if (!b || b->stdout_text().find("joined") == std::string::npos) {
      std::fprintf(stderr, "the listener did not join\n");
      return 1;
    }
    std::this_thread::sleep_for(500ms);
    if (ptt_ms < 0) a->set_target(net_a);

    auto recorder = pulse->record("ci_sink.monitor");
    std::this_thread::sleep_for(300ms);
    // Presses and releases around each burst, on the clock of the playback.
    std::thread presses;
    std::atomic<bool> played{false};
    if (ptt_ms >= 0) {
      presses = std::thread([&, start = std::chrono::steady_clock::now()] {
        for (int burst = 0; burst < bursts && !played; ++burst) {
          const auto at = start + std::chrono::milliseconds(lead_ms + burst * (20 + pause_ms));
          std::this_thread::sleep_until(at - std::chrono::milliseconds(ptt_ms));
          a->set_target(net_a);
          // Half a pause: room for a playback that started late on a busy machine.
          std::this_thread::sleep_until(at + std::chrono::milliseconds(20 + pause_ms / 2));
          a->set_target(std::nullopt);
        }
      });
    }
    // A failed playback ends the presses too, and the run.
    const bool complete = pulse->play(samples, "ci_both");
    played = true;
    if (!complete) {
      std::fprintf(stderr, "the bursts were not all played\n");
      status = 1;
    }
    if (presses.joinable()) presses.join();
    std::this_thread::sleep_for(500ms);
    recorder->kill_group(SIGTERM);
    recorder->wait(5s);
    b->wait(std::chrono::seconds(span_s + 20));
    const auto report = b->stdout_text();
    std::fputs(report.substr(report.find('\n') + 1).c_str(), stdout);

    const auto found = onsets(recorder->stdout_text());
    // Pairs: the direct burst, then its trip through the rooms.
    std::vector<double> latencies;
    for (std::size_t i = 0; i + 1 < found.size(); ++i) {
      const double ms = double(found[i + 1] - found[i]) / 48.0;
      if (ms > 5 && ms < 900) {
        latencies.push_back(ms);
        std::printf("burst %zu: %.1f ms\n", latencies.size(), ms);
        ++i;
      }
    }
    if (latencies.empty()) {
      std::printf("no burst came back (%zu onsets)\n", found.size());
      status = 1;
    } else {
      const double first = latencies.front();
      std::sort(latencies.begin(), latencies.end());
      std::printf("mouth-to-ear median %.1f ms over %zu of %d bursts (first %.1f ms)\n", latencies[latencies.size() / 2],
                  latencies.size(), bursts, first);
      // A burst lost on the way (a press too late, a playback cut short) fails the run.
      if (latencies.size() != static_cast<std::size_t>(bursts)) status = 1;
    }
    run(runtime, ae::native::disconnect_all(a));
  }
  return status;
}
