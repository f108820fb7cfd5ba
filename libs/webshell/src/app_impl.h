#pragma once
// The shell's state behind App. Fields say which thread or lock owns them.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glib.h>

#include "bridge_inbox.h"
#include "bridge_message.h"
#include "zorvel/webshell/app.h"
#include "zorvel/webshell/builder.h"
#include "zorvel/webshell/invocation.h"
#include "zorvel/webshell/plugin.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace zorvel::webshell {

struct App::Impl {
  ~Impl();
  App* app = nullptr;
  Context context;                // immutable after build
  std::vector<std::string> args;  // immutable after build
  base::Runtime* runtime = nullptr;
  GtkApplication* gtk_app = nullptr;
  std::vector<std::unique_ptr<Plugin>> plugins;  // immutable after build
  Builder::SetupHook setup;
  InvokeHandler invoke_handler;
  Builder::WindowEventHandler window_event_handler;
  std::function<void(App&, const RunEvent&)> run_handler;
  std::string automation_window;  // immutable after build; empty: no automation

  // GTK thread only.
  WebKitWebContext* web_context = nullptr;  // every window's view; set by build
  std::unique_ptr<detail::BridgeInbox> inbox;  // the pages' messages on their way to dispatch; set by build
  GMainLoop* loop = nullptr;
  bool ready = false;  // the setup hook returned
  bool exiting = false;
  std::optional<int> exit_code;
  struct PendingCommand {
    std::shared_ptr<Window> window;
    detail::BridgeMessage message;
    Responder responder;
  };
  std::deque<PendingCommand> pending_commands;
  std::deque<std::pair<std::shared_ptr<Window>, WindowEvent>> pending_window_events;
  std::vector<std::function<void()>> ready_callbacks;

  mutable std::mutex windows_mutex;
  std::vector<std::shared_ptr<Window>> windows;  // guarded by windows_mutex

  using Handler = std::function<void(std::string_view)>;
  mutable std::mutex listeners_mutex;
  ListenerId next_listener = 1;                                       // guarded by listeners_mutex
  std::map<ListenerId, std::pair<std::string, std::shared_ptr<Handler>>> listeners;  // guarded by listeners_mutex

  mutable std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state;  // guarded by state_mutex

  // Events on their way to pages, in emit order.
  struct Outgoing {
    std::optional<std::string> window_label;  // one window's page, or all pages
    std::string event;
    std::string payload_json;
  };
  std::mutex outbox_mutex;
  std::deque<Outgoing> outbox;  // guarded by outbox_mutex
  guint drain_source = 0;  // the pending drain, 0 when none; guarded by outbox_mutex

  // GTK thread.
  void start();
  // A message text from a page of `window`; `sink` answers it.
  void receive_page_message(std::shared_ptr<Window> window, std::string text, Responder::Sink sink);
  // The same for a message that came in parts.
  void receive_page_message(std::shared_ptr<Window> window, std::vector<std::string> parts, Responder::Sink sink);
  detail::BridgeInbox::Deliver page_message_delivery(std::shared_ptr<Window> window, Responder::Sink sink);
  void handle_page_command(std::shared_ptr<Window> window, detail::BridgeMessage message, Responder responder);
  void handle_window_event(const std::shared_ptr<Window>& window, const WindowEvent& event);
  void window_destroyed(const Window& window);
  void request_exit(int code);
  [[noreturn]] void finish(int code);
  void run_event(const RunEvent& event);

  // Any thread.
  void queue_page_event(std::optional<std::string> window_label, std::string event, std::string payload_json);

private:
  void dispatch(const std::shared_ptr<Window>& window, detail::BridgeMessage message, Responder responder);
  void drain_outbox();
};

}  // namespace zorvel::webshell
