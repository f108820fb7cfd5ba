// The radio console through the real program, driven on its page under
// WebDriver against the backend and media-server doubles: an operator imports
// a file through the file dialog, plays it and sees the meter and the
// timeline move, seeks, pauses and resumes, plays a playlist of three short
// files that advances as each one ends, downloads a YouTube playlist whole
// with the stand-in yt-dlp from the release site's double, and shares a
// media with a second operator's program, which receives it on its console.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/automation.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/media_double/server.h"
#include "state/ytdlp_settings.h"
#include "zorvel/release_site/server.h"
#include "file_dialog.h"
#include "two_operators.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/webdriver.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zorvel::testing::Process;
namespace backend = zorvel::backend_double;
namespace fs = std::filesystem;

constexpr const char* kYtdlpRelease = "2026.08.19";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256_hex(const fs::path& file) {
  auto out = zorvel::testing::run_capture({"sha256sum", file.string()}, 30s);
  return out ? out->substr(0, 64) : std::string();
}

class RadioConsoleSystemTest : public testing::TwoOperators {
 protected:
  using Page = zorvel::testing::WebDriverSession;

  void SetUp() override {
    for (const char* tool : {"xdotool", "sha256sum"}) {
      if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    TwoOperators::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;

    // An organisation whose operators may run its radio; an idle station.
    json world = json::parse(double_->world());
    json& organization = world["organizations"][0];
    organization["capabilities"] = {"radio.manage"};
    // Taken from automation by an operator, with nothing on air yet.
    organization["station"]["source_kind"] = "REGISSEUR";
    organization["station"]["automation_enabled"] = false;
    // Tours done, so none opens over either console.
    for (json& user : world["users"]) user["tutorial_progress"] = {{"client", {{"completed", true}}}};
    ASSERT_TRUE(double_->set_world(world.dump()));

    // The release site serves the stand-in yt-dlp as the pinned release,
    // grown past the smallest size a release may have.
    auto site = zorvel::release_site::Server::start();
    ASSERT_TRUE(site) << site.error();
    site_ = std::move(*site);
    const fs::path asset = home_ / "yt-dlp-release";
    std::ofstream(asset, std::ios::binary)
        << read_text(fs::path(ZORVEL_SOURCE_DIR) / "testing" / "fake-yt-dlp" / "fake-yt-dlp.sh") << "#"
        << std::string(1'000'000, '-') << "\n";
    site_->put_asset("yt-dlp/yt-dlp", kYtdlpRelease, "yt-dlp_linux", read_text(asset));
    ytdlp_manifest_ = json{{"version", kYtdlpRelease}, {"assets", {{"yt-dlp_linux", sha256_hex(asset)}}}}.dump();
    // One file of roots for the program: the backend's and the site's.
    std::ofstream(ca_) << double_->ca_pem() << site_->ca_pem();
    extra_env_ = {{"GTK_USE_PORTAL", "0"}, {kDevYtdlpManifest, ytdlp_manifest_}, {kDevYtdlpSite, site_->base_url()}};

    ASSERT_NO_FATAL_FAILURE(start(a_, backend::kDefaultUser, ""));
    main_window_ = desktop_->wait_for_window("^ZORVEL$");
    ASSERT_FALSE(main_window_.empty()) << a_.process->stderr_text();
  }

  // Runs a function body in a page; its value as JSON (an error as a text).
  static json run(Page& page, const std::string& script, const json& args = json::array()) {
    auto value = page.execute(script, args.dump());
    if (!value) return json(value.error());
    return json::parse(*value, nullptr, false);
  }
  json run(const std::string& script, const json& args = json::array()) { return run(*a_.page, script, args); }
  static bool until(Page& page, const std::string& condition, std::chrono::seconds timeout = 30s) {
    return zorvel::testing::eventually([&] { return run(page, "return Boolean(" + condition + ");") == json(true); },
                                       timeout, 200ms);
  }
  bool until(const std::string& condition, std::chrono::seconds timeout = 30s) {
    return until(*a_.page, condition, timeout);
  }
  std::string text(const std::string& selector) {
    const json value = run("return document.querySelector(arguments[0])?.textContent ?? null;", {selector});
    return value.is_string() ? value.get<std::string>() : "";
  }
  // Clicks the button inside `scope` whose text is `caption`.
  static void press(Program& program, const std::string& caption, const std::string& scope = ".radio-console") {
    ASSERT_TRUE(until(*program.page, "[...document.querySelectorAll(" + json(scope + " button").dump() +
                                         ")].some((b) => b.textContent.trim() === " + json(caption).dump() +
                                         " && !b.disabled)"))
        << caption << " never offered\n" << program.process->stderr_text();
    run(*program.page,
        "[...document.querySelectorAll(arguments[0])].find((b) => b.textContent.trim() === arguments[1]).click(); "
        "return true;",
        {scope + " button", caption});
  }
  void press(const std::string& caption, const std::string& scope = ".radio-console") { press(a_, caption, scope); }
  // Types into a field as a user does, so the page's own handler sees it.
  static void type(Page& page, const std::string& selector, const std::string& value) {
    run(page, R"(const field = document.querySelector(arguments[0]);
                 const proto = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
                 Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, arguments[1]);
                 field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
                 return true;)",
        {selector, value});
  }
  static void open_console(Program& program) {
    ASSERT_TRUE(until(*program.page, "document.querySelector('[data-tour=\"nav-radio\"]')", 60s))
        << run(*program.page, "return document.body.innerText;") << "\n" << program.process->stderr_text();
    run(*program.page, "document.querySelector('[data-tour=\"nav-radio\"]').click(); return true;");
    ASSERT_TRUE(until(*program.page, "document.querySelector('.radio-on-air')")) << program.process->stderr_text();
  }
  // A command through the page's own bridge, as the console sends it.
  static json invoke(Page& page, const std::string& command, const json& args = json::object()) {
    return run(page, "return window.__ZORVEL__.invoke(arguments[0], arguments[1]);", {command, args});
  }
  json invoke(const std::string& command, const json& args = json::object()) { return invoke(*a_.page, command, args); }
  // The radio commands the program sent to the backend, as "ACTION hash".
  std::vector<std::string> station_commands() {
    std::vector<std::string> sent;
    for (const auto& request : double_->requests("POST", "/api/v1/commands")) {
      const json body = json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("command")) continue;
      const json& command = body["command"];
      sent.push_back(command.value("action", "") + " " + command.value("media_hash", json("")).dump());
    }
    return sent;
  }

  fs::path make_mp3(const std::string& name, int seconds, int frequency) {
    const fs::path path = home_ / name;
    auto made = zorvel::testing::run_capture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                              "sine=frequency=" + std::to_string(frequency) +
                                                  ":duration=" + std::to_string(seconds),
                                              "-c:a", "libmp3lame", "-b:a", "64k", path.string()},
                                             60s);
    EXPECT_TRUE(made) << "ffmpeg could not make " << name;
    return path;
  }

  std::unique_ptr<zorvel::release_site::Server> site_;
  std::string ytdlp_manifest_;
  std::string main_window_;
};

TEST_F(RadioConsoleSystemTest, AnOperatorRunsTheStationFromTheConsole) {
  ASSERT_NO_FATAL_FAILURE(open_console(a_));

  // Import through the real dialog.
  const fs::path song = make_mp3("Long Tone.mp3", 30, 440);
  press("Add an audio file");
  answer_file_dialog(*desktop_, main_window_, song, [&] { return a_.process->stderr_text(); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(until("[...document.querySelectorAll('.media-table td')].some((c) => c.textContent.startsWith('Long Tone'))", 60s))
      << run("return document.querySelector('.radio-console')?.innerText;") << "\n" << a_.process->stderr_text();

  // Play: on air, the meter moves, the timeline follows the progress.
  press("Play now");
  ASSERT_TRUE(until("document.querySelector('.on-air-indicator.live')", 40s)) << a_.process->stderr_text();
  EXPECT_TRUE(until("Number(document.querySelector('.radio-tx-meter [role=meter]').getAttribute('aria-valuenow')) > -60"))
      << a_.process->stderr_text();
  const auto seconds = [&] {
    const std::string shown = text(".radio-timeline span");
    const auto colon = shown.find(':');
    return colon == std::string::npos ? -1 : std::stoi(shown.substr(0, colon)) * 60 + std::stoi(shown.substr(colon + 1));
  };
  EXPECT_TRUE(zorvel::testing::eventually([&] { return seconds() >= 2; }, 20s, 200ms)) << text(".radio-timeline span");

  // Seek to 20 s: the range is moved, then released.
  run(R"(const range = document.querySelector('.radio-seek');
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(range, '20000');
         range.dispatchEvent(new Event('input', { bubbles: true }));
         range.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
         return true;)");
  EXPECT_TRUE(zorvel::testing::eventually([&] { return seconds() >= 20; }, 20s, 200ms)) << text(".radio-timeline span");

  // Pause, then Play resumes where it stood.
  press("Pause");
  ASSERT_TRUE(until("!document.querySelector('.on-air-indicator.live')")) << a_.process->stderr_text();
  press("Play");
  ASSERT_TRUE(until("document.querySelector('.on-air-indicator.live')")) << a_.process->stderr_text();
  const auto sent = station_commands();
  std::vector<std::string> actions;
  for (const auto& command : sent) actions.push_back(command.substr(0, command.find(' ')));
  EXPECT_EQ(actions, (std::vector<std::string>{"PLAY", "SEEK", "PAUSE", "RESUME"})) << ::testing::PrintToString(sent);

  // A playlist of three short files plays through, one after the other.
  std::vector<std::string> ids, hashes;
  for (int i = 1; i <= 3; ++i) {
    const json media = invoke("radio_import_file", {{"path", make_mp3("Short " + std::to_string(i) + ".mp3", 2, 300 * i).string()}});
    ASSERT_TRUE(media.is_object()) << media.dump();
    ids.push_back(media["id"]);
    hashes.push_back(media["sha256"]);
  }
  ASSERT_TRUE(invoke("radio_save_playlist", {{"id", nullptr}, {"name", "Three"}, {"items", ids}, {"repeat", false}}).is_object());
  press("Refresh");
  press("Play the playlist");
  const std::size_t before = sent.size();
  const auto plays = [&] {
    std::vector<std::string> found;
    const auto all = station_commands();
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].starts_with("PLAY ")) found.push_back(all[i].substr(5));
    }
    return found;
  };
  const std::vector<std::string> expected{json(hashes[0]).dump(), json(hashes[1]).dump(), json(hashes[2]).dump()};
  EXPECT_TRUE(zorvel::testing::eventually([&] { return plays().size() >= 3; }, 60s, 250ms))
      << ::testing::PrintToString(plays()) << "\n" << a_.process->stderr_text();
  EXPECT_EQ(plays(), expected);
  // After the last, nothing further plays.
  EXPECT_TRUE(until("!document.querySelector('.on-air-indicator.live')", 30s));
  EXPECT_EQ(plays().size(), 3u);

  // A YouTube playlist, analysed in its dialog and downloaded whole, becomes
  // a playlist of its entries in their order.
  type(*a_.page, ".youtube-import input", "https://www.youtube.com/playlist?list=three");
  press("Analyze");
  ASSERT_TRUE(until("document.querySelectorAll('.youtube-playlist-modal .youtube-playlist-entry').length === 3", 60s))
      << run("return document.querySelector('.youtube-playlist-modal')?.innerText ?? null;") << "\n"
      << a_.process->stderr_text();
  press("Download all", ".youtube-playlist-modal");
  ASSERT_TRUE(until("document.querySelectorAll('.youtube-entry-download.ok').length === 3", 90s))
      << run("return document.querySelector('.youtube-playlist-modal')?.innerText ?? null;") << "\n"
      << a_.process->stderr_text();
  EXPECT_TRUE(until("[...document.querySelectorAll('.playlist-card .playlist-title')]"
                    ".some((b) => b.textContent.includes('Three Songs'))"))
      << run("return document.querySelector('.radio-console')?.innerText;");
  const json library = invoke("radio_library");
  std::map<std::string, std::string> titles;
  for (const json& media : library["media"]) {
    if (media["source_type"] == "YOUTUBE") titles[media["id"]] = media["title"];
  }
  const json* downloaded = nullptr;
  for (const json& playlist : library["playlists"]) {
    if (playlist["name"] == "Three Songs") downloaded = &playlist;
  }
  ASSERT_NE(downloaded, nullptr) << library.dump();
  std::vector<std::string> order;
  for (const json& id : (*downloaded)["items"]) order.push_back(titles[id.get<std::string>()]);
  EXPECT_EQ(order, (std::vector<std::string>{"First", "Second", "Third"})) << library.dump();
  EXPECT_EQ((*downloaded)["repeat"], false);
  press("Close", ".youtube-playlist-modal");
  ASSERT_TRUE(until("!document.querySelector('.youtube-playlist-modal')"));

  // A share to a second operator, whose own console lists and receives it.
  ASSERT_NO_FATAL_FAILURE(start(b_, backend::kSecondUser, "b"));
  press("Refresh");
  ASSERT_TRUE(until("[...document.querySelectorAll('.radio-console select option')]"
                    ".some((o) => o.value === " + json(std::string(backend::kSecondUser)).dump() + ")"));
  const std::string chooser = R"(document.querySelector('.radio-console select[aria-label="Choose an operator"]'))";
  type(*a_.page, ".radio-console select[aria-label=\"Choose an operator\"]", std::string(backend::kSecondUser));
  // The row's share button is enabled once the page has taken the choice.
  // Now and then a choice made while the refresh still runs is not held:
  // it is made again, as a user would, and counted.
  const std::string share_button = R"([...([...document.querySelectorAll('.media-table tbody tr')]
                         .find((r) => r.cells[0]?.textContent.startsWith('Long Tone'))
                         ?.querySelectorAll('button') ?? [])]
                         .find((b) => b.getAttribute('aria-label') === 'Share with an operator' && !b.disabled))";
  int chosen_again = 0;
  ASSERT_TRUE(zorvel::testing::eventually(
      [&] {
        if (run("return " + chooser + ".value;") != json(backend::kSecondUser)) {
          ++chosen_again;
          type(*a_.page, ".radio-console select[aria-label=\"Choose an operator\"]", std::string(backend::kSecondUser));
        }
        return run("return Boolean(" + share_button + ");") == json(true);
      },
      30s, 200ms))
      << run("return document.querySelector('.media-table')?.innerText;") << "\nchosen "
      << run("return " + chooser + ".value;") << "\n" << a_.process->stderr_text();
  if (chosen_again > 0) std::cerr << "the operator was chosen " << chosen_again + 1 << " times\n";
  run(share_button + ".click(); return true;");
  ASSERT_TRUE(until("document.querySelector('.transfer-splash')?.textContent.includes('Complete')", 60s))
      << run("return document.querySelector('.transfer-splash')?.innerText ?? null;") << "\n"
      << a_.process->stderr_text();
  EXPECT_NE(text(".transfer-splash").find("Operator Two"), std::string::npos) << text(".transfer-splash");
  press("Close", ".transfer-splash");

  ASSERT_NO_FATAL_FAILURE(open_console(b_));
  press(b_, "Receive");
  ASSERT_TRUE(until(*b_.page, "document.querySelector('.transfer-splash')?.textContent.includes('Complete')", 60s))
      << run(*b_.page, "return document.querySelector('.transfer-splash')?.innerText ?? null;") << "\n"
      << b_.process->stderr_text();
  EXPECT_NE(run(*b_.page, "return document.querySelector('.transfer-splash').textContent;").dump().find("Operator One"),
            std::string::npos);
  press(b_, "Close", ".transfer-splash");
  EXPECT_TRUE(until(*b_.page, "[...document.querySelectorAll('.media-table tbody tr')].some((r) => "
                              "r.cells[0]?.textContent.startsWith('Long Tone') && "
                              "r.cells[1]?.textContent === 'Shared by an operator')"))
      << run(*b_.page, "return document.querySelector('.media-table')?.innerText;");
  std::string sent_hash;
  const json sender = invoke("radio_library");
  for (const json& media : sender["media"]) {
    if (media["original_filename"] == "Long Tone.mp3") sent_hash = media["sha256"];
  }
  const json received = invoke(*b_.page, "radio_library")["media"];
  ASSERT_EQ(received.size(), 1u) << received.dump();
  EXPECT_EQ(received[0]["sha256"], sent_hash);
  EXPECT_EQ(invoke(*b_.page, "radio_incoming_transfers"), json::array());
}

}  // namespace
}  // namespace zorvel::desktop
