#pragma once
// The shared native state every page command and background task works on.
// Registered with the shell by the setup hook; lives until the process ends.

namespace zorvel::desktop {

struct Native {};

}  // namespace zorvel::desktop
