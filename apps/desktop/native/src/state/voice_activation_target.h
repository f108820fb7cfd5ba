#pragma once

#include <optional>
#include <vector>

#include "state/preferences.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"

namespace zorvel::desktop {

// The network voice activation may transmit to: the active network when
// voice activation is on and its record in `networks` grants transmission
// without requiring push-to-talk.
std::optional<base::Uuid> voice_activation_target(const Preferences& preferences,
                                                  const std::vector<base::json::Value>& networks);

}  // namespace zorvel::desktop
