#pragma once
// The sign-in's way back: the browser's last page opens "zorvel://auth/complete",
// which reaches this instance (at its own start or through a second start)
// and only brings the main window to the front.

#include <string>
#include <string_view>
#include <vector>

#include "zorvel/webshell/app.h"

namespace zorvel::desktop::auth_return {

inline constexpr std::string_view kReturnUrl = "zorvel://auth/complete";

// Whether a "deep-link://new-url" payload (a JSON array of URL texts) holds
// the return link; false for a payload that does not read.
bool payload_has_return(std::string_view payload_json);

// GTK thread, once, from the setup hook: registers the scheme with the
// desktop (not under Flatpak; in the background, a failure is one line on
// standard error), listens for return links and looks at this start's own.
void configure(webshell::App& app);

// GTK thread, in the running instance: a second start's arguments (program
// first). A bare start focuses the window; a return link focuses it through
// the listener.
void on_second_start(webshell::App& app, const std::vector<std::string>& argv);

// Any thread: un-minimise, show and focus the main window, when there is one.
void focus(webshell::App& app);

}  // namespace zorvel::desktop::auth_return
