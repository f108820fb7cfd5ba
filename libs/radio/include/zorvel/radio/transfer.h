#pragma once
// Media sent from one operator to another through the backend, which holds
// the file: the upload of a library media in chunks, the list of transfers
// offered to this user, and the download of one into radio/downloads, its
// digest check and its import as a "SHARED" media.
//
// Every reply is checked before it is believed: an upload moves on only by
// what the server says it took of the bytes just sent, a download takes
// only the bytes that continue the file, never beyond the transfer's size,
// and ends at that size. The readers are pure functions (any thread); the
// two transfers are tasks of the runtime, with their file work on its
// blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"
#include "zorvel/radio/app_dirs.h"
#include "zorvel/radio/library.h"

namespace zorvel::radio {

// The largest chunk either way: an upload's, and the limit of every read.
inline constexpr std::size_t kTransferChunkLimit = 98'304;
// The largest transfer a download accepts, as large as an import may be.
inline constexpr std::int64_t kTransferMaxBytes = 512LL * 1024 * 1024;

// A transfer offered to this user, as the server lists it.
struct RadioTransfer {
  base::Uuid id;
  base::Uuid sender_user_id;
  std::string sender_name;
  std::string filename;
  std::int64_t size_bytes = 0;
  std::string sha256;
  std::int64_t received_bytes = 0;
  std::string state;  // "AVAILABLE" once the server holds the whole file
  std::string expires_at;

  bool operator==(const RadioTransfer&) const = default;
};
std::expected<RadioTransfer, base::Error> read_json(const base::json::Value& value, std::type_identity<RadioTransfer>);
void write_json(base::json::Writer& writer, const RadioTransfer& transfer);
// The server's list. Error "invalid_response" when it is not an array or
// one element does not read.
std::expected<std::vector<RadioTransfer>, base::Error> read_transfers(const base::json::Value& reply);

// Standard padded base64 (RFC 4648, section 4).
std::string encode_base64(std::string_view bytes);
// Only the one canonical text of some bytes: padded to a multiple of four,
// the alphabet alone, no bits set beyond the data. Error "invalid_response".
std::expected<std::string, base::Error> decode_base64(std::string_view text);

// Where an upload starts, from the create reply.
struct UploadStart {
  std::string id;                                 // sent back unchanged
  std::size_t chunk_size = kTransferChunkLimit;   // 1..kTransferChunkLimit
  std::int64_t offset = 0;                        // 0..size
  bool complete = false;                          // the server holds the whole file
};
// Error "invalid_response": no text "id", or a "received_bytes" outside
// 0..size. A "chunk_size" that is missing, not a positive integer or above
// the limit gives the limit.
std::expected<UploadStart, base::Error> read_create_reply(const base::json::Value& reply, std::int64_t size);

// The offset the next chunk starts at, from a chunk reply: the server took
// some (at least one) or all of the `sent` bytes at `offset`. Error
// "invalid_response" for anything else.
std::expected<std::int64_t, base::Error> read_chunk_reply(const base::json::Value& reply, std::int64_t offset,
                                                          std::size_t sent);

// One read reply, checked against the download so far.
struct DownloadPiece {
  std::optional<std::string> sha256;
  std::optional<std::string> filename;
  std::string data;  // decoded; continues the file at the offset asked
  std::int64_t size = 0;  // the transfer's size_bytes
  bool eof = false;       // only the literal true
};
// Error "invalid_response" unless "data" decodes to at most the limit,
// "next_offset" is `offset` plus those bytes, "size_bytes" is an integer
// within 0..kTransferMaxBytes (the same as `known_size`, once one reply gave
// it) that the data does not pass, and a reply short of that size carries
// data and no end.
std::expected<DownloadPiece, base::Error> read_read_reply(const base::json::Value& reply, std::int64_t offset,
                                                          std::optional<std::int64_t> known_size);
// Where the read after this reply starts, when the reply says there is more
// past `offset`: its "next_offset", read before the reply is checked.
std::optional<std::int64_t> read_reply_continues_at(const base::json::Value& reply, std::int64_t offset);

// The accepted extension of a received file: its name's, else the one its
// first 16 bytes show. Errors "radio_unsupported_format",
// "radio_transfer_unavailable". Blocks.
std::expected<std::string, base::Error> transfer_audio_extension(const std::filesystem::path& file,
                                                                 std::string_view filename);
// The title of a received media: the name's last component without its
// last extension; "Shared audio" when it has none.
std::string transfer_title(std::string_view filename);

// How long a transfer may take: `base` plus its bytes at `floor_rate` a
// second. Besides, its requests may move (an upload) or ask for (a
// download) at most four times its bytes plus four chunks. Either bound
// ends it with "radio_transfer_unavailable".
struct TransferLimits {
  std::chrono::milliseconds base{60'000};
  std::int64_t floor_rate = 32 * 1024;  // bytes a second
};

// What the transfers need of the program.
struct TransferContext {
  AppDirs dirs;
  base::Uuid organization;  // the chosen one, copied at the command's start
  // The authenticated backend call: the reply's JSON or an error code.
  std::function<boost::asio::awaitable<std::expected<base::json::Value, base::Error>>(
      std::string method, std::string path, std::optional<base::json::Value> body)>
      request;
  // Sends "radio-transfer-progress" to the page; none: no events.
  std::function<void(std::string_view event, std::string_view payload_json)> emit;
  TransferLimits limits;
};

// Uploads a library media for `recipient`, resuming where the server's
// create reply says. Errors "radio_media_missing", "radio_transfer_unavailable",
// "invalid_response", the library's and the request's codes.
boost::asio::awaitable<std::expected<void, base::Error>> share_media(TransferContext context, base::Uuid media_id,
                                                                     base::Uuid recipient);

// The transfers offered to this user, in the server's order. Errors
// "invalid_response" and the request's codes.
boost::asio::awaitable<std::expected<std::vector<RadioTransfer>, base::Error>> incoming_transfers(
    TransferContext context);

// Downloads a transfer from its start, checks its digest, imports it as a
// "SHARED" media and acknowledges it; on any failure its ".part" file is
// removed. One receive of a transfer at a time in
// the process: another meanwhile answers "radio_transfer_unavailable".
// Errors "radio_transfer_unavailable", "invalid_response",
// "radio_transfer_hash_mismatch", "radio_unsupported_format", the import's
// and the request's codes.
boost::asio::awaitable<std::expected<RadioMedia, base::Error>> receive_transfer(TransferContext context,
                                                                                base::Uuid transfer_id);

}  // namespace zorvel::radio
