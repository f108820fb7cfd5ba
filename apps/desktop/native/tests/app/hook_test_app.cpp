// The desktop program's setup hook and dispatcher inside a small application
// whose page lives in memory, for the system tests. Before the real hook
// runs, commands are handed to the dispatcher through the running shell as
// the page would send them; afterwards the page itself calls commands.
// Everything reaches standard output as one line per fact:
//   EARLY <command> <ok|err> <JSON>  a command answered before or while the hook ran
//   SETUP ok | SETUP failed <text>
//   KEYRING entry | KEYRING empty | KEYRING unavailable <why>
//   SESSION signed-in expires_at=<n|none> | SESSION signed-out
//   WINDOW <x> <y> <width> <height> <maximized>  the main window after the hook
//   REPORT <name> <JSON>             from the page
//   DONE
// ZORVEL_HOOK_TEST_TIMEOUT gives it more than 60 s before it ends itself.
// ZORVEL_HOOK_TEST_PAGE names a file whose script the page runs instead of
// its own; it reports through the same "report" and "done" commands.
// Tokens never reach the output.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "program/app_shell.h"
#include "state/native.h"
#include "test_app_context.h"
#include "state/session.h"
#include "zorvel/webshell/webshell.h"

namespace {

using nlohmann::json;
using namespace zorvel::webshell;


using zorvel::desktop::testing::say;

constexpr const char* kIndex = R"(<!doctype html><html><head><meta charset="utf-8"><title>ZORVEL</title>
<script type="module" src="/hook.js"></script></head><body></body></html>)";

constexpr const char* kPage = R"JS(
const shell = window.__ZORVEL__;
async function outcome(promise) {
  try {
    return { ok: await promise };
  } catch (error) {
    return { err: error };
  }
}
const report = (name, value) => shell.invoke('report', { name, value });
await report('wait_for_native', await outcome(shell.invoke('wait_for_native', {})));
await report('store_migration_status', await outcome(shell.invoke('store_migration_status', {})));
await report('ptt_without_pressed', await outcome(shell.invoke('ptt', {})));
await report('ptt_pressed', await outcome(shell.invoke('ptt', { pressed: true })));
await report('capture_binding_on', await outcome(shell.invoke('capture_binding', { enabled: true })));
await report('capture_binding_off', await outcome(shell.invoke('capture_binding', { enabled: false })));
await report('input_devices', await outcome(shell.invoke('input_devices', {})));
await report('store_migration_handoff', await outcome(shell.invoke('store_migration_handoff', {})));
await report('radio_play_bad_id', await outcome(shell.invoke('radio_play', { mediaId: 'nope' })));
await report('open_microphone_settings', await outcome(shell.invoke('open_microphone_settings', {})));
await report('unknown', await outcome(shell.invoke('Mute', {})));
await shell.invoke('done', {});
)JS";

// The page's script: the built-in one, or the file a test gave.
const std::string& page_script() {
  static const std::string script = [] {
    const char* path = std::getenv("ZORVEL_HOOK_TEST_PAGE");
    if (path == nullptr || *path == '\0') return std::string(kPage);
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return script;
}

Context make_context() {
  Context context = zorvel::desktop::testing::test_app_context("com.zorvel.HookTest", kIndex, "/hook.js",
                                                               [] { return std::string(page_script()); }, 1000, 700);
  // Pages of the tests may listen to native events.
  context.grant.commands = {"plugin:event|listen", "plugin:event|unlisten"};
  context.windows[0].min_width = 720;
  context.windows[0].min_height = 540;
  return context;
}

// A command as the page would send it, answered into a line.
void early(App& app, const std::string& command, const std::string& payload) {
  Invocation invocation{
      .command = command,
      .payload_json = payload,
      .responder = Responder(
          [command](bool ok, std::string text) { say("EARLY " + command + (ok ? " ok " : " err ") + text); }, command),
      .window_label = "main",
      .app = &app,
  };
  if (!zorvel::desktop::on_invoke(std::move(invocation))) say("EARLY " + command + " unknown");
}

std::expected<void, std::string> setup(App& app) {
  early(app, "ptt", R"({"pressed":true})");
  early(app, "store_migration_begin", "{}");
  early(app, "store_migration_open_store", "{}");
  early(app, "wait_for_native", "{}");
  // Give the waiting task a few checks before the state exists.
  g_usleep(200 * 1000);

  auto done = zorvel::desktop::setup_hook(app);
  say(done ? std::string("SETUP ok") : "SETUP failed " + done.error());
  if (!done) return done;

  // What the keyring itself answers, for telling the cases apart.
  const auto stored = zorvel::desktop::Keyring().read();
  say(std::string("KEYRING ") + (!stored ? "unavailable " + stored.error().message : *stored ? "entry" : "empty"));

  auto native = app.try_state<zorvel::desktop::Native>();
  if (auto guard = native->session.lock.try_lock(); guard && native->session.value) {
    const auto& expires = native->session.value->expires_at;
    say("SESSION signed-in expires_at=" + (expires ? std::to_string(*expires) : std::string("none")));
  } else {
    say("SESSION signed-out");
  }
  return {};
}

bool handle_command(Invocation invocation) {
  if (invocation.command == "report") {
    const json args = json::parse(invocation.payload_json);
    say("REPORT " + args.value("name", std::string("?")) + " " + args.value("value", json()).dump());
    invocation.responder.resolve("null");
    return true;
  }
  if (invocation.command == "done") {
    invocation.responder.resolve("null");
    App& app = *invocation.app;
    if (auto window = app.get_window("main")) {
      const auto position = window->outer_position();
      const auto size = window->inner_size();
      const auto maximized = window->is_maximized();
      if (position && size && maximized) {
        say("WINDOW " + std::to_string(position->x) + " " + std::to_string(position->y) + " " +
            std::to_string(size->width) + " " + std::to_string(size->height) + " " + (*maximized ? "true" : "false"));
      }
    }
    say("DONE");
    app.exit(0);
    return true;
  }
  return zorvel::desktop::on_invoke(std::move(invocation));
}

}  // namespace

int main() {
  // ZORVEL_HOOK_TEST_TIMEOUT: seconds before giving up, for tests that keep
  // the application running longer (60 by default).
  const char* limit = std::getenv("ZORVEL_HOOK_TEST_TIMEOUT");
  const int seconds = limit != nullptr && std::atoi(limit) > 0 ? std::atoi(limit) : 60;
  zorvel::desktop::testing::run_test_app(make_context(), setup, handle_command, static_cast<unsigned>(seconds));
}
