// CPU of one engine as the program runs it (sound-server device thread,
// capture task, rooms), in a process of its own so that nothing else is
// counted: this process runs a private sound server, the media-server double
// and one speaking engine per room, fed with a tone at real time; a child
// process joins every room and reports its own CPU over the measured span,
// in total and per thread (from /proc/self/task/*/stat).
//
//   zorvel_room_cpu_bench [--rooms N] [--seconds S] [--publish] [--talk]
//     --publish: the measured engine also publishes its (muted) microphone track
//     --talk:    it transmits into the first room the whole time (implies --publish)
//
// Run inside testing/services/with-services.sh.

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "../tests/private_pulse.h"
#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/capture_queue.h"
#include "zorvel/audio-engine/engine.h"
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

zorvel::base::Uuid network(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return *zorvel::base::Uuid::parse(text);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Per thread name: CPU clock ticks and the times a thread went to sleep
// (its voluntary context switches), summed over the threads of that name.
std::map<std::string, long> thread_ticks();

struct ThreadUse {
  long ticks = 0;
  long sleeps = 0;
};
std::map<std::string, ThreadUse> thread_use() {
  std::map<std::string, ThreadUse> use;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    std::string name;
    long sleeps = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps = std::stol(line.substr(24));
    }
    use[name].sleeps += sleeps;
  }
  for (const auto& [name, ticks] : thread_ticks()) use[name].ticks = ticks;
  return use;
}

// Clock ticks of every thread of this process, summed by thread name.
std::map<std::string, long> thread_ticks() {
  std::map<std::string, long> ticks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) {
        stime = std::stol(field);
        break;
      }
    }
    ticks[line.substr(open + 1, close - open - 1)] += utime + stime;
  }
  return ticks;
}

// The measured engine: joins every room given, then reports.
int measured(const std::string& url, const std::vector<std::string>& tokens, int seconds, bool publish, bool talk) {
  zorvel::base::Runtime runtime(zorvel::base::Runtime::Options{.threads = 2});
  {
    // Names both runtime threads, for the per-thread figures: each naming
    // task holds its thread until the other has started.
    std::atomic<int> named{0};
    for (int i = 0; i < 2; ++i) {
      boost::asio::post(runtime.executor(), [&] {
        pthread_setname_np(pthread_self(), "runtime");
        ++named;
        while (named < 2) std::this_thread::yield();
      });
    }
    while (named < 2) std::this_thread::sleep_for(1ms);
  }
  auto engine = ae::Engine::create(runtime.executor());
  auto queue = std::make_shared<ae::CaptureQueue>();
  auto devices = std::make_unique<ae::pulse::DeviceThread>(engine, queue);
  auto capture = zorvel::base::spawn_task(
      runtime.executor(), ae::run_capture(engine, queue, ae::native::room_sources(engine), ae::make_noise_suppressor()),
      "capture");
  if (!devices->configure("pulse:ci_mic", "pulse:ci_sink")) return 1;
  for (unsigned i = 0; i < tokens.size(); ++i) {
    if (!run(runtime, ae::native::connect(engine, network(100 + i), url, tokens[i], publish))) return 1;
  }
  if (talk) engine->set_target(network(100));
  std::this_thread::sleep_for(3s);
  const auto streams = engine->mixer_diagnostics().streams;
  const auto use_before = thread_use();
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;
  const auto use_after = thread_use();
  std::printf("engine, %zu rooms, %llu streams playing%s: %.2f %% of one core\n", tokens.size(),
              static_cast<unsigned long long>(streams), talk ? ", talking" : publish ? ", track published" : "",
              100.0 * cpu / wall);
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& [name, use] : use_after) {
    const auto before = use_before.find(name);
    const ThreadUse start = before == use_before.end() ? ThreadUse{} : before->second;
    const double used = double(use.ticks - start.ticks) / hz;
    const double sleeps = double(use.sleeps - start.sleeps) / wall;
    if (used > 0 || sleeps >= 1) {
      std::printf("  thread %-16s %5.2f %%  %6.0f wake-ups/s\n", name.c_str(), 100.0 * used / wall, sleeps);
    }
  }
  std::fflush(stdout);
  engine->set_target(std::nullopt);
  run(runtime, ae::native::disconnect_all(engine));
  devices.reset();
  queue->close();
  capture.abort();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned rooms = 1;
  int seconds = 10;
  bool publish = false;
  bool talk = false;
  if (argc >= 4 && std::strcmp(argv[1], "--measured") == 0) {
    // --measured URL SECONDS PUBLISH TALK TOKEN...
    std::vector<std::string> tokens(argv + 6, argv + argc);
    return measured(argv[2], tokens, std::atoi(argv[3]), std::strcmp(argv[4], "1") == 0,
                    std::strcmp(argv[5], "1") == 0);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rooms") == 0 && i + 1 < argc) rooms = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--publish") == 0) publish = true;
    if (std::strcmp(argv[i], "--talk") == 0) publish = talk = true;
  }

  auto pulse = ae::test::PrivatePulse::start();
  if (!pulse) return 1;
  ae::test::ScopedPulseServer scoped(pulse->server());
  zorvel::base::Runtime runtime(zorvel::base::Runtime::Options{.threads = 2});
  auto server = zorvel::media_double::Server::start({.secret = "bench"});
  if (!server) return 1;
  const std::string url = "ws://127.0.0.1:" + std::to_string((*server)->port());
  auto token = [](const std::string& room, const std::string& id) {
    return zorvel::media_double::make_token({.room = room, .identity = id, .name = id}, "bench");
  };

  std::vector<std::shared_ptr<ae::Engine>> speakers;
  for (unsigned i = 0; i < rooms; ++i) {
    auto engine = ae::Engine::create(runtime.executor());
    if (!run(runtime, ae::native::connect(engine, network(i), url, token("room" + std::to_string(i), "s" + std::to_string(i)), true))) {
      std::fprintf(stderr, "speaker %u did not connect\n", i);
      return 1;
    }
    engine->status().input_ready = true;
    engine->set_target(network(i));
    speakers.push_back(engine);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> feeders;
  for (unsigned i = 0; i < rooms; ++i) {
    feeders.emplace_back([&, i] {
      auto source = ae::native::room_source(*speakers[i], network(i));
      std::vector<std::int16_t> frame(480);
      auto due = std::chrono::steady_clock::now();
      for (std::uint64_t n = 0; !stop; n += 480) {
        for (std::size_t k = 0; k < frame.size(); ++k) {
          frame[k] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * (300 + 100 * i) * double(n + k) / 48'000));
        }
        source->capture_frame(frame);
        due += 10ms;
        std::this_thread::sleep_until(due);
      }
    });
  }

  std::vector<std::string> child = {"/proc/self/exe", "--measured", url, std::to_string(seconds), publish ? "1" : "0",
                                    talk ? "1" : "0"};
  for (unsigned i = 0; i < rooms; ++i) child.push_back(token("room" + std::to_string(i), "listener"));
  child[0] = std::filesystem::read_symlink("/proc/self/exe").string();
  auto measured_engine = zorvel::testing::Process::start(child, zorvel::testing::Process::Options{.capture_stderr = false});
  int status = 1;
  if (measured_engine) {
    status = measured_engine->wait(std::chrono::seconds(seconds + 60)).value_or(1);
    std::fputs(measured_engine->stdout_text().c_str(), stdout);
  }

  stop = true;
  for (auto& f : feeders) f.join();
  for (auto& s : speakers) run(runtime, ae::native::disconnect_all(s));
  return status;
}
