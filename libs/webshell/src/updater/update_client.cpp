#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "zorvel/webshell/updater.h"

namespace zorvel::webshell {
namespace {

namespace fs = std::filesystem;

base::Error error(const char* code, std::string message) { return base::Error{code, std::move(message)}; }

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

struct Transfer {
  std::string body;
  std::uint64_t max = 0;
  bool too_large = false;
  std::optional<std::uint64_t> total;
  const UpdateClient::OnChunk* on_chunk = nullptr;
  CURL* curl = nullptr;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer->body.size() + length > transfer->max) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, length);
  if (transfer->on_chunk != nullptr && *transfer->on_chunk) {
    if (!transfer->total) {
      curl_off_t content_length = -1;
      if (curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length) == CURLE_OK &&
          content_length >= 0) {
        transfer->total = static_cast<std::uint64_t>(content_length);
      }
    }
    (*transfer->on_chunk)(length, transfer->total);
  }
  return length;
}

struct Fetched {
  long status = 0;
  std::string body;
};

// One GET over HTTPS only, no redirects to another scheme. `limit` zero: no
// deadline, but a transfer that stalls for a minute ends.
std::expected<Fetched, base::Error> fetch(const std::string& url, const UpdateSettings& settings, std::uint64_t max,
                                          std::chrono::milliseconds limit, const UpdateClient::OnChunk* on_chunk,
                                          const char* failure_code) {
  global_init();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(error(failure_code, "the HTTP library did not start"));
  Transfer transfer{.max = max, .on_chunk = on_chunk, .curl = curl};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  // A content length beyond the cap ends the transfer before any body.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max));
  if (limit.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  if (!settings.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file.c_str());
  const CURLcode code = curl_easy_perform(curl);
  Fetched fetched;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  curl_easy_cleanup(curl);
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(error(failure_code, "the reply is larger than allowed"));
  }
  if (code == CURLE_PARTIAL_FILE) {
    return std::unexpected(error("download_truncated", "the transfer ended before its content length"));
  }
  if (code != CURLE_OK) return std::unexpected(error(failure_code, curl_easy_strerror(code)));
  fetched.body = std::move(transfer.body);
  return fetched;
}

}  // namespace

std::expected<UpdateClient, base::Error> UpdateClient::build(UpdateSettings settings) {
  const auto unusable = [](std::string why) { return std::unexpected(error("updater_not_configured", std::move(why))); };
  if (settings.endpoints.empty()) return unusable("no update endpoint");
  for (const auto& endpoint : settings.endpoints) {
    if (!endpoint.starts_with("https://")) return unusable("an update endpoint is not https");
  }
  if (!parse_version(settings.current_version)) return unusable("the running version is not a version");
  auto file = minisign::decode_base64(settings.pubkey);
  if (!file) return unusable("the public key is not base64");
  auto key = minisign::read_public_key(*file);
  if (!key) return unusable(key.error().message);
  return UpdateClient(std::move(settings), *key);
}

std::string UpdateClient::endpoint_url(const std::string& endpoint) const {
  std::string url = endpoint;
  replace_all(url, "{{target}}", settings_.target);
  replace_all(url, "{{arch}}", settings_.arch);
  replace_all(url, "{{current_version}}", settings_.current_version);
  return url;
}

std::expected<std::optional<Release>, base::Error> UpdateClient::check(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  base::Error last = error("update_check_failed", "no endpoint answered");
  for (const auto& endpoint : settings_.endpoints) {
    auto left = std::chrono::milliseconds(0);
    if (limit.count() > 0) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(error("update_check_failed", "the check took too long"));
    }
    auto fetched = fetch(endpoint_url(endpoint), settings_, settings_.max_release, left, nullptr, "update_check_failed");
    if (!fetched) {
      last = error("update_check_failed", fetched.error().message);
      continue;
    }
    if (fetched->status == 204) return std::optional<Release>{};
    if (fetched->status != 200) {
      last = error("update_check_failed", "the endpoint answered " + std::to_string(fetched->status));
      continue;
    }
    auto release = read_release(fetched->body, settings_.target + "-" + settings_.arch);
    if (!release) return std::unexpected(error("update_check_failed", release.error().message));
    const auto running = parse_version(settings_.current_version);
    const auto offered = parse_version(release->version);
    if (compare_versions(*offered, *running) <= 0) return std::optional<Release>{};
    return std::optional<Release>(std::move(*release));
  }
  return std::unexpected(std::move(last));
}

std::expected<void, base::Error> UpdateClient::installable() const {
  const std::string& path = settings_.install_path;
  if (path.empty()) return std::unexpected(error("update_not_installable", "this installation cannot replace itself"));
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(error("update_not_installable", "the installed program is not a file"));
  }
  const std::string dir = fs::path(path).parent_path().string();
  if (::access(dir.c_str(), W_OK) != 0) {
    return std::unexpected(error("update_not_installable", "the program's directory is not writable"));
  }
  return {};
}

std::expected<void, base::Error> UpdateClient::download_and_install(const Release& release, const OnChunk& on_chunk,
                                                                    const std::function<void()>& on_finished) const {
  if (auto ready = installable(); !ready) return ready;
  auto file = minisign::decode_base64(release.signature);
  if (!file) return std::unexpected(error("invalid_signature", "the signature is not base64"));
  auto signature = minisign::read_signature(*file);
  if (!signature) return std::unexpected(std::move(signature.error()));
  if (!release.url.starts_with("https://")) return std::unexpected(error("download_failed", "the package is not on https"));

  auto fetched = fetch(release.url, settings_, settings_.max_package, std::chrono::milliseconds(0), &on_chunk, "download_failed");
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  if (fetched->status != 200) {
    return std::unexpected(error("download_failed", "the package was answered " + std::to_string(fetched->status)));
  }
  if (on_finished) on_finished();
  if (auto verified = minisign::verify(key_, *signature, fetched->body); !verified) return verified;
  return replace_file_atomically(settings_.install_path, fetched->body);
}

std::expected<void, base::Error> replace_file_atomically(const std::string& path, std::string_view data) {
  const fs::path target(path);
  struct stat info{};
  const mode_t mode = ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::unexpected(error("install_failed", std::string("cannot write beside the program: ") + std::strerror(errno)));
  const auto fail = [&](std::string why) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(error("install_failed", std::move(why)));
  };
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("cannot write the new program: ") + std::strerror(errno));
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(std::string("cannot sync the new program: ") + std::strerror(errno));
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(error("install_failed", "cannot close the new program"));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temporary.c_str());
    return std::unexpected(error("install_failed", "cannot put the new program in place: " + why));
  }
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace zorvel::webshell
