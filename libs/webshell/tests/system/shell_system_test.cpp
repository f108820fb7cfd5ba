// Runs the shell's test application under the display of the services harness
// and checks what its pages and its native side reported. Each run gets its
// own D-Bus session and home, so runs never meet through the single instance.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zorvel/testing/process.h"
#include "zorvel/webshell/invocation.h"

namespace {

using nlohmann::json;
using zorvel::testing::Process;
using namespace std::chrono_literals;

struct AppRun {
  int status = -1;
  std::vector<std::string> lines;
  std::map<std::string, json> reports;
  std::string err;
  // What the run left in the home's data and cache directories: modes by
  // path, and the files another user could read.
  std::map<std::string, unsigned> modes;
  std::vector<std::string> open_to_others;

  bool has(const std::string& line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  // Index of the first line starting with `prefix`, or -1.
  int index_of(const std::string& prefix) const {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with(prefix)) return static_cast<int>(i);
    }
    return -1;
  }
  const json& report(const std::string& name) const {
    static const json missing = "<not reported>";
    const auto found = reports.find(name);
    return found == reports.end() ? missing : found->second;
  }
  std::string dump() const {
    std::string out = "status " + std::to_string(status) + "\n--- stdout\n";
    for (const auto& l : lines) out += l + "\n";
    return out + "--- stderr\n" + err;
  }
};

bool services_available() { return std::getenv("DISPLAY") != nullptr; }

std::string fresh_home() {
  const std::string home = zorvel::testing::make_temp_dir("webshell-home");
  std::filesystem::create_directories(home + "/.config");
  std::filesystem::create_directories(home + "/.local/share");
  std::filesystem::create_directories(home + "/.cache");
  return home;
}

// Another user reaches an entry when every directory below the base
// directory lets them through and the entry lets them read.
void survey(const std::string& home, AppRun& run) {
  namespace fs = std::filesystem;
  for (const char* base : {".local/share", ".cache"}) {
    const fs::path root = fs::path(home) / base;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const fs::path relative = fs::relative(it->path(), home);
      // The graphics driver's shader cache is the system's way, not the app's.
      if (relative.string().starts_with(".cache/mesa_shader_cache")) {
        it.disable_recursion_pending();
        continue;
      }
      const auto perms = it->symlink_status().permissions();
      run.modes[relative.string()] = static_cast<unsigned>(perms) & 0777;
      if (!it->is_regular_file()) continue;
      bool reachable = (perms & fs::perms::others_read) != fs::perms::none;
      for (fs::path dir = it->path().parent_path(); reachable && dir != root; dir = dir.parent_path()) {
        reachable = (fs::status(dir).permissions() & fs::perms::others_exec) != fs::perms::none;
      }
      if (reachable) run.open_to_others.push_back(relative.string());
    }
  }
}

AppRun run_app(const std::vector<std::string>& args, Process::Options options = {}, bool own_bus = true) {
  std::vector<std::string> argv;
  if (own_bus) argv = {"dbus-run-session", "--"};
  argv.push_back(WEBSHELL_TEST_APP);
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string home = fresh_home();
  options.env.emplace("HOME", home);
  options.env.emplace("XDG_CONFIG_HOME", home + "/.config");
  options.env.emplace("XDG_DATA_HOME", home + "/.local/share");
  options.env.emplace("XDG_CACHE_HOME", home + "/.cache");
  options.env.emplace("NO_AT_BRIDGE", "1");

  AppRun run;
  auto process = Process::start(argv, options);
  if (!process) {
    run.err = "could not start the test app";
    return run;
  }
  const auto status = process->wait(90s);
  if (!status) process->kill_group(SIGKILL);
  run.status = status.value_or(-1);
  run.err = process->stderr_text();
  std::istringstream out(process->stdout_text());
  for (std::string line; std::getline(out, line);) {
    run.lines.push_back(line);
    if (line.starts_with("REPORT ")) {
      const auto space = line.find(' ', 7);
      run.reports[line.substr(7, space - 7)] = json::parse(line.substr(space + 1), nullptr, false);
    }
  }
  survey(home, run);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return run;
}

json ok(const json& value) { return json{{"ok", value}}; }
json err(const json& value) { return json{{"err", value}}; }

#define SKIP_WITHOUT_SERVICES()                                                 \
  if (!services_available()) GTEST_SKIP() << "needs the services harness (X display)"

// --- the command bridge ------------------------------------------------------------

class BridgeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (services_available()) run_ = new AppRun(run_app({"bridge"}));
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  void SetUp() override {
    SKIP_WITHOUT_SERVICES();
    ASSERT_EQ(run_->status, 0) << run_->dump();
  }
  static const AppRun& run() { return *run_; }
  static inline AppRun* run_ = nullptr;
};

TEST_F(BridgeTest, PageLoadsFromTheAppSchemeUnderItsPolicy) {
  EXPECT_EQ(run().report("mark"), true);
  EXPECT_EQ(run().report("label"), "main");
  EXPECT_EQ(run().report("inline_script_ran"), false) << "the CSP refuses inline scripts";
  EXPECT_EQ(run().report("relay_hidden"), "undefined") << "the message handler stays in its own world";
  EXPECT_TRUE(run().has("DONE zorvel-app://localhost/bridge.html"));
  EXPECT_EQ(run().report("page_headers"),
            (json{{"type", "text/html"}, {"csp", "default-src 'self'; script-src 'self'"}}));
  EXPECT_EQ(run().report("script_headers"), (json{{"type", "text/javascript"}, {"csp", nullptr}}));
  EXPECT_EQ(run().report("missing"), (json{{"status", 404}, {"body", "not found"}}));
}

TEST_F(BridgeTest, WebKitKeepsItsDataInPrivateDirectories) {
  EXPECT_EQ(run().open_to_others, std::vector<std::string>{});
  const std::pair<std::string, unsigned> expected[] = {
      {".local/share/com.zorvel.WebshellTest", 0700},
      {".local/share/com.zorvel.WebshellTest/webkit", 0700},
      {".cache/com.zorvel.WebshellTest", 0700},
      {".cache/com.zorvel.WebshellTest/webkit", 0700},
  };
  for (const auto& [path, mode] : expected) {
    const auto found = run().modes.find(path);
    ASSERT_NE(found, run().modes.end()) << path;
    EXPECT_EQ(found->second, mode) << path;
  }
}

TEST_F(BridgeTest, CommandsAnswerWithJsonAndErrorStrings) {
  EXPECT_EQ(run().report("echo"), ok({{"b", 1}, {"a", {true, nullptr, "é"}}}));
  EXPECT_EQ(run().report("echo_text"), R"({"b":1,"a":[true,null,"é"]})") << "key order as the page wrote it";
  EXPECT_EQ(run().report("no_args"), ok(json::object()));
  EXPECT_EQ(run().report("fail"), err("it failed"));
  EXPECT_EQ(run().report("async"), ok({{"n", 5}}));
  EXPECT_TRUE(run().has("ASYNC_ON_MAIN false")) << "the async reply came from a runtime thread";
}

TEST_F(BridgeTest, RefusalsNameTheCommandAndTheAppGoesOn) {
  EXPECT_EQ(run().report("unknown"), err("command \"no_such_command\" not found"));
  EXPECT_EQ(run().report("dropped"), err("command \"drop\" ended without a reply"));
  EXPECT_EQ(run().report("throws"), err("command \"throw\" failed"));
  EXPECT_NE(run().err.find("[webshell] command failed: handler exploded"), std::string::npos);
  EXPECT_EQ(run().report("malformed"), (json{
                                           {"not_json", "err:\"malformed bridge message: not JSON text\""},
                                           {"array", "err:\"malformed bridge message: not an object\""},
                                           {"no_command", "err:\"malformed bridge message: no command name\""},
                                           {"args_array", "err:\"malformed bridge message: args are not an object\""},
                                           {"args_number", "err:\"malformed bridge message: args are not an object\""},
                                           {"too_deep", "err:\"invalid JSON: nested deeper than 256 levels\""},
                                           {"too_large", "err:\"bridge message refused: longer than 1048576 bytes\""},
                                       }));
  EXPECT_EQ(run().report("order"), json::array({200000, 1})) << "calls are dispatched in the order they were made";
  EXPECT_EQ(run().report("long_echoes_intact"), json::array({true, true, true}));
  EXPECT_EQ(run().report("long_in_utf8"), err("bridge message refused: longer than 1048576 bytes"));
  EXPECT_EQ(run().report("flood_answers"), true);
  EXPECT_EQ(run().report("args_array_invoke"), err("malformed bridge message: args are not an object"));
  EXPECT_EQ(run().report("alive"), ok({{"still", "here"}}));
}

TEST_F(BridgeTest, UnansweredCallsBeyondTheBoundWaitInThePage) {
  const std::size_t bound = zorvel::webshell::kMaxUnansweredPageMessages;
  std::vector<std::string> held;
  for (const auto& line : run().lines) {
    if (line.starts_with("HELD ")) held.push_back(line);
  }
  EXPECT_EQ(held, (std::vector<std::string>{"HELD " + std::to_string(bound), "HELD " + std::to_string(100 - bound)}));
  EXPECT_EQ(run().report("held_answers"), true);
}

TEST_F(BridgeTest, EmitReachesPageAndNativeListenersUntilUnlistened) {
  const json events = run().report("events");
  ASSERT_TRUE(events.is_array()) << run().dump();
  ASSERT_EQ(events.size(), 1u) << "only the listener of that event";
  EXPECT_EQ(events[0]["event"], "test-event");
  EXPECT_EQ(events[0]["id"], 1);
  EXPECT_EQ(events[0]["payload"], (json{{"z", 1}, {"a", "x"}}));
  EXPECT_EQ(run().report("event_payload_text"), R"({"z":1,"a":"x"})");
  EXPECT_EQ(run().report("events_after_unlisten"), 1);
  // The native listener sees both emits, the second after the page stopped listening.
  int native = 0;
  for (const auto& line : run().lines) native += line == R"(NATIVE test-event {"z":1,"a":"x"})";
  EXPECT_EQ(native, 2);
}

// --- the grant ----------------------------------------------------------------------

// A desktop whose default browser appends each URL to a file.
struct FakeBrowser {
  std::string root = zorvel::testing::make_temp_dir("webshell-opener");
  std::string opened = root + "/opened.txt";

  FakeBrowser() {
    std::filesystem::create_directories(root + "/data/applications");
    std::filesystem::create_directories(root + "/config");
    const std::string script = root + "/fake-browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(root + "/data/applications/zorvel-fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << script
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(root + "/config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=zorvel-fake-browser.desktop\n"
           "x-scheme-handler/http=zorvel-fake-browser.desktop\n";
  }
  ~FakeBrowser() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  Process::Options options() const {
    Process::Options options;
    options.env = {{"XDG_DATA_HOME", root + "/data"}, {"XDG_CONFIG_HOME", root + "/config"}};
    return options;
  }
  std::string urls() const {
    std::ifstream in(opened);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST(GrantTest, ShellCommandsAreCheckedAgainstTheGrant) {
  SKIP_WITHOUT_SERVICES();
  FakeBrowser browser;
  const AppRun run = run_app({"grant"}, browser.options());
  ASSERT_EQ(run.status, 0) << run.dump();
  const json main = run.report("main");
  EXPECT_EQ(main["app_name"], ok("Shell Test"));
  EXPECT_EQ(main["app_version"], ok("1.2.3"));
  EXPECT_EQ(main["app_identifier"], ok("com.zorvel.WebshellTest"));
  EXPECT_EQ(main["is_maximized"], ok(false));
  EXPECT_EQ(main["inner_size"], ok({{"width", 480}, {"height", 360}}));
  EXPECT_EQ(main["outer_position"], ok({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(main["scale_factor"], ok(1));
  EXPECT_EQ(main["not_granted"], err("shell command \"plugin:updater|check\" is not allowed"));
  EXPECT_EQ(main["deep_link"], err("shell command \"plugin:deep-link|get_current\" is not allowed"));
  EXPECT_EQ(main["not_implemented"], err("shell command \"plugin:menu|new\" is not implemented"));
  EXPECT_EQ(main["malformed_key"], err("shell command \"plugin:window\" is not allowed"));
  EXPECT_EQ(main["other_window"], err("window commands act only on the calling window"));
  EXPECT_EQ(main["bad_direction"], err("start_resize_dragging needs a direction such as \"SouthEast\""));
  EXPECT_EQ(main["drag_without_press"], err("no pointer button is held on the window"));
  EXPECT_EQ(main["open_file"], err("URL is not allowed to be opened: file:///etc/passwd"));
  EXPECT_EQ(main["open_with"], err("open_url opens with the desktop's default application only"));
  EXPECT_EQ(main["open_https"], ok(nullptr));
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] { return browser.urls() == "https://example.com/zorvel-opener-test\n"; }, 5s))
      << "opened: " << browser.urls();

  // A window outside the grant's labels gets no shell command, but program
  // commands, which the grant does not cover, still work.
  const json other = run.report("other");
  EXPECT_EQ(other["app_name"], err("shell command \"plugin:app|name\" is not allowed for window \"other\""));
  EXPECT_EQ(other["listen"], err("shell command \"plugin:event|listen\" is not allowed for window \"other\""));
  EXPECT_EQ(other["program"], ok({{"from", "other"}}));
}

// --- frames and navigation ---------------------------------------------------------------

TEST(FramesTest, OtherOriginsGetNoBridgeAndTheViewStaysOnTheApp) {
  SKIP_WITHOUT_SERVICES();
  const AppRun run = run_app({"frames"});
  ASSERT_EQ(run.status, 0) << run.dump();
  const json frames = run.report("frames");
  EXPECT_EQ(frames["sandboxed"], (json{{"probe", "sandboxed"},
                                       {"bridge", "undefined"},
                                       {"mark", "undefined"},
                                       {"webkit", "undefined"},
                                       {"parent_bridge", "blocked"},
                                       {"parent_document", "blocked"}}))
      << run.dump();
  // A frame of the app's own origin is not given an object of its own either.
  EXPECT_EQ(frames["same-origin"],
            (json{{"probe", "same-origin"}, {"bridge", "undefined"}, {"mark", "undefined"}, {"webkit", "undefined"}}));
  EXPECT_FALSE(run.has("FRAME_CALL"));
  EXPECT_EQ(run.index_of("OTHER_REQUEST"), -1) << "nothing loads from another origin, frame or top";

  EXPECT_EQ(run.report("location_before"), "zorvel-app://localhost/frames.html");
  EXPECT_EQ(run.report("location_after"), "zorvel-app://localhost/frames.html");
  EXPECT_EQ(run.report("window_open"), true);
  EXPECT_TRUE(run.has("DONE zorvel-app://localhost/frames.html"));
}

TEST(FramesTest, TheTopDocumentComesBackWhenItLeavesTheApp) {
  SKIP_WITHOUT_SERVICES();
  const AppRun run = run_app({"blank"});
  ASSERT_EQ(run.status, 0) << run.dump();
  EXPECT_EQ(run.report("back"), (json{{"visit", 2}, {"location", "zorvel-app://localhost/blank.html"}}));
  EXPECT_NE(run.err.find("[webshell] window main left the app's pages; loading its page again"), std::string::npos);
}

// --- lifecycle ------------------------------------------------------------------------------

TEST(LifecycleTest, CommandsAndWindowEventsWaitForTheSetupHook) {
  SKIP_WITHOUT_SERVICES();
  const AppRun run = run_app({"queue"});
  ASSERT_EQ(run.status, 0) << run.dump();
  EXPECT_TRUE(run.has("PROBE after_setup=true")) << run.dump();
  EXPECT_EQ(run.report("probe"), ok("probed"));
  const int returned = run.index_of("SETUP_RETURNED");
  ASSERT_GE(returned, 0);
  const int first_window_event = run.index_of("WINDOW_EVENT");
  ASSERT_GE(first_window_event, 0);
  EXPECT_GT(first_window_event, returned);
}

TEST(LifecycleTest, ClosingTheLastWindowEndsTheProcessWithStatusZero) {
  SKIP_WITHOUT_SERVICES();
  const AppRun run = run_app({"close"});
  EXPECT_EQ(run.status, 0) << run.dump();
  const int requested = run.index_of("WINDOW_EVENT main CloseRequested");
  const int destroyed = run.index_of("WINDOW_EVENT main Destroyed");
  const int exit = run.index_of("EXIT 0");
  ASSERT_GE(requested, 0) << run.dump();
  EXPECT_GT(destroyed, requested);
  EXPECT_GT(exit, destroyed);
}

TEST(LifecycleTest, EveryWayOutRunsTheExitEventLast) {
  SKIP_WITHOUT_SERVICES();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"exit"}, 7},              // App::exit from another thread
      {{"signal", "15"}, 0},      // SIGTERM: a desktop logout
      {{"signal", "2"}, 0},       // SIGINT: a terminal's interrupt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const AppRun run = run_app(c.args);
    EXPECT_EQ(run.status, c.status) << run.dump();
    // The session bus's accessibility registry may print into the same output.
    std::vector<std::string> own;
    for (const auto& line : run.lines) {
      if (!line.starts_with("SpiRegistry")) own.push_back(line);
    }
    ASSERT_FALSE(own.empty()) << run.dump();
    EXPECT_EQ(own.back(), "EXIT " + std::to_string(c.status));
  }
}

TEST(LifecycleTest, FailingSetupHookEndsTheProcess) {
  SKIP_WITHOUT_SERVICES();
  const AppRun run = run_app({"setup-error"});
  EXPECT_NE(run.status, 0) << run.dump();
  EXPECT_NE(run.err.find("Failed to setup app: boom\n"), std::string::npos) << run.dump();
  EXPECT_FALSE(run.has("READY"));
  EXPECT_TRUE(run.has("EXIT 1"));
}

TEST(LifecycleTest, BuildFailsWithoutADisplay) {
  Process::Options options;
  options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  const AppRun run = run_app({"bridge"}, options, /*own_bus=*/false);
  EXPECT_EQ(run.status, 101) << run.dump();
  EXPECT_TRUE(run.has("BUILD_FAILED cannot open display")) << run.dump();
}

TEST(LifecycleTest, RestartRunsTheExitEventAndStartsTheProgramAgain) {
  SKIP_WITHOUT_SERVICES();
  const std::string dir = zorvel::testing::make_temp_dir("webshell-restart");
  const std::string mark = dir + "/mark";
  const AppRun run = run_app({"restart", mark});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(run.status, 0) << run.dump();
  const int restarting = run.index_of("RESTARTING");
  const int exit_event = run.index_of("EXIT 0");
  const int restarted = run.index_of("RESTARTED");
  ASSERT_GE(restarting, 0) << run.dump();
  EXPECT_GT(exit_event, restarting);
  // Same arguments, and the single-instance name was free for the new image.
  ASSERT_GT(restarted, exit_event) << run.dump();
  EXPECT_EQ(run.lines[restarted], "RESTARTED " + json({WEBSHELL_TEST_APP, "restart", mark}).dump());
}

// --- single instance --------------------------------------------------------------------------

TEST(SingleInstanceTest, SecondStartHandsItsArgumentsToTheFirst) {
  SKIP_WITHOUT_SERVICES();
  const AppRun run = run_app({"single-instance-primary", "zorvel://first"});
  ASSERT_EQ(run.status, 0) << run.dump();
  EXPECT_TRUE(run.has(R"(CURRENT ["zorvel://first"])")) << "the first start's own link";
  EXPECT_TRUE(run.has(R"(OPEN_URLS ["zorvel://first"])"));
  EXPECT_FALSE(run.has(R"(NEW_URL_EVENT ["zorvel://first"])"));
  EXPECT_TRUE(run.has(std::string("HANDOVER [\"") + WEBSHELL_TEST_APP +
                      R"(","single-instance-second","zorvel://auth/complete","extra"] /tmp)"))
      << run.dump();
  EXPECT_TRUE(run.has("SECOND_STATUS 0"));
  EXPECT_FALSE(run.has("SETUP single-instance-second")) << "the second start never reaches the setup hook";
  EXPECT_TRUE(run.has(R"(NEW_URL_EVENT ["zorvel://auth/complete"])"));
  EXPECT_TRUE(run.has(R"(OPEN_URLS ["zorvel://auth/complete"])"));
  EXPECT_TRUE(run.has(R"(CURRENT ["zorvel://auth/complete"])"));
}

TEST(SingleInstanceTest, WithoutASessionBusEveryInstanceIsPrimary) {
  SKIP_WITHOUT_SERVICES();
  Process::Options options;
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  const AppRun run = run_app({"single-instance-primary"}, options, /*own_bus=*/false);
  ASSERT_EQ(run.status, 0) << run.dump();
  EXPECT_TRUE(run.has("SETUP single-instance-second")) << run.dump();
  EXPECT_TRUE(run.has("SECOND_STATUS 0"));
  EXPECT_EQ(run.index_of("HANDOVER"), -1);
}

// --- window geometry ----------------------------------------------------------------------------

TEST(WindowTest, NativeGeometryReachesThePageAndDragRegionsMoveTheWindow) {
  SKIP_WITHOUT_SERVICES();
  // A display of its own: the pointer must not land on another test's window.
  auto display = zorvel::testing::XDisplay::start();
  ASSERT_TRUE(display.has_value());
  Process::Options options;
  options.env = {{"DISPLAY", display->name()}};
  const AppRun run = run_app({"geometry"}, options);
  ASSERT_EQ(run.status, 0) << run.dump();
  EXPECT_EQ(run.report("moved"), (json{{"x", 100}, {"y", 120}}));
  EXPECT_EQ(run.report("resized"), (json{{"width", 640}, {"height", 480}}));
  EXPECT_EQ(run.report("inner_size"), ok({{"width", 640}, {"height", 480}}));
  EXPECT_EQ(run.report("outer_position"), ok({{"x", 100}, {"y", 120}}));
  EXPECT_TRUE(run.has("WINDOW_EVENT main Moved 100 120")) << run.dump();
  EXPECT_TRUE(run.has("WINDOW_EVENT main Resized 640 480"));
  // The pointer pressed the drag region and moved by (40, 30).
  EXPECT_EQ(run.report("presses"), (json::array({{{"button", 0}, {"drag", true}}})));
  EXPECT_EQ(run.report("dragged_to"), (json{{"x", 140}, {"y", 150}}));
  EXPECT_TRUE(run.has("WINDOW_EVENT main Moved 140 150"));
}

}  // namespace
