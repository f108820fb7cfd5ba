// The page in the real program, driven through WebKitGTK's own WebDriver:
// the page loads the native preferences record and follows native events.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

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

// A saved record that differs from the page's defaults where the page shows it.
json saved_preferences() {
  return json::parse(R"({"share_diagnostics":false,"discord_presence":false,"setup_completed":false,
    "schema_version":1,"language":"fr","input":null,"output":null,"mode":"HOLD","voice_activation":false,
    "open_zorvel_token":null,"network_change_sound":false,"bindings":[],"network_settings":{},
    "participant_volumes":{},"legacy_config_imported":true,"voice_level_calibrated":true,
    "radio_broadcast_volume":1.0,"active_network":null,"organization":null,"operation":null,
    "high_contrast":true,"reduced_motion":false,"compact":false,"overlay":"HIDDEN",
    "overlay_options":{"locked":true,"width":380.0,"height":260.0,"text_scale":1.0,"opacity":0.92,"x":24,"y":24,
      "background":"#10181e","show_background":true,"text":"#f3efe4","border":"#e5c572","show_border":true,
      "font":"sans"},
    "dsp":{"noise_suppression":false,"automatic_gain":true,"gain":1.0,"voice_activation_threshold_db":-50.0,
      "tx_attenuation":false,"tx_attenuation_db":-12.0}})");
}

// A text the page reported, "" when it had none.
std::string field(const json& page, const char* name) {
  return page.is_object() && page.contains(name) && page[name].is_string() ? page[name].get<std::string>() : "";
}

class PageSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!automation::available()) GTEST_SKIP() << "a release build has no automation mode";
    for (const char* tool : {"Xvfb", "dbus-daemon", "WebKitWebDriver"}) {
      if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-page");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    const fs::path config = fs::path(desktop_->home()) / "config" / "com.zorvel.app";
    fs::create_directories(config);
    std::ofstream(config / "preferences.json") << saved_preferences().dump();
  }

  std::optional<Process> start_program(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    Process::Options options;
    options.env = desktop_->env();
    options.env.insert(extra.begin(), extra.end());
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    args.insert(args.begin(), ZORVEL_PROGRAM);
    return Process::start(args, options);
  }

  // A second start that hands an event to the running instance.
  void emit(const std::string& event, const std::string& payload) {
    auto second = start_program({automation::kEmitSwitch, event, payload});
    ASSERT_TRUE(second);
    const auto status = second->wait(15s);
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_EQ(*status, 0) << second->stderr_text();
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
};

TEST_F(PageSystemTest, PageShowsTheNativeRecordAndFollowsNativeEvents) {
  const int inspector = zorvel::testing::free_loopback_port();
  auto program = start_program({automation::kSwitch}, {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector)}});
  ASSERT_TRUE(program);
  ASSERT_FALSE(desktop_->wait_for_window("^ZORVEL$").empty()) << program->stderr_text();

  auto session = zorvel::testing::WebDriverSession::open(inspector, desktop_->env(), 30s);
  ASSERT_TRUE(session) << session.error() << "\n" << program->stderr_text();
  EXPECT_EQ(session->url().value_or("?"), "zorvel-app://localhost/index.html");

  // What the page shows, read in the page itself.
  const auto shown = [&]() -> json {
    auto value = session->execute(R"(
      const text = (selector) => document.querySelector(selector)?.textContent ?? null;
      return {
        language: document.documentElement.lang,
        body: document.body.className,
        heading: text('h1'),
        transmitting: text('.frame-status [data-status="transmitting"]'),
        networks: text('.frame-status [data-status="networks"]'),
      };)");
    return value ? json::parse(*value, nullptr, false) : json(value.error());
  };

  // The native record, not the page's defaults: French and high contrast.
  json page;
  EXPECT_TRUE(zorvel::testing::eventually([&] { return field(page = shown(), "heading") == "Bienvenue à bord."; }, 20s))
      << page.dump() << "\n" << program->stderr_text();
  EXPECT_EQ(field(page, "language"), "fr");
  EXPECT_EQ(field(page, "body"), "high-contrast   ");
  EXPECT_EQ(field(page, "transmitting"), "");

  emit("ptt-state", R"("net-1")");
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] { return field(page = shown(), "transmitting") == "Transmission en cours · net-1"; }, 10s))
      << page.dump() << "\n" << program->stderr_text();

  emit("networks-updated", R"([{"id":"net-1","name":"Alpha","joined":true,"organization_id":"o"}])");
  EXPECT_TRUE(zorvel::testing::eventually([&] { return field(page = shown(), "networks") == "Réseaux · 1"; }, 10s))
      << page.dump();
  EXPECT_EQ(field(page, "transmitting"), "Transmission en cours · Alpha");

  program->kill_group(SIGTERM);
  program->wait(5s);
}

// A page script that writes to the bridge's relay itself, bypassing the
// bridge object: what it sends is refused with the bridge's texts, and the
// program still answers the page afterwards.
TEST_F(PageSystemTest, HostileBridgeMessagesAreRefusedAndTheProgramGoesOn) {
  const int inspector = zorvel::testing::free_loopback_port();
  auto program = start_program({automation::kSwitch}, {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector)}});
  ASSERT_TRUE(program);
  ASSERT_FALSE(desktop_->wait_for_window("^ZORVEL$").empty()) << program->stderr_text();
  auto session = zorvel::testing::WebDriverSession::open(inspector, desktop_->env(), 30s);
  ASSERT_TRUE(session) << session.error() << "\n" << program->stderr_text();

  // Sends the message of kind `call` under that call id; the reply lands in
  // window.__replies[call]. The page's policy allows no eval: the kinds are
  // built here.
  const auto send = [&](const std::string& call) {
    auto sent = session->execute(R"(
      const [call] = arguments;
      const deep = (open, close) => open.repeat(75000) + 'null' + close.repeat(75000);
      const texts = {
        deep_args: () => '{"command":"preferences","args":' + deep('{"a":', '}') + '}',
        deep_args_text: () => JSON.stringify({ command: 'preferences', args: deep('{"a":', '}') }),
        deep_elsewhere: () => '{"command":"preferences","x":' + deep('[', ']') + '}',
        too_large: () => JSON.stringify({ command: 'save_preferences', args: { language: 'x'.repeat(1 << 21) } }),
        after: () => JSON.stringify({ command: 'preferences', args: '{}' }),
      };
      window.__replies ??= {};
      if (!window.__listening) {
        window.__listening = true;
        document.addEventListener('zorvel-bridge:reply', (e) => {
          const colon = e.detail.indexOf(':');
          window.__replies[e.detail.slice(0, colon)] = e.detail.slice(colon + 1);
        });
      }
      document.dispatchEvent(new CustomEvent('zorvel-bridge:request', { detail: call + ':' + texts[call]() }));
      return true;)",
        json::array({call}).dump());
    ASSERT_TRUE(sent) << sent.error();
  };
  const auto reply = [&](const std::string& call) -> std::string {
    auto value = session->execute("return (window.__replies ?? {})[arguments[0]] ?? null;", json::array({call}).dump());
    if (!value) return "(" + value.error() + ")";
    const json parsed = json::parse(*value, nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>() : "";
  };

  const std::string too_deep = R"(err:"invalid JSON: nested deeper than 256 levels")";
  const std::pair<std::string, std::string> cases[] = {
      {"deep_args", too_deep},
      {"deep_args_text", too_deep},
      {"deep_elsewhere", too_deep},
      {"too_large", R"(err:"bridge message refused: longer than 1048576 bytes")"},
  };
  for (const auto& [call, expected] : cases) {
    SCOPED_TRACE(call);
    send(call);
    std::string got;
    EXPECT_TRUE(zorvel::testing::eventually([&] { return !(got = reply(call)).empty(); }, 10s))
        << program->stderr_text();
    EXPECT_EQ(got, expected);
  }

  // The program is still there and answers a real command.
  send("after");
  std::string after;
  EXPECT_TRUE(zorvel::testing::eventually([&] { return !(after = reply("after")).empty(); }, 10s))
      << program->stderr_text();
  EXPECT_TRUE(after.starts_with("ok:{")) << after;
  EXPECT_NE(after.find(R"("language":"fr")"), std::string::npos) << after;
  EXPECT_FALSE(program->wait(0s)) << "the program ended:\n" << program->stderr_text();

  program->kill_group(SIGTERM);
  program->wait(5s);
}

TEST_F(PageSystemTest, AnInstanceThatIsNotAutomatedTakesNoEvents) {
  auto program = start_program({});
  ASSERT_TRUE(program);
  ASSERT_FALSE(desktop_->wait_for_window("^ZORVEL$").empty()) << program->stderr_text();
  emit("ptt-state", R"("net-1")");
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] { return program->stderr_text().find("not automated; ignored") != std::string::npos; }, 10s))
      << program->stderr_text();
  program->kill_group(SIGTERM);
  program->wait(5s);
}

TEST(Automation, AskedForByItsSwitchAfterTheProgram) {
  const std::vector<std::string> asked{"zorvel", "--automation"};
  const std::vector<std::string> program_only{"--automation"};
  const std::vector<std::string> plain{"zorvel", "zorvel://auth/complete"};
  EXPECT_EQ(automation::requested(asked), automation::available());
  EXPECT_FALSE(automation::requested(program_only));
  EXPECT_FALSE(automation::requested(plain));
}

}  // namespace
}  // namespace zorvel::desktop
