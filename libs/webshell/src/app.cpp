#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app_impl.h"
#include "main_thread_internal.h"
#include "shell_commands.h"
#include "window_impl.h"
#include "zorvel/base/runtime.h"

namespace zorvel::webshell {

namespace {

// Runs `fn`, turning an escaping exception into one line on standard error:
// nothing thrown by app code crosses into GTK's callbacks.
template <typename F>
bool guarded(const char* what, F&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[webshell] %s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "[webshell] %s failed\n", what);
  }
  return false;
}

}  // namespace

// --- App::Impl -----------------------------------------------------------------

void App::Impl::start() {
  ZORVEL_ASSERT_MAIN_THREAD();
  for (const WindowConfig& config : context.windows) {
    auto window = detail::create_window(*this, config);
    if (!window) {
      std::fprintf(stderr, "Failed to create window %s: %s\n", config.label.c_str(), window.error().c_str());
      request_exit(1);
      return;
    }
    std::lock_guard lock(windows_mutex);
    windows.push_back(std::move(*window));
  }
  for (auto& plugin : plugins) {
    guarded("plugin start", [&] { plugin->on_ready(*app); });
  }

  std::expected<void, std::string> result;
  if (setup) {
    if (!guarded("setup hook", [&] { result = setup(*app); })) result = std::unexpected(std::string("it threw"));
  }
  if (!result) {
    std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
    request_exit(1);
    return;
  }
  if (exit_code) return;  // the hook ended the app

  ready = true;
  for (auto& fn : std::exchange(ready_callbacks, {})) guarded("ready callback", fn);
  while (!pending_window_events.empty()) {
    auto [window, event] = std::move(pending_window_events.front());
    pending_window_events.pop_front();
    handle_window_event(window, event);
  }
  while (!pending_commands.empty()) {
    PendingCommand pending = std::move(pending_commands.front());
    pending_commands.pop_front();
    dispatch(pending.window, std::move(pending.message), std::move(pending.responder));
  }
  run_event(RunEvent{.kind = RunEvent::Kind::Ready});
}

detail::BridgeInbox::Deliver App::Impl::page_message_delivery(std::shared_ptr<Window> window, Responder::Sink sink) {
  return [this, window = std::move(window), sink = std::move(sink)](detail::BridgeInbox::Parsed message) mutable {
    if (!message) {
      Responder(std::move(sink), "").reject_message(message.error());
      return;
    }
    Responder responder(std::move(sink), message->command);
    handle_page_command(std::move(window), std::move(*message), std::move(responder));
  };
}

void App::Impl::receive_page_message(std::shared_ptr<Window> window, std::string text, Responder::Sink sink) {
  ZORVEL_ASSERT_MAIN_THREAD();
  inbox->receive(std::move(text), page_message_delivery(std::move(window), std::move(sink)));
}

void App::Impl::receive_page_message(std::shared_ptr<Window> window, std::vector<std::string> parts,
                                     Responder::Sink sink) {
  ZORVEL_ASSERT_MAIN_THREAD();
  inbox->receive_parts(std::move(parts), page_message_delivery(std::move(window), std::move(sink)));
}

void App::Impl::handle_page_command(std::shared_ptr<Window> window, detail::BridgeMessage message,
                                    Responder responder) {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (!ready) {
    pending_commands.push_back({std::move(window), std::move(message), std::move(responder)});
    return;
  }
  dispatch(window, std::move(message), std::move(responder));
}

void App::Impl::dispatch(const std::shared_ptr<Window>& window, detail::BridgeMessage message, Responder responder) {
  if (message.command.starts_with(detail::kShellCommandPrefix)) {
    const bool ok = guarded("shell command", [&] { detail::handle_shell_command(*this, *window, message, responder); });
    if (!ok) responder.reject_message("shell command \"" + message.command + "\" failed");
    return;
  }
  const std::string not_found = "command \"" + message.command + "\" not found";
  if (!invoke_handler) {
    responder.reject_message(not_found);
    return;
  }
  bool handled = false;
  const bool ok = guarded("command", [&] {
    handled = invoke_handler(Invocation{.command = message.command,
                                        .payload_json = std::move(message.args_json),
                                        .responder = responder,
                                        .window_label = window->label(),
                                        .app = app});
  });
  if (!ok) {
    responder.reject_message("command \"" + message.command + "\" failed");
  } else if (!handled) {
    responder.reject_message(not_found);
  }
}

void App::Impl::handle_window_event(const std::shared_ptr<Window>& window, const WindowEvent& event) {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (!ready) {
    pending_window_events.emplace_back(window, event);
    return;
  }
  if (window_event_handler) guarded("window event handler", [&] { window_event_handler(*window, event); });
}

void App::Impl::window_destroyed(const Window& window) {
  ZORVEL_ASSERT_MAIN_THREAD();
  bool none_left = false;
  {
    std::lock_guard lock(windows_mutex);
    std::erase_if(windows, [&](const std::shared_ptr<Window>& w) { return w.get() == &window; });
    none_left = windows.empty();
  }
  if (none_left) request_exit(0);
}

void App::Impl::request_exit(int code) {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (exiting || exit_code) return;
  exit_code = code;
  if (loop != nullptr) g_main_loop_quit(loop);
}

void App::Impl::run_event(const RunEvent& event) {
  if (run_handler) guarded("run event handler", [&] { run_handler(*app, event); });
  for (auto& plugin : plugins) {
    guarded("plugin run event", [&] { plugin->on_run_event(*app, event); });
  }
}

void App::Impl::finish(int code) {
  ZORVEL_ASSERT_MAIN_THREAD();
  exiting = true;
  run_event(RunEvent{.kind = RunEvent::Kind::Exit, .exit_code = code});
  std::fflush(nullptr);
  // Quick exit: runtime threads and the web processes are not torn down
  // one by one; the page processes end when their connection closes.
  std::_Exit(code);
}

void App::Impl::queue_page_event(std::optional<std::string> window_label, std::string event,
                                 std::string payload_json) {
  {
    std::lock_guard lock(outbox_mutex);
    outbox.push_back({std::move(window_label), std::move(event), std::move(payload_json)});
    // Always through the loop, even on the GTK thread, so that pages get
    // events in emit order whatever thread emitted them.
    if (drain_source == 0) {
      drain_source = g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            static_cast<App::Impl*>(data)->drain_outbox();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
    }
  }
}

App::Impl::~Impl() {
  std::lock_guard lock(outbox_mutex);
  if (drain_source != 0) g_source_remove(drain_source);
}

void App::Impl::drain_outbox() {
  ZORVEL_ASSERT_MAIN_THREAD();
  std::deque<Outgoing> batch;
  {
    std::lock_guard lock(outbox_mutex);
    batch.swap(outbox);
    drain_source = 0;
  }
  // One script per page for the whole batch, in emit order.
  const auto targets = app->windows();
  std::vector<std::string> scripts(targets.size());
  for (const Outgoing& item : batch) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (item.window_label && *item.window_label != targets[i]->label()) continue;
      scripts[i] += targets[i]->impl().delivery_script(item.event, item.payload_json);
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) targets[i]->impl().run_in_bridge_world(scripts[i]);
}

// --- App -------------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->app = this; }
App::~App() = default;

const Context& App::context() const { return impl_->context; }
const std::vector<std::string>& App::args() const { return impl_->args; }
base::Runtime& App::runtime() const { return *impl_->runtime; }

GtkApplication* App::gtk_application() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  return impl_->gtk_app;
}

WebKitWebContext* App::web_context() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  return impl_->web_context;
}

std::shared_ptr<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  for (const auto& window : impl_->windows) {
    if (window->label() == label && window->is_alive()) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::lock_guard lock(impl_->windows_mutex);
  return impl_->windows;
}

void App::emit(std::string_view event, std::string_view payload_json) {
  if (!detail::is_json(payload_json)) {
    std::fprintf(stderr, "[webshell] event %s dropped: the payload is not JSON\n", std::string(event).c_str());
    return;
  }
  std::vector<std::shared_ptr<Impl::Handler>> handlers;
  {
    std::lock_guard lock(impl_->listeners_mutex);
    for (const auto& [id, entry] : impl_->listeners) {
      if (entry.first == event) handlers.push_back(entry.second);
    }
  }
  for (const auto& handler : handlers) guarded("event listener", [&] { (*handler)(payload_json); });
  impl_->queue_page_event(std::nullopt, std::string(event), std::string(payload_json));
}

App::ListenerId App::listen(std::string event, std::function<void(std::string_view)> handler) {
  std::lock_guard lock(impl_->listeners_mutex);
  const ListenerId id = impl_->next_listener++;
  impl_->listeners.emplace(id, std::make_pair(std::move(event), std::make_shared<Impl::Handler>(std::move(handler))));
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->listeners.erase(id);
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->state.emplace(type, std::move(state)).second;
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard lock(impl_->state_mutex);
  const auto found = impl_->state.find(type);
  return found == impl_->state.end() ? nullptr : found->second;
}

std::vector<Plugin*> App::plugins() const {
  std::vector<Plugin*> out;
  for (const auto& plugin : impl_->plugins) out.push_back(plugin.get());
  return out;
}

void App::run_on_main(std::function<void()> fn) { webshell::run_on_main(std::move(fn)); }

void App::when_ready(std::function<void()> fn) {
  webshell::run_on_main([impl = impl_.get(), fn = std::move(fn)]() mutable {
    if (impl->ready) {
      guarded("ready callback", fn);
    } else {
      impl->ready_callbacks.push_back(std::move(fn));
    }
  });
}

void App::exit(int code) {
  webshell::run_on_main([impl = impl_.get(), code] { impl->request_exit(code); });
}

void App::restart() {
  ZORVEL_ASSERT_MAIN_THREAD();
  impl_->exiting = true;
  impl_->run_event(RunEvent{.kind = RunEvent::Kind::Exit, .exit_code = 0});
  // Free the single-instance name before the new image asks for it.
  if (impl_->gtk_app != nullptr) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(impl_->gtk_app))) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
  }
  std::fflush(nullptr);
  std::vector<char*> argv;
  for (auto& arg : impl_->args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // An AppImage runs from a mount of the file it came in: the file, which an
  // update may have replaced, is what starts again.
  const char* image = std::getenv("APPIMAGE");
  ::execv(image != nullptr && image[0] == '/' ? image : "/proc/self/exe", argv.data());
  std::fprintf(stderr, "[webshell] restart failed: %s\n", std::strerror(errno));
  std::fflush(nullptr);
  std::_Exit(1);
}

void App::run(std::function<void(App&, const RunEvent&)> on_run_event) {
  ZORVEL_ASSERT_MAIN_THREAD();
  impl_->run_handler = std::move(on_run_event);
  if (!impl_->exit_code) {
    impl_->loop = g_main_loop_new(nullptr, FALSE);
    // A desktop logout sends SIGTERM, a terminal SIGINT: both take the normal
    // way out, through the exit event.
    for (const int signal_number : {SIGTERM, SIGINT}) {
      g_unix_signal_add(
          signal_number,
          [](gpointer data) -> gboolean {
            static_cast<Impl*>(data)->request_exit(0);
            return G_SOURCE_CONTINUE;
          },
          impl_.get());
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->start();
          return G_SOURCE_REMOVE;
        },
        impl_.get(), nullptr);
    g_main_loop_run(impl_->loop);
  }
  impl_->finish(impl_->exit_code.value_or(0));
}

}  // namespace zorvel::webshell
