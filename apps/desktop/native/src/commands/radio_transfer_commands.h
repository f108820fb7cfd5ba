#pragma once
// Media transfers between operators from the page: send a library media to
// another operator, list what others sent, receive one into the library.
// The transfers themselves are the radio library's (zorvel/radio/transfer.h).

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "commands/command_result.h"
#include "zorvel/base/uuid.h"

namespace zorvel::desktop {

struct Native;

namespace radio_transfer_commands {

using Task = boost::asio::awaitable<CommandResult>;
using NativeRef = std::shared_ptr<Native>;

// Tasks on the runtime; each names the organisation chosen at its start
// ("organization_required" without one) and emits "radio-transfer-progress".
Task radio_share_media(NativeRef native, base::Uuid media_id, base::Uuid recipient_user_id);
Task radio_incoming_transfers(NativeRef native);
Task radio_receive_transfer(NativeRef native, base::Uuid transfer_id);

}  // namespace radio_transfer_commands
}  // namespace zorvel::desktop
