#include "zorvel/radio/station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "zorvel/radio/library.h"
#include "zorvel/radio/transfer.h"

namespace zorvel::radio {
namespace {

using Value = base::json::Value;

Value parsed(const char* text) { return Value::parse(text); }

TEST(RadioStation, ReadingRules) {
  struct Case {
    const char* record;
    std::string state;
    bool me;
    std::optional<std::string> hash;
    std::int64_t position;
    std::optional<std::int64_t> revision;
  };
  const std::string hash(64, 'a');
  const Case cases[] = {
      {R"({"playback_state":"PLAYING","source_is_me":true,"current_media_hash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","current_position_ms":1500,"revision":7})",
       "PLAYING", true, hash, 1500, 7},
      {R"({})", "STOPPED", false, std::nullopt, 0, std::nullopt},
      {R"({"playback_state":5,"source_is_me":"true","revision":12.5,"current_position_ms":12.5})", "STOPPED", false,
       std::nullopt, 0, std::nullopt},
      {R"({"playback_state":"playing","current_media_hash":null,"current_position_ms":-5,"revision":-3})", "playing",
       false, std::nullopt, -5, -3},
      {R"({"revision":9223372036854775808,"current_position_ms":9223372036854775807})", "STOPPED", false, std::nullopt,
       9223372036854775807, std::nullopt},
      {R"(null)", "STOPPED", false, std::nullopt, 0, std::nullopt},
      {R"([1,2])", "STOPPED", false, std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const StationView view = read_station(parsed(c.record));
    EXPECT_EQ(view.playback_state, c.state) << c.record;
    EXPECT_EQ(view.source_is_me, c.me) << c.record;
    EXPECT_EQ(view.current_media_hash, c.hash) << c.record;
    EXPECT_EQ(view.current_position_ms, c.position) << c.record;
    EXPECT_EQ(view.revision, c.revision) << c.record;
  }
  EXPECT_EQ(read_station(parsed(R"({"current_duration_ms":90000,"source_kind":"REGISSEUR"})")).current_duration_ms, 90000);
  EXPECT_EQ(read_station(parsed(R"({"current_duration_ms":null})")).current_duration_ms, std::nullopt);
}

TEST(RadioStation, WhatThePageReceives) {
  struct Case {
    Value record;
    Value page;
  };
  const std::string limit(kStationTextLimit, 'x');
  const Case cases[] = {
      {parsed(R"({"id":"s","name":"Night","revision":3,"source_is_me":true,"max_volume":1.5,"current_title":null})"),
       parsed(R"({"id":"s","name":"Night","revision":3,"source_is_me":true,"max_volume":1.5,"current_title":null})")},
      // Texts cut by characters, not bytes; unknown keys, lists and objects left out.
      {Value{{"name", limit + "y"}, {"source_name", "\u00e9" + limit}, {"extra", "x"}, {"network_name", Value::array()},
             {"started_at", Value::object()}},
       Value{{"name", limit}, {"source_name", "\u00e9" + limit.substr(1)}}},
      {parsed("null"), parsed("null")},
      {parsed(R"(["PLAYING"])"), parsed("null")},
  };
  for (const auto& c : cases) EXPECT_EQ(station_for_page(c.record), c.page) << c.record.dump();
}

TEST(RadioStation, OwnsPlayback) {
  const std::string hash(64, 'a');
  Value record = {{"playback_state", "PLAYING"}, {"source_is_me", true}, {"current_media_hash", hash}, {"revision", 4}};
  EXPECT_TRUE(owns_playback(record, hash, 4));
  EXPECT_FALSE(owns_playback(record, hash, 5));
  EXPECT_FALSE(owns_playback(record, std::string(64, 'A'), 4));
  for (const auto& [key, value] : {std::pair<const char*, Value>{"playback_state", "PAUSED"},
                                   {"source_is_me", "true"},
                                   {"revision", 4.0},
                                   {"current_media_hash", nullptr}}) {
    Value changed = record;
    changed[key] = value;
    EXPECT_FALSE(owns_playback(changed, hash, 4)) << key;
  }
  EXPECT_FALSE(owns_playback(Value(nullptr), hash, 4));
}

TEST(RadioStation, ControlRequests) {
  const base::Uuid organization = *base::Uuid::parse("0F1E2D3C-4B5A-4968-8776-a5b4c3d2e1f0");
  EXPECT_EQ(control_request(organization, "TAKEOVER", nullptr, std::nullopt, std::nullopt).dump(),
            R"({"command":{"action":"TAKEOVER","duration_ms":null,"media_hash":null,"position_ms":null,)"
            R"("revision":null,"title":null,"type":"radio_control"},)"
            R"("organization_id":"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"})");
  RadioMedia media;
  media.title = "Night";
  media.sha256 = std::string(64, 'b');
  media.duration_ms = 61'000;
  EXPECT_EQ(control_request(organization, "PLAY", &media, 0, 12)["command"].dump(),
            R"({"action":"PLAY","duration_ms":61000,"media_hash":")" + media.sha256 +
                R"(","position_ms":0,"revision":12,"title":"Night","type":"radio_control"})");
  media.duration_ms.reset();
  EXPECT_TRUE(control_request(organization, "PLAY", &media, std::nullopt, 1)["command"]["duration_ms"].is_null());
  EXPECT_EQ(pause_request(organization, -40, 3)["command"].dump(),
            R"({"action":"PAUSE","position_ms":-40,"revision":3,"type":"radio_control"})");

  EXPECT_EQ(read_control_reply(parsed(R"({"revision":-2,"other":1})")), -2);
  for (const char* reply : {R"({"revision":3.0})", R"({"revision":"3"})", R"({})", R"(null)"}) {
    EXPECT_EQ(read_control_reply(parsed(reply)).error().code, "invalid_response") << reply;
  }
}

TEST(RadioStation, Credential) {
  const base::Uuid organization = *base::Uuid::parse("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
  EXPECT_EQ(credential_request(organization, 8).dump(),
            R"({"organization_id":"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0","revision":8})");
  struct Case {
    const char* reply;
    std::optional<float> cap;  // none: refused
  };
  const Case cases[] = {
      {R"({"url":"wss://media.example/","token":"t"})", 1.0f},
      {R"({"url":"wss://m/","token":"t","max_volume":0.5})", 0.5f},
      {R"({"url":"wss://m/","token":"t","max_volume":7})", 2.0f},
      {R"({"url":"wss://m/","token":"t","max_volume":-1})", 0.0f},
      {R"({"url":"wss://m/","token":"t","max_volume":"2"})", 1.0f},
      {R"({"url":"wss://m/"})", std::nullopt},
      {R"({"url":5,"token":"t"})", std::nullopt},
      {R"("x")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto credential = read_credential(parsed(c.reply));
    if (c.cap) {
      ASSERT_TRUE(credential) << c.reply;
      EXPECT_EQ(credential->max_volume, *c.cap) << c.reply;
    } else {
      ASSERT_FALSE(credential) << c.reply;
      EXPECT_EQ(credential.error().code, "invalid_response");
    }
  }
}

// A token as a media server's are written: three base64url parts, unpadded.
std::string token_for(const Value& claims) {
  auto part = [](const std::string& bytes) {
    std::string text = encode_base64(bytes);
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
  };
  return part(R"({"alg":"HS256","typ":"JWT"})") + "." + part(claims.dump()) + "." + part("signature");
}

TEST(RadioStation, ARoomStaysJoinedOnlyForTheSameRoomAndIdentity) {
  const std::string url = "wss://media.example/";
  const std::string station = token_for(parsed(R"({"sub":"user-1","video":{"room":"radio-org","roomJoin":true},"exp":1})"));
  const struct {
    const char* name;
    std::string url;
    std::string token;
    bool same;
  } cases[] = {
      {"a new token for the same seat",
       url, token_for(parsed(R"({"sub":"user-1","video":{"room":"radio-org","canPublish":true},"exp":2})")), true},
      {"another server", "wss://other.example/", station, false},
      {"another room", url, token_for(parsed(R"({"sub":"user-1","video":{"room":"radio-other"}})")), false},
      {"another identity", url, token_for(parsed(R"({"sub":"user-2","video":{"room":"radio-org"}})")), false},
      {"no room named", url, token_for(parsed(R"({"sub":"user-1"})")), false},
      {"not a token", url, "opaque", false},
      {"a payload that is not JSON", url, "e30." + std::string("bm90IGpzb24") + ".c2ln", false},
  };
  const BroadcastCredential held{url, station, 1.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_seat(held, BroadcastCredential{c.url, c.token, 1.0f}), c.same);
  }
  EXPECT_FALSE(same_seat(BroadcastCredential{url, "opaque", 1.0f}, BroadcastCredential{url, "opaque", 1.0f}));
}

TEST(RadioStation, Regisseurs) {
  const auto listed = read_regisseurs(parsed(R"([
      {"id":"5F0E3B8A-2C1D-4E6F-9A7B-1C2D3E4F5A6B","name":"One","avatar":null,"is_me":true,"extra":1},
      {"id":"8a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d","name":"Two"},
      ["9a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d","Three","https://a/x.png",false]])"));
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(base::json::to_compact(*listed),
            R"([{"id":"5f0e3b8a-2c1d-4e6f-9a7b-1c2d3e4f5a6b","name":"One","avatar":null,"is_me":true},)"
            R"({"id":"8a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d","name":"Two","avatar":null,"is_me":false},)"
            R"({"id":"9a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d","name":"Three","avatar":"https://a/x.png","is_me":false}])");
  EXPECT_EQ(read_regisseurs(parsed("[]"))->size(), 0u);
  for (const char* reply : {R"({"id":"x"})", R"([{"id":"nope","name":"A"}])", R"([{"id":"8a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d","name":"A","is_me":null}])",
                            R"([{"id":"8a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d","name":5}])",
                            R"([{"id":"8a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d","name":"A","avatar":3}])"}) {
    EXPECT_EQ(read_regisseurs(parsed(reply)).error().code, "invalid_response") << reply;
  }
}

TEST(RadioStation, DecoderArguments) {
  const auto at = [](std::int64_t position) {
    const auto args = decoder_args("/m/a.mp3", position);
    const auto ss = std::find(args.begin(), args.end(), "-ss");
    return ss == args.end() ? std::string("none") : *(ss + 1);
  };
  EXPECT_EQ(at(0), "none");
  EXPECT_EQ(at(-5), "none");
  EXPECT_EQ(at(83'500), "83.500");
  EXPECT_EQ(at(7), "0.007");
  const auto args = decoder_args("/m/a.mp3", 0);
  EXPECT_EQ(args.front(), "-nostdin");
  EXPECT_EQ(args.back(), "pipe:1");
  EXPECT_NE(std::find(args.begin(), args.end(), "loudnorm=I=-16:LRA=11:TP=-1.5"), args.end());
}

}  // namespace
}  // namespace zorvel::radio
