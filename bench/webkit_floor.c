/* The floor of a first paint on this machine: the least a WebKitGTK client
 * does to show a page, with the web context and settings the program uses
 * (its own data directories, the document-viewer cache model, no GL
 * compositing, the page's background under the view, GTK's GL probe
 * skipped), and a page that is only the title bar's colour over the page's
 * background. With "--no-web-view" it maps a plain GTK window in the page's
 * colour and nothing else: the floor of GTK alone.
 *   webkit_floor [--no-web-view]
 * Built by bench/startup_floor.sh; not part of the program. */
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>ZORVEL</title><style>"
    "html,body{margin:0;height:100%;background:#080a0b}"
    "header{position:fixed;top:0;left:0;right:0;height:34px;background:#10171d;border-bottom:1px solid #34322d}"
    "</style></head><body><header></header></body></html>";

static void paint_window(GtkWidget *window) {
  GtkCssProvider *provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, "window { background-color: rgb(8,10,11); }", -1, NULL);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

static WebKitWebView *make_view(void) {
  char *data = g_build_filename(g_get_user_data_dir(), "zorvel-floor", "webkit", NULL);
  char *cache = g_build_filename(g_get_user_cache_dir(), "zorvel-floor", "webkit", NULL);
  g_mkdir_with_parents(data, 0700);
  g_mkdir_with_parents(cache, 0700);
  WebKitWebsiteDataManager *manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  g_free(data);
  g_free(cache);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);
  WebKitSettings *settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const GdkRGBA background = {8 / 255.0, 10 / 255.0, 11 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  return view;
}

int main(int argc, char **argv) {
  const gboolean web_view = !(argc > 1 && strcmp(argv[1], "--no-web-view") == 0);
  /* As the program does: GTK's GL probe is skipped, and no child sees the setting. */
  const gboolean gl_ours = g_getenv("GDK_GL") == NULL;
  if (gl_ours) g_setenv("GDK_GL", "disable", FALSE);
  gtk_init(&argc, &argv);
  if (gl_ours) g_unsetenv("GDK_GL");

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "ZORVEL");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 850);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  paint_window(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (web_view) {
    WebKitWebView *view = make_view();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    /* The load first, as the program does: the web process starts while the window maps. */
    webkit_web_view_load_html(view, kPage, "about:blank");
  }
  gtk_widget_show(window);
  gtk_main();
  return EXIT_SUCCESS;
}
