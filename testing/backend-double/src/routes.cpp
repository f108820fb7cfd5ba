// The backend's routes: one row each. Later routes are added here, with
// their handler in the file of their area.
#include "handlers.h"

namespace zorvel::backend_double {

const std::vector<Route>& routes() {
  using namespace handlers;
  static const std::vector<Route> table = {
      {"POST", "/api/v1/auth/discord/start", Access::open, sign_in_start},
      {"POST", "/api/v1/auth/exchange", Access::open, sign_in_exchange},
      {"POST", "/api/v1/auth/session/refresh", Access::open, session_refresh},
      {"POST", "/api/v1/auth/logout", Access::signed_in, sign_out},
      {"GET", "/authorize", Access::open, authorize_page},
      {"GET", "/authorize/approve", Access::open, authorize_approve},
      {"GET", "/authorize/deny", Access::open, authorize_deny},
      {"GET", "/updates/stable/{target}/{arch}/{version}", Access::open, update_release},
      {"GET", "/packages/{name}", Access::open, update_package},

      {"GET", "/api/v1/version", Access::signed_in, version},
      {"GET", "/api/v1/me", Access::signed_in, me},
      {"POST", "/api/v1/me/tutorials", Access::signed_in, tutorial_progress},
      {"GET", "/api/v1/me/organizations", Access::signed_in, organizations},
      {"GET", "/api/v1/me/operations", Access::signed_in, operations},
      {"GET", "/api/v1/me/networks", Access::signed_in, networks},
      {"POST", "/api/v1/networks/{network}/session-credential", Access::signed_in, network_credential},
      {"GET", "/api/v1/open-zorvel/{token}", Access::signed_in, space},
      {"POST", "/api/v1/open-zorvel/{token}/credential", Access::signed_in, space_credential},
      {"POST", "/api/v1/events/ticket", Access::signed_in, event_ticket},
      {"POST", "/api/v1/telemetry", Access::signed_in, telemetry},

      {"GET", "/api/v1/me/radio", Access::signed_in, station},
      {"POST", "/api/v1/commands", Access::signed_in, command},
      {"POST", "/api/v1/radio/session-credential", Access::signed_in, station_credential},
      {"GET", "/api/v1/me/radio/regisseurs", Access::signed_in, regisseurs},
      {"GET", "/api/v1/me/radio/transfers", Access::signed_in, transfers},
      {"POST", "/api/v1/radio/transfers/create", Access::signed_in, transfer_create},
      {"POST", "/api/v1/radio/transfers/chunk", Access::signed_in, transfer_chunk},
      {"POST", "/api/v1/radio/transfers/read", Access::signed_in, transfer_read},
      {"POST", "/api/v1/radio/transfers/ack", Access::signed_in, transfer_ack},
  };
  return table;
}

}  // namespace zorvel::backend_double
