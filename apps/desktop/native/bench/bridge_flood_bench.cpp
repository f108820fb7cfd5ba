// Floods of large page messages against the real program under a private X
// server and bus: 200 messages of about 1 MiB sent at once from the page,
// either to an inline command (its arguments padded) or as `api` calls with
// very long paths. Meanwhile a D-Bus call served on the GTK thread's main
// context (the application's action list) goes out every 50 ms; its longest
// round trip is the GTK thread's worst stall. Also the program's resident
// memory: before, its peak, and some seconds after the flood was answered.
// Prints the median over the runs. Run it inside testing/services/with-services.sh.
// A small message size gives the probe's floor on this machine.
//   zorvel_bridge_flood_bench [runs] [settle seconds] [message bytes]
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <csignal>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program/automation.h"
#include "state/app_paths.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/webdriver.h"

namespace {

using namespace zorvel;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bridge_flood_bench: %s\n", what.c_str());
  std::exit(1);
}

// A line of /proc/<pid>/status in MiB ("VmRSS", "VmHWM").
double status_mib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
  }
  return 0;
}

// Sends `count` raw messages at once through the relay; window.__flood
// holds the replies' first bytes once every one has come.
constexpr const char* kFlood = R"JS(
  const [kind, count, size] = arguments;
  window.__flood = null;
  const pad = 'x'.repeat(size);
  const text = (i) => kind === 'inline'
    ? JSON.stringify({ command: 'set_user_name', args: JSON.stringify({ name: 'n' + i, pad }) })
    : JSON.stringify({ command: 'api', args: JSON.stringify({ path: '/api/v1/me?' + pad, method: 'GET' }) });
  const replies = new Map();
  new Promise((resolve) => {
    const listener = (e) => {
      const colon = e.detail.indexOf(':');
      const call = e.detail.slice(0, colon);
      if (!call.startsWith('flood-')) return;
      replies.set(call, e.detail.slice(colon + 1, colon + 60));
      if (replies.size === count) {
        document.removeEventListener('zorvel-bridge:reply', listener);
        resolve([...replies.values()]);
      }
    };
    document.addEventListener('zorvel-bridge:reply', listener);
    for (let i = 0; i < count; ++i) {
      document.dispatchEvent(new CustomEvent('zorvel-bridge:request', { detail: 'flood-' + i + ':' + text(i) }));
    }
  }).then((replies) => { window.__flood = replies; });
  return true;)JS";

struct Run {
  double worst_ms = 0, median_ms = 0, before_mib = 0, peak_mib = 0, held_mib = 0;
  std::string first_reply;
};

Run run_once(const std::string& kind, int settle_s, int size) {
  auto desktop = testing::DesktopSession::start("zorvel-flood-bench");
  if (!desktop) fail("no private X server and bus");
  testing::Process::Options options;
  options.env = desktop->env();
  const int inspector = testing::free_loopback_port();
  options.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
  options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
  auto program = testing::Process::start({ZORVEL_PROGRAM, desktop::automation::kSwitch}, options);
  if (!program) fail("the program did not start");
  if (desktop->wait_for_window("^ZORVEL$").empty()) fail("no window\n" + program->stderr_text());
  auto session = testing::WebDriverSession::open(inspector, desktop->env(), 30s);
  if (!session) fail(session.error());
  std::this_thread::sleep_for(2s);  // the page settled

  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      desktop->env().at("DBUS_SESSION_BUS_ADDRESS").c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) fail(std::string("no bus: ") + error->message);
  const std::string name = desktop::application_id();
  std::string path = "/" + name;
  std::replace(path.begin(), path.end(), '.', '/');

  std::atomic<bool> probing{true};
  std::vector<double> trips;
  std::thread probe([&] {
    while (probing) {
      const auto start = Clock::now();
      GError* failed = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.gtk.Actions", "List",
                                                    nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 20'000,
                                                    nullptr, &failed);
      trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (reply != nullptr) g_variant_unref(reply);
      if (failed != nullptr) {
        std::fprintf(stderr, "probe: %s\n", failed->message);
        g_error_free(failed);
      }
      std::this_thread::sleep_for(50ms);
    }
  });

  Run run;
  run.before_mib = status_mib(program->pid(), "VmRSS");
  std::this_thread::sleep_for(300ms);
  const auto quit = [&](const std::string& why) {
    probing = false;
    probe.join();
    program->kill_group(SIGKILL);
    fail(why);
  };
  auto started = session->execute(kFlood, json::array({kind, 200, std::max(0, size - 200)}).dump());
  if (!started) quit(started.error() + "\n" + program->stderr_text());
  std::expected<std::string, std::string> replies = std::string("null");
  for (const auto until = Clock::now() + 300s; Clock::now() < until; std::this_thread::sleep_for(500ms)) {
    replies = session->execute("return window.__flood;");
    if (!replies) quit(replies.error());
    if (*replies != "null") break;
  }
  if (*replies == "null") quit("the flood was not answered within 300 s");
  std::this_thread::sleep_for(300ms);
  probing = false;
  probe.join();
  run.peak_mib = status_mib(program->pid(), "VmHWM");
  std::this_thread::sleep_for(std::chrono::seconds(settle_s));
  run.held_mib = status_mib(program->pid(), "VmRSS");
  const json answered = json::parse(*replies);
  run.first_reply = answered.empty() ? "" : answered[0].get<std::string>();
  run.worst_ms = trips.empty() ? 0 : *std::max_element(trips.begin(), trips.end());
  run.median_ms = median(trips);
  g_object_unref(bus);
  session->execute("return true;");
  program->kill_group(SIGTERM);
  program->wait(10s);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int settle = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
  const int size = argc > 3 ? std::max(0, std::atoi(argv[3])) : 1'000'000;
  if (!desktop::automation::available()) fail("a release build has no automation mode");
  for (const std::string kind : {"inline", "api"}) {
    std::vector<double> worst, typical, before, peak, held;
    std::string reply;
    for (int i = 0; i < runs; ++i) {
      const Run run = run_once(kind, settle, size);
      std::printf("  %s run %d: worst %.0f ms, median %.1f ms; RSS %.0f -> peak %.0f -> %.0f MiB after %d s\n",
                  kind.c_str(), i + 1, run.worst_ms, run.median_ms, run.before_mib, run.peak_mib, run.held_mib,
                  settle);
      std::fflush(stdout);
      worst.push_back(run.worst_ms);
      typical.push_back(run.median_ms);
      before.push_back(run.before_mib);
      peak.push_back(run.peak_mib);
      held.push_back(run.held_mib);
      reply = run.first_reply;
    }
    std::printf("%s flood, 200 x %d bytes, median of %d runs: GTK-thread probe worst %.0f ms (median trip %.1f ms); "
                "RSS %.0f MiB before, peak %.0f, %.0f held after %d s; a reply: %s\n",
                kind.c_str(), size, runs, median(worst), median(typical), median(before), median(peak), median(held),
                settle, reply.c_str());
  }
  return 0;
}
