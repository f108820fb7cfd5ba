#pragma once
// What the presence tests share: a private directory for the peer's socket,
// an environment that points the socket search at it, and a runtime to run
// the client's operations on.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "presence/socket_search.h"
#include "zorvel/base/runtime.h"
#include "zorvel/testing/chat_ipc_peer.h"

namespace zorvel::desktop::presence::testing {

using namespace std::chrono_literals;
using zorvel::testing::ChatIpcPeer;
using Strings = std::vector<std::string>;

// A directory removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string sub(const std::string& name) const {
    std::filesystem::create_directories(path_ / name);
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

// An environment holding exactly `values`.
inline EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

namespace detail {
// Futures need a default-constructible value; results of the client are not.
template <class T>
boost::asio::awaitable<std::optional<T>> wrapped(boost::asio::awaitable<T> op) {
  co_return co_await std::move(op);
}
}  // namespace detail

// An operation running on the runtime.
template <class T>
class Pending {
 public:
  explicit Pending(std::future<std::optional<T>> future) : future_(std::move(future)) {}
  std::future_status wait_for(std::chrono::milliseconds limit) const { return future_.wait_for(limit); }
  T get() { return std::move(*future_.get()); }

 private:
  std::future<std::optional<T>> future_;
};

// Starts `op` on a strand of `runtime`.
template <class T>
Pending<T> begin(base::Runtime& runtime, boost::asio::awaitable<T> op) {
  return Pending<T>(boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), detail::wrapped(std::move(op)),
                                          boost::asio::use_future));
}

// Runs `op` to its end (at most 10 s; a hang ends the test run).
template <class T>
T finish(base::Runtime& runtime, boost::asio::awaitable<T> op) {
  auto pending = begin(runtime, std::move(op));
  if (pending.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not end";
    std::abort();
  }
  return pending.get();
}

inline std::unique_ptr<ChatIpcPeer> start_peer(ChatIpcPeer::Options options) {
  std::string why;
  auto peer = ChatIpcPeer::start(std::move(options), &why);
  EXPECT_TRUE(peer) << why;
  return peer;
}

// The frames of `peer` with `opcode`, parsed.
inline std::vector<nlohmann::json> messages(const ChatIpcPeer& peer, std::uint32_t opcode, int connection = 0) {
  std::vector<nlohmann::json> out;
  for (const auto& frame : peer.received()) {
    if (frame.opcode == opcode && (connection == 0 || frame.connection == connection)) {
      out.push_back(nlohmann::json::parse(frame.payload, nullptr, false));
    }
  }
  return out;
}

}  // namespace zorvel::desktop::presence::testing
