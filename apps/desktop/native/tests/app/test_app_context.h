#pragma once
// The shell context the test applications share: one undecorated main window
// showing `index`, which loads the test's script from `script_path`.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zorvel/webshell/context.h"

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

}  // namespace zorvel::desktop::testing
