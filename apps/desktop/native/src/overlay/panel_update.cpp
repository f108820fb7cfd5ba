#include "overlay/panel.h"

#include <cassert>

#include "overlay/content.h"
#include "overlay/style.h"
#include "zorvel/audio-engine/diagnostics.h"

namespace zorvel::desktop::overlay {

void Panel::update(Native& native) {
  assert(std::this_thread::get_id() == owner_ && "GTK main thread only");
  const Preferences preferences = native.preferences.get();
  const double scale = text_scale(preferences.overlay_options);

  // The names are copied alone, before the long holds; then the lock order
  // of `Native`: network lists, speakers, push-to-talk state.
  const std::string organization = native.organization_name.get();
  const std::string user_name = native.user_name.get();
  native.network_list.with([&](const std::vector<base::json::Value>& networks) {
    native.speakers.with([&](const std::map<base::Uuid, std::vector<std::string>>& speakers) {
      ContentInput input{
          .french = french(preferences.language),
          .organization = organization,
          .user_name = user_name,
          .active_network = preferences.active_network,
          .ptt_target = native.ptt.with([](const domain::Ptt& ptt) { return ptt.target; }),
          .quality = native.engine ? audio_engine::native::connection_quality(*native.engine) : 1u,
          .text_scale = scale,
          .networks = &networks,
          .speakers = &speakers,
      };
      const Content shown = content(input);

      gtk_label_set_text(GTK_LABEL(title), shown.title.c_str());
      gtk_label_set_markup(GTK_LABEL(body), shown.body_markup.c_str());
      gtk_widget_set_tooltip_text(body, shown.body_tooltip.c_str());
      if (shown.rows_key == rows_key) return;
      rows_key = shown.rows_key;

      GList* children = gtk_container_get_children(GTK_CONTAINER(rows));
      for (GList* child = children; child != nullptr; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
      g_list_free(children);

      if (shown.rows.empty()) {
        GtkWidget* label = gtk_label_new(shown.empty_text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        gtk_box_pack_start(GTK_BOX(rows), label, FALSE, FALSE, 0);
      }
      for (const std::string& row : shown.rows) {
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_markup(GTK_LABEL(label), row.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 38);
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_scale_new(scale));
        gtk_label_set_attributes(GTK_LABEL(label), attributes);
        pango_attr_list_unref(attributes);
        gtk_box_pack_start(GTK_BOX(rows), label, FALSE, FALSE, 0);
      }
      gtk_widget_show_all(rows);

      const PanelSize size = panel_size(preferences.overlay_options);
      gtk_widget_set_size_request(window, size.width, size.height);
      gtk_window_resize(GTK_WINDOW(window), size.width, size.height);
    });
  });
}

}  // namespace zorvel::desktop::overlay
