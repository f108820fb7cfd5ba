// The managed yt-dlp: the manifest, the checks of a downloaded body, and the
// install from the release site's double over HTTPS with its test CA.
#include "zorvel/radio/ytdlp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <future>
#include <nlohmann/json.hpp>

#include "radio_test_support.h"
#include "zorvel/base/runtime.h"
#include "zorvel/release_site/server.h"
#include "zorvel/testing/run_awaitable.h"

namespace zorvel::radio {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::sha256;
using testing::write_file;
using namespace std::chrono_literals;

constexpr std::string_view kVersion = "2026.08.19";

// A program file of `size` bytes that the pinned digest can name.
std::string program_of(std::size_t size, char fill = 'x') {
  std::string bytes = "#!/bin/sh\necho managed\nexit 0\n#";
  bytes.resize(size, fill);
  return bytes;
}

std::string manifest_for(std::string_view digest, std::string_view version = kVersion) {
  nlohmann::json manifest = {{"version", version},
                             {"repository", "https://example.invalid/yt-dlp/yt-dlp"},
                             {"assets",
                              {{"yt-dlp.exe", std::string(64, '0')},
                               {"yt-dlp_linux", digest},
                               {"yt-dlp_linux_aarch64", std::string(64, '0')}}}};
  return manifest.dump();
}

TEST(YtdlpManifest, ReadsTheDigestOfTheBuildsAsset) {
  struct Case {
    std::string text;
    bool ok;
    std::optional<std::string> version;
  };
  const std::string digest(64, 'a');
  const Case cases[] = {
      {manifest_for(digest), true, std::string(kVersion)},
      {R"({"assets":{"yt-dlp_linux":")" + digest + R"("}})", true, std::nullopt},  // the version is checked later
      {R"({"version":20260819,"assets":{"yt-dlp_linux":")" + digest + R"("}})", true, std::nullopt},
      {"not json", false, std::nullopt},
      {"[]", false, std::nullopt},
      {R"({"version":"1"})", false, std::nullopt},
      {R"({"version":"1","assets":[]})", false, std::nullopt},
      {R"({"version":"1","assets":{"yt-dlp.exe":"x"}})", false, std::nullopt},
      {R"({"version":"1","assets":{"yt-dlp_linux":42}})", false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto release = read_ytdlp_manifest(c.text, kYtdlpAsset);
    EXPECT_EQ(release.has_value(), c.ok) << c.text;
    if (release) {
      EXPECT_EQ(release->digest, digest) << c.text;
      EXPECT_EQ(release->version, c.version) << c.text;
    } else {
      EXPECT_EQ(release.error().code, "yt_dlp_unavailable") << c.text;
    }
  }
  EXPECT_EQ(ytdlp_asset_url("https://site.test", "2026.08.19", "yt-dlp_linux"),
            "https://site.test/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux");
}

TEST(YtdlpManifest, TheBodyChecks) {
  const std::string good = program_of(kYtdlpMinBytes);
  struct Case {
    std::string name;
    std::string body;
    std::string digest;
    std::optional<std::string> code;
  };
  const std::string short_body = program_of(kYtdlpMinBytes - 1);
  const Case cases[] = {
      {"the pinned body", good, sha256(good), std::nullopt},
      // Too short even when the digest is right: never hashed.
      {"999,999 bytes", short_body, sha256(short_body), "yt_dlp_integrity_failed"},
      {"a wrong digest", good, sha256(good + "x"), "yt_dlp_integrity_failed"},
      {"an upper-case digest", good, [&] {
         std::string upper = sha256(good);
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }(), "yt_dlp_integrity_failed"},
  };
  for (const Case& c : cases) {
    auto checked = check_ytdlp_body(c.body, c.digest);
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error().code), c.code) << c.name;
  }
}

class YtdlpInstall : public testing::DataDir {
 public:  // the cases' tables reach the fixture through a reference
  void SetUp() override {
    DataDir::SetUp();
    base::Runtime::start();
    auto started = release_site::Server::start();
    ASSERT_TRUE(started) << started.error();
    site_ = std::move(*started);
    ca_ = (root_ / "ca.pem").string();
    ASSERT_TRUE(site_->write_ca(ca_));
    serve(program_of(kYtdlpMinBytes + 4096));
  }

  void serve(std::string bytes) {
    served_ = std::move(bytes);
    site_->put_asset("yt-dlp/yt-dlp", std::string(kVersion), "yt-dlp_linux", served_);
  }

  YtdlpSource source(std::string_view digest) const {
    YtdlpSource source;
    source.manifest = manifest_for(digest);
    source.site = site_->base_url();
    source.download.ca_file = ca_;
    source.download.stall_timeout = 60s;  // a loaded machine can be slow to serve 80 MB
    source.download.total_timeout = 180s;
    source.download.user_agent = "Zorvel-test";
    return source;
  }
  YtdlpSource pinned() const { return source(sha256(served_)); }

  std::expected<fs::path, base::Error> ensure(const YtdlpSource& source) {
    return zorvel::testing::run(ensure_ytdlp(source, dirs_, lock_));
  }
  std::size_t release_requests() const {
    std::size_t count = 0;
    for (const auto& request : site_->requests()) count += request.target.find("/releases/download/") != std::string::npos;
    return count;
  }
  fs::path tools() const { return *dirs_.data / "tools"; }
  std::vector<std::string> tool_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(tools(), ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<release_site::Server> site_;
  std::string ca_;
  std::string served_;
  base::AsyncMutex lock_;
};

TEST_F(YtdlpInstall, FetchesChecksAndInstallsThePinnedRelease) {
  // A system copy of another content is passed over.
  dirs_.resources = root_ / "resources";
  write_file(*dirs_.resources / "yt-dlp", "#!/bin/sh\necho system\n", fs::perms::owner_all);

  auto installed = ensure(pinned());
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(*installed, tools() / "yt-dlp");
  EXPECT_EQ(read_file(*installed), served_);
  struct stat status {};
  ASSERT_EQ(::stat(installed->c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_EQ(tool_files(), std::vector<std::string>{"yt-dlp"});  // no temporary left
  EXPECT_EQ(release_requests(), 1u);

  // The release download and its redirect carried nothing of the user's.
  for (const auto& request : site_->requests()) {
    EXPECT_FALSE(request.header("authorization")) << request.target;
    EXPECT_FALSE(request.header("cookie")) << request.target;
    EXPECT_EQ(request.header("user-agent"), "Zorvel-test");
  }
  ASSERT_EQ(site_->requests().size(), 2u);
  EXPECT_EQ(site_->requests()[1].status, 200);

  // From now on the copy in the tools directory is used, without a request.
  auto again = ensure(pinned());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, tools() / "yt-dlp");
  EXPECT_EQ(release_requests(), 1u);
}

TEST_F(YtdlpInstall, AFirstFoundCopyWithThePinnedDigestIsUsedWhereItLies) {
  dirs_.resources = root_ / "resources";
  write_file(*dirs_.resources / "yt-dlp", served_, fs::perms::owner_all);
  auto found = ensure(pinned());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, *dirs_.resources / "yt-dlp");
  EXPECT_EQ(release_requests(), 0u);
}

TEST_F(YtdlpInstall, ATamperedCopyIsFetchedAgain) {
  ASSERT_TRUE(ensure(pinned()));
  const fs::path program = tools() / "yt-dlp";
  std::string tampered = read_file(program);
  tampered[20] = '#';
  write_file(program, tampered, fs::perms::owner_all);

  auto repaired = ensure(pinned());
  ASSERT_TRUE(repaired) << repaired.error().text();
  EXPECT_EQ(read_file(program), served_);
  EXPECT_EQ(release_requests(), 2u);
}

TEST_F(YtdlpInstall, AFileOnDiskAboveTheLimitIsNeverHashed) {
  // Its digest would match, but its size alone sends it away.
  const std::string huge = program_of(kYtdlpMaxBytes + 1);
  write_file(tools() / "yt-dlp", huge, fs::perms::owner_all);
  fs::permissions(tools(), fs::perms::owner_all, fs::perm_options::replace);
  auto installed = ensure(source(sha256(huge)));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code, "yt_dlp_integrity_failed");  // the served file is another
  EXPECT_EQ(release_requests(), 1u);
}

TEST_F(YtdlpInstall, FailuresLeaveTheToolsDirectoryAsItWas) {
  using release_site::Fault;
  struct Case {
    std::string name;
    std::function<void(YtdlpInstall&)> arrange;
    std::function<YtdlpSource(const YtdlpInstall&)> source;
    std::string code;
    std::string why;  // in the message
  };
  const std::string over_limit = program_of(kYtdlpMaxBytes + 1);
  const std::string short_body = program_of(kYtdlpMinBytes - 1);
  const Case cases[] = {
      {"a 404", [](YtdlpInstall& t) { t.site_->set_fault(Fault{.status = 404}, 1); },
       [](const YtdlpInstall& t) { return t.pinned(); }, "yt_dlp_unavailable", "404"},
      {"a 500", [](YtdlpInstall& t) { t.site_->set_fault(Fault{.status = 500}, 1); },
       [](const YtdlpInstall& t) { return t.pinned(); }, "yt_dlp_unavailable", "500"},
      {"999,999 bytes of the right digest", [&](YtdlpInstall& t) { t.serve(short_body); },
       [](const YtdlpInstall& t) { return t.pinned(); }, "yt_dlp_integrity_failed", "only 999999 bytes"},
      {"a body of another digest", [](YtdlpInstall&) {},
       [](const YtdlpInstall& t) { return t.source(sha256("another")); }, "yt_dlp_integrity_failed", "not the pinned release"},
      {"one byte over 80 MB, announced", [&](YtdlpInstall& t) { t.serve(over_limit); },
       [](const YtdlpInstall& t) { return t.pinned(); }, "yt_dlp_unavailable", "larger than 80000000"},
      {"one byte over 80 MB, chunked", [&](YtdlpInstall& t) {
         t.serve(over_limit);
         t.site_->set_fault(Fault{.chunked = true}, 1);
       }, [](const YtdlpInstall& t) { return t.pinned(); }, "yt_dlp_unavailable", "larger than 80000000"},
      {"a redirect to plain HTTP", [](YtdlpInstall& t) {
         t.site_->set_fault(Fault{.location = "http://127.0.0.1:" + std::to_string(t.site_->port()) + "/x"}, 1);
       }, [](const YtdlpInstall& t) { return t.pinned(); }, "yt_dlp_unavailable", "Unsupported protocol"},
      {"redirects without end", [](YtdlpInstall& t) {
         t.site_->set_fault(Fault{.location = t.site_->base_url() + "/yt-dlp/yt-dlp/releases/download/" +
                                              std::string(kVersion) + "/yt-dlp_linux"});
       }, [](const YtdlpInstall& t) { return t.pinned(); }, "yt_dlp_unavailable", "redirects"},
      {"a stalled body", [](YtdlpInstall& t) { t.site_->set_fault(Fault{.stall_after = 1000}, 1); },
       [](const YtdlpInstall& t) {
         YtdlpSource source = t.pinned();
         source.download.stall_timeout = 1s;
         return source;
       }, "yt_dlp_unavailable", "too slow"},
      {"a site the CA does not vouch for", [](YtdlpInstall&) {},
       [](const YtdlpInstall& t) {
         YtdlpSource source = t.pinned();
         source.download.ca_file = "/etc/ssl/certs/ca-certificates.crt";
         return source;
       }, "yt_dlp_unavailable", "certificate"},
      {"a plain HTTP site", [](YtdlpInstall&) {},
       [](const YtdlpInstall& t) {
         YtdlpSource source = t.pinned();
         source.site = "http://127.0.0.1:" + std::to_string(t.site_->port());
         return source;
       }, "yt_dlp_unavailable", "Unsupported protocol"},
      {"a manifest without a version", [](YtdlpInstall&) {},
       [](const YtdlpInstall& t) {
         YtdlpSource source = t.pinned();
         source.manifest = R"({"assets":{"yt-dlp_linux":")" + sha256(t.served_) + R"("}})";
         return source;
       }, "yt_dlp_unavailable", "no version"},
      {"a manifest that is not JSON", [](YtdlpInstall&) {},
       [](const YtdlpInstall& t) {
         YtdlpSource source = t.pinned();
         source.manifest = "{";
         return source;
       }, "yt_dlp_unavailable", "not a JSON object"},
  };
  // A verified copy of an earlier release stays in place through them all.
  const std::string earlier = program_of(kYtdlpMinBytes, 'e');
  write_file(tools() / "yt-dlp", earlier, fs::perms::owner_all);
  fs::permissions(tools(), fs::perms::owner_all, fs::perm_options::replace);
  for (const Case& c : cases) {
    c.arrange(*this);
    auto result = ensure(c.source(*this));
    site_->clear_fault();
    serve(program_of(kYtdlpMinBytes + 4096));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name << ": " << result.error().text();
    EXPECT_NE(result.error().text().find(c.why), std::string::npos) << c.name << ": " << result.error().text();
    EXPECT_EQ(tool_files(), std::vector<std::string>{"yt-dlp"}) << c.name;
    EXPECT_EQ(read_file(tools() / "yt-dlp"), earlier) << c.name;
  }
}

TEST_F(YtdlpInstall, NoDataDirectory) {
  dirs_.data.reset();
  auto result = ensure(pinned());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "radio_storage_unavailable");
}

TEST_F(YtdlpInstall, TwoCallsAtOnceDownloadOnce) {
  auto& runtime = base::Runtime::get();
  const YtdlpSource wanted = pinned();
  std::promise<std::expected<fs::path, base::Error>> first, second;
  auto a = first.get_future(), b = second.get_future();
  for (auto* promise : {&first, &second}) {
    boost::asio::co_spawn(runtime.executor(), ensure_ytdlp(wanted, dirs_, lock_),
                          [promise](std::exception_ptr, std::expected<fs::path, base::Error> result) {
                            promise->set_value(std::move(result));
                          });
  }
  ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(a.get(), tools() / "yt-dlp");
  EXPECT_EQ(b.get(), tools() / "yt-dlp");
  EXPECT_EQ(release_requests(), 1u);
}

}  // namespace
}  // namespace zorvel::radio
