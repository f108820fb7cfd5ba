#include "zorvel/testing/chat_ipc_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace zorvel::testing {
namespace {

using nlohmann::json;

// Longer frames than any client sends: a header announcing more is a fault.
constexpr std::uint32_t kLargestAccepted = 1u << 20;

std::uint32_t read_u32(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool is_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string close_payload(const char* message) { return json{{"code", 4000}, {"message", message}}.dump(); }

}  // namespace

std::string ipc_header(std::uint32_t opcode, std::uint32_t length) {
  std::string out;
  put_u32(out, opcode);
  put_u32(out, length);
  return out;
}

std::string ipc_frame(std::uint32_t opcode, std::string_view payload) {
  std::string out = ipc_header(opcode, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

struct ChatIpcPeer::Connection {
  int id = 0;
  int fd = -1;
  bool open = true;
  bool greeted = false;  // the handshake came
  std::string buffer;
};

ChatIpcPeer::ChatIpcPeer(Options options) : options_(std::move(options)) {
  path_ = options_.directory + "/discord-ipc-" + std::to_string(options_.index);
}

std::unique_ptr<ChatIpcPeer> ChatIpcPeer::start(Options options, std::string* why) {
  std::unique_ptr<ChatIpcPeer> peer(new ChatIpcPeer(std::move(options)));
  auto failed = [&](const std::string& what) -> std::unique_ptr<ChatIpcPeer> {
    if (why != nullptr) *why = what + ": " + std::strerror(errno);
    return nullptr;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (peer->path_.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return failed(peer->path_);
  }
  std::memcpy(address.sun_path, peer->path_.c_str(), peer->path_.size() + 1);
  struct stat info {};
  if (::lstat(peer->path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(peer->path_.c_str());

  peer->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (peer->listen_fd_ < 0) return failed("socket");
  if (::bind(peer->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return failed("bind");
  if (::listen(peer->listen_fd_, 8) != 0) return failed("listen");
  if (::pipe2(peer->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return failed("pipe");
  peer->thread_ = std::thread([raw = peer.get()] { raw->serve(); });
  return peer;
}

ChatIpcPeer::~ChatIpcPeer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (auto& connection : connections_) {
    if (connection->fd >= 0) ::close(connection->fd);
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void ChatIpcPeer::note(const std::string& line) {
  if (options_.log) options_.log(line);
}

void ChatIpcPeer::serve() {
  for (;;) {
    std::vector<pollfd> watched = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    std::vector<Connection*> polled;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (auto& connection : connections_) {
        if (!connection->open) continue;
        watched.push_back({connection->fd, POLLIN, 0});
        polled.push_back(connection.get());
      }
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[0].revents != 0) {
      char drain[16];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (watched[1].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard lock(mutex_);
        auto connection = std::make_unique<Connection>();
        connection->id = static_cast<int>(connections_.size()) + 1;
        connection->fd = fd;
        note("CONNECTED " + std::to_string(connection->id));
        connections_.push_back(std::move(connection));
        changed_.notify_all();
      }
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (watched[i + 2].revents == 0) continue;
      Connection& connection = *polled[i];
      char chunk[65536];
      const ssize_t got = ::read(connection.fd, chunk, sizeof chunk);
      std::lock_guard lock(mutex_);
      if (got <= 0) {
        if (!connection.buffer.empty()) faults_.push_back("closed inside a frame");
        connection.open = false;
        ::close(connection.fd);
        connection.fd = -1;
        note("CLOSED " + std::to_string(connection.id));
        changed_.notify_all();
        continue;
      }
      connection.buffer.append(chunk, static_cast<std::size_t>(got));
      while (connection.open && connection.buffer.size() >= 8) {
        const std::uint32_t length = read_u32(connection.buffer.data() + 4);
        if (length > kLargestAccepted) {
          fault(connection, "a header announcing " + std::to_string(length) + " bytes", true);
          break;
        }
        if (connection.buffer.size() < 8 + static_cast<std::size_t>(length)) break;
        const std::uint32_t opcode = read_u32(connection.buffer.data());
        std::string payload = connection.buffer.substr(8, length);
        connection.buffer.erase(0, 8 + static_cast<std::size_t>(length));
        on_frame(connection, opcode, std::move(payload));
      }
      changed_.notify_all();
    }
  }
}

void ChatIpcPeer::write_locked(Connection& connection, std::string_view bytes) {
  while (connection.open && !bytes.empty()) {
    const ssize_t sent = ::send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void ChatIpcPeer::fault(Connection& connection, const std::string& what, bool hang_up) {
  faults_.push_back(what);
  note("FAULT " + std::to_string(connection.id) + " " + what);
  if (!hang_up) return;
  write_locked(connection, ipc_frame(2, close_payload(what.c_str())));
  // The server thread sees the end and closes the descriptor.
  ::shutdown(connection.fd, SHUT_RDWR);
}

void ChatIpcPeer::on_frame(Connection& connection, std::uint32_t opcode, std::string payload) {
  note("FRAME " + std::to_string(connection.id) + " " + std::to_string(opcode) + " " + payload);
  // Seen by tests only once its answer is on the way: a test that saw a
  // request may rely on what it sends next arriving after the answer.
  struct Record {
    ChatIpcPeer& peer;
    Received frame;
    ~Record() { peer.received_.push_back(std::move(frame)); }
  } record{*this, {connection.id, opcode, payload}};

  auto parsed = json::parse(payload, nullptr, false);
  if (!connection.greeted) {
    if (opcode != 0) return fault(connection, "a frame before the handshake", true);
    const json* version = member(parsed, "v");
    const json* client = member(parsed, "client_id");
    if (version == nullptr || !version->is_number_integer() || *version != 1) {
      return fault(connection, "a handshake without version 1", true);
    }
    if (client == nullptr || !client->is_string() || !is_digits(client->get<std::string>()) ||
        (!options_.client_id.empty() && client->get<std::string>() != options_.client_id)) {
      return fault(connection, "a handshake with an unknown application id", true);
    }
    connection.greeted = true;
    switch (options_.handshake) {
      case Handshake::ready:
        write_locked(connection,
                     ipc_frame(1, json{{"cmd", "DISPATCH"},
                                       {"data", {{"v", 1}, {"user", {{"id", "4242"}, {"username", "tester"}}}}},
                                       {"evt", "READY"},
                                       {"nonce", nullptr}}
                                      .dump()));
        return;
      case Handshake::error:
        write_locked(connection, ipc_frame(1, json{{"cmd", "DISPATCH"},
                                                   {"data", {{"code", 4000}, {"message", "refused"}}},
                                                   {"evt", "ERROR"},
                                                   {"nonce", nullptr}}
                                                  .dump()));
        return;
      case Handshake::other:
        write_locked(connection,
                     ipc_frame(1, json{{"cmd", "DISPATCH"}, {"data", json::object()}, {"evt", "GUILD_STATUS"},
                                       {"nonce", nullptr}}
                                      .dump()));
        return;
      case Handshake::close:
        write_locked(connection, ipc_frame(2, close_payload("Invalid Client ID")));
        ::shutdown(connection.fd, SHUT_RDWR);
        return;
      case Handshake::silent:
        return;
    }
    return;
  }

  switch (opcode) {
    case 0:
      return fault(connection, "a second handshake", true);
    case 1:
      break;
    case 2:
      ::shutdown(connection.fd, SHUT_RDWR);
      return;
    case 3:
      write_locked(connection, ipc_frame(4, payload));
      return;
    case 4:
      return;
    default:
      return fault(connection, "opcode " + std::to_string(opcode), true);
  }

  if (!parsed.is_object()) return fault(connection, "a message that is not a JSON object", true);
  const json* cmd = member(parsed, "cmd");
  const json* nonce = member(parsed, "nonce");
  const json* args = member(parsed, "args");
  if (cmd == nullptr || !cmd->is_string() || nonce == nullptr || !nonce->is_string() || args == nullptr ||
      !args->is_object()) {
    return fault(connection, "a request without cmd, nonce or args", true);
  }
  auto refuse = [&](const char* message) {
    faults_.push_back(message);
    write_locked(connection, ipc_frame(1, json{{"cmd", *cmd},
                                               {"data", {{"code", 4000}, {"message", message}}},
                                               {"evt", "ERROR"},
                                               {"nonce", *nonce}}
                                              .dump()));
  };
  if (*cmd != "SET_ACTIVITY") return refuse("unknown command");
  const json* pid = member(*args, "pid");
  const json* activity = member(*args, "activity");
  if (pid == nullptr || !pid->is_number_unsigned() || *pid == 0) return refuse("pid must be a process id");
  if (activity == nullptr || !(activity->is_object() || activity->is_null())) {
    return refuse("activity must be an object or null");
  }
  switch (options_.activity) {
    case Activity::reply:
      write_locked(connection,
                   ipc_frame(1, json{{"cmd", "SET_ACTIVITY"}, {"data", *activity}, {"evt", nullptr}, {"nonce", *nonce}}
                                    .dump()));
      return;
    case Activity::error:
      write_locked(connection, ipc_frame(1, json{{"cmd", "SET_ACTIVITY"},
                                                 {"data", {{"code", 4000}, {"message", "refused"}}},
                                                 {"evt", "ERROR"},
                                                 {"nonce", *nonce}}
                                                .dump()));
      return;
    case Activity::silent:
      return;
  }
}

void ChatIpcPeer::set_handshake(Handshake answer) {
  std::lock_guard lock(mutex_);
  options_.handshake = answer;
}

void ChatIpcPeer::set_activity(Activity answer) {
  std::lock_guard lock(mutex_);
  options_.activity = answer;
}

int ChatIpcPeer::connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(connections_.size());
}

bool ChatIpcPeer::connection_open(int n) const {
  std::lock_guard lock(mutex_);
  return n >= 1 && n <= static_cast<int>(connections_.size()) && connections_[n - 1]->open;
}

std::vector<ChatIpcPeer::Received> ChatIpcPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> ChatIpcPeer::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

bool ChatIpcPeer::wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

bool ChatIpcPeer::send(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
    if ((*it)->open) {
      write_locked(**it, bytes);
      return true;
    }
  }
  return false;
}

void ChatIpcPeer::close_connection() {
  std::lock_guard lock(mutex_);
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
    if ((*it)->open) {
      ::shutdown((*it)->fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace zorvel::testing
