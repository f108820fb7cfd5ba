#include "zorvel/audio-engine/pulse.h"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pulse/connection.h"
#include "private_pulse.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/runtime.h"
#include "zorvel/testing/process.h"

namespace zorvel::audio_engine::pulse {
namespace {

using namespace std::chrono_literals;
using test::PrivatePulse;
using test::ScopedPulseServer;

TEST(PulseDeviceIds, MapToTheServersDeviceNames) {
  struct Case {
    std::optional<std::string_view> id;
    std::optional<std::string> name;  // none: the default device
    bool refused = false;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"pulse", std::nullopt},
      {"default", std::nullopt},
      {"pipewire", std::nullopt},
      {"pulse:ci_mic", "ci_mic"},
      {"pulse:x", "x"},
      {"pulse:alsa_output.pci:analog-stereo", "alsa_output.pci:analog-stereo"},
      {"pulse:", std::nullopt, true},
      {"Pulse:ci_mic", std::nullopt, true},
      {"ci_mic", std::nullopt, true},
      {"Default", std::nullopt, true},
      {"alsa:hw0", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto name = device_name(c.id);
    const std::string shown(c.id.value_or("(absent)"));
    if (c.refused) {
      ASSERT_FALSE(name) << shown;
      EXPECT_EQ(name.error().code, "audio_device_unavailable") << shown;
    } else {
      ASSERT_TRUE(name) << shown;
      EXPECT_EQ(*name, c.name) << shown;
    }
  }
}

TEST(PulseDeviceList, NamesAndOrder) {
  EXPECT_EQ(device_entry("sink1", "Speakers", false), (AudioDevice{"pulse:sink1", "Speakers", false}));
  EXPECT_EQ(device_entry("mic1", nullptr, true), (AudioDevice{"pulse:mic1", "mic1", true}));
  EXPECT_EQ(device_entry("mic2", "", true), (AudioDevice{"pulse:mic2", "mic2", true}));

  // The server's order, then sorted: by name in byte order, outputs first
  // among equal names, the server's order otherwise.
  std::vector<AudioDevice> list = {
      {"pulse:twin_in", "Twin", true},   {"pulse:b", "beta", false},     {"pulse:twin_out", "Twin", false},
      {"pulse:e", "\xc3\x89toile", true}, {"pulse:z", "Zeta", true},      {"pulse:twin_in2", "Twin", true},
      {"pulse:a", "alpha", false},
  };
  sort_devices(list);
  std::vector<std::string> ids;
  for (const auto& device : list) ids.push_back(device.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"pulse:twin_out", "pulse:twin_in", "pulse:twin_in2", "pulse:z", "pulse:a",
                                           "pulse:b", "pulse:e"}));
}

std::vector<unsigned char> little_endian(const std::vector<std::int16_t>& samples) {
  std::vector<unsigned char> bytes;
  for (const std::int16_t s : samples) {
    bytes.push_back(static_cast<unsigned char>(static_cast<std::uint16_t>(s) & 0xff));
    bytes.push_back(static_cast<unsigned char>(static_cast<std::uint16_t>(s) >> 8));
  }
  return bytes;
}

std::vector<std::int16_t> counting(int first, int count) {
  std::vector<std::int16_t> out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::int16_t>(first + i));
  return out;
}

struct Cut {
  FrameCutter cutter;
  std::vector<std::vector<std::int16_t>> frames;
  std::uint32_t add(const std::vector<unsigned char>& bytes) {
    return cutter.add(bytes, [&](std::span<const std::int16_t, kFrameSamples> frame) {
      frames.emplace_back(frame.begin(), frame.end());
    });
  }
};

TEST(PulseFrameCutter, FragmentsOfAnySizeBecomeWholeFrames) {
  Cut cut;
  const auto samples = counting(-700, 1'500);
  const auto bytes = little_endian(samples);
  // Fragments of 14, 666, 2, 960 ... bytes.
  const std::size_t sizes[] = {14, 666, 2, 960, 1'000};
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    const std::size_t n = std::min(sizes[i % std::size(sizes)], bytes.size() - at);
    cut.add(std::vector<unsigned char>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
    at += n;
  }
  ASSERT_EQ(cut.frames.size(), 3u);
  for (std::size_t f = 0; f < 3; ++f) {
    EXPECT_EQ(cut.frames[f], counting(-700 + static_cast<int>(f * kFrameSamples), kFrameSamples)) << f;
  }
  EXPECT_EQ(cut.cutter.pending(), 1'500 - 3 * kFrameSamples);
}

TEST(PulseFrameCutter, AHoleThrowsAwayTheFrameBeingCut) {
  Cut cut;
  cut.add(little_endian(counting(1, 300)));
  cut.cutter.hole();
  cut.add(little_endian(counting(1'000, 500)));
  ASSERT_EQ(cut.frames.size(), 1u);
  EXPECT_EQ(cut.frames[0], counting(1'000, kFrameSamples)) << "the frame starts after the hole";
  EXPECT_EQ(cut.cutter.pending(), 20u);
}

TEST(PulseFrameCutter, PeaksAndOddBytes) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::uint32_t peak;
    std::size_t pending;
  };
  const Case cases[] = {
      {little_endian({0, 5, -3}), 5, 3},
      {little_endian({-32768, 100}), 32'768, 2},
      {little_endian({32767}), 32'767, 1},
      {{0x10, 0x00, 0x7f}, 16, 1},  // the odd trailing byte is ignored
      {{}, 0, 0},
  };
  for (const auto& c : cases) {
    Cut cut;
    EXPECT_EQ(cut.add(c.bytes), c.peak);
    EXPECT_EQ(cut.cutter.pending(), c.pending);
  }
}

TEST(PulseDeviceList, ListsTheHarnessDevicesWithoutMonitors) {
  // A server with the harness's devices but of its own: tests beside this one
  // add devices to the shared one.
  auto pulse = PrivatePulse::start();
  ASSERT_TRUE(pulse);
  ScopedPulseServer server(pulse->server());
  const auto list = devices();
  ASSERT_TRUE(list) << list.error().message;
  const std::vector<AudioDevice> expected = {{"pulse:ci_sink", "Null Output", false},
                                             {"pulse:ci_mic_feed", "Null Output", false},
                                             {"pulse:ci_mic", "Remapped Monitor of Null Output", true}};
  EXPECT_EQ(*list, expected);
}

TEST(PulseDeviceList, DescriptionsMonitorsAndEqualNames) {
  auto pulse = PrivatePulse::start(
      {"module-null-sink sink_name=twin_out sink_properties=device.description=Twin",
       "module-remap-source source_name=twin_in master=twin_out.monitor source_properties=device.description=Twin",
       "module-null-sink sink_name=alpha_out sink_properties=device.description=Alpha"});
  ASSERT_TRUE(pulse);
  ScopedPulseServer server(pulse->server());
  const auto list = devices();
  ASSERT_TRUE(list) << list.error().message;
  const std::vector<AudioDevice> expected = {
      {"pulse:alpha_out", "Alpha", false},
      {"pulse:ci_sink", "Null Output", false},
      {"pulse:ci_mic_feed", "Null Output", false},
      {"pulse:ci_mic", "Remapped Monitor of Null Output", true},
      {"pulse:twin_out", "Twin", false},
      {"pulse:twin_in", "Twin", true},
  };
  EXPECT_EQ(*list, expected);
}

TEST(PulseDeviceList, NoServerIsAnError) {
  const std::string dir = zorvel::testing::make_temp_dir("zorvel-no-pulse");
  ScopedPulseServer server("unix:" + dir + "/native");
  const auto list = devices();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().code, "audio_server_unavailable");
  std::filesystem::remove_all(dir);
}

// --- The device thread against a server of the test's own.

// A joined room, as far as the device thread cares.
class TestSession final : public Session {
 public:
  bool has_audio_source() const override { return false; }
  std::shared_ptr<TransmitTrack> track() const override { return nullptr; }
  RoomState room_state() const override { return RoomState::connected; }
};

std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// 50 ms of silence (a new stream loses its first milliseconds), then a
// sequence no two neighbours of which are alike and none of which is 0.
std::vector<std::int16_t> known_signal(std::size_t length) {
  std::vector<std::int16_t> samples(2'400, 0);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1664525u + 1013904223u;
    const int value = static_cast<int>(state >> 18) % 16000 - 8000;
    samples.push_back(static_cast<std::int16_t>(value == 0 ? 1 : value));
  }
  samples.resize(samples.size() + 4'800, 0);
  return samples;
}

class DeviceThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse = PrivatePulse::start(extra_modules());
    ASSERT_TRUE(pulse) << "no private sound server";
    server.emplace(pulse->server());
    // A voice-activation target: every frame goes to the capture queue.
    engine->set_voice_target(base::Uuid(base::Uuid::Bytes{0x31, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1}));
    // As a room does: the devices run.
    joined.emplace(*engine);
    thread = std::make_unique<DeviceThread>(engine, queue);
  }
  void TearDown() override { thread.reset(); }
  virtual std::vector<std::string> extra_modules() { return {}; }

  bool ready() const { return engine->status().input_ready.load() && engine->status().output_ready.load(); }

  // Takes frames from the queue for `duration`.
  std::vector<std::int16_t> collect(std::chrono::milliseconds duration, std::size_t* frames = nullptr) {
    std::vector<std::int16_t> samples;
    CaptureQueue::Frame frame;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      while (queue->try_pop(frame)) {
        samples.insert(samples.end(), frame.begin(), frame.end());
        if (frames) ++*frames;
      }
      std::this_thread::sleep_for(2ms);
    }
    return samples;
  }

  // Plays the known signal into the microphone feed while taking frames;
  // true when the captured stream holds it sample for sample.
  ::testing::AssertionResult hears_known_signal(const std::string& feed = "ci_mic_feed") {
    while (queue->size() > 0) collect(10ms);
    const auto signal = known_signal(24'000);
    std::atomic<bool> played = false, finished = false;
    std::thread player([&] {
      played = pulse->play(signal, feed);
      finished = true;
    });
    std::vector<std::int16_t> captured;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!finished && std::chrono::steady_clock::now() < give_up) {
      const auto more = collect(50ms);
      captured.insert(captured.end(), more.begin(), more.end());
    }
    const auto tail = collect(300ms);  // what was still on its way
    captured.insert(captured.end(), tail.begin(), tail.end());
    player.join();
    if (!played) return ::testing::AssertionFailure() << "pacat failed";
    const auto first = std::find_if(captured.begin(), captured.end(), [](std::int16_t s) { return s != 0; });
    const auto expected = std::find_if(signal.begin(), signal.end(), [](std::int16_t s) { return s != 0; });
    const auto length = static_cast<std::ptrdiff_t>(24'000);
    if (captured.end() - first < length) {
      return ::testing::AssertionFailure() << "only " << (captured.end() - first) << " samples of the signal arrived";
    }
    if (!std::equal(first, first + length, expected)) return ::testing::AssertionFailure() << "the samples differ";
    return ::testing::AssertionSuccess();
  }

  // The devices our streams are connected to, by the server's account.
  struct Placement {
    std::string source;  // of "ZORVEL Microphone"
    std::string sink;    // of "ZORVEL Communications"
    bool client_named = false;
  };
  Placement placement() const {
    Placement out;
    const auto names = [&](const char* kind) {
      std::map<std::string, std::string> by_index;
      std::istringstream lines(pulse->pactl({"list", "short", kind}).value_or(""));
      for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        by_index[index] = name;
      }
      return by_index;
    };
    const auto find = [&](const char* kind, const char* owner_key, const char* stream, std::string& device) {
      const std::string text = pulse->pactl({"list", kind}).value_or("");
      std::istringstream blocks(text);
      std::string block, line;
      std::vector<std::string> all;
      while (std::getline(blocks, line)) {
        if (!line.empty() && line[0] != '\t' && line[0] != ' ' && !block.empty()) {
          all.push_back(block);
          block.clear();
        }
        block += line + "\n";
      }
      all.push_back(block);
      for (const auto& b : all) {
        if (b.find(std::string("media.name = \"") + stream + "\"") == std::string::npos) continue;
        std::smatch match;
        if (std::regex_search(b, match, std::regex(std::string("\\n\\s*") + owner_key + ": (\\d+)"))) {
          device = match[1];
        }
        if (b.find("application.name = \"ZORVEL\"") != std::string::npos) out.client_named = true;
      }
    };
    std::string source_index, sink_index;
    find("source-outputs", "Source", kCaptureStreamName, source_index);
    find("sink-inputs", "Sink", kPlaybackStreamName, sink_index);
    if (!source_index.empty()) out.source = names("sources")[source_index];
    if (!sink_index.empty()) out.sink = names("sinks")[sink_index];
    return out;
  }

  base::Runtime runtime{base::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  std::shared_ptr<Engine> engine = Engine::create(runtime.executor());
  std::shared_ptr<CaptureQueue> queue = std::make_shared<CaptureQueue>();
  std::optional<Engine::DeviceUse> joined;
  std::unique_ptr<PrivatePulse> pulse;
  std::optional<ScopedPulseServer> server;
  std::unique_ptr<DeviceThread> thread;
};

TEST_F(DeviceThreadTest, MicrophoneArrivesAsTenMillisecondFramesSampleForSample) {
  EXPECT_FALSE(ready()) << "nothing is open before the first request";
  ASSERT_TRUE(thread->configure("pulse:ci_mic", "pulse:ci_sink"));
  EXPECT_TRUE(ready());
  std::atomic<bool> done = false;
  std::atomic<std::uint32_t> peak = 0;
  std::thread watcher([&] {
    while (!done) {
      peak = std::max(peak.load(), engine->status().input_peak.load());
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_TRUE(hears_known_signal());
  done = true;
  watcher.join();
  // The signal's peak lies near 8,000 of 32,768.
  EXPECT_GE(peak.load(), 200u);
  EXPECT_LE(peak.load(), 245u);

  // 480-sample frames, a hundred a second.
  std::size_t frames = 0;
  collect(100ms);
  collect(2000ms, &frames);
  EXPECT_GE(frames, 180u);
  EXPECT_LE(frames, 220u);
  EXPECT_EQ(engine->status().dropped_frames.load(), 0u);
}

class DefaultsTest : public DeviceThreadTest {
  std::vector<std::string> extra_modules() override {
    return {"module-null-sink sink_name=other_sink", "module-null-sink sink_name=other_feed format=s16le rate=48000 channels=1",
            "module-remap-source source_name=other_mic master=other_feed.monitor"};
  }
};

TEST_F(DefaultsTest, DefaultSpellingsOpenTheServersDefaults) {
  EXPECT_FALSE(thread->devices()) << "no request yet";
  ASSERT_TRUE(pulse->pactl({"set-default-sink", "other_sink"}));
  ASSERT_TRUE(pulse->pactl({"set-default-source", "other_mic"}));
  struct Case {
    std::optional<std::string> id;
    std::string source, sink;
  };
  const Case cases[] = {
      {std::nullopt, "other_mic", "other_sink"}, {"", "other_mic", "other_sink"},
      {"pulse", "other_mic", "other_sink"},      {"default", "other_mic", "other_sink"},
      {"pipewire", "other_mic", "other_sink"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.id.value_or("(absent)");
    ASSERT_TRUE(thread->configure(c.id, c.id)) << shown;
    const auto placed = placement();
    EXPECT_EQ(placed.source, c.source) << shown;
    EXPECT_EQ(placed.sink, c.sink) << shown;
    EXPECT_TRUE(placed.client_named) << shown;
    ASSERT_TRUE(thread->devices()) << shown;
    EXPECT_EQ(thread->devices()->input, c.id) << shown;
  }
  ASSERT_TRUE(thread->configure("pulse:ci_mic", "pulse:ci_sink"));
  const auto placed = placement();
  EXPECT_EQ(placed.source, "ci_mic");
  EXPECT_EQ(placed.sink, "ci_sink");
  // The ids of what is open, as they were asked for.
  ASSERT_TRUE(thread->devices());
  EXPECT_EQ(thread->devices()->input, "pulse:ci_mic");
  EXPECT_EQ(thread->devices()->output, "pulse:ci_sink");
}

TEST_F(DefaultsTest, DevicesChosenWhileTheStreamsRestAreTheOnesThatWake) {
  joined.reset();
  ASSERT_TRUE(thread->configure("pulse:ci_mic", "pulse:ci_sink"));
  ASSERT_TRUE(thread->configure("pulse:other_mic", "pulse:other_sink"));
  EXPECT_TRUE(ready());
  EXPECT_TRUE(thread->resting());
  const auto placed = placement();
  EXPECT_EQ(placed.source, "other_mic");
  EXPECT_EQ(placed.sink, "other_sink");
  joined.emplace(*engine);
  EXPECT_TRUE(hears_known_signal("other_feed"));
  EXPECT_FALSE(thread->resting());
}

TEST_F(DeviceThreadTest, RefusedIdsAnswerUnavailableAndLeaveNothingOpen) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> refused[] = {
      {"pulse:", std::nullopt},           {std::nullopt, "pulse:"},
      {"alsa:hw0", "pulse:ci_sink"},      {"pulse:no_such_source", "pulse:ci_sink"},
      {"pulse:ci_mic", "pulse:no_such_sink"},
  };
  for (const auto& [input, output] : refused) {
    const std::string shown = input.value_or("(absent)") + " / " + output.value_or("(absent)");
    ASSERT_TRUE(thread->configure("pulse:ci_mic", "pulse:ci_sink")) << shown;
    ASSERT_FALSE(placement().source.empty()) << shown;
    const auto result = thread->configure(input, output);
    ASSERT_FALSE(result) << shown;
    EXPECT_EQ(result.error().code, "audio_device_unavailable") << shown;
    EXPECT_FALSE(ready()) << shown;
    // Not open, and the ones the thread goes on trying.
    ASSERT_TRUE(thread->devices()) << shown;
    EXPECT_EQ(thread->devices()->input, input) << shown;
    EXPECT_EQ(thread->devices()->output, output) << shown;
    // The server drops a closed connection's streams once it reads the
    // hang-up, a moment after the close.
    EXPECT_TRUE(zorvel::testing::eventually(
        [&] {
          const auto placed = placement();
          return placed.source.empty() && placed.sink.empty();
        },
        2s, 10ms))
        << shown << ": the old streams were closed first";
  }
}

TEST_F(DeviceThreadTest, MixerOutputReachesTheSpeakers) {
  ASSERT_TRUE(thread->configure(std::nullopt, "pulse:ci_sink"));
  // A 1 kHz tone of 8,000 on a bus panned fully left.
  const base::Uuid bus(base::Uuid::Bytes{0x20, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1});
  engine->settings(bus, BusSettings{.pan = -1.0f});
  std::vector<std::int16_t> tone(4'800);
  std::size_t phase = 0;
  // Topped up whenever less than 125 ms is queued, so it never runs dry.
  const auto feed = [&] {
    engine->with_mixer([&](Mixer& mixer) {
      const auto stream = mixer.stream(bus, "tone");
      if (stream && stream->queued >= 6'000) return;
      for (auto& s : tone) {
        s = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(phase++) / 48000)));
      }
      mixer.push_stream(bus, "tone", std::nullopt, tone);
    });
  };
  struct Heard {
    double left = 0.0, right = 0.0, frequency = 0.0;
    bool whole() const {
      return std::abs(left - 8000.0) <= 400.0 && right < 50.0 && frequency >= 995.0 && frequency <= 1015.0;
    }
  };
  // Records 2.5 s of the tone (the recorder is slow to start and drops what
  // it holds when stopped) and measures its loudest half second.
  const auto listen = [&]() -> std::optional<Heard> {
    auto recorder = pulse->record("ci_sink.monitor");
    if (!recorder) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < end) {
      feed();
      std::this_thread::sleep_for(10ms);
    }
    recorder->kill_group(SIGINT);
    recorder->wait(5s);
    const std::string bytes = recorder->stdout_text();
    const std::size_t frames = bytes.size() / 4;
    if (frames < 24'000) return std::nullopt;
    const auto sample = [&](std::size_t frame, int channel) {
      const std::size_t at = frame * 4 + static_cast<std::size_t>(channel) * 2;
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                                                  (static_cast<unsigned char>(bytes[at + 1]) << 8)));
    };
    // Its amplitude per channel and the tone's frequency by zero crossings
    // (the mixer's drift correction may read up to 1 % fast).
    Heard heard;
    for (std::size_t start = 0; start + 24'000 <= frames; start += 2'400) {
      double l = 0.0, r = 0.0;
      std::size_t crossings = 0;
      for (std::size_t n = 0; n < 24'000; ++n) {
        l += std::pow(sample(start + n, 0), 2);
        r += std::pow(sample(start + n, 1), 2);
        if (n > 0 && (sample(start + n - 1, 0) < 0) != (sample(start + n, 0) < 0)) ++crossings;
      }
      l = std::sqrt(2.0 * l / 24'000);
      if (l > heard.left) heard = {l, std::sqrt(2.0 * r / 24'000), crossings / 2.0 / 0.5};
    }
    return heard;
  };
  // A starved machine can leave gaps in any one recording (the tone is fed
  // from this thread); the mixer's output is right once a whole half second
  // arrives as sent.
  std::optional<Heard> heard;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    heard = listen();
    ASSERT_TRUE(heard) << "less than half a second recorded";
  } while (!heard->whole() && std::chrono::steady_clock::now() < deadline);
  const auto [left, right, frequency] = *heard;
  EXPECT_NEAR(left, 8000.0, 400.0);
  EXPECT_LT(right, 50.0) << "panned left: the right channel stays quiet";
  EXPECT_GE(frequency, 995.0);
  EXPECT_LE(frequency, 1015.0);
}

TEST_F(DeviceThreadTest, WhileNothingWantsCaptureOnlyTheMeterMoves) {
  // Reading the meter is what runs the devices.
  joined.reset();
  engine->set_voice_target(std::nullopt);
  ASSERT_TRUE(thread->configure("pulse:ci_mic", "pulse:ci_sink"));
  std::thread player([&] { pulse->play(known_signal(96'000)); });
  EXPECT_TRUE(zorvel::testing::eventually([&] { return engine->capture_meter().level > -60.0f; }, 5s, 1ms));
  EXPECT_TRUE(engine->capture_meter().active);
  player.join();
  EXPECT_EQ(queue->size(), 0u);
}

// Open devices that nothing wants rest: the thread does not wake while a
// signal plays into the microphone. Whatever starts to want them wakes it,
// and what stops wanting them lets them rest again.
TEST_F(DeviceThreadTest, TheThreadSleepsWhileNothingWantsTheDevices) {
  const auto frames_arrive = [&] {
    CaptureQueue::Frame earlier;
    while (queue->try_pop(earlier)) {
    }
    return zorvel::testing::eventually([&] { return queue->size() > 0; }, 5s, 1ms);
  };
  joined.reset();
  ASSERT_TRUE(thread->configure("pulse:ci_mic", "pulse:ci_sink"));
  ASSERT_TRUE(ready());
  EXPECT_TRUE(thread->resting()) << "opened at rest";
  const auto quiet = [&] {
    const auto turns = thread->turns();
    EXPECT_TRUE(pulse->play(known_signal(24'000)));
    // Running, the thread wakes some 100 times a second; resting, only for
    // the server's rare news: the answers to the corks just sent, a device
    // suspended, a stream's underflow. A busy machine can hand those over
    // late, inside this count, but they are a handful.
    return thread->turns() - turns;
  };
  constexpr unsigned kServerNews = 10;
  EXPECT_LE(quiet(), kServerNews);
  EXPECT_EQ(queue->size(), 0u);

  const base::Uuid network(base::Uuid::Bytes{0x32, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1});
  struct Case {
    const char* name;
    std::function<void()> start, stop;  // stop: empty for what ends by itself
  };
  const Case cases[] = {
      {"a room joining", [&] { joined.emplace(*engine); }, [&] { joined.reset(); }},
      {"a joined room", [&] { engine->insert_session(network, std::make_shared<TestSession>()); },
       [&] { engine->remove_session(network); }},
      {"the microphone test", [&] { ASSERT_TRUE(engine->monitor_microphone(true)); },
       [&] { ASSERT_TRUE(engine->monitor_microphone(false)); }},
      {"a meter read", [&] { engine->capture_meter(); }, {}},
      {"the network-change cue", [&] { engine->play_network_change_tone(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(zorvel::testing::eventually([&] { return thread->resting(); }, 5s, 1ms));
    const auto turns = thread->turns();
    c.start();
    EXPECT_TRUE(frames_arrive());
    EXPECT_GT(thread->turns(), turns);
    if (c.stop) c.stop();
    EXPECT_TRUE(zorvel::testing::eventually([&] { return thread->resting(); }, 5s, 1ms));
  }
  EXPECT_LE(quiet(), kServerNews);
}

// A press right after a join begins loses nothing of what is said next.
TEST_F(DeviceThreadTest, APressAfterAJoinCapturesFromItsFirstFrame) {
  const base::Uuid network(base::Uuid::Bytes{0x33, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1});
  joined.reset();
  engine->set_voice_target(std::nullopt);
  ASSERT_TRUE(thread->configure("pulse:ci_mic", "pulse:ci_sink"));
  ASSERT_TRUE(thread->resting());
  joined.emplace(*engine);
  engine->set_target(network);
  ASSERT_TRUE(engine->capture_wanted());
  EXPECT_TRUE(hears_known_signal());
}

TEST_F(DeviceThreadTest, AFullQueueCountsDroppedFramesUntilTheNextOpen) {
  ASSERT_TRUE(thread->configure("pulse:ci_mic", "pulse:ci_sink"));
  // Nobody takes frames: after 128 (1.28 s) every frame is dropped.
  ASSERT_TRUE(zorvel::testing::eventually([&] { return engine->status().dropped_frames.load() >= 50; }, 5s));
  EXPECT_EQ(queue->size(), CaptureQueue::kCapacity);
  const auto before = engine->status().dropped_frames.load();
  ASSERT_TRUE(thread->configure("pulse:ci_mic", "pulse:ci_sink"));
  EXPECT_LT(engine->status().dropped_frames.load(), before);
}

TEST_F(DeviceThreadTest, ServerRestartsAreSurvivedAndNothingLeaks) {
  const base::Uuid network(base::Uuid::Bytes{0x30, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 2});
  ASSERT_TRUE(thread->configure("pulse:ci_mic", "pulse:ci_sink"));
  ASSERT_TRUE(hears_known_signal());
  const std::size_t descriptors = open_descriptors();

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    engine->set_target(network);
    pulse->kill();
    // The loss shows at once in the ready flags...
    EXPECT_TRUE(zorvel::testing::eventually([&] { return !ready(); }, 1s, 1ms));
    // ...and every reopen attempt clears the push-to-talk target.
    EXPECT_TRUE(zorvel::testing::eventually([&] { return !engine->requested_target(); }, 3s, 5ms));
    std::this_thread::sleep_for(2500ms);  // at least one more attempt fails
    EXPECT_FALSE(ready());

    ASSERT_TRUE(pulse->restart());
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(zorvel::testing::eventually([&] { return ready(); }, 4s, 5ms)) << "not reopened";
    // Attempts come every 2 s; an open takes milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - back, 2500ms);
    EXPECT_TRUE(hears_known_signal());
    EXPECT_EQ(open_descriptors(), descriptors) << "descriptors leaked";
  }
}

}  // namespace
}  // namespace zorvel::audio_engine::pulse
