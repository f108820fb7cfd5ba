#pragma once
// What a realtime notice asks for: the backend's notices carry no state, only
// a kind that decides which refreshes to run.

#include <optional>
#include <string_view>

namespace zorvel::desktop {

struct RefreshScope {
  bool general = false;
  bool radio = false;
  bool operator==(const RefreshScope&) const = default;
};

// A present change kind alone decides; kind decides only for "state.resync"
// and a bare "state.changed". Exact, case-sensitive. Pure.
RefreshScope realtime_refresh_scope(std::string_view kind, std::optional<std::string_view> change_kind);

// The scope of one text message: none when it is not JSON; a value that is
// not an object, or has no string "kind", counts as the empty kind.
std::optional<RefreshScope> read_notice(std::string_view text);

}  // namespace zorvel::desktop
