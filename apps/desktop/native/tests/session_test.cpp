#include "state/session.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zorvel/base/uuid.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

TEST(Session, ReadsTheStoredForms) {
  struct Case {
    const char* text;
    const char* written;  // the session written back, or "!" and the error code
  };
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_at":1700000000})",
       R"({"access_token":"a","refresh_token":"r","expires_at":1700000000})"},
      {R"({"access_token":"a","refresh_token":"r"})", R"({"access_token":"a","refresh_token":"r","expires_at":null})"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":null})",
       R"({"access_token":"a","refresh_token":"r","expires_at":null})"},
      {R"({"refresh_token":"r","access_token":"a","user":{"id":1}})",
       R"({"access_token":"a","refresh_token":"r","expires_at":null})"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":-5})",
       R"({"access_token":"a","refresh_token":"r","expires_at":-5})"},
      {R"({"access_token":"a"})", "!missing_field"},
      {R"({"access_token":"a","refresh_token":7})", "!invalid_type"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":"soon"})", "!invalid_type"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1.5})", "!invalid_type"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":9223372036854775808})", "!invalid_value"},
      {R"({"access_token":"a","access_token":"b","refresh_token":"r"})", "!duplicate_field"},
      {R"(["a","r",null])", "!invalid_type"},
      {"null", "!invalid_type"},
      {"", "!invalid_json"},
      {"access_token=a", "!invalid_json"},
      {R"({"access_token":"a","refresh_token":"r"} trailing)", "!invalid_json"},
  };
  for (const auto& c : cases) {
    const auto session = decode_session(c.text);
    EXPECT_EQ(session ? json::to_compact(*session) : "!" + session.error().code, c.written) << c.text;
  }
}

TEST(Session, RefusalsNeverQuoteTheSecret) {
  const auto session = decode_session(R"({"access_token":"tok-SECRET-1","refresh_token":{"x":"tok-SECRET-2"}})");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message.find("SECRET"), std::string::npos) << session.error().message;
}

// The desktop's Secret Service, as the test services provide it. Each case
// uses an account of its own so that parallel runs do not meet.
class SessionKeyring : public ::testing::Test {
protected:
  void SetUp() override {
    entry_ = Keyring("test-" + base::Uuid::random()->to_string());
    if (!entry_.read() && std::getenv("ZORVEL_TEST_SERVICES") == nullptr) {
      GTEST_SKIP() << "no Secret Service outside the test services";
    }
  }
  void TearDown() override { (void)entry_.remove(); }

  Keyring entry_;
};

TEST_F(SessionKeyring, ASavedSessionReadsBack) {
  EXPECT_EQ(read_stored_session(entry_), std::nullopt) << "nothing stored yet";
  const Session session{.access_token = "access-1", .refresh_token = "refresh-1", .expires_at = 1900000000};
  ASSERT_TRUE(save_session(entry_, session));
  EXPECT_EQ(entry_.read().value(), R"({"access_token":"access-1","refresh_token":"refresh-1","expires_at":1900000000})");
  EXPECT_EQ(read_stored_session(entry_), session);

  const Session renewed{.access_token = "access-2", .refresh_token = "refresh-2"};
  ASSERT_TRUE(save_session(entry_, renewed));
  EXPECT_EQ(read_stored_session(entry_), renewed) << "a save replaces the entry";

  ASSERT_TRUE(entry_.remove());
  EXPECT_EQ(read_stored_session(entry_), std::nullopt);
  EXPECT_TRUE(entry_.remove()) << "removing nothing succeeds";
}

// Another client's item under the same service and account, with an
// attribute of its own, is not replaced by the keyring: a save must still be
// what every later lookup finds.
TEST_F(SessionKeyring, ASaveOutlivesAnotherClientsItem) {
  if (!zorvel::testing::have_tool("secret-tool")) GTEST_SKIP() << "needs secret-tool";
  const std::vector<std::string> other = {"service", std::string(Keyring::kService), "account", entry_.account(),
                                          "origin", "another-tool"};
  auto with = [&](std::vector<std::string> argv) {
    argv.insert(argv.end(), other.begin(), other.end());
    return zorvel::testing::run_capture(argv, std::chrono::seconds(10));
  };
  ASSERT_TRUE(with({"sh", "-c", "printf stale | \"$@\"", "sh", "secret-tool", "store", "--label=other"}));
  ASSERT_EQ(entry_.read().value(), "stale");

  const Session session{.access_token = "access-1", .refresh_token = "refresh-1"};
  ASSERT_TRUE(save_session(entry_, session));
  EXPECT_EQ(read_stored_session(entry_), session);
  EXPECT_EQ(with({"secret-tool", "lookup"}), std::nullopt) << "the other item is gone";
}

TEST_F(SessionKeyring, ADamagedEntryMeansNoSession) {
  for (const char* damaged : {"", "not json", R"({"access_token":"a"})", R"({"access_token":1,"refresh_token":"r"})"}) {
    ASSERT_TRUE(entry_.write(damaged));
    EXPECT_EQ(read_stored_session(entry_), std::nullopt) << damaged;
  }
}

// A Secret Service that is there but refuses every call, on a session bus of
// the test's own: the process's session bus is the first one it opens, so the
// test must run in a process of its own (as ctest runs every case).
class RefusingSecretService : public ::testing::Test {
protected:
  void SetUp() override {
    if (!zorvel::testing::have_tool("dbus-daemon")) GTEST_SKIP() << "needs dbus-daemon";
    daemon_ = zorvel::testing::Process::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon_);
    ASSERT_TRUE(zorvel::testing::eventually([&] { return daemon_->stdout_text().find('\n') != std::string::npos; },
                                            std::chrono::seconds(10)));
    const std::string out = daemon_->stdout_text();
    const std::string address = out.substr(0, out.find('\n'));
    GError* error = nullptr;
    service_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(service_, nullptr) << (error ? error->message : "");
    g_dbus_connection_add_filter(service_, refuse, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        service_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(owned, nullptr) << (error ? error->message : "");
    g_variant_unref(owned);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const bool ours = bus_is_ours(bus);
    if (bus != nullptr) g_object_unref(bus);
    if (!ours) GTEST_SKIP() << "this process opened its session bus before";
  }
  void TearDown() override {
    if (service_ != nullptr) g_object_unref(service_);
  }

  // Every call to the service is answered with an error.
  static GDBusMessage* refuse(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    GDBusMessage* reply = g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.AccessDenied", "refused");
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
  }

  // The service's name is owned by our connection on the bus this process uses.
  bool bus_is_ours(GDBusConnection* bus) const {
    if (bus == nullptr) return false;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owner == nullptr) return false;
    const gchar* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    const bool same = g_strcmp0(name, g_dbus_connection_get_unique_name(service_)) == 0;
    g_variant_unref(owner);
    return same;
  }

  std::optional<zorvel::testing::Process> daemon_;
  GDBusConnection* service_ = nullptr;
};

// Signing out goes on when the keyring refuses the deletion; only a keyring
// that cannot be reached is reported.
TEST_F(RefusingSecretService, ARefusedDeletionIsNoFailureButAReadIs) {
  const Keyring entry("test-" + base::Uuid::random()->to_string());
  EXPECT_TRUE(entry.remove());
  const auto read = entry.read();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "secure_storage_unavailable");
}

}  // namespace
}  // namespace zorvel::desktop
