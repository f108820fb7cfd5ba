#pragma once
// One open connection to the chat client's local IPC socket: frames of
// opcode, length and JSON text, the handshake, and the activity request.
// Owned by the presence task, used by one caller at a time; dropping it
// closes the socket.
//
// Every operation runs on the caller's executor and has no time limit of its
// own: the caller bounds it and may abandon it at any wait. Bytes that have
// arrived are kept in the buffer, so an abandoned read loses nothing.
//
// Failures are I/O errors as values: `code` is the kind ("not_found",
// "other", "unexpected_eof", "write_zero", a socket error's "socket", the
// JSON reader's own), `message` one of the fixed texts below. None of them
// reaches the page, the user or standard error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop::presence {

namespace asio = boost::asio;

template <class T>
using IoResult = std::expected<T, base::Error>;

inline constexpr std::string_view kUnavailable = "Discord IPC unavailable";
inline constexpr std::string_view kOversized = "Oversized Discord IPC frame";
inline constexpr std::string_view kRejected = "Discord rejected the activity";
inline constexpr std::string_view kClosed = "Discord IPC closed";
inline constexpr std::string_view kNotReady = "Discord IPC not ready";

// Opcodes of the frames.
inline constexpr std::uint32_t kHandshake = 0;
inline constexpr std::uint32_t kMessage = 1;
inline constexpr std::uint32_t kPing = 3;
inline constexpr std::uint32_t kPong = 4;

// The largest payload a received frame may announce.
inline constexpr std::uint32_t kMaxPayload = 65536;

// A connected byte stream: read some bytes, write some bytes. A read of zero
// bytes means the peer closed.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual asio::awaitable<IoResult<std::size_t>> read_some(std::span<std::uint8_t> into) = 0;
  virtual asio::awaitable<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) = 0;
};

struct Frame {
  std::uint32_t opcode = 0;
  std::string payload;
};

class Rpc {
 public:
  explicit Rpc(std::unique_ptr<Stream> stream);
  Rpc(Rpc&&) noexcept;
  Rpc& operator=(Rpc&&) noexcept;
  ~Rpc();

  // Sends the handshake with `client_id` and waits for "READY"; only the
  // first message counts.
  asio::awaitable<IoResult<void>> handshake(std::string_view client_id);
  // Writes one frame whole.
  asio::awaitable<IoResult<void>> send(std::uint32_t opcode, std::string_view payload);
  // The next raw frame. A header announcing more than kMaxPayload bytes fails
  // before any of its payload is read.
  asio::awaitable<IoResult<Frame>> read_frame();
  // The next message (opcode 1), answering pings and skipping pongs on the
  // way. A message whose `evt` is "ERROR" fails with kRejected.
  asio::awaitable<IoResult<base::json::Value>> receive();
  // Sets the activity (null clears it) and waits for the reply carrying the
  // request's nonce and `cmd` "SET_ACTIVITY"; other messages are skipped.
  asio::awaitable<IoResult<void>> activity(const base::json::Value& activity);

 private:
  static constexpr std::size_t kScratchBytes = 4096;  // the most one read takes
  std::vector<std::uint8_t> buffer_;                  // read and not yet taken as frames
  std::vector<std::uint8_t> scratch_;
  std::unique_ptr<Stream> stream_;
  // A write abandoned halfway leaves the peer inside a frame: nothing more
  // may be written on this connection.
  bool write_cut_ = false;
};

// Compact JSON text with sorted keys, as every message is written.
std::string message_text(const base::json::Value& value);

// Whether `message` is an object whose `key` is the string `text`.
bool has_text(const base::json::Value& message, std::string_view key, std::string_view text);

}  // namespace zorvel::desktop::presence
