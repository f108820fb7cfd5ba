// The radio's library through the real program: its page bridge under
// WebDriver, the real file dialog, real MP3 files and ffprobe, restarts and
// a kill in the middle of an import.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "program/automation.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/webdriver.h"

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
  void TearDown() override { stop(); }

  void start() {
    const int inspector = zorvel::testing::free_loopback_port();
    Process::Options options;
    options.env = desktop_->env();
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

  // Records every native event the page is sent, by name.
  void listen() {
    ASSERT_TRUE(session_->execute(R"(
      window.__events = [];
      document.addEventListener('zorvel-bridge:event', (e) => {
        try { window.__events.push(JSON.parse(e.detail)[0]); } catch (_) {}
      });
      return true;)"));
  }
  std::vector<std::string> events() {
    auto value = session_->execute("return window.__events ?? [];");
    if (!value) return {};
    return json::parse(*value).get<std::vector<std::string>>();
  }

  // Sends a command through the page's bridge; the call's id is returned and
  // its reply ("ok:<json>" or "err:<json>") lands in window.__replies. The
  // ids are not numbers, so they never meet the page's own calls, whose
  // replies come the same way.
  std::string send(const std::string& command, const json& args = json::object()) {
    const std::string call = "test-" + std::to_string(next_call_++);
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

  // Answers the open file dialog with `path`, as a user types it.
  void choose_in_dialog(const fs::path& path) {
    std::string dialog;
    ASSERT_TRUE(zorvel::testing::eventually(
        [&] {
          for (const std::string& args : {std::string("--class"), std::string("--name")}) {
            std::istringstream ids(desktop_->tool({"xdotool", "search", "--onlyvisible", args, "."}));
            for (std::string id; ids >> id;) {
              if (id != main_window_) dialog = id;
            }
          }
          return !dialog.empty();
        },
        20s))
        << "no file dialog appeared\n" << program_->stderr_text();
    desktop_->tool({"xdotool", "windowfocus", "--sync", dialog});
    std::this_thread::sleep_for(300ms);
    desktop_->tool({"xdotool", "key", "--clearmodifiers", "ctrl+l"});
    desktop_->tool({"xdotool", "type", "--delay", "10", path.string()}, 30s);
    std::this_thread::sleep_for(300ms);
    desktop_->tool({"xdotool", "key", "Return"});
  }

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
  choose_in_dialog(song);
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

  // After a restart the library is as it was.
  stop();
  start();
  EXPECT_EQ(ok("radio_library"), library);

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

}  // namespace
}  // namespace zorvel::desktop
