#pragma once
// Starting the session bus's services the program will wait for, ahead of
// the wait.

namespace zorvel::desktop {

// Asks the session bus to start the accessibility bus and the Secret Service
// and goes on without an answer. On a fresh session neither runs yet, and
// both are later waited for on the GTK thread: WebKit asks for the
// accessibility bus as it spawns its web process, the setup hook reads the
// session from the keyring. Started now, they come up while the program
// builds its context and window. Does nothing without a session bus address
// (no autolaunch here) and nothing where the services run already.
// Process start, main thread, before GTK.
void start_session_services();

}  // namespace zorvel::desktop
