#include "overlay/content.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace zorvel::desktop::overlay {
namespace {

std::string escaped(std::string_view text) {
  gchar* out = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string result(out);
  g_free(out);
  return result;
}

std::string span(std::string_view colour, std::string_view inner) {
  std::string out = "<span foreground=\"";
  out += colour;
  out += "\">";
  out += inner;
  out += "</span>";
  return out;
}

std::uint64_t participant_count(const base::json::Value& record) {
  auto it = record.find("participant_count");
  if (it == record.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) return std::max<std::int64_t>(0, it->get<std::int64_t>());
  return 0;
}

// The key's list part: each row quoted, inner quotes and backslashes escaped.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

bool french(std::string_view language) { return language == "fr"; }

std::string quality_markup(std::uint32_t quality) {
  const char* lit = quality == 3 ? "#68d5a0" : quality == 2 ? "#e6bd58" : "#ef5b5b";
  constexpr const char* glyphs[] = {"▂", "▄", "█"};
  std::string out;
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (i > 0) out += ' ';
    out += span(i < quality ? lit : "#47515a", glyphs[i]);
  }
  return out;
}

std::string_view quality_tooltip(std::uint32_t quality, bool fr) {
  if (quality == 3) return fr ? "Qualité de connexion optimale" : "Optimal connection quality";
  if (quality == 2) return fr ? "Qualité de connexion modérée" : "Moderate connection quality";
  return fr ? "Qualité de connexion faible" : "Low connection quality";
}

std::optional<std::string> row_markup(const base::json::Value& record, const ContentInput& input) {
  if (!record.is_object()) return std::nullopt;
  auto joined = record.find("joined");
  if (joined == record.end() || !joined->is_boolean() || !joined->get<bool>()) return std::nullopt;
  auto id_value = record.find("id");
  if (id_value == record.end() || !id_value->is_string()) return std::nullopt;
  const auto id = base::Uuid::parse(id_value->get_ref<const std::string&>());
  if (!id) return std::nullopt;

  auto name_value = record.find("name");
  const std::string name = name_value != record.end() && name_value->is_string()
                               ? name_value->get<std::string>()
                               : std::string(input.french ? "Réseau" : "Network");
  const std::string name_markup = input.active_network == id
                                      ? span("#82b7ff", "<b>" + escaped(name) + "</b>")
                                      : "<i>" + escaped(name) + "</i>";

  const bool transmitting = input.ptt_target == id;
  std::vector<std::string> speakers;
  if (transmitting) {
    if (!input.user_name.empty()) speakers.push_back(input.user_name);
  } else if (input.speakers != nullptr) {
    if (auto it = input.speakers->find(*id); it != input.speakers->end()) speakers = it->second;
  }
  std::string joined_names;
  for (const std::string& speaker : speakers) {
    if (!joined_names.empty()) joined_names += ", ";
    joined_names += escaped(speaker);
  }
  const std::string suffix =
      joined_names.empty() ? std::string() : " " + span("#a8b0b7", "· " + joined_names);

  const char* colour = transmitting ? "#ef5b5b" : !speakers.empty() ? "#68d5a0" : "#77818a";
  const char* mark = transmitting ? "TX" : !speakers.empty() ? "RX" : "";
  return span(colour, "◉") + " " + name_markup + " " + span(colour, mark) + suffix + " " +
         span("#a8b0b7", "· 👥 " + std::to_string(participant_count(record)));
}

std::string rows_key(const std::vector<std::string>& rows, bool fr, double text_scale) {
  std::string key = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) key += ", ";
    append_quoted(key, rows[i]);
  }
  char scale[32];
  // to_chars ignores the C locale: a decimal comma never changes the key.
  const auto written = std::to_chars(scale, scale + sizeof scale, text_scale, std::chars_format::fixed, 2);
  key += "]|";
  key += fr ? "true" : "false";
  key += '|';
  key.append(scale, written.ptr);
  return key;
}

Content content(const ContentInput& input) {
  Content out;
  out.title = "ZORVEL · " + input.organization;
  out.body_markup = quality_markup(input.quality);
  out.body_tooltip = std::string(quality_tooltip(input.quality, input.french));
  if (input.networks != nullptr) {
    for (const auto& record : *input.networks) {
      if (auto row = row_markup(record, input)) out.rows.push_back(std::move(*row));
    }
  }
  out.empty_text = input.french ? "Aucun réseau rejoint" : "No joined networks";
  out.rows_key = rows_key(out.rows, input.french, input.text_scale);
  return out;
}

}  // namespace zorvel::desktop::overlay
