// The page in the real program, driven through WebKitGTK's own WebDriver:
// the page loads the native preferences record and follows native events.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "program/automation.h"
#include "zorvel/backend_double/server.h"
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
        heading: text('.login-content h1'),
        button: text('.login-button'),
      };)");
    return value ? json::parse(*value, nullptr, false) : json(value.error());
  };

  // The native record, not the page's defaults: French and high contrast.
  json page;
  EXPECT_TRUE(zorvel::testing::eventually([&] { return field(page = shown(), "heading") == "Bienvenue à bord."; }, 20s))
      << page.dump() << "\n" << program->stderr_text();
  EXPECT_EQ(field(page, "language"), "fr");
  EXPECT_EQ(field(page, "body"), "high-contrast   ");
  EXPECT_EQ(field(page, "button"), "Continuer avec Discord");

  // A record changed on the native side reaches the page at once.
  json changed = saved_preferences();
  changed["language"] = "en";
  changed["high_contrast"] = false;
  emit("preferences-updated", changed.dump());
  EXPECT_TRUE(zorvel::testing::eventually([&] { return field(page = shown(), "heading") == "Welcome aboard."; }, 10s))
      << page.dump() << "\n" << program->stderr_text();
  EXPECT_EQ(field(page, "language"), "en");
  EXPECT_EQ(field(page, "button"), "Continue with Discord");

  program->kill_group(SIGTERM);
  program->wait(5s);
}

// The title bar's buttons and its double click act on the real window, as
// a window manager sees it.
TEST_F(PageSystemTest, TheTitleBarDrivesTheRealWindow) {
  if (!zorvel::testing::have_tool("openbox") || !zorvel::testing::have_tool("xprop") ||
      !zorvel::testing::have_tool("xdotool")) {
    GTEST_SKIP() << "needs openbox, xprop and xdotool";
  }
  Process::Options wm_options;
  wm_options.env = desktop_->env();
  auto wm = Process::start({"openbox", "--sm-disable"}, wm_options);
  ASSERT_TRUE(wm);
  const int inspector = zorvel::testing::free_loopback_port();
  auto program = start_program({automation::kSwitch}, {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector)}});
  ASSERT_TRUE(program);
  const std::string id = desktop_->wait_for_window("^ZORVEL$");
  ASSERT_FALSE(id.empty()) << program->stderr_text();
  auto session = zorvel::testing::WebDriverSession::open(inspector, desktop_->env(), 30s);
  ASSERT_TRUE(session) << session.error() << "\n" << program->stderr_text();

  const auto window_state = [&] { return desktop_->tool({"xprop", "-id", id, "_NET_WM_STATE", "WM_STATE"}); };
  const auto maximized = [&] { return window_state().find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos; };
  // The tooltip of the maximise button: the page's own idea of the window.
  const auto page_button = [&] {
    return session->execute("return document.querySelector('.window-controls button:nth-child(2)')?.dataset.tooltip ?? null;")
        .value_or("");
  };
  const auto press = [&](int button) {
    return session->execute("document.querySelector('.window-controls button:nth-child(" + std::to_string(button) +
                            ")').click(); return true;");
  };
  // The pointer events the page saw, for the failure messages.
  ASSERT_TRUE(session->execute("window.__dbl = []; for (const kind of ['mousedown', 'mouseup', 'click', 'dblclick']) document.addEventListener(kind, (e) => window.__dbl.push(kind + e.detail), true); return 1;"));
  const auto clicks = [&] {
    return session->execute("return window.__dbl.join(' ');").value_or("?") + " " +
           desktop_->tool({"xdotool", "getwindowgeometry", "--shell", id});
  };
  // A real double click with the pointer, on the title text of the bar.
  const auto double_click_title = [&] {
    const auto place = session->execute(R"(
      const box = document.querySelector('.window-title span').getBoundingClientRect();
      return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];)");
    ASSERT_TRUE(place);
    const json at = json::parse(*place);
    const std::string geometry = desktop_->tool({"xdotool", "getwindowgeometry", "--shell", id});
    const auto value = [&](const std::string& key) {
      const auto from = geometry.find(key + "=");
      return from == std::string::npos ? 0 : std::stoi(geometry.substr(from + key.size() + 1));
    };
    desktop_->tool({"xdotool", "mousemove", "--sync", std::to_string(value("X") + at[0].get<int>()),
                    std::to_string(value("Y") + at[1].get<int>()), "click", "--repeat", "2", "--delay", "120", "1"});
  };

  ASSERT_TRUE(zorvel::testing::eventually([&] { return page_button() == R"("Agrandir")"; }, 20s))
      << page_button() << "\n" << program->stderr_text();
  ASSERT_FALSE(maximized()) << window_state();

  ASSERT_TRUE(press(2));
  EXPECT_TRUE(zorvel::testing::eventually(maximized, 10s)) << window_state();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return page_button() == R"("Restaurer")"; }, 10s)) << page_button();

  // One double click, one toggle: the drag region and the page do not both act.
  double_click_title();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return !maximized(); }, 10s)) << window_state() << clicks();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(maximized()) << "toggled a second time: " << window_state() << clicks();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return page_button() == R"("Agrandir")"; }, 10s)) << page_button();

  // A minimised window is hidden to the page, whose polls then rest.
  const auto visibility = [&] { return session->execute("return document.visibilityState;").value_or(""); };
  EXPECT_EQ(visibility(), R"("visible")");
  ASSERT_TRUE(press(1));
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] { return window_state().find("Iconic") != std::string::npos; }, 10s))
      << window_state();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return visibility() == R"("hidden")"; }, 10s)) << visibility();

  // The window goes with the script that closed it: the answer may be lost.
  (void)press(3);
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        return program->wait(0ms).has_value() ||
               desktop_->tool({"xdotool", "search", "--onlyvisible", "--name", "^ZORVEL$"}).empty();
      },
      10s));

  program->kill_group(SIGTERM);
  program->wait(5s);
  wm->kill_group(SIGTERM);
  wm->wait(5s);
}

// Signed in against the backend double, with its "Command" network active:
// a real press of the on-screen button reaches the native side, and the bar
// follows the transmission state the native side reports.
TEST_F(PageSystemTest, TheOnScreenButtonSendsPttAndTheBarFollowsTheNativeState) {
  for (const char* tool : {"dbus-send", "gnome-keyring-daemon", "secret-tool", "xdotool"}) {
    if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
  }
  namespace backend = zorvel::backend_double;
  auto started = backend::Server::start();
  ASSERT_TRUE(started) << started.error();
  auto double_server = std::move(*started);
  const std::string ca_file = desktop_->home() + "/test-ca.pem";
  ASSERT_TRUE(double_server->write_ca(ca_file));
  // A user whose tours are done (the double's own records carry no tutorial
  // progress), so none opens over the shell; no events.
  double_server->script("GET", "/api/v1/me",
                        backend::Reply::json(200, json{{"id", std::string(backend::kDefaultUser)},
                                                       {"name", "Operator One"},
                                                       {"discord_id", "100000000000000001"},
                                                       {"avatar", nullptr},
                                                       {"tutorial_progress", {{"client", {{"completed", true}}}}}}
                                                      .dump()),
                        0);
  double_server->script("GET", "/api/v1/me/operations", backend::Reply::json(200, "[]"), 0);

  auto keyring = desktop_->start_keyring();
  ASSERT_TRUE(keyring) << keyring.error();
  const auto stored = desktop_->store_secret(double_server->issue_session(backend::kDefaultUser, 3600s).json());
  ASSERT_TRUE(stored) << stored.error();

  constexpr const char* kCommand = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  json preferences = saved_preferences();
  preferences["language"] = "en";
  preferences["high_contrast"] = false;
  preferences["setup_completed"] = true;
  preferences["organization"] = std::string(backend::kDefaultOrganization);
  preferences["active_network"] = kCommand;
  std::ofstream(fs::path(desktop_->home()) / "config" / "com.zorvel.app" / "preferences.json") << preferences.dump();

  const int inspector = zorvel::testing::free_loopback_port();
  auto program = start_program({automation::kSwitch}, {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector)},
                                                       {"ZORVEL_DEV_API_URL", double_server->base_url()},
                                                       {"ZORVEL_DEV_CA_FILE", ca_file}});
  ASSERT_TRUE(program);
  const std::string id = desktop_->wait_for_window("^ZORVEL$");
  ASSERT_FALSE(id.empty()) << program->stderr_text();
  auto session = zorvel::testing::WebDriverSession::open(inspector, desktop_->env(), 30s);
  ASSERT_TRUE(session) << session.error() << "\n" << program->stderr_text();

  const auto shown = [&]() -> json {
    auto value = session->execute(R"(
      const text = (selector) => document.querySelector(selector)?.textContent ?? null;
      const button = document.querySelector('.ptt-compact');
      const box = button?.getBoundingClientRect();
      return {
        network: text('.transmission-network strong'),
        label: text('.ptt-compact span'),
        enabled: button ? !button.disabled : false,
        transmitting: button ? button.classList.contains('transmitting') : false,
        error: text('.page-content [role="alert"]') ?? '',
        at: box ? [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] : null,
        screen: document.querySelector('[data-screen]')?.dataset.screen ?? null,
        shown: document.body.innerText.slice(0, 300),
      };)");
    return value ? json::parse(*value, nullptr, false) : json(value.error());
  };
  json page;
  ASSERT_TRUE(zorvel::testing::eventually(
      [&] {
        page = shown();
        return field(page, "network") == "Command" && page.value("enabled", false);
      },
      30s))
      << page.dump() << "\n" << program->stderr_text();
  EXPECT_EQ(field(page, "label"), "Push to talk");

  // The pointer held on the button: the press goes out at once, and the
  // native side answers it with a transmission state or a refusal.
  const std::string geometry = desktop_->tool({"xdotool", "getwindowgeometry", "--shell", id});
  const auto value = [&](const std::string& key) {
    const auto from = geometry.find(key + "=");
    return from == std::string::npos ? 0 : std::stoi(geometry.substr(from + key.size() + 1));
  };
  const std::string x = std::to_string(value("X") + page["at"][0].get<int>());
  const std::string y = std::to_string(value("Y") + page["at"][1].get<int>());
  desktop_->tool({"xdotool", "mousemove", "--sync", x, y, "mousedown", "1"});
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        page = shown();
        return page.value("transmitting", false) || !field(page, "error").empty();
      },
      10s))
      << page.dump() << "\n" << program->stderr_text();
  desktop_->tool({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(zorvel::testing::eventually([&] { return !shown().value("transmitting", true); }, 10s)) << shown().dump();

  emit("ptt-state", std::string("\"") + kCommand + "\"");
  EXPECT_TRUE(zorvel::testing::eventually([&] { return field(page = shown(), "label") == "Transmitting"; }, 10s))
      << page.dump();
  EXPECT_TRUE(page.value("transmitting", false));
  emit("ptt-state", "null");
  EXPECT_TRUE(zorvel::testing::eventually([&] { return field(page = shown(), "label") == "Push to talk"; }, 10s))
      << page.dump();

  program->kill_group(SIGTERM);
  program->wait(5s);
  keyring->kill_group(SIGTERM);
  keyring->wait(5s);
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
