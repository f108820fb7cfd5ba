#pragma once
// The fixed set of public web roots the realtime channel trusts, taken from
// the distribution's CA bundle when the program is built, so that the
// channel does not follow later changes of the machine's store.

#include <cstddef>
#include <string_view>

namespace zorvel::desktop {

// Every root as PEM, one after another.
std::string_view builtin_root_pems();
std::size_t builtin_root_count();

}  // namespace zorvel::desktop
