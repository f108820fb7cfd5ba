#include "zorvel/radio/ytdlp.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

#include "file_steps.h"
#include <system_error>

#include "zorvel/base/json.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/uuid.h"
#include "zorvel/radio/import.h"
#include "zorvel/radio/tools.h"

namespace zorvel::radio {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnavailable = "yt_dlp_unavailable";
constexpr std::string_view kIntegrity = "yt_dlp_integrity_failed";

base::Error unavailable(std::string message) { return base::Error(std::string(kUnavailable), "yt-dlp: " + message); }

std::optional<std::string> sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return std::nullopt;
  return internal::to_hex(digest, length);
}

// The candidate when it is the pinned release; its size is read first, so
// a huge file is never hashed.
bool is_pinned(const fs::path& candidate, std::string_view digest) {
  struct stat status {};
  if (::stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if (static_cast<std::uint64_t>(status.st_size) > kYtdlpMaxBytes) return false;
  auto hashed = file_hash(candidate);
  return hashed && hashed->sha256 == digest;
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

// Writes the verified program beside the target and moves it over the
// target, so tools/yt-dlp is always the earlier file or the whole new one.
std::expected<void, base::Error> install(const fs::path& target, std::string_view body) {
  auto id = base::Uuid::random();
  if (!id) return std::unexpected(unavailable("no random source"));
  fs::path temporary = target;
  temporary += "." + id->to_string() + ".download";
  const auto fail = [&](std::string_view what) {
    const std::string reason = std::strerror(errno);
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(unavailable(std::string(what) + " " + temporary.string() + ": " + reason));
  };
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail("cannot create");
  const bool written = write_all(fd, body) && ::fsync(fd) == 0;
  const bool moded = written && ::fchmod(fd, 0755) == 0;
  if (::close(fd) != 0 || !written) return fail("cannot write");
  if (!moded) return fail("cannot set the mode of");
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail("cannot rename");
  internal::sync_directory(target.parent_path());
  return {};
}

}  // namespace

std::expected<YtdlpRelease, base::Error> read_ytdlp_manifest(std::string_view text, std::string_view asset) {
  auto manifest = base::json::parse(text);
  if (!manifest || !manifest->is_object()) return std::unexpected(unavailable("the pinned release manifest is not a JSON object"));
  YtdlpRelease release;
  const auto assets = manifest->find("assets");
  if (assets == manifest->end() || !assets->is_object()) {
    return std::unexpected(unavailable("the pinned release manifest has no assets"));
  }
  const auto digest = assets->find(std::string(asset));
  if (digest == assets->end() || !digest->is_string()) {
    return std::unexpected(unavailable("the pinned release manifest has no digest for " + std::string(asset)));
  }
  release.digest = digest->get<std::string>();
  if (const auto version = manifest->find("version"); version != manifest->end() && version->is_string()) {
    release.version = version->get<std::string>();
  }
  return release;
}

std::string ytdlp_asset_url(std::string_view site, std::string_view version, std::string_view asset) {
  std::string url(site);
  url += "/yt-dlp/yt-dlp/releases/download/";
  url += version;
  url += '/';
  url += asset;
  return url;
}

std::expected<void, base::Error> check_ytdlp_body(std::string_view body, std::string_view digest) {
  if (body.size() < kYtdlpMinBytes) {
    return std::unexpected(base::Error(std::string(kIntegrity), "yt-dlp: the download has only " +
                                                                     std::to_string(body.size()) + " bytes"));
  }
  const auto found = sha256_hex(body);
  if (!found || *found != digest) {
    return std::unexpected(base::Error(std::string(kIntegrity), "yt-dlp: the download is not the pinned release"));
  }
  return {};
}

std::expected<fs::path, base::Error> ensure_ytdlp_now(const YtdlpSource& source, const AppDirs& dirs) {
  auto release = read_ytdlp_manifest(source.manifest, source.asset);
  if (!release) return std::unexpected(std::move(release.error()));
  // Only the first file the search finds is tested; yt-dlp is never asked
  // for its version.
  const fs::path candidate = resolve_tool(dirs, "yt-dlp");
  if (is_pinned(candidate, release->digest)) return candidate;

  if (!release->version) return std::unexpected(unavailable("the pinned release manifest has no version"));
  DownloadOptions options = source.download;
  options.max_bytes = kYtdlpMaxBytes;
  const std::string url = ytdlp_asset_url(source.site, *release->version, source.asset);
  auto body = download(url, options);
  if (!body) return std::unexpected(unavailable(body.error().text()));
  if (auto checked = check_ytdlp_body(*body, release->digest); !checked) return std::unexpected(checked.error());

  auto target = local_tool_path(dirs, "yt-dlp");
  if (!target) return std::unexpected(std::move(target.error()));
  if (auto installed = install(*target, *body); !installed) return std::unexpected(installed.error());
  return *target;
}

boost::asio::awaitable<std::expected<fs::path, base::Error>> ensure_ytdlp(const YtdlpSource& source,
                                                                        const AppDirs& dirs, base::AsyncMutex& lock) {
  auto held = co_await lock.lock();
  auto work = [source, dirs] { return ensure_ytdlp_now(source, dirs); };
  try {
    co_return co_await base::Runtime::get().spawn_blocking(std::move(work));
  } catch (const std::exception& e) {
    co_return std::unexpected(unavailable(e.what()));
  }
}

}  // namespace zorvel::radio
