#pragma once
// The route handlers, by area; the table that names them is in routes.cpp.

#include "backend.h"

namespace zorvel::backend_double::handlers {

// Sign-in and the session (auth_routes.cpp).
Reply sign_in_start(State& state, const Call& call);
Reply sign_in_exchange(State& state, const Call& call);
Reply session_refresh(State& state, const Call& call);
Reply sign_out(State& state, const Call& call);

// The authorisation page a browser completes (sign_in_page.cpp).
Reply authorize_page(State& state, const Call& call);
Reply authorize_approve(State& state, const Call& call);
Reply authorize_deny(State& state, const Call& call);

// The update server: release descriptions and packages (update_routes.cpp).
Reply update_release(State& state, const Call& call);
Reply update_package(State& state, const Call& call);

// Organisations, networks, invitation spaces, realtime tickets, telemetry
// (world_routes.cpp).
Reply version(State& state, const Call& call);
Reply organizations(State& state, const Call& call);
Reply networks(State& state, const Call& call);
Reply network_credential(State& state, const Call& call);
Reply space(State& state, const Call& call);
Reply space_credential(State& state, const Call& call);
Reply event_ticket(State& state, const Call& call);
Reply telemetry(State& state, const Call& call);
// The command route: network joins and leaves here, events' to
// event_membership, station controls to station_command.
Reply command(State& state, const Call& call);

// The user's own record, events, and joining and leaving networks and
// events (member_routes.cpp).
Reply me(State& state, const Call& call);
// Records a chapter's status in the user's tutorial progress and answers the
// whole progress.
Reply tutorial_progress(State& state, const Call& call);
Reply operations(State& state, const Call& call);
// An "operation_join" or "operation_leave" command of the organisation.
Reply event_membership(const Call& call, Json& organization);
// Whether `user` is on the network, and putting them on or off it.
bool network_joined(const Json& network, std::string_view user);
void set_network_joined(Json& network, std::string_view user, bool joined);
// A network record as `user` sees it.
Json network_for(State& state, Json& organization, const Json& network, std::string_view user);

// The radio station, its operators and media transfers (radio_routes.cpp).
Reply station(State& state, const Call& call);
Reply station_command(State& state, const Call& call);
Reply station_credential(State& state, const Call& call);
Reply regisseurs(State& state, const Call& call);
Reply transfers(State& state, const Call& call);
Reply transfer_create(State& state, const Call& call);
Reply transfer_chunk(State& state, const Call& call);
Reply transfer_read(State& state, const Call& call);
Reply transfer_ack(State& state, const Call& call);

}  // namespace zorvel::backend_double::handlers
