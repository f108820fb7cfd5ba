// The upload and the download of a transfer, each one request at a time.
#include "zorvel/radio/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "zorvel/base/runtime.h"
#include "zorvel/base/unique_fd.h"
#include "zorvel/radio/import.h"
#include "zorvel/radio/names.h"
#include "file_steps.h"

namespace zorvel::radio {
namespace {

namespace fs = std::filesystem;
using Value = base::json::Value;
using Clock = std::chrono::steady_clock;

std::unexpected<base::Error> failure(std::string code, std::string message = {}) {
  return std::unexpected(base::Error(std::move(code), std::move(message)));
}

void progress(const TransferContext& context, std::string_view direction, std::string_view phase,
              const std::optional<std::string>& transfer_id, std::string_view filename, std::int64_t bytes,
              std::int64_t total) {
  if (!context.emit) return;
  const Value payload{{"bytes", bytes},
                      {"direction", direction},
                      {"filename", filename},
                      {"phase", phase},
                      {"total", total},
                      {"transfer_id", transfer_id ? Value(*transfer_id) : Value(nullptr)}};
  context.emit("radio-transfer-progress", base::json::to_compact(payload));
}

// The transfers being received in this process, so that two receives of
// one never write one file.
class Receiving {
 public:
  static std::optional<Receiving> claim(const base::Uuid& id) {
    std::lock_guard lock(mutex());
    if (!ids().insert(id).second) return std::nullopt;
    return Receiving(id);
  }
  Receiving(Receiving&& other) noexcept : id_(std::exchange(other.id_, std::nullopt)) {}
  Receiving& operator=(Receiving&&) = delete;
  ~Receiving() {
    if (!id_) return;
    std::lock_guard lock(mutex());
    ids().erase(*id_);
  }

 private:
  explicit Receiving(const base::Uuid& id) : id_(id) {}
  static std::mutex& mutex() {
    static std::mutex held;
    return held;
  }
  static std::set<base::Uuid>& ids() {
    static std::set<base::Uuid> held;  // guarded by mutex()
    return held;
  }
  std::optional<base::Uuid> id_;
};

// Holds a transfer to its deadline and to a minimum progress: its requests
// may move (an upload) or ask for (a download) at most four times its bytes
// plus four chunks, so a server that takes or gives a byte at a time ends it
// at once instead of after gigabytes.
class Pace {
 public:
  explicit Pace(const TransferLimits& limits) : limits_(limits), started_(Clock::now()) {}

  // Known once: the bytes still to move and the most one request carries.
  void expect(std::int64_t bytes, std::size_t chunk) {
    if (budget_) return;
    budget_ = 4 * bytes + 4 * static_cast<std::int64_t>(chunk);
    const auto rate = std::max<std::int64_t>(limits_.floor_rate, 1);
    deadline_ = started_ + limits_.base + std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
  }

  // Whether another request of `bytes` may go out.
  std::expected<void, base::Error> next_request(std::size_t bytes) {
    spent_ += static_cast<std::int64_t>(bytes);
    if (budget_ && spent_ > *budget_) {
      return failure("radio_transfer_unavailable", "the server moves too little per request");
    }
    if (deadline_ && Clock::now() >= *deadline_) {
      return failure("radio_transfer_unavailable", "the transfer is past its deadline");
    }
    return {};
  }

 private:
  TransferLimits limits_;
  Clock::time_point started_;
  std::int64_t spent_ = 0;
  std::optional<std::int64_t> budget_;
  std::optional<Clock::time_point> deadline_;
};

// A download's ".part" file goes with the receive, whatever its end (a
// failure, a cancelled task): a verified one has already been renamed.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Source {
  base::UniqueFd fd;
  std::string filename;
  std::int64_t size = 0;
  std::string sha256;
};

// The media's file, as the library holds it; its size and digest are the
// library's, not measured again.
std::expected<Source, base::Error> open_media(const AppDirs& dirs, const base::Uuid& media_id) {
  auto library = load_library(dirs);
  if (!library) return std::unexpected(std::move(library.error()));
  const RadioMedia* media = library->find(media_id);
  if (media == nullptr) return failure("radio_media_missing", "no such media in the library");
  auto path = managed_media_path(dirs, media->local_path);
  if (!path) return std::unexpected(std::move(path.error()));
  base::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failure("radio_media_missing", "the media's file cannot be opened");
  return Source{std::move(fd), media_filename(*media, *path), static_cast<std::int64_t>(media->file_size),
                media->sha256};
}

// One read at `offset`, at most `limit` bytes; the bytes read.
std::expected<std::size_t, base::Error> read_at(int fd, std::string& buffer, std::size_t limit, std::int64_t offset) {
  buffer.resize(limit);
  ssize_t got = -1;
  do {
    got = ::pread(fd, buffer.data(), limit, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failure("radio_transfer_unavailable", "the media's file cannot be read");
  buffer.resize(static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Value transfer_body(const TransferContext& context, std::string_view transfer_id) {
  return Value{{"organization_id", context.organization.to_string()}, {"transfer_id", transfer_id}};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The file work after the last byte, on the blocking pool: the digest
// check, the extension, the final name and the import. The media, or the
// error with what it left removed as the failure table says. `written_sha256`
// is the digest of the bytes as they were written; without it the file is
// read back.
std::expected<RadioMedia, base::Error> verify_and_import(const AppDirs& dirs, const fs::path& part,
                                                         const fs::path& downloads, const std::string& id,
                                                         const std::string& expected_sha256,
                                                         std::optional<std::string> written_sha256,
                                                         const std::string& filename,
                                                         const std::function<void()>& importing) {
  if (!written_sha256) {
    auto digest = file_hash(part);
    if (!digest) return std::unexpected(std::move(digest.error()));
    written_sha256 = std::move(digest->sha256);
  }
  if (*written_sha256 != expected_sha256) {
    remove_quietly(part);
    return failure("radio_transfer_hash_mismatch", "the received file's digest is not the one announced");
  }
  auto extension = transfer_audio_extension(part, filename);
  if (!extension) {
    remove_quietly(part);
    return std::unexpected(std::move(extension.error()));
  }
  const fs::path final_path = downloads / ("transfer-" + id + "." + *extension);
  std::error_code ec;
  fs::remove(final_path, ec);
  if (!ec) fs::rename(part, final_path, ec);
  if (ec) return failure("radio_transfer_unavailable", "the received file cannot take its name: " + ec.message());
  ImportMetadata metadata;
  metadata.title = transfer_title(filename);
  metadata.original_filename = filename;
  importing();
  auto media = import_file_with_metadata(dirs, final_path, "SHARED", metadata);
  remove_quietly(final_path);
  return media;
}

}  // namespace

boost::asio::awaitable<std::expected<void, base::Error>> share_media(TransferContext context, base::Uuid media_id,
                                                                     base::Uuid recipient) {
  auto open = [dirs = context.dirs, media_id] { return open_media(dirs, media_id); };
  auto source = co_await base::Runtime::get().spawn_blocking(std::move(open));
  if (!source) co_return std::unexpected(std::move(source.error()));
  const std::int64_t size = source->size;
  progress(context, "upload", "preparing", std::nullopt, source->filename, 0, size);

  const Value create{{"filename", source->filename},
                     {"organization_id", context.organization.to_string()},
                     {"recipient_user_id", recipient.to_string()},
                     {"sha256", source->sha256},
                     {"size_bytes", size}};
  auto created = co_await context.request("POST", "/api/v1/radio/transfers/create", create);
  if (!created) co_return std::unexpected(std::move(created.error()));
  auto start = read_create_reply(*created, size);
  if (!start) co_return std::unexpected(std::move(start.error()));
  if (start->complete) {
    progress(context, "upload", "complete", start->id, source->filename, size, size);
    co_return std::expected<void, base::Error>{};
  }

  std::int64_t offset = start->offset;
  Pace pace(context.limits);
  pace.expect(size - offset, start->chunk_size);
  progress(context, "upload", "transferring", start->id, source->filename, offset, size);
  std::string buffer;
  buffer.reserve(start->chunk_size);
  // Done only once the server holds every byte, not when a read runs dry.
  while (offset < size) {
    const auto limit = static_cast<std::size_t>(std::min<std::int64_t>(start->chunk_size, size - offset));
    auto got = read_at(source->fd.get(), buffer, limit, offset);
    if (!got) co_return std::unexpected(std::move(got.error()));
    if (*got == 0) co_return failure("radio_transfer_unavailable", "the media's file is shorter than the library says");
    if (auto paced = pace.next_request(*got); !paced) co_return std::unexpected(std::move(paced.error()));
    Value chunk{{"data", encode_base64(buffer)},
                {"offset", offset},
                {"organization_id", context.organization.to_string()},
                {"transfer_id", start->id}};
    auto sent = co_await context.request("POST", "/api/v1/radio/transfers/chunk", std::move(chunk));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto next = read_chunk_reply(*sent, offset, *got);
    if (!next) co_return std::unexpected(std::move(next.error()));
    offset = *next;
    progress(context, "upload", "transferring", start->id, source->filename, offset, size);
  }
  progress(context, "upload", "complete", start->id, source->filename, size, size);
  co_return std::expected<void, base::Error>{};
}

boost::asio::awaitable<std::expected<std::vector<RadioTransfer>, base::Error>> incoming_transfers(
    TransferContext context) {
  auto reply = co_await context.request(
      "GET", "/api/v1/me/radio/transfers?organization_id=" + context.organization.to_string(), std::nullopt);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return read_transfers(*reply);
}

namespace {

using Reply = std::expected<Value, base::Error>;

// Where a read's reply waits until it is awaited: the reply, or what the
// read threw, then the doorbell.
struct ReplySlot {
  explicit ReplySlot(const boost::asio::any_io_executor& executor) : doorbell(executor, 1) {}
  Reply reply;
  std::exception_ptr thrown;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell;
};

// A read sent and not yet awaited, and the offset it asked for.
struct InFlight {
  std::int64_t at;
  std::shared_ptr<ReplySlot> reply;
};

// Its parameters are copied into its frame: a read sent ahead may still run
// when a failure ends the download; it is awaited then, but holds nothing
// of the download's frame.
boost::asio::awaitable<Reply> read_reply_at(TransferContext context, std::string id, std::int64_t at) {
  Value read{{"limit", static_cast<std::int64_t>(kTransferChunkLimit)},
             {"offset", at},
             {"organization_id", context.organization.to_string()},
             {"transfer_id", std::move(id)}};
  // Not inside an expression that makes temporaries: g++ 12 mishandles those around co_await.
  auto request = context.request("POST", "/api/v1/radio/transfers/read", std::move(read));
  Reply reply = co_await std::move(request);
  co_return reply;
}

// The oldest read's reply.
boost::asio::awaitable<Reply> settle(std::deque<InFlight>& in_flight) {
  const auto slot = std::move(in_flight.front().reply);
  in_flight.pop_front();
  co_await slot->doorbell.async_receive(boost::asio::use_awaitable);
  if (slot->thrown) std::rethrow_exception(slot->thrown);
  co_return std::move(slot->reply);
}

}  // namespace

boost::asio::awaitable<std::expected<RadioMedia, base::Error>> receive_transfer(TransferContext context,
                                                                                base::Uuid transfer_id) {
  auto claimed = Receiving::claim(transfer_id);
  if (!claimed) co_return failure("radio_transfer_unavailable", "this transfer is being received already");
  auto root = radio_root(context.dirs);
  if (!root) co_return std::unexpected(std::move(root.error()));
  const std::string id = transfer_id.to_string();
  const fs::path downloads = *root / "downloads";
  const PartFile part_file(downloads / ("transfer-" + id + ".part"));
  const fs::path& part = part_file.path();
  base::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) co_return failure("radio_transfer_unavailable", "the download's file cannot be created");
  Pace pace(context.limits);

  std::int64_t offset = 0;
  std::optional<std::int64_t> size;
  std::string expected_sha256;
  std::string filename = "shared-audio.bin";
  internal::Sha256 written;  // of what the file holds, so that it is not read back
  // Checks a reply and writes its data.
  auto take = [&](const Value& reply) -> std::expected<void, base::Error> {
    auto piece = read_read_reply(reply, offset, size);
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (expected_sha256.empty() && piece->sha256) expected_sha256 = *piece->sha256;
    if (piece->filename) filename = *piece->filename;
    if (!piece->data.empty() && !write_all(out.get(), piece->data)) {
      return failure("radio_transfer_unavailable", "the download's file cannot be written");
    }
    written.update(piece->data.data(), piece->data.size());
    offset += static_cast<std::int64_t>(piece->data.size());
    size = piece->size;
    pace.expect(*size, kTransferChunkLimit);
    progress(context, "download", "transferring", id, filename, offset, *size);
    return {};
  };

  // Reads sent and not yet awaited, oldest first. While a reply is decoded
  // and written, the next two are on their way, so the server always has
  // one to answer.
  const auto executor = co_await boost::asio::this_coro::executor;
  std::deque<InFlight> in_flight;
  auto send = [&](std::int64_t at) -> std::expected<void, base::Error> {
    if (auto paced = pace.next_request(kTransferChunkLimit); !paced) return paced;
    auto slot = std::make_shared<ReplySlot>(executor);
    boost::asio::co_spawn(executor, read_reply_at(context, id, at), [slot](std::exception_ptr thrown, Reply reply) {
      slot->reply = std::move(reply);
      slot->thrown = std::move(thrown);
      slot->doorbell.try_send(boost::system::error_code{});
    });
    in_flight.push_back({at, std::move(slot)});
    return {};
  };
  auto download = [&]() -> boost::asio::awaitable<std::expected<void, base::Error>> {
    if (auto sent = send(0); !sent) co_return sent;
    for (;;) {
      const std::int64_t asked = in_flight.front().at;
      Reply reply = co_await settle(in_flight);
      if (!reply) co_return std::unexpected(std::move(reply.error()));
      // The first reply (its size sets the pace) is taken before anything
      // else is asked; so is the last, or one that the checks refuse.
      const auto next = size ? read_reply_continues_at(*reply, offset) : std::nullopt;
      if (next) {
        // Sent for the offset a full reply would have ended at: stale when a
        // shorter one came.
        while (!in_flight.empty() && in_flight.front().at != *next) (void)co_await settle(in_flight);
        if (in_flight.empty()) {
          if (auto sent = send(*next); !sent) co_return sent;
        }
        const bool full = *next - asked == static_cast<std::int64_t>(kTransferChunkLimit);
        const std::int64_t after = *next + static_cast<std::int64_t>(kTransferChunkLimit);
        if (in_flight.size() == 1 && full && after < *size) {
          if (auto sent = send(after); !sent) co_return sent;
        }
      }
      if (auto taken = take(*reply); !taken) co_return taken;
      if (offset == *size) co_return std::expected<void, base::Error>{};
      if (in_flight.empty()) {
        if (auto sent = send(offset); !sent) co_return sent;
      }
    }
  };
  auto downloaded = co_await download();
  while (!in_flight.empty()) (void)co_await settle(in_flight);
  if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
  if (!out.close()) co_return failure("radio_transfer_unavailable", "the download's file cannot be completed");

  progress(context, "download", "verifying", id, filename, offset, offset);
  auto verify = [dirs = context.dirs, part, downloads, id, expected_sha256, written_sha256 = written.hex(), filename,
                 &context, offset] {
    return verify_and_import(dirs, part, downloads, id, expected_sha256, written_sha256, filename, [&] {
      progress(context, "download", "importing", id, filename, offset, offset);
    });
  };
  auto media = co_await base::Runtime::get().spawn_blocking(std::move(verify));
  if (!media) co_return std::unexpected(std::move(media.error()));

  auto acknowledged = co_await context.request("POST", "/api/v1/radio/transfers/ack", transfer_body(context, id));
  if (!acknowledged) co_return std::unexpected(std::move(acknowledged.error()));
  progress(context, "download", "complete", id, filename, offset, offset);
  co_return std::move(*media);
}

}  // namespace zorvel::radio
