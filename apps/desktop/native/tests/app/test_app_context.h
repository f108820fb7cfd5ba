#pragma once
// What the test applications share: their shell context (one undecorated
// main window showing `index`, which loads the test's script from
// `script_path`), their line protocol on stdout, and their main.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zorvel/webshell/context.h"
#include "zorvel/webshell/webshell.h"

namespace zorvel::desktop::testing {

inline webshell::Context test_app_context(std::string identifier, std::string index, std::string script_path,
                                          std::function<std::string()> script, int width, int height) {
  webshell::Context context;
  context.product_name = "ZORVEL";
  context.version = "0.7.1";
  context.identifier = std::move(identifier);
  context.assets = [index = std::move(index), script_path = std::move(script_path),
                    script = std::move(script)](std::string_view path) -> std::optional<webshell::Asset> {
    if (path == "/" || path == "/index.html") return webshell::Asset{index, "text/html", std::nullopt};
    if (path == script_path) return webshell::Asset{script(), "text/javascript", std::nullopt};
    return std::nullopt;
  };
  context.grant.windows = {"main"};
  webshell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "ZORVEL";
  main.width = width;
  main.height = height;
  main.decorations = false;
  context.windows.push_back(main);
  context.default_window_icon.width = 2;
  context.default_window_icon.height = 2;
  context.default_window_icon.rgba.assign(16, 0x80);
  return context;
}

// One line for the test to read, whole, from any thread.
inline void say(const std::string& line) {
  static std::mutex output_mutex;
  std::lock_guard lock(output_mutex);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Builds the application and runs it; "BUILD_FAILED" ends it with 101, and
// "TIMEOUT" with 3 once `timeout_seconds` have passed.
[[noreturn]] inline void run_test_app(webshell::Context context, webshell::Builder::SetupHook setup,
                                      webshell::InvokeHandler handler, unsigned timeout_seconds,
                                      std::function<void(webshell::App&, const webshell::RunEvent&)> on_run =
                                          [](webshell::App&, const webshell::RunEvent&) {}) {
  webshell::Builder builder;
  builder.setup(std::move(setup));
  builder.invoke_handler(std::move(handler));
  auto app = builder.build(std::move(context));
  if (!app) {
    say("BUILD_FAILED " + app.error());
    std::exit(101);
  }
  g_timeout_add_seconds(timeout_seconds, [](gpointer) -> gboolean {
    say("TIMEOUT");
    std::_Exit(3);
  }, nullptr);
  (*app)->run(std::move(on_run));
}

}  // namespace zorvel::desktop::testing
