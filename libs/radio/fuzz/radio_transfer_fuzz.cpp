// Feeds arbitrary bytes, as the backend could send them, to the readers of
// the transfer replies and to the base64 decoder. None may crash; what they
// accept holds: a decoded text encodes back to itself, an upload only ever
// moves forward within the chunk sent, a download never passes its size or
// the chunk limit.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvel/radio/transfer.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "radio_transfer_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = radio::decode_base64(text); bytes && radio::encode_base64(*bytes) != text) {
    fail("a decoded text that does not encode back to itself");
  }
  auto value = base::json::parse(text);
  if (!value) return 0;
  if (auto list = radio::read_transfers(*value)) {
    for (const auto& transfer : *list) (void)base::json::to_compact(transfer);
  }
  constexpr std::int64_t kSize = 300'000;
  if (auto start = radio::read_create_reply(*value, kSize)) {
    if (start->offset < 0 || start->offset > kSize) fail("a start outside the file");
    if (start->chunk_size == 0 || start->chunk_size > radio::kTransferChunkLimit) fail("a chunk size out of range");
  }
  if (auto next = radio::read_chunk_reply(*value, 1000, 4096); next && (*next <= 1000 || *next > 5096)) {
    fail("an acknowledgement outside the chunk sent");
  }
  for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{98'304}}) {
    if (auto piece = radio::read_read_reply(*value, offset, std::nullopt)) {
      const auto end = offset + static_cast<std::int64_t>(piece->data.size());
      if (piece->data.size() > radio::kTransferChunkLimit) fail("a piece larger than the limit");
      if (end > piece->size || piece->size > radio::kTransferMaxBytes) fail("a piece past the transfer's size");
    }
  }
  return 0;
}
