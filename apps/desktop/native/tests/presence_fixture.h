#pragma once
// What the presence tests share: a private directory for the peer's socket,
// an environment that points the socket search at it, and a runtime to run
// the client's operations on.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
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

// The activities `peer` was asked to show on `connection` (0: any), in order.
inline std::vector<nlohmann::json> activities(const ChatIpcPeer& peer, int connection = 0) {
  std::vector<nlohmann::json> out;
  for (const auto& m : messages(peer, 1, connection)) out.push_back(m["args"]["activity"]);
  return out;
}

// Their `state` texts, "null" for a clear.
inline Strings texts(const ChatIpcPeer& peer, int connection) {
  Strings out;
  for (const auto& a : activities(peer, connection)) out.push_back(a.is_null() ? "null" : a["state"].get<std::string>());
  return out;
}

inline bool wait_for_activities(const ChatIpcPeer& peer, int connection, std::size_t n,
                                std::chrono::milliseconds limit = 10s) {
  return peer.wait_until([&] { return activities(peer, connection).size() >= n; }, limit);
}

inline bool wait_closed(const ChatIpcPeer& peer, int connection, std::chrono::milliseconds limit = 10s) {
  return peer.wait_until([&] { return peer.connections() >= connection && !peer.connection_open(connection); },
                         limit);
}

// Returns once the client has taken the reply to its last request and waits
// on the connection: a ping sent after the peer answered is answered only there.
inline bool settle(ChatIpcPeer& peer, int connection) {
  static std::atomic<int> round{0};
  const std::string payload = "settle-" + std::to_string(++round);
  peer.send(zorvel::testing::ipc_frame(3, payload));
  return peer.wait_until(
      [&] {
        for (const auto& f : peer.received()) {
          if (f.opcode == 4 && f.connection == connection && f.payload == payload) return true;
        }
        return false;
      },
      10s);
}

inline std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The start times of the activities shown (clears have none).
inline std::set<std::int64_t> start_times(const ChatIpcPeer& peer) {
  std::set<std::int64_t> starts;
  for (const auto& a : activities(peer)) {
    if (!a.is_null()) starts.insert(a["timestamps"]["start"].get<std::int64_t>());
  }
  return starts;
}

}  // namespace zorvel::desktop::presence::testing
