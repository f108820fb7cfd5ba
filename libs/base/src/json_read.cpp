#include <charconv>
#include <optional>
#include <set>
#include <vector>
#include <cmath>
#include <nlohmann/json.hpp>

#include "json_text.h"
#include "zorvel/base/json.h"

namespace zorvel::base::json {
namespace {

constexpr std::size_t quote_limit = 64;

// Outside text inside a message: escaped, clipped, one line.
std::string quote(std::string_view text) {
  std::string out = "\"";
  const std::string_view clipped = internal::clip(text, quote_limit);
  internal::append_escaped(out, clipped);
  out += clipped.size() < text.size() ? "\"..." : "\"";
  return out;
}

std::string segment(std::string_view key) {
  std::string out;
  internal::append_escaped(out, internal::clip(key, quote_limit));
  return out;
}

// A nlohmann message without its "[json.exception...] " tag, printable ASCII only.
std::string parser_message(const char* what) {
  std::string_view text(what);
  if (text.starts_with('[')) {
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  std::string out;
  for (char c : internal::clip(text, 200)) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u >= 0x20 && u < 0x7f ? c : '?');
  }
  return out;
}

constexpr std::size_t max_depth = 256;

// A text as the parser is given it: the deepest nesting of its arrays and
// objects and, lifted out, its long string values that need no unescaping
// (base64 data) when `lift`: the parser would take a step per byte of them.
// `skeleton` holds the text with each of those emptied, when there is one.
struct Scanned {
  struct Lifted {
    std::size_t ordinal = 0;  // among the string values, in the text's order
    std::string_view text;
  };
  std::size_t depth = 0;
  std::vector<Lifted> lifted;
  std::string skeleton;
};

constexpr std::size_t long_string = 1024;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Scanned scan(std::string_view text, bool lift) {
  Scanned scanned;
  std::size_t depth = 0;
  std::size_t values = 0;
  std::size_t copied = 0;  // text before this is in the skeleton
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '{') {
      scanned.depth = std::max(scanned.depth, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == '"') {
      const std::size_t start = i + 1;
      std::size_t end = start;
      while (end < text.size() && internal::plain_in_string(text[end])) ++end;
      const bool whole = end < text.size() && text[end] == '"';
      // Not plain to its end: skipped as a string.
      for (; end < text.size() && text[end] != '"'; ++end) {
        if (text[end] == '\\') ++end;
      }
      std::size_t after = end + 1;
      while (after < text.size() && json_space(text[after])) ++after;
      const bool key = after < text.size() && text[after] == ':';
      if (!key) {
        if (lift && whole && end - start >= long_string) {
          scanned.skeleton.append(text.substr(copied, start - copied));
          scanned.lifted.push_back({values, text.substr(start, end - start)});
          copied = end;
        }
        ++values;
      }
      i = end;
    }
  }
  if (!scanned.lifted.empty()) scanned.skeleton.append(text.substr(copied));
  return scanned;
}

// The skeleton parsed, its emptied strings set back; nothing when it does
// not come out as the whole text would (which then speaks for itself).
std::optional<Value> parse_skeleton(const Scanned& scanned) {
  std::size_t values = 0;
  std::size_t next = 0;
  auto restore = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event != nlohmann::json::parse_event_t::value || !parsed.is_string()) return true;
    if (next < scanned.lifted.size() && scanned.lifted[next].ordinal == values) {
      parsed = std::string(scanned.lifted[next++].text);
    }
    ++values;
    return true;
  };
  try {
    Value value = Value::parse(scanned.skeleton.begin(), scanned.skeleton.end(), restore);
    if (next != scanned.lifted.size()) return std::nullopt;
    return value;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

Error prefixed(Error error, std::string segment_text) {
  constexpr std::string_view at = "at ";
  if (error.message.starts_with(at)) {
    const bool bracket = error.message.size() > at.size() && error.message[at.size()] == '[';
    error.message.insert(at.size(), bracket ? segment_text : segment_text + ".");
  } else {
    error.message = std::string(at) + segment_text + ": " + error.message;
  }
  return error;
}

// The float nearest to the decimal text that `number` was parsed from. The
// text is gone, and rounding it first to a double can land exactly halfway
// between two floats, where rounding to even may pick the farther one
// (7.038531e-26 is such a text). Of the two, the float whose own shortest
// text parses to exactly this double is the one that text stood for.
float nearest_float(double number) {
  const float rounded = static_cast<float>(number);
  const double low = rounded;
  if (low == number) return rounded;
  const float other = std::nextafter(rounded, low < number ? std::numeric_limits<float>::infinity()
                                                           : -std::numeric_limits<float>::infinity());
  if (!std::isfinite(other) || (low + static_cast<double>(other)) / 2 != number) return rounded;
  const auto reads_as_number = [number](float candidate) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, candidate);
    double parsed = 0;
    const auto read = std::from_chars(text, written.ptr, parsed);
    return read.ec == std::errc() && parsed == number;
  };
  if (!reads_as_number(rounded) && reads_as_number(other)) return other;
  return rounded;
}

std::string integer_range(std::int64_t min, std::int64_t max) {
  return "an integer from " + std::to_string(min) + " to " + std::to_string(max);
}

std::string unsigned_range(std::uint64_t max) {
  if (max == std::numeric_limits<std::uint64_t>::max()) return "an integer of 0 or more";
  return "an integer from 0 to " + std::to_string(max);
}

std::string elements(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  const Scanned scanned = scan(text, true);
  // Copying and printing a value recurse once per level, so a text nested a
  // few ten thousand levels deep would overflow the stack later on.
  if (scanned.depth > max_depth) {
    return std::unexpected(
        Error{"invalid_json", "invalid JSON: nested deeper than " + std::to_string(max_depth) + " levels"});
  }
  if (!scanned.lifted.empty()) {
    if (auto value = parse_skeleton(scanned)) return std::move(*value);
  }
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error{"invalid_json", "invalid JSON: " + parser_message(e.what())});
  }
}

std::expected<Value, Error> parse_unique(std::string_view text) {
  if (scan(text, false).depth > max_depth) {
    return std::unexpected(
        Error{"invalid_json", "invalid JSON: nested deeper than " + std::to_string(max_depth) + " levels"});
  }
  std::vector<std::set<std::string>> objects;
  std::optional<std::string> duplicate;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!objects.empty()) objects.pop_back();
    } else if (event == Event::key && !objects.empty() && !duplicate) {
      if (!objects.back().insert(parsed.get<std::string>()).second) duplicate = parsed.get<std::string>();
    }
    return true;
  };
  try {
    Value value = Value::parse(text.begin(), text.end(), callback);
    if (duplicate) return std::unexpected(duplicate_field(*duplicate));
    return value;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error{"invalid_json", "invalid JSON: " + parser_message(e.what())});
  }
}

bool has_duplicate_key(std::string_view text) {
  std::vector<std::set<std::string>> objects;
  bool duplicate = false;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!objects.empty()) objects.pop_back();
    } else if (event == Event::key && !objects.empty()) {
      if (!objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  const auto parsed = nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  return duplicate || parsed.is_discarded();
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return value.get<bool>() ? "boolean true" : "boolean false";
    case Value::value_t::number_integer:
      return "integer " + std::to_string(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return "integer " + std::to_string(value.get<std::uint64_t>());
    case Value::value_t::number_float:
      return "floating-point number " + format_number(value.get<double>());
    case Value::value_t::string:
      return "string " + quote(value.get_ref<const std::string&>());
    case Value::value_t::array:
      return "array of " + elements(value.size());
    case Value::value_t::object:
      return value.empty() ? "empty object" : "object";
    case Value::value_t::binary:
      return "binary value";
    case Value::value_t::discarded:
      break;
  }
  return "no value";
}

Error type_error(const Value& found, std::string_view expected) {
  return {"invalid_type", "invalid type: found " + describe(found) + ", expected " + std::string(expected)};
}

Error value_error(const Value& found, std::string_view expected) {
  return {"invalid_value", "invalid value: found " + describe(found) + ", expected " + std::string(expected)};
}

Error missing_field(std::string_view key) {
  return {"missing_field", "missing field " + quote(key)};
}

Error duplicate_field(std::string_view key) {
  return {"duplicate_field", "duplicate field " + quote(key)};
}

Error length_error(std::size_t found, std::string_view expected) {
  return {"invalid_length", "invalid length: found array of " + elements(found) + ", expected " + std::string(expected)};
}

Error nested(Error error, std::string_view key) { return prefixed(std::move(error), segment(key)); }

Error nested(Error error, std::size_t index) {
  return prefixed(std::move(error), "[" + std::to_string(index) + "]");
}

// ---------------------------------------------------------------------------

std::expected<bool, Error> read_bool(const Value& value) {
  if (!value.is_boolean()) return std::unexpected(type_error(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::string, Error> read_string(const Value& value) {
  if (!value.is_string()) return std::unexpected(type_error(value, "a string"));
  return value.get<std::string>();
}

std::expected<float, Error> read_f32(const Value& value) {
  if (!value.is_number()) return std::unexpected(type_error(value, "a number"));
  // Integers convert in one rounding; through a double they could round twice.
  if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
  const double number = value.get<double>();
  // Halfway between the largest float and 2^128: from there on the nearest
  // float would be infinite.
  constexpr double overflow = 0x1.ffffffp127;
  if (std::fabs(number) >= overflow) {
    return std::unexpected(value_error(value, "a number within the 32-bit float range"));
  }
  return nearest_float(number);
}

std::expected<double, Error> read_f64(const Value& value) {
  if (!value.is_number()) return std::unexpected(type_error(value, "a number"));
  return value.get<double>();
}

std::expected<std::int64_t, Error> read_integer(const Value& value, std::int64_t min, std::int64_t max) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (max < 0 || number > static_cast<std::uint64_t>(max)) {
      return std::unexpected(value_error(value, integer_range(min, max)));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < min || number > max) return std::unexpected(value_error(value, integer_range(min, max)));
    return number;
  }
  return std::unexpected(type_error(value, integer_range(min, max)));
}

std::expected<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > max) return std::unexpected(value_error(value, unsigned_range(max)));
    return number;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > max) {
      return std::unexpected(value_error(value, unsigned_range(max)));
    }
    return static_cast<std::uint64_t>(number);
  }
  return std::unexpected(type_error(value, unsigned_range(max)));
}

std::expected<Uuid, Error> read_uuid(const Value& value) {
  if (!value.is_string()) return std::unexpected(type_error(value, "a UUID string"));
  auto id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) return std::unexpected(value_error(value, "a UUID"));
  return *id;
}

std::expected<Value, Error> read_any(const Value& value) { return value; }

bool is_null(const Value& value) { return value.is_null(); }

std::expected<void, Error> for_each_element(
    const Value& value, const std::function<std::expected<void, Error>(std::size_t, const Value&)>& read) {
  if (!value.is_array()) return std::unexpected(type_error(value, "an array"));
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (auto done = read(i, value[i]); !done) return std::unexpected(nested(std::move(done.error()), i));
  }
  return {};
}

std::expected<void, Error> for_each_member(
    const Value& value, const std::function<std::expected<void, Error>(const std::string&, const Value&)>& read) {
  if (!value.is_object()) return std::unexpected(type_error(value, "an object"));
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (auto done = read(it.key(), it.value()); !done) {
      return std::unexpected(nested(std::move(done.error()), std::string_view(it.key())));
    }
  }
  return {};
}

std::expected<void, Error> read_record(const Value& value, const RecordSpec& spec, const FieldReader& read) {
  const std::size_t count = spec.fields.size();
  const bool vowel = !spec.name.empty() && std::string_view("AEIOU").find(spec.name.front()) != std::string_view::npos;
  const std::string article = vowel ? "an " : "a ";
  if (spec.objects_only && !value.is_object()) {
    return std::unexpected(type_error(value, article + std::string(spec.name) + " object"));
  }
  if (value.is_object()) {
    std::vector<bool> seen(count, false);
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      std::size_t field = count;
      for (std::size_t i = 0; i < count; ++i) {
        if (spec.fields[i].name == key) {
          field = i;
          break;
        }
      }
      if (field == count) {
        for (const auto& [alias, target] : spec.aliases) {
          if (alias == key) {
            field = target;
            break;
          }
        }
      }
      if (field == count) continue;  // not a field: ignored with its value
      if (seen[field]) return std::unexpected(duplicate_field(spec.fields[field].name));
      seen[field] = true;
      if (auto done = read(field, it.value()); !done) {
        return std::unexpected(nested(std::move(done.error()), std::string_view(key)));
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (spec.fields[i].required && !seen[i]) return std::unexpected(missing_field(spec.fields[i].name));
    }
    return {};
  }
  if (value.is_array()) {
    const std::size_t size = value.size();
    if (size > count) return std::unexpected(length_error(size, "at most " + elements(count)));
    for (std::size_t i = 0; i < size; ++i) {
      if (auto done = read(i, value[i]); !done) return std::unexpected(nested(std::move(done.error()), i));
    }
    for (std::size_t i = size; i < count; ++i) {
      if (spec.fields[i].required) {
        return std::unexpected(length_error(size, "at least " + elements(i + 1) + ": field " + std::to_string(i + 1) +
                                                      " (" + std::string(spec.fields[i].name) + ") is required"));
      }
    }
    return {};
  }
  return std::unexpected(type_error(value, article + std::string(spec.name) + " object or array"));
}

}  // namespace zorvel::base::json
