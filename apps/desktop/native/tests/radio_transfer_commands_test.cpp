// Transfers between two operators' programs through the backend double:
// one shares a library media, the other lists, receives, imports and
// acknowledges it; and every way the double can be told to misbehave.
#include "commands/radio_transfer_commands.h"

#include <fstream>
#include <thread>

#include "radio_fixture.h"
#include "zorvel/radio/library.h"
#include "zorvel/radio/transfer.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace json = base::json;
namespace library = ::zorvel::radio;
namespace commands = radio_transfer_commands;
namespace backend = zorvel::backend_double;
namespace fs = std::filesystem;

class RadioTransferCommandsTest : public testing::RadioFixture {
 protected:
  void SetUp() override {
    RadioFixture::SetUp();
    // The recipient: the second operator, with a library of its own.
    const auto own_dirs = radio_dirs_;
    radio_dirs_.data = root_ / "second-data";
    second_ = make_native(double_->base_url(), to_session(double_->issue_session(backend::kSecondUser, 3600s)));
    radio_dirs_ = own_dirs;
    second_->preferences.with([](Preferences& p) { p.organization = base::Uuid::parse(backend::kDefaultOrganization); });
    recipient_ = *base::Uuid::parse(backend::kSecondUser);
  }
  void TearDown() override {
    second_.reset();
    RadioFixture::TearDown();
  }
  static std::string code(const CommandResult& result) { return result ? std::string("ok") : result.error().code; }

  json::Value incoming() {
    auto listed = run(commands::radio_incoming_transfers(second_));
    EXPECT_TRUE(listed) << listed.error().text();
    return listed ? *json::parse(*listed) : json::Value();
  }
  // The id of the one transfer offered to the second operator.
  base::Uuid offered() {
    const json::Value list = incoming();
    EXPECT_EQ(list.size(), 1u) << list.dump();
    return list.size() == 1 ? *base::Uuid::parse(list[0]["id"].get<std::string>()) : base::Uuid();
  }
  // A transfer the double holds whole, of a real MP3 of the first library.
  base::Uuid put_transfer(const library::RadioMedia& media) {
    std::ifstream in(media.local_path, std::ios::binary);
    auto id = double_->put_transfer(backend::kDefaultOrganization, backend::kDefaultUser, backend::kSecondUser,
                                    "Shared Tone.mp3", std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_TRUE(id) << id.error();
    return *base::Uuid::parse(*id);
  }
  fs::path downloads() { return root_ / "second-data" / "radio" / "downloads"; }
  fs::path part_of(const base::Uuid& id) { return downloads() / ("transfer-" + id.to_string() + ".part"); }

  // Receives on the second program, watching how large its ".part" file gets.
  struct Received {
    CommandResult result;
    std::uintmax_t largest_part = 0;
  };
  Received receive(const base::Uuid& id) {
    std::atomic<bool> done{false};
    std::atomic<std::uintmax_t> largest{0};
    std::thread watch([&] {
      while (!done) {
        std::error_code ec;
        const auto size = fs::file_size(part_of(id), ec);
        if (!ec && size > largest) largest = size;
        std::this_thread::sleep_for(1ms);
      }
    });
    Received received{run(commands::radio_receive_transfer(second_, id))};
    done = true;
    watch.join();
    received.largest_part = largest;
    return received;
  }
  // The offsets of the chunks sent, in order.
  std::vector<std::int64_t> chunk_offsets() {
    std::vector<std::int64_t> offsets;
    for (const auto& request : double_->requests("POST", "/api/v1/radio/transfers/chunk")) {
      offsets.push_back((*json::parse(request.body))["offset"].get<std::int64_t>());
    }
    return offsets;
  }

  std::shared_ptr<Native> second_;
  base::Uuid recipient_;
};

TEST_F(RadioTransferCommandsTest, OneOperatorSharesAndTheOtherReceivesTheSameFile) {
  const auto media = import_tone(12, "Evening Tone.mp3");
  ASSERT_EQ(code(run(commands::radio_share_media(native_, media.id, recipient_))), "ok");
  std::vector<std::string> upload;
  for (const auto& payload : named("radio-transfer-progress")) upload.push_back((*json::parse(payload))["phase"]);
  ASSERT_GE(upload.size(), 4u);
  EXPECT_EQ(upload.front(), "preparing");
  EXPECT_EQ(upload.back(), "complete");

  const json::Value list = incoming();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["filename"], "Evening Tone.mp3");
  EXPECT_EQ(list[0]["sender_name"], "Operator One");
  EXPECT_EQ(list[0]["size_bytes"], media.file_size);
  EXPECT_EQ(list[0]["sha256"], media.sha256);
  EXPECT_EQ(list[0]["state"], "AVAILABLE");
  const base::Uuid id = *base::Uuid::parse(list[0]["id"].get<std::string>());

  const Received received = receive(id);
  ASSERT_TRUE(received.result) << received.result.error().text();
  const json::Value got = *json::parse(*received.result);
  EXPECT_EQ(got["source_type"], "SHARED");
  EXPECT_EQ(got["sha256"], media.sha256);
  EXPECT_EQ(got["title"], "Evening Tone");
  EXPECT_EQ(got["original_filename"], "Evening Tone.mp3");
  auto second_library = library::load_library(second_->radio_dirs);
  ASSERT_TRUE(second_library);
  ASSERT_EQ(second_library->media.size(), 1u);
  EXPECT_EQ(second_library->media[0].sha256, media.sha256);
  EXPECT_TRUE(fs::is_empty(downloads()));
  EXPECT_LE(received.largest_part, media.file_size);
  EXPECT_EQ(double_->requests("POST", "/api/v1/radio/transfers/ack").size(), 1u);
  EXPECT_TRUE(incoming().empty()) << "acknowledged";
}

TEST_F(RadioTransferCommandsTest, AFailedChunkAndARetryResumeAtTheServersCount) {
  const auto media = import_tone(12);
  ASSERT_TRUE(double_->set_transfer_fault(media.sha256, "chunk_size", 4096));
  ASSERT_TRUE(double_->set_transfer_fault(media.sha256, "fail_chunk", 5));
  EXPECT_EQ(code(run(commands::radio_share_media(native_, media.id, recipient_))), "server_busy");
  EXPECT_EQ(chunk_offsets().size(), 6u);
  double_->clear_requests();

  ASSERT_EQ(code(run(commands::radio_share_media(native_, media.id, recipient_))), "ok");
  const auto created = double_->requests("POST", "/api/v1/radio/transfers/create");
  ASSERT_EQ(created.size(), 1u);
  const auto offsets = chunk_offsets();
  ASSERT_FALSE(offsets.empty());
  EXPECT_EQ(offsets.front(), 5 * 4096);
  for (std::size_t i = 1; i < offsets.size(); ++i) EXPECT_EQ(offsets[i] - offsets[i - 1], 4096);
  const Received received = receive(offered());
  ASSERT_TRUE(received.result) << received.result.error().text();
  EXPECT_EQ((*json::parse(*received.result))["sha256"], media.sha256);
}

TEST_F(RadioTransferCommandsTest, UploadsAgainstAcknowledgementsAndChunkSizes) {
  struct Case {
    const char* mode;
    std::int64_t value;
    const char* code;
    std::size_t largest_chunk;  // 0: not checked
  };
  std::size_t n = 0;
  for (const Case& c : std::initializer_list<Case>{{"short_ack", 0, "ok", 0},
                                                   {"stale_ack", 0, "invalid_response", 0},
                                                   {"ahead_ack", 0, "invalid_response", 0},
                                                   {"chunk_size", 0, "ok", 98'304},
                                                   {"chunk_size", 4096, "ok", 4096}}) {
    // A media of its own for each case: faults go by its digest.
    ++n;
    const auto media = import_tone(6.0 + static_cast<double>(n), "tone" + std::to_string(n) + ".mp3");
    ASSERT_TRUE(double_->set_transfer_fault(media.sha256, c.mode, c.value));
    double_->clear_requests();
    EXPECT_EQ(code(run(commands::radio_share_media(native_, media.id, recipient_))), c.code) << c.mode << c.value;
    std::size_t largest = 0;
    for (const auto& request : double_->requests("POST", "/api/v1/radio/transfers/chunk")) {
      const auto bytes = library::decode_base64((*json::parse(request.body))["data"].get<std::string>());
      ASSERT_TRUE(bytes);
      largest = std::max(largest, bytes->size());
    }
    if (c.largest_chunk != 0) {
      EXPECT_EQ(largest, std::min<std::size_t>(c.largest_chunk, media.file_size)) << c.mode;
    }
    if (std::string_view(c.code) == "ok") {
      // The double checked the whole file against its digest.
      std::optional<base::Uuid> id;
      for (const auto& transfer : incoming()) {
        if (transfer["sha256"] == media.sha256) id = base::Uuid::parse(transfer["id"].get<std::string>());
      }
      ASSERT_TRUE(id) << c.mode << ": not offered whole";
      ASSERT_TRUE(run(commands::radio_receive_transfer(second_, *id))) << c.mode;
    }
  }
}

TEST_F(RadioTransferCommandsTest, HostileDownloadsLeaveNoFileAndNeverPassTheSize) {
  const auto media = import_tone(12);
  struct Case {
    const char* mode;
    const char* code;
  };
  for (const Case& c : std::initializer_list<Case>{{"stuck_offset", "invalid_response"},
                                                   {"oversized", "invalid_response"},
                                                   {"grow", "invalid_response"},
                                                   {"wrong_digest", "radio_transfer_hash_mismatch"},
                                                   {"no_eof", "ok"}}) {
    const base::Uuid id = put_transfer(media);
    ASSERT_TRUE(double_->set_transfer_fault(id.to_string(), c.mode));
    double_->clear_requests();
    const Received received = receive(id);
    EXPECT_EQ(code(received.result), c.code) << c.mode;
    EXPECT_FALSE(fs::exists(part_of(id))) << c.mode;
    EXPECT_LE(received.largest_part, media.file_size) << c.mode;
    EXPECT_LE(double_->requests("POST", "/api/v1/radio/transfers/read").size(),
              media.file_size / library::kTransferChunkLimit + 1)
        << c.mode << ": a read past the end";
  }
}

// A server that takes, or gives, one byte a request: each way ends after a
// few requests instead of running for hours.
TEST_F(RadioTransferCommandsTest, ATrickleEndsBothWaysWithinAFewRequests) {
  const auto media = import_tone(30);
  ASSERT_GT(media.file_size, library::kTransferChunkLimit);
  ASSERT_TRUE(double_->set_transfer_fault(media.sha256, "trickle"));
  // Four times the requests its chunks need, not one per byte.
  const std::size_t few = 4 * (media.file_size / library::kTransferChunkLimit + 1) + 4;
  double_->clear_requests();
  EXPECT_EQ(code(run(commands::radio_share_media(native_, media.id, recipient_))), "radio_transfer_unavailable");
  const auto chunks = double_->requests("POST", "/api/v1/radio/transfers/chunk");
  EXPECT_GE(chunks.size(), 2u);
  EXPECT_LE(chunks.size(), few);

  const base::Uuid id = put_transfer(media);
  double_->clear_requests();
  const Received received = receive(id);
  EXPECT_EQ(code(received.result), "radio_transfer_unavailable");
  const auto reads = double_->requests("POST", "/api/v1/radio/transfers/read");
  EXPECT_GE(reads.size(), 2u);
  EXPECT_LE(reads.size(), few);
  EXPECT_TRUE(fs::is_empty(downloads()));
}

TEST_F(RadioTransferCommandsTest, AFailedOrCutReadLeavesNoPartFile) {
  const auto media = import_tone(12);
  const backend::Reply replies[] = {
      backend::Reply::json(503, R"({"code":"server_busy"})"),
      backend::Reply{.body = std::string(400, ' '), .close_after = 100},
  };
  for (const backend::Reply& reply : replies) {
    const base::Uuid id = put_transfer(media);
    double_->script("POST", "/api/v1/radio/transfers/read", reply);
    const Received received = receive(id);
    EXPECT_FALSE(received.result) << reply.status;
    EXPECT_TRUE(fs::is_empty(downloads())) << reply.status;
  }
}

TEST_F(RadioTransferCommandsTest, TheBackendsOwnRefusalsReachThePage) {
  const auto media = import_tone(5);
  // The quota, before anything is held.
  double_->set_transfer_quota(static_cast<std::int64_t>(media.file_size) - 1);
  EXPECT_EQ(code(run(commands::radio_share_media(native_, media.id, recipient_))), "radio_transfer_quota");
  double_->set_transfer_quota(0);

  const base::Uuid id = put_transfer(media);
  ASSERT_TRUE(double_->expire_transfer(id.to_string()));
  EXPECT_EQ(code(receive(id).result), "radio_transfer_expired");
  EXPECT_TRUE(incoming().empty());

  // No such transfer, and no such media.
  EXPECT_EQ(code(receive(*base::Uuid::parse("6f1b3c2a-1111-4111-8111-111111111111")).result), "not_found");
  EXPECT_EQ(code(run(commands::radio_share_media(native_, *base::Uuid::parse("6f1b3c2a-1111-4111-8111-111111111111"),
                                                 recipient_))),
            "radio_media_missing");

  second_->preferences.with([](Preferences& p) { p.organization.reset(); });
  EXPECT_EQ(code(run(commands::radio_incoming_transfers(second_))), "organization_required");
  EXPECT_EQ(code(run(commands::radio_receive_transfer(second_, id))), "organization_required");
}

}  // namespace
}  // namespace zorvel::desktop
