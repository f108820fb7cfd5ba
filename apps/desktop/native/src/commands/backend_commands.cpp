#include "commands/backend_commands.h"

#include <nlohmann/json.hpp>

#include "state/invitation_link.h"
#include "state/native.h"
#include "state/network_records.h"
#include "zorvel/base/unicode_text.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/uuid.h"

namespace zorvel::desktop::backend_commands {

// The page's one road to the backend: what it asks goes to the gateway
// unchanged, and the gateway alone decides what may pass.
boost::asio::awaitable<CommandResult> api(std::shared_ptr<Native> native, std::string path, std::string method,
                                          std::optional<base::json::Value> body) {
  if (body && body->is_null()) body.reset();
  auto answer = co_await native->request(std::move(method), std::move(path), std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer.error().code));
  co_return json_result(*answer);
}
boost::asio::awaitable<CommandResult> synchronize(std::shared_ptr<Native> native) {
  co_return from_void(co_await native->synchronize());
}

namespace {

constexpr std::string_view kInvalidInvitation = "invalid_invitation";

CommandResult refused(std::string_view code) { return std::unexpected(base::Error(std::string(code))); }

// The space as the page gets it: the reply with its networks as guest records.
CommandResult space_answer(base::json::Value space) {
  // A null reply becomes an object holding only the networks.
  if (!space.is_object() && !space.is_null()) return refused("invalid_response");
  space["networks"] = guest_networks(space);
  return json_result(space);
}

}  // namespace

boost::asio::awaitable<CommandResult> open_zorvel_enter(std::shared_ptr<Native> native, std::string link) {
  const auto token = invitation_token(link);
  if (!token) co_return refused(kInvalidInvitation);
  auto space = co_await native->request(std::string("GET"), std::string("/api/v1/open-zorvel/") + *token, std::nullopt);
  if (!space) co_return std::unexpected(std::move(space.error()));
  if (!space->is_object() && !space->is_null()) co_return refused("invalid_response");
  // Tidies up only when no organisation is chosen.
  if (auto reset = co_await native->clear_client_organization(std::nullopt, std::nullopt); !reset) {
    co_return std::unexpected(std::move(reset.error()));
  }
  std::optional<base::Uuid> host;
  if (const auto it = space->find("organization_id"); it != space->end() && it->is_string()) {
    host = base::Uuid::parse(it->get_ref<const std::string&>());
  }
  native->preferences.with([&](Preferences& p) {
    p.open_zorvel_token = *token;
    p.organization = host;
  });
  auto write = [native] { return native->save_preferences(); };
  if (auto saved = co_await base::Runtime::get().spawn_blocking(std::move(write)); !saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  if (auto synced = co_await native->synchronize(); !synced) co_return std::unexpected(std::move(synced.error()));
  co_return space_answer(std::move(*space));
}

boost::asio::awaitable<CommandResult> open_zorvel_space(std::shared_ptr<Native> native) {
  const auto token = native->preferences.with([](const Preferences& p) { return p.open_zorvel_token; });
  if (!token) co_return refused(kInvalidInvitation);
  auto space = co_await native->request(std::string("GET"), std::string("/api/v1/open-zorvel/") + *token, std::nullopt);
  if (!space) co_return std::unexpected(std::move(space.error()));
  co_return space_answer(std::move(*space));
}

CommandResult set_user_name(Native& native, const std::string& name) {
  const std::string trimmed = base::trim_unicode_space(name);
  const std::size_t count = base::count_scalar_values(trimmed);
  if (count == 0 || count > 100) return refused("invalid_user_name");
  native.user_name.set(trimmed);
  return null_result();
}

}  // namespace zorvel::desktop::backend_commands
