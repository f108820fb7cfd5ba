#include "program/session_services.h"

#include <gio/gio.h>

#include <cstdlib>
#include <initializer_list>

namespace zorvel::desktop {

void start_session_services() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return;
  // The shared session connection: GTK, libsecret and WebKit's UI side reuse
  // it, so it is kept for the life of the process.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  for (const char* name : {"org.a11y.Bus", "org.freedesktop.secrets"}) {
    GDBusMessage* message = g_dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "StartServiceByName");
    g_dbus_message_set_body(message, g_variant_new("(su)", name, 0U));
    g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    g_dbus_connection_send_message(bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(message);
  }
}

}  // namespace zorvel::desktop
