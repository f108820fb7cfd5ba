#include "commands/radio_transfer_commands.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "state/native.h"
#include "tasks/radio_station.h"
#include "zorvel/radio/transfer.h"

namespace zorvel::desktop::radio_transfer_commands {
namespace {

namespace library = ::zorvel::radio;

// What a transfer needs of the native state; the task's reference keeps the
// state alive for the whole run.
std::optional<library::TransferContext> context_of(const NativeRef& native) {
  const auto organization = radio::chosen_organization(*native);
  if (!organization) return std::nullopt;
  library::TransferContext context;
  context.dirs = native->radio_dirs;
  context.organization = *organization;
  context.request = [native](std::string method, std::string path, std::optional<base::json::Value> body) {
    return native->request(std::move(method), std::move(path), std::move(body));
  };
  context.emit = [native](std::string_view event, std::string_view payload) { native->emit(event, payload); };
  return context;
}

CommandResult organization_required() { return std::unexpected(base::Error("organization_required")); }

}  // namespace

Task radio_share_media(NativeRef native, base::Uuid media_id, base::Uuid recipient_user_id) {
  auto context = context_of(native);
  if (!context) co_return organization_required();
  co_return from_void(co_await library::share_media(std::move(*context), media_id, recipient_user_id));
}

Task radio_incoming_transfers(NativeRef native) {
  auto context = context_of(native);
  if (!context) co_return organization_required();
  auto list = co_await library::incoming_transfers(std::move(*context));
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return json_result(*list);
}

Task radio_receive_transfer(NativeRef native, base::Uuid transfer_id) {
  auto context = context_of(native);
  if (!context) co_return organization_required();
  auto media = co_await library::receive_transfer(std::move(*context), transfer_id);
  if (!media) co_return std::unexpected(std::move(media.error()));
  co_return json_result(*media);
}

}  // namespace zorvel::desktop::radio_transfer_commands
