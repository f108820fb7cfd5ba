// A small application of the shell's own, for the system tests. Its pages
// live in memory and drive the checks: each page reports what it saw through
// the "report" command and ends with "done". Everything reaches standard
// output as one line per fact:
//   REPORT <name> <JSON value>    from a page
//   <WORD> ...                    from the native side (READY, EXIT <code>, ...)
// Usage: webshell_test_app <scenario> [extra arguments]

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "zorvel/base/runtime.h"
#include "zorvel/webshell/webshell.h"

namespace {

using nlohmann::json;
using namespace zorvel::webshell;
namespace asio = boost::asio;

std::mutex output_mutex;

void say(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// --- pages ---------------------------------------------------------------------

constexpr const char* kStrictCsp = "default-src 'self'; script-src 'self'";

std::string html_page(const std::string& module, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + module +
         "</title>\n"
         "<script>window.inlineRan = true;</script>\n"
         "<script type=\"module\" crossorigin src=\"/" +
         module + ".js\"></script></head><body>" + body + "</body></html>";
}

constexpr const char* kHarness = R"JS(
const shell = window.__ZORVEL__;
export async function outcome(promise) {
  try {
    return { ok: await promise };
  } catch (error) {
    return { err: error };
  }
}
export const report = (name, value) => shell.invoke('report', { name, value });
export const done = () => shell.invoke('done', {});
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export async function until(check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check() && Date.now() < end) await sleep(20);
  return check();
}
// A message straight to the relay, as the bridge object would send it.
export function raw(text) {
  return new Promise((resolve) => {
    const call = 'raw' + Math.random().toString(36).slice(2);
    const onReply = (e) => {
      if (typeof e.detail !== 'string' || !e.detail.startsWith(call + ':')) return;
      document.removeEventListener('zorvel-bridge:reply', onReply);
      resolve(e.detail.slice(call.length + 1));
    };
    document.addEventListener('zorvel-bridge:reply', onReply);
    document.dispatchEvent(new CustomEvent('zorvel-bridge:request', { detail: call + ':' + text }));
  });
}
)JS";

constexpr const char* kBridgePage = R"JS(
import { outcome, report, done, raw, sleep, until } from './harness.js';
const shell = window.__ZORVEL__;
await report('mark', window.__ZORVEL_SHELL__ === true);
await report('label', shell.windowLabel);
await report('inline_script_ran', window.inlineRan === true);
await report('relay_hidden', typeof window.webkit);
const echoed = await outcome(shell.invoke('echo', { b: 1, a: [true, null, 'é'] }));
await report('echo', echoed);
await report('echo_text', JSON.stringify(echoed.ok));
await report('no_args', await outcome(shell.invoke('echo')));
await report('fail', await outcome(shell.invoke('fail', {})));
await report('unknown', await outcome(shell.invoke('no_such_command', {})));
await report('async', await outcome(shell.invoke('async_echo', { n: 5 })));
await report('dropped', await outcome(shell.invoke('drop', {})));
await report('throws', await outcome(shell.invoke('throw', {})));
await report('malformed', {
  not_json: await raw('not json'),
  array: await raw('[1]'),
  no_command: await raw('{}'),
  args_array: await raw('{"command":"echo","args":"[1]"}'),
  args_number: await raw('{"command":"echo","args":5}'),
  too_deep: await raw('{"command":"echo","args":' + '{"a":'.repeat(75000) + 'null' + '}'.repeat(75000) + '}'),
  too_large: await raw('{"command":"echo","args":{"pad":"' + 'x'.repeat(1 << 20) + '"}}'),
});
// A long message is parsed off the GTK thread; the short one after it still
// comes second.
const order = [];
await Promise.all([
  shell.invoke('echo', { pad: 'y'.repeat(200000) }).then((r) => order.push(r.pad.length)),
  shell.invoke('echo', { n: 1 }).then((r) => order.push(r.n)),
]);
await report('order', order);
// Long texts cross in parts, cut anywhere but inside a surrogate pair; one
// longer in UTF-8 than the limit is refused once joined.
const long = ['\u{1F600}'.repeat(60000), 'x' + '\u{1F600}'.repeat(60000), 'é'.repeat(300000)];
const echoedLong = await Promise.all(long.map((pad) => shell.invoke('echo', { pad })));
await report('long_echoes_intact', echoedLong.map((r, i) => r.pad === long[i]));
await report('long_in_utf8', await outcome(shell.invoke('echo', { pad: '\u20ac'.repeat(400000) })));
// A flood of long messages and short ones between them: each answered as sent.
const flood = await Promise.all(Array.from({ length: 40 }, (_, i) =>
  shell.invoke('echo', i % 2 ? { i } : { i, pad: String(i).repeat(250000) })));
await report('flood_answers', flood.every((r, i) => r.i === i && (i % 2 ? !('pad' in r) : r.pad.length >= 250000)));
// Commands held unanswered hold the page's later calls back in the page: the
// native side never has more than its bound at once.
const held = await Promise.all(Array.from({ length: 100 }, (_, i) => shell.invoke('hold', { i })));
await report('held_answers', held.every((r, i) => r.i === i));
await report('args_array_invoke', await outcome(shell.invoke('echo', [1, 2])));
await report('alive', await outcome(shell.invoke('echo', { still: 'here' })));

const missing = await fetch('/missing.js');
await report('missing', { status: missing.status, body: await missing.text() });
const page = await fetch('/bridge.html');
await report('page_headers', { type: page.headers.get('content-type'), csp: page.headers.get('content-security-policy') });
const script = await fetch('/harness.js');
await report('script_headers', { type: script.headers.get('content-type'), csp: script.headers.get('content-security-policy') });

const seen = [];
const unlisten = await shell.listen('test-event', (e) => seen.push(e));
await shell.listen('other-event', (e) => seen.push(e));
await shell.invoke('emit_test_event', {});
await until(() => seen.length >= 1);
await sleep(200);
await report('events', seen);
await report('event_payload_text', seen.length ? JSON.stringify(seen[0].payload) : null);
unlisten();
await shell.invoke('emit_test_event', {});
await sleep(300);
await report('events_after_unlisten', seen.length);
await done();
)JS";

constexpr const char* kGrantPage = R"JS(
import { outcome, report, done } from './harness.js';
const shell = window.__ZORVEL__;
const label = shell.windowLabel;
const invoke = (command, args = {}) => outcome(shell.invoke(command, args));
const results = {};
if (label === 'main') {
  results.app_name = await invoke('plugin:app|name');
  results.app_version = await invoke('plugin:app|version');
  results.app_identifier = await invoke('plugin:app|identifier');
  results.is_maximized = await invoke('plugin:window|is_maximized', { label });
  results.inner_size = await invoke('plugin:window|inner_size', { label });
  results.outer_position = await invoke('plugin:window|outer_position', { label });
  results.scale_factor = await invoke('plugin:window|scale_factor', { label });
  results.not_granted = await invoke('plugin:updater|check');
  results.deep_link = await invoke('plugin:deep-link|get_current');
  results.not_implemented = await invoke('plugin:menu|new');
  results.malformed_key = await invoke('plugin:window');
  results.other_window = await invoke('plugin:window|is_maximized', { label: 'other' });
  results.bad_direction = await invoke('plugin:window|start_resize_dragging', { label, direction: 'Up' });
  results.drag_without_press = await invoke('plugin:window|start_dragging', { label });
  results.open_file = await invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
  results.open_with = await invoke('plugin:opener|open_url', { url: 'https://example.com/', with: 'firefox' });
  results.open_https = await invoke('plugin:opener|open_url', { url: 'https://example.com/zorvel-opener-test' });
} else {
  results.app_name = await invoke('plugin:app|name');
  results.listen = await outcome(shell.listen('test-event', () => {}));
  results.program = await invoke('echo', { from: label });
}
await report(label, results);
await done();
)JS";

constexpr const char* kFramesPage = R"JS(
import { report, done, sleep, until } from './harness.js';
const frames = {};
window.addEventListener('message', (e) => {
  if (e.data && e.data.probe) frames[e.data.probe] = e.data;
});
const probe = `<script>
  const r = { probe: 'sandboxed', bridge: typeof window.__ZORVEL__, mark: typeof window.__ZORVEL_SHELL__, webkit: typeof window.webkit };
  try { r.parent_bridge = typeof parent.__ZORVEL__; } catch (e) { r.parent_bridge = 'blocked'; }
  try {
    parent.document.dispatchEvent(new CustomEvent('zorvel-bridge:request', { detail: '1:{"command":"frame_call"}' }));
    r.parent_document = 'reached';
  } catch (e) { r.parent_document = 'blocked'; }
  parent.postMessage(r, '*');
<\/script>`;
const sandboxed = document.createElement('iframe');
sandboxed.sandbox = 'allow-scripts';
sandboxed.srcdoc = probe;
document.body.append(sandboxed);
const same = document.createElement('iframe');
same.src = '/frame.html';
document.body.append(same);
const other = document.createElement('iframe');
other.src = 'zorvel-other://elsewhere/frame.html';
document.body.append(other);
await until(() => frames.sandboxed && frames['same-origin'], 5000);
await sleep(300);
await report('frames', frames);

await report('location_before', location.href);
location.href = 'https://example.invalid/away';
await sleep(400);
location.href = 'zorvel-other://elsewhere/top.html';
await sleep(400);
await report('window_open', window.open('https://example.invalid/popup') === null);
for (const [href, target] of [['https://example.invalid/new', '_blank'], ['https://example.invalid/same', '']]) {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  document.body.append(a);
  a.click();
  await sleep(400);
}
await report('location_after', location.href);
await done();
)JS";

constexpr const char* kFrameProbe = R"JS(
parent.postMessage({ probe: 'same-origin', bridge: typeof window.__ZORVEL__, mark: typeof window.__ZORVEL_SHELL__,
                     webkit: typeof window.webkit }, '*');
)JS";

constexpr const char* kProbePage = R"JS(
import { outcome, report, done } from './harness.js';
await report('probe', await outcome(window.__ZORVEL__.invoke('probe', {})));
await done();
)JS";

constexpr const char* kBlankPage = R"JS(
import { report, done } from './harness.js';
const visit = await window.__ZORVEL__.invoke('visit', {});
if (visit === 1) {
  location.href = 'about:blank';
} else {
  await report('back', { visit, location: location.href });
  await done();
}
)JS";

constexpr const char* kClosePage = R"JS(
const shell = window.__ZORVEL__;
await shell.invoke('report', { name: 'closing', value: true });
await shell.invoke('plugin:window|close', { label: shell.windowLabel });
)JS";

constexpr const char* kExitPage = R"JS(
await window.__ZORVEL__.invoke('exit', { code: 7 });
)JS";

constexpr const char* kSignalPage = R"JS(
await window.__ZORVEL__.invoke('raise', {});
)JS";

constexpr const char* kGeometryPage = R"JS(
import { outcome, report, done, until, sleep } from './harness.js';
const shell = window.__ZORVEL__;
const moved = [];
const resized = [];
await shell.listen('shell:window-moved', (e) => moved.push(e.payload));
await shell.listen('shell:window-resized', (e) => resized.push(e.payload));
await shell.invoke('set_geometry', {});
const target = (list, key, a, b) => list.some((p) => p[key[0]] === a && p[key[1]] === b);
await until(() => target(moved, ['x', 'y'], 100, 120) && target(resized, ['width', 'height'], 640, 480));
await report('moved', moved.at(-1) ?? null);
await report('resized', resized.at(-1) ?? null);
await report('inner_size', await outcome(shell.invoke('plugin:window|inner_size', { label: 'main' })));
await report('outer_position', await outcome(shell.invoke('plugin:window|outer_position', { label: 'main' })));

// A press on the drag region followed by pointer motion moves the window.
const presses = [];
document.addEventListener('mousedown', (e) => presses.push({ button: e.button, drag: e.target.hasAttribute('data-zorvel-drag-region') }));
const before = moved.length;
await shell.invoke('drag_with_pointer', {});
await until(() => moved.slice(before).some((p) => p.x === 140 && p.y === 150));
await report('dragged_to', moved.at(-1) ?? null);
await report('presses', presses);
await sleep(100);
await done();
)JS";

// Not a check: timings of the bridge, for the record (scenario "bench").
constexpr const char* kBenchPage = R"JS(
import { report, done, until } from './harness.js';
const shell = window.__ZORVEL__;
const payload = { text: 'x'.repeat(200), list: [1, 2, 3] };
for (let i = 0; i < 50; i++) await shell.invoke('echo', payload);
let start = performance.now();
const sequential = 2000;
for (let i = 0; i < sequential; i++) await shell.invoke('echo', payload);
await report('sequential_call_us', Math.round(((performance.now() - start) * 1000) / sequential));
start = performance.now();
const parallel = 2000;
await Promise.all(Array.from({ length: parallel }, () => shell.invoke('echo', payload)));
await report('parallel_call_us', Math.round(((performance.now() - start) * 1000) / parallel));
let received = 0;
await shell.listen('bench-event', () => received++);
start = performance.now();
await shell.invoke('emit_many', { count: 2000 });
await until(() => received >= 2000, 20000);
await report('event_us', Math.round(((performance.now() - start) * 1000) / 2000));
await report('events_received', received);
await done();
)JS";

constexpr const char* kGeometryBody =
    "<div data-zorvel-drag-region style=\"position:absolute;left:0;top:0;width:200px;height:40px\"></div>";

struct Page {
  std::string mime;
  std::string body;
  std::optional<std::string> csp;
};

std::map<std::string, Page> pages() {
  const std::string js = "text/javascript";
  const std::string html = "text/html";
  const std::string frames_csp = "default-src 'self'; script-src 'self' 'unsafe-inline'; frame-src 'self' zorvel-other:";
  return {
      {"/harness.js", {js, kHarness, std::nullopt}},
      {"/bridge.html", {html, html_page("bridge"), kStrictCsp}},
      {"/bridge.js", {js, kBridgePage, std::nullopt}},
      {"/grant.html", {html, html_page("grant"), kStrictCsp}},
      {"/grant.js", {js, kGrantPage, std::nullopt}},
      {"/frames.html", {html, html_page("frames"), frames_csp}},
      {"/frames.js", {js, kFramesPage, std::nullopt}},
      {"/frame.html", {html, "<!doctype html><script src=\"/frame-probe.js\"></script>", kStrictCsp}},
      {"/frame-probe.js", {js, kFrameProbe, std::nullopt}},
      {"/probe.html", {html, html_page("probe"), kStrictCsp}},
      {"/probe.js", {js, kProbePage, std::nullopt}},
      {"/blank.html", {html, html_page("blank"), kStrictCsp}},
      {"/blank.js", {js, kBlankPage, std::nullopt}},
      {"/close.html", {html, html_page("close"), kStrictCsp}},
      {"/close.js", {js, kClosePage, std::nullopt}},
      {"/exit.html", {html, html_page("exit"), kStrictCsp}},
      {"/exit.js", {js, kExitPage, std::nullopt}},
      {"/signal.html", {html, html_page("signal"), kStrictCsp}},
      {"/signal.js", {js, kSignalPage, std::nullopt}},
      {"/bench.html", {html, html_page("bench"), kStrictCsp}},
      {"/bench.js", {js, kBenchPage, std::nullopt}},
      {"/geometry.html",
       {html, html_page("geometry", kGeometryBody), "default-src 'self'; style-src 'self' 'unsafe-inline'"}},
      {"/geometry.js", {js, kGeometryPage, std::nullopt}},
  };
}

// --- the application --------------------------------------------------------------

struct Scenario {
  std::string name;
  std::vector<std::string> args;  // after the scenario name
  int pages_done = 0;
  int pages_expected = 1;
  bool setup_returned = false;
};

Scenario scenario;

Context make_context() {
  Context context;
  context.product_name = "Shell Test";
  context.version = "1.2.3";
  context.identifier = "com.zorvel.WebshellTest";
  const auto table = std::make_shared<std::map<std::string, Page>>(pages());
  context.assets = [table](std::string_view path) -> std::optional<Asset> {
    const auto found = table->find(std::string(path));
    if (found == table->end()) return std::nullopt;
    return Asset{found->second.body, found->second.mime, found->second.csp};
  };
  context.grant.windows = {"main"};
  context.grant.commands = {
      "plugin:app|name",         "plugin:app|version",           "plugin:app|identifier",
      "plugin:window|is_maximized", "plugin:window|inner_size",  "plugin:window|outer_position",
      "plugin:window|scale_factor", "plugin:window|close",       "plugin:window|minimize",
      "plugin:window|start_dragging", "plugin:window|start_resize_dragging",
      "plugin:window|internal_toggle_maximize", "plugin:event|listen", "plugin:event|unlisten",
      "plugin:opener|open_url",  "plugin:menu|new",
  };
  context.grant.opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  context.plugin_settings["deep-link"] = R"({"desktop":{"schemes":["zorvel"]}})";
  context.plugin_settings["updater"] = R"({"endpoints":["https://updates.example/{{target}}"],"pubkey":"a2V5"})";
  // A small solid icon: the shell takes raw RGBA.
  context.default_window_icon.width = 2;
  context.default_window_icon.height = 2;
  context.default_window_icon.rgba.assign(16, 0x80);

  const auto window = [](std::string label, std::string url) {
    WindowConfig config;
    config.label = std::move(label);
    config.url = std::move(url);
    config.title = "webshell test";
    config.width = 480;
    config.height = 360;
    config.x = 0;
    config.y = 0;
    return config;
  };
  const std::string& name = scenario.name;
  if (name == "bridge") {
    context.windows = {window("main", "bridge.html")};
  } else if (name == "grant") {
    auto other = window("other", "grant.html");
    other.x = 500;
    context.windows = {window("main", "grant.html"), other};
    scenario.pages_expected = 2;
  } else if (name == "frames") {
    context.windows = {window("main", "frames.html")};
  } else if (name == "queue") {
    context.windows = {window("main", "probe.html")};
  } else if (name == "blank") {
    context.windows = {window("main", "blank.html")};
  } else if (name == "close") {
    context.windows = {window("main", "close.html")};
  } else if (name == "exit") {
    context.windows = {window("main", "exit.html")};
  } else if (name == "signal") {
    context.windows = {window("main", "signal.html")};
  } else if (name == "bench") {
    context.windows = {window("main", "bench.html")};
  } else if (name == "geometry") {
    auto main = window("main", "geometry.html");
    main.decorations = false;
    context.windows = {main};
  } else if (name == "setup-error" || name == "restart" || name.starts_with("single-instance")) {
    context.windows = {window("main", "probe.html")};
  }
  return context;
}

void reply_later(App& app, Responder responder, std::string json_text, std::chrono::milliseconds delay) {
  app.runtime().spawn(
      [](Responder responder, std::string json_text, std::chrono::milliseconds delay) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
        say(std::string("ASYNC_ON_MAIN ") + (on_main_thread() ? "true" : "false"));
        responder.resolve(std::move(json_text));
      }(std::move(responder), std::move(json_text), delay),
      "reply later");
}

// Presses the drag region through the X server's test extension, then moves
// the pointer by (40, 30) with the button held.
void drag_with_pointer(App& app) {
  auto window = app.get_window("main");
  const auto origin = window->inner_position();
  if (!origin) return;
  const std::string x = std::to_string(origin->x + 20);
  const std::string y = std::to_string(origin->y + 20);
  app.runtime().spawn(
      [](App& app, std::string x, std::string y) -> asio::awaitable<void> {
        auto press = [x, y] {
          const std::string command = "xdotool mousemove --sync " + x + " " + y +
                                      " mousedown 1 sleep 0.4 mousemove_relative 20 15 sleep 0.2"
                                      " mousemove_relative 20 15 sleep 0.4 mouseup 1";
          return std::system(command.c_str());
        };
        const int status = co_await app.runtime().spawn_blocking(std::move(press));
        say("XDOTOOL " + std::to_string(status));
      }(app, x, y),
      "drag");
}

// "hold" calls are answered together, 2 s after the first of them came: by
// then every call the page may have unanswered has long arrived.
std::vector<Responder> held_calls;
std::vector<std::string> held_payloads;

void hold(Invocation& invocation) {
  held_calls.push_back(invocation.responder);
  held_payloads.push_back(invocation.payload_json);
  if (held_calls.size() > 1) return;
  g_timeout_add(2000, +[](gpointer) -> gboolean {
    say("HELD " + std::to_string(held_calls.size()));
    for (std::size_t i = 0; i < held_calls.size(); ++i) held_calls[i].resolve(held_payloads[i]);
    held_calls.clear();
    held_payloads.clear();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

bool handle_command(Invocation invocation) {
  App& app = *invocation.app;
  const std::string& command = invocation.command;
  const json args = json::parse(invocation.payload_json);
  const Responder& responder = invocation.responder;
  if (command == "report") {
    say("REPORT " + args.value("name", std::string("?")) + " " + args.value("value", json()).dump());
    responder.resolve("null");
  } else if (command == "done") {
    responder.resolve("null");
    // The single-instance scenarios end when the second start has ended.
    if (++scenario.pages_done == scenario.pages_expected && !scenario.name.starts_with("single-instance")) {
      const auto window = app.get_window("main");
      say(std::string("DONE ") + (window ? webkit_web_view_get_uri(window->web_view()) : "-"));
      app.exit(0);
    }
  } else if (command == "echo") {
    responder.resolve(invocation.payload_json);
  } else if (command == "hold") {
    hold(invocation);
  } else if (command == "fail") {
    responder.reject_message("it failed");
  } else if (command == "async_echo") {
    reply_later(app, responder, invocation.payload_json, std::chrono::milliseconds(30));
  } else if (command == "drop") {
    // Answered by nobody.
  } else if (command == "throw") {
    throw std::runtime_error("handler exploded");
  } else if (command == "emit_test_event") {
    std::thread([&app, responder] {
      app.emit("test-event", R"({"z":1,"a":"x"})");
      responder.resolve("null");
    }).detach();
  } else if (command == "emit_many") {
    std::thread([&app, count = args.value("count", 0), responder] {
      for (int i = 0; i < count; ++i) app.emit("bench-event", R"({"n":1,"text":"an event of a few dozen bytes"})");
      responder.resolve("null");
    }).detach();
  } else if (command == "visit") {
    static int visits = 0;
    responder.resolve(std::to_string(++visits));
  } else if (command == "probe") {
    say(std::string("PROBE after_setup=") + (scenario.setup_returned ? "true" : "false"));
    responder.resolve("\"probed\"");
  } else if (command == "frame_call") {
    say("FRAME_CALL");
    responder.resolve("null");
  } else if (command == "exit") {
    std::thread([&app, code = args.value("code", 0), responder] {
      responder.resolve("null");
      app.exit(code);
    }).detach();
  } else if (command == "raise") {
    // The signal of the scenario's argument, as a desktop logout or a terminal sends it.
    responder.resolve("null");
    ::kill(::getpid(), std::stoi(scenario.args.at(0)));
  } else if (command == "set_geometry") {
    std::thread([&app, responder] {
      auto window = app.get_window("main");
      window->set_size({640, 480});
      window->set_position({100, 120});
      responder.resolve("null");
    }).detach();
  } else if (command == "drag_with_pointer") {
    drag_with_pointer(app);
    responder.resolve("null");
  } else {
    return false;
  }
  return true;
}

const char* kind_name(WindowEvent::Kind kind) {
  switch (kind) {
    case WindowEvent::Kind::Moved: return "Moved";
    case WindowEvent::Kind::Resized: return "Resized";
    case WindowEvent::Kind::CloseRequested: return "CloseRequested";
    case WindowEvent::Kind::Destroyed: return "Destroyed";
    case WindowEvent::Kind::Focused: return "Focused";
  }
  return "?";
}

void on_window_event(Window& window, const WindowEvent& event) {
  std::string line = "WINDOW_EVENT " + window.label() + " " + kind_name(event.kind);
  if (event.kind == WindowEvent::Kind::Moved) {
    line += " " + std::to_string(event.position.x) + " " + std::to_string(event.position.y);
  } else if (event.kind == WindowEvent::Kind::Resized) {
    line += " " + std::to_string(event.size.width) + " " + std::to_string(event.size.height);
  } else if (event.kind == WindowEvent::Kind::Focused) {
    line += event.focused ? " in" : " out";
  }
  say(line);
}

// Starts this program again as a second instance and reports how it ended.
void start_second_instance(App& app) {
  const std::string self = app.args().front();
  app.runtime().spawn(
      [](App& app, std::string self) -> asio::awaitable<void> {
        auto second = [self] {
          const pid_t pid = fork();
          if (pid == 0) {
            if (chdir("/tmp") != 0) _exit(90);
            execl(self.c_str(), self.c_str(), "single-instance-second", "zorvel://auth/complete", "extra",
                  static_cast<char*>(nullptr));
            _exit(91);
          }
          int status = 0;
          waitpid(pid, &status, 0);
          return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        };
        const int status = co_await app.runtime().spawn_blocking(std::move(second));
        say("SECOND_STATUS " + std::to_string(status));
        // A hand-over reaches the primary before the second start ends.
        asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(500));
        co_await settle.async_wait(asio::use_awaitable);
        app.exit(0);
      }(app, self),
      "second instance");
}

std::expected<void, std::string> setup(App& app) {
  say("SETUP " + scenario.name);
  app.listen("test-event", [](std::string_view payload) { say("NATIVE test-event " + std::string(payload)); });
  app.listen(std::string(DeepLink::kNewUrlEvent),
             [](std::string_view payload) { say("NEW_URL_EVENT " + std::string(payload)); });
  if (auto* deep_link = app.plugin<DeepLink>()) {
    say("CURRENT " + json(deep_link->current()).dump());
    deep_link->on_open_urls(
        [](App&, const std::vector<std::string>& urls) { say("OPEN_URLS " + json(urls).dump()); });
  }
  if (auto* updater = app.plugin<Updater>()) {
    say("UPDATER " + json(updater->endpoints()).dump() + " " + updater->pubkey());
  }
  app.manage(std::make_shared<std::string>("managed text"));
  say("STATE " + *app.try_state<std::string>() + " " + (app.try_state<int>() ? "int" : "no-int"));

  const std::string& name = scenario.name;
  if (name == "setup-error") return std::unexpected(std::string("boom"));
  if (name == "queue") {
    // A slow hook: the page loads and sends its command meanwhile.
    auto window = app.get_window("main");
    bool loaded = false;
    g_signal_connect(window->web_view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                     }),
                     &loaded);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loaded && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < settle) g_main_context_iteration(nullptr, FALSE);
    g_signal_handlers_disconnect_by_data(window->web_view(), &loaded);
    say("SETUP_RETURNED");
  }
  if (name == "single-instance-primary") start_second_instance(app);
  if (name == "restart") {
    // The first run leaves a mark and restarts; the run after it ends.
    const std::string mark = scenario.args.at(0);
    if (g_file_test(mark.c_str(), G_FILE_TEST_EXISTS)) {
      say("RESTARTED " + json(app.args()).dump());
      app.exit(0);
    } else {
      g_file_set_contents(mark.c_str(), "1", 1, nullptr);
      say("RESTARTING");
      app.when_ready([&app] { app.restart(); });
    }
  }
  if (name == "single-instance-second") app.exit(0);
  scenario.setup_returned = true;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: webshell_test_app <scenario>\n");
    return 2;
  }
  scenario.name = argv[1];
  scenario.args.assign(argv + 2, argv + argc);

  Builder builder;
  builder.plugin(std::make_unique<SingleInstance>([](App& app, std::vector<std::string> args, std::string cwd) {
    say("HANDOVER " + json(args).dump() + " " + cwd);
    if (auto* deep_link = app.plugin<DeepLink>()) {
      deep_link->handle_cli(app, args);
      say("CURRENT " + json(deep_link->current()).dump());
    }
  }));
  builder.plugin(std::make_unique<DeepLink>());
  builder.plugin(std::make_unique<Opener>());
  builder.plugin(std::make_unique<Updater>());
  builder.setup(setup);
  builder.invoke_handler(handle_command);
  builder.on_window_event(on_window_event);

  auto app = builder.build(make_context());
  if (!app) {
    say("BUILD_FAILED " + app.error());
    return 101;
  }
  // Another origin, for the frame and navigation checks: nothing may load from it.
  webkit_web_context_register_uri_scheme(
      (*app)->web_context(), "zorvel-other",
      [](WebKitURISchemeRequest* request, gpointer) {
        say(std::string("OTHER_REQUEST ") + webkit_uri_scheme_request_get_uri(request));
        static const char kBody[] = "<!doctype html><p>elsewhere</p>";
        GInputStream* stream = g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, sizeof kBody - 1, "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  g_timeout_add_seconds(45, [](gpointer) -> gboolean {
    say("TIMEOUT");
    std::_Exit(3);
  }, nullptr);

  (*app)->run([](App&, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::Ready) say("READY");
    if (event.kind == RunEvent::Kind::Exit) say("EXIT " + std::to_string(event.exit_code));
  });
}
