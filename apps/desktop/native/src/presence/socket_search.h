#pragma once
// Finding the chat client's socket: "discord-ipc-0" to "discord-ipc-9" in the
// runtime directory, the temporary directories and the client's Flatpak
// directory, in that order. A socket is used only when the process listening
// on it runs as this user: the temporary directories are shared with every
// local user, who could otherwise stand in for the chat client.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "presence/ipc_connection.h"

namespace zorvel::desktop::presence {

// Reads an environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
EnvLookup process_environment();

// The directories searched, in order, each once.
std::vector<std::string> candidate_directories(const EnvLookup& env);

// The socket search. Error kind "not_found" with kUnavailable when no
// candidate accepted a connection from a process of this user.
asio::awaitable<IoResult<Rpc>> connect_unix(EnvLookup env);

// The connector the presence task is given: the search in this process's
// environment.
asio::awaitable<IoResult<Rpc>> connect();

}  // namespace zorvel::desktop::presence
