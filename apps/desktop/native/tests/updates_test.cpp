// The update commands against the backend double's update server, with a
// key pair of the minisign tool standing in for the release key (given
// through the non-release build's settings) and a file standing in for the
// installed AppImage. Events go to a recorder instead of a page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "backend_fixture.h"
#include "commands/updates.h"
#include "state/update_settings.h"
#include "tasks/update_check_loop.h"

namespace zorvel::desktop {
namespace {

using testing::BackendFixture;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
namespace backend = zorvel::backend_double;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string base64_of_file(const fs::path& path) {
  const std::string command = "base64 -w0 '" + path.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class Updates : public BackendFixture {
 protected:
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs minisign";
    BackendFixture::SetUp();
    dir_ = fs::temp_directory_path() / ("zorvel-updates-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_EQ(std::system(("minisign -G -W -f -p '" + (dir_ / "k.pub").string() + "' -s '" +
                           (dir_ / "k.key").string() + "' >/dev/null")
                              .c_str()),
              0);
    installed_ = dir_ / "Zorvel.AppImage";
    std::ofstream(installed_) << "old program";
    ::setenv(kDevUpdateUrl, (double_->base_url() + "/updates/stable/{{target}}/{{arch}}/{{current_version}}").c_str(), 1);
    ::setenv(kDevUpdatePubkey, base64_of_file(dir_ / "k.pub").c_str(), 1);
    ::setenv("ZORVEL_DEV_CA_FILE", ca_file_.c_str(), 1);
    ::setenv("APPIMAGE", installed_.c_str(), 1);
    ::unsetenv("FLATPAK_ID");
    native_ = std::make_shared<Native>(Native::Parts{
        .engine = audio_engine::Engine::create(runtime().executor()),
        .http_client = client_,
        .api_base = double_->base_url(),
        .on_emit = [this](std::string_view event, std::string_view payload) {
          std::lock_guard lock(mutex_);
          events_.push_back(std::string(event) + " " + std::string(payload));
        },
    });
  }
  void TearDown() override {
    for (const char* name : {kDevUpdateUrl, kDevUpdatePubkey, "ZORVEL_DEV_CA_FILE", "APPIMAGE", "FLATPAK_ID"}) {
      ::unsetenv(name);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
    BackendFixture::TearDown();
  }

  // Publishes 0.8.0 with this package, signed by the test key.
  void publish(const std::string& package, std::string served = "") {
    const fs::path file = dir_ / "package";
    std::ofstream(file, std::ios::binary) << package;
    ASSERT_EQ(std::system(("minisign -S -s '" + (dir_ / "k.key").string() + "' -m '" + file.string() + "' -x '" +
                           (dir_ / "package.minisig").string() + "' >/dev/null")
                              .c_str()),
              0);
    double_->put_package("zorvel.AppImage", served.empty() ? package : served);
    double_->set_release(json{{"version", "0.8.0"},
                              {"notes", "Better radio"},
                              {"url", double_->base_url() + "/packages/zorvel.AppImage"},
                              {"signature", base64_of_file(dir_ / "package.minisig")}}
                             .dump());
  }

  updates::UpdateOptions options() {
    updates::UpdateOptions o;
    o.restart = [this] { ++restarts_; };
    return o;
  }
  static std::string endpoint_path() { return "/updates/stable/linux/" + std::string(webshell::build_arch()) + "/" + std::string(running_version()); }
  static std::string outcome(const CommandResult& result) { return result ? *result : result.error().code; }
  std::string check() { return outcome(run(updates::check_update_with(native_, options()))); }
  std::string install() { return outcome(run(updates::install_update_with(native_, options()))); }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void transmit(bool on) {
    native_->ptt.with([on](domain::Ptt& ptt) { ptt.target = on ? std::optional(base::Uuid{}) : std::nullopt; });
  }

  fs::path dir_;
  fs::path installed_;
  std::vector<std::string> events_;  // guarded by mutex_
  std::atomic<int> restarts_{0};
};

TEST_F(Updates, NoNewerRelease) {
  EXPECT_EQ(check(), R"({"available":false})");
  EXPECT_EQ(install(), "null");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(Updates, AVerifiedUpdateIsInstalledWithItsProgressAndTheProgramRestarts) {
  const std::string package(200'000, 'N');
  publish(package);
  EXPECT_EQ(check(), R"({"available":true,"body":"Better radio","installable":true,"version":"0.8.0"})");
  EXPECT_EQ(install(), "null");
  EXPECT_EQ(read_file(installed_), package);
  EXPECT_EQ(restarts_.load(), 1);

  const auto seen = events();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), R"(update-progress {"downloaded":0,"phase":"downloading","total":null})");
  EXPECT_EQ(seen.back(), R"(update-progress {"downloaded":0,"phase":"installing","total":null})");
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    const json piece = json::parse(seen[i].substr(seen[i].find(' ') + 1));
    EXPECT_EQ(piece["phase"], "downloading");
    EXPECT_EQ(piece["total"], package.size());
    sum += piece["downloaded"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, package.size()) << "pieces, not a running sum";
}

TEST_F(Updates, RefusalsAndFailures) {
  const std::string package(50'000, 'N');
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* check;
    const char* install;
    bool installing_event;
  };
  const std::vector<Case> cases = {
      {"tampered package", [&] { publish(package, package + "!"); }, "available", "update_unavailable", true},
      {"truncated download",
       [&] {
         publish(package);
         double_->script("GET", "/packages/zorvel.AppImage",
                         backend::Reply{.body = package, .content_type = "application/octet-stream", .close_after = 1000});
       },
       "available", "update_unavailable", false},
      {"wrong key",
       [&] {
         publish(package);
         ASSERT_EQ(std::system(("minisign -G -W -f -p '" + (dir_ / "o.pub").string() + "' -s '" +
                                (dir_ / "o.key").string() + "' >/dev/null")
                                   .c_str()),
                   0);
         ::setenv(kDevUpdatePubkey, base64_of_file(dir_ / "o.pub").c_str(), 1);
       },
       "available", "update_unavailable", true},
      {"no AppImage",
       [&] {
         publish(package);
         ::unsetenv("APPIMAGE");
       },
       "available", "update_not_installable", false},
      {"endpoint fails", [&] { double_->script("GET", endpoint_path(), backend::Reply::json(500, "{}"), 2); },
       "update_unavailable", "update_unavailable", false},
      {"no usable key", [&] { ::setenv(kDevUpdatePubkey, "bm90IGEga2V5", 1); }, "updater_not_configured",
       "updater_not_configured", false},
      {"under Flatpak", [&] { ::setenv("FLATPAK_ID", "", 1); }, "update_via_flatpak", "update_via_flatpak", false},
      {"transmitting under Flatpak",
       [&] {
         ::setenv("FLATPAK_ID", "com.zorvel.app", 1);
         transmit(true);
       },
       "update_via_flatpak", "update_deferred", false},
  };
  for (const auto& c : cases) {
    c.arrange();
    const std::string checked = check();
    if (std::string_view(c.check) == "available") {
      EXPECT_TRUE(checked.starts_with(R"({"available":true)")) << c.name << ": " << checked;
      // The check already tells the page whether installing can work.
      const bool installable = std::string_view(c.install) != "update_not_installable";
      EXPECT_EQ(json::parse(checked)["installable"], installable) << c.name << ": " << checked;
    } else {
      EXPECT_EQ(checked, c.check) << c.name;
    }
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    EXPECT_EQ(install(), c.install) << c.name;
    const auto seen = events();
    const bool installing = !seen.empty() && seen.back().find("\"installing\"") != std::string::npos;
    EXPECT_EQ(installing, c.installing_event) << c.name;
    EXPECT_EQ(read_file(installed_), "old program") << c.name;
    EXPECT_EQ(restarts_.load(), 0) << c.name;
    // Back to a clean state.
    double_->clear_scripts();
    double_->set_release("");
    transmit(false);
    ::unsetenv("FLATPAK_ID");
    ::setenv("APPIMAGE", installed_.c_str(), 1);
    ::setenv(kDevUpdatePubkey, base64_of_file(dir_ / "k.pub").c_str(), 1);
  }
}

TEST_F(Updates, VoiceActivationAloneDoesNotDeferButPushToTalkDoes) {
  native_->preferences.with([](Preferences& p) { p.voice_activation = true; });
  EXPECT_EQ(install(), "null");
  transmit(true);
  EXPECT_EQ(install(), "update_deferred");
}

TEST_F(Updates, TwoInstallsNeverOverlapAndTheInstallCheckHasALimit) {
  publish(std::string(10'000, 'N'));
  double_->script("GET", endpoint_path(),
                  backend::Reply{.status = 204, .content_type = "", .delay = 2s});
  auto first = boost::asio::co_spawn(runtime().executor(), updates::install_update_with(native_, options()),
                                     boost::asio::use_future);
  ASSERT_TRUE(double_->wait_for_requests(1, 10s));
  EXPECT_EQ(install(), "update_in_progress");
  EXPECT_EQ(outcome(first.get()), "null");

  auto limited = options();
  limited.install_check_limit = 300ms;
  double_->script("GET", endpoint_path(),
                  backend::Reply{.status = 204, .content_type = "", .delay = 3s});
  EXPECT_EQ(outcome(run(updates::install_update_with(native_, limited))), "update_unavailable");
  EXPECT_EQ(install(), "null") << "the next one may start";
  EXPECT_EQ(restarts_.load(), 1);
}

// The page's start-up splash waits for this answer: a blocking pool kept
// busy by other work (keyring, files, devices) must not hold the check.
TEST_F(Updates, TheCheckAnswersWhileTheBlockingPoolIsBusy) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  // More jobs than the pool has threads, each held until the check is judged.
  for (int i = 0; i < 64; ++i) {
    boost::asio::post(runtime().blocking_pool(), [released] { released.wait_for(60s); });
  }
  auto checked = boost::asio::co_spawn(runtime().executor(), updates::check_update_with(native_, options()),
                                       boost::asio::use_future);
  const bool answered = checked.wait_for(30s) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(answered) << "the check waited for the busy pool";
  EXPECT_EQ(outcome(checked.get()), R"({"available":false})");
}

TEST_F(Updates, TheLoopTellsThePageOfANewerRelease) {
  publish("x");
  auto loop = update_check_loop_every(native_, 50ms);
  runtime().spawn(std::move(loop), "update_check_loop test");
  bool told = false;
  for (int i = 0; i < 200 && !told; ++i) {
    std::this_thread::sleep_for(25ms);
    for (const auto& e : events()) told = told || e == R"(update-available "0.8.0")";
  }
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace zorvel::desktop
