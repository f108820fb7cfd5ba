#include "zorvel/webshell/builder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include <gtk/gtk.h>

#include "app_impl.h"
#include "main_thread_internal.h"
#include "window_impl.h"
#include "zorvel/base/runtime.h"

namespace zorvel::webshell {

namespace {

// The arguments as the kernel holds them: what a restart re-executes.
std::vector<std::string> process_args() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\0', start);
    args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

std::expected<void, std::string> check_context(const Context& context) {
  if (!g_application_id_is_valid(context.identifier.c_str())) {
    return std::unexpected("the identifier \"" + context.identifier + "\" is not a valid application id");
  }
  std::set<std::string> labels;
  for (const WindowConfig& window : context.windows) {
    if (window.label.empty()) return std::unexpected(std::string("a window has an empty label"));
    if (!labels.insert(window.label).second) return std::unexpected("two windows are labelled " + window.label);
    if (auto url = detail::page_url(window.url); !url) return std::unexpected(url.error());
  }
  const Icon& icon = context.default_window_icon;
  if (!icon.rgba.empty() &&
      (icon.width <= 0 || icon.height <= 0 ||
       icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)) {
    return std::unexpected(std::string("the default window icon is not width x height RGBA pixels"));
  }
  return {};
}

void set_default_icon(const Icon& icon) {
  if (icon.rgba.empty()) return;
  // The context outlives every window, so the pixels need no copy.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

struct Builder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  InvokeHandler invoke_handler;
  WindowEventHandler window_event_handler;
  std::string automation_window;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  parts_->window_event_handler = std::move(handler);
  return *this;
}

Builder& Builder::automation(std::string window_label) {
  parts_->automation_window = std::move(window_label);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  detail::mark_main_thread();
  if (auto valid = check_context(context); !valid) return std::unexpected(valid.error());

  const bool opened = gtk_init_check(nullptr, nullptr) != FALSE;
  if (!opened) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display") + (display ? std::string(": ") + display : ""));
  }

  auto impl = std::make_unique<App::Impl>();
  impl->context = std::move(context);
  impl->args = process_args();
  impl->runtime = &base::Runtime::start();
  impl->plugins = std::move(parts_->plugins);
  impl->setup = std::move(parts_->setup);
  impl->invoke_handler = std::move(parts_->invoke_handler);
  impl->window_event_handler = std::move(parts_->window_event_handler);
  impl->automation_window = std::move(parts_->automation_window);
  // Unique only when the single-instance plugin asks for it.
  impl->gtk_app = gtk_application_new(impl->context.identifier.c_str(),
                                      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                                     G_APPLICATION_NON_UNIQUE));
  g_signal_connect(impl->gtk_app, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
  auto app = std::make_unique<App>(std::move(impl));
  App::Impl& state = app->impl();

  state.web_context = detail::create_web_context(state.context.identifier, &state.context.assets);
  state.inbox = std::make_unique<detail::BridgeInbox>(
      [runtime = state.runtime](detail::BridgeInbox::Job job) { boost::asio::post(runtime->blocking_pool(), std::move(job)); },
      [](detail::BridgeInbox::Job job) { run_on_main(std::move(job)); });
  if (!state.automation_window.empty()) detail::allow_automation(state);

  for (auto& plugin : state.plugins) {
    const std::string name(plugin->name());
    const auto settings = state.context.plugin_settings.find(name);
    const std::string text = settings == state.context.plugin_settings.end() ? "null" : settings->second;
    if (auto started = plugin->initialise(*app, text); !started) {
      return std::unexpected("plugin " + name + " failed to start: " + started.error());
    }
  }

  GApplication* gapp = G_APPLICATION(state.gtk_app);
  if (!g_application_get_is_registered(gapp)) {
    GError* error = nullptr;
    if (!g_application_register(gapp, nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return std::unexpected("the application could not be registered: " + text);
    }
  }
  set_default_icon(state.context.default_window_icon);
  return app;
}

}  // namespace zorvel::webshell
