// The release site's double through libcurl directly: the one redirect to
// the asset host, what it refuses, and the scripted faults.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "zorvel/release_site/server.h"

namespace zorvel::release_site {
namespace {

namespace fs = std::filesystem;

struct Fetched {
  long status = 0;
  std::string body;
  std::string location;  // of the last answer
  long redirects = 0;
  CURLcode code = CURLE_OK;
};

std::size_t collect(char* data, std::size_t, std::size_t size, void* user) {
  static_cast<std::string*>(user)->append(data, size);
  return size;
}

class ReleaseSite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Server::start();
    ASSERT_TRUE(started) << started.error();
    site_ = std::move(*started);
    std::string dir = (fs::temp_directory_path() / "zorvel-release-site-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    ca_ = (dir_ / "ca.pem").string();
    ASSERT_TRUE(site_->write_ca(ca_));
    site_->put_asset("yt-dlp/yt-dlp", "2026.08.19", "yt-dlp_linux", "program bytes");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Fetched fetch(const std::string& url, bool follow, const char* method = nullptr) {
    Fetched fetched;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    if (method != nullptr) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    fetched.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &fetched.redirects);
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      fetched.location = location;
    }
    curl_easy_cleanup(curl);
    return fetched;
  }

  std::string release_url(const std::string& asset = "yt-dlp_linux") const {
    return site_->base_url() + "/yt-dlp/yt-dlp/releases/download/2026.08.19/" + asset;
  }

  std::unique_ptr<Server> site_;
  fs::path dir_;
  std::string ca_;
};

TEST_F(ReleaseSite, AReleaseDownloadRedirectsOnceToTheAssetHost) {
  const Fetched first = fetch(release_url(), false);
  EXPECT_EQ(first.status, 302);
  EXPECT_TRUE(first.location.starts_with("https://localhost:" + std::to_string(site_->port()) + "/release-assets/"))
      << first.location;

  const Fetched followed = fetch(release_url(), true);
  EXPECT_EQ(followed.code, CURLE_OK);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.redirects, 1);
  EXPECT_EQ(followed.body, "program bytes");

  const auto seen = site_->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].header("host"), "localhost:" + std::to_string(site_->port()));
  EXPECT_EQ(seen[2].status, 200);
}

TEST_F(ReleaseSite, RefusesWhatTheRealSiteDoesNotServe) {
  struct Case {
    std::string url;
    const char* method;
    long status;
  };
  const std::string port = std::to_string(site_->port());
  const Case cases[] = {
      {release_url("yt-dlp_linux_aarch64"), nullptr, 404},
      {site_->base_url() + "/other/repo/releases/download/2026.08.19/yt-dlp_linux", nullptr, 404},
      {release_url(), "POST", 405},
      {site_->base_url() + "/release-assets/1", nullptr, 404},  // the storage path on the site's own host
      {"https://localhost:" + port + "/release-assets/999", nullptr, 404},
      {site_->base_url() + "/", nullptr, 404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fetch(c.url, false, c.method).status, c.status) << c.url;
  }
}

TEST_F(ReleaseSite, ScriptedFaults) {
  site_->set_fault(Fault{.status = 503}, 1);
  EXPECT_EQ(fetch(release_url(), true).status, 503);
  EXPECT_EQ(fetch(release_url(), true).status, 200);  // only the next one

  site_->set_fault(Fault{.location = "http://127.0.0.1:9/plain"});
  EXPECT_EQ(fetch(release_url(), false).location, "http://127.0.0.1:9/plain");

  site_->set_fault(Fault{.chunked = true});
  const Fetched chunked = fetch(release_url(), true);
  EXPECT_EQ(chunked.body, "program bytes");
  site_->clear_fault();
}

TEST_F(ReleaseSite, AStalledAssetSendsItsFirstBytesOnly) {
  site_->set_fault(Fault{.stall_after = 4});
  Fetched fetched;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, release_url().c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 1L);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OPERATION_TIMEDOUT);
  curl_easy_cleanup(curl);
  EXPECT_EQ(fetched.body, "prog");
}

}  // namespace
}  // namespace zorvel::release_site
