#include "presence/ipc_connection.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "zorvel/base/uuid.h"

namespace zorvel::desktop::presence {
namespace {

constexpr std::size_t kHeaderBytes = 8;

base::Error other(std::string_view text) { return {"other", std::string(text)}; }

std::uint32_t read_u32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

bool has_text(const base::json::Value& message, std::string_view key, std::string_view text) {
  if (!message.is_object()) return false;
  const auto found = message.find(key);
  return found != message.end() && found->is_string() && found->get_ref<const std::string&>() == text;
}

std::string message_text(const base::json::Value& value) { return base::json::to_compact(value); }

Rpc::Rpc(std::unique_ptr<Stream> stream) : scratch_(kScratchBytes), stream_(std::move(stream)) {}
Rpc::Rpc(Rpc&&) noexcept = default;
Rpc& Rpc::operator=(Rpc&&) noexcept = default;
Rpc::~Rpc() = default;

asio::awaitable<IoResult<void>> Rpc::send(std::uint32_t opcode, std::string_view payload) {
  if (write_cut_) co_return std::unexpected(other("IPC frame cut short"));
  std::vector<std::uint8_t> frame;
  frame.reserve(kHeaderBytes + payload.size());
  put_u32(frame, opcode);
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());

  // Cleared only once the whole frame is taken: an abandoned write keeps it.
  write_cut_ = true;
  std::span<const std::uint8_t> rest(frame);
  while (!rest.empty()) {
    auto written = co_await stream_->write_some(rest);
    if (!written) co_return std::unexpected(std::move(written.error()));
    if (*written == 0) co_return std::unexpected(base::Error{"write_zero", "failed to write whole buffer"});
    rest = rest.subspan(*written);
  }
  write_cut_ = false;
  co_return IoResult<void>{};
}

asio::awaitable<IoResult<Frame>> Rpc::read_frame() {
  for (;;) {
    if (buffer_.size() >= kHeaderBytes) {
      const std::uint32_t length = read_u32(buffer_.data() + 4);
      if (length > kMaxPayload) co_return std::unexpected(other(kOversized));
      if (buffer_.size() >= kHeaderBytes + length) {
        Frame frame{.opcode = read_u32(buffer_.data()),
                    .payload = std::string(buffer_.begin() + kHeaderBytes, buffer_.begin() + kHeaderBytes + length)};
        buffer_.erase(buffer_.begin(), buffer_.begin() + kHeaderBytes + length);
        co_return frame;
      }
    }
    std::fill(scratch_.begin(), scratch_.end(), std::uint8_t{0});
    auto got = co_await stream_->read_some(scratch_);
    if (!got) co_return std::unexpected(std::move(got.error()));
    if (*got == 0) co_return std::unexpected(base::Error{"unexpected_eof", "the chat client closed the socket"});
    buffer_.insert(buffer_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

asio::awaitable<IoResult<base::json::Value>> Rpc::receive() {
  for (;;) {
    auto frame = co_await read_frame();
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    switch (frame->opcode) {
      case kPing: {
        auto answered = co_await send(kPong, frame->payload);
        if (!answered) co_return std::unexpected(std::move(answered.error()));
        continue;
      }
      case kPong:
        continue;
      case kMessage: {
        auto value = base::json::parse(frame->payload);
        if (!value) co_return std::unexpected(std::move(value.error()));
        if (has_text(*value, "evt", "ERROR")) co_return std::unexpected(other(kRejected));
        co_return std::move(*value);
      }
      default:
        co_return std::unexpected(other(kClosed));
    }
  }
}

asio::awaitable<IoResult<void>> Rpc::handshake(std::string_view client_id) {
  const base::json::Value hello = {{"client_id", std::string(client_id)}, {"v", 1}};
  if (auto sent = co_await send(kHandshake, message_text(hello)); !sent) co_return sent;
  auto first = co_await receive();
  if (!first) co_return std::unexpected(std::move(first.error()));
  if (!has_text(*first, "evt", "READY")) co_return std::unexpected(other(kNotReady));
  co_return IoResult<void>{};
}

asio::awaitable<IoResult<void>> Rpc::activity(const base::json::Value& activity) {
  auto id = base::Uuid::random();
  if (!id) co_return std::unexpected(std::move(id.error()));
  const std::string nonce = id->to_string();
  const base::json::Value request = {
      {"cmd", "SET_ACTIVITY"},
      {"nonce", nonce},
      {"args", {{"activity", activity}, {"pid", static_cast<std::uint64_t>(::getpid())}}},
  };
  if (auto sent = co_await send(kMessage, message_text(request)); !sent) co_return sent;
  for (;;) {
    auto reply = co_await receive();
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (has_text(*reply, "nonce", nonce) && has_text(*reply, "cmd", "SET_ACTIVITY")) co_return IoResult<void>{};
  }
}

}  // namespace zorvel::desktop::presence
