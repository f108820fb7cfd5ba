// The realtime channel in the real program, against the backend double over
// TLS (its test CA through the development override): signed in from the
// keyring with an organisation saved, the program opens the channel, and
// notices pushed to it start the general and the radio refresh.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "zorvel/backend_double/server.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using zorvel::testing::Process;
using nlohmann::json;
namespace backend = zorvel::backend_double;
namespace fs = std::filesystem;

class RealtimeSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
      if (!zorvel::testing::have_tool(tool)) {
        if (std::getenv("ZORVEL_TEST_SERVICES") != nullptr) FAIL() << "missing " << tool;
        GTEST_SKIP() << "needs " << tool;
      }
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-realtime");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    auto started = backend::Server::start();
    ASSERT_TRUE(started) << started.error();
    double_ = std::move(*started);
    ca_file_ = desktop_->home() + "/test-ca.pem";
    ASSERT_TRUE(double_->write_ca(ca_file_));

    auto keyring = desktop_->start_keyring();
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_ = std::move(*keyring);
    const auto stored = desktop_->store_secret(double_->issue_session(backend::kDefaultUser, 3600s).json());
    ASSERT_TRUE(stored) << stored.error();
    const fs::path config = fs::path(desktop_->home()) / "config" / "com.zorvel.app";
    fs::create_directories(config);
    std::ofstream(config / "preferences.json")
        << json({{"schema_version", 1}, {"setup_completed", true}, {"organization", backend::kDefaultOrganization}})
               .dump();
  }

  void TearDown() override {
    for (auto* process : {&program_, &keyring_}) {
      if (*process) {
        (*process)->kill_group(SIGTERM);
        (*process)->wait(5s);
      }
    }
  }

  bool seen(const std::string& target) {
    return zorvel::testing::eventually(
        [&] {
          for (const auto& request : double_->requests()) {
            if (request.target == target && request.status == 200) return true;
          }
          return false;
        },
        2s, 5ms);
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::optional<Process> keyring_;
  std::optional<Process> program_;
  std::unique_ptr<backend::Server> double_;
  std::string ca_file_;
};

TEST_F(RealtimeSystemTest, TheProgramKeepsTheChannelAndFollowsItsNotices) {
  Process::Options options;
  options.env = desktop_->env();
  options.env["ZORVEL_DEV_API_URL"] = double_->base_url();
  options.env["ZORVEL_DEV_CA_FILE"] = ca_file_;
  options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
  program_ = Process::start({ZORVEL_PROGRAM}, options);
  ASSERT_TRUE(program_);

  const std::string organization(backend::kDefaultOrganization);
  ASSERT_TRUE(zorvel::testing::eventually([&] { return double_->event_connections(organization) == 1; }, 30s, 20ms))
      << program_->stderr_text();
  const auto tickets = double_->requests("POST", "/api/v1/events/ticket");
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_TRUE(tickets[0].header("authorization").value_or("").starts_with("Bearer "));

  double_->clear_requests();
  ASSERT_EQ(double_->push_event(organization, R"({"kind":"state.changed","change_kind":"radio_station"})"), 1u);
  EXPECT_TRUE(seen("/api/v1/me/radio?organization_id=" + organization)) << "the radio synchronisation";
  // The organisations are asked for every 2 s by the control loop as well,
  // so only the general refresh's own pass is looked for below.

  ASSERT_EQ(double_->push_event(organization, R"({"kind":"network_create"})"), 1u);
  EXPECT_TRUE(seen("/api/v1/me/organizations")) << "the general refresh";

  ASSERT_EQ(double_->ping_event_connections(organization, "from-the-system-test"), 1u);
  EXPECT_TRUE(zorvel::testing::eventually([&] { return !double_->event_pongs().empty(); }, 2s, 5ms));
  EXPECT_EQ(double_->event_pongs(), std::vector<std::string>{"from-the-system-test"});
  EXPECT_EQ(double_->requests("POST", "/api/v1/events/ticket").size(), 0u) << "still the first connection";
}

}  // namespace
}  // namespace zorvel::desktop
