#include "state/version.h"

namespace zorvel::desktop {

std::string_view running_version() { return ZORVEL_VERSION; }

}  // namespace zorvel::desktop
