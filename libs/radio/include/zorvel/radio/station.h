#pragma once
// The backend's view of the organisation's station, as the native side reads
// it, and the two requests that change or join it: the control command and
// the broadcast credential. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"

namespace zorvel::radio {

struct RadioMedia;

// The keys of the station record that the native side reads.
struct StationView {
  std::string playback_state = "STOPPED";  // "PLAYING", "PAUSED", "STOPPED" or any text read
  bool source_is_me = false;
  std::optional<std::string> current_media_hash;  // none: not a string
  std::int64_t current_position_ms = 0;           // as read; none counts as 0
  std::optional<std::int64_t> current_duration_ms;
  std::optional<std::int64_t> revision;
  std::string source_kind;
};

// Reads a station record (a JSON object; anything else reads as a stopped
// station). Booleans count only as the literal true, integers only when
// they fit 64 bits.
StationView read_station(const base::json::Value& record);

// The record as the page receives it: its known keys only, a text cut to
// kStationTextLimit characters, a list or an object left out; null for
// anything but an object. A backend that sends megabytes still reaches the
// page in a few kilobytes.
inline constexpr std::size_t kStationTextLimit = 512;
base::json::Value station_for_page(const base::json::Value& record);

// Whether the record names this user as the source of `media_hash` playing
// at `revision`.
bool owns_playback(const base::json::Value& record, std::string_view media_hash, std::int64_t revision);

// The body of a "radio_control" command.
base::json::Value control_request(const base::Uuid& organization, std::string_view action, const RadioMedia* media,
                                  std::optional<std::int64_t> position_ms, std::optional<std::int64_t> revision);
// The pause command's own body: only action, position, revision and type.
base::json::Value pause_request(const base::Uuid& organization, std::int64_t position_ms,
                                std::optional<std::int64_t> revision);
// The station's new revision from a control reply. Error "invalid_response".
std::expected<std::int64_t, base::Error> read_control_reply(const base::json::Value& reply);

struct BroadcastCredential {
  std::string url;
  std::string token;
  float max_volume = 1.0f;  // 0..2
};
base::json::Value credential_request(const base::Uuid& organization, std::int64_t revision);
// Error "invalid_response" without a text "url" and "token".
std::expected<BroadcastCredential, base::Error> read_credential(const base::json::Value& reply);
// Whether a room joined with `held` is the one `next` would join, as the
// same participant: the same address, and tokens that name the same room
// ("video.room") and identity ("sub"). The tokens' signatures are not
// checked (the server does that); a token that cannot be read matches none.
bool same_seat(const BroadcastCredential& held, const BroadcastCredential& next);

// One of the station's operators, as the page shows them.
struct RadioRegisseur {
  base::Uuid id;
  std::string name;
  std::optional<std::string> avatar;
  bool is_me = false;

  bool operator==(const RadioRegisseur&) const = default;
};
std::expected<RadioRegisseur, base::Error> read_json(const base::json::Value& value, std::type_identity<RadioRegisseur>);
void write_json(base::json::Writer& writer, const RadioRegisseur& regisseur);
// The backend's list of operators. Error "invalid_response" when it is not
// an array or one element does not read.
std::expected<std::vector<RadioRegisseur>, base::Error> read_regisseurs(const base::json::Value& reply);

// ffmpeg's arguments that decode a media file from `position_ms` into 48 kHz
// mono 16-bit PCM on standard output, reading no other file.
std::vector<std::string> decoder_args(const std::filesystem::path& media, std::int64_t position_ms);

}  // namespace zorvel::radio
