// The program's setup hook, dispatcher and run-event callback inside a small
// application whose page lives in memory, for the presence's system tests.
// The page saves preferences step by step as the test asks: the test writes
// "<ZORVEL_PRESENCE_STEPS>/step-<n>.json", one JSON object per step, either
//   {"name": <text>, "set": {<preference>: <value>, ...}}
//     the page reads the preferences, changes those keys and saves them;
//   {"quit": true}
//     the page asks the application to end (status 0), through its exit event.
// Standard output, one line per fact:
//   SETUP ok | SETUP failed <text>
//   REPORT <name> <JSON>   the outcome of a step's save, {"ok":...} or {"err":...}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "program/app_shell.h"
#include "test_app_context.h"
#include "zorvel/webshell/webshell.h"

namespace {

using nlohmann::json;
using namespace zorvel::webshell;


using zorvel::desktop::testing::say;

constexpr const char* kIndex = R"(<!doctype html><html><head><meta charset="utf-8"><title>ZORVEL</title>
<script type="module" src="/steps.js"></script></head><body></body></html>)";

constexpr const char* kPage = R"JS(
const shell = window.__ZORVEL__;
await shell.invoke('wait_for_native', {});
for (;;) {
  const step = await shell.invoke('next_step', {});
  if (step.quit) break;
  let outcome;
  try {
    const value = await shell.invoke('preferences', {});
    Object.assign(value, step.set);
    outcome = { ok: await shell.invoke('save_preferences', { value }) };
  } catch (error) {
    outcome = { err: error };
  }
  await shell.invoke('report', { name: step.name, value: outcome });
}
await shell.invoke('quit', {});
)JS";

Context make_context() {
  return zorvel::desktop::testing::test_app_context("com.zorvel.PresenceTest", kIndex, "/steps.js",
                                                    [] { return std::string(kPage); }, 800, 600);
}

// Waits on its own thread for the next step file and answers with it.
void answer_next_step(Responder responder) {
  static std::mutex order;
  static int next = 0;
  std::thread([responder = std::move(responder)] {
    std::lock_guard lock(order);
    const char* dir = std::getenv("ZORVEL_PRESENCE_STEPS");
    const std::filesystem::path file =
        std::filesystem::path(dir != nullptr ? dir : ".") / ("step-" + std::to_string(next++) + ".json");
    while (!std::filesystem::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    responder.resolve(text.str());
  }).detach();
}

std::expected<void, std::string> setup(App& app) {
  auto done = zorvel::desktop::setup(app);
  say(done ? std::string("SETUP ok") : "SETUP failed " + done.error().text());
  if (!done) return std::unexpected(done.error().text());
  return {};
}

bool handle_command(Invocation invocation) {
  if (invocation.command == "next_step") {
    answer_next_step(invocation.responder);
    return true;
  }
  if (invocation.command == "report") {
    const json args = json::parse(invocation.payload_json);
    say("REPORT " + args.value("name", std::string("?")) + " " + args.value("value", json()).dump());
    invocation.responder.resolve("null");
    return true;
  }
  if (invocation.command == "quit") {
    invocation.responder.resolve("null");
    invocation.app->exit(0);
    return true;
  }
  return zorvel::desktop::on_invoke(std::move(invocation));
}

}  // namespace

int main() {
  zorvel::desktop::testing::run_test_app(make_context(), setup, handle_command, 120, zorvel::desktop::on_run_event);
}
