#pragma once
// A stand-in for the chat client's end of its local IPC socket, for tests.
// It listens on "<directory>/discord-ipc-<index>" and speaks the framing:
// 8-byte header (opcode, payload length, both u32 little-endian) and a JSON
// payload. It checks what the real client end checks (handshake first, with
// version 1 and the expected application id; requests as JSON objects with a
// `cmd`, a `nonce` and their arguments) and answers the handshake with
// "READY" and SET_ACTIVITY with a reply carrying the request's nonce, or as
// told otherwise. Tests can also write any bytes to the newest connection:
// pings, errors, frames split or merged, oversized headers, and close it.
//
// One server thread; every call is thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvel::testing {

// The bytes of one frame, and of a header alone (for lengths that lie).
std::string ipc_frame(std::uint32_t opcode, std::string_view payload);
std::string ipc_header(std::uint32_t opcode, std::uint32_t length);

class ChatIpcPeer {
 public:
  enum class Handshake {
    ready,      // "READY" dispatch
    error,      // an "ERROR" event
    other,      // an event other than "READY"
    close,      // opcode 2 with an error, then the socket is closed
    silent,     // no answer
  };
  enum class Activity {
    reply,   // the reply with the request's nonce and cmd
    error,   // an "ERROR" event with the request's nonce
    silent,  // no answer
  };

  struct Options {
    std::string directory;
    int index = 0;
    std::string client_id;  // the only application id accepted; any when empty
    Handshake handshake = Handshake::ready;
    Activity activity = Activity::reply;
    // Called on the server thread with one line per event:
    // "CONNECTED <n>", "FRAME <n> <opcode> <payload>", "CLOSED <n>", "FAULT <n> <what>".
    std::function<void(const std::string&)> log;
  };

  struct Received {
    int connection = 0;  // 1 for the first accepted
    std::uint32_t opcode = 0;
    std::string payload;
  };

  // Nothing when the socket cannot be made; `why` says what failed.
  static std::unique_ptr<ChatIpcPeer> start(Options options, std::string* why = nullptr);
  ~ChatIpcPeer();  // closes every connection and removes the socket file
  ChatIpcPeer(const ChatIpcPeer&) = delete;
  ChatIpcPeer& operator=(const ChatIpcPeer&) = delete;

  const std::string& path() const { return path_; }

  void set_handshake(Handshake answer);
  void set_activity(Activity answer);

  int connections() const;              // accepted so far
  bool connection_open(int n) const;    // whether connection n is still open
  // A frame shows here once the peer's answer to it has been written.
  std::vector<Received> received() const;
  // What the client got wrong, one text per fault.
  std::vector<std::string> faults() const;

  // Polls `predicate` until it holds or `timeout` passes.
  bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const;

  // Writes to the newest open connection; false when there is none.
  bool send(std::string_view bytes);
  bool send_frame(std::uint32_t opcode, std::string_view payload) { return send(ipc_frame(opcode, payload)); }
  // Closes the newest open connection.
  void close_connection();

 private:
  struct Connection;
  explicit ChatIpcPeer(Options options);
  void serve();
  void on_frame(Connection& connection, std::uint32_t opcode, std::string payload);
  void fault(Connection& connection, const std::string& what, bool hang_up);
  void write_locked(Connection& connection, std::string_view bytes);
  void note(const std::string& line);

  Options options_;
  std::string path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::unique_ptr<Connection>> connections_;  // guarded by mutex_
  std::vector<Received> received_;                        // guarded by mutex_
  std::vector<std::string> faults_;                       // guarded by mutex_
  bool stopping_ = false;                                 // guarded by mutex_
  std::thread thread_;
};

}  // namespace zorvel::testing
