// The desktop program's setup hook and dispatcher inside a small application
// whose page drives the HUD, over a live room of an in-process media-server
// double in which a second engine talks. The organisation sync is stood in
// for: the test fills the network list, names and rights it would fill.
// The page reaches every command through the shell's bridge; the test steers
// it through a file, ZORVEL_HUD_STEP (its content is the step to run next).
// Standard output, one line per fact:
//   SETUP ok | SETUP failed <text>
//   JOINED | JOIN failed <code>
//   REPORT <name> <JSON>        from the page (after the step "logout": logout,
//                               then participants, the room's identities)
//   ROWS <JSON array of texts>  whenever the HUD's row labels change
//   HUD <x> <y> <width> <height> the HUD window, with ROWS
//   EVENT preferences-updated <x> <y> <width> <height>
//   DONE
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "overlay/panel.h"
#include "overlay/visibility.h"
#include "program/app_shell.h"
#include "state/native.h"
#include "test_app_context.h"
#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/capture_queue.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/noise_suppressor.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/task.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"
#include "zorvel/webshell/webshell.h"

namespace {

using nlohmann::json;
using namespace zorvel::webshell;
using namespace std::chrono_literals;
namespace audio = zorvel::audio_engine;

constexpr char kSecret[] = "hud-test-secret";
constexpr char kNetwork[] = "11111111-1111-4111-8111-111111111111";
constexpr char kNetworkName[] = "Ops <&> Nord";
constexpr char kTalker[] = "Alice & <Bob>";

using zorvel::desktop::testing::say;

constexpr const char* kIndex = R"(<!doctype html><html><head><meta charset="utf-8"><title>ZORVEL</title>
<script type="module" src="/hud.js"></script></head><body></body></html>)";

// Joins, shows the HUD unlocked, then runs the steps the test asks for.
constexpr const char* kPage = R"JS(
const shell = window.__ZORVEL__;
async function outcome(promise) {
  try { return { ok: await promise }; } catch (error) { return { err: error }; }
}
const report = (name, value) => shell.invoke('report', { name, value });
await report('wait_for_native', await outcome(shell.invoke('wait_for_native', {})));
await report('join', await outcome(shell.invoke('hud_join', {})));
const options = { locked: false, width: 380, height: 260, text_scale: 1, opacity: 0.92, x: 100, y: 120,
  background: '#10181e', show_background: true, text: '#f3efe4', border: '#e5c572', show_border: true, font: 'sans' };
await report('overlay', await outcome(shell.invoke('overlay', { mode: 'STANDARD', locked: false, options })));
let last = '';
for (;;) {
  const step = await shell.invoke('hud_step', {});
  if (step === last) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    continue;
  }
  last = step;
  if (step === 'ptt-on') await report('ptt-on', await outcome(shell.invoke('ptt', { pressed: true })));
  if (step === 'ptt-off') await report('ptt-off', await outcome(shell.invoke('ptt', { pressed: false })));
  if (step === 'logout') {
    await report('logout', await outcome(shell.invoke('logout', {})));
    // The double sees the leave a moment later.
    let seen = [];
    for (let i = 0; i < 100; i += 1) {
      seen = await shell.invoke('hud_participants', {});
      if (!seen.includes('ana')) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await report('participants', seen);
  }
  if (step === 'quit') break;
}
await shell.invoke('done', {});
)JS";

Context make_context() {
  return zorvel::desktop::testing::test_app_context("com.zorvel.HudTest", kIndex, "/hud.js",
                                                    [] { return std::string(kPage); }, 900, 600);
}

// The second participant: a loud tone pushed at real time into its engine's capture.
struct Talker {
  std::shared_ptr<audio::Engine> engine;
  std::shared_ptr<audio::CaptureQueue> queue = std::make_shared<audio::CaptureQueue>();
  std::atomic<bool> stop{false};
  std::thread thread;
  std::optional<zorvel::base::Task> capture;

  void start() {
    engine->status().input_ready = true;
    thread = std::thread([this] {
      std::uint64_t n = 0;
      auto next = std::chrono::steady_clock::now();
      std::array<std::int16_t, audio::kFrameSamples> frame{};
      while (!stop) {
        for (std::size_t i = 0; i < frame.size(); ++i) {
          frame[i] = static_cast<std::int16_t>(8000 * std::sin(2.0 * M_PI * 440.0 * double(n + i) / 48'000.0));
        }
        n += frame.size();
        queue->try_push(std::span<const std::int16_t, audio::kFrameSamples>(frame.data(), frame.size()));
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
};

std::unique_ptr<zorvel::media_double::Server> media;
Talker talker;
std::string last_rows;

std::string token(const std::string& identity, const std::string& name) {
  return zorvel::media_double::make_token({.room = "ops", .identity = identity, .name = name}, kSecret);
}

// What the sync would have filled, then both engines join the room.
boost::asio::awaitable<std::string> join(std::shared_ptr<zorvel::desktop::Native> native) {
  const auto network = *zorvel::base::Uuid::parse(kNetwork);
  native->organization_name.set("Acme & Co");
  native->user_name.set("Ana");
  native->network_list.set({json{{"id", kNetwork}, {"name", kNetworkName}, {"joined", true}, {"participant_count", 2}}});
  native->networks.set(native->network_list.get());
  native->preferences.with([&](zorvel::desktop::Preferences& p) { p.active_network = network; });
  const std::string url = "ws://127.0.0.1:" + std::to_string(media->port());
  auto joined = co_await audio::native::connect(native->engine, network, url, token("ana", "Ana"), true);
  if (!joined) co_return "JOIN failed " + joined.error().code;
  native->connections.with([&](auto& rooms) { rooms[network] = {.rx = true, .tx = true}; });
  // The control loop would have opened the saved capture device by now.
  native->engine->status().input_ready = true;
  auto talking = co_await audio::native::connect(talker.engine, network, url, token("alice", kTalker), true);
  if (!talking) co_return "JOIN failed talker " + talking.error().code;
  talker.engine->set_target(network);
  co_return "JOINED";
}

std::string step_file_text() {
  const char* path = std::getenv("ZORVEL_HUD_STEP");
  if (path == nullptr) return "quit";
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// Reports the HUD's rows and place whenever they change.
gboolean watch_hud(gpointer) {
  zorvel::desktop::overlay::Panel* panel = zorvel::desktop::overlay::current_panel();
  if (panel == nullptr) return G_SOURCE_CONTINUE;
  json rows = json::array();
  GList* children = gtk_container_get_children(GTK_CONTAINER(panel->rows));
  for (GList* c = children; c != nullptr; c = c->next) rows.push_back(gtk_label_get_text(GTK_LABEL(c->data)));
  g_list_free(children);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(panel->window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(panel->window), &w, &h);
  const std::string text = rows.dump() + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                           std::to_string(w) + " " + std::to_string(h);
  if (text != last_rows) {
    last_rows = text;
    say("ROWS " + rows.dump());
    say("HUD " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));
  }
  return G_SOURCE_CONTINUE;
}

std::expected<void, std::string> setup(App& app) {
  auto started = zorvel::media_double::Server::start({.secret = kSecret});
  if (!started) return std::unexpected("media double: " + started.error());
  media = std::move(*started);
  auto done = zorvel::desktop::setup_hook(app);
  say(done ? std::string("SETUP ok") : "SETUP failed " + done.error());
  if (!done) return done;
  talker.engine = audio::Engine::create(app.runtime().executor());
  talker.capture.emplace(zorvel::base::spawn_task(
      app.runtime().executor(),
      audio::run_capture(talker.engine, talker.queue, audio::native::room_sources(talker.engine),
                         audio::make_noise_suppressor()),
      "talker capture"));
  talker.start();
  app.listen("preferences-updated", [](std::string_view payload) {
    const json o = json::parse(payload)["overlay_options"];
    say("EVENT preferences-updated " + o["x"].dump() + " " + o["y"].dump() + " " + o["width"].dump() + " " +
        o["height"].dump());
  });
  g_timeout_add(50, watch_hud, nullptr);
  return {};
}

bool handle_command(Invocation invocation) {
  App& app = *invocation.app;
  if (invocation.command == "report") {
    const json args = json::parse(invocation.payload_json);
    say("REPORT " + args.value("name", std::string("?")) + " " + args.value("value", json()).dump());
    invocation.responder.resolve("null");
    return true;
  }
  if (invocation.command == "hud_join") {
    auto native = app.try_state<zorvel::desktop::Native>();
    auto task = [](std::shared_ptr<zorvel::desktop::Native> native, Responder responder) -> boost::asio::awaitable<void> {
      const std::string outcome = co_await join(native);
      say(outcome);
      responder.resolve(json(outcome).dump());
    };
    app.runtime().spawn(task(native, std::move(invocation.responder)), "hud join");
    return true;
  }
  if (invocation.command == "hud_participants") {
    json identities = json::array();
    const std::string listed = media->control("list");
    const json rooms = json::parse(listed.substr(listed.find(' ') + 1), nullptr, false);
    if (rooms.is_array()) {
      for (const json& room : rooms) {
        for (const json& who : room.value("participants", json::array())) identities.push_back(who.value("identity", ""));
      }
    }
    invocation.responder.resolve(identities.dump());
    return true;
  }
  if (invocation.command == "hud_step") {
    invocation.responder.resolve(json(step_file_text()).dump());
    return true;
  }
  if (invocation.command == "done") {
    invocation.responder.resolve("null");
    talker.stop = true;
    if (talker.thread.joinable()) talker.thread.join();
    say("DONE");
    app.exit(0);
    return true;
  }
  return zorvel::desktop::on_invoke(std::move(invocation));
}

}  // namespace

int main() {
  zorvel::desktop::testing::run_test_app(make_context(), setup, handle_command, 90);
}
