#include "state/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "zorvel/base/uuid.h"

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

TEST_F(SessionKeyring, ADamagedEntryMeansNoSession) {
  for (const char* damaged : {"", "not json", R"({"access_token":"a"})", R"({"access_token":1,"refresh_token":"r"})"}) {
    ASSERT_TRUE(entry_.write(damaged));
    EXPECT_EQ(read_stored_session(entry_), std::nullopt) << damaged;
  }
}

}  // namespace
}  // namespace zorvel::desktop
