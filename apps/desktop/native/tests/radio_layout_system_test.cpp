// The radio console's layout in the real program under WebKitGTK, at the
// main window's default and smallest sizes in both languages: the page's own
// layout check (tests/layoutCheck.ts of the page, bundled for the browser
// with the page's esbuild) finds no text out of its box or over another, no
// scroll box inside the console, no wrapped label, and, once scrolled, a bar
// of one row, at most a third of the view tall, flush with the top.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "two_operators.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace backend = zorvel::backend_double;
namespace fs = std::filesystem;

constexpr const char* kCheckGlobal = "zorvelLayoutCheck";

// The page's layout check as one browser script defining kCheckGlobal.
std::optional<std::string> bundled_layout_check() {
  const fs::path web = fs::path(ZORVEL_SOURCE_DIR) / "apps" / "desktop" / "web";
  const fs::path esbuild = web / "node_modules" / ".bin" / "esbuild";
  if (!fs::exists(esbuild)) return std::nullopt;
  return zorvel::testing::run_capture({esbuild.string(), (web / "tests" / "layoutCheck.ts").string(), "--bundle",
                                       "--format=iife", "--global-name=" + std::string(kCheckGlobal), "--log-level=error"},
                                      60s);
}

struct Size {
  int width;
  int height;
};

class RadioLayoutSystemTest : public testing::TwoOperators, public ::testing::WithParamInterface<std::string> {
 protected:
  using Page = zorvel::testing::WebDriverSession;

  void SetUp() override {
    if (!zorvel::testing::have_tool("xdotool")) GTEST_SKIP() << "needs xdotool";
    TwoOperators::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto check = bundled_layout_check();
    ASSERT_TRUE(check) << "the page's layout check could not be bundled: run scripts/setup.sh";
    check_ = std::move(*check);

    // On air, played by the other operator, automation suspended: every
    // control of the panel shows. Tours done.
    json world = json::parse(double_->world());
    json& organization = world["organizations"][0];
    organization["capabilities"] = {"radio.manage"};
    json& station = organization["station"];
    station["playback_state"] = "PLAYING";
    station["source_kind"] = "REGISSEUR";
    station["source_user_id"] = std::string(backend::kSecondUser);
    station["source_name"] = "Operator Two";
    station["current_title"] = "Morning briefing";
    station["current_media_hash"] = std::string(64, 'a');
    station["current_duration_ms"] = 183000;
    station["current_position_ms"] = 42000;
    station["automation_suspended"] = true;
    for (json& user : world["users"]) user["tutorial_progress"] = {{"client", {{"completed", true}}}};
    ASSERT_TRUE(double_->set_world(world.dump()));

    language_ = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(a_, backend::kDefaultUser, ""));
    window_ = desktop_->wait_for_window("^ZORVEL$");
    ASSERT_FALSE(window_.empty()) << a_.process->stderr_text();

    // A library long enough for the page to scroll, and a playlist.
    std::vector<std::string> ids;
    for (int i = 1; i <= 14; ++i) {
      const fs::path file = home_ / ("Track " + std::to_string(i) + ".mp3");
      ASSERT_TRUE(zorvel::testing::run_capture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                "sine=frequency=" + std::to_string(200 + 40 * i) + ":duration=1", "-c:a",
                                                "libmp3lame", "-b:a", "64k", file.string()},
                                               60s));
      const json media = ok(a_, "radio_import_file", {{"path", file.string()}});
      ASSERT_TRUE(media.is_object());
      ids.push_back(media["id"]);
    }
    ok(a_, "radio_save_playlist", {{"id", nullptr}, {"name", "Night shift"}, {"items", ids}, {"repeat", true}});

    ASSERT_TRUE(until("document.querySelector('[data-tour=\"nav-radio\"]')", 60s)) << a_.process->stderr_text();
    run("document.querySelector('[data-tour=\"nav-radio\"]').click(); return true;");
    ASSERT_TRUE(until("document.querySelectorAll('.media-table tbody tr').length === 14"))
        << run("return document.querySelector('.radio-console')?.innerText ?? document.body.innerText;");
    run("document.querySelector('.playlist-card .playlist-title').click(); return true;");
    ASSERT_TRUE(until("document.querySelector('.playlist-item')"));
  }

  json run(const std::string& script, const json& args = json::array()) {
    auto value = a_.page->execute(script, args.dump());
    if (!value) return json(value.error());
    return json::parse(*value, nullptr, false);
  }
  bool until(const std::string& condition, std::chrono::seconds timeout = 30s) {
    return zorvel::testing::eventually([&] { return run("return Boolean(" + condition + ");") == json(true); },
                                       timeout, 200ms);
  }

  // The window at `size`, once the page has taken it.
  void resize(Size size) {
    desktop_->tool({"xdotool", "windowsize", window_, std::to_string(size.width), std::to_string(size.height)});
    ASSERT_TRUE(until("window.innerWidth === " + std::to_string(size.width) +
                      " && window.innerHeight === " + std::to_string(size.height)))
        << run("return [window.innerWidth, window.innerHeight];").dump();
  }

  // The page's layout check over `root`, and the console's own.
  json problems(const std::string& root) {
    return run(check_ + "\nreturn document.fonts.ready.then(() => [..." + std::string(kCheckGlobal) +
                   ".layoutProblems(arguments[0]), ..." + kCheckGlobal + ".radioConsoleProblems()]);",
               {root});
  }

  // Scrolls the page content to `top` and answers once two frames have
  // passed, so the bar has come or gone.
  void scroll_to(const std::string& top) {
    run("const content = document.querySelector('.page-content'); content.scrollTo({ top: " + top +
        " }); return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
  }

  std::string check_;
  std::string window_;
};

TEST_P(RadioLayoutSystemTest, TheConsoleIsTidyAtTheWindowsSizes) {
  for (const Size size : {Size{1280, 850}, Size{720, 540}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    ASSERT_NO_FATAL_FAILURE(resize(size));
    scroll_to("0");
    EXPECT_TRUE(until("!document.querySelector('.radio-on-air-bar')"));
    EXPECT_EQ(problems(".app-shell"), json::array());

    // Scrolled to the end: the bar on top, and each panel below it checked
    // on its own, as the bar covers what passes under.
    scroll_to("document.querySelector('.page-content').scrollHeight");
    ASSERT_TRUE(until("document.querySelector('.radio-on-air-bar')"))
        << run("const c = document.querySelector('.page-content'); return [c.scrollTop, c.scrollHeight];").dump();
    EXPECT_EQ(problems(".radio-on-air-bar"), json::array());
    for (int panel : {2, 3, 4}) {
      EXPECT_EQ(problems(".radio-console > section:nth-of-type(" + std::to_string(panel) + ")"), json::array())
          << "panel " << panel;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, RadioLayoutSystemTest, ::testing::Values("en", "fr"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zorvel::desktop
