#pragma once
// A bare HTTPS client for the double's own tests, on libcurl's easy
// interface: one exchange per call, nothing kept.

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorvel/backend_double/server.h"

namespace zorvel::backend_double::test {

struct Answer {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

struct Call {
  std::string method = "GET";
  std::string path;
  std::optional<std::string> body;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> token;  // sent as a bearer token
  std::chrono::milliseconds timeout{10'000};
  bool trust_ca = true;  // false: the system's store only
  std::string host;      // instead of the double's own address, e.g. "localhost"
};

inline Answer call(const Server& server, const Call& c) {
  Answer answer;
  CURL* curl = curl_easy_init();
  const std::string base = c.host.empty() ? server.base_url() : "https://" + c.host + ":" + std::to_string(server.port());
  const std::string url = base + c.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, c.method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(c.timeout.count()));
  curl_blob ca{.data = const_cast<char*>(server.ca_pem().data()), .len = server.ca_pem().size(),
               .flags = CURL_BLOB_COPY};
  if (c.trust_ca) curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  curl_slist* headers = nullptr;
  for (const auto& h : c.headers) headers = curl_slist_append(headers, h.c_str());
  if (c.token) headers = curl_slist_append(headers, ("Authorization: Bearer " + *c.token).c_str());
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (c.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, c.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(c.body->size()));
  }
  auto write = +[](char* data, size_t, size_t n, void* out) -> size_t {
    static_cast<std::string*>(out)->append(data, n);
    return n;
  };
  auto header = +[](char* data, size_t, size_t n, void* out) -> size_t {
    std::string line(data, n);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      static_cast<Answer*>(out)->headers.emplace_back(std::move(name), std::move(value));
    }
    return n;
  };
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  answer.result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

inline std::string json_header() { return "Content-Type: application/json"; }
inline std::string key_header(const std::string& key) { return "Idempotency-Key: " + key; }

}  // namespace zorvel::backend_double::test
