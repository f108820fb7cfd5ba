#pragma once
// The scripts the shell puts into its own pages at document start, top frame
// only, and only into pages of the app's origin.
//
// The message handler lives in an isolated script world: the page's own world
// (and any frame) cannot reach it. The page world gets the bridge object and
// talks to the relay in the isolated world through DOM events on `document`
// whose detail is plain text (text crosses worlds; objects do not).

#include <string>
#include <string_view>

namespace zorvel::webshell::detail {

inline constexpr const char* kBridgeWorld = "zorvel-bridge";
inline constexpr const char* kBridgeHandler = "zorvel";
inline constexpr const char* kBridgePartHandler = "zorvelPart";

// The relay in the isolated world.
std::string relay_script();
// The page-world bridge: presence mark, __ZORVEL__ and the drag regions.
std::string bridge_script(std::string_view window_label);
// Delivers one event to the page (evaluated in the isolated world).
std::string deliver_event_script(std::string_view detail);

}  // namespace zorvel::webshell::detail
