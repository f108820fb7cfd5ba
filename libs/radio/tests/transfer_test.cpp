// Transfers between operators: the readers of the server's replies, strict
// base64, the names of a received file, and both transfers against a
// scripted server that may answer anything.
#include "zorvel/radio/transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "radio_test_support.h"
#include "zorvel/base/runtime.h"
#include "zorvel/radio/import.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/run_awaitable.h"

namespace zorvel::radio {
namespace {

namespace fs = std::filesystem;
using Value = base::json::Value;
using testing::read_file;
using testing::write_file;

Value parsed(std::string_view text) { return *base::json::parse(text); }

TEST(TransferBase64, EncodesPaddedAndDecodesOnlyTheCanonicalText) {
  const std::string all = [] {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
  }();
  // Short ones, and long ones whose quads but the last take the quick way.
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 767, 768, 769}) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(all[(250 - n + i * 7) % 256]);
    const std::string text = encode_base64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(decode_base64(text), bytes) << text;
  }
  EXPECT_EQ(encode_base64("hi"), "aGk=");
  struct Case {
    const char* text;
    bool valid;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", true}, {"aGk=", true}, {"aGVsbG8=", true}, {"Zm9v", true}, {"+/+/", true},
           {"aGk", false},       // not padded
           {"aGl=", false},      // bits beyond the data
           {"Zm9=", false},      // the same in the two-character form
           {"Zg==", true},       {"Zh==", false},
           {"a=Gk", false},      // padding inside
           {"aGk=aGk=", false},  // padding before the end
           {"aG k", false},      {"aGk_", false},  // base64url is not base64
           {"aGk=\n", false},    {"====", false},  {"a===", false}}) {
    EXPECT_EQ(decode_base64(c.text).has_value(), c.valid) << c.text;
    if (!c.valid) {
      EXPECT_EQ(decode_base64(c.text).error().code, "invalid_response") << c.text;
    }
  }
}

TEST(TransferReaders, TheListOfTransfers) {
  const std::string good = R"({"id":"6F1B3C2A-1111-4111-8111-111111111111","sender_user_id":
    "22222222-2222-4222-8222-222222222222","sender_name":"Op","filename":"a.mp3","size_bytes":5000,
    "sha256":"ab","received_bytes":5000,"state":"AVAILABLE","expires_at":"2026-12-24T00:00:00Z","extra":1})";
  auto list = read_transfers(parsed("[" + good + "]"));
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].size_bytes, 5000);
  EXPECT_EQ(base::json::to_compact((*list)[0]),
            R"({"id":"6f1b3c2a-1111-4111-8111-111111111111","sender_user_id":"22222222-2222-4222-8222-222222222222",)"
            R"("sender_name":"Op","filename":"a.mp3","size_bytes":5000,"sha256":"ab","received_bytes":5000,)"
            R"("state":"AVAILABLE","expires_at":"2026-12-24T00:00:00Z"})");
  // The array form of an element reads the same.
  auto as_array = read_transfers(parsed(R"([["6f1b3c2a-1111-4111-8111-111111111111",
    "22222222-2222-4222-8222-222222222222","Op","a.mp3",5000,"ab",5000,"AVAILABLE","2026-12-24T00:00:00Z"]])"));
  ASSERT_TRUE(as_array) << as_array.error().text();
  EXPECT_EQ(*as_array, *list);
  EXPECT_TRUE(read_transfers(parsed("[]"))->empty());

  struct Case {
    const char* what;
    std::function<void(Value&)> change;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a missing key", [](Value& t) { t.erase("expires_at"); }},
           {"an id that is no UUID", [](Value& t) { t["sender_user_id"] = "operator-2"; }},
           {"a size with a fraction", [](Value& t) { t["size_bytes"] = 5000.0; }},
           {"a size beyond 64 bits", [](Value& t) { t["size_bytes"] = 18446744073709551615ull; }},
           {"a count as text", [](Value& t) { t["received_bytes"] = "5000"; }},
           {"a name that is no text", [](Value& t) { t["sender_name"] = nullptr; }},
           {"an element that is no record", [](Value& t) { t = 7; }}}) {
    Value element = parsed(good);
    c.change(element);
    Value reply = Value::array({parsed(good), element});
    auto read = read_transfers(reply);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().code, "invalid_response") << c.what;
  }
  EXPECT_EQ(read_transfers(parsed(R"({"transfers":[]})")).error().code, "invalid_response");
}

TEST(TransferReaders, TheCreateReply) {
  struct Case {
    const char* reply;
    std::int64_t size;
    std::optional<UploadStart> start;  // none: invalid_response
  };
  const auto start = [](std::string id, std::size_t chunk, std::int64_t offset, bool complete = false) {
    return std::optional(UploadStart{std::move(id), chunk, offset, complete});
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"id":"t","chunk_size":4096,"received_bytes":1000,"state":"UPLOADING"})", 5000, start("t", 4096, 1000)},
           {R"({"id":"","received_bytes":0})", 5000, start("", 98'304, 0)},
           {R"({"id":"t","chunk_size":200000})", 5000, start("t", 98'304, 0)},
           {R"({"id":"t","chunk_size":-1})", 5000, start("t", 98'304, 0)},
           {R"({"id":"t","chunk_size":4096.0})", 5000, start("t", 98'304, 0)},
           // No chunk at all would end the upload at once with nothing sent.
           {R"({"id":"t","chunk_size":0})", 5000, start("t", 98'304, 0)},
           {R"({"id":"t","received_bytes":"9"})", 5000, start("t", 98'304, 0)},
           {R"({"id":"t","received_bytes":1e3})", 5000, start("t", 98'304, 0)},
           {R"({"id":"t","received_bytes":5000})", 5000, start("t", 98'304, 5000)},
           {R"({"id":"t","received_bytes":5000,"state":"AVAILABLE"})", 5000, start("t", 98'304, 5000, true)},
           {R"({"id":"t","received_bytes":5001})", 5000, std::nullopt},
           {R"({"id":"t","received_bytes":-1})", 5000, std::nullopt},
           {R"({"id":7})", 5000, std::nullopt},
           {R"({"chunk_size":4096})", 5000, std::nullopt}}) {
    auto read = read_create_reply(parsed(c.reply), c.size);
    if (!c.start) {
      ASSERT_FALSE(read) << c.reply;
      EXPECT_EQ(read.error().code, "invalid_response") << c.reply;
      continue;
    }
    ASSERT_TRUE(read) << c.reply << ": " << read.error().text();
    EXPECT_EQ(read->id, c.start->id) << c.reply;
    EXPECT_EQ(read->chunk_size, c.start->chunk_size) << c.reply;
    EXPECT_EQ(read->offset, c.start->offset) << c.reply;
    EXPECT_EQ(read->complete, c.start->complete) << c.reply;
  }
}

TEST(TransferReaders, TheChunkReplyMovesOnlyWithinTheChunkSent) {
  struct Case {
    const char* reply;
    std::optional<std::int64_t> next;
  };
  // A chunk of 100 bytes sent at 1000.
  for (const Case& c : std::initializer_list<Case>{{R"({"received_bytes":1100})", 1100},
                                                   {R"({"received_bytes":1001})", 1001},  // took one byte
                                                   {R"({"received_bytes":1000})", std::nullopt},  // took nothing
                                                   {R"({"received_bytes":999})", std::nullopt},
                                                   {R"({"received_bytes":1101})", std::nullopt},
                                                   {R"({"received_bytes":0})", std::nullopt},
                                                   {R"({"received_bytes":1100.0})", std::nullopt},
                                                   {R"({"received_bytes":"1100"})", std::nullopt},
                                                   {R"({})", std::nullopt},
                                                   {R"([1100])", std::nullopt}}) {
    auto next = read_chunk_reply(parsed(c.reply), 1000, 100);
    EXPECT_EQ(next.has_value(), c.next.has_value()) << c.reply;
    if (c.next && next) {
      EXPECT_EQ(*next, *c.next) << c.reply;
    }
    if (!next) {
      EXPECT_EQ(next.error().code, "invalid_response") << c.reply;
    }
  }
}

TEST(TransferReaders, TheReadReplyContinuesTheFileWithinItsSize) {
  const std::string full(kTransferChunkLimit, 'x');
  const auto reply = [](std::string_view data, std::int64_t next, Value size, Value eof) {
    Value r{{"sha256", "ab"}, {"filename", "a.mp3"}, {"next_offset", next}, {"size_bytes", size}, {"eof", eof}};
    r["data"] = encode_base64(data);
    return r;
  };
  struct Case {
    const char* what;
    Value reply;
    std::int64_t offset;
    std::optional<std::int64_t> known;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"the middle", reply("abc", 13, 20, false), 10, 20, true},
      {"the end without eof", reply("abc", 13, 13, false), 10, 13, true},
      {"the end with eof", reply("abc", 13, 13, true), 10, std::nullopt, true},
      {"a whole limit", reply(full, 98'304, 200'000, false), 0, std::nullopt, true},
      {"an empty file", reply("", 0, 0, true), 0, std::nullopt, true},
      {"eof given as 1 is no end", reply("abc", 3, 3, 1), 0, std::nullopt, true},
      {"more than the limit", reply(full + "y", 98'305, 200'000, false), 0, std::nullopt, false},
      {"an offset that does not advance", reply("abc", 10, 20, false), 10, 20, false},
      {"an offset that skips", reply("abc", 14, 20, false), 10, 20, false},
      {"an offset with a fraction", reply("abc", 0, 20, false), 10, 20, false},
      {"data past the size", reply("abc", 13, 12, false), 10, std::nullopt, false},
      {"a size that changes", reply("abc", 13, 30, false), 10, 20, false},
      {"a size above 512 MiB", reply("abc", 3, kTransferMaxBytes + 1, false), 0, std::nullopt, false},
      {"a negative size", reply("", 0, -1, false), 0, std::nullopt, false},
      {"no size", reply("abc", 3, nullptr, false), 0, std::nullopt, false},
      {"an end short of the size", reply("abc", 3, 10, true), 0, std::nullopt, false},
      {"nothing short of the size", reply("", 3, 10, false), 3, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Value r = c.reply;
    if (std::string_view(c.what) == "an offset with a fraction") r["next_offset"] = 13.0;
    auto piece = read_read_reply(r, c.offset, c.known);
    EXPECT_EQ(piece.has_value(), c.valid) << c.what;
    if (!piece) {
      EXPECT_EQ(piece.error().code, "invalid_response") << c.what;
    }
  }
  // Without "data" the reply carries nothing; text that is not canonical fails.
  Value none{{"next_offset", 0}, {"size_bytes", 0}};
  EXPECT_TRUE(read_read_reply(none, 0, std::nullopt));
  Value bad = reply("abc", 3, 3, true);
  bad["data"] = "YWJj\n";
  EXPECT_FALSE(read_read_reply(bad, 0, std::nullopt));
}

class TransferNames : public testing::DataDir {};

TEST_F(TransferNames, TheExtensionOfAReceivedFile) {
  struct Case {
    std::string bytes;
    const char* name;
    const char* extension;  // nullptr: radio_unsupported_format
  };
  const std::string riff_wave = std::string("RIFF") + std::string(4, '\0') + "WAVE";
  for (const Case& c : std::initializer_list<Case>{
           {"anything", "song.OGG", "ogg"},
           {"ID3\x04", "recording", "mp3"},
           {"\xff\xf1\x50", "x.bin", "aac"},
           {"\xff\xf9", "x.bin", "aac"},
           {"\xff\xfb\x90", "x.bin", "mp3"},
           {"\xff\xe0", "x.bin", "mp3"},
           {"\xff\xd0", "x.bin", nullptr},
           {"fLaC", "x", "flac"},
           {"OggS", "x", "ogg"},
           {riff_wave, "x", "wav"},
           {std::string("RIFF\0\0\0\0", 8), "x", nullptr},  // too short for WAVE
           {"\x1a\x45\xdf\xa3", "x", "webm"},
           {std::string("\0\0\0\x20", 4) + "ftypM4A ", "x", "m4a"},
           {"ID", "x", nullptr},
           {"", "x", nullptr}}) {
    const fs::path file = root_ / "received.part";
    write_file(file, c.bytes);
    auto extension = transfer_audio_extension(file, c.name);
    if (c.extension == nullptr) {
      ASSERT_FALSE(extension) << c.name;
      EXPECT_EQ(extension.error().code, "radio_unsupported_format");
    } else {
      EXPECT_EQ(extension.value_or("?"), c.extension) << c.name;
    }
  }
  auto missing = transfer_audio_extension(root_ / "nothing.part", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "radio_transfer_unavailable");
}

TEST(TransferTitle, TheNamesStemOrSharedAudio) {
  struct Case {
    const char* name;
    const char* title;
  };
  for (const Case& c : std::initializer_list<Case>{{"mix.final.ogg", "mix.final"},
                                                   {"recording", "recording"},
                                                   {".hidden", ".hidden"},
                                                   {"dir/sub/a.mp3", "a"},
                                                   {"a.mp3/", "a"},
                                                   {"", "Shared audio"},
                                                   {"..", "Shared audio"},
                                                   {"a/..", "Shared audio"},
                                                   {".", "Shared audio"}}) {
    EXPECT_EQ(transfer_title(c.name), c.title) << c.name;
  }
}

// A server the test scripts: each request is recorded and answered by the
// test's function.
struct ScriptedServer {
  using Answer = std::expected<Value, base::Error>;
  struct Call {
    std::string method;
    std::string path;
    Value body;
  };
  std::mutex mutex;
  std::vector<Call> calls;  // guarded by mutex
  std::function<Answer(const Call&)> answer;
  std::vector<Value> events;  // guarded by mutex

  std::vector<Call> sent(std::string_view path) {
    std::lock_guard lock(mutex);
    std::vector<Call> found;
    for (const auto& call : calls) {
      if (call.path == path) found.push_back(call);
    }
    return found;
  }
  std::vector<std::string> phases() {
    std::lock_guard lock(mutex);
    std::vector<std::string> found;
    for (const auto& event : events) found.push_back(event["phase"]);
    return found;
  }
};

boost::asio::awaitable<ScriptedServer::Answer> answer_on(std::shared_ptr<ScriptedServer> server, std::string method,
                                                         std::string path, std::optional<Value> body) {
  ScriptedServer::Call call{std::move(method), std::move(path), body.value_or(Value())};
  {
    std::lock_guard lock(server->mutex);
    server->calls.push_back(call);
  }
  co_return server->answer(call);
}

class TransferRuns : public testing::DataDir {
 protected:
  void SetUp() override {
    DataDir::SetUp();
    base::Runtime::start();
  }
  TransferContext context() {
    TransferContext context;
    context.dirs = dirs_;
    context.organization = *base::Uuid::parse("0d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f4a");
    context.request = [server = server_](std::string method, std::string path, std::optional<Value> body) {
      return answer_on(server, std::move(method), std::move(path), std::move(body));
    };
    context.limits = limits_;
    context.emit = [server = server_](std::string_view event, std::string_view payload) {
      EXPECT_EQ(event, "radio-transfer-progress");
      std::lock_guard lock(server->mutex);
      server->events.push_back(*base::json::parse(payload));
    };
    return context;
  }
  RadioMedia library_media(double seconds = 3.0) {
    auto media = import_file_with_metadata(dirs_, make_mp3("Sent Song.mp3", seconds), "LOCAL_FILE", {});
    EXPECT_TRUE(media) << media.error().text();
    return *media;
  }
  std::expected<void, base::Error> share(const RadioMedia& media) {
    return zorvel::testing::run(share_media(context(), media.id, recipient_));
  }
  std::expected<RadioMedia, base::Error> receive() {
    return zorvel::testing::run(receive_transfer(context(), transfer_));
  }
  fs::path downloads() { return *dirs_.data / "radio" / "downloads"; }
  fs::path part() { return downloads() / ("transfer-" + transfer_.to_string() + ".part"); }

  // An upload server that takes what is sent at the offset it holds, with
  // `take` choosing how much of each chunk.
  void serve_upload(std::string create_reply, std::function<std::size_t(std::size_t)> take = {}) {
    held_ = std::make_shared<std::string>();
    server_->answer = [this, create_reply, take](const ScriptedServer::Call& call) -> ScriptedServer::Answer {
      if (call.path == "/api/v1/radio/transfers/create") return parsed(create_reply);
      const auto offset = call.body["offset"].get<std::int64_t>();
      if (offset != static_cast<std::int64_t>(held_->size())) return std::unexpected(base::Error("radio_transfer_offset"));
      const std::string bytes = *decode_base64(call.body["data"].get<std::string>());
      *held_ += bytes.substr(0, take ? take(bytes.size()) : bytes.size());
      return Value{{"received_bytes", held_->size()}};
    };
  }
  // A download server of `file`, whose replies `change` may spoil.
  void serve_download(std::string file, std::function<void(Value&, std::int64_t offset)> change = {}) {
    const std::string digest = [&] {
      const fs::path scratch = root_ / "digest.bin";
      write_file(scratch, file);
      return file_hash(scratch)->sha256;
    }();
    server_->answer = [file, digest, change](const ScriptedServer::Call& call) -> ScriptedServer::Answer {
      if (call.path == "/api/v1/radio/transfers/ack") return Value::object();
      const auto offset = call.body["offset"].get<std::int64_t>();
      const auto limit = call.body["limit"].get<std::size_t>();
      const std::string slice = file.substr(std::min<std::size_t>(offset, file.size()), limit);
      Value reply{{"sha256", digest},
                  {"filename", "Received Song.mp3"},
                  {"data", encode_base64(slice)},
                  {"next_offset", offset + static_cast<std::int64_t>(slice.size())},
                  {"size_bytes", file.size()},
                  {"eof", offset + slice.size() >= file.size()}};
      if (change) change(reply, offset);
      return reply;
    };
  }

  std::shared_ptr<ScriptedServer> server_ = std::make_shared<ScriptedServer>();
  TransferLimits limits_;
  std::shared_ptr<std::string> held_;
  base::Uuid recipient_ = *base::Uuid::parse("8a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d");
  base::Uuid transfer_ = *base::Uuid::parse("6f1b3c2a-1111-4111-8111-111111111111");
};

TEST_F(TransferRuns, AnUploadSendsTheFileInOrderFromTheServersOffset) {
  const RadioMedia media = library_media();
  const std::string file = read_file(media.local_path);
  serve_upload(R"({"id":"tid","chunk_size":4096,"received_bytes":1000,"state":"UPLOADING"})");
  held_->assign(file.substr(0, 1000));
  ASSERT_TRUE(share(media));
  EXPECT_EQ(*held_, file);
  const auto create = server_->sent("/api/v1/radio/transfers/create");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].body, Value({{"organization_id", "0d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f4a"},
                                   {"recipient_user_id", recipient_.to_string()},
                                   {"filename", "Sent Song.mp3"},
                                   {"size_bytes", media.file_size},
                                   {"sha256", media.sha256}}));
  const auto chunks = server_->sent("/api/v1/radio/transfers/chunk");
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks[0].body["offset"], 1000);
  EXPECT_EQ(chunks[0].body["transfer_id"], "tid");
  EXPECT_EQ(decode_base64(chunks[0].body["data"].get<std::string>())->size(), 4096u);
  const auto phases = server_->phases();
  EXPECT_EQ(phases.front(), "preparing");
  EXPECT_EQ(phases.back(), "complete");
  EXPECT_EQ(phases.size(), chunks.size() + 3);  // preparing, transferring at the start, one per chunk, complete
  std::lock_guard lock(server_->mutex);
  EXPECT_TRUE(server_->events[0]["transfer_id"].is_null());
  EXPECT_EQ(server_->events[1]["bytes"], 1000);
  EXPECT_EQ(server_->events.back()["bytes"], media.file_size);
  EXPECT_EQ(server_->events.back()["total"], media.file_size);
}

TEST_F(TransferRuns, AnUploadResendsWhatTheServerDidNotTake) {
  const RadioMedia media = library_media();
  const std::string file = read_file(media.local_path);
  // The server takes only the first half of every chunk.
  serve_upload(R"({"id":"tid","chunk_size":0})", [](std::size_t sent) { return (sent + 1) / 2; });
  ASSERT_TRUE(share(media));
  EXPECT_EQ(*held_, file);
  const auto chunks = server_->sent("/api/v1/radio/transfers/chunk");
  ASSERT_GE(chunks.size(), 2u);
  // A chunk size of 0 counted as none: full chunks, not a transfer that ends at once.
  EXPECT_EQ(decode_base64(chunks[0].body["data"].get<std::string>())->size(), std::min<std::size_t>(98'304, file.size()));
  EXPECT_EQ(chunks[1].body["offset"], std::min<std::size_t>(49'152, (file.size() + 1) / 2));
}

TEST_F(TransferRuns, AnUploadFailsOnAnAcknowledgementOutsideTheChunk) {
  const RadioMedia media = library_media();
  struct Case {
    const char* what;
    std::function<Value(std::int64_t offset, std::size_t sent)> ack;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"behind the chunk", [](std::int64_t offset, std::size_t) { return Value{{"received_bytes", offset}}; }},
           {"ahead of it", [](std::int64_t offset, std::size_t sent) { return Value{{"received_bytes", offset + sent + 1}}; }},
           {"far ahead", [](std::int64_t, std::size_t) { return Value{{"received_bytes", 1LL << 40}}; }},
           {"no count", [](std::int64_t, std::size_t) { return Value::object(); }}}) {
    server_->answer = [&c](const ScriptedServer::Call& call) -> ScriptedServer::Answer {
      if (call.path == "/api/v1/radio/transfers/create") return parsed(R"({"id":"tid"})");
      return c.ack(call.body["offset"].get<std::int64_t>(), decode_base64(call.body["data"].get<std::string>())->size());
    };
    auto shared = share(media);
    ASSERT_FALSE(shared) << c.what;
    EXPECT_EQ(shared.error().code, "invalid_response") << c.what;
    EXPECT_NE(server_->phases().back(), "complete") << c.what;
  }
}

TEST_F(TransferRuns, AnUploadTheServerHoldsAlreadySendsNothing) {
  const RadioMedia media = library_media();
  for (const char* create : {R"({"id":"tid","received_bytes":0,"state":"AVAILABLE"})", "{\"id\":\"tid\",\"received_bytes\":SIZE}"}) {
    std::string reply = create;
    if (const auto at = reply.find("SIZE"); at != std::string::npos) reply.replace(at, 4, std::to_string(media.file_size));
    serve_upload(reply);
    server_->calls.clear();
    server_->events.clear();
    ASSERT_TRUE(share(media)) << create;
    EXPECT_TRUE(server_->sent("/api/v1/radio/transfers/chunk").empty()) << create;
    EXPECT_EQ(server_->phases().back(), "complete");
  }
  auto missing = zorvel::testing::run(share_media(context(), transfer_, recipient_));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "radio_media_missing");
}

TEST_F(TransferRuns, ADownloadIsCheckedImportedAsSharedAndAcknowledged) {
  const std::string file = read_file(make_mp3("original.mp3", 15.0));
  ASSERT_GT(file.size(), kTransferChunkLimit);
  // Replies that never say eof: the download ends at the size.
  serve_download(file, [](Value& reply, std::int64_t) { reply["eof"] = false; });
  auto media = receive();
  ASSERT_TRUE(media) << media.error().text();
  EXPECT_EQ(media->source_type, "SHARED");
  EXPECT_EQ(media->title, "Received Song");
  EXPECT_EQ(media->original_filename, "Received Song.mp3");
  EXPECT_EQ(read_file(media->local_path), file);
  EXPECT_TRUE(fs::is_empty(downloads()));
  const auto reads = server_->sent("/api/v1/radio/transfers/read");
  ASSERT_EQ(reads.size(), (file.size() + kTransferChunkLimit - 1) / kTransferChunkLimit);
  EXPECT_EQ(reads[1].body, Value({{"organization_id", "0d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f4a"},
                                  {"transfer_id", transfer_.to_string()},
                                  {"offset", kTransferChunkLimit},
                                  {"limit", kTransferChunkLimit}}));
  EXPECT_EQ(server_->sent("/api/v1/radio/transfers/ack").size(), 1u);
  auto phases = server_->phases();
  EXPECT_EQ(std::vector<std::string>(phases.end() - 3, phases.end()),
            (std::vector<std::string>{"verifying", "importing", "complete"}));
}

TEST_F(TransferRuns, AHostileDownloadEndsWithoutItsFile) {
  const std::string file = read_file(make_mp3("original.mp3", 15.0));
  const std::int64_t size = static_cast<std::int64_t>(file.size());
  struct Case {
    const char* what;
    std::function<void(Value&, std::int64_t)> change;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"an offset that does not advance", [](Value& r, std::int64_t offset) { r["next_offset"] = offset; },
       "invalid_response"},
      {"more bytes than asked",
       [](Value& r, std::int64_t) { r["data"] = encode_base64(std::string(kTransferChunkLimit + 1, 'z')); },
       "invalid_response"},
      {"bytes past the size, without end",
       [size](Value& r, std::int64_t offset) {
         if (offset + static_cast<std::int64_t>(kTransferChunkLimit) >= size) {
           r["data"] = encode_base64(std::string(kTransferChunkLimit, 'z'));
           r["next_offset"] = offset + static_cast<std::int64_t>(kTransferChunkLimit);
           r["eof"] = false;
         }
       },
       "invalid_response"},
      {"a size that grows", [](Value& r, std::int64_t offset) { r["size_bytes"] = r["size_bytes"].get<std::int64_t>() + offset; },
       "invalid_response"},
      {"an early end", [](Value& r, std::int64_t) { r["eof"] = true; }, "invalid_response"},
      {"text that is not base64", [](Value& r, std::int64_t offset) { if (offset > 0) r["data"] = "!!!!"; },
       "invalid_response"},
      {"a digest in capitals",
       [](Value& r, std::int64_t) {
         std::string digest = r["sha256"];
         for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         r["sha256"] = digest;
       },
       "radio_transfer_hash_mismatch"},
      {"no digest", [](Value& r, std::int64_t) { r.erase("sha256"); }, "radio_transfer_hash_mismatch"},
  };
  for (const Case& c : cases) {
    serve_download(file, c.change);
    auto media = receive();
    ASSERT_FALSE(media) << c.what;
    EXPECT_EQ(media.error().code, c.code) << c.what;
    EXPECT_FALSE(fs::exists(part())) << c.what;
    EXPECT_TRUE(fs::is_empty(downloads())) << c.what;
  }
  EXPECT_TRUE(server_->sent("/api/v1/radio/transfers/ack").empty());
}

TEST_F(TransferRuns, AFailedRequestLeavesNoPartFile) {
  const std::string file = read_file(make_mp3("original.mp3", 15.0));
  serve_download(file);
  const auto plain = server_->answer;
  server_->answer = [plain](const ScriptedServer::Call& call) -> ScriptedServer::Answer {
    if (call.body["offset"] != 0) return std::unexpected(base::Error("server_busy"));
    return plain(call);
  };
  auto media = receive();
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error().code, "server_busy");
  EXPECT_EQ(server_->sent("/api/v1/radio/transfers/read").size(), 2u);
  EXPECT_TRUE(fs::is_empty(downloads()));
}

// A server that moves a byte a request, and one that is past a transfer's
// deadline: both directions end, after a few requests, without a file.
TEST_F(TransferRuns, ATransferThatMovesTooLittleOrTooLateEnds) {
  const RadioMedia media = library_media(15.0);
  const std::string file = read_file(media.local_path);
  ASSERT_GT(file.size(), kTransferChunkLimit);
  const auto one_byte = [](Value& reply, std::int64_t offset) {
    const std::string data = *decode_base64(reply["data"].get<std::string>());
    reply["data"] = encode_base64(data.substr(0, 1));
    reply["next_offset"] = offset + 1;
    reply["eof"] = false;
  };
  const TransferLimits no_time{.base = std::chrono::milliseconds{0}, .floor_rate = std::int64_t{1} << 40};
  struct Case {
    const char* what;
    TransferLimits limits;
    std::function<std::size_t(std::size_t)> take;       // of each chunk sent
    std::function<void(Value&, std::int64_t)> change;  // of each read reply
    std::size_t most_chunks;
    std::size_t most_reads;
  };
  const Case cases[] = {
      {"a byte a request", TransferLimits{}, [](std::size_t) { return std::size_t{1}; }, one_byte, 12, 12},
      // Known from the start for an upload; a download learns its size from the first reply.
      {"past the deadline", no_time, {}, {}, 0, 1},
  };
  for (const Case& c : cases) {
    limits_ = c.limits;
    serve_upload(R"({"id":"tid"})", c.take);
    server_->calls.clear();
    auto shared = share(media);
    ASSERT_FALSE(shared) << c.what;
    EXPECT_EQ(shared.error().code, "radio_transfer_unavailable") << c.what;
    EXPECT_LE(server_->sent("/api/v1/radio/transfers/chunk").size(), c.most_chunks) << c.what;

    serve_download(file, c.change);
    auto received = receive();
    ASSERT_FALSE(received) << c.what;
    EXPECT_EQ(received.error().code, "radio_transfer_unavailable") << c.what;
    EXPECT_LE(server_->sent("/api/v1/radio/transfers/read").size(), c.most_reads) << c.what;
    EXPECT_TRUE(fs::is_empty(downloads())) << c.what;
  }
}

TEST_F(TransferRuns, OneReceiveOfATransferAtATime) {
  const std::string file = read_file(make_mp3("original.mp3", 2.0));
  serve_download(file);
  // The first receive waits inside its first read until the second was refused.
  std::promise<void> second_done;
  auto waited = second_done.get_future().share();
  const auto plain = server_->answer;
  server_->answer = [plain, waited](const ScriptedServer::Call& call) {
    if (call.path == "/api/v1/radio/transfers/read" && call.body["offset"] == 0) waited.wait();
    return plain(call);
  };
  std::thread first([&] {
    auto media = receive();
    EXPECT_TRUE(media) << media.error().text();
  });
  ASSERT_TRUE(zorvel::testing::eventually([&] { return !server_->sent("/api/v1/radio/transfers/read").empty(); },
                                          std::chrono::seconds(20)));
  auto second = receive();
  second_done.set_value();
  first.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "radio_transfer_unavailable");
  // Once it ended, the transfer can be received again.
  server_->answer = plain;
  EXPECT_TRUE(receive());
}

}  // namespace
}  // namespace zorvel::radio
