// WebDriver sessions on one window's page. A session asks the web context for
// a browsing context; the shell answers with the window's own web view, so the
// driver works on the page users see, not on a view of its own.

#include <cstdio>
#include <memory>
#include <string>

#include "app_impl.h"
#include "main_thread_internal.h"
#include "window_impl.h"

namespace zorvel::webshell::detail {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  ZORVEL_ASSERT_MAIN_THREAD();
  auto* app = static_cast<App::Impl*>(data);
  const auto window = app->app->get_window(app->automation_window);
  WebKitWebView* view = window ? window->web_view() : nullptr;
  if (view == nullptr) {
    std::fprintf(stderr, "[webshell] automation asked for window %s, which does not exist\n",
                 app->automation_window.c_str());
  }
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<App::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
  std::fprintf(stderr, "[webshell] automation session started on window %s\n", app->automation_window.c_str());
}

}  // namespace

void allow_automation(App::Impl& app) {
  ZORVEL_ASSERT_MAIN_THREAD();
  WebKitWebContext* context = app.web_context;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

bool automated(const Window::Impl& window) {
  return !window.app->automation_window.empty() && window.app->automation_window == window.label;
}

}  // namespace zorvel::webshell::detail
