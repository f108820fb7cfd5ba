// Room figures on loopback against the media-server double:
//   join-to-first-audio, mouth-to-ear latency, CPU of one room with one
//   remote speaker, and the pacing of a source written as fast as possible.
// Usage: zorvel_rtc_bench [--seconds N] [--only-cpu]   (prints one line per figure)
//        zorvel_rtc_bench --resume-storm [--seconds N]   (a server that breaks every
//          resume after 200 bytes for N s, 60 by default: connections a minute,
//          CPU, and the memory held during the storm and once it stops)
//        zorvel_rtc_bench --speaker URL TOKEN   (internal: the remote speaker)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <boost/asio/post.hpp>
#include <future>

#include "audio_internal.h"
#include "media_double.h"
#include "peer_transport.h"
#include "webrtc_context.h"
#include "run.h"
#include "tone.h"
#include "zorvel/rtc/room.h"

using namespace zorvel::rtc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Per-thread CPU ticks, to tell where a room's time goes.
std::map<std::string, long> thread_ticks() {
  std::map<std::string, long> ticks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) {
        stime = std::stol(field);
        break;
      }
    }
    ticks[name] += utime + stime;
  }
  return ticks;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::optional<Room::Connected> join(const std::string& url, const std::string& token) {
  auto connected = testing::run(Room::connect(url, token));
  if (!connected) {
    std::fprintf(stderr, "join failed: %s\n", connected.error().message.c_str());
    return std::nullopt;
  }
  return std::move(*connected);
}

std::optional<RemoteTrack> first_track(RoomEvents& events) {
  auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    auto event = events.receive_for(1s);
    if (!event) continue;
    if (auto* subscribed = std::get_if<event::TrackSubscribed>(&*event)) return subscribed->track;
  }
  return std::nullopt;
}

// Frames pushed on a 10 ms clock, as a capture device delivers them.
class RealTimeWriter {
 public:
  RealTimeWriter(NativeAudioSource source, std::function<std::vector<int16_t>()> next)
      : source_(std::move(source)), next_(std::move(next)) {
    thread_ = std::thread([this] {
      auto due = Clock::now();
      while (!stop_) {
        auto frame = next_();
        (void)source_.push_frame(frame);
        due += 10ms;
        std::this_thread::sleep_until(due);
      }
    });
  }
  ~RealTimeWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  NativeAudioSource source_;
  std::function<std::vector<int16_t>()> next_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Feeds a burst each second into `source` and measures, on `stream`, the time
// from the capture call to the frame that carries the burst's onset.
std::vector<double> measure_latency(NativeAudioSource source, NativeAudioStream& stream, int seconds) {
  std::atomic<int64_t> burst_at{0};
  std::atomic<int> frame_index{0};
  testing::Tone tone(1000, 12000, 48000);
  RealTimeWriter writer(source, [&] {
    int i = frame_index++;
    if (i % 100 < 10) {
      if (i % 100 == 0) burst_at = Clock::now().time_since_epoch().count();
      return tone.next(480);
    }
    return std::vector<int16_t>(480, 0);
  });
  std::vector<double> latencies;
  bool loud = false;
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    auto frame = stream.next_blocking(1s);
    if (!frame) break;
    auto arrived = Clock::now();
    auto onset = std::find_if(frame->samples.begin(), frame->samples.end(),
                              [](int16_t s) { return std::abs(s) > 3000; });
    bool now_loud = onset != frame->samples.end();
    if (now_loud && !loud && burst_at != 0) {
      // The onset lies inside the frame: its samples were due before the frame was handed over.
      double inside_ms = (frame->samples.end() - onset) / 48.0;
      double sent_ms =
          std::chrono::duration<double, std::milli>(arrived.time_since_epoch() - Clock::duration(burst_at.load()))
              .count();
      if (sent_ms < 1000) latencies.push_back(sent_ms - inside_ms);
    }
    loud = now_loud;
  }
  if (std::getenv("ZORVEL_BENCH_VERBOSE")) {
    for (double l : latencies) std::printf("  burst %.1f\n", l);
  }
  std::sort(latencies.begin(), latencies.end());
  return latencies;
}

void print_jitter_buffer(Room& room, const char* label) {
  auto stats = testing::run(room.session_stats());
  if (!stats) return;
  for (const auto& s : stats->subscriber) {
    if (auto* in = std::get_if<InboundRtpStats>(&s); in && in->kind == "audio" && in->jitter_buffer_emitted_count) {
      std::printf("%s %.1f\n", label, 1000.0 * in->jitter_buffer_delay / in->jitter_buffer_emitted_count);
    }
  }
}

void print_latency(const char* label, const std::vector<double>& latencies) {
  if (latencies.empty()) {
    std::printf("%s none\n", label);
    return;
  }
  std::printf("%s median %.1f min %.1f max %.1f (n=%zu)\n", label, latencies[latencies.size() / 2],
              latencies.front(), latencies.back(), latencies.size());
}

// The client's own stack, without a server: two peer connections in this process.
void direct_latency(int seconds) {
  using internal::PeerTransport;
  using internal::RtcContext;
  NativeAudioSource source({}, 48000, 1, 250);
  auto local = LocalAudioTrack::create("microphone", source);
  std::shared_ptr<PeerTransport> sender, receiver;
  std::promise<::rtc::scoped_refptr<webrtc::RtpTransceiverInterface>> arrived;
  std::promise<void> ready;
  boost::asio::post(RtcContext::get().io(), [&] {
    sender = *PeerTransport::create({}, {.on_candidate = [&](std::string c) { receiver->add_candidate(c); }},
                                    RtcContext::get().io());
    receiver = *PeerTransport::create(
        {},
        {.on_candidate = [&](std::string c) { sender->add_candidate(c); },
         .on_track = [&](::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> t) { arrived.set_value(t); }},
        RtcContext::get().io());
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    init.stream_ids = {"stream"};
    (void)sender->connection()->AddTransceiver(local.impl()->track, init);
    sender->create_offer(false, [&](Result<std::string> offer) {
      receiver->set_remote_description(webrtc::SdpType::kOffer, *offer, [&](Result<void>) {
        receiver->create_answer([&](Result<std::string> answer) {
          sender->set_remote_description(webrtc::SdpType::kAnswer, *answer, [](Result<void>) {});
        });
      });
    });
    ready.set_value();
  });
  ready.get_future().wait();
  auto transceiver = arrived.get_future().get();
  auto remote = internal::make_remote_track(transceiver->receiver()->track(), "TR_direct");
  NativeAudioStream stream(remote, 48000, 1);
  print_latency("mouth_to_ear_direct_ms", measure_latency(source, stream, seconds));
  remote.impl()->end();
  std::promise<void> released;
  boost::asio::post(RtcContext::get().io(), [&] {
    sender.reset();
    receiver.reset();
    released.set_value();
  });
  released.get_future().wait();
}

int speaker(const std::string& url, const std::string& token) {
  auto room = join(url, token);
  if (!room) return 1;
  NativeAudioSource source({}, 48000, 1, 250);
  auto track = LocalAudioTrack::create("microphone", source);
  if (!testing::run(room->room.local_participant().publish_track(track, {.source = TrackSource::microphone}))) return 1;
  testing::Tone tone(440, 8000, 48000);
  RealTimeWriter writer(source, [&] { return tone.next(480); });
  // Runs until the parent closes our stdin.
  char c;
  while (std::fread(&c, 1, 1, stdin) == 1) {
  }
  return 0;
}

}  // namespace

long rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// A listener in a room with a speaker, while the server takes each resume
// and drops it again after 200 bytes; then the server behaves again.
int resume_storm(testing::MediaDouble& server, int seconds) {
  auto alice = join(server.url(), server.token("storm", "alice", "Alice"));
  auto bob = join(server.url(), server.token("storm", "bob", "Bob"));
  if (!alice || !bob) return 1;
  NativeAudioSource source({}, 48000, 1, 250);
  auto track = LocalAudioTrack::create("microphone", source);
  if (!testing::run(alice->room.local_participant().publish_track(track, {.source = TrackSource::microphone}))) return 1;
  track.unmute();
  std::atomic<bool> stop{false};
  std::thread speaking([&] {
    testing::Tone tone(440, 8000, 48000);
    while (!stop) (void)source.capture_frame_blocking(tone.next(480), 2s);
  });
  if (!first_track(bob->events)) return 1;
  std::this_thread::sleep_for(2s);
  const long rss_before = rss_kb();
  server.control("resume-drop 200");
  server.control("drop bob");
  int recoveries = 0;
  const double cpu_start = cpu_seconds();
  const auto start = Clock::now();
  while (ms_since(start) < seconds * 1000.0) {
    auto event = bob->events.receive_for(200ms);
    if (event && std::holds_alternative<event::Reconnected>(*event)) ++recoveries;
  }
  const double cpu = cpu_seconds() - cpu_start;
  const long rss_storm = rss_kb();
  server.control("resume-drop off");
  const auto calm = Clock::now();
  while (ms_since(calm) < 15000) (void)bob->events.receive_for(200ms);
  std::printf("resume_storm_connections_per_min %.1f\n", recoveries * 60.0 / seconds);
  std::printf("resume_storm_cpu_percent %.2f (both rooms of this process)\n", 100.0 * cpu / seconds);
  std::printf("resume_storm_rss_mb %.1f before, %.1f at the end, %.1f 15 s after (%s)\n", rss_before / 1024.0,
              rss_storm / 1024.0, rss_kb() / 1024.0, std::string(to_string(bob->room.connection_state())).c_str());
  stop = true;
  speaking.join();
  (void)testing::run(alice->room.close());
  (void)testing::run(bob->room.close());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--speaker") == 0) return speaker(argv[2], argv[3]);
  int seconds = 0;
  bool only_cpu = false;
  bool storm = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--only-cpu") == 0) only_cpu = true;
    if (std::strcmp(argv[i], "--resume-storm") == 0) storm = true;
  }
  if (seconds == 0) seconds = storm ? 60 : 10;

  testing::MediaDouble server;
  if (!server.running()) {
    std::fprintf(stderr, "the media-server double did not start\n");
    return 1;
  }
  if (storm) return resume_storm(server, seconds);

  // Pacing: 10 s written as fast as the source takes it.
  if (!only_cpu) {
    NativeAudioSource source({}, 48000, 1, 250);
    std::vector<int16_t> frame(480, 100);
    auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) (void)source.capture_frame_blocking(frame, 2s);
    std::printf("pacing_10s_of_audio_ms %.0f\n", ms_since(start));
  }

  if (!only_cpu) direct_latency(seconds);

  // Mouth to ear: a burst after silence, from the capture call to the listener's frame.
  if (!only_cpu) {
    auto alice = join(server.url(), server.token("bench", "alice", "Alice"));
    auto bob = join(server.url(), server.token("bench", "bob", "Bob"));
    if (!alice || !bob) return 1;
    NativeAudioSource source({}, 48000, 1, 250);
    auto track = LocalAudioTrack::create("microphone", source);
    if (!testing::run(alice->room.local_participant().publish_track(track, {.dtx = std::getenv("ZORVEL_BENCH_NO_DTX") == nullptr, .source = TrackSource::microphone}))) {
      return 1;
    }
    auto remote = first_track(bob->events);
    if (!remote) return 1;
    NativeAudioStream stream(*remote, 48000, 1);
    print_latency("mouth_to_ear_ms", measure_latency(source, stream, seconds));
    print_jitter_buffer(bob->room, "mouth_to_ear_listener_jitter_buffer_ms");
    (void)testing::run(alice->room.close());
    (void)testing::run(bob->room.close());
  }

  // Join to first audio, then CPU of this process with one room and one remote speaker.
  {
    int to_child[2];
    if (pipe(to_child) != 0) return 1;
    std::string token = server.token("cpu", "speaker", "Speaker");
    pid_t child = fork();
    if (child == 0) {
      dup2(to_child[0], 0);
      close(to_child[1]);
      execl("/proc/self/exe", argv[0], "--speaker", server.url().c_str(), token.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(to_child[0]);
    std::this_thread::sleep_for(1500ms);  // the speaker has joined and publishes

    auto listener_token = server.token("cpu", "listener", "Listener");
    auto start = Clock::now();
    auto listener = join(server.url(), listener_token);
    if (!listener) return 1;
    double joined = ms_since(start);
    auto remote = first_track(listener->events);
    if (!remote) return 1;
    double subscribed = ms_since(start);
    NativeAudioStream stream(*remote, 48000, 1);
    double first_audio = -1;
    while (ms_since(start) < 10000) {
      auto frame = stream.next_blocking(1s);
      if (!frame) break;
      if (testing::rms(frame->samples) > 1000) {
        first_audio = ms_since(start);
        break;
      }
    }
    std::printf("join_to_first_audio_ms %.0f (joined %.0f, subscribed %.0f)\n", first_audio, joined, subscribed);

    std::this_thread::sleep_for(1s);
    auto ticks_start = thread_ticks();
    double cpu_start = cpu_seconds();
    auto wall_start = Clock::now();
    if (std::getenv("ZORVEL_BENCH_NO_STREAM")) {
      // The room alone, nobody reading its audio: the library's own share.
      stream.close();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
    } else {
      while (ms_since(wall_start) < seconds * 1000.0) {
        if (!stream.next_blocking(1s)) break;
      }
    }
    double cpu = cpu_seconds() - cpu_start;
    double wall = ms_since(wall_start) / 1000.0;
    std::printf("cpu_one_room_one_speaker_percent_of_core %.2f\n", 100.0 * cpu / wall);
    auto ticks_end = thread_ticks();
    double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& [name, ticks] : ticks_end) {
      double used = (ticks - ticks_start[name]) / hz;
      if (used > 0) std::printf("  thread %-16s %.2f %%\n", name.c_str(), 100.0 * used / wall);
    }
    auto stats = testing::run(listener->room.session_stats());
    if (stats) {
      for (const auto& s : stats->subscriber) {
        if (auto* in = std::get_if<InboundRtpStats>(&s); in && in->kind == "audio" && in->jitter_buffer_emitted_count) {
          std::printf("listener_jitter_buffer_ms %.1f\n", 1000.0 * in->jitter_buffer_delay / in->jitter_buffer_emitted_count);
        }
      }
    }
    (void)testing::run(listener->room.close());
    close(to_child[1]);
    waitpid(child, nullptr, 0);
  }
  return 0;
}
