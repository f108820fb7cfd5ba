#include "zorvel/base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace zorvel::base::json {
namespace {

Value parsed(std::string_view text) {
  auto value = parse(text);
  EXPECT_TRUE(value.has_value()) << text << ": " << value.error().message;
  return value.value_or(Value());
}

// The compact text of what `read<T>` gives, or "!" and the error code.
template <class T>
std::string read_as(std::string_view text) {
  auto result = read<T>(parsed(text));
  if (!result) return "!" + result.error().code;
  return to_compact(*result);
}

TEST(JsonParse, AcceptsOneTextWithWhitespaceAround) {
  struct Case {
    std::string_view text;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"a":1})", true},
      {" \t\n[1, 2]\r\n ", true},
      {"null", true},
      {"\"\xc3\xa9\"", true},
      {"", false},
      {"   ", false},
      {"1 2", false},
      {"{} x", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"NaN", false},
      {"Infinity", false},
      {"[1] // note", false},
      {"'a'", false},
      {"\"\xff\"", false},          // not UTF-8
      {"\"\xed\xa0\x80\"", false},  // a surrogate
      {"\"a\nb\"", false},          // raw control character
      {"1e400", false},             // beyond the double range
  };
  for (const auto& c : cases) {
    const auto value = parse(c.text);
    EXPECT_EQ(value.has_value(), c.accepted) << '"' << c.text << '"';
    if (!value) {
      EXPECT_EQ(value.error().code, "invalid_json");
    }
  }
}

TEST(JsonParse, RefusesNestingDeeperThan256Levels) {
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_TRUE(parse(nested(256, "[", "]")).has_value());
  EXPECT_TRUE(parse(nested(256, "{\"a\":", "}")).has_value());
  EXPECT_TRUE(parse("[\"" + std::string(1000, '[') + "\"]").has_value());  // brackets inside a string
  EXPECT_TRUE(parse("[\"\\\"" + std::string(1000, '[') + "\"]").has_value());
  for (const auto& text : {nested(257, "[", "]"), nested(257, "{\"a\":", "}"), nested(200000, "[", "]")}) {
    const auto value = parse(text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message, "invalid JSON: nested deeper than 256 levels");
  }
}

// Long strings without escapes (base64 data) take a shorter way through the
// parser: values and errors are the parser's own all the same.
TEST(JsonParse, LongPlainStringsReadAsTheParserReadsThem) {
  const std::string a(5000, 'A');
  const std::string b = std::string(3000, '+') + "/=";
  const std::string valid[] = {
      R"({"data":")" + a + R"(","n":1})",
      R"(["", ")" + a + R"(", "short", ")" + b + R"(", ""])",
      R"({")" + a + R"(":")" + b + R"("})",
      R"({")" + a + R"(" : 1, "k" :  ")" + b + "\"\n}",
      '"' + a + '"',
      R"({"x":[")" + a + R"(\u0041", {"y":")" + b + R"("}], "z":"\\)" + a + R"("})",
      R"(["\")" + a + R"(", ")" + b + R"("])",
  };
  for (const auto& text : valid) {
    EXPECT_EQ(parsed(text), Value::parse(text)) << text.substr(0, 40);
  }
  const std::string invalid[] = {
      R"([")" + a + R"(", x])",
      R"({")" + a + R"(", ")" + b + R"("})",
      R"([")" + a + '"',
      '"' + a,
  };
  for (const auto& text : invalid) {
    std::string expected;
    try {
      [[maybe_unused]] const Value parsed = Value::parse(text);
    } catch (const nlohmann::json::exception& e) {
      const std::string what = e.what();
      // Messages keep the first 200 bytes of the parser's.
      expected = "invalid JSON: " + what.substr(what.find("] ") + 2, 200);
    }
    const auto value = parse(text);
    ASSERT_FALSE(value.has_value()) << text.substr(0, 40);
    EXPECT_EQ(value.error().message, expected);
  }
}

TEST(JsonParse, KeepsTheLastOfARepeatedKey) {
  EXPECT_EQ(parsed(R"({"a":1,"b":2,"a":3})"), Value::parse(R"({"a":3,"b":2})"));
}

TEST(JsonParse, ErrorMessagesAreOnePrintableLine) {
  const auto value = parse("{\"a\":\n\xff}");
  ASSERT_FALSE(value.has_value());
  EXPECT_TRUE(value.error().message.starts_with("invalid JSON: parse error at line 2")) << value.error().message;
  for (char c : value.error().message) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << value.error().message;
}

TEST(JsonRead, Scalars) {
  struct Case {
    std::string (*read)(std::string_view);
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {read_as<bool>, "true", "true"},
      {read_as<bool>, "false", "false"},
      {read_as<bool>, "null", "!invalid_type"},
      {read_as<bool>, "1", "!invalid_type"},
      {read_as<bool>, R"("true")", "!invalid_type"},

      {read_as<std::string>, R"("")", R"("")"},
      {read_as<std::string>, "\"\xc3\xa9\\u0001\"", "\"\xc3\xa9\\u0001\""},
      {read_as<std::string>, "5", "!invalid_type"},
      {read_as<std::string>, "null", "!invalid_type"},

      {read_as<float>, "1", "1.0"},
      {read_as<float>, "-50", "-50.0"},
      {read_as<float>, "0.92", "0.92"},
      {read_as<float>, "0.1", "0.1"},
      {read_as<float>, "1e2", "100.0"},
      {read_as<float>, "-0.0", "-0.0"},
      {read_as<float>, "18446744073709551615", "1.8446744e+19"},
      {read_as<float>, "3.4028235e38", "3.4028235e+38"},
      {read_as<float>, "3.40282356e38", "3.4028235e+38"},           // below the halfway point to 2^128
      {read_as<float>, "3.4028235677973366e38", "!invalid_value"},  // 2^128 - 2^103: rounds to infinity
      {read_as<float>, "-1e39", "!invalid_value"},
      {read_as<float>, "1e-50", "0.0"},
      // both land exactly halfway between two floats when rounded to a double first
      {read_as<float>, "7.038531e-26", "7.038531e-26"},
      {read_as<float>, "-7.038531e-26", "-7.038531e-26"},
      {read_as<float>, "1152921573326323713", "1.1529216e+18"},
      {read_as<float>, R"("1")", "!invalid_type"},
      {read_as<float>, "null", "!invalid_type"},

      {read_as<double>, "1", "1.0"},
      {read_as<double>, "0.1", "0.1"},
      {read_as<double>, "1e308", "1e+308"},
      {read_as<double>, "-9223372036854775808", "-9223372036854775808.0"},
      {read_as<double>, "true", "!invalid_type"},

      {read_as<std::int32_t>, "0", "0"},
      {read_as<std::int32_t>, "-20", "-20"},
      {read_as<std::int32_t>, "-0", "0"},
      {read_as<std::int32_t>, "2147483647", "2147483647"},
      {read_as<std::int32_t>, "-2147483648", "-2147483648"},
      {read_as<std::int32_t>, "2147483648", "!invalid_value"},
      {read_as<std::int32_t>, "-2147483649", "!invalid_value"},
      {read_as<std::int32_t>, "18446744073709551615", "!invalid_value"},
      {read_as<std::int32_t>, "24.0", "!invalid_type"},
      {read_as<std::int32_t>, "24.5", "!invalid_type"},
      {read_as<std::int32_t>, "1e2", "!invalid_type"},
      {read_as<std::int32_t>, R"("1")", "!invalid_type"},

      {read_as<std::int64_t>, "9223372036854775807", "9223372036854775807"},
      {read_as<std::int64_t>, "9223372036854775808", "!invalid_value"},
      {read_as<std::int64_t>, "-9223372036854775808", "-9223372036854775808"},

      {read_as<std::uint16_t>, "65535", "65535"},
      {read_as<std::uint16_t>, "65536", "!invalid_value"},
      {read_as<std::uint16_t>, "-1", "!invalid_value"},
      {read_as<std::uint16_t>, "57.0", "!invalid_type"},

      {read_as<std::uint32_t>, "4294967295", "4294967295"},
      {read_as<std::uint32_t>, "4294967296", "!invalid_value"},
      {read_as<std::uint32_t>, "1.0", "!invalid_type"},

      {read_as<std::uint64_t>, "0", "0"},
      {read_as<std::uint64_t>, "18446744073709551615", "18446744073709551615"},
      {read_as<std::uint64_t>, "-1", "!invalid_value"},
      {read_as<std::uint64_t>, "2.5", "!invalid_type"},
      {read_as<std::uint64_t>, "18446744073709551616", "!invalid_type"},  // only a float can hold it

      {read_as<Uuid>, R"("67E55044-10B1-426F-9247-BB680E5FE0C8")", R"("67e55044-10b1-426f-9247-bb680e5fe0c8")"},
      {read_as<Uuid>, R"("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8")",
       R"("67e55044-10b1-426f-9247-bb680e5fe0c8")"},
      {read_as<Uuid>, R"("")", "!invalid_value"},
      {read_as<Uuid>, R"("p")", "!invalid_value"},
      {read_as<Uuid>, "5", "!invalid_type"},
      {read_as<Uuid>, "null", "!invalid_type"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

TEST(JsonRead, OptionalsListsMapsAndAnyValue) {
  struct Case {
    std::string (*read)(std::string_view);
    std::string_view input;
    std::string_view expected;
  };
  using Ids = std::vector<Uuid>;
  using Gains = std::unordered_map<std::string, float>;
  const Case cases[] = {
      {read_as<std::optional<std::int32_t>>, "null", "null"},
      {read_as<std::optional<std::int32_t>>, "5", "5"},
      {read_as<std::optional<std::int32_t>>, R"("5")", "!invalid_type"},
      {read_as<std::optional<Value>>, "null", "null"},
      {read_as<Value>, R"({"b":[1,{}],"a":0.5})", R"({"a":0.5,"b":[1,{}]})"},
      {read_as<Ids>, "[]", "[]"},
      {read_as<Ids>, R"(["67e5504410b1426f9247bb680e5fe0c8"])", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8"])"},
      {read_as<Ids>, R"(["67e5504410b1426f9247bb680e5fe0c8", "x"])", "!invalid_value"},
      {read_as<Ids>, "null", "!invalid_type"},
      {read_as<Ids>, "{}", "!invalid_type"},
      {read_as<Gains>, "{}", "{}"},
      {read_as<Gains>, R"({"b":1,"a":0.25})", R"({"a":0.25,"b":1.0})"},
      {read_as<Gains>, R"({"a":null})", "!invalid_type"},
      {read_as<Gains>, "[]", "!invalid_type"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

TEST(JsonRead, MessagesSayWhereWhatWasFoundAndWhatWasExpected) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  using Nested = std::map<std::string, std::vector<std::optional<std::uint16_t>>>;
  const Case cases[] = {
      {R"({"keys":[1,null,65536]})",
       "at keys[2]: invalid value: found integer 65536, expected an integer from 0 to 65535"},
      {R"({"keys":[1.5]})",
       "at keys[0]: invalid type: found floating-point number 1.5, expected an integer from 0 to 65535"},
      {R"({"keys":"x"})", R"(at keys: invalid type: found string "x", expected an array)"},
      {R"({"a\nb":[true]})", R"(at a\nb[0]: invalid type: found boolean true, expected an integer from 0 to 65535)"},
      {"[]", "invalid type: found array of 0 elements, expected an object"},
      {R"({"k":[{}]})", "at k[0]: invalid type: found empty object, expected an integer from 0 to 65535"},
      {R"({"k":[[1]]})", "at k[0]: invalid type: found array of 1 element, expected an integer from 0 to 65535"},
  };
  for (const auto& c : cases) {
    const auto result = read<Nested>(parsed(c.input));
    ASSERT_FALSE(result.has_value()) << c.input;
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(JsonRead, QuotedTextInMessagesIsClippedAtACharacterBoundary) {
  std::string long_text(63, 'a');
  long_text += "\xc3\xa9" + std::string(100, 'b');
  const auto result = read<bool>(Value(long_text));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "invalid type: found string \"" + std::string(63, 'a') + "\"..., expected a boolean");
}

// A record of three fields for the generic record reader: `a` and `c` are
// required, `bee` also fills `b`.
struct Trio {
  std::optional<std::int32_t> a, b, c;
};

std::string read_trio(std::string_view text) {
  static constexpr FieldSpec fields[] = {{"a", true}, {"b"}, {"c", true}};
  static constexpr std::pair<std::string_view, std::size_t> aliases[] = {{"bee", 1}};
  static constexpr RecordSpec spec{"Trio", fields, aliases};
  Trio trio;
  auto done = read_record(parsed(text), spec, [&](std::size_t field, const Value& value) {
    auto& target = field == 0 ? trio.a : field == 1 ? trio.b : trio.c;
    return assign(target, read<std::int32_t>(value));
  });
  if (!done) return "!" + done.error().code + " " + done.error().message;
  const auto show = [](const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "-"; };
  return show(trio.a) + show(trio.b) + show(trio.c);
}

TEST(JsonRead, RecordsFromObjectOrSequenceForm) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"({"a":1,"c":3})", "1-3"},
      {R"({"c":3,"b":2,"a":1})", "123"},
      {R"({"a":1,"bee":2,"c":3})", "123"},
      {R"({"a":1,"c":3,"A":"x","d":{"deep":[null]}})", "1-3"},
      {R"({"c":3})", R"(!missing_field missing field "a")"},
      {R"({"b":2})", R"(!missing_field missing field "a")"},
      {R"({"a":1})", R"(!missing_field missing field "c")"},
      {R"({"a":1,"b":2,"bee":2,"c":3})", R"(!duplicate_field duplicate field "b")"},
      {R"({"a":1,"c":"3"})", R"(!invalid_type at c: invalid type: found string "3", expected an integer from -2147483648 to 2147483647)"},
      {R"({"a":1,"bee":null,"c":3})", "!invalid_type at bee: invalid type: found null, expected an integer from -2147483648 to 2147483647"},
      {"[1,2,3]", "123"},
      {R"([1,2,3,4])", "!invalid_length invalid length: found array of 4 elements, expected at most 3 elements"},
      {"[1,2]", "!invalid_length invalid length: found array of 2 elements, expected at least 3 elements: field 3 (c) is required"},
      {"[]", "!invalid_length invalid length: found array of 0 elements, expected at least 1 element: field 1 (a) is required"},
      {"[1,null,3]", "!invalid_type at [1]: invalid type: found null, expected an integer from -2147483648 to 2147483647"},
      {"5", "!invalid_type invalid type: found integer 5, expected a Trio object or array"},
      {"null", "!invalid_type invalid type: found null, expected a Trio object or array"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_trio(c.input), c.expected) << c.input;
}

// A described record: `id` is required, `label` is also read as `title`,
// `legacy` is read but never written; absent fields keep the initial values.
struct Item {
  std::string id;
  std::string label = "none";
  std::optional<double> legacy;
  std::vector<std::uint16_t> codes;
};

constexpr auto kItem = record<Item>("Item", required("id", &Item::id), field("label", &Item::label).or_key("title"),
                                    read_only("legacy", &Item::legacy), field("codes", &Item::codes));
constexpr auto kObjectItem = object_record<Item>("Item", required("id", &Item::id), field("label", &Item::label));

// The written text of the record read, or "!" with the code and message.
std::string read_item(std::string_view text, bool objects_only = false) {
  Item initial;
  initial.codes = {7};
  auto item = objects_only ? read_fields(parsed(text), kObjectItem, initial) : read_fields(parsed(text), kItem, initial);
  if (!item) return "!" + item.error().code + " " + item.error().message;
  TextWriter writer;
  write_fields(writer, *item, kItem);
  return writer.take() + (item->legacy ? " legacy " + std::to_string(*item->legacy) : "");
}

TEST(JsonRecords, ADescriptionDrivesReadingWritingAndLocations) {
  struct Case {
    std::string_view input;
    bool objects_only;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"({"id":"a"})", false, R"({"id":"a","label":"none","codes":[7]})"},
      {R"({"codes":[1,2],"label":"x","id":"a","other":1})", false, R"({"id":"a","label":"x","codes":[1,2]})"},
      {R"({"id":"a","title":"t"})", false, R"({"id":"a","label":"t","codes":[7]})"},
      {R"({"id":"a","title":"t","label":"x"})", false, R"(!duplicate_field duplicate field "label")"},
      {R"({"id":"a","legacy":1.5})", false, R"({"id":"a","label":"none","codes":[7]} legacy 1.500000)"},
      {R"(["a","x",null,[3]])", false, R"({"id":"a","label":"x","codes":[3]})"},
      {R"({"label":"x"})", false, R"(!missing_field missing field "id")"},
      {"[]", false, "!invalid_length invalid length: found array of 0 elements, expected at least 1 element: field 1 (id) is required"},
      {R"(["a","x",null,[3],1])", false, "!invalid_length invalid length: found array of 5 elements, expected at most 4 elements"},
      {R"({"id":"a","codes":[1,-1]})", false, "!invalid_value at codes[1]: invalid value: found integer -1, expected an integer from 0 to 65535"},
      {R"(["a",5])", false, "!invalid_type at [1]: invalid type: found integer 5, expected a string"},
      {"true", false, "!invalid_type invalid type: found boolean true, expected an Item object or array"},
      {R"({"id":"a"})", true, R"({"id":"a","label":"none","codes":[7]})"},
      {R"(["a"])", true, "!invalid_type invalid type: found array of 1 element, expected an Item object"},
      {R"({"id":"a","title":"t"})", true, R"({"id":"a","label":"none","codes":[7]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_item(c.input, c.objects_only), c.expected) << c.input;
}

enum class Shade { Light, Dark, Unlisted };
constexpr auto kShades = enum_names<Shade>({{Shade::Light, "LIGHT"}, {Shade::Dark, "DARK"}});

TEST(JsonRecords, EnumerationNamesDriveTextAndReading) {
  EXPECT_EQ(kShades.name(Shade::Dark), "DARK");
  EXPECT_EQ(kShades.name(Shade::Unlisted), "LIGHT");
  EXPECT_EQ(kShades.parse("DARK"), Shade::Dark);
  EXPECT_EQ(kShades.parse("dark"), std::nullopt);
  EXPECT_EQ(kShades.one_of(), R"(one of "LIGHT", "DARK")");
  EXPECT_EQ(read_name(parsed(R"("LIGHT")"), kShades), Shade::Light);
  EXPECT_EQ(read_name(parsed(R"("GREY")"), kShades).error().message,
            R"(invalid value: found string "GREY", expected one of "LIGHT", "DARK")");
  EXPECT_EQ(read_name(parsed("1"), kShades).error(),
            (Error{"invalid_type", R"(invalid type: found integer 1, expected one of "LIGHT", "DARK")"}));
}

TEST(JsonWrite, NumbersInShortestText) {
  struct FloatCase {
    float value;
    std::string_view text;
  };
  const FloatCase floats[] = {
      {0.92f, "0.92"},      {1.0f, "1.0"},     {0.0f, "0.0"},       {-0.0f, "-0.0"},
      {-50.0f, "-50.0"},    {0.1f, "0.1"},     {-42.3f, "-42.3"},   {1234567.0f, "1234567.0"},
      {1e-5f, "1e-05"},     {1e20f, "1e+20"},  {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : floats) EXPECT_EQ(format_number(c.value), c.text) << c.text;

  struct DoubleCase {
    double value;
    std::string_view text;
  };
  const DoubleCase doubles[] = {
      {0.1, "0.1"},
      {380.0, "380.0"},
      {0.92, "0.92"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {static_cast<double>(0.92f), "0.9200000166893005"},
      {static_cast<double>(-42.3f), "-42.29999923706055"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : doubles) EXPECT_EQ(format_number(c.value), c.text) << c.text;
}

TEST(JsonWrite, StringsEscapeOnlyQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string_view input;
    std::string_view text;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // ill-formed UTF-8 never reaches the text
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},              // overlong
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},              // cut short
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact(std::string(c.input)), c.text);
    EXPECT_TRUE(parse(to_compact(std::string(c.input))).has_value());
  }
}

// A record with its fields declared out of alphabetical order.
struct Sample {
  std::string zeta = "z";
  float gain = 0.1f;
  std::optional<std::string> none;
  std::vector<std::uint16_t> codes{29, 42};
  std::unordered_map<std::string, bool> flags{{"b", true}, {"a", false}};
  std::vector<std::string> empty;
  Value extra = Value::object();
};

void write_json(Writer& w, const Sample& s) {
  w.begin_object();
  w.field("zeta", s.zeta);
  w.field("gain", s.gain);
  w.field("none", s.none);
  w.field("codes", s.codes);
  w.field("flags", s.flags);
  w.field("empty", s.empty);
  w.field("extra", s.extra);
  w.end_object();
}

TEST(JsonWrite, TextKeepsDeclaredOrderAndValueSortsKeys) {
  const Sample sample;
  EXPECT_EQ(to_compact(sample),
            R"({"zeta":"z","gain":0.1,"none":null,"codes":[29,42],"flags":{"a":false,"b":true},"empty":[],"extra":{}})");
  EXPECT_EQ(to_pretty(sample),
            "{\n"
            "  \"zeta\": \"z\",\n"
            "  \"gain\": 0.1,\n"
            "  \"none\": null,\n"
            "  \"codes\": [\n"
            "    29,\n"
            "    42\n"
            "  ],\n"
            "  \"flags\": {\n"
            "    \"a\": false,\n"
            "    \"b\": true\n"
            "  },\n"
            "  \"empty\": [],\n"
            "  \"extra\": {}\n"
            "}");
  const Value value = to_value(sample);
  EXPECT_EQ(to_compact(value),
            R"({"codes":[29,42],"empty":[],"extra":{},"flags":{"a":false,"b":true},"gain":0.10000000149011612,"none":null,"zeta":"z"})");
  EXPECT_EQ(value["gain"].get<double>(), static_cast<double>(0.1f));
  EXPECT_EQ(*parse(to_pretty(sample)), *parse(to_compact(sample)));
}

TEST(JsonWrite, ValuesPrintWithTheSameRules) {
  struct Case {
    std::string_view input;
    std::string_view compact;
    std::string_view pretty;
  };
  const Case cases[] = {
      {"5", "5", "5"},
      {"-5", "-5", "-5"},
      {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"2.0", "2.0", "2.0"},
      {"1E3", "1000.0", "1000.0"},
      {R"("x")", R"("x")", R"("x")"},
      {"[]", "[]", "[]"},
      {"{}", "{}", "{}"},
      {"[[]]", "[[]]", "[\n  []\n]"},
      {R"({"b":{"c":[1,null]},"a":true})", R"({"a":true,"b":{"c":[1,null]}})",
       "{\n  \"a\": true,\n  \"b\": {\n    \"c\": [\n      1,\n      null\n    ]\n  }\n}"},
  };
  for (const auto& c : cases) {
    const Value value = parsed(c.input);
    EXPECT_EQ(to_compact(value), c.compact) << c.input;
    EXPECT_EQ(to_pretty(value), c.pretty) << c.input;
  }
  Value built = Value::object();
  built["nan"] = std::numeric_limits<double>::quiet_NaN();
  built["u"] = Uuid().to_string();
  EXPECT_EQ(to_compact(built), R"({"nan":null,"u":"00000000-0000-0000-0000-000000000000"})");
}

TEST(JsonWrite, NonFiniteFloatsBecomeNullInEveryForm) {
  const std::vector<float> values{1.5f, std::numeric_limits<float>::infinity(), std::nanf("")};
  EXPECT_EQ(to_compact(values), "[1.5,null,null]");
  EXPECT_EQ(to_value(values), Value::parse("[1.5,null,null]"));
}

}  // namespace
}  // namespace zorvel::base::json
