// Shell commands from the page ("plugin:<group>|<command>"): checked against
// the grant, then served here or by the plugin of that group.

#include "shell_commands.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "app_impl.h"
#include "main_thread_internal.h"
#include "window_impl.h"
#include "zorvel/webshell/grant.h"

namespace zorvel::webshell::detail {

namespace {

using nlohmann::json;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

void reply(const Responder& responder, const json& value) { responder.resolve(value.dump()); }

template <typename T>
void reply(const Responder& responder, const std::expected<T, std::string>& value, auto to_json) {
  if (value) {
    reply(responder, to_json(*value));
  } else {
    responder.reject_message(value.error());
  }
}

void reply(const Responder& responder, const std::expected<void, std::string>& done) {
  if (done) {
    reply(responder, json(nullptr));
  } else {
    responder.reject_message(done.error());
  }
}

json size_json(PhysicalSize size) { return json{{"width", size.width}, {"height", size.height}}; }
json position_json(PhysicalPosition position) { return json{{"x", position.x}, {"y", position.y}}; }

std::optional<ResizeEdge> edge_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ResizeEdge>, 8> kEdges{{
      {"North", ResizeEdge::North},
      {"NorthEast", ResizeEdge::NorthEast},
      {"East", ResizeEdge::East},
      {"SouthEast", ResizeEdge::SouthEast},
      {"South", ResizeEdge::South},
      {"SouthWest", ResizeEdge::SouthWest},
      {"West", ResizeEdge::West},
      {"NorthWest", ResizeEdge::NorthWest},
  }};
  for (const auto& [key, edge] : kEdges) {
    if (key == name) return edge;
  }
  return std::nullopt;
}

// Window commands act on the caller's own window.
bool window_command(Window& window, std::string_view command, const json& args, const Responder& responder) {
  if (const auto label = args.find("label"); label != args.end() && *label != window.label()) {
    responder.reject_message("window commands act only on the calling window");
    return true;
  }
  const auto as_bool = [](bool value) { return json(value); };
  const auto done = [&] { reply(responder, json(nullptr)); };

  if (command == "minimize") {
    window.minimize();
    done();
  } else if (command == "unminimize") {
    window.unminimize();
    done();
  } else if (command == "maximize") {
    window.maximize();
    done();
  } else if (command == "unmaximize") {
    window.unmaximize();
    done();
  } else if (command == "toggle_maximize") {
    window.toggle_maximize();
    done();
  } else if (command == "internal_toggle_maximize") {
    // The drag region's double click: only for windows the user may resize.
    if (window.impl().config.resizable) window.toggle_maximize();
    done();
  } else if (command == "show") {
    window.show();
    done();
  } else if (command == "hide") {
    window.hide();
    done();
  } else if (command == "set_focus") {
    window.focus();
    done();
  } else if (command == "close") {
    // Answered first, and closed from the loop rather than from inside the
    // view's own message handler: the page goes away with the window.
    done();
    if (auto self = window.impl().self.lock()) {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto& held = *static_cast<std::shared_ptr<Window>*>(data);
            if (held->impl().window != nullptr) gtk_window_close(held->impl().window);
            return G_SOURCE_REMOVE;
          },
          new std::shared_ptr<Window>(std::move(self)),
          [](gpointer data) { delete static_cast<std::shared_ptr<Window>*>(data); });
    }
  } else if (command == "set_always_on_top") {
    const auto value = args.find("value");
    if (value == args.end() || !value->is_boolean()) {
      responder.reject_message("set_always_on_top needs a boolean value");
    } else {
      window.set_always_on_top(value->get<bool>());
      done();
    }
  } else if (command == "is_maximized") {
    reply(responder, window.is_maximized(), as_bool);
  } else if (command == "is_minimized") {
    reply(responder, window.is_minimized(), as_bool);
  } else if (command == "is_visible") {
    reply(responder, window.is_visible(), as_bool);
  } else if (command == "is_focused") {
    reply(responder, window.is_focused(), as_bool);
  } else if (command == "is_decorated") {
    reply(responder, json(window.impl().config.decorations));
  } else if (command == "is_resizable") {
    reply(responder, json(window.impl().config.resizable));
  } else if (command == "title") {
    reply(responder, json(window.gtk_window() ? gtk_window_get_title(window.gtk_window()) : ""));
  } else if (command == "scale_factor") {
    reply(responder, window.scale_factor(), [](double value) { return json(value); });
  } else if (command == "inner_size") {
    reply(responder, window.inner_size(), size_json);
  } else if (command == "outer_size") {
    reply(responder, window.outer_size(), size_json);
  } else if (command == "inner_position") {
    reply(responder, window.inner_position(), position_json);
  } else if (command == "outer_position") {
    reply(responder, window.outer_position(), position_json);
  } else if (command == "start_dragging") {
    reply(responder, window.start_dragging());
  } else if (command == "start_resize_dragging") {
    const auto direction = args.find("direction");
    const auto edge = direction != args.end() && direction->is_string()
                          ? edge_named(direction->get<std::string>())
                          : std::nullopt;
    if (!edge) {
      responder.reject_message("start_resize_dragging needs a direction such as \"SouthEast\"");
    } else {
      reply(responder, window.start_resize_dragging(*edge));
    }
  } else {
    return false;
  }
  return true;
}

bool app_command(App::Impl& app, std::string_view command, const Responder& responder) {
  if (command == "name") {
    reply(responder, json(app.context.product_name));
  } else if (command == "version") {
    reply(responder, json(app.context.version));
  } else if (command == "identifier") {
    reply(responder, json(app.context.identifier));
  } else {
    return false;
  }
  return true;
}

// The page's listeners register here so that events go only to pages that
// listen; the page keeps the handlers and its own listener ids.
bool event_command(Window& window, std::string_view command, const json& args, const Responder& responder) {
  if (command != "listen" && command != "unlisten") return false;
  const auto event = args.find("event");
  if (event == args.end() || !event->is_string()) {
    responder.reject_message(std::string(command) + " needs an event name");
    return true;
  }
  const auto id = args.find(command == "listen" ? "handler" : "eventId");
  if (id == args.end() || !id->is_number_unsigned()) {
    responder.reject_message(std::string(command) + " needs a listener id");
    return true;
  }
  auto& listeners = window.impl().page_listeners;
  if (command == "listen") {
    listeners[id->get<std::uint64_t>()] = event->get<std::string>();
    reply(responder, *id);
  } else {
    listeners.erase(id->get<std::uint64_t>());
    reply(responder, json(nullptr));
  }
  return true;
}

}  // namespace

void handle_shell_command(App::Impl& app, Window& window, const BridgeMessage& message, Responder responder) {
  ZORVEL_ASSERT_MAIN_THREAD();
  const std::string& key = message.command;
  if (auto allowed = check_shell_command(app.context.grant, key, window.label(), /*from_app_origin=*/true);
      !allowed) {
    responder.reject_message(allowed.error());
    return;
  }
  const auto name = split_shell_command(key);
  const json args = json::parse(message.args_json, nullptr, false);
  if (!name || !args.is_object()) {
    responder.reject_message("shell command " + in_quotes(key) + " is not implemented");
    return;
  }

  bool served = false;
  if (name->group == "window") {
    served = window_command(window, name->command, args, responder);
  } else if (name->group == "app") {
    served = app_command(app, name->command, responder);
  } else if (name->group == "event") {
    served = event_command(window, name->command, args, responder);
  } else {
    for (auto& plugin : app.plugins) {
      if (plugin->name() != name->group) continue;
      Invocation invocation{.command = key,
                            .payload_json = message.args_json,
                            .responder = responder,
                            .window_label = window.label(),
                            .app = app.app};
      served = plugin->on_command(*app.app, name->command, invocation);
      break;
    }
  }
  if (!served) responder.reject_message("shell command " + in_quotes(key) + " is not implemented");
}

}  // namespace zorvel::webshell::detail
