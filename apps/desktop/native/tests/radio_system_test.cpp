// The radio's library through the real program: its page bridge under
// WebDriver, the real file dialog, real MP3 files and ffprobe, restarts and
// a kill in the middle of an import; the station's broadcast into a room of
// the media-server double, heard by a participant of the room client, and
// what ends it; and YouTube import with the managed yt-dlp fetched from the
// release site's double.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "program/automation.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/media_double/server.h"
#include "state/ytdlp_settings.h"
#include "zorvel/release_site/server.h"
#include "file_dialog.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/webdriver.h"
#include "station_listener.h"
#include "zorvel/base/uuid.h"
#include "zorvel/media_double/token.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zorvel::testing::Process;
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Processes whose command line holds `marker`.
std::vector<std::string> processes_with(const std::string& marker) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    // A process may end while it is read.
    std::string cmdline;
    try {
      cmdline = read_text(it->path() / "cmdline");
    } catch (const std::exception&) {
      continue;
    }
    if (cmdline.find(marker) != std::string::npos) found.push_back(it->path().filename().string());
  }
  return found;
}

// The parent of a process; 0 when it is gone.
pid_t parent_of(const std::string& pid) {
  std::string stat;
  try {
    stat = read_text(fs::path("/proc") / pid / "stat");
  } catch (const std::exception&) {
    return 0;
  }
  const auto close = stat.rfind(')');
  return close == std::string::npos ? 0 : std::atoi(stat.c_str() + close + 4);
}

// Whether a process is still there, reaped or not.
bool exists(const std::string& pid) { return fs::exists(fs::path("/proc") / pid); }

constexpr const char* kMediaSecret = "radio-system-media-secret";

// What a listener heard of a tone: the frames from the first loud one to the
// last, the quiet frames among them, the share of their energy at `hz`
// (Goertzel over each frame) and their median level.
struct HeardTone {
  std::size_t frames = 0;
  std::size_t gaps = 0;
  double share = 0;
  double median_rms = 0;
};
// The share of a frame's energy at `hz` (Goertzel).
double share_at(const std::vector<std::int16_t>& samples, double hz) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / 48'000);
  double s1 = 0, s2 = 0, energy = 0;
  for (auto x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double(x) * x;
  }
  if (energy <= 0) return 0;
  return 2 * (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (double(samples.size()) * energy);
}

HeardTone examine(const std::vector<testing::StationListener::Frame>& frames, double hz) {
  constexpr double kLoud = 1000;  // about -30 dBFS
  HeardTone heard;
  std::size_t first = frames.size(), last = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].rms > kLoud) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first == frames.size()) return heard;
  heard.frames = last - first + 1;
  std::vector<double> levels;
  double share = 0;
  for (std::size_t i = first; i <= last; ++i) {
    const double rms = frames[i].rms;
    levels.push_back(rms);
    if (rms <= kLoud) ++heard.gaps;
    share += share_at(frames[i].samples, hz);
  }
  heard.share = share / double(heard.frames);
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  heard.median_rms = levels[levels.size() / 2];
  return heard;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class RadioSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!automation::available()) GTEST_SKIP() << "a release build has no automation mode";
    for (const char* tool : {"Xvfb", "dbus-daemon", "WebKitWebDriver", "xdotool", "ffmpeg", "ffprobe"}) {
      if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-radio");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    home_ = desktop_->home();
    radio_ = home_ / "data" / "com.zorvel.app" / "radio";
  }
  void TearDown() override {
    stop();
    if (keyring_) {
      keyring_->kill_group(SIGTERM);
      keyring_->wait(5s);
    }
  }

  void start(std::map<std::string, std::string> extra = {}) {
    const int inspector = zorvel::testing::free_loopback_port();
    Process::Options options;
    options.env = desktop_->env();
    options.env.insert(extra.begin(), extra.end());
    for (const auto& [name, value] : env_) options.env[name] = value;
    options.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
    options.env["GTK_USE_PORTAL"] = "0";
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    program_ = Process::start({ZORVEL_PROGRAM, automation::kSwitch}, options);
    ASSERT_TRUE(program_);
    main_window_ = desktop_->wait_for_window("^ZORVEL$");
    ASSERT_FALSE(main_window_.empty()) << program_->stderr_text();
    auto session = zorvel::testing::WebDriverSession::open(inspector, desktop_->env(), 30s);
    ASSERT_TRUE(session) << session.error() << "\n" << program_->stderr_text();
    session_.emplace(std::move(*session));
    listen();
  }
  void stop() {
    session_.reset();
    if (program_) {
      program_->kill_group(SIGTERM);
      program_->wait(10s);
      program_.reset();
    }
  }

  // Records every native event the page is sent: its name, and its payload.
  void listen() {
    ASSERT_TRUE(session_->execute(R"(
      window.__events = [];
      window.__payloads = [];
      document.addEventListener('zorvel-bridge:event', (e) => {
        try {
          const [name, , payload] = JSON.parse(e.detail);
          window.__events.push(name);
          window.__payloads.push([name, JSON.parse(payload)]);
        } catch (_) {}
      });
      // The program sends only the events the page listens to.
      for (const name of ['preferences-updated', 'radio-state', 'radio-error', 'radio-tx-level', 'radio-progress',
                          'radio-media-ended']) {
        window.__ZORVEL__.listen(name, () => {});
      }
      return true;)"));
  }
  std::vector<std::string> events() {
    auto value = session_->execute("return window.__events ?? [];");
    if (!value) return {};
    return json::parse(*value).get<std::vector<std::string>>();
  }
  // Events reach a page only for the names it listens to, as the page's
  // screens do through the bridge.
  void listen_to(const std::string& name) {
    auto listening = session_->execute(R"(
      return window.__ZORVEL__.listen(arguments[0], () => {}).then(() => true);)",
                                       json::array({name}).dump());
    ASSERT_TRUE(listening) << listening.error();
  }
  // The payloads of the events of this name, in the order they came.
  std::vector<json> payloads(const std::string& name) {
    auto value = session_->execute("return window.__payloads ?? [];");
    std::vector<json> found;
    if (!value) return found;
    for (const json& event : json::parse(*value)) {
      if (event[0] == name) found.push_back(event[1]);
    }
    return found;
  }

  // Sends a command through the page's bridge; the call's id is returned and
  // its reply ("ok:<json>" or "err:<json>") lands in window.__replies. The
  // ids are not numbers, so they never meet the page's own calls, whose
  // replies come the same way.
  std::string send(const std::string& command, const json& args = json::object()) {
    // Not a number: the page's own calls are numbered.
    const std::string call = "radio-test-" + std::to_string(next_call_++);
    auto sent = session_->execute(R"(
      const [call, text] = arguments;
      window.__replies ??= {};
      if (!window.__listening) {
        window.__listening = true;
        document.addEventListener('zorvel-bridge:reply', (e) => {
          const colon = e.detail.indexOf(':');
          window.__replies[e.detail.slice(0, colon)] = e.detail.slice(colon + 1);
        });
      }
      document.dispatchEvent(new CustomEvent('zorvel-bridge:request', { detail: call + ':' + text }));
      return true;)",
                                  json::array({call, json{{"command", command}, {"args", args.dump()}}.dump()}).dump());
    EXPECT_TRUE(sent) << sent.error();
    return call;
  }
  std::string reply(const std::string& call, std::chrono::milliseconds timeout = 30s) {
    std::string got;
    zorvel::testing::eventually(
        [&] {
          auto value = session_->execute("return (window.__replies ?? {})[arguments[0]] ?? null;",
                                         json::array({call}).dump());
          if (!value) return false;
          const json parsed = json::parse(*value, nullptr, false);
          if (!parsed.is_string()) return false;
          got = parsed.get<std::string>();
          return true;
        },
        timeout);
    return got;
  }
  std::string call(const std::string& command, const json& args = json::object()) {
    return reply(send(command, args));
  }
  // The value of an "ok:" reply; a failure fails the test.
  json ok(const std::string& command, const json& args = json::object()) {
    const std::string answer = call(command, args);
    EXPECT_TRUE(answer.starts_with("ok:")) << command << ": " << answer << "\n" << program_->stderr_text();
    return answer.starts_with("ok:") ? json::parse(answer.substr(3), nullptr, false) : json();
  }

  fs::path make_mp3(const std::string& name, int seconds, int frequency = 440) {
    const fs::path path = home_ / name;
    auto made = zorvel::testing::run_capture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                              "sine=frequency=" + std::to_string(frequency) + ":duration=" +
                                                  std::to_string(seconds),
                                              "-c:a", "libmp3lame", "-b:a", "64k", path.string()},
                                             60s);
    EXPECT_TRUE(made) << "ffmpeg could not make " << name;
    return path;
  }

  // The program signed in as the default user, an operator of the default
  // organisation, against the backend double, whose broadcast credentials
  // point at the media double; it stays out of the voice networks.
  void sign_in_against_doubles() {
    namespace backend = zorvel::backend_double;
    if (!zorvel::testing::have_tool("gnome-keyring-daemon")) GTEST_SKIP() << "needs gnome-keyring-daemon";
    auto media_server = zorvel::media_double::Server::start({.secret = kMediaSecret});
    ASSERT_TRUE(media_server) << media_server.error();
    media_ = std::move(*media_server);
    auto started = backend::Server::start(
        {.media_url = "ws://127.0.0.1:" + std::to_string(media_->port()), .media_secret = kMediaSecret});
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    json world = json::parse(backend_->world());
    for (auto& network : world["organizations"][0]["networks"]) network["joined"] = false;
    ASSERT_TRUE(backend_->set_world(world.dump()));

    auto keyring = desktop_->start_keyring();
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_.emplace(std::move(*keyring));
    ASSERT_TRUE(desktop_->store_secret(backend_->issue_session(backend::kDefaultUser, 3600s).json()));
    const fs::path config = home_ / "config" / "com.zorvel.app";
    fs::create_directories(config);
    std::ofstream(config / "preferences.json")
        << json{{"setup_completed", true}, {"organization", std::string(backend::kDefaultOrganization)}}.dump();
    const std::string ca = (home_ / "test-ca.pem").string();
    ASSERT_TRUE(backend_->write_ca(ca));
    ASSERT_NO_FATAL_FAILURE(start({{"ZORVEL_DEV_API_URL", backend_->base_url()}, {"ZORVEL_DEV_CA_FILE", ca}}));
    ASSERT_TRUE(zorvel::testing::eventually(
        [&] { return backend_->event_connections(backend::kDefaultOrganization) > 0; }, 30s, 100ms))
        << "the program's realtime channel never connected\n" << program_->stderr_text();
  }
  json playing(const json& media, std::int64_t revision, std::int64_t position_ms) {
    return testing::playing_station(*backend_, media, revision, position_ms);
  }
  // Replaces the station's record; the double tells the program.
  void put_station(const json& record) {
    auto put = backend_->put_station(zorvel::backend_double::kDefaultOrganization, record.dump());
    ASSERT_TRUE(put) << put.error();
  }
  std::unique_ptr<testing::StationListener> listen_to_station(const std::string& identity = "listener") {
    const std::string token = zorvel::media_double::make_token(
        {.room = "radio-" + std::string(zorvel::backend_double::kDefaultOrganization), .identity = identity},
        kMediaSecret);
    return std::make_unique<testing::StationListener>("ws://127.0.0.1:" + std::to_string(media_->port()), token, true);
  }
  // The program's participants in the media double's list (one, or a
  // second while a new session replaces the one before).
  std::vector<json> program_in_room() {
    std::vector<json> found;
    const std::string reply = media_->control("list");
    if (!reply.starts_with("ok ")) return found;
    for (const auto& room : json::parse(reply.substr(3))) {
      for (const auto& who : room["participants"]) {
        if (who["identity"] == zorvel::backend_double::kDefaultUser) found.push_back(who);
      }
    }
    return found;
  }
  // A field of the program's broadcast track in the media double's list;
  // 0 while there is none.
  json broadcast_track_field(const std::string& field) {
    for (const auto& who : program_in_room()) {
      for (const auto& track : who["tracks"]) {
        if (track["name"] == "zorvel-radio" && track["media"] == true) return track[field];
      }
    }
    return 0;
  }
  // The program's broadcast track in the media double once its audio
  // arrives there: its sid, or empty.
  std::string broadcast_track() {
    const json sid = broadcast_track_field("sid");
    return sid.is_string() ? sid.get<std::string>() : std::string();
  }
  // Whether the program is in the station's room at all.
  bool in_station_room() { return !program_in_room().empty(); }
  // The program's children whose command line holds `marker` (other tests
  // may run programs of their own beside it).
  std::vector<std::string> children_with(const std::string& marker) {
    std::vector<std::string> found;
    for (const auto& pid : processes_with(marker)) {
      if (parent_of(pid) == program_->pid()) found.push_back(pid);
    }
    return found;
  }
  std::vector<zorvel::backend_double::Request> credential_requests() {
    return backend_->requests("POST", "/api/v1/radio/session-credential");
  }
  std::size_t count(const std::string& event) {
    const auto seen = events();
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), event));
  }

  std::unique_ptr<zorvel::media_double::Server> media_;
  std::unique_ptr<zorvel::backend_double::Server> backend_;
  std::optional<Process> keyring_;
  std::map<std::string, std::string> env_;  // added to the program's environment
  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::optional<Process> program_;
  std::optional<zorvel::testing::WebDriverSession> session_;
  std::string main_window_;
  fs::path home_;
  fs::path radio_;
  int next_call_ = 1;
};

TEST_F(RadioSystemTest, AnOperatorBuildsALibraryThatOutlivesRestartsAndKills) {
  start();

  // A new installation: two empty lists, and the folders exist.
  EXPECT_EQ(ok("radio_library"), json::parse(R"({"media":[],"playlists":[]})"));
  EXPECT_TRUE(fs::is_directory(radio_ / "media"));
  EXPECT_TRUE(fs::is_directory(radio_ / "downloads"));

  // The real dialog returns what the user typed into it.
  const fs::path song = make_mp3("Morning Show.mp3", 3);
  const std::string chosen = send("radio_choose_file");
  answer_file_dialog(*desktop_, main_window_, song, [&] { return program_->stderr_text(); });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(reply(chosen), "ok:" + json(song.string()).dump()) << program_->stderr_text();

  // The import copies the file under its digest and probes its length.
  const json media = ok("radio_import_file", {{"path", song.string()}});
  ASSERT_TRUE(media.is_object());
  const std::string sha = media["sha256"];
  EXPECT_EQ(media["local_path"], (radio_ / "media" / (sha + ".mp3")).string());
  EXPECT_NEAR(media["duration_ms"].get<double>(), 3000.0, 150.0);
  EXPECT_EQ(media["title"], "Morning Show");
  EXPECT_EQ(read_text(media["local_path"].get<std::string>()), read_text(song));
  EXPECT_TRUE(fs::exists(radio_ / "library.json"));

  // The same bytes under another name: the same record.
  fs::copy_file(song, home_ / "copy.mp3");
  EXPECT_EQ(ok("radio_import_file", {{"path", (home_ / "copy.mp3").string()}}), media);

  // A playlist saved under an audio name: refused, and what it names is not read.
  const fs::path outside = make_mp3("outside.mp3", 1, 880);
  std::ofstream(home_ / "disguised.mp3") << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n"
                                         << outside.string() << "\n#EXT-X-ENDLIST\n";
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_OPEN), 0);
  EXPECT_EQ(call("radio_import_file", {{"path", (home_ / "disguised.mp3").string()}}),
            R"(err:"radio_unsupported_format")");
  char event_bytes[4096];
  EXPECT_LT(::read(watch, event_bytes, sizeof event_bytes), 0) << "a file outside the library was opened";
  ::close(watch);

  // Edits round-trip, and the second save leaves a backup.
  const json gained = ok("radio_set_media_gain", {{"id", media["id"]}, {"gainDb", -3.5}});
  EXPECT_EQ(gained["gain_db"], -3.5);
  const json playlist =
      ok("radio_save_playlist", {{"id", nullptr}, {"name", " Mornings "}, {"items", {media["id"], media["id"]}}});
  EXPECT_EQ(playlist["name"], "Mornings");
  EXPECT_TRUE(fs::exists(radio_ / "library.backup.json"));
  const json library = ok("radio_library");
  EXPECT_EQ(library["media"][0]["gain_db"], -3.5);
  EXPECT_EQ(library["playlists"][0], playlist);

  // The volume is applied, saved and announced.
  EXPECT_EQ(call("radio_broadcast_volume", {{"volume", 1.25}}), "ok:null");
  EXPECT_EQ(call("radio_broadcast_volume", {{"volume", 2.5}}), R"(err:"invalid_preferences")");
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        const auto seen = events();
        return std::find(seen.begin(), seen.end(), "preferences-updated") != seen.end();
      },
      10s));
  const json preferences =
      json::parse(read_text(home_ / "config" / "com.zorvel.app" / "preferences.json"), nullptr, false);
  EXPECT_EQ(preferences["radio_broadcast_volume"], 1.25);

  // After a restart the library is as it was, and what earlier runs left
  // in its folders is gone: save temporaries, media no record names,
  // partial transfers and downloads.
  stop();
  const std::string job = "0b7c4e1a-2f3d-4c5b-8a9e-1d2c3b4a5f60";
  const std::vector<fs::path> leftovers = {
      radio_ / ("library." + job + ".tmp"), radio_ / "media" / (std::string(64, 'e') + ".mp3"),
      radio_ / "downloads" / ("transfer-" + job + ".part"), radio_ / "downloads" / (job + "-abc.webm.part")};
  for (const fs::path& path : leftovers) std::ofstream(path) << "left";
  start();
  EXPECT_EQ(ok("radio_library"), library);
  for (const fs::path& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_EQ(names_in(radio_ / "media"), std::vector<std::string>{sha + ".mp3"});

  // A path the system calls would cut at a NUL byte is refused before it is read.
  EXPECT_EQ(call("radio_import_file", {{"path", home_.string() + std::string("/notes.txt\0.mp3", 15)}}),
            "err:" + json("invalid args `path` for command `radio_import_file`: a text holds a NUL byte").dump());

  // Killed in the middle of copying a large file: after the next start the
  // library is whole and no partial copy is left or used.
  const fs::path large = home_ / "large.mp3";
  fs::copy_file(song, large);
  fs::resize_file(large, 400u << 20);
  send("radio_import_file", {{"path", large.string()}});
  ASSERT_TRUE(zorvel::testing::eventually(
      [&] {
        for (const auto& name : names_in(radio_ / "media")) {
          if (name.starts_with(".import-")) return true;
        }
        return false;
      },
      30s, 1ms))
      << "the copy never started";
  program_->kill_group(SIGKILL);
  program_->wait(10s);
  program_.reset();
  session_.reset();
  start();
  EXPECT_EQ(ok("radio_library"), library);
  EXPECT_EQ(names_in(radio_ / "media"), std::vector<std::string>{sha + ".mp3"});
  const json large_media = ok("radio_import_file", {{"path", large.string()}});
  EXPECT_EQ(large_media["file_size"], 400u << 20);
  EXPECT_EQ(fs::file_size(large_media["local_path"].get<std::string>()), 400u << 20);
}

// Signed in as an operator against both doubles: the station names this
// user as the source of a media of the library, the program broadcasts it
// into the station's room through to its end, where a participant of the
// room client hears the file's tone, and then stops the station.
TEST_F(RadioSystemTest, AnOperatorsProgramBroadcastsWhatTheStationNames) {
  ASSERT_NO_FATAL_FAILURE(sign_in_against_doubles());
  if (IsSkipped()) return;
  const fs::path song = make_mp3("Station Tone.mp3", 4);
  const json media = ok("radio_import_file", {{"path", song.string()}});
  ASSERT_TRUE(media.is_object());
  auto listener = listen_to_station();
  ASSERT_TRUE(listener->error().empty()) << listener->error();

  put_station(playing(media, 5, 0));
  // What the double counts of the program's track while it is in the room.
  int loud_sent_ms = 0;
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        loud_sent_ms = std::max(loud_sent_ms, broadcast_track_field("loud_ms").get<int>());
        return count("radio-media-ended") > 0;
      },
      40s, 20ms))
      << program_->stderr_text();
  EXPECT_GE(count("radio-state"), 1u);
  EXPECT_GE(count("radio-tx-level"), 30u);
  EXPECT_GE(count("radio-progress"), 3u);
  EXPECT_EQ(count("radio-error"), 0u) << program_->stderr_text();
  EXPECT_FALSE(credential_requests().empty());
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        const auto sent = backend_->requests("POST", "/api/v1/commands");
        return !sent.empty() && sent.back().body.find("\"STOP\"") != std::string::npos &&
               sent.back().body.find("\"revision\":5") != std::string::npos;
      },
      10s))
      << "no STOP for revision 5";

  // The whole file went out loud (the decoder's last, incomplete 100 ms are
  // not sent), and the listener heard it, loudness-normalised, as one run of
  // 440 Hz (the jitter buffer may stretch or shorten it a little). A machine
  // loaded far past its cores starves the listener's own decoding for a
  // moment now and then; the quiet frames that leaves are let pass.
  EXPECT_GE(loud_sent_ms, 3500);
  EXPECT_EQ(listener->subscriptions(), 1);
  const HeardTone heard = examine(listener->frames(), 440);
  EXPECT_GE(heard.frames, 320u);
  EXPECT_LE(heard.frames, 460u);
  EXPECT_LE(heard.gaps, heard.frames / 8);
  EXPECT_GT(heard.share, 0.8);
  EXPECT_GT(heard.median_rms, 32768 * 0.05);  // about -26 dBFS
  EXPECT_LT(heard.median_rms, 32768 * 0.5);
  // No token or room address in what the program wrote.
  EXPECT_EQ(program_->stderr_text().find("access_token"), std::string::npos);
}

// A seek while the station plays replaces the decoder under the same room
// session: a listener in the room sees one participant of the station
// throughout and one subscription, and hears the audio at the target.
TEST_F(RadioSystemTest, ASeekIsHeardAtItsTargetFromTheSameParticipant) {
  ASSERT_NO_FATAL_FAILURE(sign_in_against_doubles());
  if (IsSkipped()) return;
  // 10 s at 440 Hz, then 10 s at 880 Hz: the half a seek lands in is heard.
  const fs::path song = home_ / "Two Halves.mp3";
  ASSERT_TRUE(zorvel::testing::run_capture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "sine=frequency=440:duration=10", "-f", "lavfi", "-i",
                                            "sine=frequency=880:duration=10", "-filter_complex",
                                            "concat=n=2:v=0:a=1", "-c:a", "libmp3lame", "-b:a", "64k", song.string()},
                                           60s));
  const json media = ok("radio_import_file", {{"path", song.string()}});
  ASSERT_TRUE(media.is_object());
  auto listener = listen_to_station();
  ASSERT_TRUE(listener->error().empty()) << listener->error();
  const std::string user(zorvel::backend_double::kDefaultUser);
  // The first frame from `from` on that is loud with most of its energy at `hz`.
  const auto heard_at = [&](std::size_t from, double hz) -> std::optional<std::size_t> {
    const auto frames = listener->frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (frames[i].rms > 1000 && share_at(frames[i].samples, hz) > 0.8) return i;
    }
    return std::nullopt;
  };

  ok("radio_play", {{"mediaId", media["id"]}});
  ASSERT_TRUE(zorvel::testing::eventually([&] { return heard_at(0, 440).has_value(); }, 30s, 20ms))
      << "the start was not heard\n" << program_->stderr_text();
  const std::size_t before_seek = listener->frame_count();
  ok("radio_seek", {{"positionMs", 12'000}});
  std::optional<std::size_t> target;
  ASSERT_TRUE(zorvel::testing::eventually([&] { return (target = heard_at(before_seek, 880)).has_value(); }, 30s, 20ms))
      << "the seek's target was not heard\n" << program_->stderr_text();
  // Nothing of the start after the target came.
  EXPECT_EQ(heard_at(*target, 440), std::nullopt);
  EXPECT_EQ(listener->subscriptions(), 1) << "the broadcast track was published again";
  EXPECT_EQ(listener->most_present(user), 1) << "the station had two participants at once";
  EXPECT_EQ(program_in_room().size(), 1u);
  EXPECT_EQ(count("radio-error"), 0u) << program_->stderr_text();
  EXPECT_EQ(program_->stderr_text().find("radio-transport failed"), std::string::npos) << program_->stderr_text();
}

// What the media server does to a running broadcast ends it with
// "radio_livekit_failed" and takes its ffmpeg with it; the watchdog then
// starts it again within about 2 s, with a new credential, from where the
// station's record stands.
TEST_F(RadioSystemTest, WhatTheMediaServerDoesEndsTheBroadcastAndTheWatchdogStartsItAgain) {
  namespace backend = zorvel::backend_double;
  ASSERT_NO_FATAL_FAILURE(sign_in_against_doubles());
  if (IsSkipped()) return;
  const fs::path song = make_mp3("Long Tone.mp3", 60);
  const json media = ok("radio_import_file", {{"path", song.string()}});
  ASSERT_TRUE(media.is_object());
  const std::string sha = media["sha256"];
  const std::string user(backend::kDefaultUser);
  const std::string organization(backend::kDefaultOrganization);
  // Held, so the position a restart must start from is the one set here.
  ASSERT_TRUE(backend_->set_station_clock(organization, false));
  std::int64_t revision = 5;
  put_station(playing(media, revision, 0));
  ASSERT_TRUE(zorvel::testing::eventually([&] { return !broadcast_track().empty(); }, 30s))
      << "the broadcast never reached the media double\n" << program_->stderr_text();

  const struct {
    const char* name;
    std::vector<std::string> fault;  // control lines of the media double
    bool new_session;                // the fault meets a broadcast that joins the room anew
    std::vector<std::string> mend;   // once the program is back in the room without a track
  } cases[] = {
      {"the server mutes the track", {"mute " + user + " *"}, false, {}},
      {"the server unpublishes the track", {"unpublish " + user + " *"}, false, {}},
      {"the signalling connection drops", {"drop " + user}, false, {}},
      {"the publication is never answered", {"publish-answers off"}, true, {"publish-answers on"}},
  };
  std::int64_t position = 10'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    position += 5'000;
    ASSERT_TRUE(backend_->set_station_position(organization, position));
    const std::string track = broadcast_track();
    ASSERT_FALSE(track.empty());
    std::vector<std::string> decoders;
    ASSERT_TRUE(zorvel::testing::eventually([&] { return (decoders = children_with(sha)).size() == 1; }, 10s))
        << "not one ffmpeg decodes the broadcast: " << decoders.size();
    const std::size_t errors = count("radio-error");

    const json session = program_in_room().at(0)["sid"];
    // The restart's credential is the first one after this count.
    std::size_t before_restart = credential_requests().size();
    for (const auto& line : c.fault) ASSERT_TRUE(media_->control(line).starts_with("ok")) << line;
    // The decoders of the session whose publication is never answered.
    std::vector<std::string> unanswered;
    if (c.new_session) {
      // A pause leaves the room (a new revision alone would keep it joined),
      // so the broadcast after it joins again.
      json paused = playing(media, ++revision, position);
      paused["playback_state"] = "PAUSED";
      put_station(paused);
      ASSERT_TRUE(zorvel::testing::eventually([&] { return !in_station_room(); }, 10s)) << "the pause stayed in the room";
      put_station(playing(media, ++revision, position));
      // The new session's track waits for its answer.
      ASSERT_TRUE(zorvel::testing::eventually(
          [&] {
            for (const auto& who : program_in_room()) {
              if (who["sid"] != session && !who["tracks"].empty()) return true;
            }
            return false;
          },
          20s))
          << "the new broadcast did not come to its publication";
      unanswered = children_with(sha);
      // Its own credential is in; the watchdog's may follow the failure before
      // the test sees the failure.
      before_restart = credential_requests().size();
      for (const auto& line : c.mend) ASSERT_TRUE(media_->control(line).starts_with("ok")) << line;
    }
    std::optional<std::chrono::steady_clock::time_point> failed;
    ASSERT_TRUE(zorvel::testing::eventually(
        [&] {
          if (count("radio-error") == errors) return false;
          failed = std::chrono::steady_clock::now();
          return true;
        },
        30s, 20ms))
        << "the broadcast went on\n" << program_->stderr_text();
    const auto reported = payloads("radio-error");
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), "radio_livekit_failed");
    EXPECT_FALSE(exists(decoders[0])) << "the broadcast's ffmpeg outlived it";
    // The watchdog may already have started the next session's decoder.
    for (const auto& pid : unanswered) EXPECT_FALSE(exists(pid)) << "an ffmpeg without a room";

    // The restart: a new credential for the record's revision, a new track,
    // and the first second counted from the record's position.
    const std::size_t progress_before = payloads("radio-progress").size();
    ASSERT_TRUE(zorvel::testing::eventually([&] { return credential_requests().size() > before_restart; }, 20s, 20ms))
        << "the watchdog did not start the broadcast again\n" << program_->stderr_text();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *failed);
    EXPECT_LT(took.count(), 4'000) << "the restart took longer than a watchdog period";
    const std::uint64_t id = credential_requests().back().id;
    ASSERT_TRUE(backend_->wait_until_finished(id, 10s));
    for (const auto& credential : credential_requests()) {
      if (credential.id != id) continue;
      EXPECT_EQ(credential.status, 200);
      EXPECT_EQ(json::parse(credential.body)["revision"], revision);
    }
    ASSERT_TRUE(zorvel::testing::eventually(
        [&] {
          const std::string now = broadcast_track();
          return !now.empty() && now != track;
        },
        20s))
        << "no new track\n" << program_->stderr_text();
    ASSERT_TRUE(zorvel::testing::eventually([&] { return payloads("radio-progress").size() > progress_before; }, 10s));
    const json progress = payloads("radio-progress")[progress_before];
    EXPECT_EQ(progress["position_ms"], position + 1'000);
    EXPECT_EQ(progress["revision"], revision);
    EXPECT_TRUE(zorvel::testing::eventually([&] { return children_with(sha).size() == 1; }, 10s));
  }
  EXPECT_EQ(count("radio-media-ended"), 0u);
  EXPECT_EQ(program_->stderr_text().find("access_token"), std::string::npos);
}

// The station stopped, or handed to another source, ends this program's
// broadcast quietly: no error, no end of media, no ffmpeg, no restart.
TEST_F(RadioSystemTest, AStoppedStationOrAnotherSourceEndsTheBroadcastQuietly) {
  namespace backend = zorvel::backend_double;
  ASSERT_NO_FATAL_FAILURE(sign_in_against_doubles());
  if (IsSkipped()) return;
  const fs::path song = make_mp3("Quiet End.mp3", 60);
  const json media = ok("radio_import_file", {{"path", song.string()}});
  ASSERT_TRUE(media.is_object());
  const std::string sha = media["sha256"];
  const struct {
    const char* name;
    std::function<void(json&)> change;
  } cases[] = {
      {"stopped", [](json& r) { r["playback_state"] = "STOPPED"; }},
      {"another source", [](json& r) { r["source_user_id"] = std::string(backend::kSecondUser); }},
  };
  std::int64_t revision = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_station(playing(media, ++revision, 0));
    ASSERT_TRUE(zorvel::testing::eventually([&] { return !broadcast_track().empty(); }, 30s))
        << "the broadcast never reached the media double\n" << program_->stderr_text();
    std::vector<std::string> decoders;
    ASSERT_TRUE(zorvel::testing::eventually([&] { return (decoders = children_with(sha)).size() == 1; }, 10s))
        << "not one ffmpeg decodes the broadcast: " << decoders.size();
    const std::size_t states = count("radio-state");
    json record = playing(media, ++revision, 0);
    c.change(record);
    put_station(record);
    EXPECT_TRUE(zorvel::testing::eventually([&] { return !in_station_room(); }, 10s))
        << "the program stayed in the station's room";
    EXPECT_TRUE(zorvel::testing::eventually([&] { return !exists(decoders[0]); }, 10s)) << "ffmpeg outlived the broadcast";
    EXPECT_TRUE(zorvel::testing::eventually([&] { return count("radio-state") > states; }, 10s));
    const auto state = payloads("radio-state").back();
    EXPECT_EQ(state["revision"], revision);
    EXPECT_EQ(state["source_is_me"], c.name != std::string("another source"));
    // Longer than a watchdog period: nothing starts again.
    const std::size_t credentials = credential_requests().size();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(credential_requests().size(), credentials);
    EXPECT_FALSE(in_station_room());
    EXPECT_EQ(children_with(sha), std::vector<std::string>{});
  }
  EXPECT_EQ(count("radio-error"), 0u) << program_->stderr_text();
  EXPECT_EQ(count("radio-media-ended"), 0u);
}

std::string sha256_hex(std::string_view bytes) {
  const fs::path file = fs::temp_directory_path() / ("zorvel-digest-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto out = zorvel::testing::run_capture({"sha256sum", file.string()}, 30s);
  fs::remove(file);
  return out ? out->substr(0, 64) : std::string();
}

TEST_F(RadioSystemTest, YoutubeImportWithTheManagedYtdlp) {
  // The release site serves the stand-in yt-dlp as the pinned release: its
  // canned outputs, grown past the smallest size a release may have.
  auto site = release_site::Server::start();
  ASSERT_TRUE(site) << site.error();
  const fs::path ca = home_ / "release-ca.pem";
  ASSERT_TRUE((*site)->write_ca(ca.string()));
  std::string asset = read_text(fs::path(ZORVEL_SOURCE_DIR) / "testing" / "fake-yt-dlp" / "fake-yt-dlp.sh");
  ASSERT_FALSE(asset.empty());
  asset += "#" + std::string(1'000'000, '-') + "\n";
  (*site)->put_asset("yt-dlp/yt-dlp", "2026.08.19", "yt-dlp_linux", asset);
  const std::string manifest = json{{"version", "2026.08.19"},
                                    {"repository", "https://github.com/yt-dlp/yt-dlp"},
                                    {"assets", {{"yt-dlp_linux", sha256_hex(asset)}}}}
                                   .dump();
  const fs::path log = home_ / "fake-yt-dlp.log";
  const std::string hang_mark = "3171." + std::to_string(::getpid());
  env_ = {{kDevYtdlpManifest, manifest},
          {kDevYtdlpSite, (*site)->base_url()},
          {"ZORVEL_DEV_CA_FILE", ca.string()},
          {kDevYoutubeDeadline, "8000"},
          {"ZORVEL_FAKE_YTDLP_LOG", log.string()},
          {"ZORVEL_FAKE_YTDLP_HANG", hang_mark}};
  start();
  listen_to("youtube-analysis-progress");

  // The first analysis fetches, checks and installs the pinned release.
  const json single = ok("radio_youtube_metadata",
                         {{"url", "https://www.youtube.com/watch?v=single"}, {"analysisId", "analysis-1"}});
  EXPECT_EQ(single["title"], "One Song");
  EXPECT_EQ(single["is_playlist"], false);
  const fs::path tool = home_ / "data" / "com.zorvel.app" / "tools" / "yt-dlp";
  EXPECT_EQ(read_text(tool), asset);
  EXPECT_EQ(fs::status(tool).permissions(), fs::perms(0755));
  const auto requests = (*site)->requests();
  ASSERT_EQ(requests.size(), 2u);  // the release download and the one redirect
  EXPECT_EQ(requests[0].target, "/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux");
  EXPECT_EQ(requests[1].status, 200);

  // Each entry reaches the page as it is found, in yt-dlp's order.
  const json three = ok("radio_youtube_metadata",
                        {{"url", "https://www.youtube.com/playlist?list=three"}, {"analysisId", "analysis-2"}});
  EXPECT_EQ(three["entry_count"], 3);
  const json big = ok("radio_youtube_metadata",
                      {{"url", "https://www.youtube.com/playlist?list=big"}, {"analysisId", "analysis-3"}});
  EXPECT_EQ(big["entry_count"], 251);
  std::map<std::string, std::vector<json>> by_analysis;
  ASSERT_TRUE(zorvel::testing::eventually(
      [&] {
        by_analysis.clear();
        for (const json& progress : payloads("youtube-analysis-progress")) {
          by_analysis[progress["analysis_id"]].push_back(progress);
        }
        return by_analysis["analysis-3"].size() >= 251;
      },
      20s));
  ASSERT_EQ(by_analysis["analysis-1"].size(), 1u);
  EXPECT_EQ(by_analysis["analysis-1"][0]["entry"], single["entries"][0]);
  EXPECT_EQ(by_analysis["analysis-1"][0]["is_playlist"], false);
  for (const auto& [id, count, title] : {std::tuple<std::string, std::size_t, std::string>{"analysis-2", 3, "Three Songs"},
                                         {"analysis-3", 251, "Big List"}}) {
    ASSERT_EQ(by_analysis[id].size(), count) << id;
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(by_analysis[id][i]["entry"]["index"], i + 1) << id;
      EXPECT_EQ(by_analysis[id][i]["playlist_title"], title) << id;
      EXPECT_EQ(by_analysis[id][i]["entry_count"], count) << id;
    }
  }

  // More than 250 entries are refused for download.
  EXPECT_EQ(call("radio_youtube_download", {{"url", "https://www.youtube.com/playlist?list=big"}}),
            R"(err:"youtube_playlist_too_large")");

  // A download: the real ffmpeg makes <job>-<id>.mp3, which is imported and
  // then removed from downloads/.
  const json media = ok("radio_youtube_download", {{"url", "https://www.youtube.com/watch?v=single"}});
  ASSERT_TRUE(media.is_array());
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0]["source_type"], "YOUTUBE");
  EXPECT_EQ(media[0]["title"], "One Song");
  EXPECT_EQ(media[0]["source_url"], "https://www.youtube.com/watch?v=single");
  EXPECT_TRUE(fs::is_regular_file(media[0]["local_path"].get<std::string>()));
  EXPECT_TRUE(fs::is_empty(radio_ / "downloads"));
  EXPECT_EQ(ok("radio_library")["media"], media);
  std::string wrote, ran;
  std::istringstream lines(read_text(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("wrote ")) wrote = line.substr(6);
    if (line.starts_with("download https://www.youtube.com/watch?v=single")) ran = line;
  }
  EXPECT_EQ(ran, "download https://www.youtube.com/watch?v=single ffmpeg=/usr/bin/ffmpeg");
  const std::string name = fs::path(wrote).filename().string();
  EXPECT_EQ(fs::path(wrote).parent_path(), radio_ / "downloads");
  ASSERT_EQ(name.size(), 36u + std::string("-single01.mp3").size()) << wrote;
  EXPECT_TRUE(base::Uuid::parse(name.substr(0, 36))) << wrote;
  EXPECT_EQ(name.substr(36), "-single01.mp3");

  // A yt-dlp that hangs ends at its deadline, with all it started, even
  // what left its process group.
  for (const char* url : {"https://www.youtube.com/watch?v=hang", "https://www.youtube.com/watch?v=escape"}) {
    EXPECT_EQ(call("radio_youtube_metadata", {{"url", url}, {"analysisId", "h"}}), R"(err:"youtube_metadata_failed")");
    EXPECT_EQ(processes_with(hang_mark), std::vector<std::string>{}) << url;
  }
  // A listing without end stops one entry past the download's bound; a
  // pasted link's fragment is not sent on.
  EXPECT_EQ(ok("radio_youtube_metadata",
               {{"url", "https://www.youtube.com/playlist?list=endless"}, {"analysisId", "endless"}})["entry_count"],
            251);
  EXPECT_EQ(ok("radio_youtube_metadata",
               {{"url", "https://www.youtube.com/watch?v=single#t=42s"}, {"analysisId", "fragment"}})["title"],
            "One Song");
  EXPECT_NE(program_->stderr_text().find("yt-dlp metadata failed with status killed at its deadline"),
            std::string::npos)
      << program_->stderr_text();

  // Nothing of a sign-in or a cookie ever reached the release site.
  for (const auto& request : (*site)->requests()) {
    EXPECT_FALSE(request.header("authorization")) << request.target;
    EXPECT_FALSE(request.header("cookie")) << request.target;
  }
  EXPECT_EQ((*site)->requests().size(), 2u);  // the verified copy was used from then on
}

}  // namespace
}  // namespace zorvel::desktop
