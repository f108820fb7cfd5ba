#include "zorvel/webshell/single_instance.h"

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

#include "zorvel/webshell/app.h"

namespace zorvel::webshell {

namespace {

struct Binding {
  SingleInstance* plugin;
  App* app;
};

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  binding->plugin->handle_command_line(*binding->app, std::move(args), cwd != nullptr ? cwd : "");
  return 0;
}

}  // namespace

SingleInstance::SingleInstance(Callback callback) : callback_(std::move(callback)) {}

std::expected<void, std::string> SingleInstance::initialise(App& app, std::string_view) {
  GApplication* gapp = G_APPLICATION(app.gtk_application());
  g_application_set_flags(gapp, static_cast<GApplicationFlags>(g_application_get_flags(gapp) &
                                                               ~G_APPLICATION_NON_UNIQUE));
  g_signal_connect_data(gapp, "command-line", G_CALLBACK(on_command_line), new Binding{this, &app},
                        [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags{});
  GError* error = nullptr;
  if (!g_application_register(gapp, nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("the application could not be registered: " + text);
  }
  if (!g_application_get_is_remote(gapp)) return {};

  // Another instance holds the name: it gets our arguments and working
  // directory, and this process ends before any window exists.
  std::vector<std::string> args = app.args();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int status = g_application_run(gapp, static_cast<int>(args.size()), argv.data());
  std::fflush(nullptr);
  std::_Exit(status);
}

void SingleInstance::handle_command_line(App& app, std::vector<std::string> argv, std::string cwd) {
  app.when_ready([this, &app, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
    if (callback_) callback_(app, std::move(argv), std::move(cwd));
  });
}

}  // namespace zorvel::webshell
