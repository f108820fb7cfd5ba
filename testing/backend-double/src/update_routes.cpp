// The update server: the release description an update endpoint answers for
// the platform and running version, and the packages it points to. Open
// routes, as an update host needs no sign-in.
#include "handlers.h"

namespace zorvel::backend_double::handlers {

Reply update_release(State& state, const Call&) {
  if (state.release.empty()) return Reply{.status = 204, .content_type = ""};
  return Reply::json(200, state.release);
}

Reply update_package(State& state, const Call& call) {
  const auto it = state.packages.find(call.params.at(0));
  if (it == state.packages.end()) return error_reply(404, "not_found");
  return Reply{.status = 200, .body = it->second, .content_type = "application/octet-stream"};
}

}  // namespace zorvel::backend_double::handlers
