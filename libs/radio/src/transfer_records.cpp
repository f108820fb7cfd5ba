// The transfer replies as this client believes them, base64, and the names
// of a received file.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include <nlohmann/json.hpp>

#include "zorvel/base/unique_fd.h"
#include "zorvel/radio/names.h"
#include "zorvel/radio/transfer.h"

namespace zorvel::radio {
namespace {

using Value = base::json::Value;
namespace json = base::json;

base::Error invalid(std::string message) { return base::Error("invalid_response", std::move(message)); }

const Value* member(const Value& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  const auto found = reply.find(key);
  return found == reply.end() ? nullptr : &*found;
}

// A JSON integer within the signed 64-bit range; none for anything else.
std::optional<std::int64_t> integer(const Value& reply, const char* key) {
  const Value* value = member(reply, key);
  if (value == nullptr) return std::nullopt;
  auto number = json::read_integer(*value, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max());
  if (!number) return std::nullopt;
  return *number;
}

std::optional<std::string> text(const Value& reply, const char* key) {
  const Value* value = member(reply, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> kSextets = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}();

constexpr auto kTransfer = json::record<RadioTransfer>(
    "RadioTransfer", json::required("id", &RadioTransfer::id),
    json::required("sender_user_id", &RadioTransfer::sender_user_id),
    json::required("sender_name", &RadioTransfer::sender_name), json::required("filename", &RadioTransfer::filename),
    json::required("size_bytes", &RadioTransfer::size_bytes), json::required("sha256", &RadioTransfer::sha256),
    json::required("received_bytes", &RadioTransfer::received_bytes), json::required("state", &RadioTransfer::state),
    json::required("expires_at", &RadioTransfer::expires_at));

}  // namespace

std::expected<RadioTransfer, base::Error> read_json(const Value& value, std::type_identity<RadioTransfer>) {
  return json::read_fields(value, kTransfer);
}

void write_json(json::Writer& writer, const RadioTransfer& transfer) { json::write_fields(writer, transfer, kTransfer); }

std::expected<std::vector<RadioTransfer>, base::Error> read_transfers(const Value& reply) {
  auto list = json::read<std::vector<RadioTransfer>>(reply);
  if (!list) return std::unexpected(invalid("the transfers' list: " + list.error().text()));
  return list;
}

std::string encode_base64(std::string_view bytes) {
  // Written in place: a chunk is 131,072 characters.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* to = out.data();
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])); };
  for (; i + 3 <= bytes.size(); i += 3, to += 4) {
    const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    to[0] = kAlphabet[n >> 18];
    to[1] = kAlphabet[(n >> 12) & 63];
    to[2] = kAlphabet[(n >> 6) & 63];
    to[3] = kAlphabet[n & 63];
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const unsigned n = (byte(i) << 16) | (left == 2 ? byte(i + 1) << 8 : 0u);
    to[0] = kAlphabet[n >> 18];
    to[1] = kAlphabet[(n >> 12) & 63];
    if (left == 2) to[2] = kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::expected<std::string, base::Error> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(invalid("base64 not padded to a multiple of four"));
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out(text.size() / 4 * 3 - padding, '\0');
  char* to = out.data();
  const auto sextet = [&](std::size_t at) { return kSextets[static_cast<unsigned char>(text[at])]; };
  // Every quad but the last has four data characters: one check for the four.
  const std::size_t whole = text.empty() ? 0 : text.size() - 4;
  for (std::size_t i = 0; i < whole; i += 4, to += 3) {
    const int a = sextet(i), b = sextet(i + 1), c = sextet(i + 2), d = sextet(i + 3);
    if ((a | b | c | d) < 0) return std::unexpected(invalid("a character outside base64"));
    const auto n = static_cast<unsigned>(a << 18 | b << 12 | c << 6 | d);
    to[0] = static_cast<char>(n >> 16);
    to[1] = static_cast<char>((n >> 8) & 0xff);
    to[2] = static_cast<char>(n & 0xff);
  }
  if (text.empty()) return out;
  const std::size_t data_chars = 4 - padding;
  unsigned n = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    const int value = j < data_chars ? sextet(whole + j) : 0;
    if (value < 0) return std::unexpected(invalid("a character outside base64"));
    n = (n << 6) | static_cast<unsigned>(value);
  }
  // The bits the padding drops must be zero: one text for one value.
  if ((data_chars == 3 && (n & 0xff) != 0) || (data_chars == 2 && (n & 0xffff) != 0)) {
    return std::unexpected(invalid("base64 with bits set beyond its data"));
  }
  *to++ = static_cast<char>(n >> 16);
  if (data_chars > 2) *to++ = static_cast<char>((n >> 8) & 0xff);
  if (data_chars > 3) *to = static_cast<char>(n & 0xff);
  return out;
}

std::expected<UploadStart, base::Error> read_create_reply(const Value& reply, std::int64_t size) {
  UploadStart start;
  auto id = text(reply, "id");
  if (!id) return std::unexpected(invalid("the create reply has no text id"));
  start.id = std::move(*id);
  // Zero would make an empty chunk buffer, and an upload that ends at once
  // with nothing sent: it counts as none given.
  if (const auto chunk = integer(reply, "chunk_size"); chunk && *chunk > 0) {
    start.chunk_size = static_cast<std::size_t>(std::min<std::int64_t>(*chunk, kTransferChunkLimit));
  }
  if (const auto received = integer(reply, "received_bytes")) {
    if (*received < 0 || *received > size) {
      return std::unexpected(invalid("the create reply's received_bytes lies outside the file"));
    }
    start.offset = *received;
  }
  const auto state = text(reply, "state");
  start.complete = state == "AVAILABLE";
  return start;
}

std::expected<std::int64_t, base::Error> read_chunk_reply(const Value& reply, std::int64_t offset, std::size_t sent) {
  const auto received = integer(reply, "received_bytes");
  if (!received) return std::unexpected(invalid("the chunk reply has no integer received_bytes"));
  // Taking part of the chunk is allowed, the rest is sent again; taking
  // nothing would send it forever, and anything beyond it was never sent.
  if (*received <= offset || *received - offset > static_cast<std::int64_t>(sent)) {
    return std::unexpected(invalid("the chunk reply's received_bytes " + std::to_string(*received) +
                                   " is not within the chunk sent at " + std::to_string(offset)));
  }
  return *received;
}

std::optional<std::int64_t> read_reply_continues_at(const Value& reply, std::int64_t offset) {
  const auto next = integer(reply, "next_offset");
  const auto size = integer(reply, "size_bytes");
  if (!next || !size || *next <= offset || *next >= *size) return std::nullopt;
  return next;
}

std::expected<DownloadPiece, base::Error> read_read_reply(const Value& reply, std::int64_t offset,
                                                          std::optional<std::int64_t> known_size) {
  DownloadPiece piece;
  piece.sha256 = text(reply, "sha256");
  piece.filename = text(reply, "filename");
  if (const Value* data = member(reply, "data"); data != nullptr && data->is_string()) {
    const auto& encoded = data->get_ref<const std::string&>();
    // Checked before decoding, so a huge text costs no copy.
    if (encoded.size() > (kTransferChunkLimit + 2) / 3 * 4) {
      return std::unexpected(invalid("a read reply larger than the limit asked"));
    }
    auto bytes = decode_base64(encoded);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    piece.data = std::move(*bytes);
  }
  if (piece.data.size() > kTransferChunkLimit) return std::unexpected(invalid("a read reply larger than the limit asked"));
  const auto next = integer(reply, "next_offset");
  const std::int64_t end = offset + static_cast<std::int64_t>(piece.data.size());
  if (!next || *next != end) return std::unexpected(invalid("the read reply's next_offset does not follow its data"));
  const auto size = integer(reply, "size_bytes");
  if (!size || *size < 0 || *size > kTransferMaxBytes) {
    return std::unexpected(invalid("the read reply has no size_bytes within 0..512 MiB"));
  }
  if (known_size && *size != *known_size) return std::unexpected(invalid("the transfer's size changed between reads"));
  piece.size = *size;
  if (end > piece.size) return std::unexpected(invalid("the read reply's data runs past the transfer's size"));
  const Value* eof = member(reply, "eof");
  piece.eof = eof != nullptr && eof->is_boolean() && eof->get<bool>();
  if (end < piece.size && (piece.eof || piece.data.empty())) {
    return std::unexpected(invalid("the read reply ends or stalls short of the transfer's size"));
  }
  return piece;
}

std::expected<std::string, base::Error> transfer_audio_extension(const std::filesystem::path& file,
                                                                 std::string_view filename) {
  if (auto extension = checked_audio_extension(std::filesystem::path(std::string(filename)))) return extension;
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(base::Error("radio_transfer_unavailable", "cannot open the received file"));
  unsigned char b[16];
  ssize_t got = -1;
  do {
    got = ::read(fd.get(), b, sizeof b);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(base::Error("radio_transfer_unavailable", "cannot read the received file"));
  const auto n = static_cast<std::size_t>(got);
  const auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return n >= at + magic.size() && std::string_view(reinterpret_cast<const char*>(b) + at, magic.size()) == magic;
  };
  if (starts("ID3")) return "mp3";
  if (n >= 2 && b[0] == 0xff && (b[1] == 0xf1 || b[1] == 0xf9)) return "aac";
  if (n >= 2 && b[0] == 0xff && b[1] >= 0xe0) return "mp3";
  if (starts("fLaC")) return "flac";
  if (starts("OggS")) return "ogg";
  if (n >= 12 && starts("RIFF") && starts("WAVE", 8)) return "wav";
  if (starts("\x1a\x45\xdf\xa3")) return "webm";
  if (n >= 12 && starts("ftyp", 4)) return "m4a";
  return std::unexpected(base::Error("radio_unsupported_format", "the received file is of no accepted kind"));
}

std::string transfer_title(std::string_view filename) {
  std::string_view last;
  for (std::string_view rest = filename; !rest.empty();) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (part == "..") last = {};
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  if (last.empty()) return "Shared audio";
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

}  // namespace zorvel::radio
