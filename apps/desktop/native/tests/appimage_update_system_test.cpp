// Self-update of a real AppImage: two AppImages made from the install tree
// (this version and the next), the next one signed with a test minisign key
// and published by the backend double's update server; the installed one,
// started from a folder outside the build tree, is asked through its page
// bridge to install the update and comes back as the next version from the
// same path. A package whose signature does not match is refused and leaves
// the installed file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "program/automation.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/webdriver.h"
#include "zorvel/webshell/updater.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zorvel::testing::Process;
namespace backend = zorvel::backend_double;
namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The FUSE device itself, open to this user, and a way to mount; else the
// AppImages run extracted.
bool fuse_usable() {
  struct stat device {};
  if (::stat("/dev/fuse", &device) != 0 || !S_ISCHR(device.st_mode) || device.st_rdev != makedev(10, 229)) return false;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return false;
  return ::geteuid() == 0 || zorvel::testing::have_tool("fusermount3");
}

class AppImageUpdateSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!automation::available()) GTEST_SKIP() << "a release build has no automation mode";
    for (const char* tool : {"Xvfb", "dbus-daemon", "WebKitWebDriver", "minisign", "mksquashfs", "patchelf", "base64"}) {
      if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-appimage-update");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    auto started = backend::Server::start();
    ASSERT_TRUE(started) << started.error();
    double_ = std::move(*started);
    work_ = fs::path(desktop_->home()) / "work";
    fs::create_directories(work_ / "apps");
    fs::create_directories(work_ / "tmp");
    ca_file_ = (work_ / "test-ca.pem").string();
    ASSERT_TRUE(double_->write_ca(ca_file_));

    // Both AppImages from one install tree of this build.
    const std::map<std::string, std::string> destdir{{"DESTDIR", (work_ / "tree").string()}};
    ASSERT_TRUE(zorvel::testing::run_capture({"cmake", "--install", ZORVEL_BINARY_DIR, "--prefix", "/usr"}, 120s, destdir))
        << "cmake --install failed";
    for (const auto& [name, program] : {std::pair{"current", ""}, std::pair{"next", ZORVEL_NEXT_PROGRAM}}) {
      std::vector<std::string> make = {ZORVEL_MAKE_APPIMAGE, (work_ / "tree").string(), ZORVEL_APPIMAGE_RUNTIME,
                                       (work_ / (std::string(name) + ".AppImage")).string()};
      if (program[0] != '\0') make.push_back(program);
      ASSERT_TRUE(zorvel::testing::run_capture(make, 300s)) << "make-appimage.sh failed for " << name;
    }
    next_ = read_bytes(work_ / "next.AppImage");
    ASSERT_TRUE(zorvel::testing::run_capture({"minisign", "-G", "-W", "-f", "-p", (work_ / "k.pub").string(), "-s",
                                              (work_ / "k.key").string()},
                                             60s));
    pubkey_ = trimmed(zorvel::testing::run_capture({"base64", "-w0", (work_ / "k.pub").string()}).value_or(""));
    ASSERT_FALSE(pubkey_.empty());

    installed_ = work_ / "apps" / "Zorvel.AppImage";
    fs::copy_file(work_ / "current.AppImage", installed_);
    fs::permissions(installed_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  void TearDown() override {
    if (program_) {
      program_->kill_group(SIGTERM);
      program_->wait(10s);
    }
  }

  // Publishes `package` as `version`, with the signature of `signed_bytes`.
  void publish(const std::string& version, const std::string& package, const std::string& signed_bytes) {
    const fs::path file = work_ / "signed";
    std::ofstream(file, std::ios::binary) << signed_bytes;
    ASSERT_TRUE(zorvel::testing::run_capture({"minisign", "-S", "-s", (work_ / "k.key").string(), "-m", file.string(),
                                              "-x", (work_ / "signed.minisig").string()},
                                             60s));
    const auto signature = zorvel::testing::run_capture({"base64", "-w0", (work_ / "signed.minisig").string()});
    ASSERT_TRUE(signature);
    double_->put_package("Zorvel.AppImage", package);
    double_->set_release(json{{"version", version},
                              {"url", double_->base_url() + "/packages/Zorvel.AppImage"},
                              {"signature", trimmed(*signature)}}
                             .dump());
  }

  void start() {
    inspector_ = zorvel::testing::free_loopback_port();
    Process::Options options;
    options.env = desktop_->env();
    options.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_);
    options.env["ZORVEL_DEV_UPDATE_URL"] = double_->base_url() + "/updates/stable/{{target}}/{{arch}}/{{current_version}}";
    options.env["ZORVEL_DEV_UPDATE_PUBKEY"] = pubkey_;
    options.env["ZORVEL_DEV_CA_FILE"] = ca_file_;
    options.env["TMPDIR"] = (work_ / "tmp").string();
    if (!fuse_usable()) options.env["APPIMAGE_EXTRACT_AND_RUN"] = "1";
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND", "APPIMAGE", "APPDIR", "FLATPAK_ID"};
    program_ = Process::start({installed_.string(), automation::kSwitch}, options);
    ASSERT_TRUE(program_);
  }

  // A page session on the running program; the restarted program listens on
  // the same inspector port once the old one has let it go.
  std::optional<zorvel::testing::WebDriverSession> page() {
    auto session = zorvel::testing::WebDriverSession::open(inspector_, desktop_->env(), 90s);
    EXPECT_TRUE(session) << session.error() << "\n" << program_->stderr_text();
    if (!session) return std::nullopt;
    return std::move(*session);
  }

  static json invoke(zorvel::testing::WebDriverSession& page, const std::string& command) {
    auto value = page.execute(
        "return window.__ZORVEL__.invoke(arguments[0], {}).then(v => ({ ok: v }), e => ({ err: e }));",
        json::array({command}).dump());
    return value ? json::parse(*value, nullptr, false) : json{{"driver", value.error()}};
  }

  std::string installed_version() {
    return trimmed(zorvel::testing::run_capture({installed_.string(), "--version"}, 60s,
                                                {{"TMPDIR", (work_ / "tmp").string()}})
                       .value_or("?"));
  }

  static std::string endpoint(const std::string& version) {
    return "/updates/stable/linux/" + std::string(webshell::build_arch()) + "/" + version;
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::unique_ptr<backend::Server> double_;
  std::optional<Process> program_;
  fs::path work_;
  fs::path installed_;
  std::string ca_file_;
  std::string pubkey_;
  std::string next_;
  int inspector_ = 0;
};

TEST_F(AppImageUpdateSystemTest, TheInstalledAppImageReplacesItselfAndComesBackAsTheNextVersion) {
  publish("0.7.2", next_, next_);
  EXPECT_EQ(installed_version(), "zorvel 0.7.1");
  start();
  {
    auto first = page();
    ASSERT_TRUE(first);
    EXPECT_EQ(invoke(*first, "check_update"),
              json({{"ok", {{"available", true}, {"body", nullptr}, {"installable", true}, {"version", "0.7.2"}}}}))
        << program_->stderr_text();
    // The call never answers: the program restarts into the update.
    ASSERT_TRUE(first->execute("window.__ZORVEL__.invoke('install_update', {}); return true;"));
    ASSERT_TRUE(zorvel::testing::eventually([&] { return !double_->requests("GET", endpoint("0.7.2")).empty(); }, 120s))
        << "the program did not come back as 0.7.2\n"
        << program_->stderr_text();
  }
  EXPECT_EQ(read_bytes(installed_), next_) << "the installed file is the next version";
  // Renamed over the old file: nothing beside it in its folder.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(installed_.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Zorvel.AppImage"});
  EXPECT_EQ(installed_version(), "zorvel 0.7.2");

  auto second = page();
  ASSERT_TRUE(second);
  EXPECT_EQ(invoke(*second, "check_update"), json({{"ok", {{"available", false}}}})) << program_->stderr_text();

  // A package whose signature is another file's is refused; the installed
  // file stays as it was and the program keeps running.
  publish("0.7.3", read_bytes(work_ / "current.AppImage"), "another file");
  EXPECT_EQ(invoke(*second, "install_update"), json({{"err", "update_unavailable"}})) << program_->stderr_text();
  EXPECT_EQ(read_bytes(installed_), next_);
  EXPECT_FALSE(program_->wait(100ms)) << "the program keeps running";
}

}  // namespace
}  // namespace zorvel::desktop
