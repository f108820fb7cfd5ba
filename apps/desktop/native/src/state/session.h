#pragma once
// The sign-in session and the one keyring entry it survives restarts in.
// Keyring calls block the calling thread on the session bus.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {

namespace json = base::json;

struct Session {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::int64_t> expires_at;  // Unix seconds; none: never renewed ahead of time

  bool operator==(const Session&) const = default;
};

// An object with "access_token" and "refresh_token" (texts) and an optional
// "expires_at" (integer or null); other keys ignored.
std::expected<Session, base::Error> read_json(const json::Value& value, std::type_identity<Session>);
// The three keys in declared order, "expires_at" null when absent.
void write_json(json::Writer& writer, const Session& session);

// JSON text to a session. Also refuses a key given twice. The error never
// quotes the text, which holds tokens.
std::expected<Session, base::Error> decode_session(std::string_view text);

// The keyring entry of the session: service "com.zorvel.app", account
// "discord-session", in the Secret Service's generic schema.
class Keyring {
public:
  static constexpr std::string_view kService = "com.zorvel.app";
  static constexpr std::string_view kAccount = "discord-session";

  // Another account of the same service, for tests.
  explicit Keyring(std::string account = std::string(kAccount)) : account_(std::move(account)) {}

  // The stored secret text; none when nothing is stored.
  // Error "secure_storage_unavailable" when the keyring cannot be reached.
  std::expected<std::optional<std::string>, base::Error> read() const;
  std::expected<void, base::Error> write(std::string_view secret) const;
  // Deletes the stored secret. Fails only when the keyring cannot be reached:
  // a deletion it refuses is not reported, as signing out goes on anyway.
  std::expected<void, base::Error> remove() const;

  const std::string& account() const { return account_; }

private:
  std::string account_;
};

// The entry of the session; under another profile (app_paths.h) the account
// is "discord-session." + the profile. Error "secure_storage_unavailable".
std::expected<Keyring, base::Error> keyring();

// Writes the session's compact JSON into the entry, replacing an earlier one.
// Error "secure_storage_unavailable".
std::expected<void, base::Error> save_session(const Keyring& entry, const Session& session);
std::expected<void, base::Error> save_session(const Session& session);

// The session stored in the entry; every failure (no keyring, no entry, an
// entry that does not decode) gives none, silently.
std::optional<Session> read_stored_session(const Keyring& entry);

}  // namespace zorvel::desktop
