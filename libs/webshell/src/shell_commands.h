#pragma once

#include "app_impl.h"
#include "bridge_message.h"
#include "zorvel/webshell/invocation.h"
#include "zorvel/webshell/window.h"

namespace zorvel::webshell::detail {

// A "plugin:<group>|<command>" message from `window`'s page (of the app's
// origin), answered through `responder`. GTK thread.
void handle_shell_command(App::Impl& app, Window& window, const BridgeMessage& message, Responder responder);

}  // namespace zorvel::webshell::detail
