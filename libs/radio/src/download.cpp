#include "zorvel/radio/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace zorvel::radio {
namespace {

struct Body {
  std::string bytes;
  std::uint64_t max = 0;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t, std::size_t size, void* user) {
  auto* body = static_cast<Body*>(user);
  if (body->bytes.size() + size > body->max) {
    body->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  body->bytes.append(data, size);
  return size;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

base::Error failed(std::string message) { return base::Error("download_failed", "download: " + std::move(message)); }

base::Error too_large(std::uint64_t max) {
  return base::Error("download_too_large", "download: the body is larger than " + std::to_string(max) + " bytes");
}

}  // namespace

std::expected<std::string, base::Error> download(const std::string& url, const DownloadOptions& options) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(failed("the HTTP library did not start"));
  CURL* easy = curl.get();
  Body body{.max = options.max_bytes};
  char error[CURL_ERROR_SIZE] = {};
  const auto seconds = [](std::chrono::milliseconds ms) {
    return std::max<long>(1, static_cast<long>((ms.count() + 999) / 1000));
  };
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // No error page is taken for the file.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds(options.stall_timeout));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  // Nothing of the user's goes along: no .netrc, no cookie engine (never
  // switched on here), no authorisation carried across hosts.
  curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);

  const CURLcode code = curl_easy_perform(easy);
  if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(too_large(options.max_bytes));
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    std::string message = curl_easy_strerror(code);
    if (error[0] != '\0') message += std::string(" (") + error + ")";
    if (status > 0) message += ", status " + std::to_string(status);
    return std::unexpected(failed(std::move(message)));
  }
  if (status < 200 || status > 299) return std::unexpected(failed("status " + std::to_string(status)));
  return std::move(body.bytes);
}

}  // namespace zorvel::radio
