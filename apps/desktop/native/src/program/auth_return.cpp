#include "program/auth_return.h"

#include <glib.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "state/app_paths.h"
#include "zorvel/base/runtime.h"
#include "zorvel/webshell/deep_link.h"
#include "zorvel/webshell/desktop_entry.h"

namespace zorvel::desktop::auth_return {
namespace {

bool has_return(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    if (url == kReturnUrl) return true;
  }
  return false;
}

// What the desktop is to start: the AppImage file itself when the program
// runs from one, else this executable.
std::string own_program() {
  if (const char* image = std::getenv("APPIMAGE"); image != nullptr && image[0] == '/') return image;
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

bool payload_has_return(std::string_view payload_json) {
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_array()) return false;
  std::vector<std::string> urls;
  for (const auto& url : payload) {
    if (!url.is_string()) return false;
    const auto& text = url.get_ref<const std::string&>();
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    urls.push_back(text);
  }
  return has_return(urls);
}

void configure(webshell::App& app) {
  auto* deep_link = app.plugin<webshell::DeepLink>();
  if (deep_link == nullptr) return;
  // Another profile (a development build's second instance) leaves the
  // desktop's handler to the user's own installation.
  if (std::getenv("FLATPAK_ID") == nullptr && profile().empty()) {
    deep_link->set_registrar(webshell::desktop_entry_registrar(
        {.id = app.context().identifier + ".url-handler",
         .name = app.context().product_name,
         .exec = own_program(),
         .installed_id = app.context().identifier}));
    // Writing the entry and running xdg-mime takes a while; start-up does
    // not wait for it.
    boost::asio::post(app.runtime().blocking_pool(), [deep_link] {
      if (auto registered = deep_link->register_schemes(); !registered) {
        std::fprintf(stderr, "Zorvel return protocol could not be registered: %s\n", registered.error().c_str());
      }
    });
  }
  app.listen(std::string(webshell::DeepLink::kNewUrlEvent), [&app](std::string_view payload) {
    if (payload_has_return(payload)) focus(app);
  });
  if (has_return(deep_link->current())) focus(app);
}

void on_second_start(webshell::App& app, const std::vector<std::string>& argv) {
  if (auto* deep_link = app.plugin<webshell::DeepLink>()) deep_link->handle_cli(app, argv);
  if (argv.size() <= 1) focus(app);
}

void focus(webshell::App& app) {
  auto main = app.get_window("main");
  if (!main) return;
  main->unminimize();
  main->show();
  main->focus();
}

}  // namespace zorvel::desktop::auth_return
