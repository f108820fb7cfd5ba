// The web view of a window: the bridge's message handler, the navigation
// lock, the pointer presses used for window drags, and the app's URI scheme.

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <glib/gstdio.h>

#include "app_impl.h"
#include "bridge_message.h"
#include "main_thread_internal.h"
#include "page_scripts.h"
#include "window_impl.h"
#include "zorvel/webshell/grant.h"

namespace zorvel::webshell::detail {

namespace {

// Replies reach the page through the message's reply object, on the GTK thread.
Responder::Sink page_sink(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return [reply, context](bool ok, std::string json_text) {
    run_on_main([reply, context, text = reply_text(ok, json_text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_object_unref(context);
      webkit_script_message_reply_unref(reply);
    });
  };
}

// Why a message to the bridge's handlers is refused unread, if it is.
std::optional<std::string> refusal(const Window::Impl& impl, JSCValue* value) {
  if (impl.self.expired() || impl.view == nullptr) return "the window was destroyed";
  // The handlers are reachable only from the relay in the bridge's world,
  // which runs in the top frame of the app's pages; the view's address is
  // checked all the same.
  const char* uri = webkit_web_view_get_uri(impl.view);
  if (uri == nullptr || !is_app_url(uri)) return "refused: the page is not of the app's origin";
  if (!jsc_value_is_string(value)) return "malformed bridge message: not text";
  return std::nullopt;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  Responder::Sink sink = page_sink(reply, jsc_value_get_context(value));
  auto window = impl->self.lock();
  if (auto refused = refusal(*impl, value)) {
    Responder(std::move(sink), "").reject_message(*refused);
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string owned = text != nullptr ? text : "";
  g_free(text);
  if (!owned.empty()) {
    impl->parts.clear();
    impl->app->receive_page_message(std::move(window), std::move(owned), std::move(sink));
    return TRUE;
  }
  // The end of a message sent in parts.
  auto parts = impl->parts.take();
  if (!parts) {
    Responder(std::move(sink), "").reject_message(parts.error());
    return TRUE;
  }
  impl->app->receive_page_message(std::move(window), std::move(*parts), std::move(sink));
  return TRUE;
}

// A part is taken at once, so that the relay may send the next.
gboolean on_script_part(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (auto refused = refusal(*impl, value)) {
    Responder(page_sink(reply, jsc_value_get_context(value)), "").reject_message(*refused);
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  if (text != nullptr) impl->parts.add(text);
  g_free(text);
  JSCValue* taken = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, taken);
  g_object_unref(taken);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Frames and the main frame alike: nothing outside the app's origin
      // loads in the view. Outside links go through the opener.
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && navigation_allowed(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (uri == nullptr || !is_app_url(uri)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: the old page's listeners and presses are gone with it.
  auto* impl = static_cast<Window::Impl*>(data);
  impl->page_listeners.clear();
  impl->parts.clear();
  impl->press = {};
  // The policy lets empty documents through for frames; should the top one
  // ever hold anything but the app's own page, the window's page comes back.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_app_url(uri)) {
    std::fprintf(stderr, "[webshell] window %s left the app's pages; loading its page again\n", impl->label.c_str());
    if (auto page = page_url(impl->config.url)) webkit_web_view_load_uri(view, page->c_str());
  }
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS) {
    impl->press = {event->button, event->x_root, event->y_root, event->time, true};
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (event->button == impl->press.button) impl->press.held = false;
  return FALSE;
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  std::fprintf(stderr, "[webshell] the page process of window %s ended (%s)\n", impl->label.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
  impl->page_listeners.clear();
  impl->parts.clear();
  return FALSE;
}

WebKitUserScript* top_frame_script(const std::string& source, const char* world) {
  static const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  if (world == nullptr) {
    return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  }
  return webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list, nullptr);
}

// --- the app's scheme ----------------------------------------------------------

void finish_response(WebKitURISchemeRequest* request, guint status, std::string body, const std::string& mime_type,
                     const std::optional<std::string>& csp) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime_type.c_str());
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  ZORVEL_ASSERT_MAIN_THREAD();
  const auto* resolver = static_cast<const AssetResolver*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<Asset> asset;
  if (is_app_url(uri) && *resolver) {
    std::string_view path = uri.substr(kAppOrigin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "/";
    try {
      asset = (*resolver)(path);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[webshell] asset resolver failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[webshell] asset resolver failed\n");
    }
  }
  if (!asset) {
    finish_response(request, 404, "not found", "text/plain", std::nullopt);
    return;
  }
  finish_response(request, 200, std::move(asset->bytes), asset->mime_type, asset->content_security_policy);
}

}  // namespace

WebKitWebContext* create_web_context(const std::string& identifier, const AssetResolver* resolver) {
  ZORVEL_ASSERT_MAIN_THREAD();
  // WebKit keeps cookies, local storage, HSTS entries and caches in the
  // directories it is given, with modes of its own choosing: the directories
  // themselves are made private to the user.
  const auto private_directory = [&identifier](const gchar* base) {
    gchar* path = g_build_filename(base, identifier.c_str(), "webkit", nullptr);
    if (g_mkdir_with_parents(path, 0700) != 0 || g_chmod(path, 0700) != 0) {
      std::fprintf(stderr, "[webshell] cannot make the private directory %s: %s\n", path, g_strerror(errno));
    }
    std::string out(path);
    g_free(path);
    return out;
  };
  const std::string data = private_directory(g_get_user_data_dir());
  const std::string cache = private_directory(g_get_user_cache_dir());
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One document from in-memory assets, never navigated away from, yet with
  // a memory cache: without one every <img> of the same picture holds its
  // own decoded copy, and only this model frees the decoded pictures of
  // screens left a minute ago (the sign-in art, 6 MiB). The page cache it
  // would add is turned off in the view.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_scheme_request,
                                         const_cast<AssetResolver*>(resolver), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

WebKitWebView* create_web_view(Window::Impl& window) {
  ZORVEL_ASSERT_MAIN_THREAD();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_script_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgePartHandler).c_str(),
                   G_CALLBACK(on_script_part), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgePartHandler, kBridgeWorld);

  WebKitUserScript* relay = top_frame_script(relay_script(), kBridgeWorld);
  WebKitUserScript* bridge = top_frame_script(bridge_script(window.label), nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(bridge);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", window.app->web_context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automated(window) ? TRUE : FALSE, nullptr));
  window.content = content;  // our reference, dropped when the window goes

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // The page is flat controls: drawn without GL compositing it needs no GL
  // context and buffers in the web process, half its memory under software
  // GL, and paints no later.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (auto background = background_of(window.config)) webkit_web_view_set_background_color(view, &*background);
  if (g_getenv("ZORVEL_WEBSHELL_CONSOLE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &window);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &window);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  return view;
}

}  // namespace zorvel::webshell::detail
