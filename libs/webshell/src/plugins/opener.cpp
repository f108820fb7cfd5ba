#include "zorvel/webshell/opener.h"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "zorvel/webshell/app.h"
#include "zorvel/webshell/early_start.h"
#include "zorvel/webshell/grant.h"

namespace zorvel::webshell {

std::expected<void, std::string> Opener::initialise(App&, std::string_view) { return {}; }

bool Opener::on_command(App& app, std::string_view command, Invocation& invocation) {
  if (command != "open_url") return false;
  const auto args = nlohmann::json::parse(invocation.payload_json, nullptr, false);
  const auto url = args.is_object() ? args.find("url") : args.end();
  if (!args.is_object() || url == args.end() || !url->is_string()) {
    invocation.responder.reject_message("open_url needs a url");
    return true;
  }
  if (const auto with = args.find("with"); with != args.end() && !with->is_null()) {
    invocation.responder.reject_message("open_url opens with the desktop's default application only");
    return true;
  }
  const std::string text = url->get<std::string>();
  if (auto allowed = check_opener_url(app.context().grant, text); !allowed) {
    invocation.responder.reject_message(allowed.error());
    return true;
  }
  if (auto opened = open_url(text); !opened) {
    invocation.responder.reject_message(opened.error());
  } else {
    invocation.responder.resolve("null");
  }
  return true;
}

std::expected<void, std::string> Opener::open_url(std::string_view url) {
  const std::string text(url);
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return std::unexpected(std::string("not a valid URL"));
  }
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  for (const std::string& name : web_process_variables()) {
    g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(launch), name.c_str());
  }
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(text.c_str(), G_APP_LAUNCH_CONTEXT(launch), &error);
  g_object_unref(launch);
  if (!ok) {
    std::string message = "could not open the URL: ";
    message += error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  return {};
}

}  // namespace zorvel::webshell
