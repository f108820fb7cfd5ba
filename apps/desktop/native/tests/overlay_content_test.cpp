// What the HUD says: rows, marks, speakers, escaping, language, quality and the rows key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "overlay/content.h"

namespace zorvel::desktop::overlay {
namespace {

using nlohmann::json;

const base::Uuid kOps = *base::Uuid::parse("11111111-1111-4111-8111-111111111111");
const base::Uuid kLog = *base::Uuid::parse("22222222-2222-4222-8222-222222222222");

json network(const base::Uuid& id, json name, json joined = true, json count = 3) {
  json record = {{"id", id.to_string()}, {"joined", joined}, {"participant_count", count}};
  if (!name.is_null()) record["name"] = name;
  return record;
}

std::string row(std::string colour, std::string name_markup, std::string mark, std::string suffix, std::string count) {
  return "<span foreground=\"" + colour + "\">◉</span> " + name_markup + " <span foreground=\"" + colour + "\">" +
         mark + "</span>" + suffix + " <span foreground=\"#a8b0b7\">· 👥 " + count + "</span>";
}

struct Fixture {
  std::vector<json> networks;
  std::map<base::Uuid, std::vector<std::string>> speakers;
  ContentInput input() {
    ContentInput in;
    in.organization = "Acme";
    in.user_name = "Ana";
    in.networks = &networks;
    in.speakers = &speakers;
    return in;
  }
};

TEST(OverlayContent, RowsFollowTransmissionSpeakersAndActiveNetwork) {
  const std::string grey_suffix;
  struct Case {
    const char* what;
    std::optional<base::Uuid> ptt;
    std::optional<base::Uuid> active;
    std::vector<std::string> speakers;
    std::string user;
    std::string expected;
  };
  const Case cases[] = {
      {"silent", {}, {}, {}, "Ana", row("#77818a", "<i>Ops</i>", "", "", "3")},
      {"two speak", {}, {}, {"Bo", "Cy"}, "Ana",
       row("#68d5a0", "<i>Ops</i>", "RX", " <span foreground=\"#a8b0b7\">· Bo, Cy</span>", "3")},
      {"user transmits over two speakers", kOps, {}, {"Bo", "Cy"}, "Ana",
       row("#ef5b5b", "<i>Ops</i>", "TX", " <span foreground=\"#a8b0b7\">· Ana</span>", "3")},
      {"transmits with no display name", kOps, {}, {"Bo"}, "", row("#ef5b5b", "<i>Ops</i>", "TX", "", "3")},
      {"active network", {}, kOps, {}, "Ana",
       row("#77818a", "<span foreground=\"#82b7ff\"><b>Ops</b></span>", "", "", "3")},
      {"transmits on another network", kLog, {}, {"Bo"}, "Ana",
       row("#68d5a0", "<i>Ops</i>", "RX", " <span foreground=\"#a8b0b7\">· Bo</span>", "3")},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.networks = {network(kOps, "Ops")};
    if (!c.speakers.empty()) f.speakers[kOps] = c.speakers;
    ContentInput in = f.input();
    in.ptt_target = c.ptt;
    in.active_network = c.active;
    in.user_name = c.user;
    const Content shown = content(in);
    ASSERT_EQ(shown.rows.size(), 1u) << c.what;
    EXPECT_EQ(shown.rows[0], c.expected) << c.what;
  }
}

TEST(OverlayContent, OnlyJoinedRecordsWithAUuidMakeRows) {
  Fixture f;
  f.networks = {
      network(kOps, "joined"),
      network(kLog, "text true", "true"),
      network(kLog, "false", false),
      network(kLog, "null", nullptr),
      json{{"id", "not-a-uuid"}, {"joined", true}, {"name", "bad id"}},
      json{{"id", 12}, {"joined", true}},
      json{{"joined", true}},
      json("not an object"),
  };
  Content shown = content(f.input());
  ASSERT_EQ(shown.rows.size(), 1u);
  EXPECT_NE(shown.rows[0].find("joined"), std::string::npos);

  f.networks.erase(f.networks.begin());
  shown = content(f.input());
  EXPECT_TRUE(shown.rows.empty());
  EXPECT_EQ(shown.empty_text, "No joined networks");
  ContentInput fr = f.input();
  fr.french = true;
  EXPECT_EQ(content(fr).empty_text, "Aucun réseau rejoint");
}

TEST(OverlayContent, NamesAndSpeakersShowLiterally) {
  Fixture f;
  f.networks = {network(kOps, "<b>R&D</b> \"x\" 'y'")};
  f.speakers[kOps] = {"<i>Zoé</i> & co"};
  const Content shown = content(f.input());
  ASSERT_EQ(shown.rows.size(), 1u);
  EXPECT_NE(shown.rows[0].find("<i>&lt;b&gt;R&amp;D&lt;/b&gt; &quot;x&quot; &apos;y&apos;</i>"), std::string::npos)
      << shown.rows[0];
  EXPECT_NE(shown.rows[0].find("· &lt;i&gt;Zoé&lt;/i&gt; &amp; co</span>"), std::string::npos) << shown.rows[0];
  // The title is plain text: no escaping.
  ContentInput in = f.input();
  in.organization = "A&B <x>";
  EXPECT_EQ(content(in).title, "ZORVEL · A&B <x>");
}

TEST(OverlayContent, MissingNamesAndCountsFallBack) {
  struct Case {
    json name;
    json count;
    bool french;
    std::string name_markup;
    std::string count_text;
  };
  const Case cases[] = {
      {nullptr, 4, false, "<i>Network</i>", "4"},
      {nullptr, 4, true, "<i>Réseau</i>", "4"},
      {7, 0, false, "<i>Network</i>", "0"},
      {"Ops", -2, false, "<i>Ops</i>", "0"},
      {"Ops", 2.5, false, "<i>Ops</i>", "0"},
      {"Ops", "5", false, "<i>Ops</i>", "0"},
      {"Ops", nullptr, false, "<i>Ops</i>", "0"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.networks = {network(kOps, c.name, true, c.count)};
    if (c.name.is_number()) f.networks[0]["name"] = c.name;
    ContentInput in = f.input();
    in.french = c.french;
    EXPECT_EQ(content(in).rows.at(0), row("#77818a", c.name_markup, "", "", c.count_text)) << c.name << " " << c.count;
  }
}

TEST(OverlayContent, LanguageQualityAndKey) {
  EXPECT_TRUE(french("fr"));
  for (const char* language : {"FR", "fr-FR", "en", ""}) EXPECT_FALSE(french(language)) << language;

  EXPECT_EQ(quality_markup(3), "<span foreground=\"#68d5a0\">▂</span> <span foreground=\"#68d5a0\">▄</span> "
                               "<span foreground=\"#68d5a0\">█</span>");
  EXPECT_EQ(quality_markup(2), "<span foreground=\"#e6bd58\">▂</span> <span foreground=\"#e6bd58\">▄</span> "
                               "<span foreground=\"#47515a\">█</span>");
  EXPECT_EQ(quality_markup(1), "<span foreground=\"#ef5b5b\">▂</span> <span foreground=\"#47515a\">▄</span> "
                               "<span foreground=\"#47515a\">█</span>");
  EXPECT_EQ(quality_tooltip(3, false), "Optimal connection quality");
  EXPECT_EQ(quality_tooltip(2, true), "Qualité de connexion modérée");
  EXPECT_EQ(quality_tooltip(0, false), "Low connection quality");
  EXPECT_EQ(quality_tooltip(7, true), "Qualité de connexion faible");

  EXPECT_EQ(rows_key({}, false, 0.5), "[]|false|0.50");
  EXPECT_EQ(rows_key({"a\"b", "c\\d"}, true, 2.5), R"(["a\"b", "c\\d"]|true|2.50)");
  EXPECT_NE(rows_key({"a", "b"}, false, 1), rows_key({"a, b"}, false, 1));
}

}  // namespace
}  // namespace zorvel::desktop::overlay
