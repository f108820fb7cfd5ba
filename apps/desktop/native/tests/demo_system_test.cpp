// The local demo as ./dev run starts it, headless: the launcher brings up the
// doubles, the demo speaker and the program; through WebKitGTK's WebDriver the
// first user signs in (a stand-in browser completes the double's page), picks
// the organisation, joins
// the network the speaker talks on and hears it, a second instance started
// with --second signs in as the second user, hears the first one's
// push-to-talk button, and quitting the first program leaves no process and
// no listening port behind; the same walk also works where loopback is the
// only network.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_dialog.h"
#include "program/automation.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/webdriver.h"
#include "sound_checks.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zorvel::testing::Process;
using sound_checks::crossings_per_second;
using sound_checks::record;
using sound_checks::rms;
namespace fs = std::filesystem;

// The launcher and the build it runs from; none in a build without the demo.
#if defined(ZORVEL_DEMO_LAUNCHER)
constexpr const char* kLauncher = ZORVEL_DEMO_LAUNCHER;
constexpr const char* kBuildDir = ZORVEL_BUILD_DIR;
#else
constexpr const char* kLauncher = "";
constexpr const char* kBuildDir = "";
#endif

// The demo world's organisation and networks (testing/demo/demo-world.json).
constexpr const char* kHarbourRescue = "0de30000-1a2b-4c3d-8e4f-000000000001";
constexpr const char* kOperations = "0de30000-1a2b-4c3d-8e4f-100000000001";
constexpr const char* kHarbourControl = "0de30000-1a2b-4c3d-8e4f-100000000002";
constexpr const char* kHarbourRadio = "0de30000-1a2b-4c3d-8e4f-100000000004";
constexpr const char* kSam = "d1e0a5b2-0002-4c3d-8e4f-5a6b7c8d9e02";

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The key=value lines of the launcher's state file.
std::map<std::string, std::string> read_state(const fs::path& path) {
  std::map<std::string, std::string> values;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Set in the run that the offline case starts in a network namespace of its own.
constexpr const char* kLoopbackOnly = "ZORVEL_TEST_LOOPBACK_ONLY";

// The names of the interfaces that are up, loopback or not.
std::vector<std::string> interfaces_up(bool loopback) {
  std::vector<std::string> names;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return names;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
    if (((entry->ifa_flags & IFF_LOOPBACK) != 0) == loopback) names.emplace_back(entry->ifa_name);
  }
  ::freeifaddrs(list);
  return names;
}

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// Pids of the process group, read from /proc.
std::vector<pid_t> group_members(pid_t group, const std::string& comm = {}) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, parent, pgid;
    rest >> state >> parent >> pgid;
    if (state == "Z" || pgid != std::to_string(group)) continue;
    if (!comm.empty() && stat.substr(open + 1, close - open - 1) != comm) continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

class DemoSystemTest : public ::testing::Test {
 protected:
  struct Instance {
    std::optional<Process> launcher;
    std::optional<zorvel::testing::WebDriverSession> page;
    int inspector = 0;
  };

  void SetUp() override {
    if (*kLauncher == '\0') GTEST_SKIP() << "this build has no demo";
    if (!automation::available()) GTEST_SKIP() << "a release build has no automation mode";
    for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool",
                             "WebKitWebDriver", "curl", "xdg-mime", "xdg-open", "pactl", "pacat", "parec", "ss"}) {
      if (!zorvel::testing::have_tool(tool)) {
        if (std::getenv("ZORVEL_TEST_SERVICES") != nullptr) FAIL() << "missing " << tool;
        GTEST_SKIP() << "needs " << tool;
      }
    }
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the services harness's sound server";
    if (std::getenv(kLoopbackOnly) != nullptr) {
      ASSERT_EQ(interfaces_up(false), std::vector<std::string>{}) << "not a loopback-only network";
      ASSERT_FALSE(interfaces_up(true).empty()) << "no loopback";
    }
    // Tall enough for the console's reference size.
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-demo", 1280, 900);
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    home_ = desktop_->home();
    start_keyring();
    const auto browser = desktop_->install_sign_in_browser();
    ASSERT_TRUE(browser) << browser.error();
    // A's microphone is a feed's monitor of its own, so that its tone never
    // reaches another test's ci_mic.
    for (const char* role : {"a_sink", "b_sink", "a_feed", "quiet_feed"}) {
      const auto id = zorvel::testing::run_capture({"pactl", "load-module", "module-null-sink",
                                                    "sink_name=" + sink(role), "format=s16le", "rate=48000",
                                                    "channels=1"});
      ASSERT_TRUE(id) << sink(role);
      modules_.push_back(id->substr(0, id->find('\n')));
    }
  }

  void TearDown() override {
    for (Instance* instance : {&b_, &a_}) {
      instance->page.reset();
      if (instance->launcher) {
        instance->launcher->kill_group(SIGTERM);
        instance->launcher->wait(10s);
      }
    }
    if (tone_) {
      tone_->kill_group(SIGTERM);
      tone_->wait(5s);
    }
    if (keyring_) {
      keyring_->kill_group(SIGTERM);
      keyring_->wait(5s);
    }
    for (const auto& id : modules_) zorvel::testing::run_capture({"pactl", "unload-module", id});
  }

  void start_keyring() {
    auto keyring = desktop_->start_keyring();
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_.emplace(std::move(*keyring));
  }

  // The sound server is shared by tests that run side by side: a second
  // sink of one name would be renamed, and its owner's teardown would take
  // away the other test's devices.
  static std::string sink(const std::string& role) {
    return "zorvel_demo_" + role + "_" + std::to_string(::getpid());
  }

  fs::path state_file() const {
    return fs::path(desktop_->env().at("XDG_RUNTIME_DIR")) / ("zorvel-demo-" + std::to_string(getuid()) + ".state");
  }

  // The launcher as ./dev run calls it, the program automated.
  void start(Instance& instance, bool second, const std::string& input, const std::string& output) {
    instance.inspector = zorvel::testing::free_loopback_port();
    Process::Options options;
    options.env = desktop_->env();
    // The launcher itself must keep the update check on the machine.
    options.env.erase("ZORVEL_DEV_UPDATE_URL");
    options.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(instance.inspector);
    options.env["ZORVEL_DEMO_INPUT"] = input;
    options.env["ZORVEL_DEMO_OUTPUT"] = output;
    options.env["STANDIN_USER"] = second ? "2" : "1";
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND", "BROWSER", "XDG_CURRENT_DESKTOP", "ZORVEL_DEV_API_URL",
                     "ZORVEL_DEV_CA_FILE", "ZORVEL_DEV_PROFILE"};
    std::vector<std::string> argv = {"bash", kLauncher, kBuildDir};
    if (second) argv.push_back("--second");
    argv.push_back(std::string(automation::kSwitch));
    instance.launcher = Process::start(argv, options);
    ASSERT_TRUE(instance.launcher);
    auto page = zorvel::testing::WebDriverSession::open(instance.inspector, desktop_->env(), 60s);
    ASSERT_TRUE(page) << page.error() << "\n" << instance.launcher->stderr_text();
    instance.page.emplace(std::move(*page));
  }

  static json run(Instance& instance, const std::string& script, const json& args = json::array()) {
    auto value = instance.page->execute(script, args.dump());
    if (!value) return json(value.error());
    return json::parse(*value, nullptr, false);
  }
  static bool wait_for(Instance& instance, const std::string& selector, std::chrono::seconds timeout = 30s) {
    return zorvel::testing::eventually(
        [&] {
          return run(instance, "return document.querySelector(" + json(selector).dump() + ") !== null;") == json(true);
        },
        timeout, 200ms);
  }
  static json click(Instance& instance, const std::string& selector) {
    return run(instance, "const e = document.querySelector(" + json(selector).dump() +
                             "); if (!e || e.disabled) return false; e.click(); return true;");
  }
  // The on-screen push-to-talk button, pressed or released as a pointer does.
  static json press(Instance& instance, bool down) {
    return run(instance, std::string("const b = document.querySelector('[data-tour=\"ptt\"]'); if (!b || b.disabled) "
                                     "return false; b.dispatchEvent(new PointerEvent('") +
                             (down ? "pointerdown" : "pointerup") +
                             "', { bubbles: true, pointerId: 1 })); return true;");
  }

  // Signs in through the sign-in screen's button and the stand-in browser,
  // and picks the harbour's organisation when the user has a choice.
  void sign_in(Instance& instance, const std::string& who, bool pick) {
    ASSERT_TRUE(wait_for(instance, ".login-button", 60s)) << instance.launcher->stderr_text();
    EXPECT_EQ(click(instance, ".login-button"), json(true));
    if (pick) {
      ASSERT_TRUE(wait_for(instance, ".login-organization select", 60s))
          << run(instance, "return document.body.innerText;") << "\n"
          << instance.launcher->stderr_text();
      EXPECT_EQ(run(instance, std::string(R"(
        const select = document.querySelector('.login-organization select');
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, ')") +
                                  kHarbourRescue + R"(');
        select.dispatchEvent(new Event('change', { bubbles: true }));
        return select.options.length;)"),
                json(3))
          << "a placeholder and the two organisations";
    }
    // A first-time user is offered the communications page's tours at once.
    ASSERT_TRUE(wait_for(instance, ".learning-workspace[data-chapter=\"welcome\"]", 60s))
        << run(instance, "return document.body.innerText;") << "\n"
        << instance.launcher->stderr_text();
    EXPECT_EQ(click(instance, ".learning-popover-actions button"), json(true)) << "the tour's Skip";
    ASSERT_TRUE(wait_for(instance, ".app-shell", 60s))
        << run(instance, "return document.body.innerText;") << "\n"
        << instance.launcher->stderr_text();
    EXPECT_EQ(read_file(home_ + "/browser-" + who + ".log"), "303 zorvel://auth/complete");
    EXPECT_NE(run(instance, "return document.querySelector('.app-shell').innerText;").dump().find("Harbour Rescue"),
              std::string::npos);
  }

  // The help centre's note of each listed chapter ("" when not done), read
  // after opening it from the sidebar.
  static json help_notes(Instance& instance) {
    EXPECT_EQ(click(instance, ".sidebar nav button"), json(true)) << "the help button";
    EXPECT_TRUE(wait_for(instance, ".learning-article")) << run(instance, "return document.body.innerText;");
    return run(instance, R"(
      const notes = {};
      for (const a of document.querySelectorAll('.learning-article'))
        notes[a.dataset.chapter] = a.querySelector('small')?.textContent ?? '';
      return notes;)");
  }
  static void close_help(Instance& instance) {
    EXPECT_EQ(click(instance, ".learning-actions button:last-child"), json(true));
    EXPECT_TRUE(wait_for(instance, ".app-shell")) << run(instance, "return document.body.innerText;");
  }

  static bool until(Instance& instance, const std::string& condition, std::chrono::seconds timeout = 30s) {
    return zorvel::testing::eventually(
        [&] { return run(instance, "return Boolean(" + condition + ");") == json(true); }, timeout, 200ms);
  }
  static std::string text(Instance& instance, const std::string& selector) {
    const json value = run(instance, "return document.querySelector(arguments[0])?.textContent ?? null;", {selector});
    return value.is_string() ? value.get<std::string>() : "";
  }
  // Clicks the enabled button inside `scope` whose text is `caption`, once offered.
  static void press_button(Instance& instance, const std::string& caption,
                           const std::string& scope = ".radio-console") {
    ASSERT_TRUE(until(instance, "[...document.querySelectorAll(" + json(scope + " button").dump() +
                                    ")].some((b) => b.textContent.trim() === " + json(caption).dump() +
                                    " && !b.disabled)"))
        << caption << " never offered\n" << run(instance, "return document.body.innerText;");
    run(instance,
        "[...document.querySelectorAll(arguments[0])].find((b) => b.textContent.trim() === arguments[1]).click(); "
        "return true;",
        {scope + " button", caption});
  }
  // The button of a library row, the row found by its title.
  static std::string row_button(const std::string& title, const std::string& caption) {
    return "[...([...document.querySelectorAll('.media-table tbody tr')]"
           ".find((r) => r.cells[0]?.textContent.startsWith(" + json(title).dump() + "))"
           "?.querySelectorAll('button') ?? [])]"
           ".find((b) => (b.textContent === " + json(caption).dump() + " || b.getAttribute('aria-label') === " +
           json(caption).dump() + ") && !b.disabled)";
  }
  // Sets a field's value as typing does, so the page's own handler sees it.
  static void type(Instance& instance, const std::string& selector, const std::string& value) {
    run(instance, R"(const field = document.querySelector(arguments[0]);
                     const select = field instanceof HTMLSelectElement;
                     const proto = select ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
                     Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, arguments[1]);
                     field.dispatchEvent(new Event(select ? 'change' : 'input', { bubbles: true }));
                     return true;)",
        {selector, value});
  }
  // The Radio page, its first-visit tour skipped as the sign-in's was.
  static void open_console(Instance& instance) {
    ASSERT_EQ(click(instance, "[data-tour=\"nav-radio\"]"), json(true))
        << run(instance, "return document.body.innerText;");
    ASSERT_TRUE(zorvel::testing::eventually(
        [&] {
          return run(instance, R"(
            if (document.querySelector('.learning-workspace')) {
              document.querySelector('.learning-popover-actions button')?.click();
              return false;
            }
            return document.querySelector('.radio-on-air') !== null;)") == json(true);
        },
        30s, 200ms))
        << run(instance, "return document.body.innerText;");
  }
  // Joins a network from the communications page, once its voice connects.
  static void join_network(Instance& instance, const std::string& network) {
    const std::string row = "tr[data-network=\"" + network + "\"]";
    ASSERT_TRUE(wait_for(instance, row + " button.small-button:not(.network-members-button)"))
        << run(instance, "return document.body.innerText;");
    EXPECT_EQ(click(instance, row + " button.small-button:not(.network-members-button)"), json(true));
    ASSERT_TRUE(wait_for(instance, row + " .network-status .dot.ok"))
        << run(instance, "return document.body.innerText;");
  }
  // The program the instance's launcher runs, and the ffmpeg it broadcasts with.
  std::size_t decoders(const Instance& instance) {
    const auto programs = group_members(instance.launcher->pid(), "zorvel");
    return programs.size() != 1 ? 0 : zorvel::testing::children_named(programs[0], "ffmpeg").size();
  }
  // The first user's window at the console's reference size, in a language;
  // kept as the console's reference screenshot with ZORVEL_UPDATE_SCREENSHOTS=1.
  void screenshot_console(Instance& instance, const std::string& window, const std::string& language,
                          const std::string& on_air) {
    EXPECT_EQ(run(instance, R"(
      return window.__ZORVEL__.invoke('preferences').then((reply) => {
        const record = { ...(reply.preferences ?? reply), language: arguments[0] };
        return window.__ZORVEL__.invoke('save_preferences', { value: record });
      }).then(() => true, (error) => String(error));)",
                  {language}),
              json(true));
    ASSERT_TRUE(until(instance,
                      "document.querySelector('.on-air-indicator.live')?.textContent === " + json(on_air).dump()))
        << text(instance, ".on-air-indicator");
    desktop_->tool({"xdotool", "windowmove", "--sync", window, "0", "0"});
    desktop_->tool({"xdotool", "windowraise", window});
    desktop_->tool({"xdotool", "windowsize", "--sync", window, "1280", "850"});
    ASSERT_TRUE(until(instance, "window.innerWidth === 1280 && window.innerHeight === 850"))
        << run(instance, "return [window.innerWidth, window.innerHeight];");
    // Drawn at the new size before it is taken.
    run(instance,
        "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
    const fs::path shot = home_ + "/radio-console-" + language + ".png";
    // From the screen: the web view's own surface reads back black.
    desktop_->tool({"import", "-window", "root", "-crop", "1280x850+0+0", "+repage", shot.string()}, 30s);
    ASSERT_TRUE(fs::exists(shot)) << "no screenshot of the console";
    if (std::getenv("ZORVEL_UPDATE_SCREENSHOTS") != nullptr) {
      const fs::path kept = fs::path(ZORVEL_SOURCE_DIR) / "testing" / "demo" / "screenshots" / shot.filename();
      fs::create_directories(kept.parent_path());
      fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
    }
  }

  void play_tone_into_a() {
    tone_ = sound_checks::play_tone(sink("a_feed"), home_ + "/tone.raw", 60);
    ASSERT_TRUE(tone_);
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::optional<Process> keyring_;
  std::optional<Process> tone_;
  std::string home_;
  std::vector<std::string> modules_;
  Instance a_, b_;
};

TEST_F(DemoSystemTest, TwoDemoUsersSignInHearTheSpeakerAndEachOtherAndQuittingLeavesNothing) {
  start(a_, false, sink("a_feed") + ".monitor", sink("a_sink"));
  ASSERT_FALSE(HasFatalFailure());
  const auto state = read_state(state_file());
  ASSERT_TRUE(state.contains("api_url") && state.contains("media_url")) << read_file(state_file());
  const fs::path temp = state.at("temp");
  sign_in(a_, "1", true);
  ASSERT_FALSE(HasFatalFailure());

  // A joins the network the speaker talks on, and hears it.
  const std::string harbour = std::string("tr[data-network=\"") + kHarbourControl + "\"]";
  ASSERT_TRUE(wait_for(a_, harbour + " button.small-button:not(.network-members-button)"))
      << run(a_, "return document.body.innerText;");
  EXPECT_EQ(click(a_, harbour + " button.small-button:not(.network-members-button)"), json(true));
  ASSERT_TRUE(wait_for(a_, harbour + " .network-status .dot.ok")) << run(a_, "return document.body.innerText;");
  double speech = 0;
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        speech = rms(record(sink("a_sink")));
        return speech > 300.0;
      },
      40s, 10ms))
      << "A does not hear the demo speaker (" << speech << ")";
  // Who A hears is among the network's members.
  EXPECT_EQ(click(a_, harbour + " .network-members-button"), json(true));
  ASSERT_TRUE(wait_for(a_, ".network-members-list")) << run(a_, "return document.body.innerText;");
  EXPECT_EQ(run(a_, "return [...document.querySelectorAll('.network-members-list li')].map(e => e.textContent.trim())"
                    ".sort();"),
            json({"Alex", "Harbour Master"}));
  EXPECT_EQ(click(a_, ".network-members-modal .row button.icon-button"), json(true));

  // The second user, from the same command, talks to A on Operations.
  start(b_, true, sink("quiet_feed") + ".monitor", sink("b_sink"));
  ASSERT_FALSE(HasFatalFailure());
  sign_in(b_, "2", false);
  ASSERT_FALSE(HasFatalFailure());
  const std::string operations = std::string("tr[data-network=\"") + kOperations + "\"]";
  ASSERT_TRUE(wait_for(b_, operations + " .network-status .dot.ok")) << run(b_, "return document.body.innerText;");

  EXPECT_EQ(click(a_, operations + " .network-name-button"), json(true));
  ASSERT_TRUE(wait_for(a_, "[data-tour=\"ptt\"]:not([disabled])")) << run(a_, "return document.body.innerText;");
  play_tone_into_a();
  ASSERT_FALSE(HasFatalFailure());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(rms(record(sink("b_sink"))), 100.0) << "B hears A before A presses the button";
  ASSERT_EQ(press(a_, true), json(true));
  std::vector<std::int16_t> heard;
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        heard = record(sink("b_sink"));
        return rms(heard) > 1000.0;
      },
      20s, 10ms))
      << "B does not hear A's push-to-talk (" << rms(heard) << ")";
  EXPECT_NEAR(crossings_per_second(heard), 880.0, 80.0) << "B hears something other than A's tone";
  EXPECT_EQ(press(a_, false), json(true));

  // Quitting A's program stops everything the demo started, B's program too.
  a_.page.reset();
  b_.page.reset();
  const auto programs = group_members(a_.launcher->pid(), "zorvel");
  ASSERT_EQ(programs.size(), 1u);
  ASSERT_EQ(::kill(programs[0], SIGTERM), 0);
  EXPECT_TRUE(a_.launcher->wait(30s).has_value()) << "the launcher does not end";
  EXPECT_TRUE(b_.launcher->wait(30s).has_value()) << "the second instance does not end";
  for (const Instance* instance : {&a_, &b_}) {
    const pid_t group = instance->launcher->pid();
    EXPECT_TRUE(zorvel::testing::eventually([&] { return group_members(group).empty(); }, 10s))
        << "left in the group: " << json(group_members(group)).dump();
  }
  const std::string listening = zorvel::testing::run_capture({"ss", "-Hltn"}).value_or("?");
  for (int port : {port_of(state.at("api_url")), port_of(state.at("media_url")), a_.inspector, b_.inspector}) {
    EXPECT_EQ(listening.find(":" + std::to_string(port) + " "), std::string::npos) << port << "\n" << listening;
  }
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_FALSE(fs::exists(temp));
}

// The radio as a newcomer finds it: the station on automation, YouTube
// plainly unavailable (the demo has no internet), a sample media imported
// from where the file dialog opens, taken on air and heard by the second user
// on the station's network; a share reaches the second user, whose playing it
// takes the station over.
TEST_F(DemoSystemTest, TheFirstUserRunsTheStationAndTheSecondHearsItReceivesAShareAndTakesOver) {
  for (const char* tool : {"xdotool", "import", "ffmpeg", "ffprobe"}) {
    if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
  }
  start(a_, false, sink("quiet_feed") + ".monitor", sink("a_sink"));
  ASSERT_FALSE(HasFatalFailure());
  sign_in(a_, "1", true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string window = desktop_->wait_for_window("^ZORVEL$");
  ASSERT_FALSE(window.empty());
  ASSERT_NO_FATAL_FAILURE(open_console(a_));

  // The station is on air on automation, its clock running up to the end
  // of the tone bed.
  EXPECT_EQ(text(a_, ".radio-on-air .eyebrow"), "Harbour FM");
  EXPECT_EQ(text(a_, ".radio-on-air h2"), "Tone Bed");
  EXPECT_EQ(text(a_, ".radio-on-air .muted"), "Harbour Radio \u00b7 Harbour FM");
  EXPECT_TRUE(until(a_, "document.querySelector('.on-air-indicator.live')"));
  const std::string started = text(a_, ".radio-timeline span");
  EXPECT_TRUE(until(a_, "((shown) => shown === '0:45' || shown !== " + json(started).dump() +
                            ")(document.querySelector('.radio-timeline span')?.textContent)"))
      << "the station's clock stands at " << started;

  // YouTube import says that yt-dlp is unavailable, and asks nothing outside.
  type(a_, ".youtube-import input", "https://www.youtube.com/watch?v=demo");
  ASSERT_NO_FATAL_FAILURE(press_button(a_, "Analyze"));
  EXPECT_TRUE(until(a_, "document.querySelector('.youtube-import .youtube-failure')?.textContent === "
                        "'yt-dlp is unavailable on this installation.'"))
      << run(a_, "return document.body.innerText;");
  EXPECT_EQ(desktop_->outside_connections(), std::vector<std::string>{});
  // Editing the address clears the failure.
  type(a_, ".youtube-import input", "");
  EXPECT_TRUE(until(a_, "!document.querySelector('.youtube-import .youtube-failure')"));

  // The dialog opens among the sample media: the bare name finds it.
  ASSERT_NO_FATAL_FAILURE(press_button(a_, "Add an audio file"));
  answer_file_dialog(*desktop_, window, "Tone Bed.flac", [&] { return a_.launcher->stderr_text(); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(until(a_, row_button("Tone Bed", "Play now"), 60s))
      << run(a_, "return document.querySelector('.radio-console')?.innerText;") << "\n" << a_.launcher->stderr_text();

  // The second user listens on the station's network and watches the console.
  start(b_, true, sink("quiet_feed") + ".monitor", sink("b_sink"));
  ASSERT_FALSE(HasFatalFailure());
  sign_in(b_, "2", false);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(join_network(b_, kHarbourRadio));
  ASSERT_NO_FATAL_FAILURE(open_console(b_));

  // A takes the station and plays the sample; B's console names A.
  ASSERT_NO_FATAL_FAILURE(press_button(a_, "Take control"));
  ASSERT_TRUE(until(a_, "[...document.querySelectorAll('.radio-transport button')].some((b) => b.textContent === "
                        "'Return to automation')"))
      << run(a_, "return document.querySelector('.radio-on-air')?.innerText;");
  EXPECT_TRUE(until(b_, "document.querySelector('.radio-on-air .muted')?.textContent === 'Harbour Radio \u00b7 Alex'"))
      << text(b_, ".radio-on-air .muted");
  ASSERT_TRUE(until(a_, row_button("Tone Bed", "Play now")));
  ASSERT_EQ(run(a_, row_button("Tone Bed", "Play now") + ".click(); return true;"), json(true));
  ASSERT_TRUE(until(a_, "document.querySelector('.radio-on-air h2')?.textContent === 'Tone Bed' && "
                        "document.querySelector('.radio-transport button')?.textContent === 'Pause'",
                    40s))
      << run(a_, "return document.querySelector('.radio-on-air')?.innerText;") << "\n" << a_.launcher->stderr_text();
  EXPECT_TRUE(until(b_, "document.querySelector('.radio-on-air h2')?.textContent === 'Tone Bed' && "
                        "document.querySelector('.radio-on-air .muted')?.textContent === 'Harbour Radio \u00b7 Alex'"))
      << run(b_, "return document.querySelector('.radio-on-air')?.innerText;");
  EXPECT_TRUE(zorvel::testing::eventually([&] { return decoders(a_) == 1; }, 20s)) << decoders(a_) << " ffmpeg";
  // Taking control found the media automation played in A's library: no
  // error on the way.
  EXPECT_EQ(text(a_, ".error[role=\"alert\"]"), "");

  // B hears the tone on the station's network.
  std::vector<std::int16_t> heard;
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        heard = record(sink("b_sink"));
        return rms(heard) > 300.0;
      },
      40s, 10ms))
      << "B does not hear the station (" << rms(heard) << ")";
  // Twice the tone bed's 440 Hz, give or take what the codec does to it.
  EXPECT_NEAR(crossings_per_second(heard), 880.0, 120.0) << "B hears something other than the tone bed";

  ASSERT_NO_FATAL_FAILURE(screenshot_console(a_, window, "fr", "\u00c0 l\u2019antenne"));
  ASSERT_NO_FATAL_FAILURE(screenshot_console(a_, window, "en", "On air"));

  // A shares the sample with B, whose console receives it.
  ASSERT_TRUE(until(a_, "[...document.querySelectorAll('.radio-console select option')].some((o) => o.value === " +
                            json(kSam).dump() + ")"))
      << run(a_, "return document.querySelector('.radio-console')?.innerText;");
  type(a_, ".radio-console select[aria-label=\"Choose an operator\"]", kSam);
  ASSERT_TRUE(until(a_, row_button("Tone Bed", "Share with an operator")));
  run(a_, row_button("Tone Bed", "Share with an operator") + ".click(); return true;");
  ASSERT_TRUE(until(a_, "document.querySelector('.transfer-splash')?.textContent.includes('Complete')", 60s))
      << run(a_, "return document.querySelector('.transfer-splash')?.innerText ?? null;");
  ASSERT_NO_FATAL_FAILURE(press_button(a_, "Close", ".transfer-splash"));
  ASSERT_NO_FATAL_FAILURE(press_button(b_, "Receive"));
  ASSERT_TRUE(until(b_, "document.querySelector('.transfer-splash')?.textContent.includes('Complete')", 60s))
      << run(b_, "return document.querySelector('.transfer-splash')?.innerText ?? null;");
  EXPECT_NE(text(b_, ".transfer-splash").find("Alex"), std::string::npos) << text(b_, ".transfer-splash");
  ASSERT_NO_FATAL_FAILURE(press_button(b_, "Close", ".transfer-splash"));
  ASSERT_TRUE(until(b_, "[...document.querySelectorAll('.media-table tbody tr')].some((r) => "
                        "r.cells[0]?.textContent.startsWith('Tone Bed') && "
                        "r.cells[1]?.textContent === 'Shared by an operator')"))
      << run(b_, "return document.querySelector('.media-table')?.innerText;");

  // B plays it: the station is B's, and A's broadcast ends with its ffmpeg.
  ASSERT_TRUE(until(b_, row_button("Tone Bed", "Play now")));
  run(b_, row_button("Tone Bed", "Play now") + ".click(); return true;");
  EXPECT_TRUE(
      until(a_, "document.querySelector('.radio-on-air .muted')?.textContent === 'Harbour Radio \u00b7 Sam'", 40s))
      << text(a_, ".radio-on-air .muted");
  EXPECT_TRUE(zorvel::testing::eventually([&] { return decoders(a_) == 0; }, 20s))
      << "A's broadcast outlived B's takeover: " << decoders(a_) << " ffmpeg";
  EXPECT_TRUE(zorvel::testing::eventually([&] { return decoders(b_) == 1; }, 20s)) << decoders(b_) << " ffmpeg";
  EXPECT_TRUE(until(b_, "document.querySelector('.radio-transport button')?.textContent === 'Pause'"))
      << run(b_, "return document.querySelector('.radio-on-air')?.innerText;");
  EXPECT_EQ(desktop_->outside_connections(), std::vector<std::string>{});
}

// The same walk on a machine whose only interface is loopback, as on an
// offline laptop: the media connections have no other address to use. The
// case reruns this binary in a network namespace of its own.
TEST(DemoOfflineTest, TwoDemoUsersHearEachOtherWithOnlyLoopback) {
  if (*kLauncher == '\0') GTEST_SKIP() << "this build has no demo";
  if (!automation::available()) GTEST_SKIP() << "a release build has no automation mode";
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the services harness's sound server";
  for (const char* tool : {"unshare", "ip"}) {
    if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
  }
  // A user namespace makes it work without root too, where the kernel allows it.
  if (!zorvel::testing::run_capture({"unshare", "-rn", "true"})) GTEST_SKIP() << "no network namespace on this machine";
  const std::string walk = "DemoSystemTest.TwoDemoUsersSignInHearTheSpeakerAndEachOtherAndQuittingLeavesNothing";
  Process::Options options;
  options.env[kLoopbackOnly] = "1";
  auto run = Process::start({"unshare", "-rn", "sh", "-c", "ip link set lo up && exec \"$0\" --gtest_filter=\"$1\"",
                             fs::read_symlink("/proc/self/exe").string(), walk},
                            options);
  ASSERT_TRUE(run);
  const auto status = run->wait(600s);
  if (!status) run->kill_group(SIGKILL);
  const std::string out = run->stdout_text();
  EXPECT_EQ(status, 0) << out << run->stderr_text();
  // Ran and passed: neither skipped nor filtered away.
  EXPECT_NE(out.find("[       OK ] " + walk), std::string::npos) << out;
}

// The backend records what the tours report: the first run, skipped at
// sign-in, and a replayed chapter finished from the help centre stay so
// after the page is loaded again from the backend's record.
TEST_F(DemoSystemTest, AFirstTimeUserSkipsAndFinishesToursAndTheBackendKeepsThem) {
  start(a_, false, sink("a_feed") + ".monitor", sink("a_sink"));
  ASSERT_FALSE(HasFatalFailure());
  sign_in(a_, "1", true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string skipped = "Skipped \u00b7 replay available";
  const std::string completed = "Completed \u00b7 replay available";
  json expected = {{"welcome", skipped}, {"audio", ""},     {"networks", skipped}, {"ptt", skipped},
                   {"events", ""},       {"mix", skipped},  {"overlay", ""},       {"diagnostics", ""},
                   {"bindings", ""},     {"radio", ""}};
  // The radio's chapter too: the demo's users are the station's operators.
  EXPECT_EQ(help_notes(a_), expected) << "nothing but the skipped run is done";

  // Replaying the welcome chapter to its end records it as completed.
  EXPECT_EQ(click(a_, ".learning-article[data-chapter=\"welcome\"]"), json(true));
  ASSERT_TRUE(wait_for(a_, ".learning-workspace[data-chapter=\"welcome\"]"));
  std::string last_label;
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        if (run(a_, "return document.querySelector('.learning-article') !== null;") == json(true)) return true;
        const json label = run(a_, R"(
          const next = document.querySelector('.learning-popover footer button.primary');
          if (!next || next.disabled) return null;
          const text = next.textContent;
          next.click();
          return text;)");
        if (label.is_string()) last_label = label;
        return false;
      },
      60s, 200ms))
      << run(a_, "return document.body.innerText;");
  EXPECT_EQ(last_label, "Finish this tutorial");
  EXPECT_EQ(run(a_, "return document.querySelector('.learning-error')?.textContent ?? '';"), json(""));
  close_help(a_);
  expected["welcome"] = completed;
  EXPECT_EQ(help_notes(a_), expected);
  close_help(a_);

  // A page loaded anew reads the progress from the backend, and offers
  // nothing more on the communications page.
  EXPECT_EQ(run(a_, "window.beforeReload = true; setTimeout(() => location.reload(), 0); return true;"), json(true));
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        return run(a_, "return window.beforeReload === undefined && document.querySelector('.app-shell') !== null;") ==
               json(true);
      },
      60s, 200ms));
  EXPECT_EQ(help_notes(a_), expected);
}

// Ctrl-C in the terminal signals the whole foreground group; everything
// stops, and the next run starts on fresh ports in a fresh directory.
TEST_F(DemoSystemTest, CtrlCStopsEverythingAndTheNextRunReusesNothing) {
  std::map<std::string, std::string> first;
  for (int run = 0; run < 2; ++run) {
    start(a_, false, sink("a_feed") + ".monitor", sink("a_sink"));
    ASSERT_FALSE(HasFatalFailure());
    const auto state = read_state(state_file());
    ASSERT_TRUE(state.contains("api_url") && state.contains("temp")) << read_file(state_file());
    ASSERT_TRUE(fs::exists(state.at("temp")));
    if (run == 1) {
      for (const char* key : {"api_url", "media_url", "temp", "ca_file"}) EXPECT_NE(state.at(key), first.at(key)) << key;
    }
    first = state;
    a_.page.reset();
    const pid_t group = a_.launcher->pid();
    ASSERT_EQ(::kill(-group, SIGINT), 0);
    EXPECT_TRUE(a_.launcher->wait(30s).has_value()) << "the launcher does not end";
    EXPECT_TRUE(zorvel::testing::eventually([&] { return group_members(group).empty(); }, 10s))
        << "left in the group: " << json(group_members(group)).dump();
    const std::string listening = zorvel::testing::run_capture({"ss", "-Hltn"}).value_or("?");
    for (int port : {port_of(state.at("api_url")), port_of(state.at("media_url")), a_.inspector}) {
      EXPECT_EQ(listening.find(":" + std::to_string(port) + " "), std::string::npos) << port << "\n" << listening;
    }
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_FALSE(fs::exists(state.at("temp")));
    a_.launcher.reset();
  }
  // Without a running demo the second user has nothing to join.
  Process::Options options;
  options.env = desktop_->env();
  auto second = Process::start({"bash", kLauncher, kBuildDir, "--second"}, options);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait(20s), 1);
  EXPECT_NE(second->stderr_text().find("no demo is running"), std::string::npos) << second->stderr_text();
}

}  // namespace
}  // namespace zorvel::desktop
