#include "presence/socket_search.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvel::desktop::presence {
namespace {

using Socket = asio::local::stream_protocol::socket;

constexpr const char* kFlatpakApp = "com.discordapp.Discord";
constexpr int kSocketsPerDirectory = 10;

class UnixStream final : public Stream {
 public:
  explicit UnixStream(Socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<IoResult<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()),
                                                    asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return std::unexpected(base::Error{"socket", ec.message()});
    co_return n;
  }

  asio::awaitable<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    auto [ec, n] = co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                                     asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(base::Error{"socket", ec.message()});
    co_return n;
  }

 private:
  Socket socket_;
};

std::string normal_form(const std::string& dir) {
  std::string text = std::filesystem::path(dir).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void add_once(std::vector<std::string>& dirs, const std::string& dir) {
  const std::string normal = normal_form(dir);
  for (const auto& known : dirs) {
    if (normal_form(known) == normal) return;
  }
  dirs.push_back(dir);
}

// Whether the process that listens on the other end runs as this user.
bool same_user(Socket& socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return size == sizeof credentials && credentials.uid == ::geteuid();
}

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::vector<std::string> candidate_directories(const EnvLookup& env) {
  std::vector<std::string> dirs;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    if (auto value = env(name); value && !value->empty()) add_once(dirs, *value);
  }
  add_once(dirs, "/tmp");
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    add_once(dirs, (std::filesystem::path(*runtime) / "app" / kFlatpakApp).string());
  }
  return dirs;
}

asio::awaitable<IoResult<Rpc>> connect_unix(EnvLookup env) {
  auto executor = co_await asio::this_coro::executor;
  for (const auto& dir : candidate_directories(env)) {
    for (int n = 0; n < kSocketsPerDirectory; ++n) {
      const std::string path = (std::filesystem::path(dir) / ("discord-ipc-" + std::to_string(n))).string();
      // Longer paths do not fit a socket address.
      if (path.size() >= sizeof(sockaddr_un::sun_path)) continue;
      Socket socket(executor);
      auto [ec] = co_await socket.async_connect(asio::local::stream_protocol::endpoint(path),
                                                asio::as_tuple(asio::use_awaitable));
      if (ec || !same_user(socket)) continue;
      co_return Rpc(std::make_unique<UnixStream>(std::move(socket)));
    }
  }
  co_return std::unexpected(base::Error{"not_found", std::string(kUnavailable)});
}

asio::awaitable<IoResult<Rpc>> connect() { return connect_unix(process_environment()); }

}  // namespace zorvel::desktop::presence
