#include "zorvel/radio/import.h"

#include "zorvel/base/unique_fd.h"
#include "file_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "zorvel/base/unicode_text.h"
#include "zorvel/base/uuid.h"
#include "zorvel/radio/child_process.h"
#include "zorvel/radio/names.h"
#include "zorvel/radio/tools.h"

namespace zorvel::radio {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 65536;
constexpr std::size_t kTitleLimit = 240;
constexpr std::string_view kStrayPrefix = ".import-";
constexpr std::chrono::milliseconds kProbeDeadline{10'000};

base::Error unavailable(const fs::path& path, std::string_view what) {
  return base::Error("radio_file_unavailable", std::string(what) + ": " + path_text(path));
}

using Fd = base::UniqueFd;

enum class StreamFault { read, write, disk_full, too_large };

struct Streamed {
  FileDigest digest;
  std::optional<StreamFault> unwritten;  // why the copy did not get every byte
};

StreamFault fault_of(int error) { return internal::disk_full(error) ? StreamFault::disk_full : StreamFault::write; }

// Writes the blocks the reader hands over, in order, on a thread of its own,
// so that the copy's writes run beside its hashing instead of after it. With
// `early_writeback` each block is sent on to the disk once written, so the
// sync at the end finds little left to wait for. A failed write stops the
// writing, not the reading: the digest is still whole.
class BlockWriter {
 public:
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kSlotSize = 1 << 20;

  BlockWriter(int out, bool early_writeback) : out_(out), early_writeback_(early_writeback) {
    for (auto& slot : slots_) slot.resize(kSlotSize);
    thread_ = std::thread([this] { run(); });
  }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;
  ~BlockWriter() { finish(); }

  // The next slot to read into, once the writer is done with what it held.
  std::span<char> next_slot() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return submitted_ - written_ < kSlots; });
    return slots_[submitted_ % kSlots];
  }
  // Hands over the first `size` bytes of the slot `next_slot` gave. They
  // stay readable until the next call of `next_slot`.
  void submit(std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      sizes_[submitted_ % kSlots] = size;
      ++submitted_;
    }
    changed_.notify_all();
  }
  // Waits for every block handed over: why some were not written, if so.
  std::optional<StreamFault> finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fault_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return written_ < submitted_ || closing_; });
      if (written_ == submitted_) return;
      const std::span<const char> block(slots_[written_ % kSlots].data(), sizes_[written_ % kSlots]);
      const bool failed = fault_.has_value();
      lock.unlock();
      std::optional<StreamFault> fault;
      if (!failed) {
        if (const int error = internal::write_all(out_, block.data(), block.size()); error != 0) {
          fault = fault_of(error);
        } else if (early_writeback_) {
          // A hint: a failure shows in the final sync.
          ::sync_file_range(out_, offset_, static_cast<off_t>(block.size()), SYNC_FILE_RANGE_WRITE);
        }
      }
      offset_ += static_cast<off_t>(block.size());
      lock.lock();
      if (fault) fault_ = fault;
      ++written_;
      changed_.notify_all();
    }
  }

  const int out_;
  const bool early_writeback_;
  off_t offset_ = 0;  // the writer's thread only
  std::array<std::vector<char>, kSlots> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<std::size_t, kSlots> sizes_{};  // guarded by mutex_, as are the four below
  std::size_t submitted_ = 0;
  std::size_t written_ = 0;
  bool closing_ = false;
  std::optional<StreamFault> fault_;
  std::thread thread_;
};

// Reads `in` to its end (or past `limit`), hashing what it reads and, with
// `out`, copying the same bytes there.
std::expected<Streamed, StreamFault> hash_stream(int in, std::uint64_t limit, BlockWriter* out = nullptr) {
  internal::Sha256 sha;
  std::vector<char> own(out != nullptr ? 0 : kBlock);
  std::uint64_t total = 0;
  for (;;) {
    const std::span<char> block = out != nullptr ? out->next_slot() : std::span<char>(own);
    const ssize_t got = ::read(in, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(StreamFault::read);
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > limit) return std::unexpected(StreamFault::too_large);
    if (out != nullptr) out->submit(static_cast<std::size_t>(got));
    sha.update(block.data(), static_cast<std::size_t>(got));
  }
  auto hex = sha.hex();
  if (!hex) return std::unexpected(StreamFault::read);
  return Streamed{FileDigest{std::move(*hex), total}, out != nullptr ? out->finish() : std::nullopt};
}

std::expected<FileDigest, base::Error> hash_file(const fs::path& path, std::uint64_t limit) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(unavailable(path, "cannot open"));
  auto streamed = hash_stream(in.get(), limit);
  if (!streamed) {
    if (streamed.error() == StreamFault::too_large) {
      return std::unexpected(base::Error("radio_file_too_large", "larger than 512 MiB: " + path_text(path)));
    }
    return std::unexpected(unavailable(path, "cannot read"));
  }
  return std::move(streamed->digest);
}

std::optional<std::int64_t> duration_from_seconds(std::string_view text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 9'223'372'036'854'776.0) return std::nullopt;
  // The bound above still lets a few values overflow once multiplied.
  const double milliseconds = std::round(seconds * 1000.0);
  if (milliseconds >= 9'223'372'036'854'775'808.0) return std::nullopt;
  return static_cast<std::int64_t>(milliseconds);
}

bool accepted_container(std::string_view names) {
  // ffprobe names a demuxer by all its aliases: "mov,mp4,m4a,3gp,3g2,mj2".
  std::string_view allowed = kAudioFormatWhitelist;
  while (!names.empty()) {
    const auto comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    for (std::string_view rest = allowed; !rest.empty();) {
      const auto next = rest.find(',');
      if (rest.substr(0, next) == name) return true;
      rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    }
    names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
  }
  return false;
}

std::string trim_ascii(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A title is shown on one line: the control characters that break or tab
// a line become blanks, the others are dropped.
std::string one_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = std::max<std::size_t>(1, base::utf8_sequence_length(text));
    const std::string_view character = text.substr(0, length);
    text.remove_prefix(length);
    const auto lead = static_cast<unsigned char>(character[0]);
    const bool c0 = character.size() == 1 && (lead < 0x20 || lead == 0x7f);
    const bool c1 = character.size() == 2 && lead == 0xc2 && static_cast<unsigned char>(character[1]) <= 0x9f;
    if (!c0 && !c1) {
      line.append(character);
    } else if (character == "\t" || character == "\n" || character == "\v" || character == "\f" ||
               character == "\r" || character == "\u0085") {
      line.push_back(' ');
    }
  }
  return line;
}

std::string media_title(const fs::path& source, const ImportMetadata& metadata) {
  const auto cleaned = [](std::string_view text) {
    return base::trim_unicode_space(one_line(base::to_valid_utf8(text)));
  };
  std::string title;
  if (metadata.title) title = cleaned(*metadata.title);
  if (title.empty()) {
    const std::string stem = source.stem().string();
    title = base::is_valid_utf8(stem) ? cleaned(stem) : "Audio";
  }
  return base::first_scalar_values(title, kTitleLimit);
}

std::string source_filename(const fs::path& source, const ImportMetadata& metadata, std::string_view extension) {
  if (metadata.original_filename) {
    if (auto name = clean_filename(*metadata.original_filename)) return *name;
  }
  if (const std::string last = source.filename().string(); base::is_valid_utf8(last)) {
    if (auto name = clean_filename(last)) return *name;
  }
  return "audio." + std::string(extension);
}

std::int64_t unix_nanoseconds_now() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// A known content: its record, with the source's name filled in when the
// record had none.
std::expected<RadioMedia, base::Error> reuse(const AppDirs& dirs, RadioLibrary& library, const RadioMedia& known,
                                             const std::string& filename) {
  if (!known.original_filename.empty()) return known;
  for (RadioMedia& media : library.media) {
    if (media.id != known.id) continue;
    media.original_filename = filename;
    RadioMedia updated = media;
    if (auto saved = save_library(dirs, library); !saved) return std::unexpected(std::move(saved.error()));
    return updated;
  }
  return known;
}

// No media of this size: the content cannot be known (a concurrent import
// of it is still found under the lock).
bool surely_new(const AppDirs& dirs, std::uint64_t size) {
  auto library = load_library(dirs);
  return library && std::none_of(library->media.begin(), library->media.end(),
                                 [&](const RadioMedia& media) { return media.file_size == size; });
}

// Whether the file holds exactly this content.
bool holds(const fs::path& path, const FileDigest& digest) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if (static_cast<std::uint64_t>(status.st_size) != digest.bytes) return false;
  auto found = hash_file(path, digest.bytes);
  return found && found->sha256 == digest.sha256;
}

struct Managed {
  fs::path path;
  FileDigest digest;
  dev_t device = 0;  // the file as the copy left it, to tell whether it is still the one there
  ino_t inode = 0;
};

// Whether the managed file is still the one the copy left: a removal of the
// media that held it may have deleted it since.
bool still_in_place(const Managed& managed) {
  struct stat status {};
  return ::lstat(managed.path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_dev == managed.device &&
         status.st_ino == managed.inode && static_cast<std::uint64_t>(status.st_size) == managed.digest.bytes;
}

// A file already gone is left unidentified: it is copied again under the lock.
Managed identified(Managed managed) {
  struct stat status {};
  if (::lstat(managed.path.c_str(), &status) == 0) {
    managed.device = status.st_dev;
    managed.inode = status.st_ino;
  }
  return managed;
}

// A source copied into radio/media under a temporary name, and the digest
// of the bytes read, so that the digest names what was really copied.
struct Copy {
  fs::path temporary;
  std::string extension;
  Fd out;
  FileDigest digest;
  // The copy is incomplete: the import's failure unless the content is known.
  std::optional<base::Error> unwritten;
};

void discard(const fs::path& temporary) {
  std::error_code ec;
  fs::remove(temporary, ec);
}

base::Error storage_full(const fs::path& temporary) {
  return base::Error(std::string(internal::kStorageFull), "the disk is full: " + path_text(temporary));
}

// The one read of the source. Unsynced: a known content drops it again. A
// content known to be new goes to the disk while it is copied.
std::expected<Copy, base::Error> copy_source(const AppDirs& dirs, const fs::path& source,
                                             const std::string& extension, bool surely_new) {
  auto root = radio_root(dirs);
  if (!root) return std::unexpected(std::move(root.error()));
  auto id = base::Uuid::random();
  if (!id) return std::unexpected(base::Error("radio_import_failed", "no random source"));
  Copy copy;
  copy.extension = extension;
  copy.temporary = *root / "media" / (std::string(kStrayPrefix) + id->to_string() + "." + extension);

  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(unavailable(source, "cannot open"));
  copy.out = Fd(::open(copy.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (copy.out.get() < 0) {
    const int error = errno;
    copy.unwritten = internal::disk_full(error)
                         ? storage_full(copy.temporary)
                         : base::Error("radio_import_failed", "cannot create " + path_text(copy.temporary));
  }
  std::optional<BlockWriter> writer;
  if (copy.out.get() >= 0) writer.emplace(copy.out.get(), surely_new);
  auto streamed = hash_stream(in.get(), kImportMaxBytes, writer ? &*writer : nullptr);
  writer.reset();
  if (!streamed) {
    discard(copy.temporary);
    if (streamed.error() == StreamFault::too_large) {
      return std::unexpected(base::Error("radio_file_too_large", "grew past 512 MiB: " + path_text(source)));
    }
    return std::unexpected(unavailable(source, "cannot read"));
  }
  if (streamed->digest.bytes == 0) {
    discard(copy.temporary);
    return std::unexpected(base::Error("radio_file_empty", "empty: " + path_text(source)));
  }
  copy.digest = std::move(streamed->digest);
  if (!copy.unwritten && streamed->unwritten) {
    copy.unwritten = *streamed->unwritten == StreamFault::disk_full
                         ? storage_full(copy.temporary)
                         : base::Error("radio_import_failed", "cannot write: " + path_text(copy.temporary));
  }
  return copy;
}

// Syncs and probes the copy and moves it to "<sha256>.<ext>". An existing
// file of that name is kept only when it holds the same content.
std::expected<Managed, base::Error> place_copy(const AppDirs& dirs, const fs::path& source, Copy copy,
                                               Probe& probe) {
  const auto failed = [&](base::Error error) {
    discard(copy.temporary);
    return std::unexpected(std::move(error));
  };
  if (copy.unwritten) return failed(std::move(*copy.unwritten));
  // The probe reads the copy from memory: it runs while the disk syncs.
  auto synced = std::async([fd = copy.out.get()] { return ::fsync(fd) == 0 ? 0 : errno; });
  probe = probe_media(dirs, copy.temporary);
  int error = synced.get();
  if (error == 0 && !copy.out.close()) error = errno;
  if (error != 0) {
    return failed(internal::disk_full(error)
                      ? storage_full(copy.temporary)
                      : base::Error("radio_import_failed", "cannot sync: " + path_text(copy.temporary)));
  }
  if (probe.container == Probe::Container::refused) {
    return failed(base::Error("radio_unsupported_format", "not an accepted audio container: " + path_text(source)));
  }

  const fs::path media_dir = copy.temporary.parent_path();
  const fs::path target = media_dir / (copy.digest.sha256 + "." + copy.extension);
  if (holds(target, copy.digest)) {
    // Left by an import whose save failed.
    discard(copy.temporary);
  } else {
    std::error_code ec;
    fs::rename(copy.temporary, target, ec);
    if (ec) return failed(base::Error("radio_import_failed", "cannot rename: " + path_text(copy.temporary)));
    internal::sync_directory(media_dir);
  }
  return identified(Managed{target, std::move(copy.digest)});
}

std::expected<Managed, base::Error> copy_into_media(const AppDirs& dirs, const fs::path& source,
                                                    const std::string& extension, Probe& probe) {
  auto copy = copy_source(dirs, source, extension, true);
  if (!copy) return std::unexpected(std::move(copy.error()));
  return place_copy(dirs, source, std::move(*copy), probe);
}

}  // namespace

std::expected<FileDigest, base::Error> file_hash(const fs::path& path) {
  return hash_file(path, std::numeric_limits<std::uint64_t>::max());
}

Probe probe_media(const AppDirs& dirs, const fs::path& path) {
  ChildOptions options;
  options.program = resolve_tool(dirs, "ffprobe");
  // Only local files and the demuxers of the accepted containers: a playlist
  // saved under an audio name would otherwise make ffprobe read other files.
  options.args = {"-v",
                  "error",
                  "-protocol_whitelist",
                  "file",
                  "-format_whitelist",
                  std::string(kAudioFormatWhitelist),
                  "-show_entries",
                  "format=format_name,duration",
                  "-of",
                  "default=noprint_wrappers=1",
                  path.string()};
  options.deadline = kProbeDeadline;
  options.stdout_limit = 64 * 1024;
  options.capture_stderr = false;
  Probe probe;
  auto ran = run_child(options);
  // Not started, killed or past its deadline: nothing is known.
  if (!ran || ran->timed_out || !ran->exit_status) return probe;
  if (*ran->exit_status != 0) {
    // It ran to its end and could not open the file as any accepted container.
    probe.container = Probe::Container::refused;
    return probe;
  }
  if (!base::is_valid_utf8(ran->out)) return probe;
  std::string_view rest = ran->out;
  std::optional<std::int64_t> duration;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string line = trim_ascii(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.starts_with("format_name=")) {
      probe.container = accepted_container(std::string_view(line).substr(12)) ? Probe::Container::accepted
                                                                                : Probe::Container::refused;
    } else if (line.starts_with("duration=")) {
      duration = duration_from_seconds(std::string_view(line).substr(9));
    } else if (!line.empty() && !duration) {
      // A bare number: a probe that prints only the duration.
      duration = duration_from_seconds(line);
    }
  }
  probe.duration_ms = duration;
  return probe;
}

std::optional<std::int64_t> probe_duration(const AppDirs& dirs, const fs::path& path) {
  return probe_media(dirs, path).duration_ms;
}

std::expected<RadioMedia, base::Error> import_file_with_metadata(const AppDirs& dirs, const fs::path& path,
                                                                 std::string_view source_type,
                                                                 const ImportMetadata& metadata) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(unavailable(path, "cannot read the status of"));
  if (!S_ISREG(status.st_mode)) return std::unexpected(unavailable(path, "not a regular file"));
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size == 0) return std::unexpected(base::Error("radio_file_empty", "empty: " + path_text(path)));
  if (size > kImportMaxBytes) {
    return std::unexpected(base::Error("radio_file_too_large", "larger than 512 MiB: " + path_text(path)));
  }
  auto extension = checked_audio_extension(path);
  if (!extension) return std::unexpected(std::move(extension.error()));
  const std::string filename = source_filename(path, metadata, *extension);
  auto copy = copy_source(dirs, path, *extension, surely_new(dirs, size));
  if (!copy) return std::unexpected(std::move(copy.error()));

  // A known content costs this one read: its copy is dropped unprobed.
  std::optional<RadioMedia> known;
  auto looked_up = with_library_write([&]() -> std::expected<void, base::Error> {
    auto library = load_library(dirs);
    if (!library) return std::unexpected(std::move(library.error()));
    const RadioMedia* found = library->find_sha256(copy->digest.sha256);
    if (!found) return {};
    auto reused = reuse(dirs, *library, *found, filename);
    if (!reused) return std::unexpected(std::move(reused.error()));
    known = std::move(*reused);
    return {};
  });
  if (!looked_up || known) discard(copy->temporary);
  if (!looked_up) return std::unexpected(std::move(looked_up.error()));
  if (known) return *known;

  // The sync, the probe and the naming run without the lock: they take
  // seconds for a large file, and every edit of the library would wait.
  Probe probe;
  auto managed = place_copy(dirs, path, std::move(*copy), probe);
  if (!managed) return std::unexpected(std::move(managed.error()));
  internal::run_import_copied_hook();

  return with_library_write([&]() -> std::expected<RadioMedia, base::Error> {
    auto library = load_library(dirs);
    if (!library) return std::unexpected(std::move(library.error()));
    // Another import of the same content may have landed meanwhile.
    if (const RadioMedia* found = library->find_sha256(managed->digest.sha256)) {
      return reuse(dirs, *library, *found, filename);
    }
    // A removal deletes its file under this lock, so a file still in place
    // now stays until the record below names it. One that went is copied
    // again, here, rarely.
    if (!still_in_place(*managed)) {
      managed = copy_into_media(dirs, path, *extension, probe);
      if (!managed) return std::unexpected(std::move(managed.error()));
    }
    auto id = base::Uuid::random();
    if (!id) return std::unexpected(base::Error("radio_import_failed", "no random source"));
    RadioMedia media;
    media.id = *id;
    media.title = media_title(path, metadata);
    media.source_type = std::string(source_type);
    media.source_url = metadata.source_url;
    media.original_filename = filename;
    std::error_code ec;
    media.local_path = path_text(fs::absolute(managed->path, ec));
    media.duration_ms = metadata.duration_ms ? metadata.duration_ms : probe.duration_ms;
    media.file_size = managed->digest.bytes;
    media.sha256 = managed->digest.sha256;
    media.thumbnail_url = metadata.thumbnail_url;
    media.created_at = rfc3339_utc(unix_nanoseconds_now());
    media.gain_db = 0.0f;
    library->media.push_back(media);
    if (auto saved = save_library(dirs, *library); !saved) return std::unexpected(std::move(saved.error()));
    return media;
  });
}

std::string rfc3339_utc(std::int64_t unix_nanoseconds) {
  std::int64_t seconds = unix_nanoseconds / 1'000'000'000;
  std::int64_t nanos = unix_nanoseconds % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&time, &utc);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out(text, length);
  if (nanos != 0) {
    int digits = 9;
    std::int64_t fraction = nanos;
    if (nanos % 1'000'000 == 0) {
      digits = 3;
      fraction = nanos / 1'000'000;
    } else if (nanos % 1'000 == 0) {
      digits = 6;
      fraction = nanos / 1'000;
    }
    std::string part = std::to_string(fraction);
    out += "." + std::string(static_cast<std::size_t>(digits) - part.size(), '0') + part;
  }
  return out + "+00:00";
}

}  // namespace zorvel::radio
