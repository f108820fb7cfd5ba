#include "overlay/smoke.h"

#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <optional>

#include "overlay/display.h"
#include "overlay/panel.h"
#include "state/overlay_options.h"

namespace zorvel::desktop::overlay {
namespace {

constexpr guint smoke_seconds = 8;

void append_int(std::string& out, int value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string_view flag(bool value) { return value ? "true" : "false"; }

gboolean report_and_quit(gpointer data) {
  const Panel& panel = *static_cast<const Panel*>(data);
  SmokeStatus status;
  status.mapped = gtk_widget_get_mapped(panel.window);
  status.backend = backend();
  status.layer_shell = panel.layer_shell;
  status.session_wayland = wayland();
  gtk_window_get_size(GTK_WINDOW(panel.window), &status.width, &status.height);
  const std::string line = status_line(status);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string status_line(const SmokeStatus& status) {
  std::string out = "overlay_mapped=";
  out.append(flag(status.mapped));
  out.append(" backend=").append(status.backend);
  out.append(" wayland=").append(flag(status.layer_shell));
  out.append(" session_wayland=").append(flag(status.session_wayland));
  out.append(" size=(");
  append_int(out, status.width);
  out.append(", ");
  append_int(out, status.height);
  out.append(")\n");
  return out;
}

int smoke(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("overlay_unavailable\n", stderr);
    return 1;
  }
  std::optional<Panel> panel;
  if (auto created = Panel::create(nullptr)) {
    panel.emplace(std::move(*created));
  } else {
    std::fprintf(stderr, "%s\n", created.error().code.c_str());
    return 1;
  }

  gtk_label_set_text(GTK_LABEL(panel->title), "ZORVEL · Organisation test");
  gtk_label_set_markup(GTK_LABEL(panel->body), "<span foreground=\"#68d5a0\">▂ ▄ █</span>");
  GtkWidget* row = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(row), "<span foreground=\"#68d5a0\">◉</span> <b>Réseau test</b> RX · ZORVEL");
  gtk_label_set_xalign(GTK_LABEL(row), 0.0f);
  gtk_box_pack_start(GTK_BOX(panel->rows), row, FALSE, FALSE, 0);

  panel->apply(OverlayOptions::defaults(), true);

  g_timeout_add(smoke_seconds * 1000, report_and_quit, &*panel);
  gtk_main();
  panel.reset();
  return 0;
}

}  // namespace zorvel::desktop::overlay
