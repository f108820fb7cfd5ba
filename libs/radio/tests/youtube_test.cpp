// The readers of what yt-dlp says: the address check, a JSON line as an
// entry, an analysis as metadata and progress, the error texts as codes and
// a download's result lines.
#include "zorvel/radio/youtube.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace zorvel::radio {
namespace {

using nlohmann::json;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(YoutubeUrl, AcceptedAndRefusedAddresses) {
  const std::string_view accepted[] = {
      "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
      "https://youtube.com/watch?v=x",
      "https://m.youtube.com/watch?v=x",
      "https://music.youtube.com/playlist?list=PL1",
      "https://youtu.be/dQw4w9WgXcQ",
      "HTTPS://WWW.YouTube.COM/watch?v=x",  // hosts and schemes in any case
      "http://www.youtube.com/watch?v=x",
      "https://www.youtube.com:8443/watch?v=x",  // ports, paths and queries are not tested
      "https://www.youtube.com",
      "https://www.youtube.com/watch?v=abc#t=42s",  // a pasted link with a start time
  };
  for (std::string_view url : accepted) EXPECT_TRUE(validate_youtube_url(url)) << url;

  const std::string_view refused[] = {
      "",
      "not a url",
      "www.youtube.com/watch?v=x",             // not absolute
      "//www.youtube.com/watch?v=x",           // no scheme
      "https://evil.www.youtube.com/watch",    // a further sub-domain
      "https://gaming.youtube.com/",           // a sub-domain not listed
      "https://youtube.com.evil.test/",
      "https://notyoutube.com/",
      "https://www.youtube.com./watch",        // not exactly the host
      "https://www.%79outube.com/watch",       // encoded: not as written
      "https://127.0.0.1/watch?v=x",
      "https://[::1]/watch",
      "ftp://www.youtube.com/x",               // only http and https
      "file://youtube.com/etc/passwd",
      "javascript:alert(1)",
      "ytsearch:never gonna",
      "https://user@www.youtube.com/watch",    // a user part
      "https://user:secret@www.youtube.com/",
      "https://www.youtube.com@evil.test/",
      "https://www.youtube.com/watch?v=x y",   // not a URL as it stands
      "https://www.youtube.com/watch#a#b",     // a fragment holds no second '#'
      "https://evil.test/#https://www.youtube.com/",
  };
  for (std::string_view url : refused) {
    auto result = validate_youtube_url(url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().code, "invalid_youtube_url") << url;
  }
}

TEST(YoutubeUrl, TheAddressSentOnHasNoFragment) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://www.youtube.com/watch?v=abc#t=42s", "https://www.youtube.com/watch?v=abc"},
      {"https://youtu.be/abc#", "https://youtu.be/abc"},
      {"https://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc"},
  };
  for (const auto& [text, sent] : cases) {
    auto address = youtube_address(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(*address, sent);
  }
  EXPECT_EQ(youtube_address("https://vimeo.com/x#t=1").error().code, "invalid_youtube_url");
}

TEST(YoutubeEntry, FromAJsonLine) {
  const std::string long_title = std::string(250, 'a') + "\u00e9";
  struct Case {
    std::string line;
    std::uint64_t fallback;
    std::string entry;  // the entry as JSON text
  };
  const Case cases[] = {
      {R"({"id":"abc","webpage_url":"https://www.youtube.com/watch?v=abc","original_url":"https://youtu.be/abc",
          "title":"Song","duration":213,"thumbnail":"https://i.test/t.jpg","playlist_index":4})",
       1,
       R"({"id":"abc","url":"https://www.youtube.com/watch?v=abc","title":"Song","duration_ms":213000,"thumbnail_url":"https://i.test/t.jpg","index":4})"},
      // The original address stands in for the page; then the id's watch page.
      {R"({"id":"abc","original_url":"https://youtu.be/abc"})", 2,
       R"({"id":"abc","url":"https://youtu.be/abc","title":"YouTube audio","duration_ms":null,"thumbnail_url":null,"index":2})"},
      {R"({"id":"a b&c=d","url":"https://elsewhere.test/"})", 3,
       R"({"id":"a b&c=d","url":"https://www.youtube.com/watch?v=a%20b%26c%3Dd","title":"YouTube audio","duration_ms":null,"thumbnail_url":null,"index":3})"},
      {R"({"title":"No id"})", 1,
       R"({"id":null,"url":null,"title":"No id","duration_ms":null,"thumbnail_url":null,"index":1})"},
      // Keys of another type count as absent.
      {R"({"id":5,"webpage_url":false,"title":["x"],"duration":"12","thumbnail":{},"playlist_index":"2"})", 9,
       R"({"id":null,"url":null,"title":"YouTube audio","duration_ms":null,"thumbnail_url":null,"index":9})"},
      {R"([1,2])", 1,
       R"({"id":null,"url":null,"title":"YouTube audio","duration_ms":null,"thumbnail_url":null,"index":1})"},
      {R"("text")", 6,
       R"({"id":null,"url":null,"title":"YouTube audio","duration_ms":null,"thumbnail_url":null,"index":6})"},
  };
  for (const Case& c : cases) {
    const YoutubeEntry entry = youtube_entry(json::parse(c.line), c.fallback);
    EXPECT_EQ(base::json::to_compact(entry), c.entry) << c.line;
  }

  // The title's first 240 characters, not trimmed.
  const YoutubeEntry cut = youtube_entry(json{{"title", " " + long_title}}, 1);
  EXPECT_EQ(cut.title, " " + std::string(239, 'a'));
  EXPECT_EQ(youtube_entry(json{{"title", std::string(239, 'a') + "\u00e9\u00e9"}}, 1).title,
            std::string(239, 'a') + "\u00e9");
}

TEST(YoutubeEntry, DurationsAndPositions) {
  struct Case {
    std::string duration;  // JSON text
    std::optional<std::int64_t> ms;
  };
  const Case durations[] = {
      {"0.0025", 3},  // a half away from zero
      {"-0.0025", -3},
      {"0.0004", 0},
      {"61.5", 61500},
      {"0", 0},
      {"-7", -7000},
      {"1e300", kMax},  // saturated
      {"-1e300", kMin},
      {"18446744073709551615", kMax},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775", 9223372036854775000},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"\"61\"", std::nullopt},
  };
  for (const Case& c : durations) {
    const auto line = json::parse(R"({"duration":)" + c.duration + "}");
    EXPECT_EQ(youtube_entry(line, 1).duration_ms, c.ms) << c.duration;
  }

  struct Position {
    std::string index;
    std::uint64_t expected;
  };
  const Position positions[] = {
      {"7", 7}, {"0", 0}, {"18446744073709551615", 18446744073709551615ull}, {"-1", 5}, {"3.0", 5}, {"\"3\"", 5},
  };
  for (const Position& p : positions) {
    EXPECT_EQ(youtube_entry(json::parse(R"({"playlist_index":)" + p.index + "}"), 5).index, p.expected) << p.index;
  }
}

std::string feed(YoutubeAnalysis& analysis, const std::vector<std::string>& lines,
                 std::vector<std::string>* progress = nullptr) {
  for (const std::string& line : lines) {
    auto read = analysis.add_line(line, "an-1");
    if (!read) return read.error().code;
    if (*read && progress != nullptr) progress->push_back(base::json::to_compact(**read));
  }
  auto metadata = analysis.metadata();
  return metadata ? base::json::to_compact(*metadata) : metadata.error().code;
}

TEST(YoutubeAnalysis, ASingleVideo) {
  YoutubeAnalysis analysis;
  std::vector<std::string> progress;
  const std::string metadata =
      feed(analysis,
           {"", "   \t",
            R"({"id":"v1","title":"One","duration":61.5,"thumbnail":"https://i.test/1.jpg","webpage_url":"https://www.youtube.com/watch?v=v1","extractor":"youtube"})",
            "\r"},
           &progress);
  EXPECT_EQ(metadata,
            R"({"title":"One","duration_ms":61500,"thumbnail_url":"https://i.test/1.jpg","extractor":"youtube","is_playlist":false,"entry_count":1,"entries":[{"id":"v1","url":"https://www.youtube.com/watch?v=v1","title":"One","duration_ms":61500,"thumbnail_url":"https://i.test/1.jpg","index":1}]})");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0],
            R"({"analysis_id":"an-1","playlist_title":null,"entry_count":null,"is_playlist":false,"entry":{"id":"v1","url":"https://www.youtube.com/watch?v=v1","title":"One","duration_ms":61500,"thumbnail_url":"https://i.test/1.jpg","index":1}})");
}

TEST(YoutubeAnalysis, Playlists) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    json expected;  // the metadata's fields to compare
    std::vector<json> progress;  // (playlist_title, entry_count, is_playlist, entry.index) per event
  };
  const Case cases[] = {
      {"a playlist of one with a title",
       {R"({"id":"a","title":"A","duration":10,"playlist_title":"Mix","extractor":"youtube:tab"})"},
       {{"title", "Mix"}, {"is_playlist", true}, {"entry_count", 1}, {"duration_ms", 10000}},
       {{"Mix", nullptr, true, 1}}},
      {"durations add up; the announced size and the first title stay",
       {R"({"id":"a","duration":1.5,"playlist_index":1,"playlist_count":3,"playlist_title":"First title"})",
        R"({"id":"b","duration":2,"playlist_index":2,"playlist_title":"Second title","n_entries":9,"extractor":"youtube:tab"})",
        R"({"id":"c","duration":0.25,"playlist_index":3,"extractor":"other"})"},
       {{"title", "First title"}, {"is_playlist", true}, {"entry_count", 3}, {"duration_ms", 3750},
        {"extractor", "youtube:tab"}},
       {{"First title", 3, true, 1}, {"First title", 3, true, 2}, {"First title", 3, true, 3}}},
      {"one entry without a duration makes the sum null; n_entries and 'playlist' stand in",
       {R"({"id":"a","duration":1,"playlist":"Named","n_entries":2})", R"({"id":"b"})"},
       {{"title", "Named"}, {"is_playlist", true}, {"duration_ms", nullptr}},
       {{"Named", 2, true, 1}, {"Named", 2, true, 2}}},
      {"two videos without a playlist title are a playlist; the first title names it",
       {R"({"id":"a","title":"A","duration":1,"thumbnail":"https://i.test/a"})",
        R"({"id":"b","title":"B","duration":2,"playlist_id":"PL"})"},
       {{"title", "A"}, {"is_playlist", true}, {"duration_ms", 3000}, {"thumbnail_url", "https://i.test/a"}},
       {{nullptr, nullptr, false, 1}, {nullptr, nullptr, true, 2}}},
      {"a playlist position alone marks a line's event, not the result",
       {R"({"id":"a","playlist_index":4})"},
       {{"is_playlist", false}, {"entry_count", 1}},
       {{nullptr, nullptr, true, 4}}},
      {"sizes that are not non-negative integers are not announced",
       {R"({"id":"a","playlist_count":-1,"n_entries":2.0})", R"({"id":"b","playlist_count":"3"})"},
       {{"entry_count", 2}},
       {{nullptr, nullptr, false, 1}, {nullptr, nullptr, false, 2}}},
  };
  for (const Case& c : cases) {
    YoutubeAnalysis analysis;
    std::vector<std::string> progress;
    const std::string text = feed(analysis, c.lines, &progress);
    const json metadata = json::parse(text, nullptr, false);
    ASSERT_TRUE(metadata.is_object()) << c.name << ": " << text;
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(metadata[key], value) << c.name << ": " << key;
    ASSERT_EQ(progress.size(), c.progress.size()) << c.name;
    for (std::size_t i = 0; i < progress.size(); ++i) {
      const json event = json::parse(progress[i]);
      EXPECT_EQ(event["analysis_id"], "an-1");
      EXPECT_EQ(json::array({event["playlist_title"], event["entry_count"], event["is_playlist"], event["entry"]["index"]}),
                c.progress[i])
          << c.name << ": event " << i;
    }
  }
}

TEST(YoutubeAnalysis, WhatEndsIt) {
  YoutubeAnalysis analysis;
  EXPECT_EQ(feed(analysis, {}), "youtube_metadata_failed");
  EXPECT_EQ(feed(analysis, {"", " "}), "youtube_metadata_failed");
  YoutubeAnalysis broken;
  EXPECT_EQ(feed(broken, {R"({"id":"a"})", "WARNING: not JSON"}), "youtube_metadata_failed");
  YoutubeAnalysis trailing;
  EXPECT_EQ(feed(trailing, {R"({"id":"a"} {"id":"b"})"}), "youtube_metadata_failed");
  // The title of a playlist is cut to 240 characters.
  YoutubeAnalysis titled;
  const std::string text = feed(titled, {json{{"id", "a"}, {"playlist_title", std::string(300, 'p')}}.dump()});
  EXPECT_EQ(json::parse(text)["title"], std::string(240, 'p'));
}

TEST(YoutubeFailure, ErrorTextsToCodes) {
  struct Case {
    std::string text;
    std::string code;
  };
  const Case cases[] = {
      {"ERROR: [youtube] x: Private video. Sign in if you've been granted access", "youtube_media_unavailable"},
      {"ERROR: [youtube] x: Video unavailable", "youtube_media_unavailable"},
      {"ERROR: This video has been removed by the uploader", "youtube_media_unavailable"},
      {"ERROR: Join this channel to get access to members-only content", "youtube_media_unavailable"},
      {"ERROR: The uploader has not made this video available in your country", "youtube_default"},
      {"ERROR: This video is not available in your country", "youtube_media_unavailable"},
      {"ERROR: geo-restricted", "youtube_media_unavailable"},
      {"ERROR: blocked on copyright grounds", "youtube_media_unavailable"},
      {"ERROR: [youtube] x: Sign in to confirm you\u2019re not a bot", "youtube_authentication_required"},
      {"ERROR: Confirm you're not a bot", "youtube_authentication_required"},
      {"ERROR: confirm you\u2019re not a bot", "youtube_authentication_required"},
      {"ERROR: SIGN IN TO CONFIRM YOUR AGE", "youtube_authentication_required"},
      {"ERROR: Login required", "youtube_authentication_required"},
      {"ERROR: authentication required", "youtube_authentication_required"},
      {"Use --cookies-from-browser or --cookies", "youtube_authentication_required"},
      {"ERROR: This video is age-restricted", "youtube_authentication_required"},
      {"ERROR: Postprocessing: ffprobe and ffmpeg not found", "ffmpeg_unavailable"},
      {"ERROR: ffmpeg not found", "ffmpeg_unavailable"},
      {"ERROR: Unable to download webpage: HTTP Error 500", "youtube_default"},
      {"", "youtube_default"},
      // Bytes that are not UTF-8 around a phrase do not hide it.
      {"\xff\xfe PRIVATE VIDEO \xc3", "youtube_media_unavailable"},
      // A phrase split by an invalid byte is no phrase.
      {"private\xffvideo", "youtube_default"},
  };
  for (const Case& c : cases) EXPECT_EQ(youtube_failure_code(c.text, "youtube_default"), c.code) << c.text;
}

TEST(YoutubeDownloadLine, ResultLines) {
  struct Case {
    std::string line;
    std::optional<std::string> title;
    std::string path;   // empty: no file
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {R"({"id":"a","title":"Song","filepath":"/d/j-a.mp3"})", "Song", "/d/j-a.mp3", ""},
      {R"({"title":"  Left ||| Right  ","filepath":"/d/j-a.mp3"})", "Left ||| Right", "/d/j-a.mp3", ""},
      {R"({"title":" ","filepath":"/d/j-a.mp3"})", std::nullopt, "/d/j-a.mp3", ""},
      {R"({"title":7,"filepath":"/d/j ||| b.mp3"})", std::nullopt, "/d/j ||| b.mp3", ""},
      {R"({"filepath":"/d/j-a.mp3"})", std::nullopt, "/d/j-a.mp3", ""},
      {"  \r", std::nullopt, "", ""},
      {"Song|||/d/j-a.mp3", std::nullopt, "", "youtube_download_failed"},
      {"/d/j-a.mp3", std::nullopt, "", "youtube_download_failed"},
      {R"({"title":"Song"})", std::nullopt, "", "youtube_download_failed"},
      {R"({"filepath":""})", std::nullopt, "", "youtube_download_failed"},
      {R"({"filepath":["/d/j-a.mp3"]})", std::nullopt, "", "youtube_download_failed"},
      {R"(["/d/j-a.mp3"])", std::nullopt, "", "youtube_download_failed"},
  };
  for (const Case& c : cases) {
    auto read = read_download_line(c.line);
    if (!c.error.empty()) {
      ASSERT_FALSE(read) << c.line;
      EXPECT_EQ(read.error().code, c.error) << c.line;
      continue;
    }
    ASSERT_TRUE(read) << c.line;
    if (c.path.empty()) {
      EXPECT_FALSE(*read) << c.line;
      continue;
    }
    ASSERT_TRUE(*read) << c.line;
    EXPECT_EQ((*read)->path, c.path);
    EXPECT_EQ((*read)->title, c.title) << c.line;
  }
}

}  // namespace
}  // namespace zorvel::radio
