#pragma once
// Reading the backend's network records: which ones the client wants a room
// for, their playback settings, the guest records of an invitation space,
// and which room addresses a credential may name.

#include <optional>
#include <string>
#include <string_view>

#include "state/preferences.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"

namespace zorvel::desktop {

// A key counts as true only when it holds the JSON literal true.
bool json_true(const base::json::Value& object, std::string_view key);

// The record's "id" when it is text that parses as a UUID.
std::optional<base::Uuid> record_id(const base::json::Value& record);

// Joined and of no event, of the chosen event, or (with no event chosen) of
// an event id that is no UUID; in guest mode every joined record.
bool is_wanted(const base::json::Value& record, const Preferences& snapshot);

// The mixer settings of a connected network: gain, pan and muted from the
// snapshot's entry for the record's binding key, the rest from the record.
audio_engine::BusSettings playback_settings(const base::json::Value& record, const Preferences& snapshot);

// The space reply's "networks" rewritten as joined, managed guest records;
// elements that are not objects are left out.
base::json::Value guest_networks(const base::json::Value& space);

// A credential's room address may be a "wss://" one; builds that are not
// release builds also take "ws://" to a loopback host (the test servers).
bool room_url_allowed(std::string_view url);

}  // namespace zorvel::desktop
