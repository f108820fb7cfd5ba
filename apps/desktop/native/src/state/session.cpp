#include "state/session.h"

#include "state/app_paths.h"

#include <libsecret/secret.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace zorvel::desktop {
namespace {

constexpr std::string_view kUnavailable = "secure_storage_unavailable";

constexpr auto kSession = json::object_record<Session>("Session",
                                                     json::required("access_token", &Session::access_token),
                                                     json::required("refresh_token", &Session::refresh_token),
                                                     json::field("expires_at", &Session::expires_at));

// The generic schema lets other Secret Service tools see the entry by its two attributes.
const SecretSchema* schema() {
  static const SecretSchema generic = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &generic;
}

base::Error unavailable(GError* error);

// A session bus whose Secret Service is activatable but never appears would
// hold every keyring call for the bus's activation timeout (25 s), on the GTK
// thread at start-up. The service is started, or found running, within this
// budget first; a running service then answers at its own pace.
constexpr int kActivationBudgetMs = 5000;

// Asks the bus itself, which always answers at once.
GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type, int timeout_ms,
                   GError** error) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, timeout_ms,
                                     nullptr, error);
}

std::expected<void, base::Error> ensure_service() {
  constexpr const char* kName = "org.freedesktop.secrets";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return std::unexpected(unavailable(error));
  GVariant* owned = call_bus(bus, "NameHasOwner", g_variant_new("(s)", kName), "(b)", -1, &error);
  bool running = false;
  if (owned != nullptr) {
    g_variant_get(owned, "(b)", &running);
    g_variant_unref(owned);
  }
  if (!running && error == nullptr) {
    GVariant* started =
        call_bus(bus, "StartServiceByName", g_variant_new("(su)", kName, 0u), "(u)", kActivationBudgetMs, &error);
    if (started != nullptr) g_variant_unref(started);
  }
  g_object_unref(bus);
  if (error != nullptr) return std::unexpected(unavailable(error));
  return {};
}

base::Error unavailable(GError* error) {
  std::string message = "keyring: ";
  message += error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return {std::string(kUnavailable), std::move(message)};
}


// The keyring does not always replace an item another client made, or one
// with other attributes, so a lookup could go on finding an older secret
// (a rotated refresh token): after a write only items holding its text stay.
// A failure here leaves the write as it is.
void remove_other_items(const std::string& account, const std::string& text) {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  if (service == nullptr) return;
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", std::string(Keyring::kService).c_str(), "account", account.c_str(), nullptr);
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  GList* items = secret_service_search_sync(service, schema(), attributes, flags, nullptr, nullptr);
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    SecretValue* value = secret_item_get_secret(item);
    const gchar* held = value != nullptr ? secret_value_get_text(value) : nullptr;
    if (held == nullptr || text != held) secret_item_delete_sync(item, nullptr, nullptr);
    if (value != nullptr) secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
}

}  // namespace

std::expected<Session, base::Error> read_json(const json::Value& value, std::type_identity<Session>) {
  return json::read_fields(value, kSession);
}

void write_json(json::Writer& writer, const Session& session) { json::write_fields(writer, session, kSession); }

std::expected<Session, base::Error> decode_session(std::string_view text) {
  auto refused = [](std::string code) {
    std::string message = "the stored session does not read (" + code + ")";
    return std::unexpected(base::Error{std::move(code), std::move(message)});
  };
  auto value = json::parse(text);
  if (!value) return refused(value.error().code);
  if (json::has_duplicate_key(text)) return refused("duplicate_field");
  auto session = json::read<Session>(*value);
  if (!session) return refused(session.error().code);
  return session;
}

std::expected<std::optional<std::string>, base::Error> Keyring::read() const {
  if (auto service = ensure_service(); !service) return std::unexpected(std::move(service.error()));
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", std::string(kService).c_str(),
                                              "account", account_.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(unavailable(error));
  if (secret == nullptr) return std::optional<std::string>{};
  std::optional<std::string> text(secret);
  secret_password_free(secret);
  return text;
}

std::expected<void, base::Error> Keyring::write(std::string_view secret) const {
  if (auto service = ensure_service(); !service) return service;
  GError* error = nullptr;
  const std::string text(secret);
  const std::string label = std::string(kService) + " " + account_;
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error,
                                 "service", std::string(kService).c_str(), "account", account_.c_str(), nullptr);
  if (error != nullptr || !stored) return std::unexpected(unavailable(error));
  remove_other_items(account_, text);
  return {};
}

std::expected<void, base::Error> Keyring::remove() const {
  if (auto service = ensure_service(); !service) return service;
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", std::string(kService).c_str(), "account",
                             account_.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  return {};
}

std::expected<Keyring, base::Error> keyring() {
  if (profile().empty()) return Keyring();
  return Keyring(std::string(Keyring::kAccount) + "." + profile());
}

std::expected<void, base::Error> save_session(const Keyring& entry, const Session& session) {
  return entry.write(json::to_compact(session));
}

std::expected<void, base::Error> save_session(const Session& session) {
  auto entry = keyring();
  if (!entry) return std::unexpected(std::move(entry.error()));
  return save_session(*entry, session);
}

std::optional<Session> read_stored_session(const Keyring& entry) {
  auto secret = entry.read();
  if (!secret || !*secret) return std::nullopt;
  auto session = decode_session(**secret);
  if (!session) return std::nullopt;
  return std::move(*session);
}

}  // namespace zorvel::desktop
