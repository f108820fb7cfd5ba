#include "program/tray.h"

#include <cassert>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "state/app_paths.h"
#include "zorvel/webshell/app.h"
#include "zorvel/webshell/main_thread.h"

namespace zorvel::desktop {
namespace {

constexpr const char* kIconName = "zorvel-tray";
constexpr const char* kTrayUnavailable = "tray_unavailable";

// Keeps the indicator and its menu alive with the application.
struct Tray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  ~Tray() {
    if (indicator != nullptr) g_object_unref(indicator);
  }
};

struct ItemTarget {
  webshell::App* app;
  std::string id;
};

// The indicator takes its image from a file: the default window icon is
// written as a PNG into the user's runtime directory. None when that fails.
std::optional<std::filesystem::path> write_icon(const webshell::Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return std::nullopt;
  }
  const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / application_id();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  if (pixbuf == nullptr) return std::nullopt;
  const auto path = dir / (std::string(kIconName) + ".png");
  const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return std::nullopt;
  return dir;
}

// Without a session bus the indicator still shows through its fallback, but
// the two libraries behind it warn about the missing bus when they look for
// it, later, from the main loop. Those lines are dropped for the life of the
// process; any other message of theirs goes through.
void quiet_missing_bus() {
  static const bool installed = [] {
    const auto filter = [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
      if (message != nullptr && std::strstr(message, "session bus") != nullptr) return;
      g_log_default_handler(domain, level, message, nullptr);
    };
    for (const char* domain : {"libayatana-appindicator", "LIBDBUSMENU-GLIB"}) {
      g_log_set_handler(domain, G_LOG_LEVEL_WARNING, filter, nullptr);
    }
    return true;
  }();
  (void)installed;
}

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* target = static_cast<const ItemTarget*>(data);
  on_tray_menu(*target->app, target->id);
}

}  // namespace

std::vector<TrayItem> tray_items(std::string_view language) {
  return {
      {"show", "ZORVEL"},
      {"quit", language == "fr" ? "Quitter" : "Quit"},
  };
}

std::expected<void, base::Error> build_tray(webshell::App& app, std::string_view language) {
  assert(webshell::on_main_thread());
  auto tray = std::make_shared<Tray>();
  tray->menu = gtk_menu_new();
  if (tray->menu == nullptr) return std::unexpected(base::Error{kTrayUnavailable, "the tray menu could not be built"});
  for (const TrayItem& item : tray_items(language)) {
    GtkWidget* widget = gtk_menu_item_new_with_label(std::string(item.label).c_str());
    if (widget == nullptr) {
      return std::unexpected(base::Error{kTrayUnavailable, "the tray item \"" + std::string(item.id) + "\" could not be built"});
    }
    auto* target = new ItemTarget{&app, std::string(item.id)};
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), target,
                          [](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); },
                          GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
    gtk_widget_show(widget);
  }

  const auto icon_dir = write_icon(app.context().default_window_icon);
  quiet_missing_bus();
  tray->indicator = app_indicator_new(application_id().c_str(), icon_dir ? kIconName : "",
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (tray->indicator == nullptr) return std::unexpected(base::Error{kTrayUnavailable, "the tray icon could not be built"});
  if (icon_dir) app_indicator_set_icon_theme_path(tray->indicator, icon_dir->c_str());
  app_indicator_set_title(tray->indicator, std::string(kTrayTooltip).c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  app.manage(std::move(tray));
  return {};
}

void on_tray_menu(webshell::App& app, std::string_view id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "show") {
    // Two requests, neither stopping the other; a minimised window stays so.
    if (auto window = app.get_window("main")) {
      window->show();
      window->focus();
    }
  }
}

}  // namespace zorvel::desktop
