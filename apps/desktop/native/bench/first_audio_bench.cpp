// Sign-in to first audio: from the start of a program whose session and
// organisation are stored to the first loud sample of a remote talker on its
// speakers. A second program holds push-to-talk on the network with a tone in
// its microphone; the measured program joins through its control loop.
// Needs the services harness (sound server, Xvfb, keyring):
//   testing/services/with-services.sh build/apps/desktop/native/zorvel_first_audio_bench
#include <benchmark/benchmark.h>

#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "state/preferences.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/base/json.h"
#include "zorvel/media_double/server.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

namespace {

using namespace std::chrono_literals;
using zorvel::testing::Process;
namespace backend = zorvel::backend_double;
namespace desktop = zorvel::desktop;

constexpr const char* kMediaSecret = "first-audio-bench-secret";

struct Client {
  std::optional<zorvel::testing::DesktopSession> desktop;
  std::optional<Process> keyring;
  std::string page;
  std::string ca;
};

struct World {
  std::unique_ptr<zorvel::media_double::Server> media;
  std::unique_ptr<backend::Server> api;
  std::vector<std::string> modules;
  Client talker, listener;
  std::optional<Process> talker_app, tone;
  std::string error;

  ~World() {
    for (auto* p : {&talker_app, &tone}) {
      if (*p) {
        (*p)->kill_group(SIGTERM);
        (*p)->wait(5s);
      }
    }
    for (Client* c : {&talker, &listener}) {
      if (c->keyring) {
        c->keyring->kill_group(SIGTERM);
        c->keyring->wait(5s);
      }
    }
    for (const auto& id : modules) zorvel::testing::run_capture({"pactl", "unload-module", id});
  }

  bool prepare(Client& client, const std::string& name, std::string_view user, const std::string& input,
               const std::string& output, const std::string& script) {
    client.desktop = zorvel::testing::DesktopSession::start("zorvel-bench-" + name);
    if (!client.desktop) return false;
    auto keyring = client.desktop->start_keyring();
    if (!keyring) return false;
    client.keyring = std::move(*keyring);
    if (!client.desktop->store_secret(api->issue_session(user, 3600s).json())) return false;
    desktop::Preferences p;
    p.setup_completed = true;
    p.input = "pulse:" + input;
    p.output = "pulse:" + output;
    p.organization = zorvel::base::Uuid::parse(backend::kDefaultOrganization);
    p.active_network = zorvel::base::Uuid::parse(backend::kDefaultNetwork);
    const auto config = std::filesystem::path(client.desktop->home()) / "config" / "com.zorvel.app";
    std::filesystem::create_directories(config);
    std::ofstream(config / "preferences.json") << zorvel::base::json::to_compact(p);
    client.page = client.desktop->home() + "/page.js";
    std::ofstream(client.page) << script;
    client.ca = client.desktop->home() + "/ca.pem";
    return api->write_ca(client.ca).has_value();
  }

  std::optional<Process> start(const Client& client) {
    Process::Options options;
    options.env = client.desktop->env();
    options.env["ZORVEL_HOOK_TEST_PAGE"] = client.page;
    options.env["ZORVEL_DEV_API_URL"] = api->base_url();
    options.env["ZORVEL_DEV_CA_FILE"] = client.ca;
    options.env["ZORVEL_HOOK_TEST_TIMEOUT"] = "240";
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    return Process::start({ZORVEL_HOOK_TEST_APP}, options);
  }

  bool set_up() {
    auto m = zorvel::media_double::Server::start({.secret = kMediaSecret});
    if (!m) return fail(m.error());
    media = std::move(*m);
    auto a = backend::Server::start(
        {.media_url = "ws://127.0.0.1:" + std::to_string(media->port()), .media_secret = kMediaSecret});
    if (!a) return fail(a.error());
    api = std::move(*a);
    for (const char* sink : {"zorvel_bench_sink", "zorvel_bench_quiet"}) {
      const auto id = zorvel::testing::run_capture({"pactl", "load-module", "module-null-sink",
                                                    std::string("sink_name=") + sink, "format=s16le", "rate=48000",
                                                    "channels=1"});
      if (!id) return fail("no sound server");
      modules.push_back(id->substr(0, id->find('\n')));
    }
    // The talker presses as soon as its room takes it, and holds.
    const std::string talker_page = R"JS(
const shell = window.__ZORVEL__;
await shell.invoke('wait_for_native', {});
for (;;) {
  try { await shell.invoke('ptt', { pressed: true }); break; } catch (e) {}
  await new Promise((r) => setTimeout(r, 200));
}
)JS";
    const std::string listener_page = "await window.__ZORVEL__.invoke('wait_for_native', {});\n";
    if (!prepare(talker, "talker", backend::kDefaultUser, "ci_mic", "ci_sink", talker_page) ||
        !prepare(listener, "listener", backend::kSecondUser, "zorvel_bench_quiet.monitor", "zorvel_bench_sink",
                 listener_page)) {
      return fail("no desktop or keyring");
    }
    const std::string file = talker.desktop->home() + "/tone.raw";
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 48000 * 120; ++i) {
      const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
      out.write(reinterpret_cast<const char*>(&v), 2);
    }
    out.close();
    tone = Process::start({"pacat", "--raw", "-d", "ci_mic_feed", "--format=s16le", "--rate=48000", "--channels=1", file});
    talker_app = start(talker);
    if (!tone || !talker_app) return fail("cannot start the talker");
    // Until the talker's tone reaches the room.
    const bool talking = zorvel::testing::eventually([&] { return loud_track(); }, 30s, 100ms);
    return talking || fail("the talker never transmitted");
  }

  // Whether a track in the media double carries loud frames.
  bool loud_track() const {
    const std::string reply = media->control("list");
    const auto rooms = nlohmann::json::parse(reply.size() > 3 ? reply.substr(3) : "[]", nullptr, false);
    if (!rooms.is_array()) return false;
    for (const auto& room : rooms) {
      for (const auto& who : room.value("participants", nlohmann::json::array())) {
        for (const auto& track : who.value("tracks", nlohmann::json::array())) {
          if (track.value("loud_frames", 0) > 0) return true;
        }
      }
    }
    return false;
  }

  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }
};

World& world() {
  static World* w = [] {
    auto* made = new World;
    made->set_up();
    return made;
  }();
  return *w;
}

void BM_SignInToFirstAudio(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto recorder = Process::start({"parec", "--raw", "-d", "zorvel_bench_sink.monitor", "--format=s16le",
                                    "--rate=48000", "--channels=1", "--latency-msec=10"});
    std::this_thread::sleep_for(300ms);
    const auto started = std::chrono::steady_clock::now();
    auto listener = w.start(w.listener);
    std::optional<std::chrono::steady_clock::time_point> heard;
    std::size_t scanned = 0;
    while (!heard && std::chrono::steady_clock::now() - started < 40s) {
      const std::string raw = recorder->stdout_text();
      for (; scanned + 2 <= raw.size(); scanned += 2) {
        std::int16_t v;
        std::memcpy(&v, raw.data() + scanned, 2);
        if (std::abs(v) > 1000) {
          heard = std::chrono::steady_clock::now();
          break;
        }
      }
      std::this_thread::sleep_for(2ms);
    }
    if (heard) state.SetIterationTime(std::chrono::duration<double>(*heard - started).count());
    listener->kill_group(SIGTERM);
    listener->wait(5s);
    recorder->kill_group(SIGTERM);
    recorder->wait(5s);
    if (!heard) {
      state.SkipWithError("no remote audio within 40 s");
      return;
    }
    std::this_thread::sleep_for(1s);  // the room lets the old session go
  }
}
BENCHMARK(BM_SignInToFirstAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &world();
  return 0;
}
