#include "program/session_prefetch.h"

#include <future>
#include <utility>

namespace zorvel::desktop {
namespace {

std::optional<Session> read_session_now() {
  auto entry = keyring();
  if (!entry) return std::nullopt;
  return read_stored_session(*entry);
}

// Main thread only: set before the shell is built, taken by the setup hook.
std::future<std::optional<Session>>& pending() {
  static std::future<std::optional<Session>> read;
  return read;
}

}  // namespace

void prefetch_stored_session() {
  if (pending().valid()) return;
  try {
    pending() = std::async(std::launch::async, read_session_now);
  } catch (const std::system_error&) {
    // No thread to spare: the hook reads the entry itself.
  }
}

std::optional<Session> take_stored_session() {
  if (!pending().valid()) return read_session_now();
  return pending().get();
}

}  // namespace zorvel::desktop
