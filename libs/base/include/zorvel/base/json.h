#pragma once

// The one JSON module of the program.
//
// Values are nlohmann::json (objects keep their keys sorted). Records are read
// from parsed values with exact type rules and written through a `Writer`:
// the text writers keep the declared field order, the value writer builds a
// JSON value with sorted keys. 32-bit floats print in their shortest text
// ("0.92", "1.0"); inside a JSON value they become the exact 64-bit number.
//
// A type T takes part through two functions found by argument-dependent lookup:
//   std::expected<T, base::Error> read_json(const json::Value&, std::type_identity<T>);
//   void write_json(json::Writer&, const T&);
// A record describes its fields once (`record`, below) and both functions
// follow that description; an enumeration lists its names once (`enum_names`).
//
// Reader errors carry a code ("invalid_json", "invalid_type", "invalid_value",
// "missing_field", "duplicate_field", "invalid_length") and a message that
// says where the fault is, what was found and what was expected, e.g.
//   at bindings[0].code: invalid value: found integer 65536, expected an integer from 0 to 65535

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zorvel/base/error.h"
#include "zorvel/base/uuid.h"

namespace zorvel::base::json {

using Value = nlohmann::json;

// Parses one JSON text (UTF-8; whitespace may follow the value, nothing else).
std::expected<Value, Error> parse(std::string_view text);

// `parse`, refusing a text in which some object names a key twice
// ("duplicate_field"), in the same single pass.
std::expected<Value, Error> parse_unique(std::string_view text);

// Whether some object of the text names a key twice (or the text does not
// parse). The parser keeps the last value of such a key, so readers that
// must refuse duplicates ask this of the text.
bool has_duplicate_key(std::string_view text);

// ---------------------------------------------------------------------------
// Reader errors

// A short description of a value for messages: `null`, `boolean true`,
// `integer 5`, `string "abc"`, `array of 3 elements`...
std::string describe(const Value& value);

Error type_error(const Value& found, std::string_view expected);
Error value_error(const Value& found, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error length_error(std::size_t found, std::string_view expected);

// The same error, located inside the member `key` or the element `index`.
Error nested(Error error, std::string_view key);
Error nested(Error error, std::size_t index);

// ---------------------------------------------------------------------------
// Scalar readers: exact JSON types, integers written without fraction or exponent.

std::expected<bool, Error> read_bool(const Value& value);
std::expected<std::string, Error> read_string(const Value& value);
std::expected<float, Error> read_f32(const Value& value);   // any number, nearest float; beyond the float range refused
std::expected<double, Error> read_f64(const Value& value);  // any number
std::expected<std::int64_t, Error> read_integer(const Value& value, std::int64_t min, std::int64_t max);
std::expected<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max);
std::expected<Uuid, Error> read_uuid(const Value& value);  // a string in one of Uuid::parse's forms
std::expected<Value, Error> read_any(const Value& value);  // a copy of any value

bool is_null(const Value& value);

// Calls `read` on each element of an array, in order; refuses any other type
// and locates the first failure at its index.
std::expected<void, Error> for_each_element(
    const Value& value, const std::function<std::expected<void, Error>(std::size_t, const Value&)>& read);
// Calls `read` on each member of an object; refuses any other type and
// locates the first failure at its key.
std::expected<void, Error> for_each_member(
    const Value& value, const std::function<std::expected<void, Error>(const std::string&, const Value&)>& read);

// ---------------------------------------------------------------------------
// Record reading: the object form (keys matched exactly, unknown keys ignored)
// or the sequence form (element i holds field i, the array may end early).

struct FieldSpec {
  std::string_view name;
  bool required = false;
};

struct RecordSpec {
  std::string_view name;                   // for messages: "a Dsp object or array"
  std::span<const FieldSpec> fields;       // declared order
  // Extra object keys that fill a field (key, field index); a field met
  // twice through them is a duplicate.
  std::span<const std::pair<std::string_view, std::size_t>> aliases = {};
  // Only the object form: anything else is refused as "a <name> object".
  bool objects_only = false;
};

using FieldReader = std::function<std::expected<void, Error>(std::size_t field, const Value& value)>;

// Calls `read` once per field present. A missing required field refuses the
// record: in the object form naming its key, in the sequence form as a length
// error naming its position. A longer array than the field list is refused.
std::expected<void, Error> read_record(const Value& value, const RecordSpec& spec, const FieldReader& read);

// Stores a read result into `target`, or passes the error on.
template <class T, class U>
std::expected<void, Error> assign(T& target, std::expected<U, Error>&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  target = std::move(*result);
  return {};
}

// ---------------------------------------------------------------------------
// Generic reading, as the command arguments and records use it:
// bool, std::string, float, double, signed and unsigned integers (range
// checked), Uuid, Value (any JSON), std::optional<T> (null is none),
// std::vector<T> (an array), std::unordered_map<std::string, T> and
// std::map<std::string, T> (an object), and every type with read_json.
//
// Command argument types: boolean read<bool>, string read<std::string>,
// UUID read<Uuid>, f32 read<float>, f64 read<double>, i32 read<std::int32_t>,
// u64 read<std::uint64_t>, "T or null" read<std::optional<T>>, "any JSON or
// null" read<std::optional<Value>>, "array of UUID" read<std::vector<Uuid>>,
// and the records by their own types. An absent key is the caller's to tell.

template <class T>
std::expected<T, Error> read(const Value& value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, T, H, E, A>> : std::true_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
// `U`, spelled so that it depends on `T`: keeps a use of the incomplete
// Value inside a template from being checked before the caller completes it.
template <class T, class U>
struct dependent {
  using type = U;
};
}  // namespace detail

template <class T>
std::expected<T, Error> read(const Value& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(value);
  } else if constexpr (std::is_same_v<T, float>) {
    return read_f32(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(value);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return read_uuid(value);
  } else if constexpr (std::is_same_v<T, Value>) {
    const typename detail::dependent<T, Value>::type& any = value;
    return read_any(any);
  } else if constexpr (std::signed_integral<T>) {
    static_assert(sizeof(T) <= sizeof(std::int64_t));
    auto number = read_integer(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!number) return std::unexpected(std::move(number.error()));
    return static_cast<T>(*number);
  } else if constexpr (std::unsigned_integral<T>) {
    static_assert(sizeof(T) <= sizeof(std::uint64_t));
    auto number = read_unsigned(value, std::numeric_limits<T>::max());
    if (!number) return std::unexpected(std::move(number.error()));
    return static_cast<T>(*number);
  } else if constexpr (detail::is_optional<T>::value) {
    if (is_null(value)) return T{};
    auto inner = read<typename T::value_type>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (detail::is_vector<T>::value) {
    T items;
    auto done = for_each_element(value, [&](std::size_t, const Value& element) -> std::expected<void, Error> {
      auto item = read<typename T::value_type>(element);
      if (!item) return std::unexpected(std::move(item.error()));
      items.push_back(std::move(*item));
      return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return items;
  } else if constexpr (detail::is_string_map<T>::value) {
    T entries;
    auto done = for_each_member(value, [&](const std::string& key, const Value& member) -> std::expected<void, Error> {
      auto item = read<typename T::mapped_type>(member);
      if (!item) return std::unexpected(std::move(item.error()));
      entries.insert_or_assign(key, std::move(*item));
      return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return entries;
  } else {
    return read_json(value, std::type_identity<T>{});
  }
}

// ---------------------------------------------------------------------------
// Record descriptions: each field once, as its key and its member. The
// description drives `read_fields` (through read_record: the same forms,
// messages and locations) and `write_fields` (every written field, in
// declared order). A record's two functions then read
//
//   constexpr auto kDsp = json::record<Dsp>("Dsp",
//       json::field("noise_suppression", &Dsp::noise_suppression),
//       json::required("automatic_gain", &Dsp::automatic_gain), ...);
//   read_json:  return json::read_fields(value, kDsp);
//   write_json: json::write_fields(writer, dsp, kDsp);
//
// Members are read with read<M> and written with write, by their own types.

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool required = false;
  bool written = true;     // false: read from older texts, never written
  std::string_view alias;  // another key that fills the field; empty: none

  // The same field, also filled by `key` (both together are a duplicate).
  constexpr Field or_key(std::string_view other) const {
    Field copy = *this;
    copy.alias = other;
    return copy;
  }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}
template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, true};
}
template <class R, class M>
constexpr Field<R, M> read_only(std::string_view key, M R::*member) {
  return {key, member, false, false};
}

template <class R, class... M>
struct Record {
  std::tuple<Field<R, M>...> fields;
  std::array<FieldSpec, sizeof...(M)> specs{};
  std::array<std::pair<std::string_view, std::size_t>, sizeof...(M)> alias_storage{};
  std::size_t alias_count = 0;
  std::string_view name;
  bool objects_only = false;

  constexpr RecordSpec spec() const {
    return {name, specs, {alias_storage.data(), alias_count}, objects_only};
  }
};

namespace detail {
template <class R, class... M>
constexpr Record<R, M...> describe(std::string_view name, bool objects_only, Field<R, M>... fields) {
  Record<R, M...> record{{fields...}};
  record.name = name;
  record.objects_only = objects_only;
  std::size_t index = 0;
  auto add = [&](const auto& field) {
    record.specs[index] = FieldSpec{field.key, field.required};
    if (!field.alias.empty()) record.alias_storage[record.alias_count++] = {field.alias, index};
    ++index;
  };
  (add(fields), ...);
  return record;
}
}  // namespace detail

// A record read from its object form or the array of its fields in declared
// order; `name` is for messages ("Dsp": "a Dsp object or array").
template <class R, class... M>
constexpr Record<R, M...> record(std::string_view name, Field<R, M>... fields) {
  return detail::describe<R>(name, false, fields...);
}
// A record read from its object form only ("Session": "a Session object").
template <class R, class... M>
constexpr Record<R, M...> object_record(std::string_view name, Field<R, M>... fields) {
  return detail::describe<R>(name, true, fields...);
}

// Reads the fields present into a copy of `initial`; absent ones keep its values.
template <class R, class... M>
std::expected<R, Error> read_fields(const Value& value, const Record<R, M...>& record, R initial = R{}) {
  auto read_one = [&](std::size_t index, const Value& element) {
    std::expected<void, Error> result;
    std::size_t at = 0;
    auto try_field = [&](const auto& field) {
      if (at++ != index) return;
      using Member = std::remove_cvref_t<decltype(initial.*field.member)>;
      result = assign(initial.*field.member, read<Member>(element));
    };
    std::apply([&](const auto&... fields) { (try_field(fields), ...); }, record.fields);
    return result;
  };
  auto done = read_record(value, record.spec(), read_one);
  if (!done) return std::unexpected(std::move(done.error()));
  return initial;
}

class Writer;

// Writes the record as an object of its written fields, in declared order.
template <class R, class... M>
void write_fields(Writer& writer, const R& value, const Record<R, M...>& record);

// ---------------------------------------------------------------------------
// Enumerations by name: each value's JSON name once, driving the text form,
// the reader (a string, exactly one of the names) and the writer.

template <class E, std::size_t N>
struct EnumNames {
  std::array<std::pair<E, std::string_view>, N> entries;

  // The value's name; the first entry's for a value not listed.
  constexpr std::string_view name(E value) const {
    for (const auto& [listed, text] : entries) {
      if (listed == value) return text;
    }
    return entries[0].second;
  }
  // Exactly one of the names (case-sensitive).
  constexpr std::optional<E> parse(std::string_view text) const {
    for (const auto& [value, listed] : entries) {
      if (listed == text) return value;
    }
    return std::nullopt;
  }
  // For messages: one of "A", "B"
  std::string one_of() const {
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
      out += (i == 0 ? "\"" : ", \"");
      out += entries[i].second;
      out += '"';
    }
    return out;
  }
};

template <class E, std::size_t N>
constexpr EnumNames<E, N> enum_names(const std::pair<E, std::string_view> (&entries)[N]) {
  EnumNames<E, N> names{};
  for (std::size_t i = 0; i < N; ++i) names.entries[i] = entries[i];
  return names;
}

// A string that is one of the names; another type or text is refused,
// expecting `one of "A", "B"`.
template <class E, std::size_t N>
std::expected<E, Error> read_name(const Value& value, const EnumNames<E, N>& names) {
  const typename detail::dependent<E, Value>::type& text = value;
  auto string = read_string(text);
  if (!string) return std::unexpected(type_error(text, names.one_of()));
  auto parsed = names.parse(*string);
  if (!parsed) return std::unexpected(value_error(text, names.one_of()));
  return *parsed;
}

// ---------------------------------------------------------------------------
// Writing

// Receives one JSON value as a sequence of calls; inside an object each value
// follows its key().
class Writer {
 public:
  virtual ~Writer() = default;

  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void key(std::string_view name) = 0;

  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void signed_integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  virtual void number(float value) = 0;   // non-finite: null
  virtual void number(double value) = 0;  // non-finite: null
  virtual void string(std::string_view value) = 0;
  virtual void value(const Value& value) = 0;

  // key(name) followed by the value, written by json::write.
  template <class T>
  void field(std::string_view name, const T& value);
};

template <class T>
void write(Writer& writer, const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    writer.boolean(value);
  } else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>) {
    writer.number(value);
  } else if constexpr (std::is_same_v<U, Value>) {
    writer.value(value);
  } else if constexpr (std::is_same_v<U, Uuid>) {
    writer.string(value.to_string());
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    writer.string(std::string_view(value));
  } else if constexpr (std::is_same_v<U, std::nullopt_t>) {
    writer.null();
  } else if constexpr (std::signed_integral<U>) {
    writer.signed_integer(value);
  } else if constexpr (std::unsigned_integral<U>) {
    writer.unsigned_integer(value);
  } else if constexpr (detail::is_optional<U>::value) {
    if (value) {
      write(writer, *value);
    } else {
      writer.null();
    }
  } else if constexpr (detail::is_vector<U>::value) {
    writer.begin_array();
    for (const auto& item : value) write(writer, item);
    writer.end_array();
  } else if constexpr (detail::is_string_map<U>::value) {
    // Sorted by key so that written text does not depend on hashing.
    std::vector<const typename U::value_type*> entries;
    entries.reserve(value.size());
    for (const auto& entry : value) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    writer.begin_object();
    for (const auto* entry : entries) writer.field(entry->first, entry->second);
    writer.end_object();
  } else {
    write_json(writer, value);
  }
}

template <class T>
void Writer::field(std::string_view name, const T& value) {
  key(name);
  json::write(*this, value);
}

template <class R, class... M>
void write_fields(Writer& writer, const R& value, const Record<R, M...>& record) {
  writer.begin_object();
  auto write_one = [&](const auto& field) {
    if (field.written) writer.field(field.key, value.*field.member);
  };
  std::apply([&](const auto&... fields) { (write_one(fields), ...); }, record.fields);
  writer.end_object();
}

enum class Layout {
  compact,  // no whitespace at all
  pretty,   // two-space indentation, "key": value, no trailing newline
};

// Writes JSON text. Strings escape only '"', '\\' and U+0000..U+001F; other
// characters go out as their UTF-8 bytes (ill-formed UTF-8 becomes U+FFFD).
class TextWriter final : public Writer {
 public:
  explicit TextWriter(Layout layout = Layout::compact);
  ~TextWriter() override;

  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void null() override;
  void boolean(bool value) override;
  void signed_integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void number(float value) override;
  void number(double value) override;
  void string(std::string_view value) override;
  void value(const Value& value) override;

  std::string take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Builds a JSON value: objects sort their keys, a float becomes the double
// holding exactly its value.
class ValueWriter final : public Writer {
 public:
  explicit ValueWriter(Value& target);
  ~ValueWriter() override;

  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void null() override;
  void boolean(bool value) override;
  void signed_integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void number(float value) override;
  void number(double value) override;
  void string(std::string_view value) override;
  void value(const Value& value) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The shortest text that reads back as the same number, with ".0" on whole
// numbers; "null" when not finite.
std::string format_number(float value);
std::string format_number(double value);

template <class T>
std::string to_text(const T& value, Layout layout) {
  TextWriter writer(layout);
  write(writer, value);
  return writer.take();
}

template <class T>
std::string to_compact(const T& value) {
  return to_text(value, Layout::compact);
}

template <class T>
std::string to_pretty(const T& value) {
  return to_text(value, Layout::pretty);
}

// `V` only defers the use of the complete Value type to the caller, who
// includes <nlohmann/json.hpp>.
template <class T, class V = Value>
V to_value(const T& value) {
  V target;
  ValueWriter writer(target);
  write(writer, value);
  return target;
}

}  // namespace zorvel::base::json
