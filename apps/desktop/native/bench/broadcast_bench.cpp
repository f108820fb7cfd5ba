// The station's broadcast, heard by a participant of the room client in a
// room of the media-server double, against the backend double. Not a test:
// it prints figures. Run inside testing/services/with-services.sh:
//
//   zorvel_broadcast_bench delay [--runs N]
//     the transport in this process, on a file of 20 ms bursts 500 ms apart:
//     from the transport handing a burst's first block to the session to the
//     listener decoding it; per run the median and p95 of its bursts, and
//     how long after the room was joined the first block came (ffmpeg's start)
//   zorvel_broadcast_bench drift [--seconds S]
//     the transport in this process for S seconds (600 by default): every
//     10 s the audio handed to the session against the time since its first
//     block, what the session's source holds, and what the listener decoded
//   zorvel_broadcast_bench notice|recovery|cpu [--runs N]
//     the program (the setup hook with a page that imports the file):
//     notice: from the station's record naming this user to the listener's
//       first decoded frame and its first loud one
//     recovery: from the media double's `drop` of the program to the
//       listener's first loud frame of the broadcast started again
//     cpu: the program and its ffmpeg, in % of one core, over 10 s windows
//       of broadcasting, and one after it, signed in and idle
//   zorvel_broadcast_bench play|handover [--runs N]
//     the program as an operator's page drives it:
//     play: from the page's radio_play to the listener's first decoded frame
//       and its first loud one
//     handover: two operators' programs, each with a tone of its own, take
//       the station over from each other and play, in turn: the silence the
//       listener hears from the last loud frame of the one to the first loud
//       frame of the other
// Runs default to 5. Every address is on loopback.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "state/preferences.h"
#include "tasks/radio_synchronize.h"
#include "zorvel/audio-engine/broadcast.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/base/json.h"
#include "zorvel/base/runtime.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"
#include "zorvel/radio/import.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "../tests/station_listener.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using zorvel::testing::Process;
namespace fs = std::filesystem;
namespace backend = zorvel::backend_double;
namespace desktop = zorvel::desktop;
namespace broadcast = zorvel::audio_engine::broadcast;

constexpr const char* kMediaSecret = "broadcast-bench-secret";
constexpr double kLoud = 1000;  // a frame's RMS, about -30 dBFS

template <typename T>
T run(zorvel::base::Runtime& runtime, boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(runtime.executor(), std::move(op), boost::asio::use_future).get();
}

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
double p95(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(std::ceil(values.size() * 0.95)) - 1)];
}
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Where loud audio starts after at least 100 ms of quiet.
class Onsets {
 public:
  bool feed(double rms) {
    const bool loud = rms > kLoud;
    const bool onset = loud && quiet_ >= 10;
    quiet_ = loud ? 0 : quiet_ + 1;
    return onset;
  }

 private:
  int quiet_ = 10;
};

using Listener = desktop::testing::StationListener;

std::unique_ptr<Listener> listen(const std::string& url) {
  const std::string token = zorvel::media_double::make_token(
      {.room = "radio-" + std::string(backend::kDefaultOrganization), .identity = "bench-listener"}, kMediaSecret);
  auto listener = std::make_unique<Listener>(url, token, false);
  if (!listener->error().empty()) std::fprintf(stderr, "listener: %s\n", listener->error().c_str());
  return listener->error().empty() ? std::move(listener) : nullptr;
}
// The first frame, and the first loud one, of the listener's subscription
// after `after`, once both came within `limit`.
struct FirstHeard {
  Listener::Clock::time_point frame, loud;
};
std::optional<FirstHeard> first_heard(Listener& listener, int after, std::chrono::milliseconds limit) {
  std::optional<FirstHeard> found;
  zorvel::testing::eventually(
      [&] {
        std::optional<Clock::time_point> frame;
        for (const auto& f : listener.frames()) {
          if (f.subscription <= after) continue;
          if (!frame) frame = f.at;
          if (f.rms > kLoud) {
            found = FirstHeard{*frame, f.at};
            return true;
          }
        }
        return false;
      },
      limit, 5ms);
  return found;
}

bool make_audio(const fs::path& file, const std::string& source, int seconds) {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' -t " +
                              std::to_string(seconds) + " -c:a libmp3lame -b:a 128k '" + file.string() +
                              "' </dev/null";
  return std::system(command.c_str()) == 0;
}
// 20 ms of 1 kHz every 500 ms.
std::string bursts() { return "aevalsrc=if(lt(mod(t\\,0.5)\\,0.02)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000"; }
std::string tone(int hz = 440) { return "sine=frequency=" + std::to_string(hz) + ":sample_rate=48000"; }

json playing(backend::Server& api, const json& media, std::int64_t revision) {
  return desktop::testing::playing_station(api, media, revision, 0);
}

// The program's participant in the media double, or null.
json program_in_room(zorvel::media_double::Server& media) {
  const std::string reply = media.control("list");
  if (!reply.starts_with("ok ")) return nullptr;
  for (const auto& room : json::parse(reply.substr(3))) {
    for (const auto& who : room["participants"]) {
      if (who["identity"] == backend::kDefaultUser) return who;
    }
  }
  return nullptr;
}

struct Doubles {
  std::unique_ptr<zorvel::media_double::Server> media;
  std::unique_ptr<backend::Server> api;
  std::string error;
  fs::path root;

  Doubles() {
    root = zorvel::testing::make_temp_dir("zorvel-broadcast-bench");
    auto m = zorvel::media_double::Server::start({.secret = kMediaSecret});
    if (!m) {
      error = m.error();
      return;
    }
    media = std::move(*m);
    auto a = backend::Server::start({.media_url = url(), .media_secret = kMediaSecret});
    if (!a) {
      error = a.error();
      return;
    }
    api = std::move(*a);
    json world = json::parse(api->world());
    for (auto& network : world["organizations"][0]["networks"]) network["joined"] = false;
    (void)api->set_world(world.dump());
  }
  ~Doubles() { fs::remove_all(root); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(media->port()); }
  bool put(const json& record) { return api->put_station(backend::kDefaultOrganization, record.dump()).has_value(); }
};

// ---- The transport in this process.

struct Handed {
  std::mutex mutex;
  std::vector<Clock::time_point> onsets;  // guarded by mutex
  std::optional<Clock::time_point> first;  // guarded by mutex
  std::optional<Clock::time_point> joined, first_of_session;  // guarded by mutex; of the latest session
  std::uint64_t blocks = 0;                // guarded by mutex
  broadcast::BroadcastSession* session = nullptr;  // guarded by mutex; the live one
  Onsets detector;                                 // guarded by mutex
};

// The transport's way into the room, noting when each block is handed over.
class TimedRoom final : public desktop::BroadcastRoom {
 public:
  TimedRoom(std::unique_ptr<broadcast::BroadcastSession> session, std::shared_ptr<Handed> handed)
      : session_(std::move(session)), handed_(std::move(handed)) {
    std::lock_guard lock(handed_->mutex);
    handed_->session = session_.get();
    handed_->joined = Clock::now();
    handed_->first_of_session.reset();
  }
  std::expected<bool, zorvel::base::Error> offer_frame(std::span<const std::int16_t, 480> frame) override {
    auto taken = session_->offer_frame(frame);
    if (!taken || !*taken) return taken;
    const auto now = Clock::now();
    std::lock_guard lock(handed_->mutex);
    if (!handed_->first) handed_->first = now;
    if (!handed_->first_of_session) handed_->first_of_session = now;
    ++handed_->blocks;
    if (handed_->detector.feed(desktop::testing::rms_of(frame))) handed_->onsets.push_back(now);
    return taken;
  }
  boost::asio::awaitable<std::expected<void, zorvel::base::Error>> wait_for_room(std::size_t frames) override {
    return session_->wait_for_room(frames);
  }
  bool healthy() const override { return session_->check_publication().has_value(); }
  boost::asio::awaitable<void> close() override {
    {
      std::lock_guard lock(handed_->mutex);
      handed_->session = nullptr;
    }
    co_await broadcast::BroadcastSession::close(std::move(session_));
  }

 private:
  std::unique_ptr<broadcast::BroadcastSession> session_;
  std::shared_ptr<Handed> handed_;
};

struct InProcess {
  Doubles doubles;
  std::shared_ptr<Handed> handed = std::make_shared<Handed>();
  std::shared_ptr<desktop::Native> native;
  std::string ca;

  bool start(std::string& error) {
    if (!doubles.error.empty()) return (error = doubles.error), false;
    auto& runtime = zorvel::base::Runtime::start();
    ca = (doubles.root / "ca.pem").string();
    if (!doubles.api->write_ca(ca)) return (error = "no CA file"), false;
    auto client = desktop::HttpClient::create({.total_timeout = 12s, .ca_file = ca});
    if (!client) return (error = "no HTTP client"), false;
    const auto issued = doubles.api->issue_session(backend::kDefaultUser, 3600s);
    auto radio = desktop::RadioRuntime::create(1.0f);
    radio->connect_room = [handed = handed](std::string url, std::string token)
        -> boost::asio::awaitable<std::expected<std::unique_ptr<desktop::BroadcastRoom>, zorvel::base::Error>> {
      auto session = co_await broadcast::BroadcastSession::connect(std::move(url), std::move(token), "zorvel-radio", 100);
      if (!session) co_return std::unexpected(std::move(session.error()));
      co_return std::make_unique<TimedRoom>(std::move(*session), handed);
    };
    desktop::Preferences preferences;
    preferences.organization = zorvel::base::Uuid::parse(backend::kDefaultOrganization);
    native = std::make_shared<desktop::Native>(desktop::Native::Parts{
        .engine = zorvel::audio_engine::Engine::create(runtime.executor()),
        .session = desktop::Session{.access_token = issued.access_token, .refresh_token = issued.refresh_token,
                                    .expires_at = issued.expires_at},
        .http_client = *client,
        .api_base = doubles.api->base_url(),
        .realtime_ca_file = ca,
        .preferences = preferences,
        .radio = radio,
        .radio_dirs = {.data = doubles.root / "data"},
        .persist_session = [](const desktop::Session&) -> std::expected<void, zorvel::base::Error> { return {}; },
        .forget_session = []() -> std::expected<void, zorvel::base::Error> { return {}; },
    });
    return true;
  }
  std::optional<json> import(const fs::path& file) {
    auto media = zorvel::radio::import_file_with_metadata(native->radio_dirs, file, "LOCAL_FILE", {});
    if (!media) return std::nullopt;
    return json::parse(zorvel::base::json::to_compact(*media));
  }
  void play(const json& media, std::int64_t revision) {
    doubles.put(playing(*doubles.api, media, revision));
    run(zorvel::base::Runtime::get(), desktop::radio::synchronize(native));
  }
  ~InProcess() {
    if (!native) return;
    run(zorvel::base::Runtime::get(), native->radio->stop_local());
    std::weak_ptr<desktop::Native> last = native;
    native.reset();
    zorvel::testing::eventually([&] { return last.expired(); }, 10s);
  }
};

int bench_delay(int runs) {
  InProcess world;
  std::string error;
  if (!world.start(error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  const fs::path file = world.doubles.root / "bursts.mp3";
  if (!make_audio(file, bursts(), 12)) return std::fprintf(stderr, "ffmpeg could not make the file\n"), 1;
  const auto media = world.import(file);
  if (!media) return std::fprintf(stderr, "the import failed\n"), 1;
  std::vector<double> medians, p95s;
  for (int r = 0; r < runs; ++r) {
    auto listener = listen(world.doubles.url());
    if (!listener) return 1;
    {
      std::lock_guard lock(world.handed->mutex);
      world.handed->onsets.clear();
      world.handed->detector = Onsets();
    }
    world.play(*media, 10 + r);
    // The file lasts 12 s; the last bursts need the jitter buffer's time.
    std::this_thread::sleep_for(13s);
    run(zorvel::base::Runtime::get(), world.native->radio->stop_local());
    std::vector<Clock::time_point> sent;
    {
      std::lock_guard lock(world.handed->mutex);
      sent = world.handed->onsets;
    }
    // Each onset heard belongs to the last one handed over before it.
    std::vector<double> delays;
    Onsets heard_onsets;
    for (const auto& frame : listener->frames()) {
      if (!heard_onsets.feed(frame.rms)) continue;
      auto it = std::upper_bound(sent.begin(), sent.end(), frame.at);
      if (it == sent.begin()) continue;
      const double d = ms(frame.at - *std::prev(it));
      if (d < 450) delays.push_back(d);
    }
    medians.push_back(median(delays));
    p95s.push_back(p95(delays));
    double started = NAN;
    {
      std::lock_guard lock(world.handed->mutex);
      if (world.handed->joined && world.handed->first_of_session) {
        started = ms(*world.handed->first_of_session - *world.handed->joined);
      }
    }
    std::printf("run %d: %zu bursts handed over, %zu heard, delay median %.1f ms, p95 %.1f ms; the first block "
                "%.0f ms after the room was joined\n",
                r + 1, sent.size(), delays.size(), medians.back(), p95s.back(), started);
    std::this_thread::sleep_for(1s);  // the room lets the session go
  }
  std::printf("decoder to listener: median of the runs' medians %.1f ms, of their p95s %.1f ms (%d runs)\n",
              median(medians), median(p95s), runs);
  return 0;
}

int bench_drift(int seconds) {
  InProcess world;
  std::string error;
  if (!world.start(error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  const fs::path file = world.doubles.root / "long.mp3";
  if (!make_audio(file, tone(), seconds + 30)) return std::fprintf(stderr, "ffmpeg could not make the file\n"), 1;
  const auto media = world.import(file);
  if (!media) return std::fprintf(stderr, "the import failed\n"), 1;
  auto listener = listen(world.doubles.url());
  if (!listener) return 1;
  world.play(*media, 10);
  if (!first_heard(*listener, 0, 20s)) return std::fprintf(stderr, "the listener heard nothing\n"), 1;
  const std::size_t heard_at_start = listener->frame_count();
  const auto heard_since = Clock::now();
  std::vector<double> queued;
  double worst_drift = 0, worst_heard = 0, peak = 0;
  const auto end = heard_since + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    // Sampled every 100 ms, printed every 10 s.
    for (int i = 0; i < 100 && Clock::now() < end; ++i) {
      std::this_thread::sleep_for(100ms);
      std::lock_guard lock(world.handed->mutex);
      if (world.handed->session) {
        const auto stats = world.handed->session->source_stats();
        queued.push_back(stats.queued_samples / 48.0);
        peak = std::max(peak, stats.peak_queued_samples / 48.0);
      }
    }
    Clock::time_point first;
    std::uint64_t blocks = 0;
    {
      std::lock_guard lock(world.handed->mutex);
      first = *world.handed->first;
      blocks = world.handed->blocks;
    }
    const double elapsed = ms(Clock::now() - first);
    const double drift = double(blocks) * 10.0 - elapsed;
    const double heard = double(listener->frame_count() - heard_at_start) * 10.0 - ms(Clock::now() - heard_since);
    if (std::abs(drift) > std::abs(worst_drift)) worst_drift = drift;
    if (std::abs(heard) > std::abs(worst_heard)) worst_heard = heard;
    std::printf("%5.0f s: handed over %+.0f ms against the clock, decoded by the listener %+.0f ms, source holds %.0f ms\n",
                elapsed / 1000, drift, heard, queued.empty() ? 0.0 : queued.back());
    std::fflush(stdout);
  }
  const double mean = queued.empty() ? 0 : std::accumulate(queued.begin(), queued.end(), 0.0) / double(queued.size());
  std::printf("over %d s: handed over at most %+.0f ms off the clock, listener at most %+.0f ms; source queue mean "
              "%.1f ms, median %.1f ms, peak %.1f ms; %d subscriptions\n",
              seconds, worst_drift, worst_heard, mean, median(queued), peak, listener->subscriptions());
  return 0;
}

// ---- The program.

// The page's script before the measure's own part: imports the file and
// reports it as "media"; `signal(name)` waits for the bench's word, a path
// of the backend double that answers once the bench scripts it.
std::string page_script(const fs::path& file, const std::string& measure) {
  return "const shell = window.__ZORVEL__;\n"
         "async function outcome(p) { try { return { ok: await p }; } catch (e) { return { err: e }; } }\n"
         "const report = (name, value) => shell.invoke('report', { name, value });\n"
         "async function signal(name) {\n"
         "  for (;;) {\n"
         "    if ((await outcome(shell.invoke('api', { path: '/api/v1/test/' + name, method: 'GET' }))).ok) return;\n"
         "    await new Promise((resolve) => setTimeout(resolve, 50));\n"
         "  }\n"
         "}\n"
         "await shell.invoke('wait_for_native', {});\n"
         "const media = await shell.invoke('radio_import_file', { path: " +
         json(file.string()).dump() +
         " });\n"
         "await report('media', media);\n" +
         measure;
}

// One operator's program (the setup hook) on a desktop of its own, against
// the shared doubles.
struct Program {
  Doubles& doubles;
  std::optional<zorvel::testing::DesktopSession> desktop;
  std::optional<Process> keyring, app;
  json media;
  std::string error;

  explicit Program(Doubles& d) : doubles(d) {}
  // Signed in as `user`, with a file of `seconds` of `hz` imported by the
  // page, which then runs `measure` (JavaScript, see page_script).
  bool start(std::string_view user, int seconds_of_audio, int hz = 440, const std::string& measure = "") {
    if (!doubles.error.empty()) return fail(doubles.error);
    desktop = zorvel::testing::DesktopSession::start("zorvel-broadcast-bench");
    if (!desktop) return fail("no private X server and bus");
    auto k = desktop->start_keyring();
    if (!k) return fail("no keyring");
    keyring.emplace(std::move(*k));
    if (!desktop->store_secret(doubles.api->issue_session(user, 3600s).json())) {
      return fail("the session was not stored");
    }
    desktop::Preferences p;
    p.setup_completed = true;
    p.organization = zorvel::base::Uuid::parse(backend::kDefaultOrganization);
    const fs::path home = desktop->home();
    fs::create_directories(home / "config" / "com.zorvel.app");
    std::ofstream(home / "config" / "com.zorvel.app" / "preferences.json") << zorvel::base::json::to_compact(p);
    const fs::path file = home / "tone.mp3";
    if (!make_audio(file, tone(hz), seconds_of_audio)) return fail("ffmpeg could not make the file");
    std::ofstream(home / "page.js") << page_script(file, measure);
    const std::string ca = (home / "ca.pem").string();
    if (!doubles.api->write_ca(ca)) return fail("no CA file");
    const std::size_t connected = doubles.api->event_connections(backend::kDefaultOrganization);
    Process::Options options;
    options.env = desktop->env();
    options.env["ZORVEL_HOOK_TEST_PAGE"] = (home / "page.js").string();
    options.env["ZORVEL_DEV_API_URL"] = doubles.api->base_url();
    options.env["ZORVEL_DEV_CA_FILE"] = ca;
    options.env["ZORVEL_HOOK_TEST_TIMEOUT"] = "3600";
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    app = Process::start({ZORVEL_HOOK_TEST_APP}, options);
    if (!app) return fail("the program did not start");
    if (!wait_report("media", 1, 60s)) return fail("no media imported:\n" + app->stdout_text() + app->stderr_text());
    media = reports("media")[0];
    const bool realtime = zorvel::testing::eventually(
        [&] { return doubles.api->event_connections(backend::kDefaultOrganization) > connected; }, 30s, 50ms);
    return realtime || fail("the realtime channel never connected");
  }
  ~Program() {
    for (auto* p : {&app, &keyring}) {
      if (*p) {
        (*p)->kill_group(SIGTERM);
        (*p)->wait(10s);
      }
    }
  }
  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }
  // What the page reported under `name`, in order.
  std::vector<json> reports(const std::string& name) const {
    std::vector<json> found;
    std::istringstream out(app->stdout_text());
    const std::string prefix = "REPORT " + name + " ";
    for (std::string line; std::getline(out, line);) {
      if (line.starts_with(prefix)) found.push_back(json::parse(line.substr(prefix.size()), nullptr, false));
    }
    return found;
  }
  bool wait_report(const std::string& name, std::size_t count, std::chrono::milliseconds limit) const {
    return zorvel::testing::eventually([&] { return reports(name).size() >= count; }, limit, 5ms);
  }
  // The page's signal(name) returns.
  void signal(const std::string& name) {
    doubles.api->script("GET", "/api/v1/test/" + name, backend::Reply::json(200, "{}"), 1);
  }
  // Seconds of CPU of a process so far.
  static double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (std::istringstream rest(text.substr(close + 2)); rest >> field;) fields.push_back(field);
    // utime and stime are fields 14 and 15; the list starts at field 3.
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(::sysconf(_SC_CLK_TCK));
  }
  std::vector<pid_t> ffmpeg_children() const { return zorvel::testing::children_named(app->pid(), "ffmpeg"); }
};

// The station stopped, and the program out of its room.
void stop_station(Program& program, std::int64_t revision) {
  json stopped = playing(*program.doubles.api, program.media, revision);
  stopped["playback_state"] = "STOPPED";
  program.doubles.put(stopped);
  zorvel::testing::eventually([&] { return program_in_room(*program.doubles.media).is_null(); }, 20s);
}

// When the media double first counted a loud frame of the program's
// broadcast track.
std::optional<Clock::time_point> loud_at_server(zorvel::media_double::Server& media,
                                                std::chrono::milliseconds limit) {
  std::optional<Clock::time_point> found;
  zorvel::testing::eventually(
      [&] {
        const json who = program_in_room(media);
        if (who.is_null()) return false;
        for (const auto& track : who["tracks"]) {
          if (track["name"] == "zorvel-radio" && track["loud_frames"].get<int>() > 0) {
            return (found = Clock::now()), true;
          }
        }
        return false;
      },
      limit, 2ms);
  return found;
}

// The system clock's milliseconds (the page's Date.now()) at a moment of the
// steady clock.
double epoch_ms(Clock::time_point at) {
  const auto now = std::chrono::system_clock::now();
  const auto steady = Clock::now();
  return std::chrono::duration<double, std::milli>((now - (steady - at)).time_since_epoch()).count();
}

// From the page's radio_play to the listener's first decoded frame and its
// first loud one; the program took the station once, and stops it between
// runs.
int bench_play(int runs) {
  Doubles doubles;
  Program program(doubles);
  const std::string measure =
      "await shell.invoke('radio_takeover', {});\n"
      "for (let r = 1; ; ++r) {\n"
      "  await signal('play-' + r);\n"
      "  const at = Date.now();\n"
      "  const played = await outcome(shell.invoke('radio_play', { mediaId: media.id }));\n"
      "  await report('play', { at, answered: Date.now(), played });\n"
      "  await signal('stop-' + r);\n"
      "  await report('stop', await outcome(shell.invoke('radio_stop', {})));\n"
      "}\n";
  if (!program.start(backend::kDefaultUser, 120, 440, measure)) {
    return std::fprintf(stderr, "%s\n", program.error.c_str()), 1;
  }
  auto listener = listen(doubles.url());
  if (!listener) return 1;
  std::vector<double> first, loud, answered, server;
  for (int r = 1; r <= runs; ++r) {
    const int subscriptions = listener->subscriptions();
    program.signal("play-" + std::to_string(r));
    const auto at_server = loud_at_server(*doubles.media, 30s);
    const auto heard = first_heard(*listener, subscriptions, 30s);
    if (!at_server || !heard || !program.wait_report("play", std::size_t(r), 30s)) {
      return std::fprintf(stderr, "run %d: nothing heard\n%s", r, program.app->stderr_text().c_str()), 1;
    }
    const json play = program.reports("play").back();
    if (!play["played"].contains("ok")) return std::fprintf(stderr, "run %d: %s\n", r, play.dump().c_str()), 1;
    const double at = play["at"];
    first.push_back(epoch_ms(heard->frame) - at);
    loud.push_back(epoch_ms(heard->loud) - at);
    answered.push_back(play["answered"].get<double>() - at);
    server.push_back(epoch_ms(*at_server) - at);
    std::printf("run %d: first frame %.0f ms, first loud frame %.0f ms after radio_play (answered after %.0f ms, the "
                "first loud frame at the media server after %.0f ms)\n",
                r, first.back(), loud.back(), answered.back(), server.back());
    program.signal("stop-" + std::to_string(r));
    program.wait_report("stop", std::size_t(r), 30s);
    zorvel::testing::eventually([&] { return program_in_room(*doubles.media).is_null(); }, 20s);
    std::this_thread::sleep_for(1s);
  }
  std::printf("radio_play to the listener's first decoded frame: median %.0f ms; to its first loud frame: median %.0f "
              "ms; to the first loud frame at the media server: median %.0f ms; the command answered: median %.0f ms "
              "(%d runs)\n",
              median(first), median(loud), median(server), median(answered), runs);
  return 0;
}

// Two operators, each with a tone of its own: one broadcasts, the other takes
// the station over and plays, in turn; the silence the listener hears from
// the last loud frame of the one to the first loud frame of the other.
int bench_handover(int runs) {
  Doubles doubles;
  Program a(doubles), b(doubles);
  auto measure = [](const std::string& who) {
    return "for (let r = 1; ; ++r) {\n"
           "  await signal('" + who + "-' + r);\n"
           "  const at = Date.now();\n"
           "  const took = await outcome(shell.invoke('radio_takeover', {}));\n"
           "  const taken = Date.now();\n"
           "  const played = await outcome(shell.invoke('radio_play', { mediaId: media.id }));\n"
           "  await report('took', { at, taken, answered: Date.now(), took, played });\n"
           "}\n";
  };
  for (auto [program, user, hz, who] : {std::tuple{&a, backend::kDefaultUser, 440, "a"},
                                        std::tuple{&b, backend::kSecondUser, 660, "b"}}) {
    if (!program->start(user, 600, hz, measure(who))) return std::fprintf(stderr, "%s\n", program->error.c_str()), 1;
  }
  auto listener = listen(doubles.url());
  if (!listener) return 1;
  std::vector<double> silences, taken;
  // The first take, from automation, only starts the first broadcast.
  for (int k = 0; k <= runs; ++k) {
    Program& taker = k % 2 == 0 ? a : b;
    const std::string who = k % 2 == 0 ? "a" : "b";
    const std::size_t nth = std::size_t(k / 2 + 1);
    const int subscriptions = listener->subscriptions();
    taker.signal(who + "-" + std::to_string(nth));
    const auto heard = first_heard(*listener, subscriptions, 30s);
    if (!heard || !taker.wait_report("took", nth, 30s)) {
      return std::fprintf(stderr, "take %d: nothing heard\n%s", k, taker.app->stderr_text().c_str()), 1;
    }
    const json took = taker.reports("took").back();
    if (!took["took"].contains("ok") || !took["played"].contains("ok")) {
      return std::fprintf(stderr, "take %d: %s\n", k, took.dump().c_str()), 1;
    }
    if (k > 0) {
      std::optional<Clock::time_point> last;
      for (const auto& f : listener->frames()) {
        if (f.subscription <= subscriptions && f.rms > kLoud) last = f.at;
      }
      if (!last) return std::fprintf(stderr, "take %d: the one before was never heard\n", k), 1;
      const double at = took["at"];
      silences.push_back(ms(heard->loud - *last));
      taken.push_back(took["taken"].get<double>() - at);
      std::printf("take %d (%s): %.0f ms of silence; after the takeover was sent, the one before last heard at %.0f "
                  "ms, radio_takeover answered at %.0f ms, the new one first heard at %.0f ms\n",
                  k, k % 2 == 0 ? "A takes over from B" : "B takes over from A", silences.back(),
                  epoch_ms(*last) - at, taken.back(), epoch_ms(heard->loud) - at);
    }
    std::this_thread::sleep_for(3s);
  }
  std::printf("silence at a hand-over between two operators: median %.0f ms; radio_takeover answered: median %.0f ms "
              "(%d hand-overs)\n",
              median(silences), median(taken), runs);
  return 0;
}

int bench_program(const std::string& what, int runs) {
  Doubles doubles;
  Program program(doubles);
  if (!program.start(backend::kDefaultUser, what == "cpu" ? 120 : 600)) {
    return std::fprintf(stderr, "%s\n", program.error.c_str()), 1;
  }
  auto listener = listen(program.doubles.url());
  if (!listener) return 1;
  std::int64_t revision = 10;

  if (what == "notice") {
    std::vector<double> first, loud;
    for (int r = 0; r < runs; ++r) {
      const int subscriptions = listener->subscriptions();
      const auto noticed = Clock::now();
      program.doubles.put(playing(*program.doubles.api, program.media, ++revision));
      const auto heard = first_heard(*listener, subscriptions, 30s);
      if (!heard) return std::fprintf(stderr, "run %d: nothing heard\n%s", r + 1, program.app->stderr_text().c_str()), 1;
      first.push_back(ms(heard->frame - noticed));
      loud.push_back(ms(heard->loud - noticed));
      std::printf("run %d: first frame %.0f ms, first loud frame %.0f ms after the notice\n", r + 1, first.back(),
                  loud.back());
      stop_station(program, ++revision);
      std::this_thread::sleep_for(1s);
    }
    std::printf("notice to the first decoded frame: median %.0f ms; to the first loud frame: median %.0f ms (%d runs)\n",
                median(first), median(loud), runs);
    return 0;
  }

  program.doubles.put(playing(*program.doubles.api, program.media, ++revision));
  if (!first_heard(*listener, 0, 30s)) return std::fprintf(stderr, "nothing heard\n"), 1;
  if (what == "cpu") {
    auto window = [&](const std::string& label) {
      const auto decoders = program.ffmpeg_children();
      const double before = Program::cpu_seconds(program.app->pid());
      std::vector<double> decoders_before;
      for (pid_t pid : decoders) decoders_before.push_back(Program::cpu_seconds(pid));
      const auto since = Clock::now();
      std::this_thread::sleep_for(10s);
      const double wall = ms(Clock::now() - since) / 1000;
      const double own = (Program::cpu_seconds(program.app->pid()) - before) / wall * 100;
      double decoder = 0;
      for (std::size_t i = 0; i < decoders.size(); ++i) {
        decoder += (Program::cpu_seconds(decoders[i]) - decoders_before[i]) / wall * 100;
      }
      std::printf("%s: program %.1f %%, ffmpeg %.1f %% (%zu running), together %.1f %% of one core\n", label.c_str(),
                  own, decoder, decoders.size(), own + decoder);
      return std::pair(own, decoder);
    };
    std::vector<double> own, decoder, together;
    for (int r = 0; r < runs; ++r) {
      const auto [p, f] = window("window " + std::to_string(r + 1));
      own.push_back(p);
      decoder.push_back(f);
      together.push_back(p + f);
    }
    stop_station(program, ++revision);
    window("not broadcasting");
    std::printf("while broadcasting: program median %.1f %%, ffmpeg median %.1f %%, together median %.1f %% of one "
                "core (%d windows of 10 s)\n",
                median(own), median(decoder), median(together), runs);
    return 0;
  }

  // recovery
  std::vector<double> back;
  for (int r = 0; r < runs; ++r) {
    std::this_thread::sleep_for(2s);
    const int subscriptions = listener->subscriptions();
    const auto dropped = Clock::now();
    program.doubles.media->control("drop " + std::string(backend::kDefaultUser));
    const auto heard = first_heard(*listener, subscriptions, 30s);
    if (!heard) return std::fprintf(stderr, "run %d: the broadcast did not come back\n", r + 1), 1;
    back.push_back(ms(heard->loud - dropped));
    std::printf("run %d: heard again %.0f ms after the drop\n", r + 1, back.back());
  }
  std::printf("recovery after a drop: median %.0f ms (%d runs)\n", median(back), runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s delay|drift|notice|recovery|cpu|play|handover [--runs N] [--seconds S]\n", argv[0]);
    return 2;
  }
  const std::string what = argv[1];
  int runs = 5, seconds = 600;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(10, std::atoi(argv[i + 1]));
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (what == "delay") return bench_delay(runs);
  if (what == "drift") return bench_drift(seconds);
  if (what == "notice" || what == "recovery" || what == "cpu") return bench_program(what, runs);
  if (what == "play") return bench_play(runs);
  if (what == "handover") return bench_handover(runs);
  std::fprintf(stderr, "unknown measure %s\n", what.c_str());
  return 2;
}
