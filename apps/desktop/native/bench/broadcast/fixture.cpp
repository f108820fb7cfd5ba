#include "fixture.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "state/preferences.h"
#include "zorvel/base/json.h"
#include "zorvel/media_double/token.h"
#include "zorvel/radio/child_process.h"

namespace zorvel::broadcast_bench {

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

double epoch_ms(Clock::time_point at) {
  const auto now = std::chrono::system_clock::now();
  const auto steady = Clock::now();
  return std::chrono::duration<double, std::milli>((now - (steady - at)).time_since_epoch()).count();
}

bool Onsets::feed(double rms) {
  const bool loud = rms > kLoud;
  const bool onset = loud && quiet_ >= 10;
  quiet_ = loud ? 0 : quiet_ + 1;
  return onset;
}

std::unique_ptr<Listener> listen(const std::string& url, bool keep_samples) {
  const std::string token = media_double::make_token(
      {.room = "radio-" + std::string(backend::kDefaultOrganization), .identity = "bench-listener"}, kMediaSecret);
  auto listener = std::make_unique<Listener>(url, token, keep_samples);
  if (!listener->error().empty()) std::fprintf(stderr, "listener: %s\n", listener->error().c_str());
  return listener->error().empty() ? std::move(listener) : nullptr;
}

std::optional<FirstHeard> first_heard(Listener& listener, int after, std::chrono::milliseconds limit) {
  std::optional<FirstHeard> found;
  testing::eventually(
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

std::optional<Silence> longest_silence(const std::vector<Listener::Frame>& frames, Clock::time_point from,
                                       Clock::time_point to) {
  std::optional<Silence> longest;
  std::optional<Clock::time_point> last;
  for (const auto& f : frames) {
    if (f.rms <= kLoud) continue;
    if (last && f.at >= from && f.at <= to && (!longest || f.at - *last > longest->next_loud - longest->last_loud)) {
      longest = Silence{*last, f.at};
    }
    last = f.at;
  }
  return longest;
}

Presence presence(Listener& listener, std::string_view identity, Clock::time_point from, Clock::time_point to) {
  std::set<std::string> present;
  Presence seen;
  bool counting = false;
  auto start_counting = [&] {
    counting = true;
    seen.most = seen.fewest = static_cast<int>(present.size());
  };
  for (const auto& p : listener.presence()) {
    if (p.identity != identity) continue;
    if (p.at > to) break;
    if (p.at >= from && !counting) start_counting();
    if (p.present) present.insert(p.sid);
    else present.erase(p.sid);
    if (!counting) continue;
    if (p.present) ++seen.joined;
    seen.most = std::max(seen.most, static_cast<int>(present.size()));
    seen.fewest = std::min(seen.fewest, static_cast<int>(present.size()));
  }
  if (!counting) start_counting();
  return seen;
}

bool make_audio(const fs::path& file, const std::string& source, int seconds) {
  const auto made = radio::run_child({.program = "ffmpeg",
                                      .args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t",
                                               std::to_string(seconds), "-c:a", "libmp3lame", "-b:a", "128k",
                                               file.string()},
                                      .deadline = std::chrono::minutes(2)});
  return made && made->exit_status == 0;
}

std::string bursts() { return "aevalsrc=if(lt(mod(t\\,0.5)\\,0.02)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000"; }
std::string tone(int hz) { return "sine=frequency=" + std::to_string(hz) + ":sample_rate=48000"; }

json playing(backend::Server& api, const json& media, std::int64_t revision) {
  return desktop::testing::playing_station(api, media, revision, 0);
}

json program_in_room(media_double::Server& media) {
  const std::string reply = media.control("list");
  if (!reply.starts_with("ok ")) return nullptr;
  for (const auto& room : json::parse(reply.substr(3))) {
    for (const auto& who : room["participants"]) {
      if (who["identity"] == backend::kDefaultUser) return who;
    }
  }
  return nullptr;
}

Doubles::Doubles() {
  root = testing::make_temp_dir("zorvel-broadcast-bench");
  auto m = media_double::Server::start({.secret = kMediaSecret});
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

Doubles::~Doubles() { fs::remove_all(root); }

std::string Doubles::url() const { return "ws://127.0.0.1:" + std::to_string(media->port()); }

bool Doubles::put(const json& record) {
  return api->put_station(backend::kDefaultOrganization, record.dump()).has_value();
}

namespace {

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

}  // namespace

bool Program::start(std::string_view user, int seconds_of_audio, const std::string& source,
                    const std::string& measure) {
  if (!doubles.error.empty()) return fail(doubles.error);
  desktop = testing::DesktopSession::start("zorvel-broadcast-bench");
  if (!desktop) return fail("no private X server and bus");
  auto k = desktop->start_keyring();
  if (!k) return fail("no keyring");
  keyring.emplace(std::move(*k));
  if (!desktop->store_secret(doubles.api->issue_session(user, 3600s).json())) {
    return fail("the session was not stored");
  }
  zorvel::desktop::Preferences p;
  p.setup_completed = true;
  p.organization = base::Uuid::parse(backend::kDefaultOrganization);
  const fs::path home = desktop->home();
  fs::create_directories(home / "config" / "com.zorvel.app");
  std::ofstream(home / "config" / "com.zorvel.app" / "preferences.json") << base::json::to_compact(p);
  file = home / "tone.mp3";
  if (!make_audio(file, source, seconds_of_audio)) return fail("ffmpeg could not make the file");
  std::ofstream(home / "page.js") << page_script(file, measure);
  const std::string ca = (home / "ca.pem").string();
  if (!doubles.api->write_ca(ca)) return fail("no CA file");
  const std::size_t connected = doubles.api->event_connections(backend::kDefaultOrganization);
  testing::Process::Options options;
  options.env = desktop->env();
  options.env["ZORVEL_HOOK_TEST_PAGE"] = (home / "page.js").string();
  options.env["ZORVEL_DEV_API_URL"] = doubles.api->base_url();
  options.env["ZORVEL_DEV_CA_FILE"] = ca;
  options.env["ZORVEL_HOOK_TEST_TIMEOUT"] = "3600";
  options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
  app = testing::Process::start({ZORVEL_HOOK_TEST_APP}, options);
  if (!app) return fail("the program did not start");
  if (!wait_report("media", 1, 60s)) return fail("no media imported:\n" + app->stdout_text() + app->stderr_text());
  media = reports("media")[0];
  const bool realtime = testing::eventually(
      [&] { return doubles.api->event_connections(backend::kDefaultOrganization) > connected; }, 30s, 50ms);
  return realtime || fail("the realtime channel never connected");
}

Program::~Program() {
  for (auto* p : {&app, &keyring}) {
    if (*p) {
      (*p)->kill_group(SIGTERM);
      (*p)->wait(10s);
    }
  }
}

bool Program::fail(std::string why) {
  error = std::move(why);
  return false;
}

std::vector<json> Program::reports(const std::string& name) const {
  std::vector<json> found;
  std::istringstream out(app->stdout_text());
  const std::string prefix = "REPORT " + name + " ";
  for (std::string line; std::getline(out, line);) {
    if (line.starts_with(prefix)) found.push_back(json::parse(line.substr(prefix.size()), nullptr, false));
  }
  return found;
}

bool Program::wait_report(const std::string& name, std::size_t count, std::chrono::milliseconds limit) const {
  return testing::eventually([&] { return reports(name).size() >= count; }, limit, 5ms);
}

void Program::signal(const std::string& name) {
  doubles.api->script("GET", "/api/v1/test/" + name, backend::Reply::json(200, "{}"), 1);
}

std::vector<pid_t> Program::ffmpeg_children() const { return testing::children_named(app->pid(), "ffmpeg"); }

void stop_station(Program& program, std::int64_t revision) {
  json stopped = playing(*program.doubles.api, program.media, revision);
  stopped["playback_state"] = "STOPPED";
  program.doubles.put(stopped);
  testing::eventually([&] { return program_in_room(*program.doubles.media).is_null(); }, 20s);
}

std::optional<Clock::time_point> loud_at_server(media_double::Server& media, std::chrono::milliseconds limit) {
  std::optional<Clock::time_point> found;
  testing::eventually(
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

}  // namespace zorvel::broadcast_bench
