// The updater: versions, release descriptions, minisign verification with
// keys the minisign tool makes, and check, download and install against the
// backend double's update server.
#include "zorvel/webshell/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "zorvel/backend_double/server.h"

namespace zorvel::webshell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
namespace backend = zorvel::backend_double;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(n >> s) & 63];
  }
  if (bytes.size() - i == 1) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

TEST(Versions, NewerBySemanticPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"0.7.1", "0.7.1", 0},      {"0.7.2", "0.7.1", 1},          {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},    {"v0.8.0", "0.7.1", 1},         {"0.8.0+build.5", "0.8.0", 0},
      {"1.0.0-rc.1", "1.0.0", -1}, {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-1", "1.0.0-alpha", -1}, {"1.0.0-beta", "1.0.0-alpha", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.x.3", "1.2.3-", "-1.2.3", "1..3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(ReleaseDescription, ThePlatformsEntryOrTheTopLevel) {
  auto top = read_release(R"({"name":"0.8.0","notes":"n","url":"https://h/p","signature":"s"})", "linux-x86_64");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->version, "0.8.0");
  EXPECT_EQ(top->notes, "n");
  EXPECT_EQ(top->url, "https://h/p");
  auto platform = read_release(
      R"({"version":"0.8.0","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":{"url":"u","signature":"s"},
          "windows-x86_64":{"url":"w","signature":"t"}}})",
      "linux-x86_64");
  ASSERT_TRUE(platform);
  EXPECT_EQ(platform->url, "u");
  EXPECT_EQ(platform->notes, std::nullopt);
  for (const char* bad : {"[]", "{}", R"({"version":"x","url":"u","signature":"s"})",
                          R"({"version":"0.8.0","url":"u"})",
                          R"({"version":"0.8.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})"}) {
    auto read = read_release(bad, "linux-x86_64");
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().code, "invalid_release");
  }
}

TEST(Base64, OnlyTheCanonicalPaddedForm) {
  EXPECT_EQ(minisign::decode_base64("aGk="), "hi");
  EXPECT_EQ(minisign::decode_base64(""), "");
  for (const char* bad : {"aGk", "aGl=", "a=Gk", "aG k", "aGk=aGk=", "aGk_"}) EXPECT_FALSE(minisign::decode_base64(bad)) << bad;
}

// A key pair of the minisign tool, in a temporary directory.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs minisign";
    dir_ = fs::temp_directory_path() / ("zorvel-updater-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    make_key("release");
    make_key("other");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void make_key(const std::string& name) {
    const std::string command = "minisign -G -W -f -p '" + (dir_ / (name + ".pub")).string() + "' -s '" +
                                (dir_ / (name + ".key")).string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string pubkey_file(const std::string& name = "release") { return read_file(dir_ / (name + ".pub")); }
  // The .minisig text of `data` signed with a key.
  std::string sign(const std::string& data, const std::string& name = "release", bool legacy = false) {
    const fs::path file = dir_ / "package";
    std::ofstream(file, std::ios::binary) << data;
    const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                                (dir_ / (name + ".key")).string() + "' -m '" + file.string() + "' -x '" +
                                (dir_ / "package.minisig").string() + "' -t 'file:package' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_file(dir_ / "package.minisig");
  }

  fs::path dir_;
};

TEST_F(Keys, SignaturesOfTheMinisignToolVerify) {
  const std::string data = "the new program\n";
  auto key = minisign::read_public_key(pubkey_file());
  ASSERT_TRUE(key) << key.error().message;
  auto other = minisign::read_public_key(pubkey_file("other"));
  ASSERT_TRUE(other);

  for (bool legacy : {false, true}) {
    auto signature = minisign::read_signature(sign(data, "release", legacy));
    ASSERT_TRUE(signature) << signature.error().message;
    EXPECT_EQ(signature->prehashed, !legacy);
    EXPECT_EQ(signature->trusted_comment, "file:package");
    EXPECT_TRUE(minisign::verify(*key, *signature, data)) << legacy;

    struct Case {
      const char* name;
      const minisign::PublicKey* key;
      std::string data;
      bool comment_changed;
      const char* code;
    };
    const Case cases[] = {
        {"tampered", &*key, "the new program!\n", false, "signature_mismatch"},
        {"truncated", &*key, data.substr(0, 5), false, "signature_mismatch"},
        {"another key", &*other, data, false, "wrong_key"},
        {"trusted comment changed", &*key, data, true, "signature_mismatch"},
    };
    for (const auto& c : cases) {
      auto changed = *signature;
      if (c.comment_changed) changed.trusted_comment = "file:other";
      auto verified = minisign::verify(*c.key, changed, c.data);
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error().code, c.code) << c.name;
    }
  }
  // Another key with the first one's id is still refused by its signature.
  auto impostor = *other;
  impostor.key_id = key->key_id;
  auto signature = minisign::read_signature(sign(data));
  EXPECT_EQ(minisign::verify(impostor, *signature, data).error().code, "signature_mismatch");

  for (const char* bad : {"", "untrusted comment: x\n", "untrusted comment: x\nRWQ=\n", "not a key"}) {
    EXPECT_EQ(minisign::read_public_key(bad).error().code, "invalid_public_key") << bad;
  }
  std::string damaged = sign(data);
  damaged.replace(damaged.find("trusted comment:"), 7, "damaged");
  EXPECT_EQ(minisign::read_signature(damaged).error().code, "invalid_signature");
  EXPECT_EQ(minisign::read_signature("untrusted comment: x\n").error().code, "invalid_signature");
}

// The update server of the backend double and an installed "AppImage".
class Updates : public Keys {
 protected:
  void SetUp() override {
    Keys::SetUp();
    if (IsSkipped()) return;
    auto started = backend::Server::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    ASSERT_TRUE(server_->write_ca((dir_ / "ca.pem").string()));
    installed_ = dir_ / "Zorvel.AppImage";
    std::ofstream(installed_) << "old program";
    fs::permissions(installed_, fs::perms(0751));
  }

  UpdateSettings settings(const std::string& key = "release") {
    return UpdateSettings{
        .endpoints = {server_->base_url() + "/updates/stable/{{target}}/{{arch}}/{{current_version}}"},
        .pubkey = base64(pubkey_file(key)),
        .current_version = "0.7.1",
        .ca_file = (dir_ / "ca.pem").string(),
        .install_path = installed_.string(),
    };
  }
  UpdateClient client(UpdateSettings s) {
    auto built = UpdateClient::build(std::move(s));
    EXPECT_TRUE(built) << built.error().message;
    return *built;
  }
  // Publishes a release of `package`, signed as given.
  void publish(const std::string& version, const std::string& package, const std::string& signature) {
    server_->put_package("zorvel.AppImage", package);
    server_->set_release(json{{"version", version},
                              {"notes", "Notes"},
                              {"platforms",
                               {{"linux-" + std::string(build_arch()),
                                 {{"url", server_->base_url() + "/packages/zorvel.AppImage"},
                                  {"signature", base64(signature)}}}}}}
                             .dump());
  }

  std::unique_ptr<backend::Server> server_;
  fs::path installed_;
};

TEST_F(Updates, BuildingNeedsEndpointsAndAUsableKey) {
  struct Case {
    const char* name;
    std::function<void(UpdateSettings&)> change;
  };
  const Case cases[] = {
      {"no endpoint", [](UpdateSettings& s) { s.endpoints.clear(); }},
      {"plain http", [](UpdateSettings& s) { s.endpoints = {"http://127.0.0.1:1/u"}; }},
      {"no key", [](UpdateSettings& s) { s.pubkey.clear(); }},
      {"key not base64", [](UpdateSettings& s) { s.pubkey = "%%%%"; }},
      {"key of something else", [](UpdateSettings& s) { s.pubkey = base64("hello"); }},
      {"no version", [](UpdateSettings& s) { s.current_version = "dev"; }},
  };
  for (const auto& c : cases) {
    auto s = settings();
    c.change(s);
    auto built = UpdateClient::build(s);
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().code, "updater_not_configured") << c.name;
  }
  EXPECT_EQ(client(settings()).endpoint_url("https://h/{{target}}/{{arch}}/{{current_version}}"),
            "https://h/linux/" + std::string(build_arch()) + "/0.7.1");
}

// The machine running the tests runs this very build, so its kernel names
// the build's architecture (a 32-bit build may run on a 64-bit kernel).
TEST(UpdateArch, TheDefaultIsTheArchitectureOfTheBuild) {
  EXPECT_EQ(UpdateSettings{}.arch, build_arch());
  utsname machine{};
  ASSERT_EQ(::uname(&machine), 0);
  const std::string kernel = machine.machine;
  const std::map<std::string, std::string> same = {
      {"x86_64", sizeof(void*) == 8 ? "x86_64" : "i686"}, {"i686", "i686"}, {"i386", "i686"},
      {"aarch64", sizeof(void*) == 8 ? "aarch64" : "armv7"}, {"armv7l", "armv7"}, {"armv8l", "armv7"},
      {"riscv64", "riscv64"}, {"ppc64le", "ppc64le"}, {"s390x", "s390x"}};
  const auto listed = same.find(kernel);
  if (listed == same.end()) GTEST_SKIP() << "no release platform for " << kernel;
  EXPECT_EQ(build_arch(), listed->second);
}

TEST_F(Updates, TheCheckFindsOnlyNewerReleases) {
  auto updater = client(settings());
  auto none = updater.check(5s);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none) << "204: nothing newer";
  EXPECT_EQ(server_->requests()[0].target, "/updates/stable/linux/" + std::string(build_arch()) + "/0.7.1");

  publish("0.7.1", "x", sign("x"));
  EXPECT_FALSE(*updater.check(5s)) << "the running version is no update";
  publish("0.8.0", "x", sign("x"));
  auto found = updater.check(5s);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "0.8.0");
  EXPECT_EQ((*found)->notes, "Notes");

  server_->script("GET", "/updates/stable/linux/" + std::string(build_arch()) + "/0.7.1", backend::Reply::json(500, "{}"));
  EXPECT_EQ(updater.check(5s).error().code, "update_check_failed");
  server_->script("GET", "/updates/stable/linux/" + std::string(build_arch()) + "/0.7.1", backend::Reply{.body = "{}", .delay = 3s});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(updater.check(500ms).error().code, "update_check_failed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << "the limit holds";
}

// The release description has a cap of its own, far below the package's:
// an endless one is cut off while it arrives, long notes refuse the release.
TEST_F(Updates, AnOversizedReleaseDescriptionIsRefused) {
  auto updater = client(settings());
  const auto release_with_notes = [&](std::size_t notes) {
    return json{{"version", "0.8.0"},
                {"notes", std::string(notes, 'n')},
                {"url", server_->base_url() + "/packages/zorvel.AppImage"},
                {"signature", base64(sign("x"))}}
        .dump();
  };
  struct Case {
    const char* name;
    std::size_t notes;
    bool chunked;  // no content length: refused while it arrives
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {"notes at the cap", kMaxReleaseNotes, false, ""},
      {"notes over the cap", kMaxReleaseNotes + 1, false, "notes are longer"},
      {"description over its cap", 3u << 20, false, "larger than allowed"},
      {"description over its cap, chunked", 3u << 20, true, "larger than allowed"},
  };
  const std::string path = "/updates/stable/linux/x86_64/0.7.1";
  for (const auto& c : cases) {
    server_->script("GET", path,
                    backend::Reply{.body = release_with_notes(c.notes), .content_type = "application/json",
                                   .chunked = c.chunked});
    auto found = updater.check(10s);
    if (*c.message == '\0') {
      ASSERT_TRUE(found && *found) << c.name << ": " << (found ? "" : found.error().message);
      EXPECT_EQ((*found)->notes->size(), c.notes) << c.name;
      continue;
    }
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().code, "update_check_failed") << c.name;
    EXPECT_NE(found.error().message.find(c.message), std::string::npos) << c.name << ": " << found.error().message;
  }
}

TEST_F(Updates, AVerifiedPackageReplacesTheProgramWithProgress) {
  const std::string package(300'000, 'N');
  publish("0.8.0", package, sign(package));
  auto updater = client(settings());
  auto release = updater.check(5s);
  ASSERT_TRUE(release && *release);

  for (bool chunked : {false, true}) {
    std::ofstream(installed_) << "old program";
    if (chunked) {
      server_->script("GET", "/packages/zorvel.AppImage",
                      backend::Reply{.body = package, .content_type = "application/octet-stream", .chunked = true});
    }
    std::uint64_t received = 0;
    std::vector<std::optional<std::uint64_t>> totals;
    bool finished_before_install = false;
    auto installed = updater.download_and_install(
        **release,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
          received += length;
          totals.push_back(total);
        },
        [&] { finished_before_install = read_file(installed_) == "old program"; });
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(received, package.size());
    EXPECT_GT(totals.size(), 1u) << "several pieces";
    for (const auto& total : totals) EXPECT_EQ(total, chunked ? std::nullopt : std::optional<std::uint64_t>(package.size()));
    EXPECT_TRUE(finished_before_install);
    EXPECT_EQ(read_file(installed_), package);
    EXPECT_EQ(fs::status(installed_).permissions(), fs::perms(0751)) << "the mode is kept";
  }
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
  }
}

TEST_F(Updates, ABadPackageLeavesTheProgramUntouched) {
  const std::string package(100'000, 'N');
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::string key;
    std::optional<backend::Reply> script;
    std::string install_path;
    const char* code;
  };
  const std::string good = sign(package);
  const Case cases[] = {
      {"tampered", package + "!", good, "release", std::nullopt, "", "signature_mismatch"},
      {"signed by another key", package, sign(package, "other"), "release", std::nullopt, "", "wrong_key"},
      {"the program's key is another", package, good, "other", std::nullopt, "", "wrong_key"},
      {"truncated", package, good, "release",
       backend::Reply{.body = package, .content_type = "application/octet-stream", .close_after = 40'000}, "",
       "download_truncated"},
      {"package missing", package, good, "release", backend::Reply::json(404, "{}"), "", "download_failed"},
      {"damaged signature", package, "untrusted comment: x\n", "release", std::nullopt, "", "invalid_signature"},
      {"not installable", package, good, "release", std::nullopt, "-", "update_not_installable"},
  };
  for (const auto& c : cases) {
    publish("0.8.0", c.served, c.signature);
    if (c.script) server_->script("GET", "/packages/zorvel.AppImage", *c.script);
    auto s = settings(c.key);
    if (c.install_path == "-") s.install_path.clear();
    auto updater = client(s);
    auto release = updater.check(5s);
    ASSERT_TRUE(release && *release) << c.name;
    auto installed = updater.download_and_install(**release, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().code, c.code) << c.name << ": " << installed.error().message;
    EXPECT_EQ(read_file(installed_), "old program") << c.name;
    server_->clear_scripts();
  }
}

}  // namespace
}  // namespace zorvel::webshell
