#pragma once
// The double's control commands, one line each (README).

#include <string>
#include <string_view>

namespace zorvel::backend_double {

class Server;

std::string run_control(Server& server, std::string_view line);

}  // namespace zorvel::backend_double
