#pragma once
// The stored session, read from the keyring while the program starts up
// rather than when the setup hook asks for it.

#include <optional>

#include "state/session.h"

namespace zorvel::desktop {

// Starts reading the stored session on a thread of its own. The read waits
// on the session bus and, on a fresh session, for the Secret Service to
// start: begun here, that wait overlaps the shell's start instead of holding
// the GTK thread in the setup hook. Main thread, once, before the shell is built.
void prefetch_stored_session();

// The session the read begun by `prefetch_stored_session` found, waiting for
// it when it is still running; read here and now when none was begun. Every
// failure gives none, silently. Once per process; any thread.
std::optional<Session> take_stored_session();

}  // namespace zorvel::desktop
