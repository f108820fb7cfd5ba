#pragma once
// The application context the shell is built from: the manifest, the
// embedded page and the window icon.

#include "zorvel/webshell/context.h"

namespace zorvel::desktop {

// Runs on the context-builder thread.
webshell::Context build_context();

// The default window icon: 32 x 32 RGBA, the picture of "/assets/favicon-32.png".
webshell::Icon window_icon();

}  // namespace zorvel::desktop
