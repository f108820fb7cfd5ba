// Two operators' real programs (two profiles on one desktop) and one backend
// double: the first sends a media of its library to the second through its
// page bridge, the second lists, receives and imports it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "two_operators.h"
#include "zorvel/backend_double/server.h"

namespace zorvel::desktop {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace backend = zorvel::backend_double;

class RadioTransferSystemTest : public testing::TwoOperators {
 protected:
  static std::vector<std::string> phases(Program& program) {
    std::vector<std::string> found;
    for (const json& p : payloads(program, "radio-transfer-progress")) {
      found.push_back(p["direction"].get<std::string>() + " " + p["phase"].get<std::string>());
    }
    return found;
  }
};

TEST_F(RadioTransferSystemTest, AnOperatorSendsAMediaThatAnotherReceivesWhole) {
  start(a_, backend::kDefaultUser, "");
  start(b_, backend::kSecondUser, "b");

  const fs::path song = home_ / "Harbour Theme.mp3";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:duration=8 -c:a libmp3lame '" +
                         song.string() + "' </dev/null")
                            .c_str()),
            0);
  const json media = ok(a_, "radio_import_file", {{"path", song.string()}});
  ASSERT_TRUE(media.is_object());

  // The recipient is picked from the operators' list, as the page does.
  const json operators = ok(a_, "radio_regisseurs");
  std::string recipient;
  for (const json& op : operators) {
    if (op["is_me"] == false) recipient = op["id"];
  }
  ASSERT_EQ(recipient, backend::kSecondUser) << operators.dump();
  EXPECT_EQ(ok(a_, "radio_share_media", {{"mediaId", media["id"]}, {"recipientUserId", recipient}}), json(nullptr));
  const auto sent = phases(a_);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "upload preparing");
  EXPECT_EQ(sent.back(), "upload complete");

  const json offered = ok(b_, "radio_incoming_transfers");
  ASSERT_EQ(offered.size(), 1u) << offered.dump();
  EXPECT_EQ(offered[0]["sha256"], media["sha256"]);
  EXPECT_EQ(offered[0]["filename"], "Harbour Theme.mp3");
  EXPECT_EQ(offered[0]["sender_name"], "Operator One");
  const json received = ok(b_, "radio_receive_transfer", {{"transferId", offered[0]["id"]}});
  ASSERT_TRUE(received.is_object());
  EXPECT_EQ(received["source_type"], "SHARED");
  EXPECT_EQ(received["sha256"], media["sha256"]);
  EXPECT_EQ(received["title"], "Harbour Theme");
  const fs::path b_radio = home_ / "data" / "com.zorvel.app.b" / "radio";
  EXPECT_EQ(fs::path(received["local_path"].get<std::string>()).parent_path(), b_radio / "media");
  EXPECT_EQ(fs::file_size(received["local_path"].get<std::string>()), media["file_size"].get<std::uintmax_t>());
  EXPECT_TRUE(fs::is_empty(b_radio / "downloads"));
  EXPECT_EQ(ok(b_, "radio_library")["media"], json::array({received}));
  const auto got = phases(b_);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(got.end() - 3, got.end()),
            (std::vector<std::string>{"download verifying", "download importing", "download complete"}));

  // Acknowledged: the offer is gone, and the sender's program heard none of it.
  EXPECT_EQ(double_->requests("POST", "/api/v1/radio/transfers/ack").size(), 1u);
  EXPECT_EQ(ok(b_, "radio_incoming_transfers"), json::array());
  EXPECT_EQ(phases(a_), sent);
  for (Program* program : {&a_, &b_}) {
    EXPECT_EQ(program->process->stderr_text().find("access_token"), std::string::npos);
  }
}

}  // namespace
}  // namespace zorvel::desktop
